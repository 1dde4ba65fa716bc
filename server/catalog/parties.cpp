// Customers and suppliers: the two lists, the party page, create (with an opening balance),
// quick-create, save, deactivate, reactivate and delete.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>

#include "access/access.h"
#include "catalog/catalog.h"
#include "catalog/common.h"
#include "catalog/routes.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"

namespace qb {

using namespace catalog_detail;

namespace {

constexpr const char* kWalkIn = "WALK-IN";
constexpr double kOpeningMin = 0.001;  // smaller opening balances are not written

const char* list_for(const std::string& type) { return type == "S" ? "/suppliers" : "/customers"; }

bool valid_type(const std::string& t) { return t == "C" || t == "S" || t == "B"; }

struct Party {
  int64_t id = 0;
  std::string code, type, name;
};

std::optional<Party> find_party(Db& db, int64_t id) {
  SQLite::Statement st(db, "SELECT id, code, COALESCE(type, ''), name FROM party WHERE id = ?");
  st.bind(1, id);
  if (!st.executeStep()) return std::nullopt;
  return Party{st.getColumn(0).getInt64(), st.getColumn(1).getString(), st.getColumn(2).getString(),
               st.getColumn(3).getString()};
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// ---- GET /customers, GET /suppliers ----------------------------------------------------------

Response party_list(Context& ctx, bool customers) {
  const std::string q = trim(ctx.query_or("q"));
  const bool show_inactive = query_integer(ctx, "inactive", 0) != 0;
  Db db = ctx.connect();
  std::string sql =
      "SELECT p.id, p.code, p.name, p.type, p.phone, COALESCE(b.balance_tmt, 0), COALESCE(p.active, 1) "
      "FROM party p LEFT JOIN v_party_balance b ON b.id = p.id WHERE p.type IN (?1, 'B')";
  if (!show_inactive) sql += " AND COALESCE(p.active, 1) = 1";
  // lower() folds ASCII letters only, on both sides alike.
  if (!q.empty())
    sql += " AND (instr(lower(p.name), lower(?2)) > 0 OR instr(lower(p.code), lower(?2)) > 0"
           " OR instr(lower(COALESCE(p.phone, '')), lower(?2)) > 0)";
  sql += " ORDER BY p.name, p.id";
  SQLite::Statement st(db, sql);
  st.bind(1, customers ? "C" : "S");
  if (!q.empty()) st.bind(2, q);
  json rows = json::array();
  while (st.executeStep()) {
    const double balance = st.getColumn(5).getDouble();
    rows.push_back({{"id", std::to_string(st.getColumn(0).getInt64())},
                    {"code", st.getColumn(1).getString()},
                    {"name", st.getColumn(2).getString()},
                    {"type", text_of(st.getColumn(3))},
                    {"phone", text_of(st.getColumn(4))},
                    {"balance_tmt", format_money(balance)},
                    {"owes_us", balance > EPS_MONEY / 2},
                    {"we_owe", balance < -EPS_MONEY / 2},
                    {"active", st.getColumn(6).getInt() == 1}});
  }
  const std::string kind = customers ? "customers" : "suppliers";
  return ctx.render("parties.html", {{"title", ctx.t(customers ? "parties.customers_title" : "parties.suppliers_title")},
                                     {"rows", rows},
                                     {"kind", kind},
                                     {"is_customers", customers},
                                     {"default_type", customers ? "C" : "S"},
                                     {"q", q},
                                     {"show_inactive", show_inactive},
                                     {"today", today_date()},
                                     {"can_edit", is_manager(ctx)}});
}

Response customers_page(Context& ctx) { return party_list(ctx, true); }
Response suppliers_page(Context& ctx) { return party_list(ctx, false); }

// ---- Creating a party ------------------------------------------------------------------------

struct NewParty {
  std::string code;  // empty: the next code for the type
  std::string type;
  std::string name;
  std::optional<std::string> phone, address, tax_id;
  double credit_limit = 0;
  double opening = 0;
  std::string opening_date;  // validated, never empty
};

// The opening date: blank means today; anything else must be a real date.
std::string opening_date_of(std::string_view typed) {
  const std::string t = trim(typed);
  if (t.empty()) return today_date();
  auto d = parse_date(t);
  if (!d) throw HttpError(400, "opening_balance_date must be a date YYYY-MM-DD");
  return *d;
}

// Inserts the party and its opening-balance row inside the caller's transaction. Returns the id.
int64_t insert_party(Db& db, DbScope& scope, NewParty& p) {
  if (p.code.empty()) p.code = next_party_code(db, p.type[0]);
  try {
    SQLite::Statement st(db,
                         "INSERT INTO party(code, type, name, phone, address, tax_id, credit_limit_tmt, active) "
                         "VALUES(?, ?, ?, ?, ?, ?, ?, 1)");
    st.bind(1, p.code);
    st.bind(2, p.type);
    st.bind(3, p.name);
    bind_text_or_null(st, 4, p.phone);
    bind_text_or_null(st, 5, p.address);
    bind_text_or_null(st, 6, p.tax_id);
    st.bind(7, p.credit_limit);
    st.exec();
  } catch (const SQLite::Exception& e) {
    if ((e.getErrorCode() & 0xFF) == SQLITE_CONSTRAINT && std::string(e.what()).find("party.code") != std::string::npos)
      throw HttpError(400, "Code already exists: " + p.code);
    throw;
  }
  const int64_t id = last_insert_id(db);
  if (std::fabs(p.opening) > kOpeningMin) write_opening_balance(db, scope, id, p.opening, p.opening_date);
  return id;
}

std::string opening_note(const std::string& type, double amount) {
  return std::string(type == "S" ? "Opening AP balance" : "Opening AR balance") + " " + two_decimals(std::fabs(amount)) +
         " TMT";
}

Response party_create(Context& ctx) {
  NewParty p;
  p.type = ctx.form_or("type");
  if (!valid_type(p.type)) throw HttpError(400, "type must be C,S,B");
  p.name = trim(ctx.form_or("name"));
  if (p.name.empty()) throw HttpError(400, "Name required");
  p.code = trim(ctx.form_or("code"));
  p.phone = blank_null(ctx.form_or("phone"));
  p.address = blank_null(ctx.form_or("address"));
  p.tax_id = blank_null(ctx.form_or("tax_id"));
  p.credit_limit = form_number(ctx, "credit_limit_tmt", 0);
  p.opening = form_number(ctx, "opening_balance_tmt", 0);
  p.opening_date = opening_date_of(ctx.form_or("opening_balance_date"));

  Db db = ctx.connect();
  // The party, its opening balance and the audit row stand or fall together.
  run_posting(db, [&] {
    const int64_t id = insert_party(db, ctx.db, p);
    if (std::fabs(p.opening) > kOpeningMin) audit_action(db, ctx, "open_bal", "party", id, opening_note(p.type, p.opening));
  });
  return Response::redirect(list_for(p.type));
}

Response party_quick_create(Context& ctx) {
  const json& body = ctx.body_json();
  if (!body.is_object()) throw HttpError(400, "Request body must be a JSON object");
  NewParty p;
  p.type = upper_ascii(trim(json_text(body, "type")));
  if (!valid_type(p.type)) throw HttpError(400, "type must be C, S or B");
  p.name = trim(json_text(body, "name"));
  if (p.name.empty()) throw HttpError(400, "name required");
  p.code = trim(json_text(body, "code"));
  p.phone = blank_null(json_text(body, "phone"));
  p.address = blank_null(json_text(body, "address"));
  p.credit_limit = json_number(body, "credit_limit_tmt", 0);
  p.opening = json_number(body, "opening_balance_tmt", 0);
  p.opening_date = opening_date_of(json_text(body, "opening_balance_date"));

  Db db = ctx.connect();
  const int64_t id = run_posting(db, [&] {
    const int64_t id = insert_party(db, ctx.db, p);
    audit_action(db, ctx, "party_create_api", "party", id, p.type + " " + p.code);
    return id;
  });
  return Response::json_body({{"id", id}, {"code", p.code}, {"type", p.type}, {"name", p.name}});
}

// ---- GET /parties/{pid} ----------------------------------------------------------------------

Response party_page(Context& ctx) {
  const int64_t pid = ctx.path_int("pid");
  Db db = ctx.connect();
  json p;
  std::string type;
  {
    SQLite::Statement st(db,
                         "SELECT id, code, type, name, phone, address, tax_id, email, credit_limit_tmt, "
                         "COALESCE(active, 1), external_ref FROM party WHERE id = ?");
    st.bind(1, pid);
    if (!st.executeStep()) throw HttpError(404, "Party not found");
    type = text_of(st.getColumn(2));
    p = {{"id", std::to_string(st.getColumn(0).getInt64())},
         {"code", st.getColumn(1).getString()},
         {"type", type},
         {"name", st.getColumn(3).getString()},
         {"phone", text_of(st.getColumn(4))},
         {"address", text_of(st.getColumn(5))},
         {"tax_id", text_of(st.getColumn(6))},
         {"email", text_of(st.getColumn(7))},
         {"credit_limit_tmt", format_money(st.getColumn(8).isNull() ? 0 : st.getColumn(8).getDouble())},
         {"credit_limit_value", number_text(st.getColumn(8).isNull() ? 0 : st.getColumn(8).getDouble())},
         {"active", st.getColumn(9).getInt() == 1},
         {"external_ref", text_of(st.getColumn(10))},
         {"is_walk_in", st.getColumn(1).getString() == kWalkIn},
         {"type_c", type == "C"},
         {"type_s", type == "S"},
         {"type_b", type == "B"}};
  }

  json ledger = json::array();
  {
    DocRefs refs(db, ctx);
    SQLite::Statement st(db,
                         "SELECT id, dated_at, source_table, source_id, debit_tmt, credit_tmt, balance_tmt, notes "
                         "FROM ledger WHERE party_id = ? ORDER BY dated_at DESC, id DESC LIMIT 200");
    st.bind(1, pid);
    while (st.executeStep()) {
      auto d = [&](int i) { return st.getColumn(i).isNull() ? 0.0 : st.getColumn(i).getDouble(); };
      const std::string source = text_of(st.getColumn(2));
      const DocRef ref = refs.of(source, st.getColumn(3).isNull() ? 0 : st.getColumn(3).getInt64());
      ledger.push_back({{"id", std::to_string(st.getColumn(0).getInt64())},
                        {"dated_at", text_of(st.getColumn(1))},
                        {"source_table", source},
                        {"source_id", std::to_string(st.getColumn(3).isNull() ? 0 : st.getColumn(3).getInt64())},
                        {"source", {{"label", ref.label}, {"href", ref.href}}},
                        {"note_extra", text_of(st.getColumn(7)) == ref.number ? "" : text_of(st.getColumn(7))},
                        {"debit_tmt", d(4) > EPS_ZERO ? json(format_money(d(4))) : json("")},
                        {"credit_tmt", d(5) > EPS_ZERO ? json(format_money(d(5))) : json("")},
                        {"balance_tmt", format_money(d(6))},
                        {"notes", text_of(st.getColumn(7))}});
    }
  }

  double balance = 0;
  {
    SQLite::Statement st(db, "SELECT balance_tmt FROM v_party_balance WHERE id = ?");
    st.bind(1, pid);
    if (st.executeStep() && !st.getColumn(0).isNull()) balance = st.getColumn(0).getDouble();
  }

  auto documents = [&](const char* sql, bool with_cogs) {
    json out = json::array();
    SQLite::Statement st(db, sql);
    st.bind(1, pid);
    while (st.executeStep()) {
      auto d = [&](int i) { return st.getColumn(i).isNull() ? 0.0 : st.getColumn(i).getDouble(); };
      json row = {{"id", std::to_string(st.getColumn(0).getInt64())},
                  {"doc_no", st.getColumn(1).getString()},
                  {"doc_date", text_of(st.getColumn(2))},
                  {"total_tmt", format_money(d(3))},
                  {"paid_tmt", format_money(d(4))},
                  {"status", text_of(st.getColumn(5))},
                  {"reversed", text_of(st.getColumn(5)) == "reversed"},
                  {"outstanding", format_money(d(3) - d(4))},
                  {"has_outstanding", std::fabs(d(3) - d(4)) > EPS_MONEY / 2}};
      if (with_cogs) row["cogs_tmt"] = format_money(d(6));
      out.push_back(std::move(row));
    }
    return out;
  };
  json purchases = json::array(), sales = json::array();
  if (type == "S" || type == "B")
    purchases = documents(
        "SELECT id, doc_no, doc_date, total_tmt, paid_tmt, status FROM purchase WHERE supplier_id = ? "
        "ORDER BY doc_date DESC, id DESC",
        false);
  if (type == "C" || type == "B")
    sales = documents(
        "SELECT id, doc_no, doc_date, total_tmt, paid_tmt, status, cogs_tmt FROM sale WHERE customer_id = ? "
        "AND status = 'posted' ORDER BY doc_date DESC, id DESC",
        true);

  return ctx.render("party_detail.html", {{"title", p["name"]},
                                          {"p", p},
                                          {"ledger", ledger},
                                          {"balance", format_money(balance)},
                                          {"owes_us", balance > EPS_MONEY / 2},
                                          {"we_owe", balance < -EPS_MONEY / 2},
                                          {"purchases", purchases},
                                          {"sales", sales},
                                          {"show_purchases", type == "S" || type == "B"},
                                          {"show_sales", type == "C" || type == "B"},
                                          {"list_href", list_for(type)},
                                          {"can_edit", is_manager(ctx)}});
}

// ---- POST /parties/{pid}/save, deactivate, reactivate, delete --------------------------------

Response party_save(Context& ctx) {
  const int64_t pid = ctx.path_int("pid");
  const std::string name = trim(ctx.form_or("name"));
  if (name.empty()) throw HttpError(400, "Name required");
  const std::string type = ctx.form_or("type");
  if (!valid_type(type)) throw HttpError(400, "type must be C, S or B");
  const auto phone = blank_null(ctx.form_or("phone"));
  const auto address = blank_null(ctx.form_or("address"));
  const double credit_limit = form_number(ctx, "credit_limit_tmt", 0);

  Db db = ctx.connect();
  run_posting(db, [&] {
    auto party = find_party(db, pid);
    if (!party) throw HttpError(404, "Party not found");
    if (party->code == kWalkIn) throw HttpError(400, "Walk-in customer is reserved.");
    SQLite::Statement st(db,
                         "UPDATE party SET name = ?, phone = ?, address = ?, credit_limit_tmt = ?, type = ? WHERE id = ?");
    st.bind(1, name);
    bind_text_or_null(st, 2, phone);
    bind_text_or_null(st, 3, address);
    st.bind(4, credit_limit);
    st.bind(5, type);
    st.bind(6, pid);
    st.exec();
    audit_action(db, ctx, "edit", "party", pid, party->code + " \xE2\x86\x92 " + name);
  });
  ctx.flash(ctx.t("flash.party_saved"));
  return Response::redirect("/parties/" + std::to_string(pid));
}

Response set_active(Context& ctx, bool active) {
  const int64_t pid = ctx.path_int("pid");
  Db db = ctx.connect();
  run_posting(db, [&] {
    SQLite::Statement st(db, "UPDATE party SET active = ? WHERE id = ?");
    st.bind(1, active ? 1 : 0);
    st.bind(2, pid);
    st.exec();
    audit_action(db, ctx, active ? "reactivate" : "deactivate", "party", pid, "");
  });
  ctx.flash(ctx.t(active ? "flash.reactivated" : "flash.deactivated"));
  return Response::redirect("/parties/" + std::to_string(pid));
}

Response party_deactivate(Context& ctx) { return set_active(ctx, false); }
Response party_reactivate(Context& ctx) { return set_active(ctx, true); }

Response party_delete(Context& ctx) {
  const int64_t pid = ctx.path_int("pid");
  Db db = ctx.connect();
  // One transaction: a refusal at any point (the reference counts, or a foreign key of a return
  // or an order) leaves the party and its opening balance exactly as they were.
  const std::string type = run_posting(db, [&] {
    auto party = find_party(db, pid);
    if (!party) throw HttpError(404, "Party not found");
    if (party->code == kWalkIn) throw HttpError(400, "Walk-in customer is reserved.");
    struct Ref {
      const char* sql;
      const char* label;
    };
    static const Ref refs[] = {
        {"SELECT COUNT(*) FROM purchase WHERE supplier_id = ?", "purchase(s)"},
        {"SELECT COUNT(*) FROM sale WHERE customer_id = ?", "sale(s)"},
        {"SELECT COUNT(*) FROM payment WHERE party_id = ?", "payment(s)"},
        {"SELECT COUNT(*) FROM lot WHERE supplier_id = ?", "lot(s)"},
        {"SELECT COUNT(*) FROM ledger WHERE party_id = ? AND COALESCE(source_table, '') <> 'open_bal'",
         "transaction ledger entry(ies)"}};
    std::string list;
    for (const auto& r : refs) {
      SQLite::Statement st(db, r.sql);
      st.bind(1, pid);
      st.executeStep();
      const int64_t n = st.getColumn(0).getInt64();
      if (n == 0) continue;
      if (!list.empty()) list += ", ";
      list += std::to_string(n) + " " + r.label;
    }
    if (!list.empty())
      throw HttpError(400, "Can't delete \xE2\x80\x94 references exist: " + list +
                               ". Delete those documents first, or deactivate this party instead.");
    SQLite::Statement open(db, "DELETE FROM ledger WHERE party_id = ? AND source_table = 'open_bal'");
    open.bind(1, pid);
    open.exec();
    SQLite::Statement del(db, "DELETE FROM party WHERE id = ?");
    del.bind(1, pid);
    del.exec();
    audit_action(db, ctx, "delete", "party", pid, party->code + " " + party->name);
    return party->type;
  });
  ctx.flash(ctx.t("flash.party_deleted"));
  return Response::redirect(list_for(type));
}

}  // namespace

void install_party_routes(Router& r) {
  r.get("/customers", customers_page, {signed_in()});
  r.get("/suppliers", suppliers_page, {signed_in()});
  r.post("/parties/new", party_create, {role(MANAGEMENT)});
  r.post("/api/parties/create", party_quick_create, {role(OPERATIONS), sections({"sales", "parties"})});
  r.get("/parties/{pid:int}", party_page, {signed_in()});
  r.post("/parties/{pid:int}/save", party_save, {role(MANAGEMENT)});
  r.post("/parties/{pid:int}/deactivate", party_deactivate, {role(MANAGEMENT)});
  r.post("/parties/{pid:int}/reactivate", party_reactivate, {role(MANAGEMENT)});
  r.post("/parties/{pid:int}/delete", party_delete, {role(MANAGEMENT)});
}

}  // namespace qb
