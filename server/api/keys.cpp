// API keys: minting, resolving a token, the throttles, and the settings page that mints and revokes.
// A token is a secret: only its digest is stored, it is shown once, and it is never logged.
#include "access/access.h"
#include "api/api.h"
#include "api/internal.h"
#include "frame/crypto.h"
#include "frame/log.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "money/money.h"

namespace qb {

namespace {

// Mints API keys, turns a presented token back into a key and its company, throttles callers, and
// serves the admin page that lists, mints and revokes keys. A token is kTokenPrefix, a slug, an
// underscore and random hex; the table keeps only its SHA-256 digest in hex and a shortened
// display prefix. require_api_key reads the header and calls resolve_api_key, which in cloud mode
// binds the request to the slug's company before looking up the digest, then applies the
// per-address or per-key throttle. Write routes then call require_write and api_actor_id.
constexpr const char* kTokenPrefix = "qbk_";
constexpr std::size_t kRandomBytes = 24;
// The number of leading token characters kept as the visible prefix on the keys page, followed by
// a fixed marker.
constexpr std::size_t kShownChars = 22;

std::string digest_of(std::string_view token) { return to_hex(sha256(token)); }

}  // namespace

bool KeyContext::can_write() const {
  // Each comma-separated scope is trimmed, so "read, write" grants writing, while an empty scopes
  // text grants nothing.
  for (const auto& s : split(scopes, ','))
    if (trim(s) == "write") return true;
  return false;
}

MintedKey mint_api_key(Db& db, std::string_view slug, std::string_view label_in, std::string_view scope,
                       std::optional<int64_t> created_by) {
  std::string label = trim(label_in);
  // A blank label becomes "API key", and any label is then cut to 60 characters.
  if (label.empty()) label = "API key";
  label = cut_chars(label, 60);
  // Only the exact text "write" mints a writing key; any other scope, typos included, gives a
  // read-only key.
  const std::string scopes = scope == "write" ? "read,write" : "read";
  MintedKey out;
  out.token = std::string(kTokenPrefix) + slugify(slug) + "_" + random_hex(kRandomBytes);
  out.prefix = out.token.substr(0, kShownChars) + "\xE2\x80\xA6";
  SQLite::Statement q(db, "INSERT INTO api_key(label, key_hash, prefix, created_by, scopes) VALUES(?, ?, ?, ?, ?)");
  q.bind(1, label);
  q.bind(2, digest_of(out.token));
  q.bind(3, out.prefix);
  // Without a creator the column is bound NULL. The key then gets no store, and api_actor_id falls
  // back to an active admin or user.
  if (created_by) q.bind(4, *created_by);
  else q.bind(4);
  q.bind(5, scopes);
  q.exec();
  // The plain token exists only in this return value; the table holds its digest and shortened
  // prefix.
  out.id = last_insert_id(db);
  return out;
}

std::optional<KeyContext> resolve_api_key(Context& ctx, std::string_view token) {
  if (token.substr(0, 4) != kTokenPrefix) return std::nullopt;
  const std::string_view rest = token.substr(4);
  // The split is at the last underscore, so a slug that itself contains underscores still parses.
  const auto cut = rest.rfind('_');
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view slug_text = rest.substr(0, cut), random = rest.substr(cut + 1);
  // The random part must be at least 32 lowercase hex characters. Anything else is refused before
  // any company is bound or any database is opened.
  if (random.size() < 32 || random.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;

  const bool cloud = ctx.config().cloud;
  // A token that names no key must not leave the request bound to the company it named.
  auto unbind = [&] {
    // Outside cloud mode this function bound nothing, so there is nothing to clear.
    if (!cloud) return;
    ctx.db.lease.reset();
    ctx.db.active_path.reset();
    ctx.db.current_store.reset();
  };
  try {
    std::optional<std::string> slug;
    if (cloud) {
      if (trim(slug_text).empty()) return std::nullopt;
      slug = slugify(slug_text);
      // Binding comes before connect, so ctx.connect opens the named company's database. A slug
      // that names no company stops here.
      if (!bind_company(ctx.config(), ctx.db, slug)) {
        unbind();
        return std::nullopt;
      }
    }
    Db db = ctx.connect();
    const std::string digest = digest_of(token);
    KeyContext key;
    std::string stored;
    {
      SQLite::Statement q(db,
                          "SELECT id, label, COALESCE(NULLIF(scopes, ''), 'read'), created_by, key_hash FROM api_key "
                          "WHERE key_hash = ? AND revoked_at IS NULL");
      q.bind(1, digest);
      if (!q.executeStep()) {
        unbind();
        return std::nullopt;
      }
      key.key_id = q.getColumn(0).getInt64();
      key.label = q.getColumn(1).getString();
      key.scopes = q.getColumn(2).getString();
      if (!q.getColumn(3).isNull()) key.created_by = q.getColumn(3).getInt64();
      stored = q.getColumn(4).getString();
    }
    // The stored digest is compared once more with secure_equals; a mismatch is handled exactly
    // like an unknown key.
    if (!secure_equals(stored, digest)) {
      unbind();
      return std::nullopt;
    }
    {
      SQLite::Statement q(db, "UPDATE api_key SET last_used_at = datetime('now') WHERE id = ?");
      q.bind(1, key.key_id);
      q.exec();
    }
    key.slug = slug;
    // The company name and currencies come from the bound database, so each company's key reports
    // its own.
    key.company = get_setting(db, "shop_name");
    const CurrencyConfig currencies = currency_config(db);
    key.currency = currencies.primary;
    key.currency2 = currencies.secondary;
    // Documents posted through the key belong to its creator's store.
    std::optional<int64_t> store;
    if (key.created_by) {
      SQLite::Statement q(db, "SELECT store_id FROM app_user WHERE id = ?");
      q.bind(1, *key.created_by);
      if (q.executeStep() && !q.getColumn(0).isNull()) store = q.getColumn(0).getInt64();
    }
    // Assigned even when empty, so a creator without a store, a missing creator row or a key
    // without a creator all clear any store the request held.
    ctx.db.current_store = store;
    return key;
  } catch (...) {
    log_caught("API key resolution");
    unbind();
    return std::nullopt;
  }
}

KeyContext require_api_key(Context& ctx) {
  std::string token;
  const std::string auth = trim(ctx.req.header("Authorization"));
  // The scheme is matched case-insensitively and needs something after it. When Authorization
  // holds anything else, X-API-Key is tried.
  if (auth.size() > 7 && iequals(auth.substr(0, 7), "bearer ")) token = trim(auth.substr(7));
  if (token.empty()) token = trim(ctx.req.header("X-API-Key"));
  std::optional<KeyContext> key;
  if (!token.empty()) key = resolve_api_key(ctx, token);
  Throttle& throttle = ctx.app.throttle();
  if (!key) {
    // Failed tokens, including an absent one, are counted per client address. Past 20 in the
    // window, the answer turns from 401 into 429.
    if (!throttle.hit("apibad:" + ctx.client_addr(), 20, 60))
      throw KeyRefusal(429, "Too many requests", "Retry-After", "30");
    throw KeyRefusal(401, "Invalid or missing API key", "WWW-Authenticate", "Bearer");
  }
  // Good keys are counted per company slug, or "local", and key id, so equal key ids in different
  // companies' databases have separate budgets.
  if (!throttle.hit("api:" + key->slug.value_or("local") + ":" + std::to_string(key->key_id), 120, 60))
    throw KeyRefusal(429, "Rate limit exceeded \xE2\x80\x94 max 120 requests/min per key.", "Retry-After", "10");
  return *key;
}

void require_write(const KeyContext& key) {
  if (!key.can_write())
    throw HttpError(403, "This API key is read-only \xE2\x80\x94 mint a key with the 'write' scope.");
}

std::optional<int64_t> api_actor_id(Db& db, const KeyContext& key) {
  if (key.created_by) {
    // The creator acts only while active, and a NULL active flag counts as active.
    SQLite::Statement q(db, "SELECT id FROM app_user WHERE id = ? AND COALESCE(active, 1) = 1");
    q.bind(1, *key.created_by);
    if (q.executeStep()) return q.getColumn(0).getInt64();
  }
  // Otherwise the lowest-id active admin acts, then the lowest-id active user of any role; the
  // result is none when no user is active.
  for (const char* sql : {"SELECT id FROM app_user WHERE role = 'admin' AND COALESCE(active, 1) = 1 ORDER BY id LIMIT 1",
                          "SELECT id FROM app_user WHERE COALESCE(active, 1) = 1 ORDER BY id LIMIT 1"}) {
    SQLite::Statement q(db, sql);
    if (q.executeStep()) return q.getColumn(0).getInt64();
  }
  return std::nullopt;
}

// ---- Settings page ---------------------------------------------------------------------------

namespace api_detail {

namespace {

json key_rows(Db& db) {
  json out = json::array();
  SQLite::Statement q(db,
                      "SELECT id, label, prefix, COALESCE(NULLIF(scopes, ''), 'read'), created_at, last_used_at, "
                      "revoked_at FROM api_key ORDER BY id DESC");
  while (q.executeStep()) {
    // A throwaway KeyContext reuses can_write on the stored scopes, so the page's write flag
    // follows the same rule as the API.
    const std::string scopes = q.getColumn(3).getString();
    KeyContext k;
    k.scopes = scopes;
    // Ids go to the page as text, and a NULL last-used or revoked time becomes an empty text.
    out.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                   {"label", q.getColumn(1).getString()},
                   {"prefix", q.getColumn(2).getString()},
                   {"scopes", scopes},
                   {"write", k.can_write()},
                   {"created_at", q.getColumn(4).getString()},
                   {"last_used_at", q.getColumn(5).isNull() ? "" : q.getColumn(5).getString()},
                   {"revoked_at", q.getColumn(6).isNull() ? "" : q.getColumn(6).getString()}});
  }
  return out;
}

Response keys_page(Context& ctx, const std::string& new_key) {
  Db db = ctx.connect();
  Response r = ctx.render("settings_api.html", {{"keys", key_rows(db)}, {"new_key", new_key}});
  // The page that shows a new key once must not be kept by any cache.
  r.headers.emplace("Cache-Control", "no-store");
  return r;
}

// The slug written into a new key: the company signed in to (cloud), else the shop name's.
std::string minting_slug(Context& ctx, Db& db) {
  if (ctx.config().cloud) {
    auto it = ctx.session.find("tenant");
    // In cloud mode the session's tenant is used only when it is a text. Otherwise, and outside
    // cloud mode, the shop name is slugified, with a fixed name when the shop name is blank.
    if (it != ctx.session.end() && it->is_string()) return it->get<std::string>();
  }
  const std::string shop = trim(get_setting(db, "shop_name").value_or(""));
  return slugify(shop.empty() ? "quobanta" : shop);
}

}  // namespace

void register_key_pages(Router& r) {
  auto admin = role(ADMIN_ONLY);
  // A key is never taken from the address: it is shown only in the answer that minted it.
  r.get("/settings/api-keys", [](Context& ctx) { return keys_page(ctx, ""); }, {admin});
  r.post(
      "/settings/api-keys/create",
      [](Context& ctx) {
        Db db = ctx.connect();
        // The scope is read when the form omits it. The acting user becomes created_by, which
        // later decides the key's store and actor.
        const MintedKey key = mint_api_key(db, minting_slug(ctx, db), ctx.form_or("label"),
                                           ctx.form_or("scope", "read"), acting_user_id(ctx));
        return keys_page(ctx, key.token);
      },
      {admin});
  r.post(
      "/settings/api-keys/{key_id:int}/revoke",
      [](Context& ctx) {
        Db db = ctx.connect();
        // Only keys not yet revoked are touched, so a second revoke keeps the first time. An
        // unknown id changes nothing and still redirects with the flash.
        SQLite::Statement q(db, "UPDATE api_key SET revoked_at = datetime('now') WHERE id = ? AND revoked_at IS NULL");
        q.bind(1, ctx.path_int("key_id"));
        q.exec();
        ctx.flash(ctx.t("api.revoked"));
        return Response::redirect("/settings/api-keys");
      },
      {admin});
}

}  // namespace api_detail

}  // namespace qb
