// Serial receipt printers through termios.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "escpos/deadline.h"
#include "escpos/text.h"
#include "escpos/transport.h"

namespace qb::escpos {

namespace {

speed_t speed_for(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: throw PrintError(kSettingsError, "unsupported baud rate: '" + std::to_string(baud) + "'");
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void fail(const std::string& message) { throw PrintError(kSerialError, message); }

}  // namespace

void write_serial_device(const std::string& device, int baud, std::string_view bytes, double timeout_seconds) {
  const speed_t speed = speed_for(baud);
  Deadline deadline(timeout_seconds);
  // Never O_CREAT or O_TRUNC: a wrong name must not make or empty a file. O_NONBLOCK keeps a
  // port without carrier from hanging the open; O_NOCTTY keeps it from becoming our terminal.
  Fd fd(::open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) fail("serial port not found: " + device);
    fail("cannot open serial port " + device + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd.get()))
    fail("not a serial port: " + device);

  termios tio{};
  if (::tcgetattr(fd.get(), &tio) != 0) fail("cannot read the settings of " + device + ": " + std::strerror(errno));
  ::cfmakeraw(&tio);  // bytes pass untouched: no LF -> CR LF, no flow-control characters
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd.get(), TCSANOW, &tio) != 0)
    fail("cannot set " + device + " to " + std::to_string(baud) + " baud: " + std::strerror(errno));

  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd.get(), POLLOUT, deadline)) {
        ::tcflush(fd.get(), TCOFLUSH);
        throw PrintError(kTimeout, "printer on " + device + " stopped taking data after " + std::to_string(sent) +
                                       " of " + std::to_string(bytes.size()) + " bytes");
      }
    } else {
      fail("writing to " + device + " failed: " + std::strerror(errno));
    }
  }
  // Let the port drain within the time-out: closing a port with queued output can block for
  // half a minute on a printer that holds flow control.
  for (;;) {
    int queued = 0;
    if (::ioctl(fd.get(), TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    if (deadline.remaining_ms() == 0) {
      ::tcflush(fd.get(), TCOFLUSH);
      throw PrintError(kTimeout, "printer on " + device + " did not take the last " + std::to_string(queued) +
                                     " bytes within " + qty(timeout_seconds) + " s");
    }
    ::usleep(10'000);
  }
}

}  // namespace qb::escpos
