// Request metrics in the Prometheus text format: requests by method and
// status, bytes received and sent, and latency histograms of uploads and
// manifest puts. The counters live in one shared anonymous mapping made
// before the workers are forked, so /metrics in any worker tells the totals
// of all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quendral::server {

// The latency histogram a request belongs to, if any.
enum class timed_kind { none, upload, manifest_put };

class metrics {
 public:
  // Maps the shared counters; nothing (and errno set) when the mapping
  // fails. Make it before forking the workers: each keeps the mapping.
  static std::optional<metrics> create();
  metrics(metrics&& other) noexcept : c_(other.c_) { other.c_ = nullptr; }
  metrics& operator=(metrics&&) = delete;
  ~metrics();

  // Counts one answered request.
  void record(std::string_view method, unsigned status, std::uint64_t bytes_in,
              std::uint64_t bytes_out, double seconds, timed_kind kind);

  // The exposition text.
  std::string render() const;

  static constexpr const char* content_type = "text/plain; version=0.0.4; charset=utf-8";

 private:
  struct counters;
  explicit metrics(counters* c) : c_(c) {}
  counters* c_;
};

}  // namespace quendral::server
