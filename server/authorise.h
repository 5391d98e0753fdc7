// The one place a request is let through or turned away before its handler
// runs. A password that must be checked against its bcrypt hash is checked
// on a small pool of threads while the connection waits suspended, so that
// the worker's event loop goes on serving everyone else; a client address
// that keeps sending wrong passwords is refused without a check for a while.
#pragma once

#include <functional>

#include "exchange.h"

namespace quendral::server {

// What a request does to the store.
// open: anyone, without credentials (the health checks).
enum class access { open, pull, push, remove };

// Lets the request through (then runs at once, with ex.user naming who sent
// it, if anyone), turns it away (ex.answer set), or suspends its connection
// while its password is checked (ex.pending set).
void authorise(exchange& ex, access needed, std::function<void(exchange&)> then);

// For a request whose connection was resumed: finishes the decision as
// authorise would have. False while the check is still running.
bool resume_authorisation(exchange& ex);

// Failed logins from one address that are checked within a window; more are
// refused at once (429) until the window ends.
inline constexpr int kFailedLoginsPerWindow = 10;
inline constexpr std::int64_t kFailedLoginWindowSeconds = 60;

// Ends the checks of this worker: those still waiting are refused, and their
// connections resumed. Call it before the daemon stops.
void stop_authorisation();

}  // namespace quendral::server
