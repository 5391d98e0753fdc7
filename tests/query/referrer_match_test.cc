#include "query/referrer_match.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quendral::content_type_text;
using quendral::cut_at_char;
using quendral::referring_media_type;

const std::string kSubject(64, 'd');
const std::string kRef = "\"sha256:" + kSubject + "\"";
const std::string kOther = "\"sha256:" + std::string(64, 'e') + "\"";

struct match_case {
  std::string body;
  std::optional<std::string> media_type;  // nullopt: not a referrer
};

TEST(QueryReferrerMatch, DecidesLikeAFullParse) {
  const match_case cases[] = {
      {"{\"config\":{\"digest\":" + kRef + "}}", ""},
      {"{\"mediaType\":\"a/b\",\"manifests\":[1,{\"digest\":" + kRef + "}]}", "a/b"},
      {"{\"mediaType\":[\"a/b\"],\"layers\":[{\"digest\":" + kRef + "}]}", ""},
      // Only the first member of a name is looked at.
      {"{\"config\":{\"digest\":" + kOther + "},\"config\":{\"digest\":" + kRef + "}}",
       std::nullopt},
      {"{\"config\":{\"digest\":" + kRef + ",\"digest\":" + kOther + "}}", ""},
      {"{\"mediaType\":\"first\",\"mediaType\":\"second\",\"config\":{\"digest\":" + kRef + "}}",
       "first"},
      // A NUL inside the string makes it something other than the digest.
      {"{\"config\":{\"digest\":\"sha256:" + kSubject + "\\u0000\"}}", std::nullopt},
      // Escapes elsewhere in a body do not make it refer.
      {"{\"note\":\"a\\nb\",\"config\":{\"digest\":" + kOther + "}}", std::nullopt},
      {"{\"layers\":[],\"manifests\":{\"digest\":" + kRef + "}}", std::nullopt},
      {"{\"config\":{\"digest\":" + kRef + "}} trailing", std::nullopt},
      {"", std::nullopt},
      {"{\"mediaType\":\"" + std::string(200, 'm') + "\",\"config\":{\"digest\":" + kRef + "}}",
       std::string(159, 'm')},
      // A type with a NUL is never stored by a push: it gives none.
      {"{\"mediaType\":\"a/b\\u0000c\",\"config\":{\"digest\":" + kRef + "}}", ""},
  };
  for (const match_case& c : cases) {
    EXPECT_EQ(referring_media_type(c.body, kSubject), c.media_type) << c.body;
  }
}

TEST(QueryReferrerMatch, CutsNeverSplitACharacter) {
  struct cut_case {
    std::string text;
    std::size_t max;
    std::string cut;
  };
  const cut_case cases[] = {
      {"abc", 5, "abc"},           {"abcdef", 3, "abc"},
      {"a\xc3\xa9", 2, "a"},       {"\xc3\xa9\xc3\xa9", 3, "\xc3\xa9"},
      {"\xe2\x82\xacx", 2, ""},    {"a\xe2\x82\xac", 4, "a\xe2\x82\xac"},
      {"ab\xe2\x82\xac", 4, "ab"},
      {"ab\xf0\x9f\x98\x80", 5, "ab"},
      // A character that ends at the cut is kept whole.
      {"\xc3\xa9\x80", 2, "\xc3\xa9"},
      // Stray continuation bytes split no character: at most three bytes
      // before the cut are examined, and none is dropped.
      {std::string(200, '\x80'), 159, std::string(159, '\x80')},
      {"a\x80\x80\x80", 3, "a\x80\x80"},
      {"\xc3\x80\x80\x80\x80", 4, "\xc3\x80\x80\x80"},
  };
  for (const cut_case& c : cases) EXPECT_EQ(cut_at_char(c.text, c.max), c.cut) << c.text;
}

TEST(QueryReferrerMatch, ContentTypeFilesReadAsTheManifestReadTakesThem) {
  using namespace std::string_literals;
  struct ct_case {
    std::string file;
    std::string type;
  };
  const ct_case cases[] = {
      {"a/b", "a/b"},
      {"a/b\r\n \n", "a/b"},
      {"a/b\tc ", "a/b\tc"},
      {"a/b\0junk"s, "a/b"},
      {"\0a/b"s, ""},
      {" \n", ""},
      {std::string(159, 'x') + "\xc3\xa9", std::string(159, 'x')},
      {std::string(158, 'x') + "\xc3\xa9", std::string(158, 'x')},
  };
  for (const ct_case& c : cases) EXPECT_EQ(content_type_text(c.file), c.type) << c.file;
}

}  // namespace
