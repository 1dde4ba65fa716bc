// The integration API under /api/v1: keys and their settings page, authentication, and the operations
// outside systems call. Answers are JSON only and never redirects.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/model.h"
#include "frame/app.h"

namespace qb {

// ---- Keys ------------------------------------------------------------------------------------

// What authentication hands to every operation.
struct KeyContext {
  int64_t key_id = 0;
  std::string label;
  std::optional<std::string> slug;     // cloud mode: the company's slug
  std::optional<std::string> company;  // the shop name
  std::string currency;                // the primary currency code
  std::optional<std::string> currency2;
  std::string scopes = "read";
  std::optional<int64_t> created_by;

  bool can_write() const;
};

struct MintedKey {
  int64_t id = 0;
  std::string token;   // shown once, never stored
  std::string prefix;  // what lists show: 22 characters of the token and "…"
};

// A refused authentication and the header its answer carries (WWW-Authenticate, Retry-After).
struct KeyRefusal : HttpError {
  std::string header, value;
  KeyRefusal(int status, std::string detail, std::string header, std::string value)
      : HttpError(status, std::move(detail)), header(std::move(header)), value(std::move(value)) {}
};

// "qbk_" + slug + "_" + 48 random hex characters. Stores its SHA-256 digest, the display prefix, the label
// (trimmed, "API key" when empty, at most 60 characters) and the scopes ("read,write" for scope "write").
MintedKey mint_api_key(Db& db, std::string_view slug, std::string_view label, std::string_view scope,
                       std::optional<int64_t> created_by);

// The key a token names, bound to its company (cloud) with the creator's store as the request's store;
// none for a malformed, unknown or revoked token (the request is then left unbound).
std::optional<KeyContext> resolve_api_key(Context& ctx, std::string_view token);
// Authentication of every API route: KeyRefusal 401 for no valid key, 429 over the throttles.
KeyContext require_api_key(Context& ctx);
// 403 unless the key has the write scope.
void require_write(const KeyContext& key);
// Who API writes are attributed to: the key's creator while active, else the lowest-id active
// administrator, else the lowest-id active user.
std::optional<int64_t> api_actor_id(Db& db, const KeyContext& key);

// ---- Operations ------------------------------------------------------------------------------

struct ApiCall {
  Context& ctx;
  const KeyContext& key;
  json body = json::object();   // the checked body: every field of the model, defaults filled in
  json query = json::object();  // the checked query fields
};

// A documented answer of an operation.
struct ApiAnswer {
  int status = 200;
  std::string description;
  const api::Model* model = nullptr;  // its members
};

struct ApiOperation {
  std::string method;             // GET, POST, PATCH
  std::string path;               // under /api/v1, typed segments as the router takes them: /sales/{sid:int}
  std::string tag;
  std::string summary;
  std::string description;
  bool write = false;             // needs the write scope
  const api::Model* body = nullptr;
  const api::Model* query = nullptr;
  std::vector<ApiAnswer> answers;      // success answers
  std::vector<int> refusals;           // documented failures besides 401, 403, 422 and 429 (400, 404, 409)
  std::vector<std::pair<int, std::string>> other_refusals{};  // further failures, each with its own description
  std::function<Response(ApiCall&)> handler;
};

// The operations of the API: each registered on the app's router behind the key check (and the write
// check, and the model checks), and each described in the OpenAPI document.
class Api {
 public:
  explicit Api(App& app) : app_(app) {}
  void add(ApiOperation op);
  json openapi() const;

 private:
  App& app_;
  std::vector<std::shared_ptr<const ApiOperation>> ops_;
};

// The key settings pages, /api/v1/me, the posting routes, the OpenAPI document and its docs page.
// Other subsystems add their operations to the answer before the server starts.
std::shared_ptr<Api> install_api(App& app);

}  // namespace qb
