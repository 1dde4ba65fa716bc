// The purchase import: its template, the row-by-row check of an upload, and the posting of a
// confirmed plan through the purchase screen's own routine.
#include <cmath>
#include <ctime>
#include <algorithm>
#include <map>

#include "catalog/catalog.h"
#include "frame/dates.h"
#include "frame/http.h"
#include "frame/num.h"
#include "frame/text.h"
#include "imports/imports.h"
#include "access/access.h"
#include "purchasing/purchasing.h"

namespace qb::imports {

namespace {

// ---- Fields ---------------------------------------------------------------------------------------

struct Field {
  // The key is accepted as a header in any language and is what the template shows to non-Turkmen
  // users.
  const char* key;
  const char* header;  // the Turkmen template header
  bool required;
};

// Each enumerator indexes kFields and col_of, so the order here must match kFields; NFIELDS is the
// count.
enum F { SUPPLIER, DATE, CURRENCY, RATE, ITEM, WAREHOUSE, QTY, COST, RETAIL, WHOLESALE, ACCOUNT, PAID, NOTES, NFIELDS };

constexpr Field kFields[NFIELDS] = {
    {"supplier_code", "üpjün_ediji_kody", true}, {"doc_date", "senesi", false},
    {"currency", "walýuta", false},              {"fx_rate", "hümmet", false},
    {"item_code", "haryt_kody", true},           {"warehouse_code", "ammar_kody", false},
    {"qty", "mukdar", true},                     {"unit_cost", "birlik_bahasy", true},
    {"retail_price", "satyş_bahasy", false},     {"wholesale_price", "lomaý_bahasy", false},
    {"pay_account_code", "töleg_hasaby_kody", false}, {"paid_tmt", "tölenen_tmt", false},
    {"notes", "bellik", false},
};

// Checked in this order, and the first sheet present is read; with none present the workbook's
// first sheet is used. The template also picks index 0, 1 or 2 by language, so its main sheet is
// always found.
const char* const kSheetNames[] = {"Haryt almak", "Purchases", "Закупки"};
// Both the upload check and the confirmation accept only these four codes.
const char* const kCurrencies[] = {"TMT", "USD", "EUR", "TRY"};

bool known_currency(const std::string& c) {
  for (const char* k : kCurrencies)
    if (c == k) return true;
  return false;
}

// Trimmed, lower-cased, Turkmen letters written plain: headers match with or without them.
std::string fold(std::string_view s) {
  // Each Turkmen letter is swapped for a plain Latin one after trimming and case folding, e.g.
  // "walýuta" becomes "walyuta", so a header typed without the special letters still matches.
  std::string out = fold_case(trim(s));
  static const std::pair<const char*, const char*> kPlain[] = {{"ü", "u"}, {"ý", "y"}, {"ň", "n"}, {"ş", "s"},
                                                               {"ç", "c"}, {"ž", "z"}, {"ä", "a"}, {"ö", "o"}};
  for (const auto& [from, to] : kPlain)
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at))
      out.replace(at, std::string_view(from).size(), to);
  return out;
}

// The field a row-1 cell names, or -1.
int header_field(const std::string& cell) {
  // Leading stars and asterisks are stripped first; the star takes three bytes in UTF-8, hence the
  // erase of 3. This lets "★ haryt_kody" from the template match haryt_kody.
  std::string h = trim(cell);
  while (!h.empty()) {
    if (h.rfind("\u2605", 0) == 0) h.erase(0, 3);
    else if (h[0] == '*') h.erase(0, 1);
    else break;
  }
  h = trim(h);
  const std::string lowered = fold_case(h), folded = fold(h);
  // Exact key or header matches win over folded ones, so a folded clash can never shadow an exact
  // name.
  for (int f = 0; f < NFIELDS; ++f)
    if (lowered == kFields[f].key || lowered == kFields[f].header) return f;
  for (int f = 0; f < NFIELDS; ++f)
    if (folded == fold(kFields[f].key) || folded == fold(kFields[f].header)) return f;
  return -1;
}

// ---- Cells ----------------------------------------------------------------------------------------

// A cell as text: whole numbers without their ".0", everything trimmed.
std::string cell_text(const CellValue& c) {
  // Example: the number 10.0 gives "10", while 40.5 goes through number_text. The 1e15 bound keeps
  // the cast to long long in range.
  switch (c.kind) {
    case CellValue::Kind::empty: return "";
    case CellValue::Kind::number:
      if (std::floor(c.number) == c.number && std::fabs(c.number) < 1e15)
        return std::to_string(static_cast<long long>(c.number));
      return number_text(c.number);
    case CellValue::Kind::boolean: return c.number != 0 ? "TRUE" : "FALSE";
    // Text, dates and any other kind fall back to their trimmed text.
    default: return trim(c.text);
  }
}

// A cell as a number: none when blank or when it does not read as one.
std::optional<double> cell_number(const CellValue& c) {
  // Dates and booleans give none; text goes through parse_number.
  if (c.kind == CellValue::Kind::number) return c.number;
  if (c.kind == CellValue::Kind::text) return parse_number(trim(c.text));
  return std::nullopt;
}

std::string money2(double v) { return fixed_text(v, 2); }

// ---- Look-ups -------------------------------------------------------------------------------------

struct Ref {
  int64_t id = 0;
  std::string name;
};

// Active rows by folded code and by folded second key (name or barcode); the first row by id wins.
struct Lookup {
  // find tries the code map first, so a code that equals another row's name or barcode resolves to
  // the code's row. Keys are case-folded on both sides.
  std::map<std::string, Ref> by_code, by_other;
  std::optional<Ref> find(const std::string& text) const {
    const std::string k = fold_case(text);
    if (auto it = by_code.find(k); it != by_code.end()) return it->second;
    if (auto it = by_other.find(k); it != by_other.end()) return it->second;
    return std::nullopt;
  }
};

// The query must return four columns: id, code, second key and display name. The supplier,
// warehouse and account queries pass name twice, so their name serves as both second key and
// display. Because emplace keeps the first key, the ORDER BY id makes the lowest id win.
Lookup load_lookup(Db& db, const std::string& sql) {
  Lookup l;
  SQLite::Statement q(db, sql);
  while (q.executeStep()) {
    Ref r{q.getColumn(0).getInt64(), q.getColumn(3).isNull() ? "" : q.getColumn(3).getString()};
    const std::string code = q.getColumn(1).isNull() ? "" : fold_case(q.getColumn(1).getString());
    const std::string other = q.getColumn(2).isNull() ? "" : fold_case(q.getColumn(2).getString());
    if (!code.empty()) l.by_code.emplace(code, r);
    if (!other.empty()) l.by_other.emplace(other, r);
  }
  return l;
}

std::string row_prefix_tk(int r) { return std::to_string(r) + "-nji setir: "; }
std::string row_prefix_en(int r) { return "Row " + std::to_string(r) + ": "; }
// Example: msg(5, a, b) gives "5-nji setir: a / Row 5: b". The same row number appears in both
// languages.
std::string msg(int r, const std::string& tk, const std::string& en) {
  return row_prefix_tk(r) + tk + " / " + row_prefix_en(r) + en;
}

// One entry per item, so retail and wholesale prices given on different rows for the same item
// merge into one update.
struct PriceEntry {
  int64_t item_id = 0;
  std::string item_name;
  std::optional<double> retail, wholesale;
};

}  // namespace

// ---- The check ------------------------------------------------------------------------------------

PurchaseCheck check_purchase_upload(Db& db, std::string bytes, const ImportProgress& progress, std::size_t max_rows) {
  // Every data row is checked and all errors are collected rather than stopping at the first. Only
  // when the error list stays empty is out.plan filled, so a caller must test errors before using
  // the plan.
  PurchaseCheck out;
  auto& errors = out.errors;
  std::optional<WorkbookReader> book;
  const SheetData* sheet = nullptr;
  // The total is 0 because the row count is not known until the sheet is parsed.
  progress.phase("read", 0);
  try {
    book.emplace(WorkbookReader::from_bytes(std::move(bytes)));
    std::string name = book->sheet_names().front();
    for (const char* wanted : kSheetNames)
      if (book->has_sheet(wanted)) {
        name = wanted;
        break;
      }
    // The sheet pointer refers into book, which lives in the optional for the whole function. The
    // callback forwards rows read to the progress slot.
    sheet = &book->sheet(name, [&](int done, int total) { progress.advance(done, total); });
  } catch (const WorkbookError& e) {
    using R = WorkbookError::Reason;
    // Size-limit failures ask the user to split the file; every other read failure asks for the
    // template.
    if (e.reason == R::too_large || e.reason == R::too_many_rows || e.reason == R::too_many_columns ||
        e.reason == R::too_many_cells)
      errors.push_back("Faýl açmak üçin örän uly — ony birnäçe faýla bölüň. / The file is too large to read (" +
                       std::string(e.what()) + ") — split it into smaller files.");
    else errors.push_back("Faýly okap bolmady — .xlsx şablony ýükläň. / Could not read the file — upload the .xlsx template.");
    return out;
  }

  // Columns by field; a field named twice is read from its first column.
  int col_of[NFIELDS];
  // Columns are 1-based, so 0 marks a field with no column.
  std::fill(std::begin(col_of), std::end(col_of), 0);
  for (int c = 1; c <= sheet->last_col(); ++c) {
    const CellValue& h = sheet->cell(1, c);
    // Only text cells in row 1 count as headers.
    if (h.kind != CellValue::Kind::text) continue;
    const int f = header_field(h.text);
    if (f >= 0 && col_of[f] == 0) col_of[f] = c;
  }
  std::string missing;
  for (int f = 0; f < NFIELDS; ++f)
    if (kFields[f].required && col_of[f] == 0) missing += (missing.empty() ? "" : ", ") + std::string(kFields[f].key);
  if (!missing.empty()) {
    errors.push_back("Şablonda hökmany sütün(ler) ýok: " + missing +
                     ". Dogry şablony ýükläň. / Template is missing required column(s).");
    return out;
  }
  // A field with no column reads as a shared empty cell, so optional columns can be left out of
  // the sheet entirely.
  auto at = [&](int row, F f) -> const CellValue& {
    static const CellValue none;
    return col_of[f] ? sheet->cell(row, col_of[f]) : none;
  };

  std::vector<int> rows;
  // Blank rows are skipped, but each kept row keeps its sheet number for messages. Example: if row
  // 3 is blank, rows is {2, 4, ...} and errors still name row 4.
  for (int r = 2; r <= sheet->last_row(); ++r) {
    bool blank = true;
    for (int f = 0; f < NFIELDS && blank; ++f) blank = at(r, static_cast<F>(f)).is_blank();
    if (!blank) rows.push_back(r);
  }
  if (rows.empty()) {
    errors.push_back("Maglumat setiri tapylmady. / No data rows found in the sheet.");
    return out;
  }
  // The limit counts non-blank rows only.
  if (rows.size() > max_rows) {
    const std::string n = std::to_string(rows.size());
    errors.push_back("Örän köp setir (" + n + "). Bir gezekde iň köp " + std::to_string(max_rows) +
                     " setir ýükläň. / Too many rows (" + n + "); import at most " + std::to_string(max_rows) +
                     " at a time.");
    return out;
  }

  // Suppliers are parties of type S or B; items are matched by code or barcode and shown by name.
  // Warehouses in transit are excluded both here and from the default.
  const Lookup suppliers = load_lookup(
      db, "SELECT id, code, name, name FROM party WHERE type IN ('S', 'B') AND COALESCE(active, 1) = 1 ORDER BY id");
  const Lookup items =
      load_lookup(db, "SELECT id, code, barcode, name FROM item WHERE COALESCE(active, 1) = 1 ORDER BY id");
  const Lookup warehouses = load_lookup(
      db, "SELECT id, code, name, name FROM warehouse WHERE COALESCE(active, 1) = 1 AND COALESCE(in_transit, 0) = 0 "
          "ORDER BY id");
  const Lookup accounts =
      load_lookup(db, "SELECT id, code, name, name FROM account WHERE COALESCE(active, 1) = 1 ORDER BY id");
  // A blank warehouse cell falls back to the active, non-transit warehouse with the lowest id.
  std::optional<Ref> default_wh;
  {
    SQLite::Statement q(db, "SELECT id, name FROM warehouse WHERE COALESCE(active, 1) = 1 AND COALESCE(in_transit, 0) = 0 "
                            "ORDER BY id LIMIT 1");
    if (q.executeStep()) default_wh = Ref{q.getColumn(0).getInt64(), q.getColumn(1).getString()};
  }

  progress.phase("check", static_cast<int>(rows.size()));
  std::optional<Ref> supplier, account;
  std::string doc_date, currency = "TMT", notes;
  // The purchase's header values all come from the first data row; later rows are only compared
  // with them.
  double rate = 1, paid = 0;
  json lines = json::array();
  std::vector<PriceEntry> prices;
  // Maps an item id to its index in prices, so prices keeps the order in which items first
  // appeared.
  std::map<int64_t, std::size_t> price_at;
  double bill = 0;

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int r = rows[i];
    // Progress is reported every 250 rows and on the last row to keep lock traffic low.
    if ((i + 1) % 250 == 0 || i + 1 == rows.size()) progress.advance(static_cast<int>(i + 1), static_cast<int>(rows.size()));

    // The item, the warehouse, the quantity and the cost make a line.
    std::optional<Ref> item, wh;
    const std::string item_code = cell_text(at(r, ITEM));
    // The item, warehouse, quantity and cost are each checked on their own, so one row can report
    // several errors.
    if (item_code.empty()) errors.push_back(msg(r, "haryt kody ýazylmandyr (boş).", "item code is empty."));
    else if (!(item = items.find(item_code)))
      errors.push_back(msg(r, "«" + item_code + "» diýen haryt kody tapylmady — «Harytlar» sahypasyndan dogry kody göçüriň.",
                           "item code «" + item_code + "» not found — copy a valid code from the “Harytlar” sheet."));
    const std::string wh_code = cell_text(at(r, WAREHOUSE));
    if (wh_code.empty()) {
      if (!(wh = default_wh)) errors.push_back(msg(r, "ammar saýlanmandyr.", "no warehouse and no default."));
    } else if (!(wh = warehouses.find(wh_code))) {
      errors.push_back(msg(r, "«" + wh_code + "» diýen ammar tapylmady — «Ammarlar» sahypasyna serediň (boş goýsaňyz merkezi ammar bolýar).",
                           "warehouse «" + wh_code + "» not found — see the “Ammarlar” sheet (leave blank for the main warehouse)."));
    }
    const CellValue& qty_cell = at(r, QTY);
    const auto qty = cell_number(qty_cell);
    bool qty_ok = false;
    // A non-numeric cell and a blank or non-positive one get different messages. Cost below allows
    // 0, but quantity does not.
    if (!qty && !qty_cell.is_blank())
      errors.push_back(msg(r, "mukdar diňe san bolmaly (mysal: 10).", "quantity must be a number only (e.g. 10)."));
    else if (!qty || *qty <= 0)
      errors.push_back(msg(r, "mukdar 0-dan uly bolmaly.", "quantity must be greater than 0."));
    else qty_ok = true;
    const CellValue& cost_cell = at(r, COST);
    const auto cost = cell_number(cost_cell);
    bool cost_ok = false;
    if (!cost && !cost_cell.is_blank())
      errors.push_back(msg(r, "birlik bahasy diňe san bolmaly (mysal: 40.50).", "unit cost must be a number only (e.g. 40.50)."));
    else if (!cost || *cost < 0)
      errors.push_back(msg(r, "birlik bahasy 0 ýa-da ondan uly bolmaly.", "unit cost must be 0 or more."));
    else cost_ok = true;
    // A row with any failed part adds no line, though its errors already block the plan.
    if (item && wh && qty_ok && cost_ok)
      lines.push_back({{"item_id", item->id}, {"item_name", item->name}, {"warehouse_id", wh->id},
                       {"warehouse_name", wh->name}, {"qty", *qty}, {"unit_cost", *cost}});

    // Prices are read for any found item, even when its line failed.
    if (item) {
      struct PriceCol {
        F field;
        const char* tk;
        const char* en;
        // A pointer to the PriceEntry member to fill, so one loop handles both price columns.
        std::optional<double> PriceEntry::*slot;
      };
      for (const PriceCol& p : {PriceCol{RETAIL, "satyş bahasy", "retail price", &PriceEntry::retail},
                                PriceCol{WHOLESALE, "lomaý bahasy", "wholesale price", &PriceEntry::wholesale}}) {
        const CellValue& c = at(r, p.field);
        if (c.is_blank()) continue;
        const auto v = cell_number(c);
        if (!v)
          errors.push_back(msg(r, std::string(p.tk) + " diňe san bolmaly (mysal: 40).",
                               std::string(p.en) + " must be a number only (e.g. 40)."));
        else if (*v < 0)
          errors.push_back(msg(r, std::string(p.tk) + " 0 ýa-da ondan uly bolmaly.", std::string(p.en) + " must be 0 or more."));
        else {
          // Example: item 7 with retail 40 on row 2 and 45 on row 9 gets one entry whose retail
          // ends as 45, because later rows overwrite.
          auto [it, fresh] = price_at.emplace(item->id, prices.size());
          if (fresh) prices.push_back({item->id, item->name, {}, {}});
          prices[it->second].*(p.slot) = *v;
        }
      }
    }

    const std::string supplier_text = cell_text(at(r, SUPPLIER));
    const std::string account_text = cell_text(at(r, ACCOUNT));
    const auto paid_here = cell_number(at(r, PAID));
    // The first data row carries the purchase's supplier, date, currency, rate, pay account, paid
    // amount and notes.
    if (i == 0) {
      if (supplier_text.empty())
        errors.push_back(msg(r, "üpjün edijiniň kody ýazylmaly (birinji setirde).", "supplier code is required (on the first row)."));
      else if (!(supplier = suppliers.find(supplier_text)))
        errors.push_back(msg(r, "«" + supplier_text + "» diýen üpjün ediji tapylmady — «Üpjün edijiler» sahypasyna serediň.",
                             "supplier «" + supplier_text + "» not found — see the “Üpjün edijiler” sheet."));
      const CellValue& d = at(r, DATE);
      // A date-typed cell contributes the first ten characters of its text; any other cell is used
      // as text.
      if (d.kind == CellValue::Kind::date) doc_date = d.text.substr(0, 10);
      else doc_date = cell_text(d);
      if (doc_date.empty()) doc_date = today_date();
      std::string cur = cell_text(at(r, CURRENCY));
      // The code is upper-cased, so "usd" is accepted as USD.
      for (auto& ch : cur) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      currency = cur.empty() ? "TMT" : cur;
      if (!known_currency(currency))
        errors.push_back(msg(r, "walýuta «" + currency + "» nädogry — diňe TMT, USD, EUR ýa-da TRY.",
                             "currency «" + currency + "» must be TMT, USD, EUR or TRY."));
      // TMT always uses rate 1 whatever the rate cell holds; other currencies require a positive
      // rate.
      if (currency == "TMT") rate = 1;
      else {
        const auto fx = cell_number(at(r, RATE));
        if (!fx || *fx <= 0)
          errors.push_back(msg(r, currency + " üçin hümmet san we 0-dan uly bolmaly (mysal: 19.5).",
                               "fx rate for " + currency + " must be a number greater than 0 (e.g. 19.5)."));
        else rate = *fx;
      }
      paid = paid_here.value_or(0);
      // An unknown account text is reported on its own. The paid-without-account error only fires
      // when no account text was given at all.
      if (!account_text.empty() && !(account = accounts.find(account_text)))
        errors.push_back(msg(r, "«" + account_text + "» diýen töleg hasaby tapylmady — «Hasaplar» sahypasyna serediň.",
                             "pay account «" + account_text + "» not found — see the “Hasaplar” sheet."));
      else if (paid > 0 && !account)
        errors.push_back(msg(r, "töleg ýazdyňyz, ýöne haýsy hasapdan tölenenini görkezmediňiz (töleg hasaby kody).",
                             "you entered a paid amount but no pay account."));
      notes = cell_text(at(r, NOTES));
    } else {
      // Later rows may leave the supplier blank. A named supplier is compared only when the first
      // row's supplier resolved, and an unknown one counts as different.
      if (!supplier_text.empty() && supplier) {
        const auto other = suppliers.find(supplier_text);
        if (!other || other->id != supplier->id)
          errors.push_back(msg(r, "başga üpjün ediji «" + supplier_text + "» görkezilipdir — bir faýl = bir üpjün edijiden bir alyş.",
                               "a different supplier «" + supplier_text +
                                   "» — one file is one purchase from one supplier (use a separate file)."));
      }
      // An unknown account name on a later row is ignored, but a known different one is not. A
      // later paid amount counts only when it is above 0 and differs from the first row's by more
      // than EPS_MONEY; example: first row 100, later row 90 gives an error, while 100 does not.
      bool payment_differs = false;
      if (!account_text.empty()) {
        const auto other = accounts.find(account_text);
        if (other && (!account || other->id != account->id)) payment_differs = true;
      }
      if (paid_here && *paid_here > 0 && std::fabs(*paid_here - paid) > EPS_MONEY) payment_differs = true;
      if (payment_differs)
        errors.push_back(msg(r, "töleg diňe birinji setirde ýazylýar (bu setirdäki töleg başgaça).",
                             "payment differs on a later row — enter the payment once, on the first row."));
    }
  }

  if (lines.empty()) errors.push_back("Dogry haryt setiri ýok. / No valid item lines in the file.");
  else {
    // The unit cost is converted at the rate. Example: qty 10 at 40.50 USD with rate 19.5 gives 10
    // × 789.75 = 7897.5 TMT.
    for (const auto& l : lines) bill += l["qty"].get<double>() * (currency == "TMT" ? l["unit_cost"].get<double>() : l["unit_cost"].get<double>() * rate);
    if (paid > bill + EPS_MONEY)
      errors.push_back("Tölenen (" + money2(paid) + ") hasaby jeminden (" + money2(bill) + ") köp bolup bilmez. / Paid (" +
                       money2(paid) + ") cannot exceed the bill total (" + money2(bill) + ").");
  }
  // Any error means no plan is built; the checks above are the only thing the plan relies on.
  if (!errors.empty()) return out;

  // total_tmt sums the per-line rounded totals, so it can differ slightly from the unrounded bill
  // used for the paid check.
  double total = 0;
  for (auto& l : lines) {
    const double unit = currency == "TMT" ? l["unit_cost"].get<double>() : l["unit_cost"].get<double>() * rate;
    const double lt = round2(l["qty"].get<double>() * unit);
    l["line_total_tmt"] = lt;
    total += lt;
  }
  // A price not given in the sheet is sent as null.
  json price_updates = json::array();
  for (const auto& p : prices)
    price_updates.push_back({{"item_id", p.item_id}, {"item_name", p.item_name},
                             {"retail", p.retail ? json(*p.retail) : json(nullptr)},
                             {"wholesale", p.wholesale ? json(*p.wholesale) : json(nullptr)}});
  out.n_lines = lines.size();
  out.n_prices = price_updates.size();
  // supplier is set here, because a missing or unknown supplier on the first row always adds an
  // error. The plan holds a single batch.
  out.plan = {{"batches", json::array({{{"supplier_id", supplier->id},
                                        {"supplier_name", supplier->name},
                                        {"doc_date", doc_date},
                                        {"currency", currency},
                                        {"fx", rate},
                                        {"pay_account_id", account ? json(account->id) : json(nullptr)},
                                        {"pay_account_name", account ? json(account->name) : json(nullptr)},
                                        {"paid_tmt", paid},
                                        {"notes", notes},
                                        {"lines", std::move(lines)},
                                        {"total_tmt", round2(total)}}})},
              {"price_updates", std::move(price_updates)}};
  return out;
}

// ---- The confirmation -----------------------------------------------------------------------------

namespace {

// Throws as an HTTP 400 carrying the message.
[[noreturn]] void refuse(const std::string& message) { throw HttpError(400, message); }

// A non-object or a missing key gives nullptr, so a malformed entry fails the check that reads it.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Rejects non-numbers and NaN or infinite values.
std::optional<double> finite(const json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Only positive integer JSON numbers pass; strings and floats such as 3.0 are rejected.
std::optional<int64_t> row_id(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_integer() && v->get<int64_t>() > 0) return v->get<int64_t>();
  return std::nullopt;
}

const char* kUnreadable = "Tassyklama maglumaty okalmady — gaýtadan ýükläň. / Could not read the confirmation data.";

int this_year() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

}  // namespace

// The plan comes back from the client as text, so every field is checked again before anything is
// written. One transaction then rechecks that the supplier and items are still active, creates
// each purchase, applies the prices and writes the audit entry. Any refusal throws before
// tx.commit().
PurchaseImportDone post_purchase_plan(Db& db, DbScope& scope, std::optional<int64_t> user_id,
                                      const std::string& plan_json, const ImportProgress& progress) {
  // Exceptions are off for the parse; bad JSON yields a discarded value.
  const json plan = json::parse(plan_json, nullptr, false);
  if (plan.is_discarded() || !plan.is_object()) refuse(kUnreadable);
  const json* batches = member(plan, "batches");
  // A batches member that is present but not an array is unreadable; one that is absent or empty
  // means nothing to create.
  if (batches && !batches->is_array()) refuse(kUnreadable);
  if (!batches || batches->empty()) refuse("Döretmäge zat ýok — gaýtadan ýükläň. / Nothing to create.");

  std::vector<PurchaseInput> inputs;
  std::size_t total_lines = 0;
  for (const json& b : *batches) {
    if (!b.is_object()) refuse(kUnreadable);
    PurchaseInput in;
    const json* cur = member(b, "currency");
    if (!cur || !cur->is_string() || !known_currency(cur->get<std::string>()))
      refuse("Nädogry walýuta / invalid currency in plan.");
    in.currency = cur->get<std::string>();
    const auto fx = finite(member(b, "fx"));
    if (!fx || *fx <= 0) refuse("Nädogry hümmet / invalid fx_rate in plan.");
    in.fx_rate = *fx;
    const json* d = member(b, "doc_date");
    // A non-string date is dumped as JSON only so the error message can show it.
    const std::string date_text = d && d->is_string() ? d->get<std::string>() : (d ? d->dump() : "");
    const auto date = d && d->is_string() ? parse_date(date_text) : std::nullopt;
    // Years from 2000 up to the next calendar year are accepted; the year comes from the first
    // four characters of the parsed date.
    const int year = date ? std::stoi(date->substr(0, 4)) : 0;
    if (!date || year < 2000 || year > this_year() + 1)
      refuse("Nädogry sene '" + date_text + "' / invalid doc_date in plan.");
    in.doc_date = *date;
    const json* lines = member(b, "lines");
    if (!lines || !lines->is_array()) refuse(kUnreadable);
    for (const json& l : *lines) {
      const auto qty = finite(member(l, "qty"));
      const auto cost = finite(member(l, "unit_cost"));
      if (!qty || *qty <= 0 || !cost || *cost < 0) refuse("Nädogry mukdar/baha / invalid qty or unit_cost in plan.");
      const auto item = row_id(member(l, "item_id"));
      const auto wh = row_id(member(l, "warehouse_id"));
      if (!item || !wh) refuse(kUnreadable);
      in.lines.push_back({.item_id = *item, .warehouse_id = *wh, .qty = *qty, .unit_cost = *cost});
    }
    const auto supplier = row_id(member(b, "supplier_id"));
    if (!supplier) refuse(kUnreadable);
    in.supplier_id = *supplier;
    const json* acc = member(b, "pay_account_id");
    // An absent or null pay account leaves in.pay_account_id unset, which the purchase routine
    // receives as is.
    if (acc && !acc->is_null()) {
      const auto id = row_id(acc);
      if (!id) refuse(kUnreadable);
      in.pay_account_id = id;
    }
    const json* paid = member(b, "paid_tmt");
    if (paid && !paid->is_null()) {
      const auto v = finite(paid);
      if (!v) refuse(kUnreadable);
      in.paid_tmt = *v;
    }
    const json* notes = member(b, "notes");
    // Notes that are not a string are ignored rather than refused.
    if (notes && notes->is_string()) in.notes = notes->get<std::string>();
    total_lines += in.lines.size();
    inputs.push_back(std::move(in));
  }
  std::vector<PriceUpdate> prices;
  // price_updates may be missing; when present it must be an array.
  if (const json* pu = member(plan, "price_updates")) {
    if (!pu->is_array()) refuse(kUnreadable);
    for (const json& p : *pu) {
      const auto item = row_id(member(p, "item_id"));
      if (!item) refuse(kUnreadable);
      PriceUpdate u{.item_id = *item, .retail = std::nullopt, .wholesale = std::nullopt};
      // An absent or null price key leaves that price unset; a negative or non-finite one refuses
      // the whole plan.
      for (auto [key, slot] : {std::pair{"retail", &PriceUpdate::retail}, std::pair{"wholesale", &PriceUpdate::wholesale}}) {
        const json* v = member(p, key);
        if (!v || v->is_null()) continue;
        const auto n = finite(v);
        if (!n || *n < 0) refuse("Nädogry satyş bahasy / invalid price in plan.");
        u.*slot = *n;
      }
      prices.push_back(u);
    }
  }

  // The save phase counts lines, but progress is reported only once, after the commit.
  progress.phase("save", static_cast<int>(total_lines));
  PurchaseImportDone done;
  Tx tx(db);
  for (const PurchaseInput& in : inputs) {
    {
      // Checked again inside the transaction, since the supplier may have been deactivated after
      // the upload check.
      SQLite::Statement q(db, "SELECT 1 FROM party WHERE id = ? AND type IN ('S', 'B') AND COALESCE(active, 1) = 1");
      q.bind(1, in.supplier_id);
      if (!q.executeStep()) refuse("Supplier is no longer valid (id " + std::to_string(in.supplier_id) + ").");
    }
    // One statement serves every line, reset and rebound per item.
    SQLite::Statement item_q(db, "SELECT 1 FROM item WHERE id = ? AND COALESCE(active, 1) = 1");
    for (const auto& l : in.lines) {
      item_q.reset();
      item_q.bind(1, l.item_id);
      if (!item_q.executeStep()) refuse("Item is no longer valid (id " + std::to_string(l.item_id) + ").");
    }
    // The purchase screen's routine: numbering, the overdraw check of the payment, lots, payable, pairs.
    const PurchaseCreated made = create_purchase_in_tx(db, scope, user_id, in);
    done.created.push_back({made.id, made.doc_no, in.lines.size()});
  }
  // Prices are applied only after all purchases were created, in the same transaction.
  done.price_count = apply_item_price_updates(db, prices, user_id, "purchase import");
  write_audit(db, user_id, "purchase_import", "purchase", 0,
              std::to_string(done.created.size()) + " purchases, " + std::to_string(prices.size()) +
                  " price updates via Excel");
  // The commit comes only after the purchases, prices and audit all succeed.
  tx.commit();
  // finish is not called here; the final advance sets done equal to total.
  progress.advance(static_cast<int>(total_lines), static_cast<int>(total_lines));
  return done;
}

}  // namespace qb::imports

// ---- The template ---------------------------------------------------------------------------------

namespace qb::imports {

namespace {

// Header fills for required and optional columns, matching the guide's red and blue columns.
constexpr uint32_t kRequiredFill = 0xC00000, kOptionalFill = 0x0D6EFD;
constexpr const char* kCommentAuthor = "ORVO";

struct Row2 {
  std::string a, b;
};

// Null cells become empty cells, the columns listed in money_cols become numbers, and all others
// become text.
std::vector<std::vector<xlsx::Cell>> query_rows(Db& db, const std::string& sql, int ncols,
                                                const std::vector<int>& money_cols = {}) {
  std::vector<std::vector<xlsx::Cell>> rows;
  SQLite::Statement q(db, sql);
  while (q.executeStep()) {
    std::vector<xlsx::Cell> row;
    for (int c = 0; c < ncols; ++c) {
      const auto col = q.getColumn(c);
      const bool money = std::find(money_cols.begin(), money_cols.end(), c) != money_cols.end();
      if (col.isNull()) row.emplace_back();
      else if (money) row.emplace_back(col.getDouble());
      else row.emplace_back(col.getString());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Any language other than "en" or "ru" gets Turkmen headers and the Turkmen sheet name. The main
// sheet name always comes from kSheetNames, so an untouched template is found on upload. Required
// headers carry the star prefix, which header_field strips.
xlsx::Payload purchase_template(Db& db, const std::string& lang) {
  // Turkmen users get the Turkmen headers; the others the field keys, which the upload reads alike.
  const bool tk = lang != "en" && lang != "ru";
  const std::string main_sheet = tk ? kSheetNames[0] : lang == "en" ? kSheetNames[1] : kSheetNames[2];
  auto shown = [tk](int f) { return std::string(tk ? kFields[f].header : kFields[f].key); };

  xlsx::Payload p;
  p.notes_sheet = false;
  p.sheets.push_back({main_sheet, [shown](xlsx::Sheet& s) {
                        for (int f = 0; f < NFIELDS; ++f) {
                          const bool req = kFields[f].required;
                          s.header_cell(0, f, (req ? "\u2605 " : "") + shown(f), req ? kRequiredFill : kOptionalFill,
                                        req ? "Hökmany doldurmaly / Required"
                                            : "Islege görä — boş galsa deslapky baha / Optional — blank uses a default",
                                        kCommentAuthor);
                          s.column_width(f, 18);
                        }
                        // Freezes the header row so it stays in view while scrolling.
                        s.freeze(1, 0);
                      }});
  const std::vector<Row2> guide = {
      {"\u2605 gyzyl sütünler",
       "HÖKMANY doldurmaly. Gök sütünler — islege görä (boş galsa deslapky baha ulanylýar). / Red \u2605 columns are "
       "REQUIRED; blue columns are optional (blank = default)."},
      {"", "Bir faýl = bir haryt alyş (bir üpjün edijiden). Üpjün edijini, senäni we tölegi BIRINJI setirde ýazyň, soň "
           "her haryty aýry setire goşuň."},
      {shown(SUPPLIER), "Üpjün edijiniň kody ('Üpjün edijiler' sahypasyna serediň). Hökman — birinji setirde ýazyň."},
      {shown(DATE), "Alyş senesi YYYY-MM-DD görnüşinde. Boş = şu gün. (Toparyň birinji setiri.)"},
      {shown(CURRENCY), "TMT (deslapky), USD, EUR ýa-da TRY. (Toparyň birinji setiri.)"},
      {shown(RATE), "1 walýuta üçin näçe TMT. TMT üçin 1 ýazyň. TMT däl bolsa hökman. (Toparyň birinji setiri.)"},
      {shown(ITEM), "Harydyň kody ('Harytlar' sahypasyna serediň). Her setirde hökman."},
      {shown(WAREHOUSE), "Ammaryň kody ('Ammarlar' sahypasy). Boş = merkezi ammar."},
      {shown(QTY), "Kabul edilen mukdar. 0-dan uly bolmaly."},
      {shown(COST), "Saýlanan walýutada bir birligiň alyş bahasy (öz-baha)."},
      {shown(RETAIL), "Islege görä: täze satyş bahasy (TMT). Ýazsaňyz harydyň satyş bahasy täzelener. Boş = üýtgemeýär."},
      {shown(WHOLESALE), "Islege görä: täze lomaý (optom) satyş bahasy (TMT). Boş = üýtgemeýär."},
      {shown(ACCOUNT), "Häzir töleseňiz: nagt/bank hasabynyň kody ('Hasaplar'). Boş = karzyna. (Toparyň birinji setiri.)"},
      {shown(PAID), "Häzir tölenen mukdar (TMT). Boş/0 = doly karzyna. (Toparyň birinji setiri.)"},
      {shown(NOTES), "Islege görä bellik. (Toparyň birinji setiri.)"},
      {"", ""},
      {"MYSAL", "1-nji setir: " + shown(SUPPLIER) + " = SUP-001, " + shown(DATE) + " = 2025-03-14, " + shown(ITEM) +
                    " = ITM-001, " + shown(QTY) + " = 10, " + shown(COST) + " = 40.50. 2-nji setir: " + shown(ITEM) +
                    " = ITM-002, " + shown(QTY) + " = 5, " + shown(COST) +
                    " = 12.00 (üpjün edijini gaýtalamaň). Ähli setirler bir haryt alyş bolar."},
  };
  p.sheets.push_back({"Görkezme", [guide](xlsx::Sheet& s) {
                        s.column_width(0, 22);
                        s.column_width(1, 95);
                        s.header_cell(0, 0, "Sütün", kOptionalFill);
                        s.header_cell(0, 1, "Näme ýazmaly", kOptionalFill);
                        int r = 1;
                        for (const auto& g : guide) {
                          // The flag passed here is set only for the example row and the star row.
                          if (!g.a.empty()) s.text(r, 0, g.a, g.a == "MYSAL" || g.a.rfind("\u2605", 0) == 0);
                          if (!g.b.empty()) s.wrapped_text(r, 1, g.b);
                          ++r;
                        }
                      }});

  struct Ref {
    const char* sheet;
    std::vector<const char*> headers;
    std::string sql;
    std::vector<int> money;
  };
  // The filters match the upload check's look-ups, so every code listed here is one the check
  // accepts. The sheet names are the ones the error messages point to.
  const std::vector<Ref> refs = {
      {"Üpjün edijiler", {"kod", "ady"},
       "SELECT code, name FROM party WHERE type IN ('S', 'B') AND COALESCE(active, 1) = 1 ORDER BY name, id", {}},
      {"Ammarlar", {"kod", "ady"},
       "SELECT code, name FROM warehouse WHERE COALESCE(active, 1) = 1 AND COALESCE(in_transit, 0) = 0 ORDER BY id", {}},
      {"Hasaplar", {"kod", "ady", "görnüşi"},
       "SELECT code, name, kind FROM account WHERE COALESCE(active, 1) = 1 ORDER BY code", {}},
      {"Harytlar", {"kod", "ady", "ölçeg", "satyş_bahasy (häzir)", "lomaý_bahasy (häzir)"},
       "SELECT code, name, uom, retail_tmt, wholesale_tmt FROM item WHERE COALESCE(active, 1) = 1 ORDER BY code", {3, 4}},
  };
  for (const auto& ref : refs) {
    // The current retail and wholesale prices, columns 3 and 4, are read as numbers and formatted
    // with Fmt::rate.
    auto rows = query_rows(db, ref.sql, static_cast<int>(ref.headers.size()), ref.money);
    std::vector<xlsx::Col> cols;
    for (std::size_t i = 0; i < ref.headers.size(); ++i)
      cols.push_back({ref.headers[i], i == 0 ? 18.0 : 30.0,
                      std::find(ref.money.begin(), ref.money.end(), static_cast<int>(i)) != ref.money.end()
                          ? xlsx::Fmt::rate
                          : xlsx::Fmt::none});
    // The rows are moved into the sheet's builder, which writes the header row and then each body
    // row.
    p.sheets.push_back({ref.sheet, [cols, rows = std::move(rows)](xlsx::Sheet& s) {
                          s.table(0, cols);
                          for (const auto& r : rows) s.body(r);
                        }});
  }
  return p;
}

}  // namespace qb::imports
