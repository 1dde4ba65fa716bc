// Ledger pairs, document numbers, the period lock, money-account balances, the picker and the audit.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "access/access.h"
#include "frame/num.h"
#include "frame/sql.h"
#include "frame/text.h"
#include "ledger/ledger.h"
#include "i18n/i18n.h"

namespace qb {

namespace {

std::string ledger_date(std::string_view dated_at) {
  auto d = parse_date(dated_at);
  if (!d) throw std::invalid_argument("ledger date must be YYYY-MM-DD, got '" + std::string(dated_at) + "'");
  return *d;
}

// The date part of a stored or given date, normalised when it reads as a date.
std::string date_key(std::string_view text) {
  if (auto d = parse_date(text)) return *d;
  // Falls back to the first ten characters, so a stored value with a time part after the date
  // still yields its day. If even that fails, the raw head is returned and compared as plain text.
  std::string head(text.substr(0, std::min<std::size_t>(10, text.size())));
  if (auto d = parse_date(head)) return *d;
  return head;
}

// Writes one gl_entry row through a statement whose date, source and memo (parameters 1, 7, 8, 9)
// were bound beforehand by bind_gl_source, so only the account and amounts change from row to row.
// Secondary amounts are the primary amount divided by rate: 200 at rate 20 gives 10. A non-finite
// quotient throws before anything is written. sqlite3_reset keeps the existing bindings, so the
// next call reuses the shared ones.
void insert_row(SQLite::Statement& ins, const std::string& coa, double debit, double credit, double rate) {
  const double debit_usd = debit / rate, credit_usd = credit / rate;
  if (!std::isfinite(debit_usd) || !std::isfinite(credit_usd))
    throw std::invalid_argument("secondary amount out of range at rate " + number_text(rate));
  ins.bind(2, coa);
  ins.bind(3, debit);
  ins.bind(4, credit);
  ins.bind(5, debit_usd);
  ins.bind(6, credit_usd);
  ins.exec();
  ins.reset();
}

// One cached insert shared by both posting functions. Its parameter order is what bind_gl_source
// and insert_row index into, so the two must change together.
CachedStatement gl_insert(Db& db) {
  return db.cached(
      "INSERT INTO gl_entry(dated_at, coa_code, debit_tmt, credit_tmt, debit_usd, credit_usd, "
      "source_table, source_id, memo) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
}

void bind_gl_source(SQLite::Statement& ins, const std::string& dated_at, std::string_view source_table,
                    int64_t source_id, std::string_view memo) {
  ins.bind(1, dated_at);
  ins.bind(7, std::string(source_table));
  ins.bind(8, source_id);
  ins.bind(9, std::string(memo));
}

// A missing, zero, negative or non-finite rate from secondary_rate falls back to 1.0. Secondary
// amounts then equal the primary ones, and insert_row never divides by zero.
double posting_rate(Db& db, const std::string& dated_at) {
  double rate = secondary_rate(db, dated_at);
  return std::isfinite(rate) && rate > 0 ? rate : 1.0;
}

// A prefix must be 1 to 8 characters, each A-Z or 0-9. Lowercase, '-' and anything else are
// refused.
bool valid_prefix(std::string_view p) {
  if (p.empty() || p.size() > 8) return false;
  return std::all_of(p.begin(), p.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace

// ---- Ledger pairs ----------------------------------------------------------------------------

void post_gl(Db& db, const GlPair& p) {
  // Order matters here. A non-finite amount throws first. Anything within EPS_ZERO of zero then
  // returns quietly, before the sign and account checks, so a zero pair with blank accounts posts
  // nothing instead of failing.
  if (!std::isfinite(p.amount_tmt)) throw std::invalid_argument("ledger amount must be a finite number");
  if (std::fabs(p.amount_tmt) < EPS_ZERO) return;
  if (p.amount_tmt < 0)
    throw std::invalid_argument("ledger amount must be positive, got " + number_text(p.amount_tmt) + " (" +
                                p.memo + ")");
  if (trim(p.debit_coa).empty() || trim(p.credit_coa).empty())
    throw std::invalid_argument("ledger pair needs a debit and a credit account");
  // Accounts are compared after trimming, so ' 1000' and '1000' count as the same account and are
  // refused.
  if (trim(p.debit_coa) == trim(p.credit_coa))
    throw std::invalid_argument("ledger pair debits and credits the same account " + trim(p.debit_coa) + " (" +
                                p.memo + ")");
  if (p.source_table.empty()) throw std::invalid_argument("ledger pair needs its source document");
  // Every input check runs before this one, so bad input throws even outside a transaction. No row
  // is written until a transaction is confirmed.
  require_transaction(db, "a ledger posting");
  const std::string dated = ledger_date(p.dated_at);
  const double rate = posting_rate(db, dated);
  auto ins = gl_insert(db);
  bind_gl_source(ins, dated, p.source_table, p.source_id, p.memo);
  // A pair is two rows sharing date, source, memo and rate: the debit row first, then the credit
  // row, each with the same amount.
  insert_row(ins, trim(p.debit_coa), p.amount_tmt, 0.0, rate);
  insert_row(ins, trim(p.credit_coa), 0.0, p.amount_tmt, rate);
}

void post_gl_balanced(Db& db, std::string_view dated_at, std::string_view source_table, int64_t source_id,
                      const std::vector<GlLine>& lines, std::string_view memo) {
  // Lines with both sides below EPS_ZERO are skipped, and a line with both sides present throws.
  // The sums must agree within EPS_RESIDUAL: debits 100 and 60 against a credit of 160 pass, 100
  // against 99 throws.
  double debits = 0, credits = 0;
  std::vector<const GlLine*> rows;
  for (const auto& l : lines) {
    if (!std::isfinite(l.debit_tmt) || !std::isfinite(l.credit_tmt) || l.debit_tmt < 0 || l.credit_tmt < 0)
      throw std::invalid_argument("ledger amounts must be positive numbers");
    // A side below EPS_ZERO counts as absent and is written as 0.0 below, so tiny residues never
    // reach the ledger.
    const bool has_debit = l.debit_tmt >= EPS_ZERO, has_credit = l.credit_tmt >= EPS_ZERO;
    if (has_debit && has_credit) throw std::invalid_argument("a ledger line is either a debit or a credit");
    if (!has_debit && !has_credit) continue;
    if (trim(l.coa_code).empty()) throw std::invalid_argument("ledger line needs an account");
    debits += has_debit ? l.debit_tmt : 0;
    credits += has_credit ? l.credit_tmt : 0;
    rows.push_back(&l);
  }
  if (std::fabs(debits - credits) > EPS_RESIDUAL)
    throw std::invalid_argument("ledger lines do not balance: debits " + format_money(debits) + ", credits " +
                                format_money(credits));
  // An all-skipped or empty list balances at 0 against 0 and returns here, before the source check
  // and without requiring a transaction.
  if (rows.empty()) return;
  if (source_table.empty()) throw std::invalid_argument("ledger lines need their source document");
  require_transaction(db, "a ledger posting");
  const std::string dated = ledger_date(dated_at);
  const double rate = posting_rate(db, dated);
  auto ins = gl_insert(db);
  bind_gl_source(ins, dated, source_table, source_id, memo);
  // All rows share one date, source, memo and rate. Each row carries only its own side.
  for (const GlLine* l : rows)
    insert_row(ins, trim(l->coa_code), l->debit_tmt >= EPS_ZERO ? l->debit_tmt : 0.0,
               l->credit_tmt >= EPS_ZERO ? l->credit_tmt : 0.0, rate);
}

// Must be called from inside a catch block, because the bare throw rethrows the exception being
// handled. The low byte of an extended SQLite code is its primary code, so every SQLITE_CONSTRAINT
// variant becomes a 400 HttpError. Every other exception propagates unchanged.
void rethrow_constraint_as_refusal() {
  try {
    throw;
  } catch (const SQLite::Exception& e) {
    if ((e.getErrorCode() & 0xFF) == SQLITE_CONSTRAINT) throw HttpError(400, std::string(e.what()));
    throw;
  }
}

// Deletes both rows of every pair the document posted, since post_gl and post_gl_balanced tag
// every row with the same source table and id.
void clear_gl_for(Db& db, std::string_view source_table, int64_t source_id) {
  require_transaction(db, "clearing a document's ledger rows");
  auto q = db.cached( "DELETE FROM gl_entry WHERE source_table = ? AND source_id = ?");
  q.bind(1, std::string(source_table));
  q.bind(2, source_id);
  q.exec();
}

// ---- Chart codes -----------------------------------------------------------------------------

std::string account_coa(std::string_view kind) {
  // The kind is compared trimmed and lowercased. 'bank' and 'card' give 1100; every other kind,
  // empty included, gives 1000.
  std::string k = lower(trim(kind));
  return k == "bank" || k == "card" ? "1100" : "1000";
}

std::string account_coa_for(Db& db, int64_t account_id) {
  auto q = db.cached( "SELECT kind FROM account WHERE id = ?");
  q.bind(1, account_id);
  // An unknown account id reads as the empty kind and so gets 1000 instead of an error.
  return account_coa(q.executeStep() ? q.getColumn(0).getString() : "");
}

// ---- Period lock and numbers -----------------------------------------------------------------

std::optional<std::string> books_locked_before(Db& db) {
  // A missing setting and one that is blank after trimming both mean no lock.
  auto v = get_setting(db, "books_locked_before");
  if (!v) return std::nullopt;
  std::string s = trim(*v);
  if (s.empty()) return std::nullopt;
  return s;
}

void assert_period_open(Db& db, std::string_view doc_date) {
  auto lock = books_locked_before(db);
  // No lock, or a blank document date, skips the check entirely.
  if (!lock || trim(doc_date).empty()) return;
  const std::string lock_day = date_key(*lock);
  // Both sides are normalised YYYY-MM-DD, so text order is calendar order. A document dated on the
  // lock day itself is refused; one dated the following day passes.
  if (date_key(doc_date) <= lock_day)
    throw refusal(422, "err.books_locked", {{"date", lock_day}});
}

// Numbers take the form PREFIX-YYYYMMDD-NNNN. Counting starts one above the day's highest numeric
// tail and steps upward until a number is free, so gaps below the highest are never refilled.
std::string next_doc_no(Db& db, std::string_view table, std::string_view prefix, std::string_view dated_at) {
  // The table name is spliced into the SQL, so it must be one of ours, never input.
  if (std::find(DOC_TABLES.begin(), DOC_TABLES.end(), table) == DOC_TABLES.end())
    throw std::invalid_argument("no document numbers in table " + std::string(table));
  if (!valid_prefix(prefix)) throw std::invalid_argument("bad document prefix '" + std::string(prefix) + "'");
  auto day = parse_date(dated_at);
  // An unreadable date is a 400 HttpError, unlike the table and prefix checks above, which throw
  // invalid_argument.
  if (!day) throw HttpError(400, "document date must be YYYY-MM-DD");
  require_transaction(db, "numbering a document");
  // Numbering refuses locked periods, so a document in a locked period never gets a number.
  assert_period_open(db, *day);

  // Turns YYYY-MM-DD into YYYYMMDD. The fixed offsets rely on parse_date's normalised form.
  std::string compact = day->substr(0, 4) + day->substr(5, 2) + day->substr(8, 2);
  const std::string base = std::string(prefix) + "-" + compact + "-";
  const std::string tbl(table);

  // The greatest of the day's numbers in text order, one index probe ('.' sorts right after '-';
  // only tails that start with a digit count, so a foreign number never resets the count).
  // Sequences past 9999 sort below it as text and are stepped past by the probe.
  long long candidate = 1;
  {
    auto q = db.cached("SELECT doc_no FROM " + tbl + " WHERE doc_no >= ? AND doc_no < ? ORDER BY doc_no DESC LIMIT 1");
    // The range from base+"0" up to base+":" holds exactly the tails that start with a digit,
    // because ':' follows '9' in ASCII.
    q->bind(1, base + "0");
    q->bind(2, base + ":");
    if (q->executeStep()) {
      // The highest tail is read as a number, so a tail of 0042 gives candidate 43.
      const std::string tail = q->getColumn(0).getString().substr(base.size());
      // A tail with a non-digit or more than 15 digits is ignored and counting starts at 1. The
      // 15-digit cap keeps stoll within range.
      if (tail.size() <= 15 && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
        candidate = std::stoll(tail) + 1;
    }
  }
  auto probe = db.cached("SELECT 1 FROM " + tbl + " WHERE doc_no = ?");
  for (;; ++candidate) {
    char seq[24];
    // %04lld pads to four digits, so 43 becomes 0043; larger values print in full.
    std::snprintf(seq, sizeof seq, "%04lld", candidate);
    std::string no = base + seq;
    probe->bind(1, no);
    bool taken = probe->executeStep();
    // The probe is reset after each candidate so the cached statement can be stepped again.
    probe->reset();
    if (!taken) return no;
  }
}

// ---- Money accounts --------------------------------------------------------------------------

double account_balance_tmt(Db& db, int64_t account_id) {
  // 'in' counts positive and 'out' negative, while other directions count zero. An account with no
  // moves sums to 0 through COALESCE.
  auto q = db.cached(
                      "SELECT COALESCE(SUM(CASE direction WHEN 'in' THEN amount_tmt WHEN 'out' THEN -amount_tmt "
                      "ELSE 0 END), 0) FROM cash_move WHERE account_id = ?");
  q.bind(1, account_id);
  return q.executeStep() ? q.getColumn(0).getDouble() : 0.0;
}

void ensure_can_pay(Db& db, int64_t account_id, double amount_tmt) {
  // NaN would pass the comparison below and let any amount through.
  if (!std::isfinite(amount_tmt)) throw HttpError(400, "amount must be a number");
  require_transaction(db, "the overdraw check");
  const double balance = account_balance_tmt(db, account_id);
  // A payment passes while the balance left stays at or above -EPS_MONEY. Balance 100 paying 100
  // leaves 0 and passes; paying 150 leaves -50 and is refused.
  if (balance - amount_tmt >= -EPS_MONEY) return;
  // The label falls back to '#id' when the account row is missing, so the refusal still names
  // something.
  std::string account = "#" + std::to_string(account_id);
  {
    auto q = db.cached( "SELECT name, code FROM account WHERE id = ?");
    q.bind(1, account_id);
    if (q.executeStep()) account = q.getColumn(0).getString() + " (" + q.getColumn(1).getString() + ")";
  }
  const std::string ccy = currency_config(db).primary;
  throw refusal(400, "err.overdraw",
                {{"amount", format_money(amount_tmt)}, {"ccy", ccy}, {"account", account}, {"balance", format_money(balance)}});
}

std::vector<PickerAccount> accounts_for_picker(Db& db) {
  std::vector<PickerAccount> out;
  // Only active accounts are listed, ordered by kind and then code. An account absent from
  // v_cash_position shows a balance of 0 through the LEFT JOIN and COALESCE.
  auto q = db.cached(
                      "SELECT a.id, a.code, a.name, a.kind, a.currency, COALESCE(v.balance_tmt, 0) "
                      "FROM account a LEFT JOIN v_cash_position v ON v.id = a.id "
                      "WHERE a.active = 1 ORDER BY a.kind, a.code");
  while (q.executeStep()) {
    PickerAccount a;
    a.id = q.getColumn(0).getInt64();
    a.code = q.getColumn(1).getString();
    a.name = q.getColumn(2).getString();
    a.kind = q.getColumn(3).getString();
    a.currency = q.getColumn(4).getString();
    a.balance_tmt = q.getColumn(5).getDouble();
    out.push_back(std::move(a));
  }
  return out;
}

json accounts_for_picker_json(Db& db) {
  json out = json::array();
  // Same rows and order as accounts_for_picker, as objects keyed by the struct's field names.
  for (const auto& a : accounts_for_picker(db))
    out.push_back({{"id", a.id},
                   {"code", a.code},
                   {"name", a.name},
                   {"kind", a.kind},
                   {"currency", a.currency},
                   {"balance_tmt", a.balance_tmt}});
  return out;
}

// ---- Audit -----------------------------------------------------------------------------------

std::optional<int64_t> acting_user_id(const Context& ctx) {
  const json* u = ctx.user();
  // A context with no user, a user without an id, or a non-integer id all give nullopt, which is
  // then passed on to write_audit.
  if (!u) return std::nullopt;
  auto it = u->find("id");
  if (it == u->end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

void audit_action(Db& db, const Context& ctx, std::string_view action, std::string_view table_name,
                  std::optional<int64_t> row_id, std::string_view notes) {
  write_audit(db, acting_user_id(ctx), action, table_name, row_id, notes);
}

}  // namespace qb
