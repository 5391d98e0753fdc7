#include "completion.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <ctime>

#include "operations.h"

namespace quendral::server {

namespace {

timed_kind kind_of(const exchange& ex) {
  switch (ex.where.kind) {
    case endpoint::upload_start:
    case endpoint::upload_session:
      return ex.is("GET") || ex.is("DELETE") ? timed_kind::none : timed_kind::upload;
    case endpoint::manifest:
      return ex.is("PUT") ? timed_kind::manifest_put : timed_kind::none;
    default:
      return timed_kind::none;
  }
}

std::string client_address(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = "";
  const sockaddr* a = info->client_addr;
  if (a->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  else if (a->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  return text;
}

// The path as the log shows it: a session's id, which with its tag gives
// access to the upload, cut to its first 8 characters.
std::string logged_path(const exchange& ex) {
  if (ex.where.kind != endpoint::upload_session) return ex.path;
  const std::string& id = ex.where.reference;
  std::size_t at = ex.path.rfind(id);
  if (id.size() <= 8 || at == std::string::npos) return ex.path;
  return ex.path.substr(0, at + 8) + "...";
}

}  // namespace

void request_completed(const exchange& ex, bool) {
  operations& ops = server_operations();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - ex.started).count();
  if (ops.counters)
    ops.counters->record(ex.method, ex.status, ex.bytes_in, ex.bytes_out, seconds, kind_of(ex));
  if (ops.log) {
    std::string client = client_address(ex.connection);
    access_entry e;
    e.when = std::time(nullptr);
    e.client = client;
    e.user = ex.user;
    e.method = ex.method;
    std::string path = logged_path(ex);
    e.path = path;
    e.status = ex.status;
    e.bytes_in = ex.bytes_in;
    e.bytes_out = ex.bytes_out;
    e.seconds = seconds;
    ops.log->write(e);
  }
}

}  // namespace quendral::server
