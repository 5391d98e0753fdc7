/*
 * Checks that JSON text is escaped correctly, cut at the right place when space runs out, and
 * never written past its buffer. The escape tests go through one helper that puts guard bytes
 * behind the buffer, and they compare the result with the separate length function where nothing
 * is cut. The sorting tests fix a stable order by unsigned byte. The writer tests cover chained
 * pieces, the failed state that stops further output, and truncate, which goes back to an earlier
 * size and clears that state.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/context.h"

namespace {

using quendral::json_escape_append;
using quendral::json_escaped_length;
using quendral::json_writer;
using quendral::sort_str;

// Escapes text into a buffer of out_size bytes followed by a guard; checks
// that nothing is written past out_size.
std::string escape(const char* text, std::size_t out_size, int* written = nullptr) {
  // The 16 guard bytes belong to the vector, so an overrun is reported by the check below instead
  // of corrupting the heap.
  std::vector<char> buf(out_size + 16, '#');
  int n = json_escape_append(buf.data(), out_size, text);
  EXPECT_EQ(std::string(buf.data() + out_size, 16), std::string(16, '#')) << "guard overwritten";
  if (written != nullptr) *written = n;
  // With no room not even a NUL is written, so strlen would run on through the guard. Returning
  // here avoids that.
  if (out_size == 0) return {};
  EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(buf.data()));
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

TEST(JsonEscape, Table) {
  struct escape_case {
    std::string text;
    std::string expected;
  };
  const std::vector<escape_case> cases = {
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\t\n\x01", "\\t\\n\\u0001"},
      {"\b\f\r", "\\b\\f\\r"},
      {"\x1f\x0b\x7f", "\\u001f\\u000b\x7f"},
      {"a/b", "a/b"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"plain text", "plain text"},
  };
  for (const escape_case& c : cases) {
    int n = 0;
    EXPECT_EQ(escape(c.text.c_str(), 256, &n), c.expected);
    EXPECT_EQ(static_cast<std::size_t>(n), c.expected.size());
    // The length counts neither quotes nor NUL, so it equals what the append returns when nothing
    // is cut.
    EXPECT_EQ(json_escaped_length(c.text), c.expected.size()) << c.text;
  }
}

// Bytes that begin no well-formed UTF-8 sequence become U+FFFD, so that a
// document stays valid JSON whatever a name holds; well-formed sequences
// pass whole.
TEST(JsonEscape, MalformedUtf8BecomesReplacementCharacters) {
  struct utf8_case {
    std::string text;
    std::string expected;
  };
  // Each offending byte gets its own six-character replacement: two bytes of an overlong form give
  // two, four bytes above the range give four. The first text is split into two literals because
  // "\xffb" would be read as one hex escape.
  const std::vector<utf8_case> cases = {
      {"a\xff"
       "b",
       "a\\ufffdb"},
      {"\xc3", "\\ufffd"},                                   // sequence cut short
      {"\xc0\xaf", "\\ufffd\\ufffd"},                        // overlong "/"
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},             // a surrogate
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xe2\x82\xac\x80", "\xe2\x82\xac\\ufffd"},           // stray continuation
      {"\xf0\x9f\x90\xb3", "\xf0\x9f\x90\xb3"},              // four bytes, whole
  };
  for (const utf8_case& c : cases) {
    EXPECT_EQ(escape(c.text.c_str(), 256), c.expected);
    EXPECT_EQ(json_escaped_length(c.text), c.expected.size());
  }
}

TEST(JsonEscape, CutNeverSplitsACharacter) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "\xe2\x82\xac";
  // Nine is the smallest room in which anything is written.
  for (std::size_t room = 9; room < 40; ++room) {
    std::string out = escape(text.c_str(), room);
    EXPECT_EQ(out.size() % 3, 0u) << room;
    // A character starts only while count + 8 is below room, and may then add three bytes. With
    // room 12, the second starts at 3 (11 < 12) and the output ends at 6: 14 < 15.
    EXPECT_LT(out.size() + 8, room + 3);
  }
}

TEST(JsonEscape, NothingToWrite) {
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    int n = -1;
    EXPECT_EQ(escape(text, 64, &n), "");
    EXPECT_EQ(n, 0);
  }
  // Room 0 means the buffer may not be touched at all, not even for a NUL.
  char untouched = '#';
  EXPECT_EQ(json_escape_append(&untouched, 0, "abc"), 0);
  EXPECT_EQ(untouched, '#');
}

TEST(JsonEscape, CutsWhileCountPlusEightIsBelowTheRoom) {
  const std::string hundred(100, 'x');
  const std::string quotes(100, '"');
  struct cut_case {
    // A reference, so the strings must outlive the table; both are locals declared before it.
    const std::string& text;
    std::size_t out_size;
    std::string expected;
  };
  // With room 20 a character may start at counts 0 to 11, which gives twelve x, or six quotes of
  // two bytes each. Room 107 stops at 99, as 99 + 8 is not below 107, while room 108 takes the
  // whole text.
  const std::vector<cut_case> cases = {
      {hundred, 8, ""},
      {hundred, 9, "x"},
      {quotes, 9, "\\\""},
      {hundred, 20, std::string(12, 'x')},
      {quotes, 20, "\\\"\\\"\\\"\\\"\\\"\\\""},
      {hundred, 107, std::string(99, 'x')},
      {hundred, 108, hundred},
  };
  for (const cut_case& c : cases) {
    int n = 0;
    EXPECT_EQ(escape(c.text.c_str(), c.out_size, &n), c.expected) << "out_size " << c.out_size;
    EXPECT_EQ(static_cast<std::size_t>(n), c.expected.size());
  }
  // Worst case: every byte becomes a six-byte escape, and the cut still
  // leaves room for the NUL.
  const std::string controls(50, '\x01');
  // The last escape starts at size - 9 or earlier and adds six bytes, so the output ends at size -
  // 3 at most.
  for (std::size_t size = 9; size < 40; ++size) {
    std::string out = escape(controls.c_str(), size);
    EXPECT_LT(out.size(), size);
    EXPECT_EQ(out.size() % 6, 0u);
  }
}

TEST(SortStr, OrderAndStability) {
  std::vector<std::string> names = {"b", "a", "B", "a"};
  sort_str(names);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a", "b"}));

  // "a\xff" follows "abc", and "\x80" comes last: bytes above 0x7f sort after ASCII, which a
  // comparison of signed chars would get wrong. A prefix comes before the longer name.
  names = {"abc", "ab", "\x80", "a\xff", "a", "~"};
  sort_str(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "abc", "a\xff", "~", "\x80"}));

  for (std::vector<std::string> small : {std::vector<std::string>{}, {"only"}}) {
    auto before = small;
    sort_str(small);
    EXPECT_EQ(small, before);
  }
}

TEST(SortStr, LargeListMatchesUnsignedByteOrderAndKeepsEqualsInPlace) {
  // A fixed seed gives the same list on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  std::vector<std::string> names;
  std::vector<const char*> first_seen;  // buffers of equal long names, in input order
  // 40 bytes are more than the usual library implementations store inside the string object
  // itself.
  const std::string long_name(40, '\xe2');
  for (int i = 0; i < 5000; ++i) {
    if (i % 100 == 0) {
      // Long names live on the heap, so their buffers follow them through
      // the sort and show the relative order of equal names.
      names.push_back(long_name);
      continue;
    }
    // Names of 0 to 5 bytes from an alphabet of eight, so duplicates, shared prefixes and empty
    // names are common.
    std::string s(rng() % 6, '\0');
    for (char& c : s) c = static_cast<char>("aAz0\x7f\x80\xff/"[rng() % 8]);
    names.push_back(s);
  }
  // Taken only when the list is complete. The copy made below gets buffers of its own, while those
  // recorded here stay with the strings in names.
  for (const std::string& n : names)
    if (n == long_name) first_seen.push_back(n.data());

  std::vector<std::string> expected = names;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const std::string& a, const std::string& b) {
                     return std::lexicographical_compare(
                         a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                           return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                         });
                   });
  sort_str(names);
  EXPECT_EQ(names, expected);
  std::vector<const char*> after;
  for (const std::string& n : names)
    if (n == long_name) after.push_back(n.data());
  // Holds only if equal names keep their order and the strings are moved, not copied, during the
  // sort.
  EXPECT_EQ(after, first_seen);
}

TEST(JsonWriter, WritesCompactPiecesInOrder) {
  char buf[128];
  json_writer w(buf, sizeof buf);
  w.raw("{\"repositories\":[");
  const char* names[] = {"a\"b", "c\\d"};
  // comma_if returns the writer, so the separator and the string can be chained. str adds the
  // quotes and escapes what is between them.
  for (int i = 0; i < 2; ++i) w.comma_if(i > 0).str(names[i]);
  w.printf("],\"n\":%d,\"bytes\":%lld}", 2, 1LL << 40);
  EXPECT_TRUE(w.ok());
  const std::string expected =
      "{\"repositories\":[\"a\\\"b\",\"c\\\\d\"],\"n\":2,\"bytes\":1099511627776}";
  EXPECT_EQ(std::string(w.data()), expected);
  EXPECT_EQ(w.size(), expected.size());
  // One byte stays reserved for the NUL: 60 bytes written into 128 leave 67.
  EXPECT_EQ(w.room(), sizeof buf - 1 - expected.size());
}

TEST(JsonWriter, DefaultsToTheResultBuffer) {
  json_writer w;
  w.raw("{}");
  // The default writer has no buffer of its own but fills the shared s_result, so what it writes
  // replaces the text already there.
  EXPECT_EQ(w.data(), quendral::s_result);
  EXPECT_STREQ(quendral::s_result, "{}");
}

TEST(JsonWriter, NeverWritesPastItsCapacity) {
  using piece = void (*)(json_writer&);
  struct overflow_case {
    const char* what;
    piece fill;  // a piece that fits exactly
    piece over;  // a piece that does not fit
  };
  // Seven characters and the NUL fill the buffer of eight. The fourth and fifth cases leave some
  // room that is too small: a piece that fits only in part must leave no part of itself behind.
  const overflow_case cases[] = {
      {"raw", [](json_writer& w) { w.raw("1234567"); }, [](json_writer& w) { w.raw("x"); }},
      {"printf", [](json_writer& w) { w.printf("%d", 1234567); },
       [](json_writer& w) { w.printf("%d", 8); }},
      {"str", [](json_writer& w) { w.str("12345"); }, [](json_writer& w) { w.comma_if(true); }},
      {"escaped str", [](json_writer& w) { w.raw("{"); },
       [](json_writer& w) { w.str("\x01"); }},  // 8 bytes needed, 6 left
      {"printf cut", [](json_writer& w) { w.raw("12"); },
       [](json_writer& w) { w.printf("%s", "abcdefgh"); }},
  };
  for (const overflow_case& c : cases) {
    struct {
      char buf[8];
      char guard[16];
    } mem;
    std::memset(&mem, '#', sizeof mem);
    json_writer w(mem.buf, sizeof mem.buf);
    c.fill(w);
    const std::string before(w.data());
    // Recorded before the overflow and checked later, to show that the first piece did not already
    // fail.
    const bool fitted = w.ok();
    c.over(w);
    // Without the lasting failure, a short piece after a lost one would give text with a hole in
    // the middle.
    w.raw("y");  // nothing is written once the writer has failed
    EXPECT_TRUE(fitted) << c.what;
    EXPECT_FALSE(w.ok()) << c.what;
    EXPECT_EQ(std::string(w.data()), before) << c.what;
    EXPECT_EQ(w.size(), before.size()) << c.what;
    EXPECT_EQ(std::string(mem.guard, sizeof mem.guard), std::string(16, '#')) << c.what;
  }
}

TEST(JsonWriter, TruncateUndoesAPieceAndRecovers) {
  char buf[16];
  json_writer w(buf, sizeof buf);
  w.raw("[1,2");
  // Taken before the comma, because the comma itself still fits: going back only to the point of
  // failure would leave "[1,2,".
  const std::size_t mark = w.size();
  w.raw(",").str(std::string(20, 'x'));
  EXPECT_FALSE(w.ok());
  // Needed before further output, as the closing bracket would be dropped while the writer is in
  // its failed state.
  w.truncate(mark);
  EXPECT_TRUE(w.ok());
  w.raw("]");
  EXPECT_STREQ(w.data(), "[1,2]");
}

}  // namespace
