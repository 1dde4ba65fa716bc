// The print spooler on Linux and other CUPS systems: raw jobs to a queue, and the list of queues.
#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "escpos/transport.h"

namespace qb::escpos {

namespace {

// Names the job both in Create-Job and in the document sent after it.
constexpr const char* kJobTitle = "Quobanta receipt";

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpCloser>;

// Never empty, so every error message ends with a reason.
std::string last_error() {
  const char* text = cupsLastErrorString();
  return text && *text ? text : "unknown error";
}

// Our own connection, so the time-out covers connecting as well as every answer.
Connection connect_spooler(double timeout_seconds) {
  // The time-out, capped at a day, bounds connecting in milliseconds; httpSetTimeout then applies
  // it to each later answer.
  int ms = static_cast<int>(std::min(timeout_seconds, 86400.0) * 1000);
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, ms, nullptr);
  if (!http) return nullptr;
  httpSetTimeout(http, timeout_seconds, nullptr, nullptr);
  return Connection(http);
}

// Queue names as the spooler accepts them; anything else is refused before it is asked.
bool valid_queue_name(std::string_view name) {
  // Up to 127 bytes; control bytes, space, DEL and the listed quote and path characters are
  // refused, while bytes above 0x7F pass.
  if (name.empty() || name.size() > 127) return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '#' || c == '?' || c == '\'' || c == '"')
      return false;
  return true;
}

class CupsTransport : public Transport {
 public:
  CupsTransport(std::string printer, double timeout) : printer_(std::move(printer)), timeout_(timeout) {}

  std::string description() const override { return "windows " + printer_; }

  void send(std::string_view bytes) override {
    Connection http = connect_spooler(timeout_);
    if (!http) throw PrintError(kSpoolerError, "cannot reach the print spooler: " + last_error());
    // An empty name means the spooler's default queue, looked up on the first send and kept for
    // later sends of this transport.
    if (printer_.empty()) {
      const char* def = cupsGetDefault2(http.get());
      if (!def || !*def) throw PrintError(kSpoolerError, "no default printer is set");
      printer_ = def;
    }
    const char* name = printer_.c_str();
    int job = create_job(http.get());
    if (job <= 0) {
      // A success status with no job-id still fails, with its own reason instead of the library's
      // last message.
      std::string why = cupsLastError() <= IPP_STATUS_OK_CONFLICTING ? "no job number came back" : last_error();
      throw PrintError(kSpoolerError, "printer '" + printer_ + "' refused the job: " + why);
    }
    // The receipt is ESC/POS already: raw, so no filter touches it.
    if (cupsStartDocument(http.get(), name, job, kJobTitle, CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE)
      cancel(http.get(), job);
    // A refused document start has already cancelled and thrown; the document is finished even
    // when writing failed, and either failure then cancels the job.
    bool written = cupsWriteRequestData(http.get(), bytes.data(), bytes.size()) == HTTP_STATUS_CONTINUE;
    if (cupsFinishDocument(http.get(), name) > IPP_STATUS_OK_CONFLICTING || !written) cancel(http.get(), job);
  }

 private:
  // Create-Job on our own connection: the library's helper looks the queue up first over a
  // connection of its own, which our time-out does not cover.
  int create_job(http_t* http) {
    char uri[HTTP_MAX_URI];
    // The library encodes the queue name into the printer URI.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     printer_.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, kJobTitle);
    std::string resource = "/printers/" + printer_;
    ipp_t* response = cupsDoRequest(http, request, resource.c_str());  // frees the request
    int job = 0;
    // job stays 0 when there is no answer, the status is an error or no job-id comes back; send
    // treats that as a refusal.
    if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING) {
      if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) job = ippGetInteger(id, 0);
    }
    ippDelete(response);
    return job;
  }

  [[noreturn]] void cancel(http_t* http, int job) {
    // The reason is read before cancelling, since the cancel request replaces the library's last
    // error.
    std::string why = last_error();
    cupsCancelJob2(http, printer_.c_str(), job, 0);
    throw PrintError(kSpoolerError, "printing to '" + printer_ + "' failed: " + why);
  }

  std::string printer_;
  double timeout_;
};

}  // namespace

std::unique_ptr<Transport> make_spooler_transport(std::string_view printer, double timeout_seconds) {
  // An empty name skips the check and selects the default queue at send time; nothing connects
  // until send.
  if (!printer.empty() && !valid_queue_name(printer))
    throw PrintError(kSettingsError, "not a printer queue name: '" + std::string(printer) + "'");
  return std::make_unique<CupsTransport>(std::string(printer), timeout_seconds);
}

std::vector<std::string> installed_printers() {
  std::vector<std::string> names;
  // Any connection or request failure gives an empty list instead of an error.
  Connection http = connect_spooler(kDefaultTimeout);
  if (!http) return names;
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  ipp_t* response = cupsDoRequest(http.get(), request, "/");  // frees the request
  if (!response) return names;
  if (ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING) {
    // printer-name appears once for each queue, so every attribute of the answer is visited.
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
      const char* attr = ippGetName(a);
      if (!attr || std::string_view(attr) != "printer-name") continue;
      for (int i = 0; i < ippGetCount(a); ++i)
        if (const char* v = ippGetString(a, i, nullptr); v && *v) names.emplace_back(v);
    }
  }
  ippDelete(response);
  // Sorted and without duplicates, so the same queues always give the same list.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace qb::escpos
