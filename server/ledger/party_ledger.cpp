// Party-ledger rows, the running-balance repair, balances, opening balances, the backdated
// cascade and the live-posting entry points.
#include "ledger/party_ledger.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "frame/num.h"
#include "frame/sql.h"
#include "frame/text.h"
#include "ledger/ledger.h"

namespace qb {

namespace {

std::string valid_date(std::string_view text, const char* what) {
  auto d = parse_date(text);
  if (!d) throw std::invalid_argument(std::string(what) + " must be YYYY-MM-DD, got '" + std::string(text) + "'");
  return *d;
}

// A place in a party's chain, (dated_at, id) order. Id 0 stands for the start of the day; an
// empty date for the start of the whole history.
struct ChainPoint {
  std::string date;
  int64_t id = 0;
};

// SQL over the party's rows (?1) at or after a place of its chain (?2, ?3), as two index ranges:
// the rest of the place's day from its id on, and every later day. Rows without a date sort
// first in the chain, so they are never at or after a dated place.
std::string at_or_after(const std::string& columns, bool whole_history) {
  if (whole_history) return "SELECT " + columns + " FROM ledger WHERE party_id = ?1";
  return "SELECT " + columns + " FROM ledger WHERE party_id = ?1 AND dated_at = ?2 AND id >= ?3 UNION ALL SELECT " +
         columns + " FROM ledger WHERE party_id = ?1 AND dated_at > ?2";
}

void bind_place(SQLite::Statement& q, int64_t party_id, const ChainPoint& from) {
  q.bind(1, party_id);
  if (from.date.empty()) return;
  q.bind(2, from.date);
  q.bind(3, from.id);
}

// Recomputes every running balance of the party in (dated_at, id) order, so that a stale chain
// is put right whatever place changed. Only rows whose stored balance differs are written.
void repair_chain(Db& db, int64_t party_id) {
  struct Row {
    int64_t id;
    double delta;
    std::optional<double> stored;
  };
  std::vector<Row> rows;
  {
    auto q = db.cached(
        "SELECT id, COALESCE(debit_tmt, 0) - COALESCE(credit_tmt, 0), balance_tmt FROM ledger "
        "WHERE party_id = ? ORDER BY dated_at, id");
    q.bind(1, party_id);
    while (q.executeStep()) {
      Row r{q.getColumn(0).getInt64(), q.getColumn(1).getDouble(), std::nullopt};
      if (!q.getColumn(2).isNull()) r.stored = q.getColumn(2).getDouble();
      rows.push_back(r);
    }
  }
  auto upd = db.cached("UPDATE ledger SET balance_tmt = ? WHERE id = ?");
  double running = 0;
  for (const auto& r : rows) {
    running += r.delta;
    if (r.stored && *r.stored == running) continue;
    upd.bind(1, running);
    upd.bind(2, r.id);
    upd.exec();
    upd.reset();
  }
}

// The store each re-posted document is attributed to reaches the insert trigger only through
// the scope the connection reads; a different scope would stamp the caller's store silently.
void require_bound_scope(Db& db, const DbScope& scope) {
  auto q = db.cached( "SELECT current_store()");
  q.executeStep();
  std::optional<int64_t> seen;
  if (!q.getColumn(0).isNull()) seen = q.getColumn(0).getInt64();
  if (seen != scope.current_store)
    throw std::logic_error("the connection does not read the given scope's current store");
}

void replay_sale_in_store(Db& db, DbScope& scope, const SaleDoc& sale) {
  clear_gl_for(db, "sale", sale.id);
  StoreOverride store(scope, sale.store_id);
  require_bound_scope(db, scope);
  replay_sale_gl(db, sale);
}

void replay_payment_in_store(Db& db, DbScope& scope, const BillPaymentDoc& payment) {
  clear_gl_for(db, "payment", payment.id);
  StoreOverride store(scope, payment.store_id);
  require_bound_scope(db, scope);
  replay_payment_bill_gl(db, payment);
}

// The first place of one document's rows in the party's chain (its earliest date and lowest
// row id), or none when it has no row.
std::optional<ChainPoint> first_row(Db& db, int64_t party_id, std::string_view source_table, int64_t source_id) {
  auto q = db.cached(
      "SELECT MIN(dated_at), MIN(id), COUNT(*) FROM ledger "
      "WHERE source_table = ? AND source_id = ? AND party_id = ?");
  q->bind(1, std::string(source_table));
  q->bind(2, source_id);
  q->bind(3, party_id);
  q->executeStep();
  if (q->getColumn(2).getInt64() == 0) return std::nullopt;
  const std::string date = q->getColumn(0).isNull() ? std::string() : q->getColumn(0).getString();
  auto d = parse_date(date);
  // An unreadable stored date re-derives the whole history.
  if (!d) return ChainPoint{};
  return ChainPoint{*d, q->getColumn(1).getInt64()};
}

// The date from which a change of the chain is re-derived: the row's own date, or the whole
// history ("" sorts before every date) when a stored date does not read as one.
std::string cascade_start(const std::string& stored) {
  auto d = parse_date(stored);
  return d ? *d : std::string();
}

void cascade(Db& db, DbScope& scope, int64_t party_id, const ChainPoint& from);

// A document that lands at the end of the chain re-derives only itself: nothing after it
// depends on the balance it changed.
void repair_and_cascade(Db& db, DbScope& scope, int64_t party_id, const ChainPoint& from) {
  repair_chain(db, party_id);
  cascade(db, scope, party_id, from);
}

}  // namespace

// ---- Rows ------------------------------------------------------------------------------------

int64_t insert_ledger_row(Db& db, const LedgerRow& row) {
  if (std::find(LEDGER_SOURCES.begin(), LEDGER_SOURCES.end(), row.source_table) == LEDGER_SOURCES.end())
    throw std::invalid_argument("no party-ledger rows for '" + row.source_table + "'");
  const std::string dated = valid_date(row.dated_at, "party-ledger date");
  if (!std::isfinite(row.debit_tmt) || !std::isfinite(row.credit_tmt) || row.debit_tmt < 0 || row.credit_tmt < 0)
    throw std::invalid_argument("party-ledger amounts must be positive numbers");
  if (row.debit_tmt >= EPS_ZERO && row.credit_tmt >= EPS_ZERO)
    throw std::invalid_argument("a party-ledger row is either a debit or a credit");
  require_transaction(db, "a party-ledger row");
  auto q = db.cached(
                      "INSERT INTO ledger(party_id, dated_at, source_table, source_id, debit_tmt, credit_tmt, "
                      "balance_tmt, notes) VALUES(?, ?, ?, ?, ?, ?, 0, ?)");
  q.bind(1, row.party_id);
  q.bind(2, dated);
  q.bind(3, row.source_table);
  q.bind(4, row.source_id);
  q.bind(5, row.debit_tmt);
  q.bind(6, row.credit_tmt);
  q.bind(7, row.notes);
  q.exec();
  return db.getLastInsertRowid();
}

std::vector<PartyDate> delete_ledger_rows(Db& db, std::string_view source_table, int64_t source_id) {
  require_transaction(db, "removing party-ledger rows");
  std::vector<PartyDate> out;
  {
    auto q = db.cached(
                        "SELECT party_id, MIN(dated_at) FROM ledger WHERE source_table = ? AND source_id = ? "
                        "GROUP BY party_id ORDER BY party_id");
    q.bind(1, std::string(source_table));
    q.bind(2, source_id);
    while (q.executeStep()) {
      const std::string first = q.getColumn(1).isNull() ? "" : q.getColumn(1).getString();
      out.push_back({q.getColumn(0).getInt64(), cascade_start(first)});
    }
  }
  auto del = db.cached( "DELETE FROM ledger WHERE source_table = ? AND source_id = ?");
  del.bind(1, std::string(source_table));
  del.bind(2, source_id);
  del.exec();
  return out;
}

// ---- Chain and balances ----------------------------------------------------------------------

void rebuild_party_running_balance(Db& db, DbScope& scope, int64_t party_id, std::string_view from_date) {
  require_transaction(db, "the running-balance repair");
  // An empty date re-derives the whole history.
  const std::string from = trim(from_date).empty() ? std::string() : valid_date(from_date, "repair date");
  repair_and_cascade(db, scope, party_id, ChainPoint{from, 0});
}

double ledger_balance_before(Db& db, int64_t party_id, std::string_view source_table, int64_t source_id) {
  std::optional<std::string> date;
  int64_t first_id = 0;
  {
    auto q = db.cached(
                        "SELECT id, dated_at FROM ledger WHERE party_id = ? AND source_table = ? AND source_id = ? "
                        "ORDER BY id LIMIT 1");
    q.bind(1, party_id);
    q.bind(2, std::string(source_table));
    q.bind(3, source_id);
    if (!q.executeStep()) return 0.0;
    first_id = q.getColumn(0).getInt64();
    if (!q.getColumn(1).isNull()) date = q.getColumn(1).getString();
  }
  // Same order as the chain: rows without a date sort first.
  auto q = db.cached(
                      "SELECT balance_tmt FROM ledger WHERE party_id = ?1 AND ((dated_at IS NULL AND ?2 IS NOT NULL) "
                      "OR dated_at < ?2 OR (dated_at IS ?2 AND id < ?3)) ORDER BY dated_at DESC, id DESC LIMIT 1");
  q.bind(1, party_id);
  if (date)
    q.bind(2, *date);
  else
    q.bind(2);
  q.bind(3, first_id);
  if (!q.executeStep() || q.getColumn(0).isNull()) return 0.0;
  return q.getColumn(0).getDouble();
}

double customer_ar_balance_tmt(Db& db, int64_t party_id) {
  auto q = db.cached( "SELECT balance_tmt FROM ledger WHERE party_id = ? ORDER BY dated_at DESC, id DESC LIMIT 1");
  q.bind(1, party_id);
  if (!q.executeStep() || q.getColumn(0).isNull()) return 0.0;
  return q.getColumn(0).getDouble();
}

bool write_opening_balance(Db& db, DbScope& scope, int64_t party_id, double amount, std::string_view dated_at) {
  if (!std::isfinite(amount)) throw std::invalid_argument("opening balance must be a number");
  const double value = std::fabs(amount);
  if (value <= EPS_PARTY) return false;
  std::string type;
  {
    auto q = db.cached( "SELECT type FROM party WHERE id = ?");
    q.bind(1, party_id);
    if (!q.executeStep()) throw std::invalid_argument("no party #" + std::to_string(party_id));
    type = q.getColumn(0).isNull() ? "" : trim(q.getColumn(0).getString());
  }
  const bool supplier = type == "S";
  const std::string dated = valid_date(dated_at, "opening balance date");
  insert_ledger_row(db, {.party_id = party_id,
                         .dated_at = dated,
                         .source_table = "open_bal",
                         .source_id = 0,
                         .debit_tmt = supplier ? 0.0 : value,
                         .credit_tmt = supplier ? value : 0.0,
                         .notes = supplier ? "Opening AP balance" : "Opening AR balance"});
  rebuild_party_running_balance(db, scope, party_id, dated);
  return true;
}

// ---- The cascade -----------------------------------------------------------------------------

void replay_party_gl_from(Db& db, DbScope& scope, int64_t party_id, std::string_view from_date) {
  require_transaction(db, "the backdated cascade");
  cascade(db, scope, party_id, ChainPoint{valid_date(from_date, "cascade date"), 0});
}

namespace {

void cascade(Db& db, DbScope& scope, int64_t party_id, const ChainPoint& from) {
  struct Doc {
    std::string table;
    int64_t id;
    std::string first_date;
    int64_t first_id;
  };
  std::vector<Doc> docs;
  {
    // The documents with a row at or after the changed place ...
    const bool whole = from.date.empty();
    auto q = db.cached("SELECT DISTINCT source_table, source_id FROM (" +
                       at_or_after("source_table, source_id", whole) + ") WHERE source_table IN ('sale', 'payment')");
    bind_place(q, party_id, from);
    while (q->executeStep()) docs.push_back({q->getColumn(0).getString(), q->getColumn(1).getInt64(), "", 0});
  }
  // ... each keyed by its earliest row: the chain's order.
  {
    auto q = db.cached(
        "SELECT MIN(dated_at), MIN(id) FROM ledger WHERE source_table = ? AND source_id = ? AND party_id = ?");
    for (auto& d : docs) {
      q->bind(1, d.table);
      q->bind(2, d.id);
      q->bind(3, party_id);
      q->executeStep();
      d.first_date = q->getColumn(0).isNull() ? std::string() : q->getColumn(0).getString();
      d.first_id = q->getColumn(1).getInt64();
      q->reset();
    }
  }
  std::sort(docs.begin(), docs.end(), [](const Doc& a, const Doc& b) {
    return std::tie(a.first_date, a.first_id) < std::tie(b.first_date, b.first_id);
  });
  for (const auto& d : docs) {
    if (d.table == "sale") {
      auto sale = load_sale_doc(db, d.id);
      if (!sale || sale->status != "posted") continue;
      replay_sale_in_store(db, scope, *sale);
    } else {
      auto payment = load_payment_doc(db, d.id);
      if (!payment || payment->status != "posted" || payment->kind != "bill" || payment->direction != "in") continue;
      replay_payment_in_store(db, scope, *payment);
    }
  }
}

}  // namespace

// ---- Live posting ----------------------------------------------------------------------------

void post_sale_gl(Db& db, DbScope& scope, int64_t sale_id) {
  require_transaction(db, "posting a sale");
  auto sale = load_sale_doc(db, sale_id);
  if (!sale) throw std::invalid_argument("no sale #" + std::to_string(sale_id));
  if (sale->status != "posted") throw std::invalid_argument("sale " + sale->doc_no + " is not posted");
  if (auto first = first_row(db, sale->customer_id, "sale", sale->id)) {
    repair_and_cascade(db, scope, sale->customer_id, *first);
    return;
  }
  replay_sale_in_store(db, scope, *sale);
}

void post_bill_payment_gl(Db& db, DbScope& scope, int64_t payment_id) {
  require_transaction(db, "posting a payment");
  auto payment = load_payment_doc(db, payment_id);
  if (!payment) throw std::invalid_argument("no payment #" + std::to_string(payment_id));
  if (payment->kind != "bill") throw std::invalid_argument("payment " + payment->doc_no + " is not a bill payment");
  if (payment->status != "posted") throw std::invalid_argument("payment " + payment->doc_no + " is not posted");
  bool posted_by_cascade = false;
  if (payment->party_id) {
    if (auto first = first_row(db, *payment->party_id, "payment", payment->id)) {
      repair_and_cascade(db, scope, *payment->party_id, *first);
      posted_by_cascade = payment->direction == "in";
    }
  }
  if (!posted_by_cascade) replay_payment_in_store(db, scope, *payment);
}

}  // namespace qb
