// The server's own messages (start, stop, configuration, warnings, errors of
// the store): one line each on standard error, with a level. When standard
// error is the journal (systemd sets JOURNAL_STREAM to its device and
// inode), each line begins with the syslog priority ("<4>") that journald
// reads, and the journal adds the time and the process; otherwise with the
// UTC time and the level word:
//   2026-01-02T03:04:05Z warning quendral serve[1234]: store not ready: ...
// A message is written with one write, so the lines of several workers
// never interleave, and control bytes in it are written as spaces, so that
// nothing in it (a path, a client's text) can start a line of its own.
#pragma once

#include <string_view>

namespace quendral::server {

enum class log_level { error, warning, info };

void log_message(log_level level, std::string_view message);

inline void log_error(std::string_view m) { log_message(log_level::error, m); }
inline void log_warning(std::string_view m) { log_message(log_level::warning, m); }
inline void log_info(std::string_view m) { log_message(log_level::info, m); }

}  // namespace quendral::server
