// JSON text output: string escaping, name ordering, and the writer that
// assembles a compact document in the result buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quendral {

// Appends text escaped for a JSON string (without quotes) at out, with room
// out_size. Cuts silently when the room runs short. Returns bytes written.
int json_escape_append(char* out, std::uint64_t out_size, const char* text);
// Length that json_escape_append would write for text given unlimited room.
std::size_t json_escaped_length(std::string_view text);

// Sorts ascending, bytes compared unsigned, stable, a prefix first.
void sort_str(std::span<std::string> names);

// Writes a document into a buffer (by default the result buffer) and never
// past its end. When a piece does not fit, nothing of it is written and the
// writer turns !ok(); the caller decides what a document that does not fit
// becomes.
class json_writer {
 public:
  json_writer();
  json_writer(char* buf, std::size_t capacity);

  json_writer& raw(std::string_view text);
  json_writer& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A quoted, escaped string value.
  json_writer& str(std::string_view text);
  json_writer& comma_if(bool needed);

  bool ok() const { return ok_; }
  std::size_t size() const { return pos_; }
  std::size_t room() const { return capacity_ - 1 - pos_; }
  // Drops everything after position pos (to undo a piece that did not fit).
  void truncate(std::size_t pos);
  const char* data() const { return buf_; }

 private:
  char* buf_;
  std::size_t capacity_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace quendral
