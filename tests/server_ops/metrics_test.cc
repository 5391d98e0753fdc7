#include "metrics.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using quendral::server::metrics;
using quendral::server::timed_kind;

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(Metrics, CountsRequestsBytesAndLatencies) {
  auto m = metrics::create();
  ASSERT_TRUE(m);
  m->record("GET", 200, 0, 100, 0.0001, timed_kind::none);
  m->record("GET", 200, 0, 50, 0.0001, timed_kind::none);
  m->record("GET", 404, 0, 10, 0.0001, timed_kind::none);
  m->record("PATCH", 202, 1000, 0, 0.003, timed_kind::upload);
  m->record("PUT", 201, 20, 0, 0.2, timed_kind::upload);
  m->record("PUT", 201, 500, 0, 90, timed_kind::manifest_put);
  m->record("BREW", 418, 1, 0, 0, timed_kind::none);
  m->record("GET", 99, 0, 0, 0, timed_kind::none);  // out of range: bytes only
  std::string text = m->render();
  for (const char* line : {
           "# TYPE quendral_http_requests_total counter",
           "quendral_http_requests_total{method=\"GET\",status=\"200\"} 2",
           "quendral_http_requests_total{method=\"GET\",status=\"404\"} 1",
           "quendral_http_requests_total{method=\"PATCH\",status=\"202\"} 1",
           "quendral_http_requests_total{method=\"PUT\",status=\"201\"} 2",
           "quendral_http_requests_total{method=\"OTHER\",status=\"418\"} 1",
           "quendral_http_received_bytes_total 1521",
           "quendral_http_sent_bytes_total 160",
           "# TYPE quendral_upload_duration_seconds histogram",
           "quendral_upload_duration_seconds_bucket{le=\"0.001\"} 0",
           "quendral_upload_duration_seconds_bucket{le=\"0.005\"} 1",
           "quendral_upload_duration_seconds_bucket{le=\"0.1\"} 1",
           "quendral_upload_duration_seconds_bucket{le=\"0.25\"} 2",
           "quendral_upload_duration_seconds_bucket{le=\"+Inf\"} 2",
           "quendral_upload_duration_seconds_sum 0.203000",
           "quendral_upload_duration_seconds_count 2",
           "quendral_manifest_put_duration_seconds_bucket{le=\"60\"} 0",
           "quendral_manifest_put_duration_seconds_bucket{le=\"+Inf\"} 1",
           "quendral_manifest_put_duration_seconds_count 1",
       })
    EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
  EXPECT_EQ(text.find("status=\"99\""), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

// The counters are shared with the processes forked after they were made, so
// any worker's /metrics tells the totals of all.
TEST(Metrics, SharedWithForkedWorkers) {
  auto m = metrics::create();
  ASSERT_TRUE(m);
  constexpr int k_workers = 4, k_each = 1000;
  for (int w = 0; w < k_workers; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < k_each; ++i) m->record("HEAD", 200, 1, 2, 0.01, timed_kind::upload);
      _exit(0);
    }
  }
  for (int w = 0; w < k_workers; ++w) {
    int status = 0;
    ASSERT_GT(wait(&status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = m->render();
  EXPECT_TRUE(has_line(text, "quendral_http_requests_total{method=\"HEAD\",status=\"200\"} 4000"))
      << text;
  EXPECT_TRUE(has_line(text, "quendral_http_received_bytes_total 4000"));
  EXPECT_TRUE(has_line(text, "quendral_http_sent_bytes_total 8000"));
  EXPECT_TRUE(has_line(text, "quendral_upload_duration_seconds_count 4000"));
}

}  // namespace
