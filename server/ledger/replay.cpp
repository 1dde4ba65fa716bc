// The replays: one document's ledger pairs derived from its stored rows and the party ledger.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "frame/columns.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"

namespace qb {

namespace {

// Replaying a voided document throws instead of quietly posting nothing. Every status other than
// 'reversed' passes.
void refuse_reversed(const std::string& status, const std::string& doc_no) {
  if (status == "reversed") throw std::invalid_argument(doc_no + " is voided; it posts nothing");
}

// Fixes a document's date, source table and id once, so each call names only the two accounts, the
// amount and the memo. It holds references to the Db and the date, so both must outlive it; every
// replay keeps it local.
struct Poster {
  Db& db;
  const std::string& dated_at;
  const char* source_table;
  int64_t source_id;
  void operator()(const std::string& debit, const std::string& credit, double amount, const std::string& memo) const {
    post_gl(db, {.dated_at = dated_at,
                 .source_table = source_table,
                 .source_id = source_id,
                 .debit_coa = debit,
                 .credit_coa = credit,
                 .amount_tmt = amount,
                 .memo = memo});
  }
};

}  // namespace

// ---- Loading ---------------------------------------------------------------------------------

std::optional<SaleDoc> load_sale_doc(Db& db, int64_t sale_id) {
  auto q = db.cached(
                      "SELECT id, doc_no, doc_date, customer_id, total_tmt, paid_tmt, cogs_tmt, status, store_id "
                      "FROM sale WHERE id = ?");
  q.bind(1, sale_id);
  // A missing row gives nullopt. NULL text and number columns come back empty or zero through the
  // helpers.
  if (!q.executeStep()) return std::nullopt;
  SaleDoc s;
  s.id = q.getColumn(0).getInt64();
  s.doc_no = text_or_empty(q.getColumn(1));
  s.doc_date = text_or_empty(q.getColumn(2));
  s.customer_id = q.getColumn(3).getInt64();
  s.total_tmt = number_or_zero(q.getColumn(4));
  s.paid_tmt = number_or_zero(q.getColumn(5));
  s.cogs_tmt = number_or_zero(q.getColumn(6));
  s.status = text_or_empty(q.getColumn(7));
  s.store_id = id_or_none(q.getColumn(8));
  return s;
}

std::optional<BillPaymentDoc> load_payment_doc(Db& db, int64_t payment_id) {
  auto q = db.cached(
      
      "SELECT id, doc_no, doc_date, party_id, account_id, direction, amount_tmt, kind, status, store_id "
      "FROM payment WHERE id = ?");
  q.bind(1, payment_id);
  if (!q.executeStep()) return std::nullopt;
  BillPaymentDoc p;
  p.id = q.getColumn(0).getInt64();
  p.doc_no = text_or_empty(q.getColumn(1));
  p.doc_date = text_or_empty(q.getColumn(2));
  // party_id and store_id may be absent. account_id is read directly.
  p.party_id = id_or_none(q.getColumn(3));
  p.account_id = q.getColumn(4).getInt64();
  p.direction = text_or_empty(q.getColumn(5));
  p.amount_tmt = number_or_zero(q.getColumn(6));
  p.kind = text_or_empty(q.getColumn(7));
  p.status = text_or_empty(q.getColumn(8));
  p.store_id = id_or_none(q.getColumn(9));
  return p;
}

std::optional<JournalDoc> load_journal_doc(Db& db, int64_t journal_id) {
  auto q = db.cached( "SELECT id, doc_no, doc_date, memo, status FROM journal_entry WHERE id = ?");
  q.bind(1, journal_id);
  if (!q.executeStep()) return std::nullopt;
  JournalDoc j;
  j.id = q.getColumn(0).getInt64();
  j.doc_no = text_or_empty(q.getColumn(1));
  j.doc_date = text_or_empty(q.getColumn(2));
  // A NULL memo leaves the optional empty; replay_journal_gl treats that and a blank memo alike.
  if (!q.getColumn(3).isNull()) j.memo = q.getColumn(3).getString();
  j.status = text_or_empty(q.getColumn(4));
  return j;
}

// ---- Sale ------------------------------------------------------------------------------------

void replay_sale_gl(Db& db, const SaleDoc& sale) {
  // Each tender goes to 4000 until the total is covered, then against a positive prior balance
  // through 1200, and any rest to 2100. The unpaid part draws first on a negative prior balance
  // and posts the remainder to 1200. For example, total 100 paid by one 120 tender with prior
  // balance 15 gives 100, 15 and 5.
  refuse_reversed(sale.status, sale.doc_no);
  const Poster post{db, sale.doc_date, "sale", sale.id};
  const std::string& no = sale.doc_no;
  const double total = sale.total_tmt;
  const double unpaid = total - sale.paid_tmt;
  // pre is the customer's party-ledger balance before this sale. A positive value can absorb
  // overpayment, and a negative value is an advance that can cover the unpaid part.
  const double pre = ledger_balance_before(db, sale.customer_id, "sale", sale.id);
  double ar_payable = std::max(0.0, pre);
  double revenue_left = total;

  // Tenders in the order they were taken. A tender on account, without an account, of no amount
  // or whose account is gone brings no money in.
  auto tenders = db.cached(
                            "SELECT sp.method, sp.amount_tmt, a.kind FROM sale_payment sp "
                            "JOIN account a ON a.id = sp.account_id WHERE sp.sale_id = ? ORDER BY sp.id");
  tenders.bind(1, sale.id);
  while (tenders.executeStep()) {
    // Tenders whose method is 'credit', compared trimmed and in any case, post nothing here.
    if (lower(trim(text_or_empty(tenders.getColumn(0)))) == "credit") continue;
    const double amount = number_or_zero(tenders.getColumn(1));
    // Written as a negated comparison so that a NaN amount is skipped along with zero.
    if (!(std::fabs(amount) > EPS_ZERO)) continue;
    const std::string cash = account_coa(text_or_empty(tenders.getColumn(2)));
    // revenue_left is floored at zero, so once the total is covered every later tender goes wholly
    // to beyond.
    const double to_revenue = std::min(amount, std::max(0.0, revenue_left));
    const double beyond = amount - to_revenue;
    if (to_revenue > EPS_ZERO) post(cash, "4000", to_revenue, no + " payment");
    if (beyond > EPS_ZERO) {
      // ar_payable shrinks as tenders use it, so several overpaying tenders together never apply
      // more than the prior positive balance.
      const double to_ar = std::min(beyond, ar_payable);
      if (to_ar > EPS_ZERO) {
        post(cash, "1200", to_ar, no + " overpay applied to AR");
        ar_payable -= to_ar;
      }
      const double rest = beyond - to_ar;
      if (rest > EPS_ZERO) post(cash, "2100", rest, no + " advance from overpay");
    }
    revenue_left -= to_revenue;
  }

  // Only a shortfall above EPS_RESIDUAL posts. Total 100, paid 30, pre -50 gives unpaid 70: 50
  // comes from the advance and 20 becomes new AR.
  if (unpaid > EPS_RESIDUAL) {
    const double advance_held = std::max(0.0, -pre);
    const double from_advance = std::min(unpaid, advance_held);
    const double new_ar = unpaid - from_advance;
    if (from_advance > EPS_ZERO) post("2100", "4000", from_advance, no + " advance applied");
    if (new_ar > EPS_ZERO) post("1200", "4000", new_ar, no + " AR");
  }

  // The document discount is spread over goods and services in proportion.
  {
    auto q = db.cached(
                        "SELECT COALESCE(SUM(CASE WHEN i.is_service = 1 THEN sl.line_total_tmt ELSE 0 END), 0), "
                        "COALESCE(SUM(sl.line_total_tmt), 0) FROM sale_line sl "
                        "LEFT JOIN item i ON i.id = sl.item_id WHERE sl.sale_id = ?");
    q.bind(1, sale.id);
    // An aggregate query always yields one row, and COALESCE turns no lines into zeros. Lines
    // without an item count as goods.
    q.executeStep();
    const double svc = q.getColumn(0).getDouble(), sub = q.getColumn(1).getDouble();
    if (svc > EPS_ZERO && sub > EPS_ZERO) {
      // Moves the services' fraction of the total from 4000 to 4500. Services 30 of a 120 subtotal
      // with a total of 100 after discount gives 25.
      const double share = svc * total / sub;
      if (share > EPS_ZERO) post("4000", "4500", share, no + " service revenue");
    }
  }

  // COGS posts only above EPS_RESIDUAL.
  if (sale.cogs_tmt > EPS_RESIDUAL) post("5000", "1300", sale.cogs_tmt, no + " COGS");
}

// ---- Bill payment ----------------------------------------------------------------------------

void replay_payment_bill_gl(Db& db, const BillPaymentDoc& payment, std::optional<std::string> party_name) {
  // Other kinds, voided payments, non-finite amounts and directions other than in or out all throw
  // before anything else. Amounts below EPS_ZERO, negatives included, then return without posting.
  if (payment.kind != "bill")
    throw std::invalid_argument(payment.doc_no + " is a " + payment.kind + " payment, not a bill payment");
  refuse_reversed(payment.status, payment.doc_no);
  if (!std::isfinite(payment.amount_tmt)) throw std::invalid_argument(payment.doc_no + ": amount is not a number");
  if (payment.direction != "in" && payment.direction != "out")
    throw std::invalid_argument(payment.doc_no + ": direction must be in or out");
  if (payment.amount_tmt < EPS_ZERO) return;

  // A supplied party_name is used instead of the lookup. With neither, the name stays empty and
  // rtrim drops the trailing space from the memo.
  std::string name;
  if (party_name) {
    name = *party_name;
  } else if (payment.party_id) {
    auto q = db.cached( "SELECT name FROM party WHERE id = ?");
    q.bind(1, *payment.party_id);
    if (q.executeStep()) name = text_or_empty(q.getColumn(0));
  }
  const Poster post{db, payment.doc_date, "payment", payment.id};
  const std::string cash = account_coa_for(db, payment.account_id);
  const double amount = payment.amount_tmt;

  if (payment.direction == "in") {
    // Incoming money first settles a positive prior balance against 1200, and the rest goes to
    // 2100. Amount 80 with prior 50 gives 50 and 30. Without a party, pre is 0 and the whole
    // amount goes to 2100.
    const double pre = payment.party_id ? ledger_balance_before(db, *payment.party_id, "payment", payment.id) : 0.0;
    const double ar_paid = std::min(amount, std::max(0.0, pre));
    const double advance = amount - ar_paid;
    if (ar_paid > EPS_ZERO) post(cash, "1200", ar_paid, rtrim(payment.doc_no + " customer receipt " + name));
    if (advance > EPS_ZERO) post(cash, "2100", advance, rtrim(payment.doc_no + " customer advance " + name));
  } else {
    // Outgoing payments post the whole amount as one pair debiting 2000, with no prior-balance
    // split.
    post("2000", cash, amount, rtrim(payment.doc_no + " supplier payment " + name));
  }
}

// ---- Journal entry ---------------------------------------------------------------------------

void replay_journal_gl(Db& db, const JournalDoc& journal) {
  // Pairs debit lines with credit lines in line order, each pair taking the smaller remainder.
  // Debits A 100 against credits B 60 and C 40 become A/B 60 and A/C 40. A line with both sides
  // joins both lists.
  refuse_reversed(journal.status, journal.doc_no);
  struct Side {
    std::string code;
    double left;
  };
  std::vector<Side> debits, credits;
  {
    auto q = db.cached(
                        "SELECT coa_code, debit_tmt, credit_tmt FROM journal_line WHERE journal_id = ? ORDER BY id");
    q.bind(1, journal.id);
    while (q.executeStep()) {
      const std::string code = text_or_empty(q.getColumn(0));
      const double debit = number_or_zero(q.getColumn(1)), credit = number_or_zero(q.getColumn(2));
      if (debit > EPS_ZERO) debits.push_back({code, debit});
      if (credit > EPS_ZERO) credits.push_back({code, credit});
    }
  }
  const bool has_memo = journal.memo && !trim(*journal.memo).empty();
  // The memo falls back to 'journal entry' and is cut to 120 characters.
  const std::string memo = cut_chars(journal.doc_no + " " + (has_memo ? *journal.memo : "journal entry"), 120);
  const Poster post{db, journal.doc_date, "journal", journal.id};
  std::size_t d = 0, c = 0;
  while (d < debits.size() && c < credits.size()) {
    const double amount = std::min(debits[d].left, credits[c].left);
    if (amount > EPS_ZERO) post(debits[d].code, credits[c].code, amount, memo);
    debits[d].left -= amount;
    credits[c].left -= amount;
    // A side whose remainder drops to EPS_ZERO or below moves on. The loop ends as soon as either
    // list is used up.
    if (debits[d].left <= EPS_ZERO) ++d;
    if (credits[c].left <= EPS_ZERO) ++c;
  }
}

}  // namespace qb
