// The channel over which the guest reports to the host: a serial port whose
// bytes the host keeps in a file that outlives the guest. Each line is sent
// and drained before the call that writes it returns, so that a line the
// host has not got was not yet sent when the guest lost its power.
#pragma once

#include <string>
#include <string_view>

namespace powercut {

class channel {
 public:
  // Opens a serial port (raw, 115200 baud); "-" is standard output.
  explicit channel(const std::string& device);
  ~channel();
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Sends text and a line feed, and waits until the port has sent them.
  void line(std::string_view text);

 private:
  int fd_ = -1;
  bool tty_ = false;
};

}  // namespace powercut
