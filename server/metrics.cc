/*
 * Counts requests, body bytes and latencies in shared memory and prints them as Prometheus text.
 * create() builds zeroed counters in the mapping, record() adds to them with relaxed atomic
 * operations and no lock, and render() loads them one at a time. A scrape taken during traffic may
 * therefore mix figures from slightly different moments.
 */
#include "metrics.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <new>

namespace quendral::server {

namespace {

constexpr std::array<std::string_view, 7> k_methods = {"GET",   "HEAD",   "POST", "PUT",
                                                       "PATCH", "DELETE", "OTHER"};
// A status is stored at its distance from 100, so 404 lands in slot 304.
constexpr unsigned k_first_status = 100;
constexpr unsigned k_statuses = 500;  // 100 to 599
constexpr std::array<double, 14> k_bounds = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                             0.5,   1,     2.5,  5,     10,   30,  60};

using counter = std::atomic<std::uint64_t>;
// An atomic that fell back on a lock could keep that lock in memory private to a process, and the
// workers would then not exclude one another.
static_assert(counter::is_always_lock_free, "counters are shared between processes");

struct histogram {
  // Each observation is counted in one bucket only; render_histogram adds them up into the
  // cumulative form.
  std::array<counter, k_bounds.size() + 1> buckets;  // the last one is +Inf
  counter count;
  counter sum_microseconds;
};

}  // namespace

struct metrics::counters {
  std::array<std::array<counter, k_statuses>, k_methods.size()> requests;
  counter bytes_in;
  counter bytes_out;
  histogram upload;
  histogram manifest_put;
};

namespace {

// Compares with all entries but the last; a method that matches none, such as OPTIONS, is counted
// as OTHER, so the set of series stays fixed.
std::size_t method_index(std::string_view method) {
  for (std::size_t i = 0; i + 1 < k_methods.size(); ++i)
    if (k_methods[i] == method) return i;
  return k_methods.size() - 1;
}

// The bounds are inclusive: 0.03 s passes 0.025 and stops at index 4 (0.05), as does exactly 0.05,
// while 61 s runs off the end to index 14, the +Inf bucket.
void observe(histogram& h, double seconds) {
  std::size_t i = 0;
  while (i < k_bounds.size() && seconds > k_bounds[i]) ++i;
  h.buckets[i].fetch_add(1, std::memory_order_relaxed);
  h.count.fetch_add(1, std::memory_order_relaxed);
  // Converting a negative double to an unsigned integer is undefined, so a negative duration adds
  // zero to the sum. Fractions of a microsecond are cut off.
  double us = seconds > 0 ? seconds * 1e6 : 0;
  h.sum_microseconds.fetch_add(static_cast<std::uint64_t>(us), std::memory_order_relaxed);
}

void append(std::string& out, const char* format, auto... args) {
  char line[256];
  int n = std::snprintf(line, sizeof line, format, args...);
  // snprintf returns the length the whole text would have had, so a longer line is cut to 255
  // characters; without the cap the append would read past the array.
  if (n > 0) out.append(line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
}

void render_histogram(std::string& out, const char* name, const char* help,
                      const histogram& h) {
  append(out, "# HELP %s %s\n# TYPE %s histogram\n", name, help, name);
  // The format wants running totals: stored buckets of 2, 0 and 3 print as 2, 2 and 5.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < k_bounds.size(); ++i) {
    cumulative += h.buckets[i].load(std::memory_order_relaxed);
    append(out, "%s_bucket{le=\"%g\"} %llu\n", name, k_bounds[i],
           static_cast<unsigned long long>(cumulative));
  }
  cumulative += h.buckets[k_bounds.size()].load(std::memory_order_relaxed);
  append(out, "%s_bucket{le=\"+Inf\"} %llu\n", name, static_cast<unsigned long long>(cumulative));
  append(out, "%s_sum %.6f\n", name,
         static_cast<double>(h.sum_microseconds.load(std::memory_order_relaxed)) / 1e6);
  // The count is the +Inf bucket: one figure, so that the two always agree.
  append(out, "%s_count %llu\n", name, static_cast<unsigned long long>(cumulative));
}

}  // namespace

std::optional<metrics> metrics::create() {
  // MAP_SHARED keeps one set of pages across fork; with MAP_PRIVATE each worker would count in its
  // own copy.
  void* p = mmap(nullptr, sizeof(counters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) return std::nullopt;
  return metrics(new (p) counters());
}

// A moved-from object holds null and unmaps nothing. Unmapping in one process leaves the mapping
// of the others in place.
metrics::~metrics() {
  if (c_ != nullptr) munmap(c_, sizeof(counters));
}

void metrics::record(std::string_view method, unsigned status, std::uint64_t bytes_in,
                     std::uint64_t bytes_out, double seconds, timed_kind kind) {
  counters& c = *c_;
  // A status outside the range has no slot and is left out of the request counts, but its bytes
  // and duration are still added.
  if (status >= k_first_status && status < k_first_status + k_statuses)
    c.requests[method_index(method)][status - k_first_status].fetch_add(
        1, std::memory_order_relaxed);
  c.bytes_in.fetch_add(bytes_in, std::memory_order_relaxed);
  c.bytes_out.fetch_add(bytes_out, std::memory_order_relaxed);
  if (kind == timed_kind::upload) observe(c.upload, seconds);
  if (kind == timed_kind::manifest_put) observe(c.manifest_put, seconds);
}

std::string metrics::render() const {
  const counters& c = *c_;
  std::string out;
  out.reserve(4096);
  out += "# HELP quendral_http_requests_total HTTP requests answered, by method and status.\n"
         "# TYPE quendral_http_requests_total counter\n";
  // Slots still at zero are skipped, since 7 methods by 500 statuses would otherwise print 3500
  // lines.
  for (std::size_t m = 0; m < k_methods.size(); ++m)
    for (unsigned s = 0; s < k_statuses; ++s)
      if (std::uint64_t n = c.requests[m][s].load(std::memory_order_relaxed))
        append(out, "quendral_http_requests_total{method=\"%.*s\",status=\"%u\"} %llu\n",
               static_cast<int>(k_methods[m].size()), k_methods[m].data(), s + k_first_status,
               static_cast<unsigned long long>(n));
  append(out,
         "# HELP quendral_http_received_bytes_total Bytes of request bodies received.\n"
         "# TYPE quendral_http_received_bytes_total counter\n"
         "quendral_http_received_bytes_total %llu\n",
         static_cast<unsigned long long>(c.bytes_in.load(std::memory_order_relaxed)));
  append(out,
         "# HELP quendral_http_sent_bytes_total Bytes of response bodies sent.\n"
         "# TYPE quendral_http_sent_bytes_total counter\n"
         "quendral_http_sent_bytes_total %llu\n",
         static_cast<unsigned long long>(c.bytes_out.load(std::memory_order_relaxed)));
  render_histogram(out, "quendral_upload_duration_seconds",
                   "Time to answer a blob upload request (start, chunk or finish).", c.upload);
  render_histogram(out, "quendral_manifest_put_duration_seconds",
                   "Time to answer a manifest put.", c.manifest_put);
  return out;
}

}  // namespace quendral::server
