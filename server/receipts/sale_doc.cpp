// A stored sale as its receipts show it: the page's view data and the thermal printer's record.
#include <cmath>

#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "receipts/internal.h"

namespace qb::receipts {

namespace {

// A NULL column reads as an empty string or as 0, so a LEFT JOIN that finds nothing (no customer,
// no cashier, a missing item) fills its fields with empty values instead of throwing.
std::string text_of(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }
double number_of(const SQLite::Column& c) { return c.isNull() ? 0.0 : c.getDouble(); }

// Amounts are stored unrounded; "-0.00" on a receipt reads as a fault.
std::string money_text(double v) {
  // Only the exact text "-0.00" is rewritten; any other formatted amount, negative ones included,
  // passes through unchanged.
  std::string out = format_money(v);
  if (out == "-0.00") out = "0.00";
  return out;
}

// The phone numbers that are set, as one line.
std::string shop_phones(const ShopIdentity& shop) {
  // Each number is trimmed and a blank one is skipped: phone1 " 12 " and phone2 "" give "12", and
  // both set give "12 - 34".
  std::string out;
  for (const auto* p : {&shop.phone1, &shop.phone2}) {
    const std::string v = trim(*p);
    if (v.empty()) continue;
    if (!out.empty()) out += " - ";
    out += v;
  }
  return out;
}

}  // namespace

// One query fetches all five keys and each row is matched by name, so row order does not matter
// and a key with no row leaves its field empty.
ShopIdentity shop_identity(Db& db) {
  ShopIdentity shop;
  SQLite::Statement q(db,
                      "SELECT key, value FROM app_setting WHERE key IN ('shop_name', 'shop_city', 'shop_phone1', "
                      "'shop_phone2', 'logo_etag')");
  while (q.executeStep()) {
    const std::string key = text_of(q.getColumn(0));
    std::string value = text_of(q.getColumn(1));
    if (key == "shop_name") shop.name = std::move(value);
    else if (key == "shop_city") shop.city = std::move(value);
    else if (key == "shop_phone1") shop.phone1 = std::move(value);
    else if (key == "shop_phone2") shop.phone2 = std::move(value);
    else if (key == "logo_etag") shop.logo_etag = std::move(value);
  }
  return shop;
}

// Reads the header, then the lines, then the payments, then the customer's balance. It returns
// nullopt only when the sale row itself is missing; a sale without lines or payments comes back
// with empty lists.
std::optional<SaleDoc> load_sale(Db& db, int64_t sale_id) {
  SaleDoc s;
  {
    SQLite::Statement q(db,
                        "SELECT s.id, s.doc_no, s.doc_date, s.created_at, s.status, s.notes, s.customer_id, "
                        "p.name, p.code, u.full_name, u.username, s.subtotal_tmt, s.discount_tmt, s.total_tmt, "
                        "s.total_usd, s.paid_tmt, s.fx_rate "
                        "FROM sale s LEFT JOIN party p ON p.id = s.customer_id "
                        "LEFT JOIN app_user u ON u.id = s.cashier_id WHERE s.id = ?");
    q.bind(1, sale_id);
    if (!q.executeStep()) return std::nullopt;
    s.id = q.getColumn(0).getInt64();
    s.doc_no = text_of(q.getColumn(1));
    s.doc_date = text_of(q.getColumn(2));
    s.created_at = text_of(q.getColumn(3));
    s.status = text_of(q.getColumn(4));
    s.notes = text_of(q.getColumn(5));
    // 0 stands for no customer, and the balance lookup below relies on it.
    s.customer_id = q.getColumn(6).isNull() ? 0 : q.getColumn(6).getInt64();
    s.customer_name = text_of(q.getColumn(7));
    s.customer_code = text_of(q.getColumn(8));
    // A cashier without a full name is still somebody: the username says who.
    s.cashier_name = trim(text_of(q.getColumn(9)));
    if (s.cashier_name.empty()) s.cashier_name = text_of(q.getColumn(10));
    s.subtotal = number_of(q.getColumn(11));
    s.discount = number_of(q.getColumn(12));
    s.total = number_of(q.getColumn(13));
    s.total_usd = number_of(q.getColumn(14));
    s.paid = number_of(q.getColumn(15));
    s.fx_rate = number_of(q.getColumn(16));
  }
  {
    SQLite::Statement q(db,
                        "SELECT i.code, i.name, i.uom, l.qty, l.unit_price_tmt, l.discount_tmt, l.line_total_tmt "
                        "FROM sale_line l LEFT JOIN item i ON i.id = l.item_id WHERE l.sale_id = ? ORDER BY l.id");
    q.bind(1, sale_id);
    // Lines come back in the order they were stored (by l.id). The brace list fills the line
    // record in field order, so the selected columns must keep that order.
    while (q.executeStep())
      s.lines.push_back({text_of(q.getColumn(0)), text_of(q.getColumn(1)), text_of(q.getColumn(2)),
                         number_of(q.getColumn(3)), number_of(q.getColumn(4)), number_of(q.getColumn(5)),
                         number_of(q.getColumn(6))});
  }
  {
    SQLite::Statement q(db,
                        "SELECT sp.method, a.name, sp.amount_tmt FROM sale_payment sp "
                        "LEFT JOIN account a ON a.id = sp.account_id WHERE sp.sale_id = ? ORDER BY sp.id");
    q.bind(1, sale_id);
    while (q.executeStep())
      s.payments.push_back({text_of(q.getColumn(0)), text_of(q.getColumn(1)), number_of(q.getColumn(2))});
  }
  // Only a sale with a customer asks the ledger for a balance; a sale without one shows 0.
  s.customer_balance = s.customer_id ? customer_ar_balance_tmt(db, s.customer_id) : 0.0;
  return s;
}

// A created_at shorter than 12 characters gives no time, and the trim then drops the trailing
// space, leaving only doc_date.
std::string printed_date(const SaleDoc& s) {
  // created_at is "YYYY-MM-DD HH:MM:SS": the hours and minutes sit at characters 12 to 16.
  std::string time = s.created_at.size() > 11 ? s.created_at.substr(11, 5) : std::string();
  return trim(s.doc_date + " " + time);
}

// credit = total - paid. With total 95 and paid 100, credit is -5, so change is 5 and added_debt
// is 0. Within EPS_MONEY of zero both helpers give 0, so a rounding residue is never printed.
double change_due(const SaleDoc& s) {
  const double credit = s.total - s.paid;
  return credit < -EPS_MONEY ? -credit : 0.0;
}

// Mirror of change_due: total 100 with paid 60 gives 40 of debt and no change.
double added_debt(const SaleDoc& s) {
  const double credit = s.total - s.paid;
  return credit > EPS_MONEY ? credit : 0.0;
}

// translate_plain returning the key itself or an empty string means there is no translation. The
// fallback lowercases the stored method and upper-cases an ASCII first letter, so "CARD" becomes
// "Card". A linked account is appended, as in "Card (Main)".
std::string payment_label(const DocPayment& p, std::string_view lang) {
  const std::string key = "pay.method." + lower(trim(p.method));
  std::string label = translate_plain(key, lang);
  if (label == key || label.empty()) {
    // A method the table does not name prints as stored, capitalised.
    label = lower(p.method);
    if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
  }
  if (!p.account_name.empty()) label += " (" + p.account_name + ")";
  return label;
}

// Starts from the printer library's labels for the language and replaces the eight listed fields
// with the application's own translations when they exist, so the thermal print uses the same
// words as the page. A field with no translation keeps the library's text.
escpos::Labels printed_labels(std::string_view lang) {
  escpos::Labels l = escpos::labels_for(lang);
  struct Shared {
    std::string escpos::Labels::*field;
    const char* key;
  };
  // Pointers to members let one loop set any of the listed fields by key.
  static const Shared shared[] = {
      {&escpos::Labels::date, "receipt.date"},         {&escpos::Labels::customer, "receipt.customer"},
      {&escpos::Labels::cashier, "receipt.cashier"},   {&escpos::Labels::subtotal, "receipt.subtotal"},
      {&escpos::Labels::discount, "receipt.discount"}, {&escpos::Labels::total, "receipt.total_tmt"},
      {&escpos::Labels::change, "receipt.change"},     {&escpos::Labels::debt_added, "receipt.on_credit"},
  };
  for (const auto& s : shared) {
    std::string text = translate_plain(s.key, lang);
    if (!text.empty() && text != s.key) l.*(s.field) = std::move(text);
  }
  return l;
}

// Width "58" becomes 58 and any other value 80. The logo is not set here; the caller adds it
// before building the bytes.
escpos::Receipt thermal_receipt(const SaleDoc& s, const ShopIdentity& shop, const PrinterSettings& printer,
                                std::string_view primary, std::string_view lang) {
  escpos::Receipt r;
  r.shop_name = shop.name;
  r.shop_city = shop.city;
  r.shop_phone1 = shop.phone1;
  r.shop_phone2 = shop.phone2;
  r.doc_no = s.doc_no;
  r.doc_date = printed_date(s);
  r.customer_name = s.customer_name;
  r.cashier_name = s.cashier_name;
  for (const auto& l : s.lines) r.lines.push_back({l.item_name, l.qty, l.uom, l.unit_price, l.line_total});
  r.subtotal = s.subtotal;
  r.discount = s.discount;
  r.total = s.total;
  r.primary = std::string(primary);
  for (const auto& p : s.payments) r.payments.push_back({payment_label(p, lang), p.amount});
  r.change = change_due(s);
  r.added_debt = added_debt(s);
  r.customer_balance = s.customer_balance;
  r.width = printer.width == "58" ? 58 : 80;
  r.drawer = printer.drawer;
  r.labels = printed_labels(lang);
  return r;
}

// Every amount leaves as formatted text. A line discount within EPS_ZERO of zero becomes null, and
// change or debt of 0 becomes null, so the template can test for presence.
json receipt_view(Db& db, const SaleDoc& s, const ShopIdentity& shop, std::string_view lang) {
  const CurrencyConfig cur = currency_config(db);
  json lines = json::array();
  for (const auto& l : s.lines)
    lines.push_back({{"item_code", l.item_code},
                     {"item_name", l.item_name},
                     {"uom", l.uom},
                     {"qty", format_qty(l.qty)},
                     {"unit_price_tmt", money_text(l.unit_price)},
                     {"discount_tmt", std::fabs(l.discount) > EPS_ZERO ? json(money_text(l.discount)) : json(nullptr)},
                     {"line_total_tmt", money_text(l.line_total)}});
  json payments = json::array();
  for (const auto& p : s.payments)
    payments.push_back({{"method", p.method},
                        {"account_name", p.account_name},
                        {"label", payment_label(p, lang)},
                        {"amount_tmt", money_text(p.amount)}});
  const double change = change_due(s), debt = added_debt(s);
  json fx = nullptr;
  // The second-currency block is built only when a secondary currency is configured and the sale
  // recorded a positive rate; otherwise fx stays null.
  if (cur.secondary && s.fx_rate > 0)
    fx = {{"currency", *cur.secondary}, {"total", money_text(s.total_usd)}, {"rate", number_text(s.fx_rate)}};

  json sale = {{"id", s.id},
               {"doc_no", s.doc_no},
               {"doc_date", s.doc_date},
               {"printed_date", printed_date(s)},
               {"status", s.status},
               {"reversed", s.status == "reversed"},
               {"notes", s.notes},
               {"customer_id", s.customer_id},
               {"customer_name", s.customer_name},
               {"customer_code", s.customer_code},
               {"cashier_name", s.cashier_name},
               {"subtotal_tmt", money_text(s.subtotal)},
               {"discount_tmt", money_text(s.discount)},
               {"has_discount", std::fabs(s.discount) > EPS_ZERO},
               {"total_tmt", money_text(s.total)},
               {"paid_tmt", money_text(s.paid)}};
  return {{"title", s.doc_no},
          {"sale", sale},
          {"lines", lines},
          {"payments", payments},
          {"shop",
           {{"shop_name", shop.name},
            {"shop_city", shop.city},
            {"shop_phone1", shop.phone1},
            {"shop_phone2", shop.phone2},
            {"logo_etag", shop.logo_etag}}},
          {"shop_phones", shop_phones(shop)},
          {"customer_balance_tmt", money_text(s.customer_balance)},
          {"show_balance", std::fabs(s.customer_balance) > EPS_ZERO},
          {"change_tmt", change > 0 ? json(money_text(change)) : json(nullptr)},
          {"added_debt_tmt", debt > 0 ? json(money_text(debt)) : json(nullptr)},
          {"fx", fx},
          {"primary", cur.primary}};
}

}  // namespace qb::receipts
