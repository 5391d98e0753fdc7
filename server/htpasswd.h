// The users of the server: an htpasswd file of bcrypt hashes, as
// `htpasswd -B` writes it ("user:$2y$05$..." one a line), and the check of a
// user's password against it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quendral::server {

// Compares two byte strings in time that depends on their lengths only.
bool equal_constant_time(std::string_view a, std::string_view b);

// Whether password matches a bcrypt hash: the costly check, safe to run on
// any thread (it keeps its scratch space on the heap of the call).
bool bcrypt_matches(const std::string& hash, std::string_view password);

class htpasswd_file {
 public:
  // The bcrypt costs accepted: below 04 libxcrypt refuses to check the hash
  // (the user could never log in); above 17 one check takes many seconds.
  static constexpr int kMinCost = 4;
  static constexpr int kMaxCost = 17;
  // How long a verified password is remembered.
  static constexpr std::int64_t kRememberSeconds = 300;

  // Reads the file; on failure returns nothing and sets error to a message
  // that names the file and the line at fault. Blank lines and lines that
  // begin with '#' are skipped; every other line must be "user:hash" with a
  // bcrypt hash ($2a$, $2b$ or $2y$) of a cost from 04 to 17 and a user name
  // that appears once.
  static std::optional<htpasswd_file> load(const std::string& path, std::string& error);
  // The same over the text of a file; where names the source in messages.
  static std::optional<htpasswd_file> parse(std::string_view text, const std::string& where,
                                            std::string& error);

  htpasswd_file(htpasswd_file&&) noexcept;
  htpasswd_file& operator=(htpasswd_file&&) noexcept;
  ~htpasswd_file();

  // What it takes to verify a user's password.
  struct check {
    enum class outcome { verified, refused, hash_needed } what = outcome::refused;
    // For hash_needed: the hash to check the password against. An unknown
    // user is checked against a hash that matches nothing, of the file's
    // highest cost, so that a refusal takes as long whoever is named.
    std::string hash;
    bool known = false;  // the user is listed
  };
  // The quick part of a verification: a password verified in the last
  // kRememberSeconds (now, in seconds of any steady clock) is verified at
  // once; one with a NUL in it is refused; any other needs bcrypt_matches.
  check begin(std::string_view user, std::string_view password, std::int64_t now) const;
  // Remembers a password that bcrypt_matches verified.
  void remember(std::string_view user, std::string_view password, std::int64_t now);

  // begin, bcrypt_matches and remember in one call.
  bool verify(std::string_view user, std::string_view password);

  std::size_t size() const { return hashes_.size(); }

 private:
  using digest = std::array<std::uint8_t, 32>;
  struct remembered {
    digest key;
    std::int64_t until;
  };
  htpasswd_file();
  digest cache_key(std::string_view user, std::string_view password) const;

  std::map<std::string, std::string, std::less<>> hashes_;
  std::map<std::string, remembered, std::less<>> verified_;
  std::array<std::uint8_t, 32> secret_{};
  std::string dummy_;  // matches no password; the highest cost of the file
};

}  // namespace quendral::server
