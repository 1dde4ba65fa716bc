// Items, sales and purchases stored as another subsystem's writer (or an older database) leaves
// them: the document's rows and the party-ledger row of what is left on account, nothing posted.
// The caller posts what its scene needs, inside its own transaction.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/db.h"

namespace qb::test {

struct StoredItem {
  std::string code, name;
  std::optional<std::string> barcode{};
  std::optional<std::string> uom = "pcs";
  double retail = 0, wholesale = 0;
  bool is_service = false, active = true;
};

int64_t insert_stored_item(Db& db, const StoredItem& item);

// The lot a sale line took stock from, at what cost.
struct StoredAlloc {
  int64_t lot = 0;
  double qty = 1, unit_cost_tmt = 0;
  std::optional<double> unit_cost_usd{};
};

struct StoredSaleLine {
  int64_t item = 0, warehouse = 0;
  double qty = 1;
  double total = 0;  // the unit price is total / qty
  double cogs = 0;
  std::vector<StoredAlloc> allocs{};
};

struct StoredTender {
  std::string method;  // cash, bank, card, credit
  double amount = 0;
  std::optional<int64_t> account{};
};

struct StoredSale {
  int64_t customer = 0;
  std::string date;
  std::string doc_no{};  // empty: the date's next S number
  std::string status = "posted";
  double subtotal = 0, discount = 0, total = 0, paid = 0, cogs = 0;
  std::optional<int64_t> store{};
  std::vector<StoredSaleLine> lines{};
  // On account without an account: no tender row, as the till stores it.
  std::vector<StoredTender> tenders{};
};

// A stored document's id and number.
struct StoredDoc {
  int64_t id = 0;
  std::string doc_no;
};

// The sale, its lines and tenders, and a party-ledger row of total - paid when that is not zero.
StoredDoc insert_stored_sale(Db& db, const StoredSale& sale);

struct StoredPurchaseLine {
  int64_t item = 0, warehouse = 0;
  double qty = 0, unit_cost_ccy = 0, unit_cost_tmt = 0, unit_cost_usd = 0;
};

struct StoredPurchase {
  int64_t supplier = 0;
  std::string date;
  std::string doc_no{};  // empty: the date's next P number
  std::string status = "posted";
  std::optional<std::string> currency{};
  std::optional<double> fx_rate{};
  double total = 0, total_usd = 0, paid = 0;
  std::vector<StoredPurchaseLine> lines{};
  // The party-ledger row of total - paid (when not zero) and the supplier's chain rebuilt from
  // the date; an older database's purchase has neither.
  bool on_account = true;
};

// The purchase and its lines (no lots: the caller puts in the stock the scene needs).
StoredDoc insert_stored_purchase(Db& db, DbScope& scope, const StoredPurchase& purchase);

}  // namespace qb::test
