/*
 * Runs requests through the application's own handler in the same process. send turns a method,
 * target, body and headers into a Request, passes it to App::handle, and copies the Response back
 * into a Result. Cookies from each Set-Cookie answer are kept in the cookies map and sent back on
 * every later request, so a signed-in session carries from call to call. The get and post helpers
 * only build a body and content headers, then call send.
 */
#include "support/test_client.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "frame/text.h"

namespace qb::test {

json Result::json_body() const { return json::parse(body); }

std::string Result::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

Result TestClient::send(const std::string& method, const std::string& target, std::string body, Headers headers,
                          Params form, std::vector<UploadedFile> files) {
  Request r;
  r.method = method;
  // Only the part before the first '?' is URL-decoded as the path; the rest goes on raw as the
  // query string, e.g. "/sales?q=a%20b" gives path "/sales" and query "q=a%20b".
  auto q = target.find('?');
  r.path = url_path_decode(target.substr(0, q));
  if (q != std::string::npos) r.query_string = target.substr(q + 1);
  r.peer_addr = peer;
  // Defaults are added only when missing, so a header the caller passes takes precedence; Accept
  // follows the browser flag.
  if (!headers.count("Accept")) headers.emplace("Accept", browser ? "text/html,application/xhtml+xml" : "application/json");
  if (!headers.count("Host")) headers.emplace("Host", "testserver");
  if (!body.empty() && !headers.count("Content-Length")) headers.emplace("Content-Length", std::to_string(body.size()));
  if (!cookies.empty()) {
    std::string c;
    // Cookies are joined in the map's name order, e.g. sid=x and theme=d give "sid=x; theme=d".
    for (const auto& [k, v] : cookies) c += (c.empty() ? "" : "; ") + k + "=" + v;
    headers.emplace("Cookie", c);
  }
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.parse_params();
  for (auto& kv : form) r.form.insert(std::move(kv));
  r.files = std::move(files);
  Response resp = app_.handle(r);

  // Only the first ';'-separated part of a Set-Cookie is read as name=value, so "sid=abc; Path=/;
  // HttpOnly" stores sid as "abc". Other attributes are ignored, except that Max-Age=0 anywhere in
  // the header drops the cookie instead.
  auto [a, b] = resp.headers.equal_range("Set-Cookie");
  for (auto it = a; it != b; ++it) {
    auto first = split(it->second, ';').front();
    auto eq = first.find('=');
    std::string name = trim(first.substr(0, eq));
    std::string value = first.substr(eq + 1);
    if (icontains(it->second, "Max-Age=0")) cookies.erase(name);
    else cookies[name] = value;
  }
  Result out;
  out.status = resp.status;
  out.body = std::move(resp.body);
  if (!resp.file_path.empty()) {
    // A download streamed from a file: read it as the socket would send it.
    std::ifstream in(resp.file_path, std::ios::binary);
    out.body.assign(std::istreambuf_iterator<char>(in), {});
    in.close();
    std::error_code ignored;
    // A failed removal goes into an error_code, so a leftover temporary file never fails the
    // request.
    if (resp.remove_file) std::filesystem::remove(resp.file_path, ignored);
  }
  out.headers = std::move(resp.headers);
  out.headers.emplace("Content-Type", resp.content_type);
  return out;
}

Result TestClient::get(const std::string& target, Headers extra) { return send("GET", target, "", std::move(extra)); }

Result TestClient::post_form(const std::string& target, const Fields& fields, Headers extra) {
  std::string body;
  for (const auto& [k, v] : fields) body += (body.empty() ? "" : "&") + url_encode(k) + "=" + url_encode(v);
  extra.emplace("Content-Type", "application/x-www-form-urlencoded");
  extra.emplace("Content-Length", std::to_string(body.size()));
  return send("POST", target, std::move(body), std::move(extra));
}

Result TestClient::post_json(const std::string& target, const json& body, Headers extra) {
  extra.emplace("Content-Type", "application/json");
  return send("POST", target, body.dump(), std::move(extra));
}

Result TestClient::post_multipart(const std::string& target, const Fields& fields,
                                  const std::vector<UploadedFile>& files, Headers extra) {
  // The socket adapter parses multipart bodies; in-process the parts are handed over already parsed.
  std::size_t total = 0;
  // This Content-Length is the sum of the field and file sizes, not the length of a built
  // multipart body.
  for (const auto& [k, v] : fields) total += k.size() + v.size();
  for (const auto& f : files) total += f.content.size();
  extra.emplace("Content-Type", "multipart/form-data; boundary=test");
  extra.emplace("Content-Length", std::to_string(total));
  Params form;
  for (const auto& [k, v] : fields) form.emplace(k, v);
  // The body stays empty; fields reach the Request through form and files through files, both
  // added after parse_params.
  return send("POST", target, "", std::move(extra), std::move(form), files);
}

}  // namespace qb::test
