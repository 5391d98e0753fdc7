/*
 * Loads bcrypt users and verifies passwords, with a short-lived memory of successes to spare
 * repeated hashing. parse fills hashes_ and prepares dummy_; begin then answers from verified_ or
 * names the hash to test, bcrypt_matches does the slow test without touching the object, and
 * remember records a success. verify runs these steps in order. No lock guards verified_, so calls
 * to begin and remember on one object must not overlap across threads.
 */
#include "htpasswd.h"

#include <crypt.h>
#include <sys/random.h>

#include <quendral/sha256.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "text_file.h"

namespace quendral::server {

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

bool is_bcrypt(std::string_view hash) {
  // $2y$NN$ followed by 53 characters of salt and digest.
  if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$')
    return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  // Costs 00 to 39 pass this shape check; parse narrows them to kMinCost through kMaxCost.
  return hash[4] >= '0' && hash[4] <= '3' && hash[5] >= '0' && hash[5] <= '9';
}

// Needs a hash that is_bcrypt accepted, since the digits are not checked again: "12" gives 1 * 10
// + 2.
int bcrypt_cost(std::string_view hash) { return (hash[4] - '0') * 10 + (hash[5] - '0'); }

// A well-formed bcrypt hash of the given cost that no password matches
// (its digest is not one bcrypt computes from its salt): checking a
// password against it costs what a real check of that cost costs.
std::string unmatchable_hash(int cost) {
  static constexpr char kAlphabet[] =
      "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, 53> noise{};
  std::size_t got = 0;
  // getrandom may fill less than asked or fail when interrupted, so the loop goes on until the
  // buffer is full.
  while (got < noise.size()) {
    ssize_t n = getrandom(noise.data() + got, noise.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string hash = "$2y$";
  hash += static_cast<char>('0' + cost / 10);
  hash += static_cast<char>('0' + cost % 10);
  hash += '$';
  // 256 is a multiple of 64, so the remainder favours no character of the alphabet.
  for (std::uint8_t b : noise) hash += kAlphabet[b % 64];
  // The last character of the salt carries 2 bits only: keep the salt one
  // that bcrypt reads back as written.
  hash[28] = '.';
  return hash;
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

}  // namespace

// The secret is drawn anew for each object, so keys in verified_ mean nothing to another object
// loaded from the same file.
htpasswd_file::htpasswd_file() {
  std::size_t got = 0;
  while (got < secret_.size()) {
    ssize_t n = getrandom(secret_.data() + got, secret_.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
}
// A move takes secret_ along with verified_; the remembered keys were computed with that secret
// and would match nothing without it.
htpasswd_file::htpasswd_file(htpasswd_file&&) noexcept = default;
htpasswd_file& htpasswd_file::operator=(htpasswd_file&&) noexcept = default;
htpasswd_file::~htpasswd_file() = default;

std::optional<htpasswd_file> htpasswd_file::load(const std::string& path, std::string& error) {
  std::string text;
  if (!read_whole_file(path, text)) {
    error = "cannot read the htpasswd file " + path;
    return std::nullopt;
  }
  return parse(text, path, error);
}

std::optional<htpasswd_file> htpasswd_file::parse(std::string_view text, const std::string& where,
                                                  std::string& error) {
  htpasswd_file users;
  int number = 0;
  // Starts at the lowest accepted cost and rises with the users read, so dummy_ always gets a cost
  // that is_bcrypt and crypt_r can work with.
  int highest = kMinCost;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim_line_end(text.substr(0, end));
    // The rest is cut off before any continue, so skipped lines also move the loop forward. A last
    // line without a newline leaves an empty rest and ends it.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::string at = where + " line " + std::to_string(number);
    // The first colon splits the line, so a user name cannot contain one.
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
      error = at + ": expected user:hash";
      return std::nullopt;
    }
    std::string user(line.substr(0, colon));
    std::string_view hash = line.substr(colon + 1);
    if (!is_bcrypt(hash)) {
      error = at + ": the hash of user " + user + " is not bcrypt (make it with htpasswd -B)";
      return std::nullopt;
    }
    int cost = bcrypt_cost(hash);
    if (cost < kMinCost || cost > kMaxCost) {
      error = at + ": the bcrypt cost of user " + user + " is " + std::string(hash.substr(4, 2)) +
              "; use a cost from 04 to 17 (htpasswd -B -C N)";
      return std::nullopt;
    }
    highest = std::max(highest, cost);
    // emplace leaves an existing entry alone and reports false, which is how a repeated user is
    // noticed.
    if (!users.hashes_.emplace(user, hash).second) {
      error = at + ": user " + user + " is listed twice";
      return std::nullopt;
    }
  }
  if (users.hashes_.empty()) {
    error = where + ": no users";
    return std::nullopt;
  }
  users.dummy_ = unmatchable_hash(highest);
  return users;
}

bool bcrypt_matches(const std::string& hash, std::string_view password) {
  auto scratch = std::make_unique<crypt_data>();
  std::string phrase(password);
  // The stored hash doubles as the setting: crypt_r takes the salt and cost from it, and the right
  // password reproduces the whole string. Failure shows as null or as a string that begins with
  // '*'.
  const char* out = crypt_r(phrase.c_str(), hash.c_str(), scratch.get());
  bool ok = out != nullptr && out[0] != '*' && equal_constant_time(out, hash);
  std::fill(phrase.begin(), phrase.end(), '\0');
  explicit_bzero(scratch.get(), sizeof(crypt_data));
  return ok;
}

htpasswd_file::digest htpasswd_file::cache_key(std::string_view user,
                                               std::string_view password) const {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, secret_.data(), secret_.size());
  // The length in front marks where the user ends: without it, user "ab" with password "c" and
  // user "a" with password "bc" would share a key.
  std::uint64_t user_size = user.size();
  sha256_update(&ctx, &user_size, sizeof user_size);
  sha256_update(&ctx, user.data(), user.size());
  sha256_update(&ctx, password.data(), password.size());
  digest out;
  sha256_final(&ctx, out.data());
  return out;
}

htpasswd_file::check htpasswd_file::begin(std::string_view user, std::string_view password,
                                          std::int64_t now) const {
  check c;
  // crypt_r reads a C string: a password with a NUL in it would be cut there.
  if (password.find('\0') != std::string_view::npos) return c;
  auto known = hashes_.find(user);
  if (known == hashes_.end()) {
    c.what = check::outcome::hash_needed;
    c.hash = dummy_;
    return c;
  }
  c.known = true;
  auto cached = verified_.find(user);
  // An entry made at second 1000 holds through 1299 and no longer counts at 1300.
  if (cached != verified_.end() && cached->second.until > now) {
    digest key = cache_key(user, password);
    auto as_text = [](const digest& d) {
      return std::string_view(reinterpret_cast<const char*>(d.data()), d.size());
    };
    // A mismatch does not refuse: it falls through to the full bcrypt check, as the remembered
    // entry covers just the last password verified.
    if (equal_constant_time(as_text(cached->second.key), as_text(key))) {
      c.what = check::outcome::verified;
      return c;
    }
  }
  c.what = check::outcome::hash_needed;
  c.hash = known->second;
  return c;
}

void htpasswd_file::remember(std::string_view user, std::string_view password, std::int64_t now) {
  // Unlisted users are ignored, so verified_ holds at most one entry per listed user; a new
  // success replaces the old entry.
  if (!hashes_.contains(user)) return;
  verified_.insert_or_assign(std::string(user),
                             remembered{cache_key(user, password), now + kRememberSeconds});
}

bool htpasswd_file::verify(std::string_view user, std::string_view password) {
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
  check c = begin(user, password, now);
  if (c.what != check::outcome::hash_needed) return c.what == check::outcome::verified;
  // The hash is computed before known is looked at, so an unknown user costs a bcrypt run as well.
  if (!bcrypt_matches(c.hash, password) || !c.known) return false;
  remember(user, password, now);
  return true;
}

}  // namespace quendral::server
