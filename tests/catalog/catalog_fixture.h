// A provisioned company with the catalog's routes, an admin client in English, and small helpers
// that put items, lots, parties and documents in place directly.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "support/company.h"
#include "catalog/catalog.h"

namespace qb::test {

struct ItemSpec {
  std::string code;
  std::string name;
  std::optional<std::string> barcode = std::nullopt;
  bool active = true;
  bool is_service = false;
  double retail = 0, wholesale = 0;
};

struct Shop {
  Company co{Company::Start::set_up};
  TestClient admin;
  Shop();
  Db db() { return co.db(); }

  int64_t item(const ItemSpec& spec);
  int64_t item(const std::string& code, const std::string& name) { return item(ItemSpec{code, name}); }
  int64_t warehouse(const std::string& code);  // id of a seeded or new warehouse
  int64_t lot(int64_t item_id, int64_t wh_id, double qty, double cost_tmt = 1, double cost_usd = 0,
              std::optional<int64_t> supplier = std::nullopt, const std::string& received_at = "2025-01-10");
  int64_t party(const std::string& code, const std::string& type, const std::string& name);
  int64_t party_id(const std::string& code);  // -1 when missing
  int64_t walk_in() { return party_id("WALK-IN"); }
  // A purchase with one line; its lot is created too.
  int64_t purchase(const std::string& doc_no, const std::string& date, int64_t supplier, int64_t item_id,
                   double qty, double unit_cost, const std::string& status = "posted");
  // A sale with one line.
  int64_t sale(const std::string& doc_no, const std::string& date, int64_t customer, int64_t item_id, double qty,
               double line_total, double line_cogs, const std::string& status = "posted");
  int64_t order(int64_t customer, int64_t item_id, double qty, double fulfilled, const std::string& status);
  int64_t account();  // any money account
  int64_t payment(const std::string& doc_no, int64_t party);

  // One value of a query (text form; "<null>" for null, "<none>" without a row).
  std::string value(const std::string& sql, const std::vector<std::string>& args = {});
  int64_t count(const std::string& sql, const std::vector<std::string>& args = {});
  // audit rows of one action: {table_name, row_id, notes}
  std::vector<std::vector<std::string>> audits(const std::string& action);
  // A signed-in client of a new user.
  TestClient user(const std::string& username, const std::string& role, const std::vector<std::string>& sections = {});
};

}  // namespace qb::test
