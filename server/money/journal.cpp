// Manual journal entries: validation, posting and voiding.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/events.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "money/internal.h"
#include "money/money.h"

namespace qb {

using namespace money;

namespace {

// Active chart codes for the journal pickers, trimmed, skipping blank, control and payroll codes.
// With contra set, cash codes are dropped as well and only Income, Expense and Equity types
// remain.
std::vector<CoaChoice> coa_choices(Db& db, bool contra) {
  std::vector<CoaChoice> out;
  SQLite::Statement q(db, "SELECT code, name, type FROM coa WHERE active = 1 ORDER BY code");
  while (q.executeStep()) {
    const std::string code = trim(text_or_empty(q.getColumn(0)));
    if (code.empty() || CONTROL_COAS.count(code) || PAYROLL_COAS.count(code)) continue;
    if (contra) {
      const std::string type = text_or_empty(q.getColumn(2));
      if (CASH_COAS.count(code) || (type != "Income" && type != "Expense" && type != "Equity")) continue;
    }
    out.push_back({code, text_or_empty(q.getColumn(1))});
  }
  return out;
}

// Uses llround rather than truncation, so 0.29, which binary holds as 28.999… after the multiply,
// still gives 29 cents.
long long to_cents(double rounded) { return std::llround(rounded * 100.0); }

// The sign is split off before dividing, so -105 prints as "-1.05" and never "-1.-05". Two digits
// are always shown after the point: 700 gives "7.00".
std::string cents_text(long long cents) {
  char buf[48];
  const long long a = cents < 0 ? -cents : cents;
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "", a / 100, a % 100);
  return buf;
}

// A line that passed validation, with amounts already rounded. account_id is set only for cash
// codes.
struct KeptLine {
  std::string code;
  double debit = 0;
  double credit = 0;
  std::optional<int64_t> account_id;
};

// The money account a cash line moves: it must exist, be in use, and keep its money under the
// line's code, or the cash subledger and the ledger would drift apart.
int64_t cash_line_account(Db& db, const std::string& code, std::optional<int64_t> account_id) {
  // A single refusal covers both a missing account id and an account whose kind maps to a
  // different ledger code.
  const HttpError no_account = refusal(422, "jrn.err_cash_line_account", {{"code", code}});
  if (!account_id) throw no_account;
  SQLite::Statement q(db, "SELECT kind, active, name, code FROM account WHERE id = ?");
  q.bind(1, *account_id);
  // An unknown id and a kind that doesn't match the line's code give the same refusal.
  if (!q.executeStep() || account_coa(text_or_empty(q.getColumn(0))) != code) throw no_account;
  // A NULL active column counts as active, as in require_active_account, but the refusal here is
  // 422.
  if (!q.getColumn(1).isNull() && q.getColumn(1).getInt64() == 0)
    throw refusal(422, "acc.err_inactive",
                  {{"name", text_or_empty(q.getColumn(2))}, {"code", text_or_empty(q.getColumn(3))}});
  return *account_id;
}

}  // namespace

std::vector<CoaChoice> journal_coa_choices(Db& db) { return coa_choices(db, false); }
std::vector<CoaChoice> adjustment_contra_choices(Db& db) { return coa_choices(db, true); }

JournalCreated create_journal_tx(Db& db, DbScope& scope, std::optional<int64_t> user_id, std::string_view doc_date,
                                 std::string_view memo_in, const std::vector<JournalLineInput>& lines,
                                 std::optional<std::string> external_ref) {
  std::vector<KeptLine> kept;
  long long debit_cents = 0, credit_cents = 0;
  // Every line is validated before anything is written, so any refusal leaves the entry unsaved.
  for (const auto& line : lines) {
    const std::string code = trim(line.coa_code);
    if (!std::isfinite(line.debit) || !std::isfinite(line.credit)) throw HttpError(422, "line amounts must be numbers");
    // Rounded to cents first, so the checks and the totals see the values that will be stored.
    const double debit = round2(line.debit), credit = round2(line.credit);
    if (debit < 0 || credit < 0) throw refusal(422, "jrn.err_line_positive");
    // A line with both sides under half a cent is a blank row. It is dropped before its code is
    // checked, so an empty row with a stray code is not refused.
    if (debit < HALF_CENT && credit < HALF_CENT) continue;
    // A line may carry only one side.
    if (debit > 0 && credit > 0) throw refusal(422, "jrn.err_both_sides", {{"code", code}});
    if (CONTROL_COAS.count(code))
      throw refusal(422, "jrn.err_control_account", {{"code", code}});
    {
      SQLite::Statement q(db, "SELECT 1 FROM coa WHERE code = ? AND active = 1");
      q.bind(1, code);
      if (!q.executeStep()) throw refusal(422, "jrn.err_unknown_account", {{"code", code}});
    }
    KeptLine k{code, debit, credit, std::nullopt};
    // Only cash codes keep an account. An account typed on any other line is ignored.
    if (CASH_COAS.count(code)) k.account_id = cash_line_account(db, code, line.account_id);
    // Whole cents on both sides, so an entry either balances exactly or is refused.
    debit_cents += to_cents(debit);
    credit_cents += to_cents(credit);
    kept.push_back(std::move(k));
  }
  // Counted after blank rows are dropped, so two typed lines, one of them zero, are refused here.
  if (kept.size() < 2) throw refusal(422, "jrn.err_two_lines");
  // Compared in whole cents: debits of 100.00 against credits of 99.99 give 10000 against 9999,
  // and the refusal shows both as text.
  if (debit_cents != credit_cents || debit_cents < 1)
    throw refusal(422, "jrn.err_unbalanced",
                  {{"debits", cents_text(debit_cents)}, {"credits", cents_text(credit_cents)}});

  // The date is checked after the lines, so a bad line is reported before a bad date.
  auto day = parse_date(doc_date);
  if (!day) throw HttpError(400, "doc_date must be a date YYYY-MM-DD");
  const std::string memo = cut_chars(trim(memo_in), 200);
  const std::string doc_no = next_doc_no(db, "journal_entry", "JE", *day);

  int64_t id = 0;
  {
    SQLite::Statement q(db,
                        "INSERT INTO journal_entry(doc_no, doc_date, memo, user_id, external_ref, status) "
                        "VALUES(?, ?, ?, ?, ?, 'posted')");
    q.bind(1, doc_no);
    q.bind(2, *day);
    if (memo.empty()) q.bind(3);
    else q.bind(3, memo);
    if (user_id) q.bind(4, *user_id);
    else q.bind(4);
    if (external_ref) q.bind(5, *external_ref);
    else q.bind(5);
    q.exec();
    id = db.getLastInsertRowid();
  }

  // The notes of each cash movement carry the document number and at most 60 characters of the
  // memo. rtrim drops the trailing space when the memo is empty.
  const std::string move_notes = rtrim(doc_no + " " + cut_chars(memo, 60));
  SQLite::Statement ins_line(db,
                             "INSERT INTO journal_line(journal_id, coa_code, account_id, debit_tmt, credit_tmt) "
                             "VALUES(?, ?, ?, ?, ?)");
  SQLite::Statement ins_move(db,
                             "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, "
                             "dated_at, notes) VALUES(?, ?, ?, 'journal', ?, ?, ?)");
  for (const auto& k : kept) {
    ins_line.bind(1, id);
    ins_line.bind(2, k.code);
    if (k.account_id) ins_line.bind(3, *k.account_id);
    else ins_line.bind(3);
    ins_line.bind(4, k.debit);
    ins_line.bind(5, k.credit);
    ins_line.exec();
    // Both statements are prepared once and reset after each exec so the next line can rebind
    // them.
    ins_line.reset();
    if (!k.account_id) continue;
    // On a cash code a debit is money coming in and a credit is money going out.
    const bool money_in = k.debit > 0;
    const double amount = money_in ? k.debit : k.credit;
    // Only outgoing lines are checked against the account's balance, each just before its movement
    // is written.
    if (!money_in) ensure_can_pay(db, *k.account_id, amount);
    ins_move.bind(1, *k.account_id);
    ins_move.bind(2, money_in ? "in" : "out");
    ins_move.bind(3, amount);
    ins_move.bind(4, id);
    ins_move.bind(5, *day);
    ins_move.bind(6, move_notes);
    ins_move.exec();
    ins_move.reset();
  }

  {
    // Journal entries belong to the company, not to the store of whoever typed them.
    StoreOverride company_level(scope, std::nullopt);
    // Ledger rows are built from the stored document, not from `kept`, so the replay sees exactly
    // what was saved.
    auto doc = load_journal_doc(db, id);
    replay_journal_gl(db, *doc);
  }
  api_emit(db, FeedEvent::JournalCreated, FeedDocument::Journal, id, std::nullopt, external_ref);
  write_audit(db, user_id, "journal", "journal_entry", id, doc_no);
  return {id, doc_no};
}

// Voiding reads the entry, refuses a second void and a closed period, then removes its cash
// movements and ledger rows and marks it reversed. The journal_line rows stay.
JournalRow delete_journal_in_tx(Db& db, int64_t journal_id, std::optional<int64_t> user_id,
                                std::string_view action_label) {
  JournalRow j;
  {
    SQLite::Statement q(db,
                        "SELECT id, doc_no, doc_date, memo, external_ref, status FROM journal_entry WHERE id = ?");
    q.bind(1, journal_id);
    if (!q.executeStep()) throw HttpError(404, "Journal entry not found");
    j.id = q.getColumn(0).getInt64();
    j.doc_no = text_or_empty(q.getColumn(1));
    j.doc_date = text_or_empty(q.getColumn(2));
    if (!q.getColumn(3).isNull()) j.memo = q.getColumn(3).getString();
    if (!q.getColumn(4).isNull()) j.external_ref = q.getColumn(4).getString();
    j.status = text_or_empty(q.getColumn(5));
  }
  // The status check stops a second void, so the movements and ledger rows are never cleared
  // twice.
  if (j.status == "reversed") throw refusal(400, "err.already_voided", {{"doc_no", j.doc_no}});
  // The period of the entry's own date must still be open.
  assert_period_open(db, j.doc_date);
  {
    SQLite::Statement q(db, "DELETE FROM cash_move WHERE source_table = 'journal' AND source_id = ?");
    q.bind(1, j.id);
    q.exec();
  }
  clear_gl_for(db, "journal", j.id);
  {
    SQLite::Statement q(db, "UPDATE journal_entry SET status = 'reversed' WHERE id = ?");
    q.bind(1, j.id);
    q.exec();
  }
  // The "replace" label writes only the audit row. Every other label also emits a void event.
  if (action_label != "replace")
    api_emit(db, FeedEvent::DocumentVoided, FeedDocument::Journal, j.id, std::nullopt, j.external_ref);
  write_audit(db, user_id, action_label, "journal_entry", j.id, j.doc_no);
  return j;
}

namespace money {

// Two passes: first the entries, then one reused statement reads each entry's lines.
json journal_rows_view(Db& db, const Context& ctx, int limit) {
  json rows = json::array();
  {
    SQLite::Statement q(db,
                        "SELECT j.id, j.doc_no, j.doc_date, j.memo, j.status, j.created_at, u.username "
                        "FROM journal_entry j LEFT JOIN app_user u ON u.id = j.user_id ORDER BY j.id DESC LIMIT ?");
    q.bind(1, limit);
    while (q.executeStep()) {
      const std::string status = text_or_empty(q.getColumn(4));
      rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                      {"doc_no", text_or_empty(q.getColumn(1))},
                      {"doc_date", text_or_empty(q.getColumn(2))},
                      {"memo", text_or_empty(q.getColumn(3))},
                      {"status", status},
                      {"reversed", status == "reversed"},
                      {"created_at", text_or_empty(q.getColumn(5))},
                      {"username", text_or_empty(q.getColumn(6))},
                      {"lines", json::array()}});
    }
  }
  {
    SQLite::Statement q(db,
                        "SELECT l.coa_code, c.name, l.account_id, a.name, a.code, l.debit_tmt, l.credit_tmt "
                        "FROM journal_line l LEFT JOIN coa c ON c.code = l.coa_code "
                        "LEFT JOIN account a ON a.id = l.account_id WHERE l.journal_id = ? ORDER BY l.id");
    for (auto& row : rows) {
      // The id was stored as text for the template, so it is parsed back to bind it.
      q.bind(1, static_cast<int64_t>(std::stoll(row["id"].get<std::string>())));
      double debits = 0, credits = 0;
      while (q.executeStep()) {
        const double debit = number_or_zero(q.getColumn(5)), credit = number_or_zero(q.getColumn(6));
        debits += debit;
        credits += credit;
        row["lines"].push_back({{"coa_code", text_or_empty(q.getColumn(0))},
                                {"coa_name", coa_name(text_or_empty(q.getColumn(0)), text_or_empty(q.getColumn(1)), ctx.lang)},
                                {"account_name", text_or_empty(q.getColumn(3))},
                                {"account_code", text_or_empty(q.getColumn(4))},
                                {"debit_tmt", debit > 0 ? money_text(debit) : ""},
                                {"credit_tmt", credit > 0 ? money_text(credit) : ""}});
      }
      // Reset so the statement can be rebound for the next entry.
      q.reset();
      // The larger side is shown as the total. A balanced entry of 150.00 on each side shows
      // 150.00.
      row["total_tmt"] = money_text(std::max(debits, credits));
    }
  }
  return rows;
}

}  // namespace money

}  // namespace qb
