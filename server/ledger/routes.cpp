// The exchange-rate page, the secondary currency switch, the period lock, and the currency globals.
#include "access/access.h"
#include "frame/input.h"
#include "frame/log.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"

namespace qb {

namespace {


// Flashes the translated key and redirects to the rate page. Every /fx POST handler ends through
// it, error flashes included.
Response to_fx(Context& ctx, const char* key, const char* level = "success") {
  ctx.flash(ctx.t(key), level);
  return Response::redirect("/fx");
}

// A required rate: a finite number above zero.
double positive_rate(Context& ctx) {
  const double rate = Input::form(ctx).required_number("tmt_per_unit");
  // required_number deals with absent or unreadable input; this adds the sign check, so zero and
  // negatives get 400.
  if (rate <= 0) throw HttpError(400, "rate must be positive");
  return rate;
}

Response fx_page(Context& ctx) {
  Db db = ctx.connect();
  const CurrencyConfig cfg = currency_config(db);
  const std::string today = today_date();
  const double cur_usd = secondary_rate(db, today);

  // The row today's lookup lands on, so the page can mark the rate in force.
  std::optional<int64_t> in_force;
  if (cfg.secondary) {
    // Picks the latest positive rate effective on or before today, with ties broken by the highest
    // id and the currency matched after trimming and uppercasing. Only that id gets in_force
    // below.
    SQLite::Statement q(db,
                        "SELECT id FROM fx_rate WHERE upper(trim(currency)) = ? AND effective_from <= ? "
                        "AND tmt_per_unit > 0 ORDER BY effective_from DESC, id DESC LIMIT 1");
    q.bind(1, *cfg.secondary);
    q.bind(2, today);
    if (q.executeStep()) in_force = q.getColumn(0).getInt64();
  }

  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT id, effective_from, currency, tmt_per_unit, source FROM fx_rate "
                      "ORDER BY effective_from DESC, currency");
  while (q.executeStep()) {
    int64_t id = q.getColumn(0).getInt64();
    std::string ccy = q.getColumn(2).getString();
    // Ids go out as strings. is_secondary marks every row of the configured second currency.
    rows.push_back({{"id", std::to_string(id)},
                    {"effective_from", q.getColumn(1).getString()},
                    {"currency", ccy},
                    {"tmt_per_unit", number_text(q.getColumn(3).getDouble())},
                    {"source", q.getColumn(4).isNull() ? "" : q.getColumn(4).getString()},
                    {"is_secondary", cfg.secondary && *cfg.secondary == ccy},
                    {"in_force", in_force && *in_force == id}});
  }
  // default_currency falls back to USD when no second currency is set. can_switch follows
  // is_admin, in line with the ADMIN_ONLY switch routes.
  return ctx.render("fx.html", {{"title", ctx.t("fx.title")},
                                {"rows", rows},
                                {"today", today},
                                {"cur_usd", number_text(cur_usd)},
                                {"primary", cfg.primary},
                                {"secondary", cfg.secondary ? json(*cfg.secondary) : json(nullptr)},
                                {"default_currency", cfg.secondary.value_or("USD")},
                                {"can_switch", ctx.is_admin()}});
}

Response fx_save(Context& ctx) {
  const double rate = positive_rate(ctx);
  const std::string day = Input::form(ctx).required_date("effective_from");
  std::string typed = trim(ctx.form_or("currency", "USD"));
  // A missing or blank currency becomes USD before cleaning.
  auto ccy = clean_currency_code(typed.empty() ? "USD" : typed);
  if (!ccy) throw HttpError(400, "currency must be a code of 2 to 8 letters or digits");
  std::string source = trim(ctx.form_or("source"));

  Db db = ctx.connect();
  // The upsert and its audit row commit together. The ON CONFLICT on date and currency makes a
  // second save for the same day replace both rate and source.
  Tx tx(db);
  SQLite::Statement up(db,
                       "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit, source) VALUES(?, ?, ?, ?) "
                       "ON CONFLICT(effective_from, currency) DO UPDATE SET tmt_per_unit = excluded.tmt_per_unit, "
                       "source = excluded.source");
  up.bind(1, day);
  up.bind(2, *ccy);
  up.bind(3, rate);
  // An empty source is stored as NULL.
  if (source.empty()) up.bind(4);
  else up.bind(4, source);
  up.exec();
  audit_action(db, ctx, "fx_save", "fx_rate", 0, *ccy + " " + number_text(rate) + " " + day);
  tx.commit();
  return to_fx(ctx, "flash.fx_saved");
}

Response secondary_enable(Context& ctx) {
  auto code = clean_currency_code(ctx.form_or("code"));
  auto rate = parse_number(ctx.form_or("tmt_per_unit"));
  Db db = ctx.connect();
  const CurrencyConfig cfg = currency_config(db);
  // A bad code, a missing or non-positive rate, or the primary code itself flash an error instead
  // of throwing, before any transaction opens.
  if (!code || !rate || *rate <= 0 || *code == cfg.primary) return to_fx(ctx, "cur.bad_second", "danger");
  const std::string day = Input::form(ctx).date("effective_from", today_date());

  Tx tx(db);
  // On conflict only the rate changes, so an existing row keeps its source.
  SQLite::Statement up(db,
                       "INSERT INTO fx_rate(effective_from, currency, tmt_per_unit, source) "
                       "VALUES(?, ?, ?, 'second currency') "
                       "ON CONFLICT(effective_from, currency) DO UPDATE SET tmt_per_unit = excluded.tmt_per_unit");
  up.bind(1, day);
  up.bind(2, *code);
  up.bind(3, *rate);
  up.exec();
  // The rate row and the setting change commit in one transaction, so the switch never lands
  // without its rate.
  set_setting(db, "cur_secondary", *code);
  audit_action(db, ctx, "currency_secondary_on", "app_setting", 0, *code + " @ " + number_text(*rate));
  tx.commit();
  return to_fx(ctx, "cur.second_enabled");
}

Response secondary_disable(Context& ctx) {
  Db db = ctx.connect();
  Tx tx(db);
  // Disabling stores an empty setting and leaves every fx_rate row in place.
  set_setting(db, "cur_secondary", "");
  audit_action(db, ctx, "currency_secondary_off", "app_setting", 0, "");
  tx.commit();
  return to_fx(ctx, "cur.second_disabled");
}

Response lock_books_impl(Context& ctx) {
  std::string typed = trim(ctx.form_or("lock_date"));
  std::optional<std::string> day;
  // Blank input clears the lock. Otherwise the date must parse and lie strictly before today,
  // compared as normalised text.
  if (!typed.empty()) {
    day = parse_date(typed);
    if (!day) throw ctx.refusal(400, "set.err_lock_date");
    if (!(*day < today_date())) throw ctx.refusal(400, "set.err_lock_past");
  }
  Db db = ctx.connect();
  Tx tx(db);
  if (day) {
    set_setting(db, "books_locked_before", *day);
  } else {
    // Deleting the key and a blank value both read as no lock in books_locked_before.
    SQLite::Statement del(db, "DELETE FROM app_setting WHERE key = 'books_locked_before'");
    del.exec();
  }
  audit_action(db, ctx, "books_lock", "app_setting", 0, day ? *day : "unlocked");
  tx.commit();
  ctx.flash(ctx.t("set.saved"));
  return Response::redirect("/settings/company");
}

// Template globals never fail a page: an unreadable company gives the fixed fallbacks.
template <class F>
json or_default(Context& ctx, F&& read, json fallback) {
  // Any exception, a failed connect included, is logged and replaced by the fallback.
  try {
    Db db = ctx.connect();
    return read(db);
  } catch (...) {
    log_caught("page global");
    return fallback;
  }
}

}  // namespace

void register_currency_globals(Templates& t) {
  t.add_value("cur_primary", [](Context& ctx) {
    return or_default(ctx, [](Db& db) { return json(currency_config(db).primary); }, "USD");
  });
  t.add_value("cur_secondary", [](Context& ctx) {
    return or_default(
        ctx, [](Db& db) {
          auto s = currency_config(db).secondary;
          return s ? json(*s) : json(nullptr);
        },
        nullptr);
  });
  // {{#cur_label}}USD{{/cur_label}} or {{#cur_label}}{{display_ccy}}{{/cur_label}}
  t.add_lambda("cur_label", [](Context& ctx, const std::string& inner) {
    // Inner text 'USD' renders the second currency's code when one is set; any other inner text
    // renders the primary. The result is HTML-escaped.
    const std::string token = trim(inner);
    json code = or_default(
        ctx, [&](Db& db) {
          CurrencyConfig cfg = currency_config(db);
          return json(token == "USD" && cfg.secondary ? *cfg.secondary : cfg.primary);
        },
        "USD");
    return html_escape(code.get<std::string>());
  });
  // fx_now and current_fx_usd share one reader, which calls secondary_rate with no date.
  auto rate_now = [](Context& ctx) {
    return or_default(ctx, [](Db& db) { return json(number_text(secondary_rate(db))); }, "20.0");
  };
  t.add_value("fx_now", rate_now);
  t.add_value("current_fx_usd", rate_now);
}

// Gives the file-local lock_books_impl an external name.
Response lock_books(Context& ctx) { return lock_books_impl(ctx); }

void install_ledger(App& app) {
  Router& r = app.router();
  // Reading and saving rates needs MANAGEMENT; switching the second currency needs ADMIN_ONLY.
  r.get("/fx", fx_page, {role(MANAGEMENT)});
  r.post("/fx/save", fx_save, {role(MANAGEMENT)});
  r.post("/fx/secondary/enable", secondary_enable, {role(ADMIN_ONLY)});
  r.post("/fx/secondary/disable", secondary_disable, {role(ADMIN_ONLY)});
  register_currency_globals(app.templates());
}

}  // namespace qb
