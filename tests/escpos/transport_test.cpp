/*
 * Checks how a printer target string becomes connection settings before anything is opened.
 * parse_network_target splits host and port, and parse_serial_target maps COM names and /dev paths
 * to a device and baud rate. make_transport picks the transport by its name. Refused settings come
 * back as a PrintError of kind kSettingsError; print_error catches it so its kind and text can be
 * compared.
 */
#include "escpos/transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qb::escpos {
namespace {

// Runs `f`, expecting a PrintError; returns it so its kind and text can be checked.
template <class F>
PrintError print_error(F&& f) {
  try {
    f();
  } catch (const PrintError& e) {
    return e;
  }
  // ADD_FAILURE, unlike FAIL, can be used in a function that returns a value; returning a
  // PrintError built from "none" lets the caller's own checks still run.
  ADD_FAILURE() << "no PrintError";
  return PrintError("none", "none");
}

TEST(NetworkTarget, HostAndPortWithDefaults) {
  struct Case {
    const char* target;
    const char* host;
    int port;
  } cases[] = {
      {"192.168.1.50", "192.168.1.50", 9100},
      {":9101", "127.0.0.1", 9101},
      {"", "127.0.0.1", 9100},
      {"  ", "127.0.0.1", 9100},
      {"printer.local:9100", "printer.local", 9100},
      {" 10.0.0.5 : 9102 ", "10.0.0.5", 9102},
      {"10.0.0.5:", "10.0.0.5", 9100},
      {"[::1]:9200", "::1", 9200},
      {"[fe80::1]", "fe80::1", 9100},
  };
  for (const auto& c : cases) {
    NetworkTarget t = parse_network_target(c.target);
    EXPECT_EQ(t.host, c.host) << c.target;
    EXPECT_EQ(t.port, c.port) << c.target;
  }
}

TEST(NetworkTarget, BadPortsAreRefusedBeforeConnecting) {
  // The port must be plain digits between 1 and 65535, so a letter, a minus sign, an inner space,
  // zero or an eleven-digit number are refused. An unclosed bracket, text after the bracket and
  // two colons without brackets are refused as well.
  for (const char* target : {"host:abc", "host:0", "host:65536", "host:99999999999", "host:-1", "host:91 00",
                             "[::1", "[::1]x", "a:b:c"}) {
    PrintError e = print_error([&] { parse_network_target(target); });
    EXPECT_EQ(e.kind(), kSettingsError) << target;
  }
  EXPECT_STREQ(print_error([] { parse_network_target("host:abc"); }).what(), "invalid printer port: 'abc'");
}

// COMn becomes /dev/ttyS(n-1) whatever the case of COM, and an empty target means COM1. A /dev
// path is its own device, and a missing baud rate means 9600.
TEST(SerialTarget, PortAndBaudWithDefaults) {
  struct Case {
    const char* target;
    const char* port;
    const char* device;
    int baud;
  } cases[] = {
      {"COM3:19200", "COM3", "/dev/ttyS2", 19200},
      {"", "COM1", "/dev/ttyS0", 9600},
      {"com2", "com2", "/dev/ttyS1", 9600},
      {"COM3:", "COM3", "/dev/ttyS2", 9600},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0", 9600},
      {"/dev/ttyACM1:115200", "/dev/ttyACM1", "/dev/ttyACM1", 115200},
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0:38400", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
       "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", 38400},
      // by-path names hold colons of their own; the baud rate is only the digits after the last one
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
       "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
       "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 9600},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0:4800",
       "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
       "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 4800},
  };
  for (const auto& c : cases) {
    SerialTarget t = parse_serial_target(c.target);
    EXPECT_EQ(t.port, c.port) << c.target;
    EXPECT_EQ(t.device, c.device) << c.target;
    EXPECT_EQ(t.baud, c.baud) << c.target;
  }
}

// A serial target is a device name, never a file path: a print must not create or overwrite a file.
TEST(SerialTarget, AnythingButASerialDeviceNameIsRefused) {
  // Refused: paths outside /dev/tty* and /dev/serial/by-id or by-path, any .. or empty component,
  // a bare directory, /dev/tty alone, COM0, a leading zero, COM257, a space, a Windows device path
  // and a non-numeric baud rate.
  for (const char* target : {"/tmp/receipt.bin", "/etc/passwd", "receipt.txt", "ttyUSB0", "/dev/sda", "/dev/null",
                             "/dev/tty/../sda", "/dev/tty..", "/dev/ttyS0/x", "/dev/serial/../../etc/passwd",
                             "/dev/serial/by-id/", "/dev/serial/", "/dev/serial/by-id//x", "COM0", "COM01",
                             "COM257", "COM1:abc", "/dev/tty", "COM 1", "\\\\.\\COM1"}) {
    PrintError e = print_error([&] { parse_serial_target(target); });
    EXPECT_EQ(e.kind(), kSettingsError) << target;
    EXPECT_NE(std::string(e.what()).find("not a serial port"), std::string::npos) << target << ": " << e.what();
  }
  // These names are well formed, so they fail for the rate alone, with a message of their own.
  for (const char* target : {"COM1:12345", "COM1:0", "/dev/ttyUSB0:9601"}) {
    PrintError e = print_error([&] { parse_serial_target(target); });
    EXPECT_NE(std::string(e.what()).find("unsupported baud rate"), std::string::npos) << target;
  }
}

// Names are trimmed and lower-cased, and an empty name means network. The description puts an IPv6
// host back in brackets, names a serial printer by its COM name, and uses the trimmed target as
// the Windows printer name.
TEST(TransportFactory, NamesAreTrimmedAndCaseFree) {
  struct Case {
    const char* transport;
    const char* target;
    const char* description;
  } cases[] = {
      {"", "", "network 127.0.0.1:9100"},
      {" Network ", "192.168.1.50", "network 192.168.1.50:9100"},
      {"network", "[::1]:9101", "network [::1]:9101"},
      {"SERIAL", "COM3:19200", "serial COM3"},
      {"serial", "", "serial COM1"},
      {"windows", " Receipts ", "windows Receipts"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(make_transport(c.transport, c.target)->description(), c.description) << c.transport;
}

TEST(TransportFactory, UnknownTransportsAndBadTimeOutsFail) {
  PrintError e = print_error([] { make_transport(" USB ", "x"); });
  EXPECT_EQ(e.kind(), kSettingsError);
  // what() is the bare message with the name trimmed and lower-cased; detail() adds the kind's
  // prefix.
  EXPECT_STREQ(e.what(), "unknown printer transport: 'usb'");
  EXPECT_EQ(e.detail(), "printer settings error: unknown printer transport: 'usb'");
  // A timeout must be a positive finite number, so zero, a negative value, NaN and infinity are
  // refused.
  for (double t : {0.0, -1.0, std::nan(""), HUGE_VAL})
    EXPECT_EQ(print_error([&] { make_transport("network", "", t); }).kind(), kSettingsError) << t;
  // The target is checked before anything is opened.
  EXPECT_EQ(print_error([] { send("x", "serial", "/tmp/receipt.bin"); }).kind(), kSettingsError);
}

}  // namespace
}  // namespace qb::escpos
