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
  if (text.empty()) {
    out += '-';
  } else {
    append_escaped(out, text);
  }
}

}  // namespace

std::string format_access_line(const access_entry& e) {
  std::string line;
  line.reserve(128 + e.path.size());
  char when[32];
  std::tm tm{};
  gmtime_r(&e.when, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  line += when;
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

std::optional<access_log> access_log::open(const std::string& path, std::string& error) {
  if (path == "-") return access_log(STDOUT_FILENO, false);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    error = "cannot open the access log " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return access_log(fd, true);
}

access_log::~access_log() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

void access_log::write(const access_entry& e) const {
  std::string line = format_access_line(e);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace quendral::server
