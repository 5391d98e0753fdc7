/*
 * Formats a finished request as one text or JSON line and appends it to a descriptor.
 * access_log::write picks the formatter by the format fixed in open; the formatter builds the
 * whole line in memory, passing request strings through the escaping helpers and numbers through
 * snprintf. The object holds the descriptor and whether it must close it.
 */
#include "access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quendral::server {

namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // The unsigned copy matters where char is signed: a byte such as 0xe9 would otherwise be
    // negative and index k_hex out of range. Here it gives 14 and 9, so "\xe9".
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += k_hex[c >> 4];
      out += k_hex[c & 15];
    } else {
      out += ch;
    }
  }
}

void append_field(std::string& out, std::string_view text) {
  // The dash keeps an empty field from shifting the ones after it.
  if (text.empty()) {
    out += '-';
  } else {
    append_escaped(out, text);
  }
}

// A JSON string of text, every byte outside printable ASCII and '"' and
// '\' escaped, so that the line is valid JSON whatever the request held.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      out += "\\u00";
      out += k_hex[c >> 4];
      out += k_hex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

std::string utc_time(std::time_t when) {
  char text[32];
  std::tm tm{};
  gmtime_r(&when, &tm);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

std::string format_access_json(const access_entry& e) {
  std::string line;
  line.reserve(192 + e.path.size());
  line += "{\"time\":\"" + utc_time(e.when) + "\",\"client\":";
  append_json_string(line, e.client.empty() ? std::string_view("-") : e.client);
  line += ",\"user\":";
  if (e.user.empty()) {
    line += "null";
  } else {
    append_json_string(line, e.user);
  }
  line += ",\"method\":";
  append_json_string(line, e.method);
  line += ",\"path\":";
  append_json_string(line, e.path);
  // The fixed text and the longest integers take 98 bytes, which leaves 29 for the seconds besides
  // the NUL. Recount when adding a field, as snprintf would cut off the closing brace and line
  // feed.
  char tail[128];
  std::snprintf(tail, sizeof tail,
                ",\"status\":%u,\"bytes_in\":%llu,\"bytes_out\":%llu,\"seconds\":%.3f}\n",
                e.status, static_cast<unsigned long long>(e.bytes_in),
                static_cast<unsigned long long>(e.bytes_out), e.seconds);
  line += tail;
  return line;
}

std::string format_access_line(const access_entry& e) {
  std::string line;
  line.reserve(128 + e.path.size());
  line += utc_time(e.when);
  line += ' ';
  append_field(line, e.client);
  line += ' ';
  append_field(line, e.user);
  line += " \"";
  append_escaped(line, e.method);
  line += ' ';
  append_escaped(line, e.path);
  char tail[96];
  std::snprintf(tail, sizeof tail, "\" %u %llu %llu %.3f\n", e.status,
                static_cast<unsigned long long>(e.bytes_in),
                static_cast<unsigned long long>(e.bytes_out), e.seconds);
  line += tail;
  return line;
}

std::optional<access_log> access_log::open(const std::string& path, std::string& error,
                                           access_format format) {
  // Standard output is not owned, so the destructor leaves it open.
  if (path == "-") return access_log(STDOUT_FILENO, false, format);
  // O_APPEND moves every write to the current end of the file, also when other processes append to
  // it.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    error = "cannot open the access log " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return access_log(fd, true, format);
}

access_log::~access_log() {
  // A moved-from log holds -1, so the descriptor is closed once, by the object that took it over.
  if (owned_ && fd_ >= 0) ::close(fd_);
}

void access_log::write(const access_entry& e) const {
  std::string line = format_ == access_format::json ? format_access_json(e) : format_access_line(e);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    // An interrupted call wrote nothing and is repeated. After a partial write, say 60 of 100
    // bytes, the loop goes on with the other 40.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace quendral::server
