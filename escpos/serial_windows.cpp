// Serial receipt printers on Windows COM ports.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "escpos/transport.h"
#include "escpos/win_text.h"

namespace qb::escpos {

namespace {

[[noreturn]] void fail(const std::string& message) { throw PrintError(kSerialError, message); }

// The same rates the termios version accepts, checked before the port is opened so a bad setting
// never touches the device.
bool supported(int baud) {
  switch (baud) {
    case 1200: case 2400: case 4800: case 9600: case 19200:
    case 38400: case 57600: case 115200: case 230400:
      return true;
    default:
      return false;
  }
}

}  // namespace

void write_serial_device(const std::string& device, int baud, std::string_view bytes, double timeout_seconds) {
  if (!supported(baud)) throw PrintError(kSettingsError, "unsupported baud rate: '" + std::to_string(baud) + "'");
  // OPEN_EXISTING: a wrong name never creates a file.
  std::wstring name = win::widen(device);
  // Share mode 0 opens the port exclusively, so a port another program holds fails here with its
  // system message.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) fail("serial port not found: " + device);
    fail("cannot open serial port " + device + ": " + win::system_message(e));
  }
  // Closes the handle on every exit after a successful open, including each throw below.
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{h};

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Rejects disk files and character devices that have no comm state before any setting is
  // changed.
  if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &dcb)) fail("not a serial port: " + device);
  // 8 data bits, no parity, one stop bit, no hardware or XON/XOFF flow control; DTR and RTS are
  // held on.
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(h, &dcb))
    fail("cannot set " + device + " to " + std::to_string(baud) + " baud: " + win::system_message(GetLastError()));

  COMMTIMEOUTS t{};
  // Only a total write time-out is set, so the whole WriteFile shares the budget: 5 s gives 5000
  // ms, and more than a day is cut to a day.
  t.WriteTotalTimeoutConstant = static_cast<DWORD>(std::min(timeout_seconds, 86400.0) * 1000);
  SetCommTimeouts(h, &t);

  DWORD written = 0;
  if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    fail("writing to " + device + " failed: " + win::system_message(GetLastError()));
  // A time-out makes WriteFile succeed with fewer bytes written; the queued rest is purged so it
  // does not reach the printer later.
  if (written < bytes.size()) {
    PurgeComm(h, PURGE_TXCLEAR);
    throw PrintError(kTimeout, "printer on " + device + " stopped taking data after " + std::to_string(written) +
                                   " of " + std::to_string(bytes.size()) + " bytes");
  }
}

}  // namespace qb::escpos
#endif
