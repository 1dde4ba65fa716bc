// Money accounts: saving one, adjusting its balance by hand, and what the accounts and cash pages
// show of them and of their movements.
#include <algorithm>
#include <cmath>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/documents.h"
#include "ledger/ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb {

using namespace money;

namespace {

// The kinds an account may have, in the order the pages list them.
const std::vector<std::string> kKinds = {"cash", "bank", "card"};

}  // namespace

// Runs inside the caller's transaction. It normalises the kind and currency, refuses a duplicate
// code, then updates or inserts the account and writes an audit row. It returns the account id.
int64_t save_account_in_tx(Db& db, std::optional<int64_t> user_id, const AccountInput& in) {
  // An empty kind means cash; otherwise the kind is trimmed and lowercased, e.g. " Bank " becomes
  // "bank".
  const std::string kind = in.kind.empty() ? "cash" : lower(trim(in.kind));
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end())
    throw HttpError(400, "kind must be cash, bank or card");
  std::string currency = trim(in.currency);
  // The currency is uppercased, e.g. "usd" becomes "USD". A blank currency falls back to the
  // primary currency.
  for (char& c : currency) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (currency.empty()) currency = currency_config(db).primary;
  {
    // For a new account, the null bound to "id IS NOT ?" matches every row, so any existing holder
    // of the code refuses the save. When editing, the account itself is excluded. Codes are
    // compared exactly as given.
    SQLite::Statement q(db, "SELECT name FROM account WHERE code = ? AND id IS NOT ?");
    q.bind(1, in.code);
    if (in.id) q.bind(2, *in.id);
    else q.bind(2);
    if (q.executeStep())
      throw refusal(400, "acc.err_code_taken", {{"code", in.code}, {"name", text_or_empty(q.getColumn(0))}});
  }
  int64_t account_id = 0;
  if (in.id) {
    std::string old_kind, old_name, old_code;
    bool was_active = true;
    {
      SQLite::Statement q(db, "SELECT kind, active, name, code FROM account WHERE id = ?");
      q.bind(1, *in.id);
      if (!q.executeStep()) throw HttpError(404, "Account not found");
      old_kind = text_or_empty(q.getColumn(0));
      // A null active counts as active.
      was_active = q.getColumn(1).isNull() || q.getColumn(1).getInt64() != 0;
      old_name = text_or_empty(q.getColumn(2));
      old_code = text_or_empty(q.getColumn(3));
    }
    const std::string label = old_name + " (" + old_code + ")";
    // A deactivated account drops out of every list: its money would vanish from sight.
    if (was_active && !in.active) {
      const double balance = account_balance_tmt(db, *in.id);
      if (std::fabs(balance) > EPS_MONEY)
        throw refusal(400, "acc.err_deactivate_balance",
                      {{"account", label}, {"balance", money_text(balance)}, {"ccy", currency_config(db).primary}});
    }
    // The ledger keeps an account's past money under its kind's code; moving the account to the
    // other code would leave the ledger and the account's movements telling different stories.
    const std::string old_coa = account_coa(old_kind), new_coa = account_coa(kind);
    // A kind change is allowed when both kinds map to the same ledger code, or when the account
    // has no cash movements.
    if (old_coa != new_coa) {
      SQLite::Statement q(db, "SELECT 1 FROM cash_move WHERE account_id = ? LIMIT 1");
      q.bind(1, *in.id);
      if (q.executeStep())
        throw refusal(400, "acc.err_kind_change",
                      {{"account", label}, {"from", lower(trim(old_kind))}, {"to", kind}, {"coa", old_coa}});
    }
    SQLite::Statement up(db, "UPDATE account SET code = ?, name = ?, kind = ?, currency = ?, active = ? WHERE id = ?");
    up.bind(1, in.code);
    up.bind(2, in.name);
    up.bind(3, kind);
    up.bind(4, currency);
    up.bind(5, in.active ? 1 : 0);
    up.bind(6, *in.id);
    // Every field is rewritten, even when it did not change.
    up.exec();
    account_id = *in.id;
  } else {
    SQLite::Statement ins(db, "INSERT INTO account(code, name, kind, currency, active) VALUES(?, ?, ?, ?, ?)");
    ins.bind(1, in.code);
    ins.bind(2, in.name);
    ins.bind(3, kind);
    ins.bind(4, currency);
    ins.bind(5, in.active ? 1 : 0);
    ins.exec();
    account_id = db.getLastInsertRowid();
  }
  // The audit row joins the caller's transaction and records the code.
  write_audit(db, user_id, "account_save", "account", account_id, in.code);
  return account_id;
}

JournalCreated adjust_account_tx(Db& db, DbScope& scope, std::optional<int64_t> user_id, const AdjustInput& in) {
  // isfinite is needed because a NaN amount fails the comparison "<= 0" and would otherwise pass.
  if (!std::isfinite(in.amount_tmt) || in.amount_tmt <= 0) throw HttpError(400, "amount must be positive");
  if (in.direction != "in" && in.direction != "out") throw HttpError(400, "direction must be in or out");
  std::string kind;
  {
    SQLite::Statement q(db, "SELECT kind FROM account WHERE id = ?");
    q.bind(1, in.account_id);
    if (!q.executeStep()) throw HttpError(404, "Account not found");
    kind = text_or_empty(q.getColumn(0));
  }
  // A blank contra code becomes 9999, the default the accounts page marks.
  const std::string contra = trim(in.contra_coa).empty() ? "9999" : trim(in.contra_coa);
  // Only the codes the page offers: a control account or a cash code on the other side would
  // move money or balances that only their own documents may move.
  const auto offered = adjustment_contra_choices(db);
  if (std::none_of(offered.begin(), offered.end(), [&](const CoaChoice& c) { return c.code == contra; }))
    throw refusal(422, "acc.err_bad_contra", {{"code", contra}});
  const std::string cash = account_coa(kind);
  const std::string reason = trim(in.reason);
  // With no reason, the memo names the direction, e.g. "Manual out adjustment".
  const std::string memo = reason.empty() ? "Manual " + in.direction + " adjustment" : reason;
  std::vector<JournalLineInput> lines;
  // E.g. "in" 100 debits the kind's cash code 100 and credits the contra 100; "out" swaps the
  // sides. Only the cash line carries account_id.
  if (in.direction == "in") {
    lines.push_back({.coa_code = cash, .debit = in.amount_tmt, .credit = 0, .account_id = in.account_id});
    lines.push_back({.coa_code = contra, .debit = 0, .credit = in.amount_tmt});
  } else {
    lines.push_back({.coa_code = contra, .debit = in.amount_tmt, .credit = 0});
    lines.push_back({.coa_code = cash, .debit = 0, .credit = in.amount_tmt, .account_id = in.account_id});
  }
  return create_journal_tx(db, scope, user_id, in.dated_at, memo, lines);
}

}  // namespace qb

namespace qb::money {

// The balance sums cash_move rows: "in" adds, "out" subtracts and any other direction adds 0. E.g.
// in 50 and out 20 give 30, and no movements give 0. Rows are ordered by kind, then code.
json account_rows_view(Db& db) {
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT a.id, a.code, a.name, a.kind, a.currency, a.active, "
                      "COALESCE((SELECT SUM(CASE m.direction WHEN 'in' THEN m.amount_tmt WHEN 'out' THEN -m.amount_tmt "
                      "ELSE 0 END) FROM cash_move m WHERE m.account_id = a.id), 0), "
                      "EXISTS(SELECT 1 FROM cash_move m WHERE m.account_id = a.id) "
                      "FROM account a ORDER BY a.kind, a.code");
  while (q.executeStep()) {
    const double balance = q.getColumn(6).getDouble();
    const bool active = q.getColumn(5).isNull() || q.getColumn(5).getInt64() != 0;
    const std::string kind = text_or_empty(q.getColumn(3));
    const bool has_moves = q.getColumn(7).getInt64() != 0;
    // With movements, only kinds that keep the money under the same code stay open.
    json kinds = json::array();
    // Once an account has movements, a kind is locked when account_coa maps it to a different code
    // from the current kind. The selected kind is matched after trimming and lowercasing.
    for (const auto& k : kKinds)
      kinds.push_back({{"kind", k},
                       {"selected", k == lower(trim(kind))},
                       {"locked", has_moves && account_coa(k) != account_coa(kind)}});
    rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                    {"code", text_or_empty(q.getColumn(1))},
                    {"name", text_or_empty(q.getColumn(2))},
                    {"kind", kind},
                    {"kinds", kinds},
                    {"coa", account_coa(kind)},
                    {"currency", text_or_empty(q.getColumn(4))},
                    {"active", active},
                    {"balance_tmt", money_text(balance)},
                    {"negative", balance < -EPS_MONEY},
                    {"has_moves", has_moves}});
  }
  return rows;
}

json new_account_kinds() {
  json kinds = json::array();
  // A new account starts with cash selected and no kind locked.
  for (const auto& k : kKinds) kinds.push_back({{"kind", k}, {"selected", k == "cash"}, {"locked", false}});
  return kinds;
}

// Account, direction and dates are filtered in SQL; the dates compare the first 10 characters of
// dated_at as text. The text search runs afterwards, on the resolved document label and other
// fields. Newest ids come first.
json cash_moves_view(Db& db, const Context& ctx, const CashFilter& f, int limit) {
  DocRefs refs(db, ctx);
  const std::string needle = fold_case(f.q);
  json recent = json::array();
  SQLite::Statement q(db,
                      "SELECT m.id, m.account_id, a.name, m.direction, m.amount_tmt, m.source_table, m.source_id, "
                      "m.dated_at, m.notes FROM cash_move m LEFT JOIN account a ON a.id = m.account_id "
                      "WHERE (?1 IS NULL OR m.account_id = ?1) AND (?2 = '' OR m.direction = ?2) "
                      "AND (?3 = '' OR substr(m.dated_at, 1, 10) >= ?3) AND (?4 = '' OR substr(m.dated_at, 1, 10) <= ?4) "
                      "ORDER BY m.id DESC");
  // Binding null turns off the account filter.
  if (f.account_id) q.bind(1, *f.account_id);
  else q.bind(1);
  q.bind(2, f.direction);
  q.bind(3, f.start);
  q.bind(4, f.end);
  // Stops after limit rows pass the text search; rows rejected by the search do not count toward
  // the limit.
  while (recent.size() < static_cast<std::size_t>(limit) && q.executeStep()) {
    const std::string account_name = text_or_empty(q.getColumn(2));
    const std::string source = text_or_empty(q.getColumn(5));
    const std::string notes = text_or_empty(q.getColumn(8));
    // A null source id is passed to refs.of as 0.
    const int64_t source_id = q.getColumn(6).isNull() ? 0 : q.getColumn(6).getInt64();
    const DocRef ref = refs.of(source, source_id);
    // The folded query must match the account name, the source table, the document label or the
    // notes.
    if (!needle.empty() && !matches(needle, {account_name, source, ref.label, notes})) continue;
    const std::string dir = text_or_empty(q.getColumn(3));
    recent.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                      {"account_id", std::to_string(q.getColumn(1).getInt64())},
                      {"account_name", account_name},
                      {"direction", dir},
                      {"is_in", dir == "in"},
                      {"amount_tmt", money_text(number_or_zero(q.getColumn(4)))},
                      {"source", {{"label", ref.label}, {"href", ref.href}}},
                      {"dated_at", text_or_empty(q.getColumn(7))},
                      {"notes", notes}});
  }
  return recent;
}

}  // namespace qb::money
