/*
 * Turns printer settings into a transport. make_transport checks the transport name and time-out,
 * parses the target text into a NetworkTarget or SerialTarget (the spooler gets the trimmed name),
 * then hands it to the platform factory; send() builds one transport, sends once and returns its
 * description. Every bad setting throws PrintError with kSettingsError before any device is
 * touched. Serial names are mapped to device paths by serial_device, which checks each path
 * segment.
 */
#include "escpos/transport.h"

#include <cmath>
#include <string>

namespace qb::escpos {

namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// ASCII letters only; other bytes, UTF-8 ones included, pass unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Small decimal numbers only: anything longer than 9 digits is out of every range used here.
long digits_value(std::string_view s) { return s.size() > 9 ? -1 : std::stol(std::string(s)); }

[[noreturn]] void settings_error(const std::string& message) { throw PrintError(kSettingsError, message); }

bool is_supported_baud(long baud) {
  switch (baud) {
    case 1200: case 2400: case 4800: case 9600: case 19200:
    case 38400: case 57600: case 115200: case 230400:
      return true;
    default:
      return false;
  }
}

bool device_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':' || c == '+';
}

// "/dev/serial/by-id/usb-...-port0": plain segments only, so nothing climbs out of /dev/serial.
bool plain_path(std::string_view rest) {
  // Every slash-separated segment must be non-empty, not "." or "..", and made only of
  // device_name_char characters. So leading, trailing or doubled slashes fail: "by-id/usb-x"
  // passes, "by-id/../x" fails.
  if (rest.empty()) return false;
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto slash = rest.find('/', start);
    std::string_view seg = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char c : seg)
      if (!device_name_char(c)) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// The device a serial port name stands for, or empty when the name is not a serial port.
std::string serial_device(std::string_view port) {
  std::string up = lower(port);
  // "com" (any case) followed by 1 to 3 digits: "COM3" gives n = 3.
  if (up.size() > 3 && up.compare(0, 3, "com") == 0 && all_digits(up.substr(3)) && up.size() <= 6) {
    long n = digits_value(up.substr(3));
    // Only 1..256, and a leading zero ("COM03") is refused.
    if (n < 1 || n > 256 || up[3] == '0') return {};
#ifdef _WIN32
    return "\\\\.\\COM" + std::to_string(n);
#else
    // COM numbering starts at 1 and ttyS at 0: "COM1" gives /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(n - 1);
#endif
  }
  constexpr std::string_view tty = "/dev/tty", serial = "/dev/serial/";
  if (port.substr(0, tty.size()) == tty) {
    std::string_view rest = port.substr(tty.size());
    // After "/dev/tty" the rest must be one non-empty segment: "/dev/ttyUSB0" passes, while
    // "/dev/tty" alone or "/dev/tty/x" fails.
    if (rest.empty() || rest.find('/') != std::string_view::npos || !plain_path(rest)) return {};
    return std::string(port);
  }
  // Names under /dev/serial/ may span several segments.
  if (port.substr(0, serial.size()) == serial && plain_path(port.substr(serial.size())))
    return std::string(port);
  return {};
}

class SerialTransport : public Transport {
 public:
  SerialTransport(SerialTarget target, double timeout) : target_(std::move(target)), timeout_(timeout) {}
  void send(std::string_view bytes) override {
    write_serial_device(target_.device, target_.baud, bytes, timeout_);
  }
  std::string description() const override { return "serial " + target_.port; }

 private:
  SerialTarget target_;
  double timeout_;
};

}  // namespace

NetworkTarget parse_network_target(std::string_view target) {
  std::string_view t = trim(target);
  std::string_view host, port;
  if (!t.empty() && t.front() == '[') {  // an IPv6 address holds colons of its own
    auto close = t.find(']');
    if (close == std::string_view::npos) settings_error("invalid printer address: '" + std::string(t) + "'");
    // "[]" yields an empty host, which keeps the default below.
    host = t.substr(1, close - 1);
    std::string_view rest = t.substr(close + 1);
    if (!rest.empty() && rest.front() != ':')
      settings_error("invalid printer address: '" + std::string(t) + "'");
    if (!rest.empty()) port = rest.substr(1);
  } else {
    auto colon = t.find(':');
    // Unbracketed, the host runs to the first colon. So "::1" gives an empty host and port ":1",
    // which is refused as not being digits.
    host = t.substr(0, colon);
    if (colon != std::string_view::npos) port = t.substr(colon + 1);
  }
  NetworkTarget out;
  host = trim(host);
  port = trim(port);
  if (!host.empty()) out.host = std::string(host);
  if (!port.empty()) {
    // Non-digits, or more than nine digits, give -1, which fails the range check.
    long p = all_digits(port) ? digits_value(port) : -1;
    if (p < 1 || p > 65535) settings_error("invalid printer port: '" + std::string(port) + "'");
    out.port = static_cast<int>(p);
  }
  return out;
}

SerialTarget parse_serial_target(std::string_view target) {
  std::string_view t = trim(target);
  std::string_view port = t, baud;
  // A baud rate is the digits after the last colon; /dev/serial/by-path names hold colons too.
  auto colon = t.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view tail = trim(t.substr(colon + 1));
    // Only an empty or all-digit tail counts as a baud rate: "COM3:19200" splits into COM3 and
    // 19200, and "COM3:" keeps the default baud. Any other tail leaves the colon in the port name.
    if (tail.empty() || all_digits(tail)) {
      port = t.substr(0, colon);
      baud = tail;
    }
  }
  SerialTarget out;
  port = trim(port);
  // An empty port keeps the default COM1.
  if (!port.empty()) out.port = std::string(port);
  out.device = serial_device(out.port);
  if (out.device.empty())
    settings_error("not a serial port: '" + out.port + "' (expected COM1, /dev/tty... or /dev/serial/...)");
  if (!baud.empty()) {
    long b = digits_value(baud);
    // Only listed rates pass: "9600" is accepted, "9601" is refused.
    if (!is_supported_baud(b)) settings_error("unsupported baud rate: '" + std::string(baud) + "'");
    out.baud = static_cast<int>(b);
  }
  return out;
}

std::unique_ptr<Transport> make_serial_transport(const SerialTarget& target, double timeout_seconds) {
  return std::make_unique<SerialTransport>(target, timeout_seconds);
}

std::unique_ptr<Transport> make_transport(std::string_view transport, std::string_view target,
                                          double timeout_seconds) {
  // An empty or all-blank transport name means network.
  std::string name = lower(trim(transport));
  if (name.empty()) name = "network";
  // NaN, infinities, zero and negative values are all refused.
  if (!std::isfinite(timeout_seconds) || timeout_seconds <= 0)
    settings_error("the printer time-out must be a positive number of seconds");
  if (name == "network") return make_network_transport(parse_network_target(target), timeout_seconds);
  if (name == "windows") return make_spooler_transport(trim(target), timeout_seconds);
  if (name == "serial") return make_serial_transport(parse_serial_target(target), timeout_seconds);
  // settings_error never returns, so no return statement follows.
  settings_error("unknown printer transport: '" + name + "'");
}

std::string send(std::string_view bytes, std::string_view transport, std::string_view target,
                 double timeout_seconds) {
  // The transport is destroyed on return or throw; the description is returned only after a send
  // that did not throw.
  auto t = make_transport(transport, target, timeout_seconds);
  t->send(bytes);
  return t->description();
}

}  // namespace qb::escpos
