// The access log: one line per answered request, appended with a single
// write so that the lines of several workers never interleave:
//   2026-01-02T03:04:05Z 127.0.0.1 alice "GET /v2/app/manifests/1.0" 200 0 1234 0.002
// time (UTC), client address, user ("-" when anonymous), method and path,
// status, bytes received, bytes sent, seconds taken. Bytes that are not
// printable ASCII, and '"' and '\', are written as \xHH, so that no request can
// forge a line. Credentials and query strings are never written.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quendral::server {

struct access_entry {
  std::time_t when = 0;
  std::string_view client;  // address, or "-"
  std::string_view user;    // "" when anonymous
  std::string_view method;
  std::string_view path;
  unsigned status = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  double seconds = 0;
};

// The line for one request, with its line feed.
std::string format_access_line(const access_entry& e);

class access_log {
 public:
  // Opens path for appending ("-" is standard output); nothing and a message
  // in error when it cannot be opened.
  static std::optional<access_log> open(const std::string& path, std::string& error);
  access_log(access_log&& other) noexcept : fd_(other.fd_), owned_(other.owned_) {
    other.fd_ = -1;
  }
  access_log& operator=(access_log&&) = delete;
  ~access_log();

  // Appends the line of one request; a failed write is dropped (the log never
  // stops the server).
  void write(const access_entry& e) const;

 private:
  access_log(int fd, bool owned) : fd_(fd), owned_(owned) {}
  int fd_;
  bool owned_;
};

}  // namespace quendral::server
