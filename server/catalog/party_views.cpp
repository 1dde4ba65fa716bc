// The party pages' data and operations: every statement about parties that a page needs.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>

#include "catalog/catalog.h"
#include "catalog/parties_internal.h"
#include "frame/num.h"
#include "ledger/documents.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"

namespace qb::catalog_detail {

namespace {

// Compared with the absolute value, so a negative opening counts too: -0.0005 writes nothing, -5
// writes a row.
constexpr double kOpeningMin = 0.001;  // smaller opening balances are not written

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Inserts the party and its opening-balance row inside the caller's transaction. Returns the id.
int64_t insert_party(Context& ctx, Db& db, NewParty& p) {
  // Callers pass a checked one-letter type, so p.type[0] is 'C', 'S' or 'B'; the generated code is
  // written back into p for the caller to report.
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
    // Masking with 0xFF turns the extended code into the primary one; a constraint failure whose
    // message names party.code becomes a 400 refusal quoting the code, and anything else is
    // rethrown.
    if ((e.getErrorCode() & 0xFF) == SQLITE_CONSTRAINT && std::string(e.what()).find("party.code") != std::string::npos)
      throw ctx.refusal(400, "err.code_taken", {{"code", p.code}});
    throw;
  }
  // Read straight after the party insert, before the opening-balance write can insert its own row
  // and move the last insert id.
  const int64_t id = last_insert_id(db);
  if (std::fabs(p.opening) > kOpeningMin) write_opening_balance(db, ctx.db, id, p.opening, p.opening_date);
  return id;
}

// Only "S" gives an AP note, C and B an AR one, with the amount unsigned: type S and -150 give
// "Opening AP balance 150.00 TMT".
std::string opening_note(const std::string& type, double amount) {
  return std::string(type == "S" ? "Opening AP balance" : "Opening AR balance") + " " +
         two_decimals(std::fabs(amount)) + " TMT";
}

// sql must take the party id as its one parameter and return id, doc_no, doc_date, total, paid and
// status, plus cost of goods as column 6 when with_cogs is set; null amounts read as 0.
json documents(Db& db, int64_t pid, const char* sql, bool with_cogs) {
  json out = json::array();
  SQLite::Statement st(db, sql);
  st.bind(1, pid);
  while (st.executeStep()) {
    auto d = [&](int i) { return st.getColumn(i).isNull() ? 0.0 : st.getColumn(i).getDouble(); };
    // Outstanding is total minus paid, e.g. 100 and 40 give 60; has_outstanding holds when it is
    // more than half of EPS_MONEY from zero in either direction, so an overpayment counts too.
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
}

}  // namespace

std::optional<Party> find_party(Db& db, int64_t id) {
  // A null type reads as ""; no row gives nullopt.
  SQLite::Statement st(db, "SELECT id, code, COALESCE(type, ''), name FROM party WHERE id = ?");
  st.bind(1, id);
  if (!st.executeStep()) return std::nullopt;
  return Party{st.getColumn(0).getInt64(), st.getColumn(1).getString(), st.getColumn(2).getString(),
               st.getColumn(3).getString()};
}

// Any type other than "C" binds "S", and both lists keep parties of type B. A null active counts
// as active, in the filter and in the row's flag.
json party_rows(Db& db, const std::string& type, const std::string& q, bool show_inactive) {
  const bool customers = type == "C";
  std::string sql =
      "SELECT p.id, p.code, p.name, p.type, p.phone, COALESCE(b.balance_tmt, 0), COALESCE(p.active, 1) "
      "FROM party p LEFT JOIN v_party_balance b ON b.id = p.id WHERE p.type IN (?1, 'B')";
  if (!show_inactive) sql += " AND COALESCE(p.active, 1) = 1";
  // Case folded for every language, on both sides alike.
  if (!q.empty())
    sql +=
        " AND (instr(fold_case(p.name), ?2) > 0 OR instr(fold_case(p.code), ?2) > 0"
        " OR instr(fold_case(COALESCE(p.phone, '')), ?2) > 0)";
  // The id breaks ties between equal names so the order is stable.
  sql += " ORDER BY p.name, p.id";
  SQLite::Statement st(db, sql);
  st.bind(1, customers ? "C" : "S");
  // ?2 is bound only when the clause using it was appended; a null phone is searched as ''.
  if (!q.empty()) st.bind(2, fold_case(q));
  json rows = json::array();
  while (st.executeStep()) {
    // The LEFT JOIN and COALESCE give 0 for a party missing from v_party_balance; owes_us and
    // we_owe use a band of half of EPS_MONEY around zero.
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
  return rows;
}

// Returns display and edit values side by side: credit_limit_tmt is formatted money,
// credit_limit_value plain number text for the input, and a null limit is 0 in both; is_walk_in
// and the type flags feed the edit form.
std::optional<json> party_record(Db& db, int64_t pid) {
  json p;
  std::string type;
  {
    SQLite::Statement st(db,
                         "SELECT id, code, type, name, phone, address, tax_id, email, credit_limit_tmt, "
                         "COALESCE(active, 1), external_ref FROM party WHERE id = ?");
    st.bind(1, pid);
    if (!st.executeStep()) return std::nullopt;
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

  return p;
}

// Newest first by date then id, at most 200 rows; one DocRefs resolves each row's source table and
// id, a null id taken as 0, into a label and link.
json party_ledger_rows(Db& db, const Context& ctx, int64_t pid) {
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
      // note_extra drops the note when it only repeats the document number; debit and credit at or
      // below EPS_ZERO show blank.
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

  return ledger;
}

double party_balance(Db& db, int64_t pid) {
  SQLite::Statement st(db, "SELECT balance_tmt FROM v_party_balance WHERE id = ?");
  st.bind(1, pid);
  // No row in the view, or a null balance, gives 0.
  if (st.executeStep() && !st.getColumn(0).isNull()) return st.getColumn(0).getDouble();
  return 0;
}

json party_purchases(Db& db, int64_t pid) {
  return documents(db, pid,
                   "SELECT id, doc_no, doc_date, total_tmt, paid_tmt, status FROM purchase WHERE supplier_id = ? "
                   "ORDER BY doc_date DESC, id DESC",
                   false);
}

json party_sales(Db& db, int64_t pid) {
  // Only posted sales; with_cogs reads cogs_tmt as column 6.
  return documents(db, pid,
                   "SELECT id, doc_no, doc_date, total_tmt, paid_tmt, status, cogs_tmt FROM sale WHERE customer_id = ? "
                   "AND status = 'posted' ORDER BY doc_date DESC, id DESC",
                   true);
}

int64_t create_party(Context& ctx, Db& db, NewParty& p, bool from_api) {
  // The party, its opening balance and the audit row stand or fall together.
  return run_posting(db, [&] {
    const int64_t id = insert_party(ctx, db, p);
    // The API path always audits type and code; the form path audits only an opening balance above
    // kOpeningMin, so a form-created party without one gets no audit row here.
    if (from_api)
      audit_action(db, ctx, "party_create_api", "party", id, p.type + " " + p.code);
    else if (std::fabs(p.opening) > kOpeningMin)
      audit_action(db, ctx, "open_bal", "party", id, opening_note(p.type, p.opening));
    return id;
  });
}

void update_party(Context& ctx, Db& db, int64_t pid, const PartyEdit& e) {
  run_posting(db, [&] {
    // The lookup and both checks run inside the update's transaction, so they see the row being
    // changed; the walk-in customer is matched by code.
    auto party = find_party(db, pid);
    if (!party) throw ctx.refusal(404, "err.party_not_found");
    if (party->code == kWalkIn) throw ctx.refusal(400, "err.walk_in_reserved");
    SQLite::Statement st(db,
                         "UPDATE party SET name = ?, phone = ?, address = "
                         "?, credit_limit_tmt = ?, type = ? WHERE id = ?");
    st.bind(1, e.name);
    bind_text_or_null(st, 2, e.phone);
    bind_text_or_null(st, 3, e.address);
    st.bind(4, e.credit_limit);
    st.bind(5, e.type);
    st.bind(6, pid);
    st.exec();
    // The note pairs the party's code with the new name; code and tax id are not changed by this
    // update.
    audit_action(db, ctx, "edit", "party", pid, party->code + " \xE2\x86\x92 " + e.name);
  });
}

void set_party_active(Context& ctx, Db& db, int64_t pid, bool active) {
  run_posting(db, [&] {
    SQLite::Statement st(db, "UPDATE party SET active = ? WHERE id = ?");
    st.bind(1, active ? 1 : 0);
    st.bind(2, pid);
    st.exec();
    audit_action(db, ctx, active ? "reactivate" : "deactivate", "party", pid, "");
  });
}

std::string delete_party(Context& ctx, Db& db, int64_t pid) {
  return run_posting(db, [&] {
    auto party = find_party(db, pid);
    if (!party) throw ctx.refusal(404, "err.party_not_found");
    if (party->code == kWalkIn) throw ctx.refusal(400, "err.walk_in_reserved");
    // reference_list counts each table for this id and names the kinds found; opening-balance
    // ledger rows are left out because they are removed below.
    const std::string list = reference_list(
        db, pid,
        {{"SELECT COUNT(*) FROM purchase WHERE supplier_id = ?", "purchase(s)"},
         {"SELECT COUNT(*) FROM sale WHERE customer_id = ?", "sale(s)"},
         {"SELECT COUNT(*) FROM payment WHERE party_id = ?", "payment(s)"},
         {"SELECT COUNT(*) FROM lot WHERE supplier_id = ?", "lot(s)"},
         {"SELECT COUNT(*) FROM ledger WHERE party_id = ? AND COALESCE(source_table, '') <> 'open_bal'",
          "transaction ledger entry(ies)"}});
    if (!list.empty())
      throw HttpError(400, "Can't delete \xE2\x80\x94 references exist: " + list +
                               ". Delete those documents first, or deactivate this party instead.");
    // Only opening-balance ledger rows remain for the party now; they go before the party so no
    // ledger row is left with its id.
    SQLite::Statement open(db, "DELETE FROM ledger WHERE party_id = ? AND source_table = 'open_bal'");
    open.bind(1, pid);
    open.exec();
    SQLite::Statement del(db, "DELETE FROM party WHERE id = ?");
    del.bind(1, pid);
    del.exec();
    audit_action(db, ctx, "delete", "party", pid, party->code + " " + party->name);
    return party->type;
  });
}

}  // namespace qb::catalog_detail
