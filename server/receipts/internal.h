// Shared by the receipt files; not for other subsystems.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "escpos/receipt.h"
#include "frame/app.h"
#include "frame/db.h"
#include "receipts/receipts.h"

namespace qb::receipts {

// What a printed receipt shows of the company. Nothing else of app_setting reaches a receipt:
// the settings table also holds keys and secrets that have no business on a page.
struct ShopIdentity {
  std::string name, city, phone1, phone2;
  std::string logo_etag;  // empty without a logo
};
ShopIdentity shop_identity(Db& db);

struct DocLine {
  std::string item_code, item_name, uom;
  double qty = 0, unit_price = 0, discount = 0, line_total = 0;
};

struct DocPayment {
  std::string method;        // cash | bank | card
  std::string account_name;  // empty when the account is gone or unnamed
  double amount = 0;
};

// One stored sale with everything a receipt prints of it, in line and tender order.
struct SaleDoc {
  int64_t id = 0;
  std::string doc_no, doc_date, created_at, status, notes;
  int64_t customer_id = 0;
  std::string customer_name, customer_code, cashier_name;
  double subtotal = 0, discount = 0, total = 0, total_usd = 0, paid = 0, fx_rate = 0;
  std::vector<DocLine> lines;
  std::vector<DocPayment> payments;
  double customer_balance = 0;  // the customer's running balance now (latest ledger row)
};

// None when the sale does not exist. Voided sales load like any other: a receipt can be reprinted.
std::optional<SaleDoc> load_sale(Db& db, int64_t sale_id);

// "2025-03-15 14:05": the sale date and the time of day it was stored.
std::string printed_date(const SaleDoc& s);
// Money handed back: what was paid beyond the total, when more than a cent.
double change_due(const SaleDoc& s);
// The unpaid part that went on the customer's account, when more than a cent.
double added_debt(const SaleDoc& s);
// "Cash (Main till)": the tender's method in the receipt's language and its account's name.
std::string payment_label(const DocPayment& p, std::string_view lang);

// The record the encoder prints, captions in `lang`.
escpos::Receipt thermal_receipt(const SaleDoc& s, const ShopIdentity& shop, const PrinterSettings& printer,
                                std::string_view primary, std::string_view lang);
// Printed captions for `lang`: the encoder's set, with the captions the receipt page shares taken
// from the translation table so that paper and page say the same.
escpos::Labels printed_labels(std::string_view lang);

// The data of receipt.html (without the request-dependent printer keys).
json receipt_view(Db& db, const SaleDoc& s, const ShopIdentity& shop, std::string_view lang);

// Stored-setting normalisation shared by reading and saving.
std::string clean_mode(std::string_view v);
std::string clean_transport(std::string_view v);
std::string clean_width(std::string_view v);
bool drawer_on(std::string_view v);

}  // namespace qb::receipts
