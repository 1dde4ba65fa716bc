/*
 * Turns a posting's source table and id into a readable reference, and gathers the ledger lines,
 * audit trail and shop header that a document page shows. DocRefs looks each source up in a fixed
 * table of kinds, prepares one numbering statement per table on first use and keeps it, and
 * remembers every result by table and id, so each distinct reference costs at most one query. The
 * label and link it builds depend on whether a document number was found. The other functions each
 * run one query and return a JSON array or object.
 */
#include "ledger/documents.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include "frame/columns.h"
#include "frame/num.h"
#include "i18n/i18n.h"

namespace qb {

namespace {

// Where each kind of source finds its number and its page. Table names here are fixed in code;
// the source names read from rows only pick one of these entries.
struct Source {
  // Matched against the source table names read from rows.
  std::string_view name;
  // Translation key for the kind shown in labels.
  const char* kind_key;
  const char* number_sql;  // one bound id; null when the source has no number
  const char* href;        // page prefix followed by the id; null without a page
};

// Several names can share one query and page: sale and sale_payment both resolve to the sale,
// journal and journal_entry to the journal entry. An entry without number_sql is labelled by its
// kind alone.
constexpr Source kSources[] = {
    {"sale", "rep_gl.src.sale", "SELECT doc_no FROM sale WHERE id = ?", "/receipt/"},
    // a sale's tenders move money under the sale's id
    {"sale_payment", "rep_gl.src.sale", "SELECT doc_no FROM sale WHERE id = ?", "/receipt/"},
    {"payment", "rep_gl.src.payment", "SELECT doc_no, kind, direction FROM payment WHERE id = ?", "/payments/"},
    {"purchase", "rep_gl.src.purchase", "SELECT doc_no FROM purchase WHERE id = ?", "/purchases/"},
    {"journal", "rep_gl.src.journal", "SELECT doc_no FROM journal_entry WHERE id = ?", "/journal#je-"},
    {"journal_entry", "rep_gl.src.journal", "SELECT doc_no FROM journal_entry WHERE id = ?", "/journal#je-"},
    {"sales_return", "rep_gl.src.sales_return", "SELECT doc_no FROM sales_return WHERE id = ?", "/returns/sale/"},
    {"purchase_return", "rep_gl.src.purchase_return", "SELECT doc_no FROM purchase_return WHERE id = ?",
     "/returns/purchase/"},
    {"stock_count", "rep_gl.src.stock_count", "SELECT doc_no FROM stock_count WHERE id = ?", "/stock-counts/"},
    {"stock_transfer", "rep_gl.src.stock_transfer", "SELECT doc_no FROM stock_transfer WHERE id = ?", "/transfers/"},
    {"transfer_request", "rep_gl.src.transfer_request", "SELECT doc_no FROM transfer_request WHERE id = ?",
     "/transfers/requests/"},
    {"customer_order", "rep_gl.src.customer_order", "SELECT doc_no FROM customer_order WHERE id = ?", "/orders/"},
    {"account", "rep_gl.src.account", "SELECT code FROM account WHERE id = ?", nullptr},
    {"open_bal", "rep_gl.src.open_bal", nullptr, nullptr},
    {"open_bal_lot", "rep_gl.src.open_bal_lot", nullptr, nullptr},
    {"open_capital", "rep_gl.src.open_capital", nullptr, nullptr},
    {"adjustment", "rep_gl.src.adjustment", nullptr, nullptr},
    {"capital", "rep_gl.src.capital", nullptr, nullptr},
    {"lot_adjust", "rep_gl.src.lot_adjust", nullptr, nullptr},
    {"reclassify", "rep_gl.src.reclassify", nullptr, nullptr},
};

// Linear search; an unknown name gives null, which of turns into the generic other kind.
const Source* find_source(std::string_view table) {
  for (const auto& s : kSources)
    if (s.name == table) return &s;
  return nullptr;
}

// The kind of a payment row as its reader knows it.
const char* payment_kind_key(const std::string& kind, const std::string& direction) {
  if (kind == "bill") return direction == "in" ? "rep_gl.src.payment_in" : "rep_gl.src.payment_out";
  if (kind == "advance") return direction == "in" ? "rep_gl.src.deposit" : "rep_gl.src.advance";
  if (kind == "expense") return "rep_gl.src.expense";
  if (kind == "salary") return "rep_gl.src.salary";
  if (kind == "bonus") return "rep_gl.src.bonus";
  if (kind == "dividend") return "rep_gl.src.dividend";
  return "rep_gl.src.payment";
}

}  // namespace

// One per table name seen, unknown names included, so neither a failed source lookup nor a failed
// prepare is retried.
struct DocRefs::Lookup {
  const Source* source = nullptr;
  std::unique_ptr<SQLite::Statement> stmt;  // null when the source has no number or its table is missing
};

DocRefs::DocRefs(Db& db, const Context& ctx) : db_(db), ctx_(ctx) {}
DocRefs::~DocRefs() = default;

// Cached per table and id: a repeat call returns the first result without touching the database.
DocRef DocRefs::of(std::string_view table, int64_t id) {
  auto key = std::make_pair(std::string(table), id);
  if (auto hit = seen_.find(key); hit != seen_.end()) return hit->second;

  auto it = lookups_.find(table);
  if (it == lookups_.end()) {
    auto lookup = std::make_unique<Lookup>();
    lookup->source = find_source(table);
    if (lookup->source && lookup->source->number_sql) {
      // If preparing fails the source keeps its number_sql but has no statement, so no number is
      // found and the label falls back to kind and id.
      try {
        lookup->stmt = std::make_unique<SQLite::Statement>(db_, lookup->source->number_sql);
      } catch (const SQLite::Exception&) {
        lookup->stmt.reset();  // a company database from before that document kind existed
      }
    }
    it = lookups_.emplace(std::string(table), std::move(lookup)).first;
  }
  const Lookup& lookup = *it->second;

  DocRef ref;
  std::string kind_key = lookup.source ? lookup.source->kind_key : "rep_gl.src.other";
  bool found = false;
  if (lookup.stmt) {
    SQLite::Statement& q = *lookup.stmt;
    // Reset before binding in case an earlier use left the statement mid-result, and again
    // afterwards so the next call starts clean.
    q.reset();
    q.bind(1, id);
    if (q.executeStep()) {
      found = true;
      ref.number = text_or_empty(q.getColumn(0));
      // Only the payment query selects three columns; its kind and direction replace the generic
      // payment kind.
      if (q.getColumnCount() >= 3) kind_key = payment_kind_key(text_or_empty(q.getColumn(1)), text_or_empty(q.getColumn(2)));
    }
    q.reset();
  }
  ref.kind = ctx_.t(kind_key);
  const bool numbered = lookup.source && lookup.source->number_sql;
  // A found number 17 gives the kind, a space and 17; a numbered or unknown source with id 42 and
  // no number gives the kind and #42; otherwise, id 0 included, the kind alone.
  if (!ref.number.empty()) ref.label = ref.kind + " " + ref.number;
  else if ((numbered || !lookup.source) && id > 0) ref.label = ref.kind + " #" + std::to_string(id);
  else ref.label = ref.kind;
  // A link is given only when the row was found, so a missing document gets no link.
  if (found && lookup.source->href) ref.href = lookup.source->href + std::to_string(id);
  seen_.emplace(std::move(key), ref);
  return ref;
}

// Same result as of, as a JSON object with the four fields.
json DocRefs::json_of(std::string_view table, int64_t id) {
  DocRef r = of(table, id);
  return {{"label", r.label}, {"kind", r.kind}, {"number", r.number}, {"href", r.href}};
}

// Every ledger line posted by one source document, in posting order.
json document_gl_rows(Db& db, std::string_view lang, std::string_view source_table, int64_t source_id) {
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT g.id, g.dated_at, g.coa_code, c.name, g.debit_tmt, g.credit_tmt, g.debit_usd, "
                      "g.credit_usd, g.memo FROM gl_entry g LEFT JOIN coa c ON c.code = g.coa_code "
                      "WHERE g.source_table = ? AND g.source_id = ? ORDER BY g.id");
  q.bind(1, std::string(source_table));
  q.bind(2, source_id);
  // Only positive amounts are shown; null, zero or negative leave the cell blank, so each line
  // shows its debit or its credit side.
  auto amount = [&](int i) {
    const double v = q.getColumn(i).isNull() ? 0.0 : q.getColumn(i).getDouble();
    return v > 0 ? format_money(v) : std::string();
  };
  while (q.executeStep()) {
    const std::string code = text_or_empty(q.getColumn(2));
    rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                    {"dated_at", text_or_empty(q.getColumn(1))},
                    {"coa_code", code},
                    {"coa_name", coa_name(code, text_or_empty(q.getColumn(3)), lang)},
                    {"debit_tmt", amount(4)},
                    {"credit_tmt", amount(5)},
                    {"debit_usd", amount(6)},
                    {"credit_usd", amount(7)},
                    {"memo", text_or_empty(q.getColumn(8))}});
  }
  return rows;
}

// A translation that comes back equal to its key is taken as missing.
std::string audit_action_label(const Context& ctx, std::string_view action) {
  const std::string key = "audit.act." + std::string(action);
  std::string label = ctx.t(key);
  if (label != key) return label;
  // An action without a text of its own still reads as words, not as a code.
  std::string words(action);
  for (char& c : words)
    if (c == '_') c = ' ';
  return words;
}

// Audit entries for one row in entry order; an entry whose user row is not found gets blank
// username and full_name.
json document_audit_rows(Db& db, const Context& ctx, std::string_view table_name, int64_t row_id) {
  json rows = json::array();
  SQLite::Statement q(db,
                      "SELECT au.id, au.at, au.action, au.notes, u.username, u.full_name FROM audit au "
                      "LEFT JOIN app_user u ON u.id = au.user_id WHERE au.table_name = ? AND au.row_id = ? "
                      "ORDER BY au.id");
  q.bind(1, std::string(table_name));
  q.bind(2, row_id);
  while (q.executeStep()) {
    const std::string action = text_or_empty(q.getColumn(2));
    rows.push_back({{"id", std::to_string(q.getColumn(0).getInt64())},
                    {"at", text_or_empty(q.getColumn(1))},
                    {"action", action},
                    {"action_label", audit_action_label(ctx, action)},
                    {"notes", text_or_empty(q.getColumn(3))},
                    {"username", text_or_empty(q.getColumn(4))},
                    {"full_name", text_or_empty(q.getColumn(5))}});
  }
  return rows;
}

// Only settings present in the table become fields; an absent key is left out of the object rather
// than set blank.
json document_shop_header(Db& db) {
  json shop = json::object();
  SQLite::Statement q(db,
                      "SELECT key, value FROM app_setting WHERE key IN ('shop_name', 'shop_city', 'shop_phone1', "
                      "'shop_phone2', 'logo_etag')");
  while (q.executeStep()) shop[text_or_empty(q.getColumn(0))] = text_or_empty(q.getColumn(1));
  return shop;
}

}  // namespace qb
