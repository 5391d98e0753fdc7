/*
 * Decides which user a request acts as, from its Authorization header. start settles what it can
 * without hashing and otherwise returns a step holding the password and hash to compare; the
 * caller runs bcrypt and hands the result to conclude, which has the htpasswd users remember a
 * success, so that a later start can skip the hashing. authorize does all three in a row. An empty
 * user in an allowed result means anonymous, while no value means refused.
 */
#include "auth.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

namespace quendral::server {

namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64, padding optional; nothing on any other character.
std::optional<std::string> base64_decode(std::string_view in) {
  // Padding is dropped only from a complete group: "YQ==" becomes "YQ", but "YQ=" keeps its sign,
  // which base64_value then refuses.
  if (in.size() % 4 == 0) {
    for (int i = 0; i < 2 && !in.empty() && in.back() == '='; ++i) in.remove_suffix(1);
  }
  // One leftover character carries 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two leftover characters hold 12 bits, of which the low 4 are dropped: "YQ" is 24 and 16,
  // together 1552, and 1552 >> 4 is 97, "a". Three hold 18 bits and give two bytes, dropping the
  // low 2.
  if (count == 2) out.push_back(static_cast<char>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Setting bit 0x20 folds ASCII letters to lower case. It also merges some other
           // characters, such as '@' and '`', so one side must consist of letters, as "basic"
           // does.
           return (x | 0x20) == (y | 0x20);
         });
}

}  // namespace

std::optional<basic_credentials> parse_basic_authorization(std::string_view header) {
  std::size_t space = header.find(' ');
  if (space == std::string_view::npos || !iequals(header.substr(0, space), "basic"))
    return std::nullopt;
  std::string_view token = header.substr(space + 1);
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  auto decoded = base64_decode(token);
  if (!decoded) return std::nullopt;
  // The first colon separates, so a password may contain colons: "bob:a:b" is user "bob" with
  // password "a:b".
  std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return basic_credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

authenticator::authenticator(htpasswd_file users, bool anonymous_pull)
    : users_(std::move(users)), anonymous_pull_(anonymous_pull) {}

auth_step authenticator::start(auth_need what, const char* authorization,
                               std::int64_t now) const {
  // A new step is refused, so every return below that leaves what untouched is a refusal.
  auth_step step;
  if (!users_) {
    step.what = auth_step::kind::allowed;
    return step;
  }
  basic_credentials given;
  if (authorization != nullptr) {
    auto parsed = parse_basic_authorization(authorization);
    if (!parsed) return step;
    given = std::move(*parsed);
  }
  if (given.user.empty() && given.password.empty()) {
    bool reads = what == auth_need::pull || what == auth_need::ping;
    if (reads && anonymous_pull_) step.what = auth_step::kind::allowed;
    return step;
  }
  htpasswd_file::check c = users_->begin(given.user, given.password, now);
  if (c.what == htpasswd_file::check::outcome::refused) return step;
  // Move the user only after begin has read it.
  step.user = std::move(given.user);
  if (c.what == htpasswd_file::check::outcome::verified) {
    step.what = auth_step::kind::allowed;
    return step;
  }
  step.what = auth_step::kind::verify;
  step.password = std::move(given.password);
  step.hash = std::move(c.hash);
  // A name that is not listed can still reach the bcrypt check; known carries that fact to
  // conclude, which refuses it even on a match.
  step.known = c.known;
  return step;
}

std::optional<std::string> authenticator::conclude(const auth_step& step, bool matched,
                                                   std::int64_t now) {
  // Nothing is remembered before both tests pass, since a remembered pair is later accepted
  // without bcrypt.
  if (!matched || !step.known || !users_) return std::nullopt;
  users_->remember(step.user, step.password, now);
  return step.user;
}

std::optional<std::string> authenticator::authorize(auth_need what, const char* authorization) {
  std::int64_t now = steady_seconds();
  auth_step step = start(what, authorization, now);
  switch (step.what) {
    case auth_step::kind::allowed: return step.user;
    case auth_step::kind::refused: return std::nullopt;
    case auth_step::kind::verify: break;
  }
  // The bcrypt check runs on the calling thread and blocks it; use start and conclude separately
  // to run it elsewhere.
  bool matched = bcrypt_matches(step.hash, step.password);
  return conclude(step, matched, now);
}

std::int64_t steady_seconds() {
  // The steady clock does not jump when the system time is set. Its values serve only for
  // differences, not as dates.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace quendral::server
