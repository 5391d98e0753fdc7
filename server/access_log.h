// The access log: one line per answered request, appended with a single
// write so that the lines of several workers never interleave:
//   2026-01-02T03:04:05Z 127.0.0.1 alice "GET /v2/app/manifests/1.0" 200 0 1234 0.002
// time (UTC), client address, user ("-" when anonymous), method and path,
// status, bytes received, bytes sent, seconds taken. Bytes that are not
// printable ASCII, and '"' and '\', are written as \xHH, so that no request can
// forge a line. Credentials and query strings are never written.
//
// Or, for log collectors, one JSON object a line (--access-log-format json):
//   {"time":"2026-01-02T03:04:05Z","client":"127.0.0.1","user":"alice",
//    "method":"GET","path":"/v2/app/manifests/1.0","status":200,
//    "bytes_in":0,"bytes_out":1234,"seconds":0.002}
// with "user" null when anonymous, and every byte of a string outside
// printable ASCII, and '"' and '\', written as \u00HH (the byte's value).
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

enum class access_format { text, json };

// The line for one request, with its line feed.
std::string format_access_line(const access_entry& e);
std::string format_access_json(const access_entry& e);

class access_log {
 public:
  // Opens path for appending ("-" is standard output); nothing and a message
  // in error when it cannot be opened.
  static std::optional<access_log> open(const std::string& path, std::string& error,
                                        access_format format = access_format::text);
  access_log(access_log&& other) noexcept
      : fd_(other.fd_), owned_(other.owned_), format_(other.format_) {
    other.fd_ = -1;
  }
  access_log& operator=(access_log&&) = delete;
  ~access_log();

  // Appends the line of one request; a failed write is dropped (the log never
  // stops the server).
  void write(const access_entry& e) const;

 private:
  access_log(int fd, bool owned, access_format format)
      : fd_(fd), owned_(owned), format_(format) {}
  int fd_;
  bool owned_;
  access_format format_;
};

}  // namespace quendral::server
