// Profit and loss: sums over the period's posted documents, plus the two lines no document total
// carries (service revenue 4500 and inventory adjustments 5100), read from the ledger.
#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "frame/dates.h"
#include "frame/num.h"
#include "reports/reports.h"

namespace qb {

namespace {

// The period and store conditions every source shares. A stored date with a time after it still
// counts on its own day: the upper bound is the day after the period.
struct Period {
  std::string start, after_end;
  std::optional<int64_t> store;

  // " AND <date> >= ? AND <date> < ? [AND store_id = ?]" and its values bound from `first`.
  std::string where(const char* date_col) const {
    std::string w = std::string(" AND ") + date_col + " >= ? AND " + date_col + " < ?";
    if (store) w += " AND store_id = ?";
    return w;
  }
  void bind(SQLite::Statement& q, int first) const {
    q.bind(first, start);
    q.bind(first + 1, after_end);
    if (store) q.bind(first + 2, *store);
  }
};

double col(const SQLite::Column& c) { return c.isNull() ? 0.0 : c.getDouble(); }

// Credits minus debits of one ledger account in the period.
double ledger_credit_balance(Db& db, const Period& p, const char* coa) {
  SQLite::Statement q(db, "SELECT TOTAL(credit_tmt) - TOTAL(debit_tmt) FROM gl_entry WHERE coa_code = ?" +
                              p.where("dated_at"));
  q.bind(1, coa);
  p.bind(q, 2);
  q.executeStep();
  return col(q.getColumn(0));
}

}  // namespace

PlFigures profit_and_loss(Db& db, const PlFilter& filter) {
  auto start = parse_date(filter.start), end = parse_date(filter.end);
  if (!start || !end) throw std::invalid_argument("profit and loss needs a period of two dates");
  const Period p{*start, add_days(*end, 1), filter.store_id};
  PlFigures f;

  {
    SQLite::Statement q(db, "SELECT TOTAL(total_tmt), TOTAL(discount_tmt), TOTAL(cogs_tmt) FROM sale "
                            "WHERE status = 'posted'" + p.where("doc_date"));
    p.bind(q, 1);
    q.executeStep();
    f.sales_total = col(q.getColumn(0));
    f.discount = col(q.getColumn(1));
    f.sales_cogs = col(q.getColumn(2));
  }
  {
    SQLite::Statement q(db, "SELECT TOTAL(total_tmt), TOTAL(cogs_tmt) FROM sales_return "
                            "WHERE status = 'posted'" + p.where("doc_date"));
    p.bind(q, 1);
    q.executeStep();
    f.returns_rev = col(q.getColumn(0));
    f.returns_cogs = col(q.getColumn(1));
  }

  // Expense lines: payments first, then bills charged to an expense code, merged by code.
  std::vector<ExpenseLine> lines;
  std::map<std::string, std::size_t> line_of;
  auto add_line = [&](const std::string& code, const std::string& name, double total) {
    auto [it, fresh] = line_of.emplace(code, lines.size());
    if (fresh) lines.push_back({code, name, total});
    else lines[it->second].total += total;
  };
  {
    SQLite::Statement q(db, "SELECT COALESCE(p.coa_code, ''), COALESCE(c.name, p.coa_code, ''), TOTAL(p.amount_tmt) "
                            "FROM payment p LEFT JOIN coa c ON c.code = p.coa_code "
                            "WHERE p.kind IN ('expense', 'salary', 'bonus') AND p.status = 'posted'" +
                                p.where("p.doc_date") + " GROUP BY p.coa_code");
    p.bind(q, 1);
    while (q.executeStep()) add_line(q.getColumn(0).getString(), q.getColumn(1).getString(), col(q.getColumn(2)));
  }
  // A bill on 1300 is an ordinary stock purchase: it is in no line of this statement.
  {
    SQLite::Statement q(db, "SELECT u.cost_coa, COALESCE(c.name, u.cost_coa), TOTAL(u.total_tmt) "
                            "FROM purchase u LEFT JOIN coa c ON c.code = u.cost_coa "
                            "WHERE u.cost_coa IS NOT NULL AND u.cost_coa NOT IN ('', '1300', '5000', '5200') "
                            "AND u.status = 'posted'" +
                                p.where("u.doc_date") + " GROUP BY u.cost_coa");
    p.bind(q, 1);
    while (q.executeStep()) add_line(q.getColumn(0).getString(), q.getColumn(1).getString(), col(q.getColumn(2)));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const ExpenseLine& a, const ExpenseLine& b) {
    if (a.total != b.total) return a.total > b.total;
    return a.coa_code < b.coa_code;
  });
  f.expenses = std::move(lines);
  for (const auto& l : f.expenses) f.total_exp += l.total;

  {
    SQLite::Statement q(db, "SELECT TOTAL(total_tmt) FROM purchase WHERE cost_coa IN ('5000', '5200') "
                            "AND status = 'posted'" + p.where("doc_date"));
    p.bind(q, 1);
    q.executeStep();
    f.direct_cost_bills = col(q.getColumn(0));
  }
  {
    SQLite::Statement q(db, "SELECT TOTAL(amount_tmt) FROM payment WHERE kind = 'dividend' AND status = 'posted'" +
                                p.where("doc_date"));
    p.bind(q, 1);
    q.executeStep();
    f.div_total = col(q.getColumn(0));
  }
  f.svc_rev = ledger_credit_balance(db, p, "4500");
  f.inv_adj = ledger_credit_balance(db, p, "5100");

  f.rev = f.sales_total - f.returns_rev;
  f.goods_rev = f.rev - f.svc_rev;
  f.cogs = f.sales_cogs - f.returns_cogs + f.direct_cost_bills;
  f.gp = f.rev - f.cogs + f.inv_adj;
  const bool no_rev = std::fabs(f.rev) < EPS_ZERO;
  f.margin = no_rev ? 0 : f.gp / f.rev * 100;
  f.net = f.gp - f.total_exp;
  f.net_margin = no_rev ? 0 : f.net / f.rev * 100;
  return f;
}

}  // namespace qb
