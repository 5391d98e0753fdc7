/*
 * Answers liveness with a fixed document and readiness with a store probe made afresh on each
 * call. get_ready and readiness_metric both go through readiness_problem, so the endpoint and the
 * gauge apply the same test.
 */
#include "health.h"

#include "log.h"
#include "store.h"

namespace quendral::server {

namespace {

// Empty when the store is ready for this server: reachable, and writable
// unless the server only reads.
std::string readiness_problem(const settings& config) {
  return store::probe(!config.read_only);
}

void answer_json(exchange& ex, unsigned status, const char* body) {
  reply r(status);
  r.text("application/json", body);
  // Without this a cache on the way could repeat an old state to whoever polls.
  r.header("Cache-Control", "no-store");
  ex.answer = std::move(r);
}

}  // namespace

void get_live(exchange& ex) { answer_json(ex, 200, "{\"status\":\"live\"}"); }

void get_ready(exchange& ex) {
  std::string problem = readiness_problem(ex.config);
  // The problem text is logged and the client gets the bare status, so details of the store stay
  // on the server.
  if (problem.empty()) {
    answer_json(ex, 200, "{\"status\":\"ready\"}");
    return;
  }
  log_warning("not ready: " + problem);
  answer_json(ex, 503, "{\"status\":\"not ready\"}");
}

std::string readiness_metric(const settings& config) {
  bool ready = readiness_problem(config).empty();
  return std::string(
             "# HELP quendral_store_ready Whether the store answered the readiness probe at "
             "this scrape.\n"
             "# TYPE quendral_store_ready gauge\n"
             "quendral_store_ready ") +
         (ready ? "1" : "0") + "\n";
}

}  // namespace quendral::server
