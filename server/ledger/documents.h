// What pages show of a document's place in the books, the same way on every page: a reference to
// a document (its kind in the reader's language, its number, and the page it lives on), the
// document's ledger pairs, and the audit trail of a row with its actions in the reader's language.
//
// Rows of the books name documents by (source table, id) — ledger pairs, party-ledger rows, cash
// movements — and audit rows by (table name, row id). Those names are the database's, never the
// user's: pages show DocRefs::of(...) instead.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "frame/context.h"
#include "frame/db.h"

namespace qb {

struct DocRef {
  std::string kind;    // "Sale", "Supplier payment", ... in the reader's language
  std::string number;  // the document number; empty when it has none (or is gone)
  std::string label;   // kind and number, or kind alone
  std::string href;    // the document's page; empty when it has no page
};

// Resolves references for one page: numbers are looked up once per document.
class DocRefs {
 public:
  DocRefs(Db& db, const Context& ctx);
  ~DocRefs();
  DocRefs(const DocRefs&) = delete;
  DocRefs& operator=(const DocRefs&) = delete;

  DocRef of(std::string_view table, int64_t id);
  // {label, kind, number, href} for templates.
  json json_of(std::string_view table, int64_t id);

 private:
  struct Lookup;
  Db& db_;
  const Context& ctx_;
  std::map<std::string, std::unique_ptr<Lookup>, std::less<>> lookups_;
  std::map<std::pair<std::string, int64_t>, DocRef> seen_;
};

// The ledger pairs of one document in id order: {dated_at, coa_code, coa_name (localised),
// debit_tmt, credit_tmt, debit_usd, credit_usd (formatted, empty when zero), memo}.
json document_gl_rows(Db& db, std::string_view lang, std::string_view source_table, int64_t source_id);

// An audit action ("receipt_voucher_view") as the reader reads it ("Voucher opened").
std::string audit_action_label(const Context& ctx, std::string_view action);

// The audit rows of one row in id order: {id, at, action, action_label, notes, username}.
json document_audit_rows(Db& db, const Context& ctx, std::string_view table_name, int64_t row_id);

// What a printed document shows of the company atop it: shop_name, shop_city, shop_phone1,
// shop_phone2 and logo_etag, those that are set. Nothing else of the settings reaches a page.
json document_shop_header(Db& db);

}  // namespace qb
