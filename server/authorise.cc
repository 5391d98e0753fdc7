#include "authorise.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "errors.h"
#include "operations.h"
#include "verify_pool.h"

namespace quendral::server {

namespace {

auth_need need_of(const exchange& ex, access needed) {
  if (ex.where.kind == endpoint::base) return auth_need::ping;
  switch (needed) {
    case access::open:
    case access::pull: return auth_need::pull;
    case access::push: return auth_need::push;
    case access::remove: return auth_need::remove;
  }
  return auth_need::remove;
}

reply unauthorized() {
  reply refusal = error_reply(401, error_code::unauthorized, "authentication required");
  refusal.header("WWW-Authenticate", basic_challenge);
  refusal.header("Docker-Distribution-API-Version", "registry/2.0");
  return refusal;
}

reply too_many(const std::string& detail, std::int64_t retry_after) {
  reply r = error_reply(429, error_code::toomanyrequests, detail);
  r.header("Retry-After", std::to_string(retry_after));
  return r;
}

// Failed logins by client address, in windows of kFailedLoginWindowSeconds.
class failed_logins {
 public:
  // Seconds until the address may try again; 0 when it may now.
  std::int64_t wait(const std::string& address, std::int64_t now) const {
    auto it = by_address_.find(address);
    if (it == by_address_.end() || it->second.count < kFailedLoginsPerWindow) return 0;
    std::int64_t end = it->second.since + kFailedLoginWindowSeconds;
    return end > now ? end - now : 0;
  }

  void record(const std::string& address, std::int64_t now) {
    if (by_address_.size() >= kMaxAddresses) forget_before(now - kFailedLoginWindowSeconds);
    if (by_address_.size() >= kMaxAddresses) by_address_.clear();
    window& w = by_address_[address];
    if (now - w.since >= kFailedLoginWindowSeconds) w = window{now, 0};
    ++w.count;
  }

 private:
  static constexpr std::size_t kMaxAddresses = 4096;
  struct window {
    std::int64_t since = 0;
    int count = 0;
  };
  void forget_before(std::int64_t when) {
    std::erase_if(by_address_, [&](const auto& entry) { return entry.second.since < when; });
  }
  std::unordered_map<std::string, window> by_address_;
};

// Threads of one worker; each check is a few milliseconds at the usual
// costs, and the loop never waits for one.
constexpr int kVerifyThreads = 2;
// Checks that may wait for a thread; more are answered 503 at once.
constexpr std::size_t kVerifyWaiting = 64;

struct worker_auth {
  failed_logins failures;
  std::unique_ptr<verify_pool> pool;
};

worker_auth& auth_state() {
  static worker_auth state;
  return state;
}

// Refuses the request, counting the failure against its address.
void refuse(exchange& ex, std::int64_t now) {
  auth_state().failures.record(ex.client_address(), now);
  ex.answer = unauthorized();
}

void let_through(exchange& ex, std::string user, const std::function<void(exchange&)>& then) {
  ex.user = std::move(user);
  then(ex);
}

}  // namespace

void authorise(exchange& ex, access needed, std::function<void(exchange&)> then) {
  authenticator& auth = server_operations().auth;
  std::int64_t now = steady_seconds();
  auth_step step = auth.start(need_of(ex, needed), ex.header(MHD_HTTP_HEADER_AUTHORIZATION), now);
  if (step.what == auth_step::kind::allowed) return let_through(ex, std::move(step.user), then);
  if (step.what == auth_step::kind::refused) {
    ex.answer = unauthorized();
    return;
  }
  worker_auth& state = auth_state();
  if (std::int64_t wait = state.failures.wait(ex.client_address(), now)) {
    ex.answer = too_many("too many failed logins from this address; try again later", wait);
    return;
  }
  if (ex.connection == nullptr) {
    // A request made in process, with no connection to suspend: checked
    // here and now.
    auto pending = std::make_unique<exchange::pending_check>();
    pending->matched = bcrypt_matches(step.hash, step.password);
    pending->step = std::move(step);
    pending->then = std::move(then);
    pending->done = true;
    ex.pending = std::move(pending);
    resume_authorisation(ex);
    return;
  }
  if (!state.pool) state.pool = std::make_unique<verify_pool>(kVerifyThreads, kVerifyWaiting);
  // Looked at before the connection is suspended: a job that is taken may
  // resume it at once, and one that is not must not leave it suspended.
  if (!state.pool->has_room()) {
    ex.answer = too_many("too many logins are being checked; try again in a moment", 1);
    return;
  }
  auto pending = std::make_unique<exchange::pending_check>();
  exchange::pending_check* p = pending.get();
  MHD_Connection* connection = ex.connection;
  verify_pool::job job{step.hash, step.password, [p, connection](bool matched) {
                         p->matched = matched;
                         p->done.store(true, std::memory_order_release);
                         MHD_resume_connection(connection);
                       }};
  pending->step = std::move(step);
  pending->then = std::move(then);
  ex.pending = std::move(pending);
  MHD_suspend_connection(connection);
  state.pool->submit(std::move(job));
}

bool resume_authorisation(exchange& ex) {
  if (!ex.pending->done.load(std::memory_order_acquire)) return false;
  std::unique_ptr<exchange::pending_check> p = std::move(ex.pending);
  std::int64_t now = steady_seconds();
  std::optional<std::string> user = server_operations().auth.conclude(p->step, p->matched, now);
  if (!user) {
    refuse(ex, now);
    return true;
  }
  let_through(ex, std::move(*user), p->then);
  return true;
}

void stop_authorisation() { auth_state().pool.reset(); }

}  // namespace quendral::server
