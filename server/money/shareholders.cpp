// The owners' money: dividends paid to one shareholder, and capital injections spread over all of
// them by their shares.
#include <cmath>
#include <vector>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb {

using namespace money;

// The order is: validate the amount and date, find the shareholder, check the account and funds,
// take a DIV document number, then write the payment, cash move, ledger entry and audit in that
// order.
PaymentCreated pay_dividend_in_tx(Db& db, std::optional<int64_t> user_id, const DividendInput& in) {
  // `isfinite` also rejects NaN, which the `<= 0` test alone would let through.
  if (!std::isfinite(in.amount_tmt) || in.amount_tmt <= 0) throw refusal(400, "pay.err_amount_positive");
  if (!parse_date(in.doc_date)) throw HttpError(400, "doc_date must be a date YYYY-MM-DD");
  std::string name;
  {
    SQLite::Statement q(db, "SELECT COALESCE(name, code) FROM shareholder WHERE code = ?");
    q.bind(1, in.shareholder_code);
    // The name falls back to the code when the shareholder has no name.
    if (!q.executeStep()) throw refusal(400, "sh.err_not_found");
    name = text_or_empty(q.getColumn(0));
  }
  // `require_active_account` refuses an inactive account before `payment_method` settles which
  // method is recorded.
  const std::string method = payment_method(in.method, require_active_account(db, in.account_id));
  ensure_can_pay(db, in.account_id, in.amount_tmt);
  const std::string doc_no = next_doc_no(db, "payment", "DIV", in.doc_date);
  std::string notes = trim(in.notes);
  // Empty notes become "Dividend " followed by the shareholder's name.
  if (notes.empty()) notes = "Dividend " + name;
  SQLite::Statement q(db,
                      "INSERT INTO payment(doc_no, shareholder_code, account_id, direction, kind, doc_date, amount_tmt, "
                      "method, notes, user_id, status) VALUES(?, ?, ?, 'out', 'dividend', ?, ?, ?, ?, ?, 'posted')");
  q.bind(1, doc_no);
  q.bind(2, in.shareholder_code);
  q.bind(3, in.account_id);
  q.bind(4, in.doc_date);
  q.bind(5, in.amount_tmt);
  q.bind(6, method);
  q.bind(7, notes);
  // With no acting user, the column is bound to NULL.
  if (user_id) q.bind(8, *user_id);
  else q.bind(8);
  q.exec();
  // The new payment id links the cash move and the ledger entry back to this payment.
  const int64_t id = last_insert_id(db);
  {
    SQLite::Statement m(db,
                        "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at, "
                        "notes) VALUES(?, 'out', ?, 'payment', ?, ?, ?)");
    m.bind(1, in.account_id);
    m.bind(2, in.amount_tmt);
    m.bind(3, id);
    m.bind(4, in.doc_date);
    // The cash move carries the document number as its notes, not the user's notes.
    m.bind(5, doc_no);
    m.exec();
  }
  // The ledger entry debits code 3100 and credits the ledger account tied to the paying account,
  // both for the full amount.
  post_gl(db, {.dated_at = in.doc_date, .source_table = "payment", .source_id = id, .debit_coa = "3100",
               .credit_coa = account_coa_for(db, in.account_id), .amount_tmt = in.amount_tmt,
               .memo = rtrim(doc_no + " dividend " + name)});
  write_audit(db, user_id, "dividend", "payment", id, doc_no);
  return {id, doc_no};
}

CapitalInjected inject_capital_in_tx(Db& db, std::optional<int64_t> user_id, const CapitalInput& in) {
  if (!std::isfinite(in.amount) || in.amount <= 0) throw refusal(400, "pay.err_amount_positive");
  const std::string currency = trim(in.currency);
  // The currency is trimmed and compared case-insensitively, so " usd " is accepted. Anything
  // other than USD or TMT is refused.
  const bool usd = iequals(currency, "USD");
  if (!usd && !iequals(currency, "TMT")) throw refusal(400, "sh.err_currency");
  if (!parse_date(in.doc_date)) throw HttpError(400, "doc_date must be a date YYYY-MM-DD");

  struct Holder {
    std::string code;
    double share = 0;
  };
  std::vector<Holder> holders;
  double shares = 0;
  {
    // A NULL share counts as 0. Holders are read largest share first.
    SQLite::Statement q(db, "SELECT code, COALESCE(share_pct, 0) FROM shareholder ORDER BY share_pct DESC, code");
    while (q.executeStep()) {
      holders.push_back({text_or_empty(q.getColumn(0)), q.getColumn(1).getDouble()});
      shares += holders.back().share;
    }
  }
  if (holders.empty()) throw refusal(400, "sh.err_none");
  if (shares <= 0) throw refusal(400, "sh.err_shares");
  {
    // An unknown account gets its own not-found refusal before the active-account check runs.
    SQLite::Statement q(db, "SELECT 1 FROM account WHERE id = ?");
    q.bind(1, in.account_id);
    if (!q.executeStep()) throw refusal(400, "acc.err_not_found");
  }
  require_active_account(db, in.account_id);
  // No number is taken, so the lock is applied here: a closed period takes no new money either.
  assert_period_open(db, in.doc_date);

  CapitalInjected out;
  out.rate = secondary_rate(db, in.doc_date);
  // A zero rate is replaced by 1, so the TMT branch never divides by zero and both amounts are
  // equal.
  if (out.rate == 0) out.rate = 1.0;
  // For example, at rate 19.5, 100 USD gives primary 1950, and 1950 TMT gives secondary 100.
  if (usd) {
    out.secondary = in.amount;
    out.primary = in.amount * out.rate;
  } else {
    out.primary = in.amount;
    out.secondary = in.amount / out.rate;
  }

  std::string parts;
  {
    SQLite::Statement q(db, "UPDATE shareholder SET capital_invested = COALESCE(capital_invested, 0) + ? WHERE code = ?");
    for (const auto& h : holders) {
      // Shares are divided by their own total, not by 100. With shares 50 and 40, 900 in the
      // secondary currency splits into 500 and 400, so the parts always add up to the whole
      // amount.
      const double part = out.secondary * h.share / shares;
      // The single UPDATE statement is reset and rebound for each holder.
      q.reset();
      q.bind(1, part);
      q.bind(2, h.code);
      q.exec();
      if (!parts.empty()) parts += "; ";
      parts += h.code + " " + fixed_text(part) + " USD";
    }
  }
  std::string notes = trim(in.notes);
  if (notes.empty()) notes = "Capital injection";
  {
    SQLite::Statement m(db,
                        "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, dated_at, "
                        "notes) VALUES(?, 'in', ?, 'capital', 0, ?, ?)");
    m.bind(1, in.account_id);
    m.bind(2, out.primary);
    m.bind(3, in.doc_date);
    m.bind(4, notes);
    m.exec();
    out.cash_move_id = last_insert_id(db);
  }
  // Debits the receiving account's ledger code and credits 3000 with the primary amount. The memo
  // is cut to 120 characters.
  post_gl(db, {.dated_at = in.doc_date, .source_table = "capital", .source_id = out.cash_move_id,
               .debit_coa = account_coa_for(db, in.account_id), .credit_coa = "3000", .amount_tmt = out.primary,
               .memo = cut_chars(notes, 120)});
  // The audit text records both amounts, the rate to four places and each holder's part.
  write_audit(db, user_id, "capital_inject", "shareholder", 0,
              fixed_text(out.primary) + " TMT = " + fixed_text(out.secondary) + " USD @ " + fixed_text(out.rate, 4) +
                  " \u2192 " + parts);
  return out;
}

}  // namespace qb
