#include "htpasswd.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_store.h"

namespace {

using quendral::server::equal_constant_time;
using quendral::server::htpasswd_file;

// Written by `htpasswd -nbB alice secret` and `htpasswd -nbB -C 4 bob 'p:w d'`
// (the second with its prefix changed to the $2b$ spelling).
constexpr const char* k_users =
    "# users\n"
    "alice:$2y$05$u5wqm9v0ywn0U/IqcdkDgO0MnNgdbB0UP1jgp4poP3/dQeFu5a7Nq\n"
    "\n"
    "bob:$2b$04$o1PfvG8i6DFRt/WQxNvV1OSSkD66k598DKyr4HaBWPTn82yj8d2iW\r\n";

htpasswd_file users() {
  std::string error;
  auto file = htpasswd_file::parse(k_users, "users", error);
  EXPECT_TRUE(file) << error;
  return std::move(*file);
}

TEST(Htpasswd, VerifiesBcryptPasswords) {
  htpasswd_file file = users();
  EXPECT_EQ(file.size(), 2u);
  struct {
    const char* user;
    std::string password;
    bool ok;
  } cases[] = {
      {"alice", "secret", true},
      {"alice", "secret", true},  // now remembered
      {"alice", "Secret", false},
      {"alice", "secre", false},
      {"alice", "secret ", false},
      {"alice", std::string("secret\0x", 8), false},
      {"alice", "", false},
      {"bob", "p:w d", true},
      {"bob", "secret", false},
      {"carol", "secret", false},
      {"", "secret", false},
      {"ALICE", "secret", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file.verify(c.user, c.password), c.ok) << c.user << " / " << c.password;
}

TEST(Htpasswd, RefusesFilesItCannotTrust) {
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "f: no users"},
      {"# only a comment\n\n", "f: no users"},
      {"alice\n", "f line 1: expected user:hash"},
      {"\n:$2y$05$u5wqm9v0ywn0U/IqcdkDgO0MnNgdbB0UP1jgp4poP3/dQeFu5a7Nq\n",
       "f line 2: expected user:hash"},
      {"alice:$apr1$Ez0N3nDo$Jk3ObQ5a1yCbLVFRzYzFh/\n",
       "f line 1: the hash of user alice is not bcrypt (make it with htpasswd -B)"},
      {"alice:{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=\n",
       "f line 1: the hash of user alice is not bcrypt (make it with htpasswd -B)"},
      {"alice:$2y$05$short\n",
       "f line 1: the hash of user alice is not bcrypt (make it with htpasswd -B)"},
      {"alice:$2y$05$u5wqm9v0ywn0U/IqcdkDgO0MnNgdbB0UP1jgp4poP3/dQeFu5a7Nq\n"
       "alice:$2y$05$u5wqm9v0ywn0U/IqcdkDgO0MnNgdbB0UP1jgp4poP3/dQeFu5a7Nq\n",
       "f line 2: user alice is listed twice"},
      // Below 04 no check can succeed; above 17 one takes many seconds.
      {"alice:$2y$05$u5wqm9v0ywn0U/IqcdkDgO0MnNgdbB0UP1jgp4poP3/dQeFu5a7Nq\n"
       "bob:$2y$03$u5wqm9v0ywn0U/IqcdkDgO0MnNgdbB0UP1jgp4poP3/dQeFu5a7Nq\n",
       "f line 2: the bcrypt cost of user bob is 03; use a cost from 04 to 17 (htpasswd -B -C N)"},
      {"carol:$2y$31$u5wqm9v0ywn0U/IqcdkDgO0MnNgdbB0UP1jgp4poP3/dQeFu5a7Nq\n",
       "f line 1: the bcrypt cost of user carol is 31; use a cost from 04 to 17 (htpasswd -B -C N)"},
      {"dave:$2y$18$u5wqm9v0ywn0U/IqcdkDgO0MnNgdbB0UP1jgp4poP3/dQeFu5a7Nq\n",
       "f line 1: the bcrypt cost of user dave is 18; use a cost from 04 to 17 (htpasswd -B -C N)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(htpasswd_file::parse(c.text, "f", error)) << c.text;
    EXPECT_EQ(error, c.message);
  }
}

// An unknown user is checked against a hash of the file's highest cost,
// so that its refusal takes as long as that of a user who exists; a known
// user against its own. A verified password is remembered for a while.
TEST(Htpasswd, ChecksUnknownUsersAtTheHighestCost) {
  htpasswd_file file = users();
  using outcome = htpasswd_file::check::outcome;
  htpasswd_file::check unknown = file.begin("carol", "secret", 0);
  EXPECT_EQ(unknown.what, outcome::hash_needed);
  EXPECT_FALSE(unknown.known);
  EXPECT_EQ(unknown.hash.substr(0, 7), "$2y$05$");
  EXPECT_EQ(unknown.hash.size(), 60u);
  EXPECT_FALSE(quendral::server::bcrypt_matches(unknown.hash, "secret"));
  EXPECT_EQ(file.begin("carol", "", 0).hash, unknown.hash);
  htpasswd_file::check bob = file.begin("bob", "p:w d", 0);
  EXPECT_EQ(bob.what, outcome::hash_needed);
  EXPECT_TRUE(bob.known);
  EXPECT_EQ(bob.hash.substr(0, 7), "$2b$04$");
  EXPECT_TRUE(quendral::server::bcrypt_matches(bob.hash, "p:w d"));
  EXPECT_EQ(file.begin("bob", std::string("p\0w", 3), 0).what, outcome::refused);
  // Remembered at 100 for kRememberSeconds; another password is not.
  file.remember("bob", "p:w d", 100);
  const std::int64_t until = 100 + htpasswd_file::kRememberSeconds;
  EXPECT_EQ(file.begin("bob", "p:w d", until - 1).what, outcome::verified);
  EXPECT_EQ(file.begin("bob", "p:w d!", until - 1).what, outcome::hash_needed);
  EXPECT_EQ(file.begin("bob", "p:w d", until).what, outcome::hash_needed);
  file.remember("carol", "secret", 100);  // not a user: nothing to remember
  EXPECT_EQ(file.begin("carol", "secret", 101).what, outcome::hash_needed);
}

TEST(Htpasswd, LoadsFromAFile) {
  quendral_test::temp_dir dir;
  std::string error;
  EXPECT_FALSE(htpasswd_file::load(dir / "missing", error));
  EXPECT_EQ(error, "cannot read the htpasswd file " + (dir / "missing"));
  quendral_test::write_text(dir / "users", k_users);
  auto file = htpasswd_file::load(dir / "users", error);
  ASSERT_TRUE(file) << error;
  EXPECT_TRUE(file->verify("bob", "p:w d"));
}

TEST(Htpasswd, ComparesWholeStrings) {
  EXPECT_TRUE(equal_constant_time("", ""));
  EXPECT_TRUE(equal_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_constant_time("abc", "abd"));
  EXPECT_FALSE(equal_constant_time("abc", "ab"));
  EXPECT_FALSE(equal_constant_time("ab", "abc"));
}

}  // namespace
