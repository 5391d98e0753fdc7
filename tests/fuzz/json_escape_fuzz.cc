// json_escape_append and the document writer's string values, re-parsed by
// yyjson. The first two input bytes choose the room, the rest (up to a NUL)
// is the text. The output buffer is allocated at exactly that room, so any
// write past it is caught, and the escaped text must decode to a prefix of
// the input, all of it when the room suffices.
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

// Decodes a JSON string literal; bytes that are not UTF-8 pass through, as
// the escaping copies them unchanged.
std::string decode(std::string_view literal) {
  yyjson_doc* doc = yyjson_read(literal.data(), literal.size(), YYJSON_READ_ALLOW_INVALID_UNICODE);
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
  check(std::string_view(text).starts_with(decoded), "the escape decodes to a prefix of the text");
  if (room > 6 * text.size() + 8) check(decoded == text, "with room enough the whole text is kept");
}

void fuzz_writer(std::size_t room, const std::string& text) {
  auto buf = std::make_unique<char[]>(room + 1);
  quendral::json_writer w(buf.get(), room + 1);
  w.raw("[").str(text).raw("]");
  check(std::strlen(buf.get()) == w.size(), "the writer's size is the text written");
  if (!w.ok()) return;
  std::string doc = buf.get();
  check(decode(doc.substr(1, doc.size() - 2)) == text, "a string value decodes to its text");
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
