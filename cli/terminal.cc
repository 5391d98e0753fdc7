/*
 * Builds the pieces of a progress display and redraws them on one stderr line. The formatting
 * functions only return strings; status_line does the writing and remembers whether a line is
 * open.
 */
#include "terminal.h"

#include <unistd.h>

#include <cstdio>

namespace quendral::cli {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string human_bytes(std::int64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // Stops at the last unit, so larger amounts stay in TiB: 1536 bytes give "1.5 KiB", 2048 TiB
  // give "2048.0 TiB".
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string bar(std::int64_t done, std::int64_t total, int width) {
  int filled = 0;
  // A total of zero or less leaves the bar empty and avoids the division by zero.
  if (total > 0) {
    if (done < 0) done = 0;
    if (done > total) done = total;
    // Multiplying first keeps the fraction: 1 of 3 at width 10 fills 10 / 3 = 3 places.
    filled = static_cast<int>(done * width / total);
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(width) + 2);
  text.push_back('[');
  text.append(static_cast<std::size_t>(filled), '#');
  text.append(static_cast<std::size_t>(width - filled), '-');
  text.push_back(']');
  return text;
}

std::string moving_bar(unsigned tick, int width) {
  constexpr int kBlock = 3;
  int span = width > kBlock ? width - kBlock : 1;
  int step = static_cast<int>(tick % static_cast<unsigned>(2 * span));
  // The second half of the period runs backwards. At width 10 the span is 7 and the period 14:
  // tick 7 puts the block at 7, tick 8 at 14 - 8 = 6.
  int at = step <= span ? step : 2 * span - step;
  std::string text(static_cast<std::size_t>(width) + 2, '-');
  text.front() = '[';
  text.back() = ']';
  for (int i = 0; i < kBlock && at + i < width; ++i) text[static_cast<std::size_t>(at + i) + 1] = '#';
  return text;
}

void status_line::draw(std::string_view text) {
  if (!enabled_) return;
  // Back to the start of the line, the new text, and clear what is left.
  std::fprintf(stderr, "\r%.*s\033[K", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  drawn_ = true;
}

void status_line::finish() {
  // Makes a repeated call, such as the destructor's after an explicit finish, print nothing.
  if (!drawn_) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace quendral::cli
