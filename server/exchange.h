// One request from its headers to its completion: what was asked, the body
// as it arrives, the answer, and what the completion hook reports.
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth.h"
#include "reply.h"
#include "route.h"
#include "settings.h"

namespace quendral::server {

// Receives the request body piece by piece. take returns false to refuse
// the rest; it then has set the exchange's answer.
class body_sink {
 public:
  virtual ~body_sink() = default;
  virtual bool take(std::string_view piece) = 0;
};

// The headers and query arguments of a request made in the process itself,
// with no connection behind it (header names compared without case).
struct request_values {
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> query;
};

struct exchange {
  exchange(MHD_Connection* c, const settings& s, std::string m, std::string p)
      : connection(c), config(s), method(std::move(m)), path(std::move(p)) {}
  // A request without a connection: its headers and query come from values.
  exchange(const request_values& v, const settings& s, std::string m, std::string p)
      : connection(nullptr), values(&v), config(s), method(std::move(m)), path(std::move(p)) {}

  MHD_Connection* connection;
  const request_values* values = nullptr;
  const settings& config;
  std::string method;
  std::string path;
  route where;
  std::string user;  // who the request was authorised for; empty: anonymous
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // Set by a handler when the headers are in: either the answer itself, or
  // what receives the body and what answers once it is complete.
  std::optional<reply> answer;
  std::unique_ptr<body_sink> sink;
  std::function<reply(exchange&)> finish;
  // Called when the request ends, however it ends (the client gone, a
  // refusal, success), to undo what a body that did not succeed left
  // behind.
  std::function<void()> cleanup;
  // Once the answer is set before the body is in, the body is still read
  // and dropped, so that the answer reaches a client that sends its whole
  // body before it reads: up to this many bytes in all when set, a longer
  // body being cut off. Unset, a body refused from the headers is dropped
  // up to 64 KiB (a longer one gets the answer first) and one refused
  // part-way is dropped to its end.
  std::optional<std::uint64_t> discard_max;

  // A password being checked off the event loop, the connection suspended
  // meanwhile; then goes on with the request once it is let through.
  struct pending_check {
    auth_step step;
    std::function<void(exchange&)> then;
    std::atomic<bool> done{false};
    bool matched = false;  // written before done
  };
  std::unique_ptr<pending_check> pending;

  // Filled when the answer is queued.
  bool answered = false;
  unsigned status = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;

  bool is(std::string_view m) const { return method == m; }
  // A request header or query argument; nullptr when absent.
  const char* header(const char* name) const;
  const char* query(const char* name) const;
  // The Content-Length the client announced, if any.
  std::optional<std::uint64_t> content_length() const;
  bool has_body() const;
  // The client's IP address as text; empty when unknown.
  std::string client_address() const;
};

}  // namespace quendral::server
