// Who may do what: HTTP Basic authentication against the htpasswd users.
// Pushes and deletions need a user; pulls too, unless anonymous pulls are
// allowed. Without an htpasswd file every request is allowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "htpasswd.h"

namespace quendral::server {

// What a request asks of the store, as authentication sees it.
enum class auth_need {
  ping,   // GET /v2/: tells a client whether and how to authenticate
  pull,   // reads: blobs, manifests, listings, referrers, metrics
  push,   // uploads and manifest puts
  remove  // deletions
};

struct basic_credentials {
  std::string user;
  std::string password;
};

// Decodes "Basic BASE64(user:password)"; nothing when the header is of
// another scheme or malformed.
std::optional<basic_credentials> parse_basic_authorization(std::string_view header);

// The value of WWW-Authenticate on a 401.
inline constexpr const char* basic_challenge = "Basic realm=\"quendral\", charset=\"UTF-8\"";

// How far a request's authentication gets at once.
struct auth_step {
  enum class kind { allowed, refused, verify } what = kind::refused;
  std::string user;      // allowed: who ("" when anonymous); verify: who it claims to be
  std::string password;  // verify: what to check against hash
  std::string hash;
  bool known = false;    // verify: the user is listed
};

class authenticator {
 public:
  authenticator() = default;  // no users: everything is allowed
  authenticator(htpasswd_file users, bool anonymous_pull);

  bool enabled() const { return users_.has_value(); }

  // The user a request acts as, decided at once where it can be: without
  // users, for anonymous requests, for malformed credentials and for
  // credentials verified in the last few minutes; otherwise the bcrypt
  // check that decides, for the caller to run (bcrypt_matches) and pass to
  // conclude. authorization is the request's Authorization header, or
  // nullptr. Credentials with an empty user and password count as none.
  // Wrong credentials are refused even where anonymous access is allowed.
  // The ping asks for credentials whenever a request could need them: it
  // answers an anonymous client only when anonymous pulls are allowed.
  // now: seconds of the steady clock.
  auth_step start(auth_need what, const char* authorization, std::int64_t now) const;
  // The user, or nothing when refused, once step's check has run.
  std::optional<std::string> conclude(const auth_step& step, bool matched, std::int64_t now);

  // start, the check and conclude in one call.
  std::optional<std::string> authorize(auth_need what, const char* authorization);

 private:
  std::optional<htpasswd_file> users_;
  bool anonymous_pull_ = false;
};

// Seconds of the steady clock.
std::int64_t steady_seconds();

}  // namespace quendral::server
