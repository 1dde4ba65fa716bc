// Party aging, open receivable items and the account statement, read from the party ledger.
#include <algorithm>
#include <stdexcept>

#include "frame/dates.h"
#include "frame/num.h"
#include "reports/reports.h"

namespace qb {

namespace {

// Rows dated on or before `as_of` are those before the next day: a stored date with a time
// after it still counts on its own day, and the comparison stays a range on the index.
std::string day_after(std::string_view date) { return add_days(date, 1); }

// An empty value means today. Any other value must parse as a date, or invalid_argument is thrown;
// the parsed form is returned.
std::string aging_date(std::string_view as_of) {
  if (as_of.empty()) return today_date();
  auto d = parse_date(as_of);
  if (!d) throw std::invalid_argument("not a date: " + std::string(as_of));
  return *d;
}

double column_or_zero(const SQLite::Column& c) { return c.isNull() ? 0.0 : c.getDouble(); }

// The rows must reach the matcher oldest first, by date and then id, because it settles charges
// first in, first out. substr keeps only the day, which is the part the buckets use.
std::vector<OpenItem> open_items_of(Db& db, int64_t party_id, AgingSide side, const std::string& as_of) {
  AgingMatcher m(side);
  auto q = db.cached(
      "SELECT substr(dated_at, 1, 10), debit_tmt, credit_tmt FROM ledger "
      "WHERE party_id = ? AND dated_at < ? ORDER BY dated_at, id");
  q.bind(1, party_id);
  q.bind(2, day_after(as_of));
  while (q.executeStep()) m.add(q.getColumn(0).getString(), column_or_zero(q.getColumn(1)), column_or_zero(q.getColumn(2)));
  return m.open_items();
}

}  // namespace

// Only the exact text "AR" selects receivables; any other kind is payable.
AgingSide aging_side(std::string_view kind) { return kind == "AR" ? AgingSide::receivable : AgingSide::payable; }

// Charges then 100 and 50, followed by a payment of 120, close the first item and leave 30 of the
// second open. A payment of 40 with nothing open is carried, and a later charge of 100 then opens
// only 60. A row carrying both a debit and a credit adds its charge before applying its reduction.
void AgingMatcher::add(std::string_view date, double debit, double credit) {
  const double increase = side_ == AgingSide::receivable ? debit : credit;
  double reduction = side_ == AgingSide::receivable ? credit : debit;
  if (increase > 0) {
    // A prepayment waits in the carried credit and pays the next charge.
    const double absorbed = std::min(carried_, increase);
    carried_ -= absorbed;
    const double rest = increase - absorbed;
    if (rest > EPS_ZERO) open_.push_back({std::string(date), rest});
  }
  if (reduction > 0) {
    while (reduction > EPS_ZERO && first_ < open_.size()) {
      OpenItem& oldest = open_[first_];
      const double paid = std::min(oldest.amount, reduction);
      oldest.amount -= paid;
      reduction -= paid;
      if (oldest.amount <= EPS_ZERO) ++first_;
    }
    // What no open item could take becomes credit for the next charge.
    if (reduction > 0) carried_ += reduction;
    compact();
  }
}

// Erasing happens only once more than 64 items are paid and they make up over half the vector, so
// each item is moved a bounded number of times.
void AgingMatcher::compact() {
  // Paid-off items are dropped in batches, so a long history stays linear.
  if (first_ > 64 && first_ * 2 > open_.size()) {
    open_.erase(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(first_));
    first_ = 0;
  }
}

std::vector<OpenItem> AgingMatcher::open_items() const {
  return {open_.begin() + static_cast<std::ptrdiff_t>(first_), open_.end()};
}

// An item 45 days old falls in d31_60. The boundaries 30, 60 and 90 belong to the lower bucket. A
// date days_between cannot compute counts as 0 days.
AgingBuckets bucket_open_items(const std::vector<OpenItem>& items, std::string_view as_of) {
  AgingBuckets b;
  for (const auto& item : items) {
    const int days = static_cast<int>(days_between(item.date, as_of).value_or(0));
    if (days <= 30) b.d0_30 += item.amount;
    else if (days <= 60) b.d31_60 += item.amount;
    else if (days <= 90) b.d61_90 += item.amount;
    else b.d91_plus += item.amount;
    b.oldest_days = std::max(b.oldest_days, days);
  }
  b.total = b.d0_30 + b.d31_60 + b.d61_90 + b.d91_plus;
  return b;
}

AgingBuckets aging_for_party(Db& db, int64_t party_id, AgingSide side, std::string_view as_of) {
  const std::string day = aging_date(as_of);
  return bucket_open_items(open_items_of(db, party_id, side, day), day);
}

std::vector<OpenItem> open_ar_items(Db& db, int64_t party_id, std::string_view as_of) {
  return open_items_of(db, party_id, AgingSide::receivable, aging_date(as_of));
}

// Receivables cover party types C and B, payables S and B. Parties come out ordered by name, while
// the ledger is read ordered by party id, so a sorted (id, position) index maps each ledger party
// back to its row. A party with no ledger rows keeps its default aging.
std::vector<PartyAging> aging_for_parties(Db& db, AgingSide side, std::string_view as_of, bool with_inactive) {
  const std::string day = aging_date(as_of);
  const bool ar = side == AgingSide::receivable;
  const std::string types = ar ? "p.type IN ('C', 'B')" : "p.type IN ('S', 'B')";
  const std::string which = types + (with_inactive ? "" : " AND p.active = 1");
  std::vector<PartyAging> out;
  {
    SQLite::Statement q(db, "SELECT p.id, p.code, p.name, p.phone FROM party p WHERE " + which + " ORDER BY p.name, p.id");
    while (q.executeStep())
      out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                     q.getColumn(3).getString(), {}});
  }
  // One walk over the ledger in (party, date, id) order, the order of the party index.
  std::vector<std::pair<int64_t, std::size_t>> index;
  index.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) index.emplace_back(out[i].id, i);
  std::sort(index.begin(), index.end());
  SQLite::Statement q(db, "SELECT l.party_id, substr(l.dated_at, 1, 10), l.debit_tmt, l.credit_tmt "
                          "FROM ledger l JOIN party p ON p.id = l.party_id WHERE " + which +
                          " AND l.dated_at < ? ORDER BY l.party_id, l.dated_at, l.id");
  q.bind(1, day_after(day));
  std::optional<int64_t> current;
  AgingMatcher m(side);
  // Stores the finished matcher's buckets on the current party. It runs at each change of party
  // and once after the loop, for the last one.
  auto finish = [&] {
    if (!current) return;
    auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(*current, std::size_t{0}));
    if (it != index.end() && it->first == *current) out[it->second].aging = bucket_open_items(m.open_items(), day);
  };
  while (q.executeStep()) {
    const int64_t party = q.getColumn(0).getInt64();
    if (!current || *current != party) {
      finish();
      current = party;
      // A fresh matcher per party keeps one party's carried credit from settling another party's
      // charges.
      m = AgingMatcher(side);
    }
    m.add(q.getColumn(1).getString(), column_or_zero(q.getColumn(2)), column_or_zero(q.getColumn(3)));
  }
  finish();
  return out;
}

// The opening balance is the stored running balance of the last row before start, or 0 if there is
// none. Rows run from start through the whole end day. With no rows, the closing balance equals
// the opening one.
Statement party_statement(Db& db, int64_t party_id, std::string_view start, std::string_view end) {
  Statement s;
  {
    SQLite::Statement q(db,
                        "SELECT balance_tmt FROM ledger WHERE party_id = ? AND dated_at < ? "
                        "ORDER BY dated_at DESC, id DESC LIMIT 1");
    q.bind(1, party_id);
    q.bind(2, std::string(start));
    if (q.executeStep()) s.opening = column_or_zero(q.getColumn(0));
  }
  SQLite::Statement q(db,
                      "SELECT id, dated_at, source_table, source_id, debit_tmt, credit_tmt, balance_tmt, notes "
                      "FROM ledger WHERE party_id = ? AND dated_at >= ? AND dated_at < ? ORDER BY dated_at, id");
  q.bind(1, party_id);
  q.bind(2, std::string(start));
  q.bind(3, day_after(end));
  while (q.executeStep()) {
    StatementRow r;
    r.id = q.getColumn(0).getInt64();
    r.dated_at = q.getColumn(1).getString().substr(0, 10);
    r.source_table = q.getColumn(2).getString();
    r.source_id = q.getColumn(3).isNull() ? 0 : q.getColumn(3).getInt64();
    r.debit_tmt = column_or_zero(q.getColumn(4));
    r.credit_tmt = column_or_zero(q.getColumn(5));
    r.balance_tmt = column_or_zero(q.getColumn(6));
    r.notes = q.getColumn(7).getString();
    s.rows.push_back(std::move(r));
  }
  s.closing = s.rows.empty() ? s.opening : s.rows.back().balance_tmt;
  return s;
}

// Parties whose open items total no more than EPS_MONEY are left out. The stable sort puts the
// largest totals first and keeps name order among equal ones.
AgedReport aged_report(Db& db, AgingSide side, std::string_view as_of) {
  AgedReport r;
  for (auto& p : aging_for_parties(db, side, as_of))
    if (p.aging.total > EPS_MONEY) r.parties.push_back(std::move(p));
  std::stable_sort(r.parties.begin(), r.parties.end(),
                   [](const PartyAging& a, const PartyAging& b) { return a.aging.total > b.aging.total; });
  for (const auto& p : r.parties) {
    r.totals.d0_30 += p.aging.d0_30;
    r.totals.d31_60 += p.aging.d31_60;
    r.totals.d61_90 += p.aging.d61_90;
    r.totals.d91_plus += p.aging.d91_plus;
    r.totals.total += p.aging.total;
  }
  return r;
}

// Gives the same day one year earlier, zero-padding the year to four digits. 29 February becomes
// 28 February, since the year before a leap year has no such day. today must be in "YYYY-MM-DD"
// form.
std::string statement_default_start(const std::string& today) {
  std::string y = std::to_string(std::stoi(today.substr(0, 4)) - 1);
  while (y.size() < 4) y = "0" + y;
  std::string md = today.substr(4);
  if (md == "-02-29") md = "-02-28";
  return y + md;
}

}  // namespace qb
