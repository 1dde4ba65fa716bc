// Opening stock from a spreadsheet: the template, the check of an upload (nothing written), and
// the confirmation that creates the new items and the seed lots and rebuilds the ledger.
#include <cmath>
#include <map>

#include "access/access.h"
#include "catalog/catalog.h"
#include "frame/num.h"
#include "frame/text.h"
#include "imports/opening.h"
#include "imports/opening_internal.h"
#include "inventory/inventory.h"
#include "ledger/ledger.h"

namespace qb::imports {

using namespace opening_detail;

namespace {

// Column indexes into kFields and into the uploaded sheet. Their order must match the kFields
// entries, and NFIELDS, the eighth value, sizes the array.
enum F { NAME, BARCODE, UOM, QTY, COST, RETAIL, WHOLESALE, WAREHOUSE, NFIELDS };

// Each entry gives a column's key, its header in each language and whether it is required.
// header_in picks the header by language. The three required columns are name, quantity and unit
// cost, and they are the ones starred in the template.
constexpr FieldHeaders kFields[NFIELDS] = {
    {"name", "name", "название", "ady", true},
    {"barcode", "barcode", "штрихкод", "barkod", false},
    {"uom", "unit", "ед_изм", "ölçeg", false},
    {"qty", "quantity", "количество", "mukdar", true},
    {"unit_cost", "unit_cost", "себестоимость", "öz_baha", true},
    {"retail", "sell_price", "цена_продажи", "satyş_bahasy", false},
    {"wholesale", "wholesale_price", "опт_цена", "lomaý_bahasy", false},
    {"warehouse_code", "warehouse_code", "склад_код", "ammar_kody", false},
};

// Only the id and the display name are kept. The plan row stores both as wh_id and wh_name.
struct Warehouse {
  int64_t id = 0;
  std::string name;
};

}  // namespace

// ---- Template -------------------------------------------------------------------------------------

namespace {

// Header fills for required and optional columns, with the author name placed on header cells that
// carry a note.
constexpr uint32_t kRequiredFill = 0xC00000, kOptionalFill = 0x1B5739;
constexpr const char* kAuthor = "Quobanta";

// Per-language template wording. The first guide pair is the header row of the instructions sheet,
// and the rest are column explanations.
struct TemplateTexts {
  const char* sheet;
  const char* guide_sheet;
  const char* required;
  const char* optional;
  std::vector<std::pair<const char*, const char*>> guide;
};

// "ru" and "tk" select their own texts. Any other language, empty included, gets English. All
// three are function statics, so the returned reference stays valid after the call.
const TemplateTexts& texts_for(const std::string& lang) {
  static const TemplateTexts en{
      "Opening inventory",
      "Instructions",
      "Required",
      "Optional \u2014 blank uses a default",
      {{"Column", "What to enter"},
       {"\u2605 name", "Item name. REQUIRED. Matches an existing item by name/barcode, else creates a new one."},
       {"barcode", "Optional. Barcode/SKU. Blank on a new item = the item code becomes its barcode."},
       {"unit", "Optional unit (pcs, bag, kg...). Blank = pcs."},
       {"\u2605 quantity", "REQUIRED. Units you hold now. Must be > 0."},
       {"\u2605 unit_cost", "REQUIRED. Your cost per unit, in your shop's currency (not the sell price)."},
       {"sell_price", "Optional retail price. wholesale_price: optional wholesale price."},
       {"warehouse_code", "Optional warehouse code (see Warehouses sheet). Blank = main warehouse."},
       {"How it posts",
        "Each row = opening stock valued at quantity \u00d7 unit_cost, booked to inventory against opening equity, so "
        "your books start balanced. Pick the 'as of' date when uploading. One row per item; delete the example row."}}};
  static const TemplateTexts ru{
      "Начальные остатки",
      "Инструкция",
      "Обязательно",
      "Необязательно \u2014 пусто = по умолчанию",
      {{"Столбец", "Что вводить"},
       {"\u2605 название",
        "Название товара. ОБЯЗАТЕЛЬНО. Совпадение с существующим по названию/штрихкоду \u2014 берётся он, иначе "
        "создаётся новый."},
       {"штрихкод", "Необязательно. Штрихкод/артикул. Пусто у нового товара = кодом штрихкода станет код товара."},
       {"ед_изм", "Необязательно (шт, мешок, кг...). Пусто = шт."},
       {"\u2605 количество", "ОБЯЗАТЕЛЬНО. Сколько единиц у вас сейчас. Больше 0."},
       {"\u2605 себестоимость", "ОБЯЗАТЕЛЬНО. Ваша себестоимость за единицу, в валюте магазина (не цена продажи)."},
       {"цена_продажи", "Необязательно \u2014 розничная цена. опт_цена: оптовая цена (необязательно)."},
       {"склад_код", "Необязательно \u2014 код склада (см. лист «Склады»). Пусто = основной склад."},
       {"Как проводится",
        "Каждая строка = начальный остаток на сумму количество \u00d7 себестоимость, проводится в запасы против "
        "начального капитала \u2014 баланс сходится. Дату «на дату» укажите при загрузке. По строке на товар; удалите "
        "пример."}}};
  static const TemplateTexts tk{
      "Başlangyç haryt",
      "Görkezme",
      "Hökmany",
      "Islege görä \u2014 boş = deslapky",
      {{"Sütün", "Näme ýazmaly"},
       {"\u2605 ady",
        "Harydyň ady. HÖKMANY. Bar bolan haryt bilen at/barkod boýunça gabat gelse şol alynýar, ýogsa täzesi "
        "döredilýär."},
       {"barkod", "Islege görä. Barkod/SKU. Täze harytda boş bolsa \u2014 harydyň kody barkod bolar."},
       {"ölçeg", "Islege görä (sany, halta, kg...). Boş = sany."},
       {"\u2605 mukdar", "HÖKMANY. Häzir näçe birlik bar. 0-dan uly bolmaly."},
       {"\u2605 öz_baha", "HÖKMANY. Bir birligiň öz-bahasy, dükanyň walýutasynda (satyş bahasy däl)."},
       {"satyş_bahasy", "Islege görä \u2014 satyş bahasy. lomaý_bahasy: lomaý baha (islege görä)."},
       {"ammar_kody", "Islege görä \u2014 ammar kody («Ammarlar» sahypasy). Boş = merkezi ammar."},
       {"Nähili ýazylýar",
        "Her setir = mukdar \u00d7 öz_baha bahasyndaky başlangyç haryt, başlangyç maýa garşy ammara ýazylýar \u2014 "
        "hasap deňleşýär. «Senesi» ýükläniňizde saýlanýar. Her haryt aýry setir; mysal setirini pozuň."}}};
  if (lang == "ru") return ru;
  if (lang == "tk") return tk;
  return en;
}

}  // namespace

// Three sheets are built: the data sheet, the instructions and a list of usable warehouses. The
// sheet lambdas are kept in the payload and run when the workbook is written.
xlsx::Payload opening_template(Db& db, const std::string& lang) {
  const TemplateTexts& tx = texts_for(lang);
  xlsx::Payload p;
  p.notes_sheet = false;
  // tx is captured by reference. This holds because it refers to a static from texts_for, not to a
  // local of this function.
  p.sheets.push_back({tx.sheet, [lang, &tx](xlsx::Sheet& s) {
                        for (int f = 0; f < NFIELDS; ++f) {
                          const bool req = kFields[f].required;
                          // Required headers get a star prefix, the required fill and the required
                          // note. Optional ones get the optional fill and note.
                          s.header_cell(0, f, (req ? "\u2605 " : "") + std::string(header_in(kFields[f], lang)),
                                        req ? kRequiredFill : kOptionalFill, req ? tx.required : tx.optional, kAuthor);
                          s.column_width(f, 18);
                        }
                        // The example fills the first seven columns, NAME through WHOLESALE.
                        // warehouse_code is left blank, so the row would go to the default
                        // warehouse. Its value works out to 120 × 38 = 4560.
                        const char* example[] = {"Cement 50kg", "8690000000017", "bag", "120", "38", "55", "50"};
                        for (int c = 0; c < 7; ++c) s.text(1, c, example[c]);
                        // Freezes the header row so the headers stay visible while scrolling.
                        s.freeze(1, 0);
                      }});
  p.sheets.push_back({tx.guide_sheet, [&tx](xlsx::Sheet& s) {
                        s.column_width(0, 22);
                        s.column_width(1, 92);
                        int r = 0;
                        // Row 0 takes the guide's header pair. Every later pair is written as a
                        // bold label with wrapped text beside it.
                        for (const auto& [a, b] : tx.guide) {
                          if (r == 0) {
                            s.header_cell(0, 0, a, kOptionalFill);
                            s.header_cell(0, 1, b, kOptionalFill);
                          } else {
                            s.text(r, 0, a, true);
                            s.wrapped_text(r, 1, b);
                          }
                          ++r;
                        }
                      }});
  std::vector<std::pair<std::string, std::string>> whs;
  {
    // This uses the same filter as the check: active, not in transit, in id order. A code listed
    // here is therefore one the upload accepts.
    SQLite::Statement q(db, "SELECT code, name FROM warehouse WHERE COALESCE(active, 1) = 1 AND "
                            "COALESCE(in_transit, 0) = 0 ORDER BY id");
    while (q.executeStep()) whs.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
  }
  // The codes are copied into the lambda by move, because the database handle is not captured and
  // is not open when the sheet is written.
  p.sheets.push_back({"Warehouses", [whs = std::move(whs)](xlsx::Sheet& s) {
                        s.column_width(0, 16);
                        s.column_width(1, 32);
                        s.header_cell(0, 0, "code", kOptionalFill);
                        s.header_cell(0, 1, "name", kOptionalFill);
                        int r = 1;
                        for (const auto& [code, name] : whs) {
                          s.text(r, 0, code);
                          s.text(r, 1, name);
                          ++r;
                        }
                      }});
  return p;
}

// ---- The check ------------------------------------------------------------------------------------

OpeningCheck check_opening_upload(Db& db, std::string bytes, const std::string& cutover, const std::string& lang,
                                  const ImportProgress& progress, std::size_t max_rows) {
  OpeningCheck out;
  auto& errors = out.errors;
  // Adds one translated message for row n. A row that gets a message is skipped, and later rows
  // are still checked.
  auto row_msg = [&](const char* key, int n) { errors.push_back(say(key, lang, {{"n", n}})); };
  // On an empty sheet or bad headers, read has already put its message into errors and returns
  // nothing, so the check returns with no plan.
  const auto sheet = UploadSheet::read(std::move(bytes), kFields, NAME, "oimp.err.empty", "oimp.err.headers", lang,
                                       progress, max_rows, errors);
  if (!sheet) return out;
  auto at = [&](int row, F f) -> const CellValue& { return sheet->at(row, f); };
  // These are the sheet's own row numbers, so the messages and the plan's "row" field point at the
  // row the user sees.
  const std::vector<int>& rows = sheet->rows();

  // Codes are upper-cased on both sides, so matching ignores case. The default warehouse is the
  // first by id unless one is coded MAIN. For example, with warehouses 3 "store" and 5 "main", the
  // default is 5.
  std::map<std::string, Warehouse> wh_by_code;
  std::optional<Warehouse> default_wh;
  {
    SQLite::Statement q(db, "SELECT id, code, name FROM warehouse WHERE COALESCE(active, 1) = 1 AND "
                            "COALESCE(in_transit, 0) = 0 ORDER BY id");
    while (q.executeStep()) {
      Warehouse w{q.getColumn(0).getInt64(), q.getColumn(2).getString()};
      std::string code = q.getColumn(1).getString();
      for (auto& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // The first warehouse read, being the lowest id, becomes the fallback default.
      if (!default_wh) default_wh = w;
      wh_by_code.emplace(code, w);
    }
    if (auto it = wh_by_code.find("MAIN"); it != wh_by_code.end()) default_wh = it->second;
  }
  // Every item, active or not: by exact barcode, and by name case folded (the first by id).
  std::map<std::string, int64_t> by_barcode, by_name;
  {
    SQLite::Statement q(db, "SELECT id, barcode, name FROM item ORDER BY id");
    while (q.executeStep()) {
      // emplace keeps the first entry, so on a duplicate barcode the item with the lowest id wins.
      // Items without a barcode are only reachable by name.
      if (!q.getColumn(1).isNull()) by_barcode.emplace(q.getColumn(1).getString(), q.getColumn(0).getInt64());
      by_name.emplace(fold_case(q.getColumn(2).getString()), q.getColumn(0).getInt64());
    }
  }

  progress.phase("check", static_cast<int>(rows.size()));
  json plan_rows = json::array();
  double total = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int n = rows[i];
    // Progress advances every 250 rows and on the last row. With 600 rows it reports 250, 500 and
    // 600.
    if ((i + 1) % 250 == 0 || i + 1 == rows.size()) progress.advance(static_cast<int>(i + 1), static_cast<int>(rows.size()));
    const std::string name = cell_text(at(n, NAME));
    if (name.empty()) {
      row_msg("oimp.err.name", n);
      continue;
    }
    const auto qty = cell_number(at(n, QTY));
    // The quantity must be a number above zero. A blank, text or zero quantity refuses the row.
    if (!qty || *qty <= 0) {
      row_msg("oimp.err.qty", n);
      continue;
    }
    const auto cost = cell_number(at(n, COST));
    // A zero unit cost is allowed, and only a missing or negative one is refused.
    if (!cost || *cost < 0) {
      row_msg("oimp.err.cost", n);
      continue;
    }
    // A selling price that is typed must be one: a negative or unreadable price is not silently dropped.
    std::optional<double> prices[2];
    bool price_ok = true;
    // Slot 0 is the retail price and slot 1 the wholesale price. A blank cell leaves its slot
    // empty and is not an error.
    for (int k = 0; k < 2; ++k) {
      const CellValue& c = at(n, k == 0 ? RETAIL : WHOLESALE);
      if (c.is_blank()) continue;
      prices[k] = cell_number(c);
      if (!prices[k] || *prices[k] < 0) price_ok = false;
    }
    if (!price_ok) {
      row_msg("oimp.err.price", n);
      continue;
    }
    std::string wh_code = cell_text(at(n, WAREHOUSE));
    for (auto& ch : wh_code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::optional<Warehouse> wh = default_wh;
    // A code that matches no warehouse leaves the default in place, the same as a blank code.
    if (auto it = wh_by_code.find(wh_code); !wh_code.empty() && it != wh_by_code.end()) wh = it->second;
    // This fails only when no active, non-transit warehouse exists at all.
    if (!wh) {
      row_msg("oimp.err.no_wh", n);
      continue;
    }
    // An exact barcode match is tried first, then the name case folded. A barcode that matches
    // nothing still lets the name match.
    const std::string barcode = cell_text(at(n, BARCODE));
    std::optional<int64_t> existing;
    if (!barcode.empty())
      if (auto it = by_barcode.find(barcode); it != by_barcode.end()) existing = it->second;
    if (!existing)
      if (auto it = by_name.find(fold_case(name)); it != by_name.end()) existing = it->second;
    // The unit is case folded, and a blank unit becomes "pcs".
    std::string uom = fold_case(cell_text(at(n, UOM)));
    if (uom.empty()) uom = "pcs";
    // Each row's value is rounded to two places before it is added. The sum is rounded again once
    // the loop ends. For example, 120 × 38.005 gives 4560.6.
    const double value = round2(*qty * *cost);
    total += value;
    (existing ? out.exist_n : out.new_n) += 1;
    // These keys are the contract with post_opening_plan, which reads row, name, barcode, uom,
    // qty, unit_cost, retail, wholesale, wh_id and existing_id back from the posted plan.
    plan_rows.push_back({{"row", n},
                         {"name", name},
                         {"barcode", barcode.empty() ? json(nullptr) : json(barcode)},
                         {"uom", uom},
                         {"qty", *qty},
                         {"unit_cost", *cost},
                         {"retail", prices[0] ? json(*prices[0]) : json(nullptr)},
                         {"wholesale", prices[1] ? json(*prices[1]) : json(nullptr)},
                         {"wh_id", wh->id},
                         {"wh_name", wh->name},
                         {"existing_id", existing ? json(*existing) : json(nullptr)},
                         {"value", value}});
  }
  // The "none" message is added only when no row was planned and no row produced an error, so a
  // sheet whose every row failed shows only those row errors.
  if (plan_rows.empty() && errors.empty()) errors.push_back(say("oimp.err.none", lang));
  out.total = round2(total);
  out.plan = {{"cutover", cutover}, {"rows", std::move(plan_rows)}};
  return out;
}

// ---- The confirmation -----------------------------------------------------------------------------

namespace {

// One row from the posted plan after its checks, ready to be written.
struct PlanRow {
  int row = 0;
  std::string name, uom;
  std::optional<std::string> barcode;
  double qty = 0, cost = 0;
  std::optional<double> retail, wholesale;
  int64_t wh_id = 0;
  std::optional<int64_t> existing_id;
};

// Returns empty for a null pointer, a value that is not a number, NaN or infinity.
std::optional<double> finite(const json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Accepts only integers above zero. A JSON float such as 3.0 is not an integer number here and is
// refused.
std::optional<int64_t> row_id(const json* v) {
  if (v && v->is_number_integer() && v->get<int64_t>() > 0) return v->get<int64_t>();
  return std::nullopt;
}

}  // namespace

OpeningDone post_opening_plan(Db& db, DbScope& scope, std::optional<int64_t> user_id, const std::string& plan_json,
                              const std::string& lang, const ImportProgress& progress) {
  // Parsing without exceptions yields a discarded value on bad JSON, which is then refused as a
  // bad plan.
  const json plan = json::parse(plan_json, nullptr, false);
  const json* rows = member(plan, "rows");
  if (plan.is_discarded() || !rows || !rows->is_array()) throw HttpError(400, say("oimp.err.plan", lang));
  // An empty rows array is refused as "nothing", not as a malformed plan.
  if (rows->empty()) throw HttpError(400, say("oimp.err.nothing", lang));

  OpeningDone done;
  const json* cut = member(plan, "cutover");
  // The date is cut and parsed as on upload. A blank date means today, and an unparseable one
  // refuses the whole plan.
  const std::string cut_text = cut && cut->is_string() ? cut->get<std::string>().substr(0, 10) : "";
  if (cut_text.empty()) done.cutover = today_date();
  else if (auto d = parse_date(cut_text)) done.cutover = *d;
  else throw HttpError(400, say("oimp.err.plan", lang));

  // Every number is checked before anything is written; rows the upload would have skipped are skipped.
  std::vector<PlanRow> todo;
  for (const json& r : *rows) {
    if (!r.is_object()) throw HttpError(400, say("oimp.err.plan", lang));
    PlanRow p;
    // The row number serves only the messages and falls back to 0 when it is missing.
    p.row = static_cast<int>(finite(member(r, "row")).value_or(0));
    // Builds the refusal for a row with a bad number, wrapping the row's bad_number message inside
    // not_posted.
    auto bad = [&] {
      return HttpError(400, say("oimp.err.not_posted", lang,
                                {{"message", say("oimp.err.bad_number", lang, {{"n", p.row}})}}));
    };
    const json* name = member(r, "name");
    p.name = name && name->is_string() ? trim(name->get<std::string>()) : "";
    const auto qty = finite(member(r, "qty"));
    const auto cost = finite(member(r, "unit_cost"));
    // A missing or non-finite quantity or cost refuses the whole post, not just the row.
    if (!qty || !cost) throw bad();
    p.qty = *qty;
    p.cost = *cost;
    // The member pointer picks which optional field a price fills. A missing or null price is left
    // unset, while a negative or non-finite one refuses the post.
    for (auto [key, slot] : {std::pair{"retail", &PlanRow::retail}, std::pair{"wholesale", &PlanRow::wholesale}}) {
      const json* v = member(r, key);
      if (!v || v->is_null()) continue;
      const auto n = finite(v);
      if (!n || *n < 0) throw bad();
      p.*slot = *n;
    }
    // This skip comes after the number checks, so a skipped row has still had its numbers checked.
    if (p.name.empty() || p.qty <= 0 || p.cost < 0) continue;
    const auto wh = row_id(member(r, "wh_id"));
    if (!wh) throw HttpError(400, say("oimp.err.plan", lang));
    p.wh_id = *wh;
    const json* ex = member(r, "existing_id");
    // A null existing_id means a new item. A present one must be a positive integer.
    if (ex && !ex->is_null()) {
      p.existing_id = row_id(ex);
      if (!p.existing_id) throw HttpError(400, say("oimp.err.plan", lang));
    }
    const json* bc = member(r, "barcode");
    // The barcode is trimmed, and a blank barcode counts as none.
    if (bc && bc->is_string() && !trim(bc->get<std::string>()).empty()) p.barcode = trim(bc->get<std::string>());
    const json* uom = member(r, "uom");
    p.uom = uom && uom->is_string() ? fold_case(trim(uom->get<std::string>())) : "";
    if (p.uom.empty()) p.uom = "pcs";
    todo.push_back(std::move(p));
  }
  // Refuses the post when every row was skipped.
  if (todo.empty()) throw HttpError(400, say("oimp.err.nothing", lang));

  progress.phase("save", static_cast<int>(todo.size()));
  try {
    // Everything from here is in one transaction that commits only as the last step, after the
    // ledger rebuild and the audit entry.
    Tx tx(db);
    // The rate is taken at the as-of date. With a rate of 0 the second cost equals the first.
    // Otherwise it is cost ÷ rate to four places, so 38 at a rate of 20 gives 1.9.
    const double rate = secondary_rate(db, done.cutover);
    // Two rows of one new item (same barcode, or same name without one) make one item with two lots.
    std::map<std::string, int64_t> new_by_barcode, new_by_name;
    // The warehouse and item checks run again inside the transaction, since the plan may have been
    // built well before this post.
    SQLite::Statement wh_q(db, "SELECT 1 FROM warehouse WHERE id = ? AND COALESCE(active, 1) = 1 AND "
                               "COALESCE(in_transit, 0) = 0");
    SQLite::Statement item_q(db, "SELECT 1 FROM item WHERE id = ?");
    SQLite::Statement ins(db, "INSERT INTO item(code, name, barcode, uom, retail_tmt, wholesale_tmt, is_service, active) "
                              "VALUES(?, ?, ?, ?, ?, ?, 0, 1)");
    // Price changes for existing items, and for repeat rows of an item created in this post, are
    // gathered here and applied after all lots. A new item's first row sets its prices in the
    // insert.
    std::vector<PriceUpdate> prices;
    for (std::size_t i = 0; i < todo.size(); ++i) {
      const PlanRow& p = todo[i];
      wh_q.reset();
      wh_q.bind(1, p.wh_id);
      if (!wh_q.executeStep()) throw std::runtime_error("warehouse " + std::to_string(p.wh_id) + " is not an active warehouse");
      int64_t item_id = 0;
      if (p.existing_id) {
        item_q.reset();
        item_q.bind(1, *p.existing_id);
        if (!item_q.executeStep()) throw std::runtime_error("item " + std::to_string(*p.existing_id) + " no longer exists");
        item_id = *p.existing_id;
        if (p.retail || p.wholesale) prices.push_back({.item_id = item_id, .retail = p.retail, .wholesale = p.wholesale});
      } else {
        const std::string name_key = fold_case(p.name);
        // Matching uses items created earlier in this post: first by barcode, then by folded name.
        // A row whose barcode is new still joins an earlier row with the same name.
        if (p.barcode)
          if (auto it = new_by_barcode.find(*p.barcode); it != new_by_barcode.end()) item_id = it->second;
        if (!item_id)
          if (auto it = new_by_name.find(name_key); it != new_by_name.end()) item_id = it->second;
        if (!item_id) {
          // A new item takes the next item code. A blank barcode makes that code the barcode, as
          // the template's guide says.
          const std::string code = next_item_code(db);
          ins.reset();
          ins.bind(1, code);
          ins.bind(2, p.name);
          ins.bind(3, p.barcode.value_or(code));
          ins.bind(4, p.uom);
          ins.bind(5, p.retail.value_or(0));
          ins.bind(6, p.wholesale.value_or(0));
          ins.exec();
          item_id = last_insert_id(db);
          ++done.created_items;
          // The new item is recorded so later rows of the same item add lots instead of creating a
          // second item.
          if (p.barcode) new_by_barcode.emplace(*p.barcode, item_id);
          new_by_name.emplace(name_key, item_id);
        } else if (p.retail || p.wholesale) {
          prices.push_back({.item_id = item_id, .retail = p.retail, .wholesale = p.wholesale});
        }
      }
      // Each row becomes one seed lot, received on the as-of date, in the row's warehouse.
      create_lot(db, {.item_id = item_id,
                      .warehouse_id = p.wh_id,
                      .qty = p.qty,
                      .unit_cost_tmt = p.cost,
                      .unit_cost_usd = rate == 0 ? p.cost : round_to(p.cost / rate, 4),
                      .fx_rate = rate,
                      .received_at = done.cutover,
                      .is_seed = true,
                      .notes = "Opening inventory import"});
      ++done.lots;
      // This sums the rounded row values, so it matches the preview total for the same rows.
      done.total += round2(p.qty * p.cost);
      // Progress advances every 250 rows, then the ledger phase takes over.
      if ((i + 1) % 250 == 0) progress.advance(static_cast<int>(i + 1), static_cast<int>(todo.size()));
    }
    apply_item_price_updates(db, prices, user_id, "opening import");
    done.total = round2(done.total);
    progress.phase("ledger", 0);
    // The ledger is rebuilt inside the transaction, so a refusal here leaves no lots, items or
    // prices committed.
    rebuild_and_check(db, scope, lang, "oimp.err.not_posted");
    // The audit summary reads, for example, "3 lots, 2 new items, total 4560.00".
    write_audit(db, user_id, "opening_import", "lot", 0,
                std::to_string(done.lots) + " lots, " + std::to_string(done.created_items) + " new items, total " +
                    fixed_text(done.total, 2));
    tx.commit();
  } catch (const FinalRefusal& e) {
    throw HttpError(400, e.what());
  } catch (const HttpError& e) {
    throw import_failed(lang, refusal_words(e, lang));
  } catch (const std::exception& e) {
    throw import_failed(lang, e.what());
  }
  return done;
}

}  // namespace qb::imports
