/*
 * Performs one libcurl request per call. It builds a header list, sets the method, body, time-outs
 * and a collector for the body, and runs the transfer. The handle and list are freed before it
 * either returns the reply or throws HttpCallFailure.
 */
#include "frame/http_client.h"

#include <curl/curl.h>

namespace qb {

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  // Returning fewer bytes than curl handed over would make curl abort the transfer.
  return size * n;
}

}  // namespace

HttpReply http_call(const HttpCall& call) {
  // As a function-local static, curl_global_init runs once, thread-safely, before the first handle
  // is made.
  static CurlGlobal global;
  CURL* c = curl_easy_init();
  if (!c) throw HttpCallFailure("network", "cannot start an HTTP request");
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : call.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // Large bodies go at once instead of waiting for a 100-continue.
  headers = curl_slist_append(headers, "Expect:");
  HttpReply reply;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  // Stops libcurl from using signals for its time-outs, which a threaded process cannot tolerate.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (call.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy, so call.body must stay alive until curl_easy_perform returns,
    // which this synchronous call ensures.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  // Read even when the transfer failed; the status stays 0 when no reply arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) {
    // The error buffer holds curl's specific message, and the generic text for the code is used
    // only when the buffer is empty.
    const std::string why = error[0] ? error : curl_easy_strerror(rc);
    throw HttpCallFailure(rc == CURLE_OPERATION_TIMEDOUT ? "timeout" : "network", why);
  }
  return reply;
}

}  // namespace qb
