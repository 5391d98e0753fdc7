// Who may do what: HTTP Basic authentication against the htpasswd users.
// Pushes and deletions need a user; pulls too, unless anonymous pulls are
// allowed. Without an htpasswd file every request is allowed.
#pragma once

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

class authenticator {
 public:
  authenticator() = default;  // no users: everything is allowed
  authenticator(htpasswd_file users, bool anonymous_pull);

  bool enabled() const { return users_.has_value(); }

  // The user a request acts as ("" when anonymous), or nothing when it must
  // be answered 401. authorization is the request's Authorization header, or
  // nullptr. Credentials with an empty user and password count as none.
  // Wrong credentials are refused even where anonymous access is allowed; the
  // ping asks for credentials whenever there are users, so that clients learn
  // the challenge before they push.
  std::optional<std::string> authorize(auth_need what, const char* authorization);

 private:
  std::optional<htpasswd_file> users_;
  bool anonymous_pull_ = false;
};

}  // namespace quendral::server
