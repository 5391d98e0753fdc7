#include "auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quendral::server::access;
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
  for (access a : {access::ping, access::pull, access::push, access::remove})
    EXPECT_EQ(open.authorize(a, nullptr), std::optional<std::string>(""));
}

TEST(Authenticator, NeedsAUserUnlessAnonymousPullsAreAllowed) {
  const std::optional<std::string> anonymous(""), alice("alice"), refused;
  struct {
    access what;
    bool anonymous_pull;
    const char* header;
    std::optional<std::string> expected;
  } cases[] = {
      {access::pull, false, nullptr, refused},
      {access::pull, false, k_empty, refused},
      {access::pull, false, k_wrong, refused},
      {access::pull, false, k_bogus, refused},
      {access::pull, false, k_right, alice},
      {access::pull, true, nullptr, anonymous},
      {access::pull, true, k_empty, anonymous},
      {access::pull, true, k_wrong, refused},  // wrong credentials are never anonymous
      {access::pull, true, k_bogus, refused},
      {access::pull, true, k_right, alice},
      {access::ping, true, nullptr, refused},  // clients learn the challenge here
      {access::ping, true, k_right, alice},
      {access::push, true, nullptr, refused},
      {access::push, true, k_empty, refused},
      {access::push, true, k_wrong, refused},
      {access::push, false, k_right, alice},
      {access::remove, true, nullptr, refused},
      {access::remove, true, k_right, alice},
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
