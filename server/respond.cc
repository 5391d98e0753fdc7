/*
 * Builds a response from a reply, queues it, and notes the status and body size in the exchange.
 */
#include "respond.h"

#include <unistd.h>

namespace quendral::server {

MHD_Result queue_reply(exchange& ex, reply r) {
  MHD_Response* response = nullptr;
  // Counted before a file's descriptor goes to the response.
  const std::uint64_t body_bytes = r.body_bytes();
  if (r.file_fd >= 0) {
    response = MHD_create_response_from_fd_at_offset64(r.file_length, r.file_fd, r.file_offset);
    if (response != nullptr) r.file_fd = -1;  // the response closes it
  } else {
    // The text is copied because r is destroyed on return, while the response may be sent later.
    response = MHD_create_response_from_buffer(r.body.size(), r.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  // A descriptor not handed over is still closed by r's destructor.
  if (response == nullptr) return MHD_NO;
  for (const auto& [name, value] : r.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result rc = MHD_queue_response(ex.connection, r.status, response);
  MHD_destroy_response(response);
  ex.answered = true;
  ex.status = r.status;
  ex.bytes_out = ex.is("HEAD") ? 0 : body_bytes;
  return rc;
}

}  // namespace quendral::server
