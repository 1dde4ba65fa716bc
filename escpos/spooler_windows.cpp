// The Windows print spooler: raw jobs to a named printer, and the list of printers.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "escpos/transport.h"
#include "escpos/win_text.h"

namespace qb::escpos {

namespace {

using win::narrow;
using win::system_message;
using win::widen;

// The first call, with no buffer, only reports the size needed in characters, terminator included.
// A size of zero means there is no default printer. The second call fills the buffer. narrow()
// stops at the terminator, so the extra nul in `name` never reaches the result.
std::string default_printer() {
  DWORD size = 0;
  GetDefaultPrinterW(nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!GetDefaultPrinterW(name.data(), &size)) return {};
  return narrow(name.c_str());
}

// An empty printer name stands for the default printer. It is resolved on the first send() and
// stored back into printer_, so later sends and description() use the resolved name; description()
// before any send reads "windows " alone.
class WindowsSpooler : public Transport {
 public:
  explicit WindowsSpooler(std::string printer) : printer_(std::move(printer)) {}

  std::string description() const override { return "windows " + printer_; }

  // The spooler queues the job locally, so there is nothing here for a time-out to bound.
  void send(std::string_view bytes) override {
    if (printer_.empty()) {
      printer_ = default_printer();
      if (printer_.empty()) throw PrintError(kSpoolerError, "no default printer is set");
    }
    // OpenPrinterW takes a non-const wide string, so the name is converted into a local buffer it
    // may point into.
    std::wstring name = widen(printer_);
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr))
      throw PrintError(kSpoolerError, "cannot open printer '" + printer_ + "': " + system_message(GetLastError()));
    // Once OpenPrinterW has succeeded, this guard closes the handle on every exit, including the
    // throws below.
    struct Closer {
      HANDLE h;
      ~Closer() { ClosePrinter(h); }
    } closer{h};

    // DOC_INFO_1W holds non-const string pointers, so the texts live in writable local arrays
    // rather than literals.
    wchar_t title[] = L"Quobanta receipt";
    wchar_t raw[] = L"RAW";  // ESC/POS already: no driver rendering
    DOC_INFO_1W doc{};
    doc.pDocName = title;
    doc.pOutputFile = nullptr;
    doc.pDatatype = raw;
    if (StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)) == 0)
      throw PrintError(kSpoolerError, "printer '" + printer_ + "' refused the job: " + system_message(GetLastError()));

    // `error` keeps the first failure only. The page and document are still ended after a failure,
    // but their own errors do not replace the one already held.
    DWORD error = 0;
    bool page = StartPagePrinter(h) != 0;
    if (!page) error = GetLastError();
    std::size_t sent = 0;
    while (page && error == 0 && sent < bytes.size()) {
      // Each write is at most 1 << 20 = 1,048,576 bytes, so the count fits a DWORD; a 3 MiB job
      // goes out in three writes.
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - sent, 1u << 20));
      DWORD written = 0;
      // A reported success that wrote nothing becomes ERROR_WRITE_FAULT, so the loop cannot spin
      // without progress.
      if (!WritePrinter(h, const_cast<char*>(bytes.data() + sent), chunk, &written))
        error = GetLastError();
      else if (written == 0)
        error = ERROR_WRITE_FAULT;
      sent += written;
    }
    // EndPagePrinter runs only when a page was started. EndDocPrinter always runs, since
    // StartDocPrinterW succeeded to get here.
    if (page && !EndPagePrinter(h) && error == 0) error = GetLastError();
    if (!EndDocPrinter(h) && error == 0) error = GetLastError();
    if (error != 0)
      throw PrintError(kSpoolerError, "printing to '" + printer_ + "' failed: " + system_message(error));
  }

 private:
  std::string printer_;
};

}  // namespace

// The time-out is ignored. A name passes if it is at most 256 bytes with no C0 control byte or
// DEL; bytes from 0x80 up pass, so UTF-8 names are kept. An empty name also passes and means the
// default printer.
std::unique_ptr<Transport> make_spooler_transport(std::string_view printer, double) {
  bool valid = printer.size() <= 256;
  for (unsigned char c : printer)
    if (c < 0x20 || c == 0x7F) valid = false;
  if (!valid) throw PrintError(kSettingsError, "not a printer name: '" + std::string(printer) + "'");
  return std::make_unique<WindowsSpooler>(std::string(printer));
}

std::vector<std::string> installed_printers() {
  std::vector<std::string> names;
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0, count = 0;
  // Level 4 asks only for names and attributes. This first call, with no buffer, reports the bytes
  // needed; zero means none were found or the call failed, and either gives an empty list.
  EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count);
  if (needed == 0) return names;
  std::vector<BYTE> buf(needed);
  if (!EnumPrintersW(flags, nullptr, 4, buf.data(), needed, &needed, &count)) return names;
  // The buffer starts with `count` PRINTER_INFO_4W records; the strings they point to follow them
  // in the same buffer.
  auto* info = reinterpret_cast<PRINTER_INFO_4W*>(buf.data());
  for (DWORD i = 0; i < count; ++i)
    if (info[i].pPrinterName && *info[i].pPrinterName) names.push_back(narrow(info[i].pPrinterName));
  std::sort(names.begin(), names.end());
  // std::unique drops only adjacent repeats, which is why the sort comes first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace qb::escpos
#endif
