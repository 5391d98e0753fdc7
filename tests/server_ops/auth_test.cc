#include "auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quendral::server::auth_need;
using quendral::server::authenticator;
using quendral::server::htpasswd_file;
using quendral::server::parse_basic_authorization;

TEST(BasicAuthorization, DecodesUserAndPassword) {
  struct {
    const char* header;
    std::optional<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"Basic YWxpY2U6c2VjcmV0", {{"alice", "secret"}}},
      {"basic  YWxpY2U6c2VjcmV0 ", {{"alice", "secret"}}},
      {"BASIC YTpiOmM=", {{"a", "b:c"}}},  // the first colon separates
      {"Basic YTpiOmM", {{"a", "b:c"}}},   // padding may be left out
      {"Basic Og==", {{"", ""}}},
      {"Basic OnB3", {{"", "pw"}}},
      {"Basic YWxpY2U=", std::nullopt},  // no colon
      {"Basic YWxpY2U6c2VjcmV0!", std::nullopt},
      {"Basic YWxpY2U6c2VjcmV0===", std::nullopt},
      {"Basic Y", std::nullopt},
      {"Basic", std::nullopt},
      {"Bearer YWxpY2U6c2VjcmV0", std::nullopt},
      {"BasicYWxpY2U6c2VjcmV0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_basic_authorization(c.header);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.header;
    if (got) {
      EXPECT_EQ(got->user, c.expected->first) << c.header;
      EXPECT_EQ(got->password, c.expected->second) << c.header;
    }
  }
}

// alice / secret
constexpr const char* k_users =
    "alice:$2y$05$u5wqm9v0ywn0U/IqcdkDgO0MnNgdbB0UP1jgp4poP3/dQeFu5a7Nq\n";
constexpr const char* k_right = "Basic YWxpY2U6c2VjcmV0";
constexpr const char* k_wrong = "Basic YWxpY2U6U2VjcmV0";  // alice / Secret
constexpr const char* k_empty = "Basic Og==";              // what some clients send with no login
constexpr const char* k_bogus = "Basic %%%";

authenticator with_users(bool anonymous_pull) {
  std::string error;
  auto users = htpasswd_file::parse(k_users, "users", error);
  EXPECT_TRUE(users) << error;
  return authenticator(std::move(*users), anonymous_pull);
}

TEST(Authenticator, AllowsEverythingWithoutUsers) {
  authenticator open;
  EXPECT_FALSE(open.enabled());
  for (auth_need a : {auth_need::ping, auth_need::pull, auth_need::push, auth_need::remove})
    EXPECT_EQ(open.authorize(a, nullptr), std::optional<std::string>(""));
}

TEST(Authenticator, NeedsAUserUnlessAnonymousPullsAreAllowed) {
  const std::optional<std::string> anonymous(""), alice("alice"), refused;
  struct {
    auth_need what;
    bool anonymous_pull;
    const char* header;
    std::optional<std::string> expected;
  } cases[] = {
      {auth_need::pull, false, nullptr, refused},
      {auth_need::pull, false, k_empty, refused},
      {auth_need::pull, false, k_wrong, refused},
      {auth_need::pull, false, k_bogus, refused},
      {auth_need::pull, false, k_right, alice},
      {auth_need::pull, true, nullptr, anonymous},
      {auth_need::pull, true, k_empty, anonymous},
      {auth_need::pull, true, k_wrong, refused},  // wrong credentials are never anonymous
      {auth_need::pull, true, k_bogus, refused},
      {auth_need::pull, true, k_right, alice},
      {auth_need::ping, true, nullptr, anonymous},  // anonymous pulls: a client may go on
      {auth_need::ping, false, nullptr, refused},   // clients learn the challenge here
      {auth_need::ping, true, k_right, alice},
      {auth_need::push, true, nullptr, refused},
      {auth_need::push, true, k_empty, refused},
      {auth_need::push, true, k_wrong, refused},
      {auth_need::push, false, k_right, alice},
      {auth_need::remove, true, nullptr, refused},
      {auth_need::remove, true, k_right, alice},
  };
  authenticator strict = with_users(false), lenient = with_users(true);
  for (const auto& c : cases) {
    authenticator& a = c.anonymous_pull ? lenient : strict;
    EXPECT_TRUE(a.enabled());
    EXPECT_EQ(a.authorize(c.what, c.header), c.expected)
        << static_cast<int>(c.what) << " " << c.anonymous_pull << " "
        << (c.header ? c.header : "(none)");
  }
}

}  // namespace
