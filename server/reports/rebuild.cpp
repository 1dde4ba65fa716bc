// The general-ledger rebuild, the opening-balance journals and the soundness gate.
#include "reports/rebuild.h"

#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

#include "frame/columns.h"
#include "frame/num.h"
#include "frame/sql.h"
#include "frame/text.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "reports/balance_sheet.h"
#include "store/store.h"

namespace qb {

namespace {

// Where the suspense of every opening journal sits.
constexpr const char* SUSPENSE = "9999";
// The opening date when the company has no secondary rate to date it by.
constexpr const char* GO_LIVE = "2026-04-30";

// Two-decimal text for the amounts that the gate puts into its error messages and into the values
// attached to its errors.
std::string two(double v) { return fixed_text(v, 2); }

// A stored date as the pair writer takes it; the opening date when it is not a date.
std::string day_or(const SQLite::Column& c, const std::string& fallback) {
  // The whole stored text is tried as a date first. A value carrying a time after the date fails
  // that parse, so its first ten characters are tried next. Text of ten characters or fewer that
  // does not parse, including empty text, takes the fallback.
  if (auto d = parse_date(text_or_empty(c))) return *d;
  const std::string text = text_or_empty(c);
  if (text.size() > 10)
    if (auto d = parse_date(text.substr(0, 10))) return *d;
  return fallback;
}

// Every rebuilt row goes through here: one call gives post_gl a single amount with a debit code
// and a credit code, tagged with the source table and id so each row traces back to its document.
void pair(Db& db, const std::string& dated_at, const char* source_table, int64_t source_id, const std::string& debit,
          const std::string& credit, double amount, std::string memo) {
  post_gl(db, {.dated_at = dated_at,
               .source_table = source_table,
               .source_id = source_id,
               .debit_coa = debit,
               .credit_coa = credit,
               .amount_tmt = amount,
               .memo = std::move(memo)});
}

// A count whose query yields no value counts as zero; it is used only to size the progress total.
int64_t count_of(Db& db, const char* sql) { return query_int(db, sql).value_or(0); }

// The cash code of every money account, read once; a missing account counts as cash (1000).
class CashCodes {
 public:
  // Reads every money account once, so each document can map its account id to a cash code without
  // running its own query; account_coa turns the account's kind into that code.
  explicit CashCodes(Db& db) {
    SQLite::Statement q(db, "SELECT id, kind FROM account");
    while (q.executeStep()) codes_[q.getColumn(0).getInt64()] = account_coa(text_or_empty(q.getColumn(1)));
  }
  // Any id missing from the map gets 1000, for callers that must always post a cash side.
  std::string operator()(int64_t account_id) const { return existing(account_id).value_or("1000"); }
  // Only for an account that exists: a refund to a deleted account posts no cash pair.
  std::optional<std::string> existing(int64_t account_id) const {
    auto it = codes_.find(account_id);
    return it == codes_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

 private:
  // Account id to cash code, filled only by the constructor.
  std::map<int64_t, std::string> codes_;
};

// Reports progress every so many documents, and once at the end.
struct Meter {
  // Held by reference, so the callback passed to the rebuild must outlive the meter; an empty
  // callback turns all reporting off.
  const RebuildProgress& progress;
  int64_t total = 0;
  int64_t done = 0;
  void tick() {
    ++done;
    // Example: with a total of 1000 the callback fires at 256, 512 and 768; the closing call with
    // the full total is made by the rebuild after its last loop.
    if (progress && done % 256 == 0) progress(done, total);
  }
};

// Net credit of one account over the whole ledger, with no date limit, in either the primary or
// the secondary columns; TOTAL gives 0 when the account has no rows.
double net_credit(Db& db, const char* code, bool secondary) {
  SQLite::Statement q(db, secondary ? "SELECT TOTAL(credit_usd) - TOTAL(debit_usd) FROM gl_entry WHERE coa_code = ?"
                                    : "SELECT TOTAL(credit_tmt) - TOTAL(debit_tmt) FROM gl_entry WHERE coa_code = ?");
  q.bind(1, code);
  q.executeStep();
  return number_or_zero(q.getColumn(0));
}

// The rows closing the suspense into capital balance only as a whole: they go in directly, not
// through the pair writer. An amount that comes out negative goes to the other side and a zero
// one is not written, so every ledger row keeps one positive side.
void insert_closing(Db& db, const std::string& dated_at, const char* coa, double net_debit, double net_debit_usd) {
  if (!(std::fabs(net_debit) > EPS_ZERO) && !(std::fabs(net_debit_usd) > EPS_ZERO)) return;
  // The primary sign picks the side, and the secondary sign decides only when the primary amount
  // is negligible. Example: net_debit −50 with net_debit_usd −2.5 writes a credit of 50 and 2.5.
  const bool debit = net_debit > 0 || (!(std::fabs(net_debit) > EPS_ZERO) && net_debit_usd > 0);
  SQLite::Statement q(db,
                      "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, source_table, "
                      "source_id, memo) VALUES(?, ?, ?, ?, ?, ?, 'open_capital', 0, "
                      "'Opening capital / pre-ORVO retained earnings')");
  q.bind(1, dated_at);
  q.bind(2, coa);
  q.bind(3, debit ? net_debit : 0.0);
  q.bind(4, debit ? 0.0 : -net_debit);
  q.bind(5, debit ? net_debit_usd : 0.0);
  q.bind(6, debit ? 0.0 : -net_debit_usd);
  q.exec();
}

void close_suspense_into_capital(Db& db) {
  // The suspense's credit balance in both currencies, after every opening pair has been posted
  // against it.
  const double s = net_credit(db, SUSPENSE, false), s2 = net_credit(db, SUSPENSE, true);
  double declared = 0;
  {
    SQLite::Statement q(db, "SELECT TOTAL(capital_invested) FROM shareholder");
    q.executeStep();
    declared = number_or_zero(q.getColumn(0));
  }
  // Capital already in the ledger, in the secondary currency. The capital cash moves post to 3000
  // without going through the suspense.
  const double injected = net_credit(db, "3000", true);
  // Declared capital that the ledger does not yet show, in the secondary currency.
  const double c2 = declared - injected;
  // When the suspense and the missing capital are both within EPS_RESIDUAL, nothing is written.
  if (!(std::fabs(s) > EPS_RESIDUAL || std::fabs(c2) > EPS_RESIDUAL)) return;

  // The first day the company's own secondary currency has a rate, whatever that currency is.
  std::string opening = GO_LIVE;
  // Without a configured secondary currency, or without a readable date in its rates, the opening
  // stays at GO_LIVE.
  if (const auto secondary = currency_config(db).secondary) {
    SQLite::Statement q(db, "SELECT MIN(effective_from) FROM fx_rate WHERE upper(trim(currency)) = ?");
    q.bind(1, *secondary);
    if (q.executeStep())
      if (auto d = parse_date(text_or_empty(q.getColumn(0)))) opening = *d;
  }
  double rate = 0;
  // The rate comes from the suspense's own ratio of primary to secondary amounts. When the
  // suspense has no secondary amount, it is read for the opening day, and a fixed 20.0 is used if
  // that read returns zero.
  if (std::fabs(s2) > EPS_ZERO) rate = s / s2;
  else {
    rate = secondary_rate(db, opening);
    if (rate == 0) rate = 20.0;
  }
  // Example: s 1000, s2 50, declared 300, injected 100 gives c2 200, rate 20, c 4000, loss 3000
  // and loss2 150. The rows written are suspense debit 1000/50, 3100 debit 3000/150 and 3000
  // credit 4000/200, and they balance.
  const double c = c2 * rate;
  const double loss = c - s, loss2 = c2 - s2;
  insert_closing(db, opening, SUSPENSE, s, s2);
  insert_closing(db, opening, "3100", loss, loss2);
  insert_closing(db, opening, "3000", -c, -c2);
}

// An HTTP 400 that carries a translation key and its values alongside the English message.
[[noreturn]] void throw_gate(std::string key, json values, std::string english) {
  HttpError e(400, std::move(english));
  e.key = std::move(key);
  e.values = std::move(values);
  throw e;
}

}  // namespace

// ---- Opening balances ------------------------------------------------------------------------

void post_opening_balances_to_gl(Db& db) {
  // Must run inside a transaction, so a failure part way leaves none of the opening pairs behind.
  require_transaction(db, "posting the opening balances");
  {
    // Party-ledger rows tagged open_bal: a debit is opening receivables (1200) and a credit is
    // opening payables (2000), each posted against the suspense.
    SQLite::Statement q(db,
                        "SELECT id, dated_at, debit_tmt, credit_tmt FROM ledger WHERE source_table = 'open_bal' "
                        "ORDER BY dated_at, id");
    while (q.executeStep()) {
      const int64_t id = q.getColumn(0).getInt64();
      const std::string day = day_or(q.getColumn(1), GO_LIVE);
      const double debit = number_or_zero(q.getColumn(2)), credit = number_or_zero(q.getColumn(3));
      if (debit > EPS_ZERO) pair(db, day, "open_bal", id, "1200", SUSPENSE, debit, "Opening AR");
      if (credit > EPS_ZERO) pair(db, day, "open_bal", id, SUSPENSE, "2000", credit, "Opening AP");
    }
  }
  {
    // What was loaded at go-live, not what is left of it: later sales took their cost out of 1300.
    SQLite::Statement q(db,
                        "SELECT id, received_at, COALESCE(qty_received, 0) * COALESCE(unit_cost_tmt, 0) FROM lot "
                        "WHERE is_seed = 1 ORDER BY id");
    // Lot values are qty_received times unit_cost_tmt, with a missing factor counting as zero;
    // values within EPS_ZERO are skipped.
    while (q.executeStep()) {
      const double value = number_or_zero(q.getColumn(2));
      if (!(std::fabs(value) > EPS_ZERO)) continue;
      const std::string day = day_or(q.getColumn(1), GO_LIVE);
      // A negative seed value is stock owed back: the suspense carries it the other way.
      if (value > 0) pair(db, day, "open_bal_lot", q.getColumn(0).getInt64(), "1300", SUSPENSE, value, "Opening inventory");
      else pair(db, day, "open_bal_lot", q.getColumn(0).getInt64(), SUSPENSE, "1300", -value, "Opening inventory");
    }
  }
  // Read after the opening party and stock pairs, and used here only for the cash moves.
  const CashCodes cash_code(db);
  {
    // Cash adjustments, and the opening cash the workbook import records: both are money that was
    // there before the books began, against the suspense.
    SQLite::Statement q(db,
                        "SELECT id, account_id, direction, amount_tmt, dated_at, notes, source_table FROM cash_move "
                        "WHERE source_table IN ('adjustment', 'open_bal') ORDER BY id");
    while (q.executeStep()) {
      const double amount = number_or_zero(q.getColumn(3));
      if (!(std::fabs(amount) > EPS_ZERO)) continue;
      const int64_t id = q.getColumn(0).getInt64();
      // A move whose account no longer exists still posts, against 1000.
      const std::string cash = cash_code(q.getColumn(1).getInt64());
      const bool in = text_or_empty(q.getColumn(2)) == "in";
      const std::string notes = trim(text_or_empty(q.getColumn(5)));
      const bool opening = text_or_empty(q.getColumn(6)) == "open_bal";
      // Non-blank notes win; otherwise the memo depends on whether the row is an opening cash row
      // or an adjustment.
      const std::string memo = !notes.empty() ? notes : opening ? "Opening cash" : "Cash adjustment";
      const std::string day = day_or(q.getColumn(4), GO_LIVE);
      // A movement stored with a negative amount moves money the other way.
      const bool debit_cash = in == (amount > 0);
      // Opening cash rows are also tagged "adjustment" in the ledger, not "open_bal".
      if (debit_cash) pair(db, day, "adjustment", id, cash, SUSPENSE, std::fabs(amount), memo);
      else pair(db, day, "adjustment", id, SUSPENSE, cash, std::fabs(amount), memo);
    }
  }
  {
    // Capital injections post straight to 3000, never to the suspense; close_suspense_into_capital
    // reads them back as the capital already injected.
    SQLite::Statement q(db,
                        "SELECT id, account_id, amount_tmt, dated_at, notes FROM cash_move WHERE source_table = 'capital' "
                        "ORDER BY id");
    while (q.executeStep()) {
      const double amount = number_or_zero(q.getColumn(2));
      if (!(std::fabs(amount) > EPS_ZERO)) continue;
      const std::string notes = trim(text_or_empty(q.getColumn(4)));
      const std::string day = day_or(q.getColumn(3), GO_LIVE);
      const std::string cash = cash_code(q.getColumn(1).getInt64());
      // Notes longer than 120 characters are cut to fit the memo.
      const std::string memo = notes.empty() ? "Capital injection" : cut_chars(notes, 120);
      if (amount > 0) pair(db, day, "capital", q.getColumn(0).getInt64(), cash, "3000", amount, memo);
      else pair(db, day, "capital", q.getColumn(0).getInt64(), "3000", cash, -amount, memo);
    }
  }
  // Must come last, once every pair against the suspense is in, because it closes the suspense's
  // whole balance.
  close_suspense_into_capital(db);
}

// ---- The rebuild -----------------------------------------------------------------------------

RebuildCounts rebuild_gl_from_sources(Db& db, DbScope& scope, const RebuildProgress& progress) {
  // The delete and the replay must commit or roll back together.
  require_transaction(db, "a ledger rebuild");
  // Any ledger row with a sync uid blocks the rebuild before anything is deleted.
  if (query_int(db, "SELECT 1 FROM gl_entry WHERE sync_uid IS NOT NULL LIMIT 1"))
    throw_gate("rep_gl.err_synced", json::object(), GL_REBUILD_SYNCED);
  // Clears the store scope for the rebuild. Each loop below sets scope.current_store per document,
  // so the rows it posts take that document's store.
  StoreOverride keep(scope, std::nullopt);  // restored on the way out, whatever happens

  // The reclassification pairs are not derived from any document: they stay with their setting.
  db.exec("DELETE FROM gl_entry WHERE source_table IS NOT 'reclassify'");
  // Schema and lot-adjustment setup run before any table is read.
  ensure_integration_schema(db);
  ensure_lot_adjust(db);

  RebuildCounts n;
  Meter meter{progress};
  // One tick is counted per posted document of each replayed table plus every lot_adjust row.
  // Opening-balance pairs are not counted.
  meter.total = count_of(db, "SELECT COUNT(*) FROM sale WHERE status = 'posted'") +
                count_of(db, "SELECT COUNT(*) FROM purchase WHERE status = 'posted'") +
                count_of(db, "SELECT COUNT(*) FROM payment WHERE status = 'posted'") +
                count_of(db, "SELECT COUNT(*) FROM sales_return WHERE status = 'posted'") +
                count_of(db, "SELECT COUNT(*) FROM journal_entry WHERE status = 'posted'") +
                count_of(db, "SELECT COUNT(*) FROM purchase_return WHERE status = 'posted'") +
                count_of(db, "SELECT COUNT(*) FROM stock_count WHERE status = 'posted'") +
                count_of(db, "SELECT COUNT(*) FROM lot_adjust");
  // An initial report at zero, before the opening balances post.
  if (progress) progress(0, meter.total);

  // Opening balances are posted first, inside the same transaction as the replay.
  post_opening_balances_to_gl(db);
  // Built again after the opening pass, from the same account table.
  const CashCodes cash_code(db);
  auto store_of = [](const SQLite::Column& c) { return id_or_none(c); };

  {
    // Sales replay in date-then-id order, each through replay_sale_gl under its own store.
    SQLite::Statement q(db,
                        "SELECT id, doc_no, doc_date, customer_id, total_tmt, paid_tmt, cogs_tmt, status, store_id "
                        "FROM sale WHERE status = 'posted' ORDER BY doc_date, id");
    while (q.executeStep()) {
      SaleDoc s;
      s.id = q.getColumn(0).getInt64();
      s.doc_no = text_or_empty(q.getColumn(1));
      s.doc_date = text_or_empty(q.getColumn(2));
      s.customer_id = q.getColumn(3).getInt64();
      s.total_tmt = number_or_zero(q.getColumn(4));
      s.paid_tmt = number_or_zero(q.getColumn(5));
      s.cogs_tmt = number_or_zero(q.getColumn(6));
      s.status = text_or_empty(q.getColumn(7));
      s.store_id = store_of(q.getColumn(8));
      scope.current_store = s.store_id;
      replay_sale_gl(db, s);
      ++n.sales;
      meter.tick();
    }
  }

  {
    SQLite::Statement q(db,
                        "SELECT id, doc_no, doc_date, COALESCE(paid_tmt, 0), COALESCE(total_tmt, 0), cost_coa, "
                        "pay_account_id, store_id FROM purchase WHERE status = 'posted' ORDER BY doc_date, id");
    while (q.executeStep()) {
      const int64_t id = q.getColumn(0).getInt64();
      const std::string no = text_or_empty(q.getColumn(1)), day = text_or_empty(q.getColumn(2));
      // COALESCE in the query makes these reads zero for NULL.
      const double paid = q.getColumn(3).getDouble(), total = q.getColumn(4).getDouble();
      const std::string cost = trim(text_or_empty(q.getColumn(5)));
      // A blank cost code means ordinary stock (1300).
      const std::string debit = cost.empty() ? "1300" : cost;
      const auto account = id_or_none(q.getColumn(6));
      scope.current_store = store_of(q.getColumn(7));
      const double on_credit = total - paid;
      const auto cash_account = account ? cash_code.existing(*account) : std::nullopt;
      // The cash pair is written only when the pay account exists, while the AP part below posts
      // either way. Example: total 1000 and paid 1200 give 1000 debited to the cost code from cash
      // and 200 debited to 2000. Total 1000 and paid 400 give 400 from cash and 600 to 2000.
      if (paid > EPS_RESIDUAL && cash_account) {
        const std::string& cash = *cash_account;
        // Paid beyond the total is a prepayment the supplier owes back (the supplier's ledger
        // holds it as a debit), not stock: only the total goes to the debit code.
        pair(db, day, "purchase", id, debit, cash, std::min(paid, total), no + " cash");
        if (on_credit < -EPS_RESIDUAL) pair(db, day, "purchase", id, "2000", cash, -on_credit, no + " overpaid");
      }
      if (on_credit > EPS_RESIDUAL) pair(db, day, "purchase", id, debit, "2000", on_credit, no + " AP");
      ++n.purchases;
      meter.tick();
    }
  }

  // Names are loaded once, only to label payment memos.
  std::map<int64_t, std::string> employees, parties;
  std::map<std::string, std::string> holders;
  {
    SQLite::Statement e(db, "SELECT id, full_name FROM employee");
    while (e.executeStep()) employees[e.getColumn(0).getInt64()] = text_or_empty(e.getColumn(1));
    SQLite::Statement h(db, "SELECT code, name FROM shareholder");
    while (h.executeStep()) holders[text_or_empty(h.getColumn(0))] = text_or_empty(h.getColumn(1));
    SQLite::Statement p(db, "SELECT id, name FROM party");
    while (p.executeStep()) parties[p.getColumn(0).getInt64()] = text_or_empty(p.getColumn(1));
  }
  {
    // Schema readiness adds settled_advance_tmt to older files, so it is always there.
    SQLite::Statement q(db, "SELECT id, doc_no, doc_date, party_id, account_id, direction, amount_tmt, kind, status, "
                            "store_id, coa_code, notes, employee_id, shareholder_code, settled_advance_tmt "
                            "FROM payment WHERE status = 'posted' ORDER BY doc_date, id");
    while (q.executeStep()) {
      // Ticks before the skip below, so skipped payments still count toward the total.
      meter.tick();
      BillPaymentDoc p;
      p.id = q.getColumn(0).getInt64();
      p.doc_no = text_or_empty(q.getColumn(1));
      p.doc_date = text_or_empty(q.getColumn(2));
      p.party_id = id_or_none(q.getColumn(3));
      p.account_id = q.getColumn(4).getInt64();
      p.direction = text_or_empty(q.getColumn(5));
      p.amount_tmt = number_or_zero(q.getColumn(6));
      p.kind = text_or_empty(q.getColumn(7));
      p.status = text_or_empty(q.getColumn(8));
      p.store_id = id_or_none(q.getColumn(9));
      // Amounts below EPS_ZERO, negatives included, post nothing and are not counted.
      if (p.amount_tmt < EPS_ZERO) continue;
      scope.current_store = p.store_id;
      ++n.payments;
      const std::string money = cash_code(p.account_id);
      const std::string& no = p.doc_no;
      const double amount = p.amount_tmt;
      std::string party;
      if (p.party_id)
        if (auto it = parties.find(*p.party_id); it != parties.end()) party = it->second;
      // "?" stands in the memo when the employee is missing or unknown.
      std::string employee = "?";
      if (auto e = id_or_none(q.getColumn(12)))
        if (auto it = employees.find(*e); it != employees.end()) employee = it->second;
      if (p.kind == "bill") {
        // Bill payments go through replay_payment_bill_gl with the party's name, which is empty
        // when the party is unknown.
        replay_payment_bill_gl(db, p, party);
      } else if (p.kind == "expense") {
        std::string code = trim(text_or_empty(q.getColumn(10)));
        // A blank expense code posts to 6900.
        if (code.empty()) code = "6900";
        // The party's name labels the memo; without it, the first 40 characters of the trimmed
        // notes do.
        const std::string who = !party.empty() ? party : cut_chars(trim(text_or_empty(q.getColumn(11))), 40);
        pair(db, p.doc_date, "payment", p.id, code, money, amount, rtrim(no + " expense " + who));
      } else if (p.kind == "salary") {
        // The part of a salary settled against an advance reduces the receivable (1250) instead of
        // cash. Example: amount 500 with 200 settled gives 300 from cash and 200 from 1250, both
        // charged to 6100.
        const double settled = number_or_zero(q.getColumn(14));
        const double cash = amount - settled;
        if (cash > EPS_RESIDUAL) pair(db, p.doc_date, "payment", p.id, "6100", money, cash, no + " " + employee + " cash");
        if (settled > EPS_RESIDUAL)
          pair(db, p.doc_date, "payment", p.id, "6100", "1250", settled, no + " " + employee + " settle advance");
      } else if (p.kind == "advance" && p.direction == "in") {
        // Money received as an advance is a customer deposit, credited to 2100.
        pair(db, p.doc_date, "payment", p.id, money, "2100", amount, rtrim(no + " order deposit " + party));
      } else if (p.kind == "advance") {
        // An advance paid out becomes a receivable from the employee (1250).
        pair(db, p.doc_date, "payment", p.id, "1250", money, amount, no + " advance to " + employee);
      } else if (p.kind == "bonus") {
        pair(db, p.doc_date, "payment", p.id, "6150", money, amount, no + " bonus " + employee);
      } else if (p.kind == "dividend") {
        const std::string code = text_or_empty(q.getColumn(13));
        auto it = holders.find(code);
        // The shareholder's name labels the memo, or the code when the name is blank or not found.
        const std::string holder = it != holders.end() && !it->second.empty() ? it->second : code;
        pair(db, p.doc_date, "payment", p.id, "3100", money, amount, rtrim(no + " dividend " + holder));
      }
      // Any other kind (a transfer between accounts) moves nothing in the ledger.
    }
  }

  {
    SQLite::Statement q(db,
                        "SELECT id, doc_no, doc_date, ar_applied_tmt, cash_refunded_tmt, refund_account_id, cogs_tmt, "
                        "store_id FROM sales_return WHERE status = 'posted' ORDER BY doc_date, id");
    while (q.executeStep()) {
      const int64_t id = q.getColumn(0).getInt64();
      const std::string no = text_or_empty(q.getColumn(1)), day = text_or_empty(q.getColumn(2));
      const double applied = number_or_zero(q.getColumn(3)), refunded = number_or_zero(q.getColumn(4));
      const auto account = id_or_none(q.getColumn(5));
      const double cogs = number_or_zero(q.getColumn(6));
      scope.current_store = store_of(q.getColumn(7));
      // Amounts applied to the customer's balance reduce receivables, cash refunds leave the
      // refund account, and restocked cost moves from 5000 back to 1300.
      if (applied > EPS_RESIDUAL) pair(db, day, "sales_return", id, "4000", "1200", applied, no + " return — AR applied");
      // A refund to an account that no longer exists posts no cash pair.
      const auto refund_to = account ? cash_code.existing(*account) : std::nullopt;
      if (refunded > EPS_RESIDUAL && refund_to)
        pair(db, day, "sales_return", id, "4000", *refund_to, refunded, no + " return — cash refund");
      if (cogs > EPS_RESIDUAL) pair(db, day, "sales_return", id, "1300", "5000", cogs, no + " return — restock cost");
      ++n.sales_returns;
      meter.tick();
    }
  }

  // Company-level from here on: the first active store takes the rows.
  scope.current_store = std::nullopt;
  {
    SQLite::Statement q(db,
                        "SELECT id, doc_no, doc_date, memo, status FROM journal_entry WHERE status = 'posted' "
                        "ORDER BY doc_date, id");
    while (q.executeStep()) {
      JournalDoc j;
      j.id = q.getColumn(0).getInt64();
      j.doc_no = text_or_empty(q.getColumn(1));
      j.doc_date = text_or_empty(q.getColumn(2));
      // A NULL memo leaves JournalDoc's default in place.
      if (!q.getColumn(3).isNull()) j.memo = q.getColumn(3).getString();
      j.status = text_or_empty(q.getColumn(4));
      replay_journal_gl(db, j);
      meter.tick();
    }
  }
  {
    SQLite::Statement q(db,
                        "SELECT id, doc_no, doc_date, ap_applied_tmt, cash_received_tmt, refund_account_id "
                        "FROM purchase_return WHERE status = 'posted' ORDER BY doc_date, id");
    while (q.executeStep()) {
      const int64_t id = q.getColumn(0).getInt64();
      const std::string no = text_or_empty(q.getColumn(1)), day = text_or_empty(q.getColumn(2));
      const double applied = number_or_zero(q.getColumn(3)), received = number_or_zero(q.getColumn(4));
      const auto account = id_or_none(q.getColumn(5));
      // Credit taken off payables, and cash received from the supplier, both come out of stock
      // (1300); the cash pair needs an existing account.
      if (applied > EPS_RESIDUAL)
        pair(db, day, "purchase_return", id, "2000", "1300", applied, no + " return — AP applied");
      const auto received_in = account ? cash_code.existing(*account) : std::nullopt;
      if (received > EPS_RESIDUAL && received_in)
        pair(db, day, "purchase_return", id, *received_in, "1300", received, no + " return — cash from supplier");
      ++n.purchase_returns;
      meter.tick();
    }
  }
  {
    SQLite::Statement q(db,
                        "SELECT id, doc_no, doc_date, shrink_tmt, surplus_tmt FROM stock_count WHERE status = 'posted' "
                        "ORDER BY doc_date, id");
    while (q.executeStep()) {
      const int64_t id = q.getColumn(0).getInt64();
      const std::string no = text_or_empty(q.getColumn(1)), day = text_or_empty(q.getColumn(2));
      const double shrink = number_or_zero(q.getColumn(3)), surplus = number_or_zero(q.getColumn(4));
      // Shortage moves value from stock to 5100, and surplus moves it the other way.
      if (shrink > EPS_RESIDUAL) pair(db, day, "stock_count", id, "5100", "1300", shrink, no + " stock shortage");
      if (surplus > EPS_RESIDUAL) pair(db, day, "stock_count", id, "1300", "5100", surplus, no + " stock surplus");
      ++n.stock_counts;
      meter.tick();
    }
  }
  {
    SQLite::Statement q(db, "SELECT id, lot_id, dated_at, delta_tmt FROM lot_adjust ORDER BY dated_at, id");
    while (q.executeStep()) {
      // Ticks before the skip, so zero adjustments still count toward the total.
      meter.tick();
      const double delta = number_or_zero(q.getColumn(3));
      if (!(std::fabs(delta) > EPS_ZERO)) continue;
      const int64_t id = q.getColumn(0).getInt64();
      const std::string memo = "Lot #" + std::to_string(q.getColumn(1).getInt64()) + " cost adjust";
      const std::string day = text_or_empty(q.getColumn(2));
      // A positive delta raises stock value against 5100; a negative one lowers it by the absolute
      // amount.
      if (delta > 0) pair(db, day, "lot_adjust", id, "1300", "5100", delta, memo);
      else pair(db, day, "lot_adjust", id, "5100", "1300", -delta, memo);
      ++n.lot_adjusts;
    }
  }
  // The final report, sent even when the total is not a multiple of 256.
  if (progress) progress(meter.total, meter.total);
  return n;
}

// ---- The gate --------------------------------------------------------------------------------

void assert_gl_rebuild_sound(Db& db) {
  {
    // Totals over every ledger row, including the reclassification rows that the rebuild kept.
    SQLite::Statement q(db, "SELECT TOTAL(debit_tmt), TOTAL(credit_tmt), TOTAL(debit_usd), TOTAL(credit_usd) FROM gl_entry");
    q.executeStep();
    const double dt = q.getColumn(0).getDouble(), ct = q.getColumn(1).getDouble();
    const double du = q.getColumn(2).getDouble(), cu = q.getColumn(3).getDouble();
    // Any gap larger than EPS_MONEY between the debit and credit totals, in either currency,
    // rejects the rebuild.
    if (std::fabs(dt - ct) > EPS_MONEY)
      throw_gate("rep_gl.err_unbalanced_primary", {{"debit", two(dt)}, {"credit", two(ct)}},
                 "GL out of balance (TMT): debit " + two(dt) + " != credit " + two(ct));
    if (std::fabs(du - cu) > EPS_MONEY)
      throw_gate("rep_gl.err_unbalanced_secondary", {{"debit", two(du)}, {"credit", two(cu)}},
                 "GL out of balance (USD): debit " + two(du) + " != credit " + two(cu));
  }
  // Control accounts are compared with their subledgers as of today.
  const BalanceSheet figures = balance_sheet_figures(db, today_date());
  const Reconciliation recon = gl_reconciliation(db, figures);
  std::string rows;
  json failing = json::array();
  for (const auto& r : recon.rows) {
    // Differences within EPS_MONEY pass.
    if (!(std::fabs(r.delta) > EPS_MONEY)) continue;
    if (!rows.empty()) rows += "; ";
    // Each failing row goes into one readable line, joined by "; ", and also into a structured
    // entry for the error values.
    rows += r.label + " subledger " + two(r.sub) + " vs GL " + two(r.gl) + " (\xCE\x94" + two(r.delta) + ")";
    failing.push_back({{"key", r.key}, {"label", r.label}, {"sub", two(r.sub)}, {"gl", two(r.gl)}, {"delta", two(r.delta)}});
  }
  // Throws only when at least one control account fails, listing all of the failures together.
  if (!failing.empty())
    throw_gate("rep_gl.err_recon", {{"rows", rows}, {"failing", failing}},
               "Rebuild rejected \xE2\x80\x94 control accounts don't match subledgers: " + rows);
}

}  // namespace qb
