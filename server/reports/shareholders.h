// Each shareholder's capital and share of the company's retained earnings, as the shareholders
// page shows them and the consolidated workbook lists them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "frame/db.h"
#include "reports/balance_sheet.h"

namespace qb {

struct ShareholderRow {
  std::string code, name;
  double share_pct = 0;      // a fraction: 0.25 is 25%
  double capital_usd = 0;    // declared, in the secondary currency
  double capital_tmt = 0;    // at the capital's blended rate
  Twin share_of_re;          // share_pct of the total retained earnings
  double dividends_tmt = 0;  // posted dividends paid (already inside retained earnings)
  Twin equity;               // capital + share of retained earnings
};

struct ShareholderFigures {
  std::vector<ShareholderRow> rows;  // largest share first, then by code
  Twin retained;                     // the ledger's net income
  Twin total_retained;               // net income and the prior-period figure together
};

// The figures on `as_of`, from the ledger side of the balance sheet.
ShareholderFigures shareholder_figures(Db& db, std::string_view as_of);

}  // namespace qb
