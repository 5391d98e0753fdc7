/*
 * Formats each message as one line and writes it straight to standard error, unbuffered.
 * log_message chooses between the journal's form and a timestamped one, blanks control bytes, then
 * adds the single newline that ends the line.
 */
#include "log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace quendral::server {

namespace {

// True when standard error is the stream that JOURNAL_STREAM names.
bool stderr_is_journal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
  struct stat st {};
  // The variable is inherited even where standard error was redirected, so both device and inode
  // must match.
  return fstat(STDERR_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

const char* level_word(log_level level) {
  switch (level) {
    case log_level::error: return "error";
    case log_level::warning: return "warning";
    case log_level::info: return "info";
  }
  return "info";
}

// These are the standard syslog severities; each must stay a single digit, because log_message
// adds it to '0'.
int syslog_priority(log_level level) {
  switch (level) {
    case log_level::error: return 3;
    case log_level::warning: return 4;
    case log_level::info: return 6;
  }
  return 6;
}

}  // namespace

void log_message(log_level level, std::string_view message) {
  // Decided at the first message and kept for the life of the process; a later redirection of
  // standard error does not change the form.
  static const bool journal = stderr_is_journal();
  std::string line;
  line.reserve(64 + message.size());
  if (journal) {
    line += '<';
    line += static_cast<char>('0' + syslog_priority(level));
    line += '>';
    line += level_word(level);
    line += ": ";
  } else {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    char when[32] = "";
    if (gmtime_r(&now, &utc) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    line += when;
    line += ' ';
    line += level_word(level);
    line += " quendral serve[" + std::to_string(getpid()) + "]: ";
  }
  for (char c : message) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  line += '\n';
  const char* p = line.data();
  std::size_t left = line.size();
  // Continues after a partial write or an interruption; on other errors the rest is dropped, as
  // there is nowhere left to report it.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace quendral::server
