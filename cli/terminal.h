// A one-line progress display on stderr, drawn only when stderr is a
// terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quendral::cli {

bool stderr_is_terminal();

// "12.0 MiB", "512 B".
std::string human_bytes(std::int64_t bytes);
// "[#####-----]" of the given inner width; done is clamped to [0, total].
std::string bar(std::int64_t done, std::int64_t total, int width);
// "[--###-----]": a block that moves one place per tick, back and forth,
// for work whose amount is not known.
std::string moving_bar(unsigned tick, int width);

// Redraws one status line in place; finish() ends it with a line feed.
class status_line {
 public:
  explicit status_line(bool enabled) : enabled_(enabled) {}
  ~status_line() { finish(); }
  status_line(const status_line&) = delete;
  status_line& operator=(const status_line&) = delete;

  bool enabled() const { return enabled_; }
  void draw(std::string_view text);
  void finish();

 private:
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace quendral::cli
