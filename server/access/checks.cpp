/*
 * Enforces access on each request. The sign-in check reloads the session's user from its app_user
 * row, ends any session whose row, username or session epoch no longer matches, sets the
 * connection's current store and applies the section gate by path. The role and section checks
 * build on it. Each guard pairs a check that runs in a request with a predicate over a bare user
 * record, which the menu asks without running anything. The epoch helpers sign every session out
 * by replacing one stored setting, which begin_session copies into each new session.
 */
#include <algorithm>

#include "access/access.h"
#include "frame/config.h"
#include "frame/crypto.h"

namespace qb {

json sign_in_check(Context& ctx) {
  const json* u = ctx.user();
  if (!u) throw HttpError::redirect("/login");
  const Config& cfg = ctx.config();
  // In cloud mode the session's tenant is bound first; a missing or unbindable tenant clears the
  // whole session and redirects to sign-in.
  if (cfg.cloud) {
    std::optional<std::string> tenant;
    if (auto it = ctx.session.find("tenant"); it != ctx.session.end() && it->is_string()) tenant = it->get<std::string>();
    if (!bind_company(cfg, ctx.db, tenant)) {
      ctx.session = json::object();
      throw HttpError::redirect("/login");
    }
  }
  // Rights come from the row, not from the copy taken at sign-in: a demotion or deactivation
  // takes effect on the user's next request.
  const int64_t id = u->value("id", int64_t{0});
  const std::string username = u->value("username", "");
  json fresh;
  {
    Db db = ctx.connect();
    auto q = db.cached(
        "SELECT username, full_name, role, sections, store_id, active, "
        "(SELECT value FROM app_setting WHERE key='session_epoch') FROM app_user WHERE id=?");
    q.bind(1, id);
    auto epoch = [&] {
      auto it = ctx.session.find("epoch");
      return it != ctx.session.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Any one of these ends the session: no row, an inactive row, a username changed since
    // sign-in, or a stored epoch that differs from the session's. A missing epoch on either side
    // compares as empty text, so a company that never set one keeps sessions that carry none.
    if (!q.executeStep() || q.getColumn(5).getInt64() != 1 || q.getColumn(0).getString() != username ||
        (q.getColumn(6).isNull() ? std::string() : q.getColumn(6).getString()) != epoch()) {
      ctx.session = json::object();
      throw HttpError::redirect("/login");
    }
    fresh = {{"id", id},
             {"username", q.getColumn(0).getString()},
             {"full_name", q.getColumn(1).getString()},
             {"role", q.getColumn(2).getString()},
             {"sections", sections_json(q.getColumn(3).getString())},
             {"store_id", q.getColumn(4).isNull() ? json(nullptr) : json(q.getColumn(4).getInt64())}};
  }
  // The session is assigned only when the refreshed record differs from it, for example after a
  // demotion or a store change.
  if (ctx.session["user"] != fresh) ctx.session["user"] = fresh;
  // The connection's current store follows the row, and a null store_id clears it.
  if (fresh["store_id"].is_null()) ctx.db.current_store.reset();
  else ctx.db.current_store = fresh["store_id"].get<int64_t>();

  // Paths outside every section pass. A section path is refused with 403 unless the fresh record
  // allows it, so a change to a user's sections also applies on their next request.
  if (auto section = section_of_path(ctx.req.path); section && !may_use_section(&fresh, *section))
    throw ctx.refusal(403, "err.section_gate");
  return fresh;
}

// A new random value matches no epoch held in existing sessions, so each of them fails its next
// sign-in check.
void sign_out_everyone(Db& db) { set_setting(db, SESSION_EPOCH_KEY, random_hex(16)); }

std::optional<std::string> session_epoch(Db& db) { return get_setting(db, SESSION_EPOCH_KEY); }

void begin_session(Context& ctx, Db& db, json user) {
  ctx.session["user"] = std::move(user);
  // With no epoch stored, the session carries none, which matches the empty-text comparison in the
  // sign-in check.
  if (auto epoch = session_epoch(db)) ctx.session["epoch"] = *epoch;
  else ctx.session.erase("epoch");
}

void require_role(Context& ctx, const RoleSet& roles) {
  // The full sign-in check runs first, so a role check also refreshes the user and applies the
  // section gate; the role is read from the refreshed record.
  json user = sign_in_check(ctx);
  std::string r = user.value("role", "");
  if (std::find(roles.begin(), roles.end(), r) == roles.end())
    throw ctx.refusal(403, "err.role");
}

// Reads the session's user without a sign-in check. It passes if any listed section is allowed and
// refuses on an empty list. Because may_use_section passes a null user, this check alone does not
// demand sign-in.
void require_section(Context& ctx, const std::vector<std::string>& any_of) {
  const json* u = ctx.user();
  for (const auto& s : any_of)
    if (may_use_section(u, s)) return;
  throw ctx.refusal(403, "err.sections");
}

namespace {

// What the sign-in check's section gate lets through, told from the user record.
bool passes_gate(const json* user, std::string_view path) {
  // Unlike may_use_section, a missing user fails here, so no page is offered to a visitor who is
  // signed out.
  if (!user) return false;
  auto section = section_of_path(path);
  return !section || may_use_section(user, *section);
}

}  // namespace

Guard signed_in() {
  return Guard([](Context& ctx) { sign_in_check(ctx); }, passes_gate);
}

Guard role(RoleSet roles) {
  // The gate runs first and fails on a null user, so value() is only called on a user that exists.
  Guard::Permits permits = [roles](const json* user, std::string_view path) {
    return passes_gate(user, path) &&
           std::find(roles.begin(), roles.end(), user->value("role", "")) != roles.end();
  };
  return Guard([roles = std::move(roles)](Context& ctx) { require_role(ctx, roles); }, std::move(permits));
}

Guard sections(std::vector<std::string> any_of) {
  // The path is ignored, and a null user passes here because may_use_section lets it through.
  Guard::Permits permits = [any_of](const json* user, std::string_view) {
    return std::any_of(any_of.begin(), any_of.end(), [&](const std::string& s) { return may_use_section(user, s); });
  };
  return Guard([any_of = std::move(any_of)](Context& ctx) { require_section(ctx, any_of); }, std::move(permits));
}

}  // namespace qb
