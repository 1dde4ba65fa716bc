/*
 * Adapts cpp-httplib to the app: every path goes to App::handle, with requests converted to
 * Request and each Response written back, files streamed from disk in chunks. GET and OPTIONS go
 * through plain; POST, PUT, PATCH and DELETE go through with_body, which reads the body in pieces
 * under a per-request cap from App::body_cap and answers 413 past it. A pre-routing hook strips
 * brotli from Accept-Encoding, and an uncaught exception becomes a plain 500. bind or
 * bind_any_port sets the port before listen, which blocks until stop.
 */
#include "frame/server.h"

#include <httplib.h>

#include <fstream>

#include "frame/app.h"
#include "frame/text.h"

namespace qb {

// Holds the server and the port recorded by a successful bind.
struct HttpServer::Impl {
  App& app;
  httplib::Server svr;
  int port = 0;
  explicit Impl(App& a) : app(a) {}
};

namespace {

struct TooLarge {};

// The query string is taken raw from the target after '?'; parsing is left to
// Request::parse_params.
Request to_request(const httplib::Request& hr) {
  Request r;
  r.method = hr.method;
  r.path = hr.path;  // httplib has decoded the path already
  auto q = hr.target.find('?');
  if (q != std::string::npos) r.query_string = hr.target.substr(q + 1);
  for (const auto& [k, v] : hr.headers) r.headers.emplace(k, v);
  r.peer_addr = hr.remote_addr;
  return r;
}

// A response with file_path is streamed rather than buffered. The size is read up front for the
// content length; when it cannot be read the answer becomes a 500, and a file marked for removal
// is still deleted.
void send(const Response& resp, httplib::Response& out) {
  out.status = resp.status;
  for (const auto& [k, v] : resp.headers) out.headers.emplace(k, v);
  if (!resp.file_path.empty()) {
    auto path = resp.file_path;
    const bool remove = resp.remove_file;
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
      if (remove) std::filesystem::remove(path, ec);
      out.status = 500;
      out.set_content("download failed", "text/plain");
      return;
    }
    // Called with growing offsets; each call reopens the file, seeks and sends at most 65536
    // bytes, returning false once nothing is read so the library stops.
    out.set_content_provider(size, resp.content_type, [path](size_t offset, size_t length, httplib::DataSink& sink) {
      std::ifstream in(path, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(offset));
      std::string buf(std::min<size_t>(length, 1 << 16), '\0');
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      sink.write(buf.data(), static_cast<size_t>(in.gcount()));
      return in.gcount() > 0;
    }, [path, remove](bool) {
      std::error_code ignored;
      if (remove) std::filesystem::remove(path, ignored);
    });
    return;
  }
  out.set_content(resp.body, resp.content_type);
}

// How much of an oversized body is read and dropped so its sender still hears the 413.
constexpr std::size_t DRAIN_ALLOWANCE = 1 << 20;

Response too_large() { return Response::json_body({{"error", "Request body too large"}}, 413); }

}  // namespace

HttpServer::HttpServer(App& app) : impl_(std::make_unique<Impl>(app)) {
  auto& svr = impl_->svr;
  // Thirty-two worker threads serve requests; RESTORE_BODY_LIMIT is the library's overall ceiling,
  // and the per-request cap below is applied within it.
  svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(1000);
  svr.set_payload_max_length(RESTORE_BODY_LIMIT);
  svr.set_read_timeout(30, 0);
  svr.set_write_timeout(30, 0);
  // The library's brotli runs at its slowest level; gzip is fine.
  svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // Edits the request's headers in place before routing, so the library's compression never
    // picks br. Each part is named by the text before ';': "gzip, br;q=1.0" becomes "gzip", and
    // kept parts keep their q-values.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    auto it = headers.find("Accept-Encoding");
    if (it != headers.end()) {
      std::string kept;
      for (auto& part : split(it->second, ',')) {
        std::string enc = lower(trim(part.substr(0, part.find(';'))));
        if (enc == "br" || enc.empty()) continue;
        kept += (kept.empty() ? "" : ", ") + trim(part);
      }
      it->second = kept;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("Internal Server Error", "text/plain");
  });

  App& application = impl_->app;
  // GET and OPTIONS carry no body to read, so only the target and headers are converted.
  auto plain = [&app = application](const httplib::Request& hr, httplib::Response& out) {
    Request r = to_request(hr);
    r.parse_params();
    send(app.handle(r), out);
  };
  auto with_body = [&app = application](const httplib::Request& hr, httplib::Response& out, const httplib::ContentReader& reader) {
    Request r = to_request(hr);
    const std::size_t cap = app.body_cap(r);
    // Past the cap a little more is read and dropped before the 413, so a client still sending gets
    // the answer instead of a connection reset; beyond that the connection is simply closed.
    const std::size_t drain_to = cap + DRAIN_ALLOWANCE;
    std::size_t total = 0;
    bool over = false;
    // Counts every byte received; once the total passes cap it stops storing but keeps reading
    // until drain_to, then returns false to stop the reader. With a cap of 4096, 4096 bytes are
    // kept and up to 4096 + 1048576 are read in all.
    auto take = [&](std::string& into, const char* data, size_t len) {
      total += len;
      if (total > cap) over = true;
      if (!over) into.append(data, len);
      return total <= drain_to;
    };
    // A declared length over the cap is refused before the route sees anything.
    const std::size_t declared =
        hr.has_header("Content-Length") ? std::strtoull(hr.get_header_value("Content-Length").c_str(), nullptr, 10) : 0;
    // A declared length past drain_to is not read at all; the 413 is sent at once.
    if (declared > cap) {
      if (declared <= drain_to) {
        std::string dropped;
        if (hr.is_multipart_form_data())
          reader([](const httplib::MultipartFormData&) { return true; },
                 [&](const char* data, size_t len) { return take(dropped, data, len); });
        else
          reader([&](const char* data, size_t len) { return take(dropped, data, len); });
      }
      return send(too_large(), out);
    }
    if (hr.is_multipart_form_data()) {
      std::vector<UploadedFile> parts;
      reader(
          [&](const httplib::MultipartFormData& f) {
            // Each part's header opens an entry, and the data chunks that follow go to
            // parts.back(), the part being read.
            parts.push_back({f.name, f.filename, f.content_type, {}});
            return true;
          },
          [&](const char* data, size_t len) { return take(parts.back().content, data, len); });
      // The whole body has been read at this point, so an over-cap upload is refused before any
      // part reaches the app.
      if (over) return send(too_large(), out);
      for (auto& p : parts) {
        // Parts without a file name are form fields; the rest are uploaded files.
        if (p.filename.empty()) r.form.emplace(p.field, std::move(p.content));
        else r.files.push_back(std::move(p));
      }
    } else {
      reader([&](const char* data, size_t len) { return take(r.body, data, len); });
      if (over) return send(too_large(), out);
    }
    // Parameters are parsed only after the body is in place.
    r.parse_params();
    send(app.handle(r), out);
  };
  // The pattern ".*" sends every path to the app's own router.
  svr.Get(".*", plain);
  svr.Options(".*", plain);
  svr.Post(".*", with_body);
  svr.Put(".*", with_body);
  svr.Patch(".*", with_body);
  svr.Delete(".*", with_body);
}

// The server is stopped before it is destroyed.
HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(const std::string& host, int port) {
  if (!impl_->svr.bind_to_port(host.c_str(), port)) return false;
  impl_->port = port;
  return true;
}

// The port is recorded only when the bind succeeds.
int HttpServer::bind_any_port(const std::string& host) {
  int port = impl_->svr.bind_to_any_port(host.c_str());
  if (port > 0) impl_->port = port;
  return port;
}

void HttpServer::listen() { impl_->svr.listen_after_bind(); }

// stop runs only while the server is running, so calling it before listen or a second time does
// nothing.
void HttpServer::stop() {
  if (impl_->svr.is_running()) impl_->svr.stop();
}

int HttpServer::port() const { return impl_->port; }

}  // namespace qb
