// Through a real socket: what only the adapter does (reading bodies, multipart, undeclared lengths).
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "frame/app.h"
#include "frame/server.h"
#include "support/fixture.h"

using namespace qb;
using namespace qb::test;

namespace {

// Runs the real HttpServer on a free loopback port in a background thread. The constructor polls a
// static file up to 100 times, 20 ms apart, until the server answers. Members are built in order:
// folder, App, then the server over that App.
struct Served {
  TempDir dir;
  App app{make_config(dir.path())};
  HttpServer server{app};
  std::thread thread;
  int port = 0;

  Served() {
    app.router().post("/echo", [](Context& c) {
      json fields = json::object();
      // Values over 40 characters are replaced by their length, so large fields are checked by
      // size.
      for (auto& [k, v] : c.req.form) fields[k] = v.size() > 40 ? std::to_string(v.size()) : v;
      json files = json::array();
      for (auto& f : c.req.files) files.push_back({{"field", f.field}, {"name", f.filename}, {"size", f.content.size()}});
      return Response::json_body({{"fields", fields}, {"files", files}, {"body", c.req.body.size()}});
    });
    port = server.bind_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen(); });
    for (int i = 0; i < 100; ++i) {
      httplib::Client probe("127.0.0.1", port);
      if (probe.Get("/static/style.css")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Served() {
    // Stopping first ends listen(); without it the join would wait forever.
    server.stop();
    thread.join();
  }
};

}  // namespace

TEST(Socket, LargeUrlEncodedFormIsRead) {
  Served s;
  httplib::Client c("127.0.0.1", s.port);
  std::string note(20000, 'n');
  auto r = c.Post("/echo", "a=1&note=" + note, "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto j = json::parse(r->body);
  EXPECT_EQ(j["fields"]["a"], "1");
  // The 20000-character note comes back as its length, so the whole long form field was read.
  EXPECT_EQ(j["fields"]["note"], "20000");
}

TEST(Socket, MultipartTextFieldsAreFormFieldsAndFilesAreFiles) {
  Served s;
  httplib::Client c("127.0.0.1", s.port);
  // A part without a filename lands in the form fields, and a part with one lands in the files
  // with its bytes.
  httplib::MultipartFormDataItems items = {
      {"confirm", "RESTORE", "", ""},
      {"file", std::string(50000, '\x01'), "backup.db", "application/octet-stream"},
  };
  auto r = c.Post("/echo", items);
  ASSERT_TRUE(r);
  auto j = json::parse(r->body);
  EXPECT_EQ(j["fields"]["confirm"], "RESTORE");
  ASSERT_EQ(j["files"].size(), 1u);
  EXPECT_EQ(j["files"][0]["name"], "backup.db");
  EXPECT_EQ(j["files"][0]["size"], 50000);
}

TEST(Socket, BodyWithoutDeclaredLengthIsCappedWhileRead) {
  Served s;
  httplib::Client c("127.0.0.1", s.port);
  // Chunked: no Content-Length; 300 KiB to an API path (cap 256 KiB).
  std::size_t sent = 0;
  // 300 KiB is sent in 8 KiB chunks, more than the 256 KiB cap for API paths, so the server must
  // stop it while reading.
  const std::size_t total = 300 * 1024;
  auto r = c.Post(
      "/api/v1/anything",
      [&](size_t, httplib::DataSink& sink) {
        std::string chunk(8192, 'x');
        while (sent < total) {
          // write returns false once the server closes the connection, and the provider then
          // stops.
          if (!sink.write(chunk.data(), chunk.size())) return false;
          sent += chunk.size();
        }
        sink.done();
        return true;
      },
      "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(json::parse(r->body), json({{"error", "Request body too large"}}));

  // A small chunked body passes.
  sent = 0;
  auto ok = c.Post(
      "/echo",
      [&](size_t, httplib::DataSink& sink) {
        sink.write("x=1", 3);
        sink.done();
        return true;
      },
      "text/plain");
  ASSERT_TRUE(ok);
  // The small chunked body reaches the handler whole: 3 bytes.
  EXPECT_EQ(json::parse(ok->body)["body"], 3);
}

TEST(Socket, DeclaredOversizeRefusedBeforeReading) {
  Served s;
  httplib::Client c("127.0.0.1", s.port);
  // Here the size is declared in Content-Length, so the request is refused from the header alone.
  auto r = c.Post("/api/v1/items", std::string(300 * 1024, 'x'), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
}
