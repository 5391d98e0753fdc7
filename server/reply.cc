/*
 * Keeps a single owner for a reply's file descriptor: a move leaves -1 in the source, and the
 * reply that still holds the descriptor closes it when destroyed.
 */
#include "reply.h"

#include <unistd.h>

namespace quendral::server {

reply::reply(reply&& other) noexcept
    : status(other.status),
      headers(std::move(other.headers)),
      body(std::move(other.body)),
      file_fd(std::exchange(other.file_fd, -1)),
      file_offset(other.file_offset),
      file_length(other.file_length) {}

reply& reply::operator=(reply&& other) noexcept {
  if (this != &other) {
    // Overwriting file_fd without this would leak the descriptor held so far.
    if (file_fd >= 0) close(file_fd);
    status = other.status;
    headers = std::move(other.headers);
    body = std::move(other.body);
    file_fd = std::exchange(other.file_fd, -1);
    file_offset = other.file_offset;
    file_length = other.file_length;
  }
  return *this;
}

reply::~reply() {
  if (file_fd >= 0) close(file_fd);
}

}  // namespace quendral::server
