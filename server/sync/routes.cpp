// The node's sync card: its settings, the exchange state and "Sync now". The HQ key is a secret:
// it is stored but never written back into a page, a flash or a log.
#include "access/access.h"
#include "frame/sql.h"
#include "frame/text.h"
#include "sync/internal.h"
#include "sync/sync.h"

namespace qb {

namespace {

// The card saves and syncs from wherever it is shown: the company settings page or its own.
std::string card_home(Context& ctx) {
  const std::string back = ctx.back_url("/settings/sync");
  const bool from_company = back == "/settings/company" || back.rfind("/settings/company?", 0) == 0;
  return from_company ? "/settings/company" : "/settings/sync";
}

Response sync_page(Context& ctx) {
  Db db = ctx.connect();
  json data = sync_card_view(ctx, db);
  data["title"] = ctx.t("set.sync");
  return ctx.render("settings_sync.html", std::move(data));
}

Response sync_save(Context& ctx) {
  const std::string url = trim(ctx.form_or("sync_hq_url"));
  const std::string key = trim(ctx.form_or("sync_hq_key"));
  const std::string node = sync::upper_code(ctx.form_or("sync_node_code"));
  {
    Db db = ctx.connect();
    Tx tx(db);
    // An empty field keeps what is stored: the key need not be typed again.
    if (!url.empty()) set_setting(db, "sync_hq_url", url);
    if (!key.empty()) set_setting(db, "sync_hq_key", key);
    if (!node.empty()) set_setting(db, "sync_node_code", node);
    tx.commit();
  }
  ctx.flash(ctx.t("set.saved"));
  return Response::redirect(card_home(ctx));
}

Response sync_now(Context& ctx) {
  try {
    Db db = ctx.connect();
    const SyncResult r = sync_with_hq(db);
    ctx.flash(ctx.t("sync.pushed", {{"n", r.pushed}}));
  } catch (const HttpError& e) {
    ctx.flash(ctx.refusal_text(e), "danger");
  } catch (const std::exception& e) {
    ctx.flash(ctx.t("sync.failed") + ": " + e.what(), "danger");
  }
  return Response::redirect(ctx.back_url(card_home(ctx)));
}

}  // namespace

json sync_card_view(Context& ctx, Db& db) {
  const std::string url = trim(get_setting(db, "sync_hq_url").value_or(""));
  const bool key_stored = !trim(get_setting(db, "sync_hq_key").value_or("")).empty();
  const std::string stored_node = sync::upper_code(get_setting(db, "sync_node_code").value_or(""));
  json state = json::array();
  if (table_exists(db, "sync_state")) {
    SQLite::Statement q(db, "SELECT peer, last_out_id, last_in_uid, updated_at FROM sync_state ORDER BY peer");
    while (q.executeStep())
      state.push_back({{"peer", q.getColumn(0).getString()},
                       {"last_out_id", std::to_string(q.getColumn(1).getInt64())},
                       {"last_in_uid", q.getColumn(2).isNull() ? "" : q.getColumn(2).getString()},
                       {"updated_at", q.getColumn(3).isNull() ? "" : q.getColumn(3).getString()}});
  }
  const json* user = ctx.user();
  const std::string role = user ? user->value("role", "") : "";
  return {{"sync",
           {{"url", url},
            {"key_stored", key_stored},
            {"configured", key_stored && !url.empty()},
            {"node", stored_node},
            {"node_hint", ctx.t("sync.node_hint", {{"code", stored_node.empty() ? sync_node_code(db) : stored_node}})},
            {"state", state},
            {"has_state", !state.empty()},
            {"can_edit", role == "admin"},
            {"can_sync", role == "admin" || role == "manager"}}}};
}

namespace sync {

void register_node_pages(Router& r) {
  r.get("/settings/sync", sync_page, {role(MANAGEMENT)});
  r.post("/settings/sync", sync_save, {role(ADMIN_ONLY)});
  r.post("/sync/now", sync_now, {role(MANAGEMENT)});
}

}  // namespace sync

void install_sync(App& app, Api& api) {
  sync::register_node_pages(app.router());
  sync::add_hq_operations(api);
}

}  // namespace qb
