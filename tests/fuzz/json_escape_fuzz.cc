// json_escape_append and the document writer's string values, re-parsed by
// yyjson. The first two input bytes choose the room, the rest (up to a NUL)
// is the text. The output buffer is allocated at exactly that room, so any
// write past it is caught. The escaped text must be valid JSON and UTF-8
// and decode to a prefix of the text as rendered, all of it when the room
// suffices: well-formed UTF-8 sequences whole, every other byte as U+FFFD.
#include <yyjson.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "fuzz/fuzz_support.h"

namespace {

using quendral_fuzz::check;

// The code point that a sequence of n bytes starting at s encodes, when it
// is a well-formed one (RFC 3629), else -1.
long decode_sequence(std::string_view s, std::size_t n) {
  if (n == 0 || s.size() < n) return -1;
  static constexpr unsigned char lead_bits[] = {0, 0, 0x1f, 0x0f, 0x07};
  static constexpr long lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  long cp = static_cast<unsigned char>(s[0]) & lead_bits[n];
  for (std::size_t i = 1; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xc0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3f);
  }
  if (cp < lowest[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return -1;
  return cp;
}

std::string rendered(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80             ? 1
                    : (c & 0xe0) == 0xc0 ? 2
                    : (c & 0xf0) == 0xe0 ? 3
                    : (c & 0xf8) == 0xf0 ? 4
                                         : 0;
    if (n == 1 || decode_sequence(text.substr(i), n) >= 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

// Decodes a JSON string literal, which must be valid JSON and UTF-8.
std::string decode(std::string_view literal) {
  yyjson_doc* doc = yyjson_read(literal.data(), literal.size(), 0);
  check(doc != nullptr, "the escaped text parses as a JSON string");
  yyjson_val* root = yyjson_doc_get_root(doc);
  check(yyjson_is_str(root), "the escaped text is one string");
  std::string out(yyjson_get_str(root), yyjson_get_len(root));
  yyjson_doc_free(doc);
  return out;
}

void fuzz_escape(std::size_t room, const std::string& text) {
  auto out = std::make_unique<char[]>(room);
  int n = quendral::json_escape_append(out.get(), room, text.c_str());
  if (room == 0) {
    check(n == 0, "no room, nothing written");
    return;
  }
  check(n >= 0 && static_cast<std::size_t>(n) < room, "the escape and its NUL fit the room");
  check(std::strlen(out.get()) == static_cast<std::size_t>(n),
        "the result counts the bytes written");
  std::string decoded = decode("\"" + std::string(out.get(), n) + "\"");
  const std::string expected = rendered(text);
  check(std::string_view(expected).starts_with(decoded),
        "the escape decodes to a prefix of the text");
  if (room > 6 * text.size() + 8)
    check(decoded == expected, "with room enough the whole text is kept");
}

void fuzz_writer(std::size_t room, const std::string& text) {
  auto buf = std::make_unique<char[]>(room + 1);
  quendral::json_writer w(buf.get(), room + 1);
  w.raw("[").str(text).raw("]");
  check(std::strlen(buf.get()) == w.size(), "the writer's size is the text written");
  if (!w.ok()) return;
  std::string doc = buf.get();
  check(decode(doc.substr(1, doc.size() - 2)) == rendered(text),
        "a string value decodes to its text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t room = (data[0] | (data[1] << 8)) % 4096;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string text(rest.substr(0, rest.find('\0')));
  fuzz_escape(room, text);
  fuzz_writer(room, text);
  return 0;
}
