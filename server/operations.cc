/*
 * Fills the one static state object that requests use, and serves the metrics page from it.
 * prepare_operations goes through users, TLS, log and metrics in turn and returns the reason at
 * the first failure, leaving in place what earlier steps stored.
 */
#include "operations.h"

#include "exchange.h"
#include "health.h"

namespace quendral::server {

namespace {

operations& state() {
  static operations ops;
  return ops;
}

}  // namespace

operations& server_operations() { return state(); }

std::string prepare_operations(const settings& config) {
  operations& ops = state();
  std::string error;
  if (!config.htpasswd.empty()) {
    auto users = htpasswd_file::load(config.htpasswd, error);
    if (!users) return error;
    ops.auth = authenticator(std::move(*users), config.anonymous_pull);
  }
  ops.tls = load_tls(config.tls_cert, config.tls_key, error);
  // A TLS failure is told by the error text, not by the result, so error must still be empty when
  // load_tls is called.
  if (!error.empty()) return error;
  if (!config.access_log.empty()) {
    auto log = access_log::open(config.access_log, error,
                                config.access_log_format == "json" ? access_format::json
                                                                   : access_format::text);
    if (!log) return error;
    ops.log.emplace(std::move(*log));
  }
  auto counters = metrics::create();
  if (!counters) return "cannot map the shared metrics";
  ops.counters.emplace(std::move(*counters));
  return {};
}

void get_metrics(exchange& ex) {
  operations& ops = state();
  reply r(200);
  r.text(metrics::content_type,
         (ops.counters ? ops.counters->render() : std::string()) + readiness_metric(ex.config));
  ex.answer = std::move(r);
}

}  // namespace quendral::server
