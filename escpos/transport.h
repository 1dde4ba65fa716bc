// Getting bytes to a receipt printer: a TCP socket, the operating system's print spooler, or a
// serial port, all behind one interface. Nothing is retried or queued.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qb::escpos {

inline constexpr double kDefaultTimeout = 6.0;  // seconds

// Why a print did not reach the printer. kind() names the family ("network error", "timeout",
// "spooler error", "serial port error", "printer settings error"); detail() is
// "{kind}: {message}", the text the print routes answer with.
class PrintError : public std::runtime_error {
 public:
  PrintError(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }
  std::string detail() const { return kind_ + ": " + what(); }

 private:
  std::string kind_;
};

inline constexpr const char* kSettingsError = "printer settings error";
inline constexpr const char* kNetworkError = "network error";
inline constexpr const char* kTimeout = "timeout";
inline constexpr const char* kSpoolerError = "spooler error";
inline constexpr const char* kSerialError = "serial port error";

class Transport {
 public:
  virtual ~Transport() = default;
  // Opens the printer, writes every byte, closes it in every case. Throws PrintError.
  virtual void send(std::string_view bytes) = 0;
  // Where the bytes go: "network 10.0.0.5:9100", "windows Receipts", "serial COM3".
  virtual std::string description() const = 0;
};

// "host", "host:port", ":port" or "[v6 address]:port"; host 127.0.0.1 and port 9100 by default.
struct NetworkTarget {
  std::string host = "127.0.0.1";
  int port = 9100;
};
NetworkTarget parse_network_target(std::string_view target);

// "port" or "port:baud"; COM1 at 9600 baud by default. The port must name a serial device:
// COMn, /dev/tty... or /dev/serial/...; `device` is what is opened (COMn is /dev/ttyS{n-1} here).
struct SerialTarget {
  std::string port = "COM1";
  std::string device;
  int baud = 9600;
};
SerialTarget parse_serial_target(std::string_view target);

// The transport for the printer settings' transport name ("network", "windows" for the
// spooler, "serial"; trimmed, any case, empty means network) and target text. Bad names and
// targets are refused here, before anything is opened.
std::unique_ptr<Transport> make_transport(std::string_view transport, std::string_view target,
                                          double timeout_seconds = kDefaultTimeout);

// make_transport + send; returns the description.
std::string send(std::string_view bytes, std::string_view transport, std::string_view target,
                 double timeout_seconds = kDefaultTimeout);

// Printer names known to the local spooler, sorted, without duplicates; empty on any error.
std::vector<std::string> installed_printers();

// The platform transports behind make_transport.
std::unique_ptr<Transport> make_network_transport(const NetworkTarget& target, double timeout_seconds);
std::unique_ptr<Transport> make_spooler_transport(std::string_view printer, double timeout_seconds);
std::unique_ptr<Transport> make_serial_transport(const SerialTarget& target, double timeout_seconds);

// Writes to one serial device: opened without creating or truncating anything, refused unless it
// is a terminal, set to raw 8N1 at the baud rate. Throws PrintError.
void write_serial_device(const std::string& device, int baud, std::string_view bytes,
                         double timeout_seconds);

}  // namespace qb::escpos
