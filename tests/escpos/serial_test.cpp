// Serial printing, with a pseudo-terminal standing in for the port.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "escpos/receipt.h"
#include "escpos/transport.h"
#include "helpers.h"
#include "support/fixture.h"

namespace qb::escpos {
namespace {

namespace fs = std::filesystem;

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    path_ = ::ptsname(master_);
    // Held open by the test so the port's settings outlive the printer's own open and close.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open " + path_);
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  const std::string& path() const { return path_; }
  int slave() const { return slave_; }

  // What arrived at the other end: reads until `size` bytes came or nothing came for `wait_ms`.
  std::string read(std::size_t size, int wait_ms = 1000) {
    std::string out;
    char buf[4096];
    while (out.size() < size) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, wait_ms) <= 0) break;
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SerialPrint, BytesReachThePortUnchangedAtTheBaudRate) {
  Pty pty;
  Receipt r;
  r.shop_name = "Магазин";
  r.lines = {{"Чай", 2, "шт", 5, 10}};  // the stream holds LF, 0x11 (XON) and 0x13-like bytes
  r.labels = labels_for("ru");
  r.drawer = true;
  std::string bytes = build_receipt(r);
  write_serial_device(pty.path(), 19200, bytes, 3.0);
  // Without raw mode a terminal turns LF into CR LF and eats flow-control bytes.
  EXPECT_EQ(test::to_hex(pty.read(bytes.size())), test::to_hex(bytes));
  EXPECT_EQ(pty.read(1, 50), "");  // and nothing added

  termios tio{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &tio), 0);
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B19200));
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
}

// Whatever the name, only a terminal is written to: a file is neither created, truncated nor changed.
TEST(SerialPrint, NonTerminalsAreRefusedAndLeftAlone) {
  qb::test::TempDir dir;
  fs::path file = dir.path() / "receipt.bin";
  { std::ofstream(file, std::ios::binary) << "keep me"; }
  fs::path missing = dir.path() / "ttyUSB9";
  struct Case {
    std::string device;
    const char* message;
  } cases[] = {
      {file.string(), "not a serial port: "},
      {"/dev/null", "not a serial port: "},  // a character device, but no terminal
      {missing.string(), "serial port not found: "},
      {dir.path().string(), "cannot open serial port "},
  };
  for (const auto& c : cases) {
    try {
      write_serial_device(c.device, 9600, "\x1b\x40printed", 1.0);
      ADD_FAILURE() << "wrote to " << c.device;
    } catch (const PrintError& e) {
      EXPECT_EQ(e.kind(), kSerialError) << c.device;
      EXPECT_EQ(std::string(e.what()).rfind(c.message + c.device, 0), 0u) << e.what();
    }
  }
  EXPECT_EQ(file_text(file), "keep me");
  EXPECT_FALSE(fs::exists(missing));
}

TEST(SerialPrint, AnUnsupportedBaudRateFailsBeforeThePortIsOpened) {
  Pty pty;
  try {
    write_serial_device(pty.path(), 12345, "x", 1.0);
    FAIL() << "opened at 12345 baud";
  } catch (const PrintError& e) {
    EXPECT_EQ(e.kind(), kSettingsError);
  }
  EXPECT_EQ(pty.read(1, 50), "");
}

}  // namespace
}  // namespace qb::escpos
