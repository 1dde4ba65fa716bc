// The API's operations: registration behind the key check, the OpenAPI document written from the same
// operations and models, its interactive documentation page, and GET /me.
#include <cctype>
#include <regex>

#include "api/api.h"
#include "api/internal.h"
#include "frame/text.h"

namespace qb {

using api::Field;
using api::Model;

namespace {

// Prefix of every route Api::add registers, of the openapi.json and docs routes, and the single
// server URL in the OpenAPI document, so operation paths in the document are relative to it.
constexpr const char* kBase = "/api/v1";

// Text only: Api::openapi copies it unchanged into info.description of the document.
constexpr const char* kDescription =
    "Keys go in an `Authorization: Bearer <key>` header or in `X-API-Key`; an administrator mints them under "
    "Settings \xE2\x86\x92 API keys. Each key may make 120 requests per minute.\n\n"
    "Amounts are in the company's primary currency, rounded to 2 decimals.\n\n"
    "Every POST takes an `external_ref`, your own identifier of the document. Posting the same ref again returns "
    "the existing document with status 200; reusing it with a different payload or for another document type "
    "returns 409. Refs are separate per document family: sales; purchases with accrued expenses; payments with "
    "paid expenses; credit notes; items; parties.\n\n"
    "To follow what happens, read GET /changes from since_id 0, store next_since_id and ask again with it while "
    "has_more is true.\n\n"
    "Invoices from outside systems should use service items: stocked items go through FIFO and are refused when "
    "stock is short (400 with `code` \"stock_short\").\n\n"
    "Errors are JSON bodies with a `detail` member: a text, a structured object (stock_short), or for invalid "
    "fields (422) a list of {loc, msg, type, input}.";

// "/sales/{sid:int}" -> "/sales/{sid}" and its path parameters.
std::string openapi_path(const std::string& pattern, json& params) {
  // Matches a brace segment with an identifier name and an optional :int, :path or :str type; a
  // segment with any other type does not match and is copied into the path unchanged, with no
  // parameter.
  static const std::regex seg(R"(\{([A-Za-z_][A-Za-z0-9_]*)(?::(int|path|str))?\})");
  std::string out;
  auto begin = std::sregex_iterator(pattern.begin(), pattern.end(), seg);
  std::size_t last = 0;
  // Copies the text between matches as it is and writes each segment back without its type.
  // Tracing /sales/{sid:int}: the match starts at 7 with length 9, so out becomes /sales/{sid} and
  // last becomes 16.
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    out += pattern.substr(last, m.position() - last) + "{" + m[1].str() + "}";
    last = m.position() + m.length();
    // Path parameters are always required; only :int gives an integer schema, while :path, :str or
    // no type give a string.
    params.push_back({{"name", m[1].str()},
                      {"in", "path"},
                      {"required", true},
                      {"schema", {{"type", m[2].str() == "int" ? "integer" : "string"}}}});
  }
  // Appends whatever follows the last segment, or the whole pattern when it had no segment.
  return out + pattern.substr(last);
}

// Every reference points into components/schemas, so the named schema must be put there by
// shared_schemas or operation_doc.
json ref_to(const std::string& name) { return {{"$ref", "#/components/schemas/" + name}}; }

json json_content(const json& schema) { return {{"application/json", {{"schema", schema}}}}; }

// Builds the three schemas the refusal responses refer to; Api::openapi starts its schema map from
// these, so operation_doc can reference Error and Unprocessable without adding them.
json shared_schemas() {
  json any_detail = {{"description", "Why the request was refused: a text, or a structured object such as "
                                     "{\"code\": \"stock_short\", \"shortages\": [...]}."}};
  any_detail["oneOf"] = json::array({json{{"type", "string"}}, json{{"type", "object"}}});
  json loc = {{"type", "array"}, {"description", "Where: body or query, then the field names and list positions."}};
  loc["items"] = {{"oneOf", json::array({json{{"type", "string"}}, json{{"type", "integer"}}})}};
  json fields = json::object();
  fields["loc"] = loc;
  fields["msg"] = {{"type", "string"}};
  fields["type"] = {{"type", "string"}};
  fields["input"] = {{"description", "The value refused; numbers that are not finite are shown as text."}};
  json validation_error = {{"title", "ValidationError"}, {"type", "object"}};
  validation_error["required"] = json::array({"loc", "msg", "type", "input"});
  validation_error["properties"] = fields;
  // A 422 detail is either the list of ValidationError entries or a plain text.
  json list_or_text = json::array({json{{"type", "array"}, {"items", ref_to("ValidationError")}}, json{{"type", "string"}}});
  json invalid = {{"title", "Unprocessable"}, {"type", "object"}};
  invalid["required"] = json::array({"detail"});
  invalid["properties"]["detail"] = {{"oneOf", list_or_text}};
  json error = {{"title", "Error"}, {"type", "object"}};
  error["required"] = json::array({"detail"});
  error["properties"]["detail"] = any_detail;
  return {{"ValidationError", validation_error}, {"Unprocessable", invalid}, {"Error", error}};
}

// Writes one operation object. schemas is shared by all operations and grows with every model
// reached; params already holds the path parameters from openapi_path, and query parameters are
// appended to it.
json operation_doc(const ApiOperation& op, json& schemas, json& params) {
  json o = {{"tags", json::array({op.tag})}, {"summary", op.summary}};
  if (!op.description.empty()) o["description"] = op.description;
  // operationId comes from the raw route pattern, not the cleaned path: GET /sales/{sid:int} gives
  // get_sales__sid_int_, each character that is not a letter or digit becoming an underscore.
  std::string id = lower(op.method);
  for (char ch : op.path) id += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  o["operationId"] = id;
  if (op.query) {
    // The query model's schema is built only to pick each field's property schema; it is not
    // stored in the schema map, so query models appear only as parameters.
    const json s = api::schema_of(*op.query, schemas);
    for (const Field& f : op.query->fields)
      params.push_back({{"name", f.name},
                        {"in", "query"},
                        {"required", f.required},
                        {"schema", s["properties"][f.name]},
                        {"description", f.description}});
  }
  // Left out when the operation has neither path nor query parameters.
  if (!params.empty()) o["parameters"] = params;
  if (op.body) {
    // The contains check writes each model once even when several operations share it.
    if (!schemas.contains(op.body->name)) schemas[op.body->name] = api::schema_of(*op.body, schemas);
    json content = json_content(ref_to(op.body->name));
    if (!op.body->example.is_null()) content["application/json"]["example"] = op.body->example;
    o["requestBody"] = {{"required", true}, {"content", content}};
  }
  json responses = json::object();
  // Declared answers go in first; a later refusal with the same status replaces that entry.
  for (const ApiAnswer& a : op.answers) {
    json r = {{"description", a.description}};
    if (a.model) {
      if (!schemas.contains(a.model->name)) schemas[a.model->name] = api::schema_of(*a.model, schemas);
      r["content"] = json_content(ref_to(a.model->name));
    }
    responses[std::to_string(a.status)] = r;
  }
  // Writes a response with a description and a JSON body of the named shared schema, overwriting
  // any entry already there for that status.
  auto refusal = [&](int status, const char* what, const char* schema = "Error") {
    responses[std::to_string(status)] = {{"description", what}, {"content", json_content(ref_to(schema))}};
  };
  // Only 400, 404 and 409 have stock wording here; other codes in refusals are skipped, and codes
  // with their own text belong in other_refusals.
  for (int status : op.refusals) {
    if (status == 400) refusal(400, "Refused by the posting (stock short, closed period, overdraw).");
    if (status == 404) refusal(404, "Not found.");
    if (status == 409) refusal(409, "external_ref already used with a different payload, or by another document type.");
  }
  for (const auto& [status, what] : op.other_refusals) refusal(status, what.c_str());
  // Every operation documents 401 and 429; 403 only for writing operations, matching the
  // require_write check in Api::add; 422 only when there is a body or query to validate.
  refusal(401, "Invalid or missing API key.");
  if (op.write) refusal(403, "This API key is read-only.");
  if (op.body || op.query) refusal(422, "Invalid fields (a list of problems) or a refused value (a text).", "Unprocessable");
  refusal(429, "Too many requests.");
  o["responses"] = responses;
  return o;
}

// The interactive documentation: Swagger UI over this server's own document.
constexpr const char* kDocsPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quobanta API</title>
<link rel="stylesheet" href="/static/vendor/swagger-ui/swagger-ui.css">
</head>
<body>
<main id="swagger-ui" data-spec="/api/v1/openapi.json"></main>
<script src="/static/vendor/swagger-ui/swagger-ui-bundle.js"></script>
<script src="/static/js/api-docs.js"></script>
</body>
</html>
)";

// Built once on first call and returned by reference, so the pointer kept in add_me's answer stays
// valid. key and currency are marked with need(); company and currency_secondary are not, since
// the handler may answer null for them.
const Model& me_out() {
  static const Model m = Model("Me", "The key's company.")
      .add(Field::text("company", "The shop name."))
      .add(Field::text("key", "The key's label.").need())
      .add(Field::text("currency", "The primary currency code.").need())
      .add(Field::text("currency_secondary", "The secondary currency code."));
  return m;
}

}  // namespace

// Registers one operation twice over: kept in ops_ for openapi() and routed under kBase. The route
// captures the shared pointer, so router and document read the same object.
void Api::add(ApiOperation op_in) {
  auto op = std::make_shared<const ApiOperation>(std::move(op_in));
  ops_.push_back(op);
  app_.router().add(op->method, kBase + op->path, [op](Context& ctx) {
    // Programs only: every answer of the API, refusals and failures included, is JSON.
    ctx.req.headers.erase("Accept");
    // The key check comes before anything else; a KeyRefusal becomes the app's error response plus
    // the header the refusal names.
    KeyContext key;
    try {
      key = require_api_key(ctx);
    } catch (const KeyRefusal& e) {
      Response r = ctx.app.error_response(ctx, e);
      r.headers.emplace(e.header, e.value);
      return r;
    }
    // Checked once the key is known and before any input is read, so a read-only key is refused on
    // a writing operation whatever its body.
    if (op->write) require_write(key);
    ApiCall call{ctx, key};
    // Problems from query and body are gathered into one list, so a request wrong in both gets all
    // of them in a single refusal.
    json errors = json::array();
    if (op->query) call.query = api::validate_query(*op->query, ctx.req.query, errors);
    if (op->body) {
      // Not JSON at all, or numbers JSON cannot carry (NaN, 1e999): the decoder's reason, never a failure.
      json parsed;
      std::string reason;
      try {
        parsed = json::parse(ctx.req.body);
      } catch (const json::exception& e) {
        reason = e.what();
      }
      // A body that fails to parse yields one json_invalid entry at loc ["body"] and skips field
      // validation; the decoder's message goes through valid_utf8 before it is put in ctx.error.
      if (!reason.empty())
        errors.push_back({{"type", "json_invalid"},
                          {"loc", json::array({"body"})},
                          {"msg", "JSON decode error"},
                          {"input", json::object()},
                          {"ctx", {{"error", valid_utf8(reason)}}}});
      else
        call.body = api::validate(*op->body, parsed, json::array({"body"}), errors);
    }
    if (!errors.empty()) api::refuse_invalid(std::move(errors));
    return op->handler(call);
  });
}

// Rebuilt on each call from ops_, in registration order; operations sharing a path are grouped
// under that path by lowercase method.
json Api::openapi() const {
  json paths = json::object();
  json schemas = shared_schemas();
  for (const auto& op : ops_) {
    json params = json::array();
    const std::string path = openapi_path(op->path, params);
    paths[path][lower(op->method)] = operation_doc(*op, schemas, params);
  }
  // Two separate requirement objects, so either the bearer scheme or the X-API-Key header
  // satisfies the document's security.
  const json security = json::array({{{"bearerAuth", json::array()}}, {{"apiKeyHeader", json::array()}}});
  return {{"openapi", "3.0.3"},
          {"info", {{"title", "Quobanta API"}, {"version", "1.0"}, {"description", kDescription}}},
          {"servers", json::array({{{"url", kBase}}})},
          {"security", security},
          {"paths", paths},
          {"components",
           {{"schemas", schemas},
            {"securitySchemes",
             {{"bearerAuth", {{"type", "http"}, {"scheme", "bearer"}, {"description", "Authorization: Bearer qbk_..."}}},
              {"apiKeyHeader", {{"type", "apiKey"}, {"in", "header"}, {"name", "X-API-Key"}}}}}}}};
}

namespace api_detail {

// The company and the secondary currency are optional in the key context and answered as null when
// unset.
void add_me(Api& api) {
  api.add({.method = "GET", .path = "/me", .tag = "Keys", .summary = "The key and its company",
           .description = "The company the key belongs to and its currencies.",
           .answers = {{200, "The company the key belongs to.", &me_out()}},
           .refusals = {},
           .handler = [](ApiCall& c) {
             return Response::json_body({{"company", c.key.company ? json(*c.key.company) : json()},
                                         {"key", c.key.label},
                                         {"currency", c.key.currency},
                                         {"currency_secondary", c.key.currency2 ? json(*c.key.currency2) : json()}});
           }});
}

}  // namespace api_detail

// Key pages go on the router directly, then each group of operations is added to the Api; the two
// documentation routes are registered last.
std::shared_ptr<Api> install_api(App& app) {
  api_detail::register_key_pages(app.router());
  auto api = std::make_shared<Api>(app);
  api_detail::add_me(*api);
  api_detail::add_posting(*api);
  api_detail::add_replacements(*api);
  api_detail::add_catalog_writes(*api);
  api_detail::add_reads(*api);
  api_detail::add_feed(*api);
  // The documentation is public: it holds no company data.
  app.router().get(std::string(kBase) + "/openapi.json", [api](Context&) { return Response::json_body(api->openapi()); });
  // Registered on the router directly, so neither documentation route passes through the key check
  // that Api::add puts on operations.
  app.router().get(std::string(kBase) + "/docs", [](Context&) { return Response::html(kDocsPage); });
  return api;
}

}  // namespace qb
