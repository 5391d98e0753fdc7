/*
 * Opens the report port in raw mode and sends each line by looping over partial writes, so a
 * failed open leaves later lines as silent no-ops.
 */
#include "channel.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace powercut {

channel::channel(const std::string& device) {
  if (device == "-") {
    // Duplicated so that the destructor can close fd_ and leave standard output open.
    fd_ = ::dup(STDOUT_FILENO);
    return;
  }
  fd_ = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return;
  termios t{};
  // Fails on a device that is not a terminal, so tty_ stays false and line() skips the drain.
  if (::tcgetattr(fd_, &t) == 0) {
    ::cfmakeraw(&t);
    ::cfsetospeed(&t, B115200);
    ::tcsetattr(fd_, TCSANOW, &t);
    tty_ = true;
  }
}

channel::~channel() {
  if (fd_ >= 0) ::close(fd_);
}

void channel::line(std::string_view text) {
  if (fd_ < 0) return;
  std::string out(text);
  out += '\n';
  std::string_view rest = out;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (tty_) {
    while (::tcdrain(fd_) != 0 && errno == EINTR) {
    }
  }
}

}  // namespace powercut
