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

struct crypt_data;

namespace quendral::server {

// Compares two byte strings in time that depends on their lengths only.
bool equal_constant_time(std::string_view a, std::string_view b);

class htpasswd_file {
 public:
  // Reads the file; on failure returns nothing and sets error to a message
  // that names the file and the line at fault. Blank lines and lines that
  // begin with '#' are skipped; every other line must be "user:hash" with a
  // bcrypt hash ($2a$, $2b$ or $2y$) and a user name that appears once.
  static std::optional<htpasswd_file> load(const std::string& path, std::string& error);
  // The same over the text of a file; where names the source in messages.
  static std::optional<htpasswd_file> parse(std::string_view text, const std::string& where,
                                            std::string& error);

  htpasswd_file(htpasswd_file&&) noexcept;
  htpasswd_file& operator=(htpasswd_file&&) noexcept;
  ~htpasswd_file();

  // True when user is listed and password matches its hash. An unknown user
  // costs a hash computation too, so that timing does not tell which users
  // exist. A password once verified is remembered as a keyed digest, so that
  // a client sending the same credentials with every request pays for bcrypt
  // only the first time.
  bool verify(std::string_view user, std::string_view password);

  std::size_t size() const { return hashes_.size(); }

 private:
  using digest = std::array<std::uint8_t, 32>;
  htpasswd_file();
  bool bcrypt_matches(const std::string& hash, std::string_view password);
  digest cache_key(std::string_view user, std::string_view password) const;

  std::map<std::string, std::string, std::less<>> hashes_;
  std::map<std::string, digest, std::less<>> verified_;
  std::array<std::uint8_t, 32> secret_{};
  std::unique_ptr<crypt_data> scratch_;
};

}  // namespace quendral::server
