// Corrections from outside systems: a posted sale or financial bill replaced atomically (the old one
// reversed and the new one posted in one transaction, the ref passing to the new document), and
// documents voided by ref or by id. Reversals go through the same operations as the pages.
#include "access/access.h"
#include "api/internal.h"
#include "frame/text.h"
#include "ledger/events.h"
#include "ledger/ledger.h"
#include "money/money.h"
#include "purchasing/purchasing.h"
#include "sales/sales.h"
#include "store/store.h"

namespace qb::api_detail {

using api::Field;
using api::Model;

namespace {

// ---- Models ------------------------------------------------------------------------------------

const Model& purchase_bill_patch_in() {
  // Built once on first call, like the other models here, and returned by reference so the pointer
  // kept by add_replacements stays valid. No field is required: patch_bill takes each field left
  // out from the bill being replaced.
  static const Model m = Model("PurchaseBillPatchIn",
                               "What changes in a financial bill; the rest is taken from the bill replaced.")
      .add(Field::list("lines", bill_line_in(), "New lines (not empty): they give the total and the notes."))
      .add(Field::text("doc_date", "YYYY-MM-DD, from 2000-01-01 to tomorrow."))
      .add(Field::text("cost_coa", "Active Expense account debited."))
      .add(Field::text("notes", "Free text."))
      .example_is({{"lines", json::array({{{"description", "Freight March, corrected"}, {"amount", 135}}})}});
  return m;
}

// amount must be above 0 and at most kMaxAmount, and patch_bill also passes it through api_money.
// Any field left out keeps the old fee bill's value.
const Model& expense_patch_in() {
  static const Model m = Model("ExpensePatchIn", "What changes in a fee bill; the rest is taken from the bill replaced.")
      .add(Field::number("amount", "Amount of the expense.").above(0).at_most(kMaxAmount))
      .add(Field::text("coa_code", "Active Expense account (not 5000, 5100, 5200, 6100 or 6150)."))
      .add(Field::text("doc_date", "YYYY-MM-DD, from 2000-01-01 to tomorrow."))
      .add(Field::text("notes", "Free text."))
      .example_is({{"amount", 17.25}});
  return m;
}

// Only document_type is required; post_void itself refuses a body with neither external_ref nor
// id. reason defaults to an empty string, which post_void reads as text and treats as no reason.
const Model& void_in() {
  static const Model m = Model("VoidIn", "The document to void, by external_ref or by id.")
      .add(Field::text("document_type", "sale, purchase, payment or credit_note.").need())
      .add(Field::text("external_ref", "Your reference of the document."))
      .add(Field::integer("id", "The document's id, when no live document holds the ref."))
      .add(Field::text("reason", "Why; kept in the audit trail (200 characters).").otherwise(""))
      .example_is({{"document_type", "credit_note"}, {"external_ref", "SHOP-RMA-301"}, {"reason", "entered twice"}});
  return m;
}

const Model& sale_replaced() {
  static const Model m = Model("SaleReplaced", "")
      .add(Field::integer("sale_id", "The new sale.").need())
      .add(Field::text("doc_no", "Its number.").need())
      .add(Field::integer("replaced_id", "The sale reversed.").need());
  return m;
}

const Model& purchase_replaced() {
  static const Model m = Model("PurchaseReplaced", "")
      .add(Field::integer("purchase_id", "The new bill.").need())
      .add(Field::text("doc_no", "Its number, with the prefix of the bill replaced.").need())
      .add(Field::integer("replaced_id", "The bill reversed.").need());
  return m;
}

const Model& expense_replaced() {
  static const Model m = Model("ExpenseReplaced", "")
      .add(Field::integer("id", "The new fee bill.").need())
      .add(Field::text("doc_no", "Its number.").need())
      .add(Field::integer("replaced_id", "The fee bill reversed.").need())
      .add(Field::boolean("accrued", "Always true.").need());
  return m;
}

// Fields past voided and document_type are optional because the already answers carry only the
// ref, or only id and doc_no, and balance is null without a party.
const Model& voided_out() {
  static const Model m = Model("Voided", "")
      .add(Field::boolean("voided", "Always true: the document is reversed now.").need())
      .add(Field::boolean("already", "true: nothing was done (no live document holds the ref, or it was reversed before)."))
      .add(Field::text("document_type", "").need())
      .add(Field::integer("id", "The document."))
      .add(Field::text("doc_no", ""))
      .add(Field::text("external_ref", "As asked, when no live document holds it."))
      .add(Field::integer("party_id", "The customer, supplier or party of the document."))
      .add(Field::number("balance", "The party's balance after the void; null without a party."));
  return m;
}

// ---- PATCH /sales/{sale_id} --------------------------------------------------------------------

Response patch_sale(ApiCall& c) {
  // Replaces the sale at path sale_id with one built from the full sale body; the new sale gets
  // its own id. An empty lines list is refused with 422 before the database is opened.
  const json& b = c.body;
  if (b["lines"].empty()) throw HttpError(422, "at least one line required");
  const int64_t old_id = path_id(c, "sale_id");
  Db db = c.ctx.connect();
  ensure_integration_schema(db);
  std::string old_date;
  std::optional<std::string> old_ref;
  {
    // Reads the old sale's date and ref only as fallbacks; an unknown id answers 404 before
    // anything is posted. The date is cut to its first 10 characters, the YYYY-MM-DD part.
    SQLite::Statement q(db, "SELECT doc_date, external_ref FROM sale WHERE id = ?");
    q.bind(1, old_id);
    if (!q.executeStep()) throw HttpError(404, "sale not found");
    old_date = q.getColumn(0).isNull() ? "" : q.getColumn(0).getString().substr(0, 10);
    if (!q.getColumn(1).isNull()) old_ref = q.getColumn(1).getString();
  }
  const int64_t customer = b["customer_id"].get<int64_t>();
  // The customer must pass party_of_type with C and B, as for a new sale; otherwise 422.
  if (!party_of_type(db, customer, "C", "B")) throw HttpError(422, "customer_id not found");
  SaleInput in;
  // A missing or zero warehouse_id falls back to default_warehouse.
  in.default_wh_id = opt_id(b["warehouse_id"]).value_or(0);
  if (in.default_wh_id == 0) in.default_wh_id = default_warehouse(db);
  in.user_id = api_actor_id(db, c.key);
  in.customer_id = customer;
  fill_sale_input(in, b);
  // A non-blank doc_date in the body wins, else the old sale's date; with neither, in.doc_date
  // keeps the value it already had.
  if (b["doc_date"].is_string() && !trim(b["doc_date"].get<std::string>()).empty())
    in.doc_date = api_date(b["doc_date"].get<std::string>());
  else if (!old_date.empty())
    in.doc_date = old_date;
  // The body's external_ref wins, else the old sale's, so the ref passes to the new sale.
  in.external_ref = api_ref(b["external_ref"]);
  if (!in.external_ref) in.external_ref = old_ref;
  // replace_sale_id and the DocumentReplaced feed event hand the reversal of old_id to
  // create_sale_tx along with the new posting.
  in.replace_sale_id = old_id;
  in.feed_event = FeedEvent::DocumentReplaced;
  const SaleCreated s = create_sale_tx(c.ctx.config(), c.ctx.db, in);
  return Response::json_body({{"sale_id", s.id}, {"doc_no", s.doc_no}, {"replaced_id", old_id}});
}

// ---- PATCH /purchases/{pid}, /expenses/{eid} ---------------------------------------------------

constexpr const char* kCostOfGoods =
    "Expenses cannot be coded to a cost-of-goods account (5000/5200) \xE2\x80\x94 post direct cost of goods via "
    "/purchases; fees go to an operating-expense account.";

// Shared by PATCH /purchases and PATCH /expenses: expense picks the path parameter, the fields
// read and the answer's shape. Body values are checked before the database is opened, and every
// value left unset falls back to the old bill's.
Response patch_bill(ApiCall& c, bool expense) {
  const json& b = c.body;
  std::optional<double> total;
  std::optional<std::optional<std::string>> notes;  // outer: given; inner: none for blank
  // For a vendor bill, lines give both total and notes through bill_lines; notes without lines
  // replace the old notes as given, blank included.
  if (!expense) {
    if (b["lines"].is_array()) {
      if (b["lines"].empty()) throw HttpError(422, "lines cannot be empty");
      const BillLines bill = bill_lines(b["lines"], b["notes"].is_string() ? b["notes"].get<std::string>() : "");
      total = bill.total;
      notes = std::optional<std::string>(bill.notes);
    } else if (b["notes"].is_string()) {
      notes = std::optional<std::string>(b["notes"].get<std::string>());
    }
  } else {
    // For a fee bill, amount goes through api_money; blank notes clear the old notes (inner
    // nullopt) and other notes are cut to 500 characters.
    if (b["amount"].is_number()) total = api_money(b["amount"].get<double>(), "amount");
    if (b["notes"].is_string()) {
      auto n = none_if_blank(b["notes"].get<std::string>());
      notes = n ? std::optional<std::string>(cut_chars(*n, 500)) : std::nullopt;
    }
  }
  std::optional<std::string> date;
  // A blank or absent doc_date keeps the old bill's date.
  if (b["doc_date"].is_string() && !trim(b["doc_date"].get<std::string>()).empty())
    date = api_date(b["doc_date"].get<std::string>());

  const int64_t old_id = path_id(c, expense ? "eid" : "pid");
  const std::string label = expense ? "expense" : "vendor bill";
  Db db = c.ctx.connect();
  ensure_integration_schema(db);
  std::string old_no, old_date, old_coa;
  int64_t supplier = 0;
  double old_total = 0;
  std::optional<std::string> old_notes, ref;
  {
    SQLite::Statement q(db,
                        "SELECT doc_no, supplier_id, doc_date, total_tmt, notes, cost_coa, external_ref FROM purchase "
                        "WHERE id = ?");
    q.bind(1, old_id);
    if (!q.executeStep()) throw HttpError(404, label + " not found");
    // A null cost_coa marks an inventory purchase; those are refused with 422 rather than 404.
    if (q.getColumn(5).isNull())
      throw HttpError(422,
                      "only financial (no-inventory) documents can be replaced through the API \xE2\x80\x94 inventory "
                      "purchases are managed in the app");
    old_no = q.getColumn(0).getString();
    supplier = q.getColumn(1).getInt64();
    old_date = q.getColumn(2).isNull() ? "" : q.getColumn(2).getString().substr(0, 10);
    // A null total reads as 0, which is then the amount kept when the body gives none.
    old_total = q.getColumn(3).isNull() ? 0.0 : q.getColumn(3).getDouble();
    if (!q.getColumn(4).isNull()) old_notes = q.getColumn(4).getString();
    old_coa = q.getColumn(5).getString();
    if (!q.getColumn(6).isNull()) ref = q.getColumn(6).getString();
  }
  // Only bills whose doc_no starts with FEE- count as fee bills, rfind at position 0 being a
  // prefix test; any other bill answers 404 on /expenses, pointing to /purchases.
  if (expense && old_no.rfind("FEE-", 0) != 0)
    throw HttpError(404, "expense not found (use PATCH /purchases/{id} for vendor bills)");

  std::string coa = old_coa;
  const char* coa_field = expense ? "coa_code" : "cost_coa";
  // Without the account field the old account is kept. The cost-of-goods check applies to fee
  // bills only; vendor bills go straight to api_expense_coa.
  if (b[coa_field].is_string()) {
    const std::string code = trim(b[coa_field].get<std::string>());
    // A fee bill may not move to a cost-of-goods account by a correction any more than when posted.
    if (expense && (code == "5000" || code == "5200")) throw HttpError(422, kCostOfGoods);
    coa = api_expense_coa(db, code);
  }
  // The prefix is everything before the first dash: FEE-0042 gives FEE. A doc_no with no dash
  // keeps the whole doc_no as prefix, since find returns npos.
  const std::string prefix = old_no.substr(0, old_no.find('-'));
  const auto actor = api_actor_id(db, c.key);

  // Deleting the old bill, creating its replacement and emitting the feed event all run inside one
  // run_posting call, the deletion first. The new bill keeps the old supplier and ref; the body
  // cannot change either.
  const PurchaseCreated p = run_posting(db, [&] {
    delete_purchase_in_tx(db, c.ctx.db, old_id, actor, "replace");
    const PurchaseCreated out = create_financial_bill_in_tx(
        db, c.ctx.db, actor,
        {.prefix = prefix, .supplier_id = supplier, .doc_date = date.value_or(old_date),
         .amount_tmt = total.value_or(old_total), .cost_coa = coa, .notes = notes.value_or(old_notes),
         .external_ref = ref, .audit_action = "purchase_api"});
    api_emit(db, FeedEvent::DocumentReplaced, FeedDocument::Purchase, out.id, supplier, ref);
    return out;
  });
  // Fee bills answer with id and accrued true, vendor bills with purchase_id, matching
  // ExpenseReplaced and PurchaseReplaced.
  if (expense)
    return Response::json_body({{"id", p.id}, {"doc_no", p.doc_no}, {"replaced_id", old_id}, {"accrued", true}});
  return Response::json_body({{"purchase_id", p.id}, {"doc_no", p.doc_no}, {"replaced_id", old_id}});
}

// ---- POST /void --------------------------------------------------------------------------------

struct DocType {
  const char* name;   // as the caller names it
  const char* table;  // a literal table name, never input
  const char* party;  // its party column
  Family family;
};
// The four types the API can void. table and party are spliced into SQL in post_void, so only
// these literals reach the query; credit_note reads the sales_return table.
constexpr DocType kDocTypes[] = {
    {"sale", "sale", "customer_id", Family::Sale},
    {"purchase", "purchase", "supplier_id", Family::Purchase},
    {"payment", "payment", "party_id", Family::Payment},
    {"credit_note", "sales_return", "customer_id", Family::CreditNote},
};

Response post_void(ApiCall& c) {
  const json& b = c.body;
  // Trimmed, then matched exactly against kDocTypes; any other name is refused with 422.
  const std::string type = trim(b["document_type"].get<std::string>());
  const DocType* doc = nullptr;
  for (const auto& d : kDocTypes)
    if (type == d.name) doc = &d;
  if (!doc) throw HttpError(422, "document_type must be sale, purchase, payment or credit_note");
  const auto ref = api_ref(b["external_ref"]);
  const auto asked_id = opt_id(b["id"]);
  if (!ref && !asked_id) throw HttpError(422, "external_ref or id required");
  // Trimmed and cut to 200 characters; an empty reason writes no audit entry.
  const std::string reason = cut_chars(trim(b["reason"].get<std::string>()), 200);

  Db db = c.ctx.connect();
  ensure_integration_schema(db);
  const auto actor = api_actor_id(db, c.key);
  // Looked up under the write lock: of two voids of one document, the second answers `already`.
  return run_posting(db, [&]() -> Response {
    std::optional<int64_t> id;
    // A ref held by a live document decides the id, and any id in the body then goes unused. A ref
    // no live document holds falls back to the body's id, or answers already with the ref when
    // there is none.
    if (ref) {
      if (auto h = held(db, doc->family, *ref)) id = h->id;
      else if (!asked_id)
        return Response::json_body(
            {{"voided", true}, {"already", true}, {"document_type", type}, {"external_ref", *ref}});
    }
    std::string doc_no, status, kind;
    std::optional<int64_t> party;
    {
      // Only payments have a kind column; the others select an empty literal so column 4 exists
      // for every table.
      const std::string kind_col = doc->family == Family::Payment ? "kind" : "''";
      SQLite::Statement q(db, std::string("SELECT id, doc_no, COALESCE(status, ''), ") + doc->party + ", " + kind_col +
                                  " FROM " + doc->table + " WHERE id = ?");
      // By here id or asked_id is set, since a ref with no holder and no id has already returned.
      q.bind(1, id.value_or(asked_id.value_or(0)));
      if (!q.executeStep()) throw HttpError(404, type + " not found");
      id = q.getColumn(0).getInt64();
      doc_no = q.getColumn(1).getString();
      status = q.getColumn(2).getString();
      if (!q.getColumn(3).isNull()) party = q.getColumn(3).getInt64();
      kind = q.getColumn(4).getString();
    }
    // A document already reversed is not touched again and answers already with its id and doc_no.
    if (status == "reversed")
      return Response::json_body(
          {{"voided", true}, {"already", true}, {"document_type", type}, {"id", *id}, {"doc_no", doc_no}});

    switch (doc->family) {
      case Family::Sale: delete_sale_in_tx(db, c.ctx.db, *id, actor, "void_api"); break;
      case Family::Purchase: delete_purchase_in_tx(db, c.ctx.db, *id, actor, "void_api"); break;
      case Family::CreditNote: delete_sales_return_in_tx(db, c.ctx.db, *id, actor, "void_api"); break;
      // Payments of any kind but bill or expense are refused with 422 and left as they are.
      case Family::Payment:
        if (kind != "bill" && kind != "expense")
          throw HttpError(422, "only bill/expense payments can be voided through the API");
        delete_payment_in_tx(db, c.ctx.db, *id, actor, "void_api");
        break;
    }
    // Named by its table, so the reason shows in the document's own audit trail.
    if (!reason.empty()) write_audit(db, actor, "void_reason", doc->table, *id, reason);
    // Read after the reversal, so it is the party's balance after the void; a missing row or null
    // balance gives 0, while no party leaves balance null.
    json balance;
    if (party) {
      SQLite::Statement q(db, "SELECT balance_tmt FROM v_party_balance WHERE id = ?");
      q.bind(1, *party);
      balance = q.executeStep() && !q.getColumn(0).isNull() ? q.getColumn(0).getDouble() : 0.0;
    }
    return Response::json_body({{"voided", true},
                                {"document_type", type},
                                {"id", *id},
                                {"doc_no", doc_no},
                                {"party_id", party ? json(*party) : json()},
                                {"balance", balance}});
  });
}

}  // namespace

// All four operations write, so Api::add requires a write key and operation_doc documents 403;
// their refusals add 400 and 404 to the responses.
void add_replacements(Api& api) {
  // Takes the full sale_in body, unlike the two bill patches, whose models list only what may
  // change.
  api.add({.method = "PATCH", .path = "/sales/{sale_id:int}", .tag = "Documents", .summary = "Replace a sale",
           .description = "Reverses the sale and posts the corrected one in one transaction; the new sale has a new id "
                          "and number and takes over the external_ref (the body's, else the old sale's). Without "
                          "doc_date the old sale's date is kept.",
           .write = true, .body = &sale_in(), .answers = {{200, "The new sale.", &sale_replaced()}},
           .refusals = {400, 404}, .handler = patch_sale});
  // The two bill routes share patch_bill, each lambda fixing the expense flag.
  api.add({.method = "PATCH", .path = "/purchases/{pid:int}", .tag = "Documents", .summary = "Replace a vendor bill",
           .description = "Financial bills only: reverses the bill and posts the corrected one in one transaction, "
                          "keeping its supplier, prefix and external_ref.",
           .write = true, .body = &purchase_bill_patch_in(),
           .answers = {{200, "The new bill.", &purchase_replaced()}}, .refusals = {400, 404},
           .handler = [](ApiCall& c) { return patch_bill(c, false); }});
  api.add({.method = "PATCH", .path = "/expenses/{eid:int}", .tag = "Documents", .summary = "Replace a fee bill",
           .description = "Accrued fee bills (FEE-...) only: reverses the bill and posts the corrected one in one "
                          "transaction, keeping its supplier and external_ref.",
           .write = true, .body = &expense_patch_in(),
           .answers = {{200, "The new fee bill.", &expense_replaced()}}, .refusals = {400, 404},
           .handler = [](ApiCall& c) { return patch_bill(c, true); }});
  api.add({.method = "POST", .path = "/void", .tag = "Documents", .summary = "Void a document",
           .description = "Reverses a sale, purchase, bill or expense payment, or credit note, found by external_ref "
                          "(a live document) or else by id. Voiding what is already reversed, or a ref no live "
                          "document holds, answers 200 with already true. The freed ref may be posted again.",
           .write = true, .body = &void_in(), .answers = {{200, "The document is reversed.", &voided_out()}},
           .refusals = {400, 404}, .handler = post_void});
}

}  // namespace qb::api_detail
