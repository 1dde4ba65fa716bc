// The bulk migration workbook: warehouses, money accounts with their opening cash, customers and
// suppliers with their opening balances, items and seed lots, all in one transaction that ends
// with the ledger rebuild and its gate. Running the same workbook again changes nothing.
#include <algorithm>
#include <cmath>
#include <map>

#include "access/access.h"
#include "frame/num.h"
#include "frame/text.h"
#include "imports/opening.h"
#include "imports/opening_internal.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"

namespace qb::imports {

using namespace opening_detail;

namespace {

// The counts in their fixed order (the audit note).
nlohmann::ordered_json ordered(const BulkCounts& n) {
  // ordered_json keeps insertion order, so the audit note lists the counts in this order.
  return {{"items", n.items},           {"customers", n.customers}, {"suppliers", n.suppliers},
          {"warehouses", n.warehouses}, {"accounts", n.accounts},   {"lots", n.lots},
          {"skipped", n.skipped}};
}

// The date used for opening cash moves, opening party ledger rows and seed lots whose received
// date is blank.
constexpr const char* kOpeningDate = "2026-04-30";
// The fx rate a seed lot gets when its rate cell is blank.
constexpr double kDefaultRate = 20.0;
// Headers sit on row 3 and data starts on row 4; the progress total counts the rows below the
// header.
constexpr int kHeaderRow = 3, kFirstRow = 4;

// Why a run stopped; everything it wrote is rolled back.
struct BulkFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One sheet's columns by header (row 3), read with the messages of this run.
class SheetCols {
 public:
  // Maps each non-blank header text to its 1-based column. With a repeated header, emplace keeps
  // the first occurrence.
  SheetCols(const SheetData& sheet, const std::string& lang) : sheet_(sheet), lang_(lang) {
    for (int c = 1; c <= sheet.last_col(); ++c) {
      const std::string h = cell_text(sheet.cell(kHeaderRow, c));
      if (!h.empty()) cols_.emplace(h, c);
    }
  }
  // The column of `header`, `fallback` when given and the header is absent; else the run fails.
  int need(const std::string& header, int fallback = 0) const {
    if (auto it = cols_.find(header); it != cols_.end()) return it->second;
    if (fallback) return fallback;
    throw BulkFailure(say("bimp.err.missing_col", lang_, {{"sheet", sheet_.name()}, {"column", header}}));
  }
  // Returns 0 for an absent header; text() reads column 0 as an empty string, so an optional
  // column that is missing behaves like empty cells.
  int optional(const std::string& header) const {
    auto it = cols_.find(header);
    return it == cols_.end() ? 0 : it->second;
  }
  std::string text(int row, int col) const { return col ? cell_text(sheet_.cell(row, col)) : ""; }
  // A number, 0 for an empty cell; anything else that is not a number stops the run.
  std::optional<double> number(int row, int col, const std::string& header) const {
    const CellValue& c = sheet_.cell(row, col);
    if (c.is_blank()) return std::nullopt;
    if (auto v = cell_number(c)) return v;
    throw BulkFailure(say("bimp.err.not_number", lang_, {{"sheet", sheet_.name()}, {"row", row}, {"column", header}}));
  }
  double amount(int row, int col, const std::string& header) const { return number(row, col, header).value_or(0); }
  const SheetData& sheet() const { return sheet_; }

 private:
  // Both are references, so the sheet and lang must outlive this object; here both belong to
  // run_bulk_import.
  const SheetData& sheet_;
  const std::string& lang_;
  std::map<std::string, int> cols_;
};

// The table name goes into the SQL text rather than being bound, and every call here passes a
// fixed table name.
std::optional<int64_t> id_by_code(Db& db, const char* table, const std::string& code) {
  SQLite::Statement q(db, std::string("SELECT id FROM ") + table + " WHERE code = ?");
  q.bind(1, code);
  if (q.executeStep()) return q.getColumn(0).getInt64();
  return std::nullopt;
}

// An empty cell is stored as NULL, not as an empty string.
void bind_text_or_null(SQLite::Statement& q, int i, const std::string& v) {
  if (v.empty()) q.bind(i);
  else q.bind(i, v);
}

}  // namespace

// Round-trips through text to turn ordered_json into json; the resulting object's keys then follow
// json's own sorted order.
json BulkCounts::to_json() const { return json::parse(ordered(*this).dump()); }

namespace {

// The sheets read, when present. Processing order is set below instead, with warehouses and items
// before lots because lots look both up by code.
const char* const kSheets[] = {"07_Warehouses", "05_Cash_Bank_Accounts", "03_Customers", "04_Suppliers", "01_Items",
                               "02_Inventory_Lots"};

}  // namespace

BulkResult run_bulk_import(Db& db, DbScope& scope, std::optional<int64_t> user_id, std::string bytes,
                           const std::string& lang, const ImportProgress& progress) {
  // Every sheet is read before anything is written: a file that is not a workbook is refused.
  std::map<std::string, const SheetData*> sheets;
  // Keeps the reader alive for the whole run, because `sheets` holds pointers into it.
  std::optional<WorkbookReader> book;
  progress.phase("read", 0);
  try {
    book.emplace(WorkbookReader::from_bytes(std::move(bytes)));
    for (const char* name : kSheets)
      if (book->has_sheet(name)) sheets[name] = &book->sheet(name, [&](int done, int total) { progress.advance(done, total); });
  } catch (const WorkbookError&) {
    throw HttpError(400, say("bimp.err.unreadable", lang));
  }
  int total_rows = 0, done_rows = 0;
  // Example: a sheet whose last row is 10 adds 7 rows (4 to 10); a sheet with no data rows adds 0,
  // never a negative count.
  for (const auto& [name, s] : sheets) total_rows += std::max(0, s->last_row() - kHeaderRow);
  progress.phase("save", total_rows);
  // Counts every row, including skipped ones, and reports every 250 rows, so 600 rows report at
  // 250 and at 500.
  auto step = [&] {
    if (++done_rows % 250 == 0) progress.advance(done_rows, total_rows);
  };

  BulkResult res;
  BulkCounts& n = res.counts;
  try {
    Tx tx(db);
    // The highest lot id before this run. The duplicate check looks only at lots up to it, so two
    // identical rows in one workbook both become lots.
    int64_t lots_before = query_int(db, "SELECT COALESCE(MAX(id), 0) FROM lot").value_or(0);

    if (auto it = sheets.find("07_Warehouses"); it != sheets.end()) {
      const SheetCols s(*it->second, lang);
      const int code_c = s.need("warehouse_code", 1), name_c = s.need("name_tm", 2);
      for (int r = kFirstRow; r <= s.sheet().last_row(); ++r, step()) {
        const std::string code = s.text(r, code_c), name = s.text(r, name_c);
        if (code.empty() || name.empty()) continue;
        // A prefix test: codes starting with MERKEZI or MAGAZIN only rename an existing warehouse
        // and never insert one. Other new codes are inserted, and existing ones are left alone.
        if (code.rfind("MERKEZI", 0) == 0 || code.rfind("MAGAZIN", 0) == 0) {
          SQLite::Statement q(db, "UPDATE warehouse SET name = ? WHERE code = ?");
          q.bind(1, name);
          q.bind(2, code);
          q.exec();
        } else if (!id_by_code(db, "warehouse", code)) {
          SQLite::Statement q(db, "INSERT INTO warehouse(code, name, active) VALUES(?, ?, 1)");
          q.bind(1, code);
          q.bind(2, name);
          q.exec();
        }
        // Counts every row with a code and a name, whether it was inserted, renamed or left alone;
        // the other sheets count the same way.
        ++n.warehouses;
      }
    }

    if (auto it = sheets.find("05_Cash_Bank_Accounts"); it != sheets.end()) {
      const SheetCols s(*it->second, lang);
      const int code_c = s.need("account_code"), name_c = s.need("name"), kind_c = s.need("kind"),
                cur_c = s.need("currency"), bal_c = s.need("open_balance_tmt_equivalent");
      for (int r = kFirstRow; r <= s.sheet().last_row(); ++r, step()) {
        const std::string code = s.text(r, code_c), name = s.text(r, name_c);
        if (code.empty() || name.empty()) continue;
        // Read even for an existing account, so a non-numeric balance still stops the run.
        const double balance = s.amount(r, bal_c, "open_balance_tmt_equivalent");
        // Opening cash only for an account this run creates: a second run adds nothing.
        if (!id_by_code(db, "account", code)) {
          const std::string kind = s.text(r, kind_c), cur = s.text(r, cur_c);
          SQLite::Statement q(db, "INSERT INTO account(code, name, kind, currency, active) VALUES(?, ?, ?, ?, 1)");
          q.bind(1, code);
          q.bind(2, name);
          // A blank kind defaults to cash and a blank currency to TMT.
          q.bind(3, kind.empty() ? "cash" : kind);
          q.bind(4, cur.empty() ? "TMT" : cur);
          q.exec();
          const int64_t id = last_insert_id(db);
          if (std::fabs(balance) > EPS_ZERO) {
            // source_table 'open_bal' with source_id 0 marks an opening amount that has no
            // document behind it.
            SQLite::Statement m(db, "INSERT INTO cash_move(account_id, direction, amount_tmt, source_table, source_id, "
                                    "dated_at, notes) VALUES(?, 'in', ?, 'open_bal', 0, ?, 'Opening balance')");
            m.bind(1, id);
            m.bind(2, balance);
            m.bind(3, kOpeningDate);
            m.exec();
          }
        }
        ++n.accounts;
      }
    }

    // Customers owe their balance (a debit), suppliers are owed theirs (a credit); a negative
    // balance sits on the other side.
    for (const bool customers : {true, false}) {
      auto it = sheets.find(customers ? "03_Customers" : "04_Suppliers");
      if (it == sheets.end()) continue;
      const SheetCols s(*it->second, lang);
      const int code_c = s.need(customers ? "customer_code" : "supplier_code"), name_c = s.need("name"),
                phone_c = s.need("phone"), addr_c = s.need("address"), limit_c = customers ? s.need("credit_limit_tmt") : 0;
      const char* aging[] = {"open_balance_tmt_0_30", "open_balance_tmt_31_60", "open_balance_tmt_61_90",
                             "open_balance_tmt_91_plus"};
      int aging_c[4];
      for (int k = 0; k < 4; ++k) aging_c[k] = s.need(aging[k]);
      for (int r = kFirstRow; r <= s.sheet().last_row(); ++r, step()) {
        const std::string code = s.text(r, code_c), name = s.text(r, name_c);
        if (code.empty() || name.empty()) continue;
        double balance = 0;
        // The opening balance is the sum of the four aging columns, e.g. 100 + 50 + 0 + 25 = 175.
        for (int k = 0; k < 4; ++k) balance += s.amount(r, aging_c[k], aging[k]);
        const double limit = customers ? s.amount(r, limit_c, "credit_limit_tmt") : 0;
        if (!id_by_code(db, "party", code)) {
          SQLite::Statement q(db, "INSERT INTO party(code, type, name, phone, address, credit_limit_tmt, active) "
                                  "VALUES(?, ?, ?, ?, ?, ?, 1)");
          q.bind(1, code);
          q.bind(2, customers ? "C" : "S");
          q.bind(3, name);
          bind_text_or_null(q, 4, s.text(r, phone_c));
          bind_text_or_null(q, 5, s.text(r, addr_c));
          q.bind(6, limit);
          q.exec();
          const int64_t id = last_insert_id(db);
          if (std::fabs(balance) > EPS_PARTY) {
            // Example: a customer with 175 gets a debit of 175, and a supplier with 175 gets a
            // credit of 175. A customer with -30 gets a credit of 30.
            const double owed = customers ? balance : -balance;  // what the party owes the shop
            insert_ledger_row(db, {.party_id = id,
                                   .dated_at = kOpeningDate,
                                   .source_table = "open_bal",
                                   .source_id = 0,
                                   .debit_tmt = owed > 0 ? owed : 0,
                                   .credit_tmt = owed < 0 ? -owed : 0,
                                   .notes = customers ? "Opening AR" : "Opening AP"});
            // Recomputes that party's running balances from the opening date onward, after its
            // first ledger row.
            rebuild_party_running_balance(db, scope, id, kOpeningDate);
          }
        }
        ++(customers ? n.customers : n.suppliers);
      }
    }

    if (auto it = sheets.find("01_Items"); it != sheets.end()) {
      const SheetCols s(*it->second, lang);
      const int code_c = s.need("item_code"), name_tm = s.need("name_tm"), name_en = s.optional("name_en"),
                name_ru = s.optional("name_ru"), barcode_c = s.need("barcode"), uom_c = s.need("uom"),
                brand_c = s.need("brand"), cat_c = s.need("category"), retail_c = s.need("retail_tmt"),
                whole_c = s.need("wholesale_tmt");
      for (int r = kFirstRow; r <= s.sheet().last_row(); ++r, step()) {
        const std::string code = s.text(r, code_c);
        // Name falls back from name_tm to name_en to name_ru; a row with no name in any of them is
        // skipped.
        std::string name = s.text(r, name_tm);
        if (name.empty()) name = s.text(r, name_en);
        if (name.empty()) name = s.text(r, name_ru);
        if (code.empty() || name.empty()) continue;
        // Prices are read before the existence check, so a bad price stops the run even for an
        // item that already exists.
        const double retail = s.amount(r, retail_c, "retail_tmt"), wholesale = s.amount(r, whole_c, "wholesale_tmt");
        if (!id_by_code(db, "item", code)) {
          const std::string barcode = s.text(r, barcode_c), uom = s.text(r, uom_c);
          SQLite::Statement q(db, "INSERT INTO item(code, name, barcode, uom, brand, category, retail_tmt, wholesale_tmt, "
                                  "is_service, active) VALUES(?, ?, ?, ?, ?, ?, ?, ?, 0, 1)");
          q.bind(1, code);
          q.bind(2, name);
          // A blank barcode takes the item code, and a blank uom becomes "pcs".
          q.bind(3, barcode.empty() ? code : barcode);
          q.bind(4, uom.empty() ? "pcs" : uom);
          bind_text_or_null(q, 5, s.text(r, brand_c));
          bind_text_or_null(q, 6, s.text(r, cat_c));
          q.bind(7, retail);
          q.bind(8, wholesale);
          q.exec();
        }
        ++n.items;
      }
    }

    if (auto it = sheets.find("02_Inventory_Lots"); it != sheets.end()) {
      const SheetCols s(*it->second, lang);
      const int item_c = s.need("item_code"), wh_c = s.need("warehouse_code"), qty_c = s.need("qty_on_hand"),
                tmt_c = s.need("unit_cost_tmt"), usd_c = s.need("unit_cost_usd"), fx_c = s.need("fx_rate_tmt_per_usd"),
                date_c = s.need("received_at");
      // A seed lot the same as one stored before this run (the same workbook again) is not added twice.
      SQLite::Statement same(db, "SELECT 1 FROM lot WHERE is_seed = 1 AND id <= ? AND item_id = ? AND warehouse_id = ? "
                                 "AND qty_received = ? AND unit_cost_tmt = ? AND unit_cost_usd = ? AND fx_rate = ? "
                                 "AND received_at = ? LIMIT 1");
      for (int r = kFirstRow; r <= s.sheet().last_row(); ++r, step()) {
        const std::string item_code = s.text(r, item_c), wh_code = s.text(r, wh_c);
        const auto qty = s.number(r, qty_c, "qty_on_hand");
        // A row without both codes, or without a positive quantity, is not a lot.
        if (item_code.empty() || wh_code.empty() || !qty || *qty <= 0) {
          // Rows left wholly empty below the data are not lots at all.
          bool blank = true;
          // Stops at the first non-blank cell; only a row with some content counts as skipped.
          for (int c = 1; c <= s.sheet().last_col() && blank; ++c) blank = s.sheet().cell(r, c).is_blank();
          if (!blank) ++n.skipped;
          continue;
        }
        const auto item = id_by_code(db, "item", item_code);
        const auto wh = id_by_code(db, "warehouse", wh_code);
        // An unknown item or warehouse code is logged and skipped rather than failing the run.
        // Items and warehouses created earlier in this run are found, because they share the
        // transaction.
        if (!item || !wh) {
          res.log.push_back(say("bimp.log.missing", lang, {{"r", r}, {"item", item_code}, {"warehouse", wh_code}}));
          ++n.skipped;
          continue;
        }
        const CellValue& d = s.sheet().cell(r, date_c);
        // A date cell gives the first 10 characters of its text, and any other cell gives its
        // text. A date that parse_date reads is replaced by its result, and otherwise the text is
        // kept as it is.
        std::string received = d.kind == CellValue::Kind::date ? d.text.substr(0, 10) : cell_text(d);
        if (received.empty()) received = kOpeningDate;
        if (auto day = parse_date(received)) received = *day;
        NewLot lot{.item_id = *item,
                   .warehouse_id = *wh,
                   .qty = *qty,
                   .unit_cost_tmt = s.amount(r, tmt_c, "unit_cost_tmt"),
                   .unit_cost_usd = s.amount(r, usd_c, "unit_cost_usd"),
                   .fx_rate = s.number(r, fx_c, "fx_rate_tmt_per_usd").value_or(kDefaultRate),
                   .received_at = received,
                   .is_seed = true,
                   .notes = "Seed lot from migration"};
        same.reset();
        same.bind(1, lots_before);
        same.bind(2, lot.item_id);
        same.bind(3, lot.warehouse_id);
        same.bind(4, lot.qty);
        same.bind(5, lot.unit_cost_tmt);
        same.bind(6, lot.unit_cost_usd);
        same.bind(7, lot.fx_rate);
        same.bind(8, lot.received_at);
        // A stored seed lot with the same item, warehouse, quantity, costs, rate and date means
        // this row was imported before.
        if (same.executeStep()) {
          res.log.push_back(say("bimp.log.same_lot", lang, {{"r", r}}));
          ++n.skipped;
          continue;
        }
        create_lot(db, lot);
        ++n.lots;
      }
    }

    // Opening balances and seed lots reach the ledger now, and only a ledger that reconciles is kept.
    progress.phase("ledger", 0);
    // This is the only step that posts to the ledger. If the rebuilt ledger does not reconcile, it
    // throws, so nothing below runs and the transaction is never committed.
    rebuild_and_check(db, scope, lang, "bimp.err.not_posted");
    // The audit note records the counts of this run in their fixed order.
    write_audit(db, user_id, "import", "*", 0, ordered(n).dump());
    tx.commit();
    res.saved = true;
  } catch (const FinalRefusal& e) {
    res.log.push_back(say("bimp.log.error", lang, {{"message", e.what()}}));
  } catch (const BulkFailure& e) {
    res.log.push_back(say("bimp.log.error", lang, {{"message", e.what()}}));
  } catch (const HttpError& e) {
    res.log.push_back(say("bimp.log.error", lang, {{"message", refusal_words(e, lang)}}));
  } catch (const std::exception& e) {
    res.log.push_back(say("bimp.log.error", lang, {{"message", e.what()}}));
  }
  // A rolled-back run reports zero counts, since none of its rows were kept.
  if (!res.saved) res.counts = {};
  return res;
}

}  // namespace qb::imports
