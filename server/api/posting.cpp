// Documents posted by outside systems: sales, vendor bills, expenses, party payments and credit notes.
// Each goes through the same operation as the pages (sale posting, sales returns, payments, expenses,
// the financial bill); what is added here is the checking, the idempotency of `external_ref` and the
// change-feed event written in the document's transaction.
#include <cmath>

#include "api/internal.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/events.h"
#include "ledger/ledger.h"
#include "money/money.h"
#include "purchasing/purchasing.h"
#include "sales/sales.h"

namespace qb::api_detail {

using api::Field;
using api::Model;

// ---- Shared rules ------------------------------------------------------------------------------

std::string api_date(std::string_view text) {
  // Comparing the parsed value with the trimmed text refuses any input that parse_date accepts but
  // returns in another form, so only the exact form it produces passes.
  const std::string t = trim(text);
  auto d = parse_date(t);
  if (!d || *d != t) throw HttpError(422, "doc_date must be YYYY-MM-DD");
  // YYYY-MM-DD strings sort in calendar order, so plain string comparison checks the range; if
  // today is D, then D+1 passes and D+2 is refused.
  if (*d < "2000-01-01" || *d > add_days(today_date(), 1))
    throw HttpError(422, "doc_date out of range (2000-01-01 .. tomorrow)");
  return *d;
}

// Rounds with round2 and returns the rounded value, so every caller posts that rounded amount
// rather than the raw input.
double api_money(double amount, std::string_view label) {
  const double cents = round2(amount);
  // The test is written negated so that NaN, which fails every comparison, is refused along with
  // any rounded amount below the threshold.
  if (!(cents >= EPS_MONEY - EPS_ZERO))
    throw HttpError(422, std::string(label) + " rounds to zero \xE2\x80\x94 minimum is 0.01");
  return cents;
}

// Refuses the reserved codes by their text before touching the database, then requires an active
// Expense account; the trimmed code is returned for posting.
std::string api_expense_coa(Db& db, std::string_view code_in) {
  const std::string code = trim(code_in);
  if (code == "5100") throw HttpError(422, "Inventory adjustments are posted by stock counts, not the API.");
  if (code == SALARY_COA || code == BONUS_COA)
    throw HttpError(422, "Salaries/bonuses are payroll-engine documents \xE2\x80\x94 record them in the app, not the API.");
  // COALESCE counts a row whose active flag is NULL as active; only rows of type 'Expense' match.
  SQLite::Statement q(db, "SELECT 1 FROM coa WHERE code = ? AND type = 'Expense' AND COALESCE(active, 1) = 1");
  q.bind(1, code);
  if (!q.executeStep()) throw HttpError(422, "coa_code '" + code + "' is not an active Expense account");
  return code;
}

// A missing, null, non-string or blank value all mean no reference; trimming makes " X " and "X"
// the same reference for the idempotency lookups.
std::optional<std::string> api_ref(const json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string t = trim(value.get<std::string>());
  if (t.empty()) return std::nullopt;
  return t;
}

// ---- Request models --------------------------------------------------------------------------

const Model& sale_line_in() {
  // Function-local static, built once on first call; returning a reference keeps it alive for the
  // Field::list entry pointer in sale_in and the body pointer given to api.add.
  static const Model m = Model("SaleLineIn", "One line of a sale.")
      .add(Field::integer("item_id", "The item sold.").need())
      .add(Field::number("qty", "Quantity sold.").above(0).at_most(kMaxQty).need())
      .add(Field::number("unit_price", "Price of one unit.").at_least(0).at_most(kMaxAmount).need())
      .add(Field::number("discount", "Amount taken off the line.").at_least(-kMaxAmount).at_most(kMaxAmount).otherwise(0))
      .add(Field::integer("warehouse_id", "Warehouse the line is taken from; none: the sale's warehouse."))
      .example_is({{"item_id", 1}, {"qty", 2}, {"unit_price", 25}});
  return m;
}

const Model& payment_in() {
  // Amount bounds start at -kMaxAmount, so a tender may be negative.
  static const Model m = Model("PaymentIn", "One tender of a sale; method credit leaves that part on account.")
      .add(Field::text("method", "cash, bank, card or credit.").need())
      .add(Field::number("amount", "Amount tendered.").at_least(-kMaxAmount).at_most(kMaxAmount).need())
      .add(Field::integer("account_id", "Money account the tender goes into; required unless the method is credit."))
      .example_is({{"method", "cash"}, {"amount", 50}, {"account_id", 1}});
  return m;
}

// Unlike the other documents, external_ref and doc_date are optional here; without a ref a
// repeated post makes a new sale.
const Model& sale_in() {
  static const Model m =
      Model("SaleIn", "A sale. Stocked items are taken first in, first out; the unpaid part goes on the customer's account.")
          .add(Field::integer("customer_id", "The customer (a party of type C or B).").need())
          .add(Field::integer("warehouse_id", "Default warehouse of the lines; none: the first active warehouse."))
          .add(Field::list("lines", sale_line_in(), "The lines, at least one.").need())
          .add(Field::list("payments", payment_in(), "The tenders.").otherwise(json::array()))
          .add(Field::number("discount_total", "Amount taken off the whole sale.")
                   .at_least(-kMaxAmount).at_most(kMaxAmount).otherwise(0))
          .add(Field::text("notes", "Free text.").otherwise(""))
          .add(Field::text("external_ref", "Your reference; posting it again answers the existing sale."))
          .add(Field::text("doc_date", "YYYY-MM-DD, from 2000-01-01 to tomorrow; none: today."))
          .example_is({{"customer_id", 1},
                       {"lines", json::array({{{"item_id", 1}, {"qty", 2}, {"unit_price", 25}}})},
                       {"payments", json::array({{{"method", "cash"}, {"amount", 50}, {"account_id", 1}}})},
                       {"external_ref", "SHOP-ORDER-1001"}});
  return m;
}

// A bill line amount must be strictly positive, so the bill total built from the lines cannot be
// zero.
const Model& bill_line_in() {
  static const Model m = Model("BillLineIn", "One line of a vendor bill.")
      .add(Field::text("description", "What was bought.").need())
      .add(Field::number("amount", "Line amount.").above(0).at_most(kMaxAmount).need())
      .example_is({{"description", "Freight March"}, {"amount", 120}});
  return m;
}

namespace {

// external_ref and doc_date are required here, and cost_coa still goes through api_expense_coa in
// post_purchase.
const Model& purchase_bill_in() {
  static const Model m =
      Model("PurchaseBillIn", "A supplier's bill for something other than stock: no lines of goods, no lots.")
          .add(Field::integer("supplier_id", "The supplier (a party of type S or B).").need())
          .add(Field::text("doc_date", "YYYY-MM-DD, from 2000-01-01 to tomorrow.").need())
          .add(Field::text("external_ref", "Your reference; posting it again answers the existing bill.").need())
          .add(Field::list("lines", bill_line_in(), "The lines, at least one.").need())
          .add(Field::text("cost_coa", "Active Expense account debited.").otherwise("5200"))
          .add(Field::text("notes", "Free text.").otherwise(""))
          .example_is({{"supplier_id", 2},
                       {"doc_date", "2025-03-10"},
                       {"external_ref", "ACC-BILL-77"},
                       {"lines", json::array({{{"description", "Freight March"}, {"amount", 120}}})},
                       {"cost_coa", "6400"}});
  return m;
}

// The model makes neither supplier_id nor account_id required; post_expense requires one or the
// other depending on accrue, which defaults to true.
const Model& expense_bill_in() {
  static const Model m =
      Model("ExpenseBillIn",
            "An expense: accrued as a fee bill payable to a supplier (accrue true), or paid at once from a money "
            "account (accrue false).")
          .add(Field::text("doc_date", "YYYY-MM-DD, from 2000-01-01 to tomorrow.").need())
          .add(Field::text("external_ref", "Your reference; posting it again answers the existing document.").need())
          .add(Field::text("coa_code", "Active Expense account (not 5000, 5100, 5200, 6100 or 6150).").need())
          .add(Field::number("amount", "Amount of the expense.").above(0).at_most(kMaxAmount).need())
          .add(Field::boolean("accrue", "true: a fee bill owed to the supplier; false: paid now.").otherwise(true))
          .add(Field::integer("supplier_id", "The supplier; required when accrue is true."))
          .add(Field::integer("account_id", "Money account paid from; required when accrue is false."))
          .add(Field::text("notes", "Free text.").otherwise(""))
          .example_is({{"doc_date", "2025-03-11"},
                       {"external_ref", "ACC-FEE-12"},
                       {"coa_code", "6800"},
                       {"amount", 15.5},
                       {"accrue", true},
                       {"supplier_id", 2}});
  return m;
}

// direction and method are plain text in the model; post_payment checks their allowed values
// itself.
const Model& party_payment_in() {
  static const Model m =
      Model("PartyPaymentIn", "Money received from a customer (in) or paid to a supplier (out).")
          .add(Field::integer("party_id", "The customer (in) or supplier (out).").need())
          .add(Field::text("direction", "in or out.").need())
          .add(Field::integer("account_id", "The money account.").need())
          .add(Field::number("amount", "Amount paid.").above(0).at_most(kMaxAmount).need())
          .add(Field::text("doc_date", "YYYY-MM-DD, from 2000-01-01 to tomorrow.").need())
          .add(Field::text("external_ref", "Your reference; posting it again answers the existing payment.").need())
          .add(Field::text("method", "cash, bank or card.").otherwise("bank"))
          .add(Field::text("notes", "Free text.").otherwise(""))
          .example_is({{"party_id", 1},
                       {"direction", "in"},
                       {"account_id", 2},
                       {"amount", 40},
                       {"doc_date", "2025-03-12"},
                       {"external_ref", "BANK-TX-5531"}});
  return m;
}

const Model& credit_line_in() {
  static const Model m = Model("CreditLineIn", "One line of a credit note: goods taken back in good condition.")
      .add(Field::integer("item_id", "The item.").need())
      .add(Field::number("qty", "Quantity taken back.").above(0).at_most(kMaxQty).need())
      .add(Field::number("unit_price", "Price credited per unit.").at_least(0).at_most(kMaxAmount).need())
      .example_is({{"item_id", 1}, {"qty", 1}, {"unit_price", 25}});
  return m;
}

// Both customer_id and sale_id are optional in the model; post_credit_note refuses the note unless
// one of them yields a customer of type C or B.
const Model& credit_note_in() {
  static const Model m =
      Model("CreditNoteIn",
            "A credit note: settles what the customer owes first and refunds the rest from refund_account_id.")
          .add(Field::text("external_ref", "Your reference; posting it again answers the existing credit note.").need())
          .add(Field::integer("customer_id", "The customer; none: the customer of sale_id."))
          .add(Field::integer("sale_id", "The sale the goods came from."))
          .add(Field::text("doc_date", "YYYY-MM-DD, from 2000-01-01 to tomorrow; none: today."))
          .add(Field::list("lines", credit_line_in(), "The lines, at least one.").need())
          .add(Field::integer("refund_account_id", "Money account refunds are paid from."))
          .add(Field::text("reason", "Why the goods came back.").otherwise(""))
          .example_is({{"external_ref", "SHOP-RMA-301"},
                       {"customer_id", 1},
                       {"lines", json::array({{{"item_id", 1}, {"qty", 1}, {"unit_price", 25}}})},
                       {"refund_account_id", 1},
                       {"reason", "damaged in delivery"}});
  return m;
}

// Answers.
Model created_model(const char* name, const char* id_key, bool accrued = false) {
  // Every answer model has a required id under id_key and a doc_no; the expense answer also
  // carries accrued, so a caller can tell which of its two postings was made.
  Model m(name, "");
  m.add(Field::integer(id_key, "Id of the document.").need()).add(Field::text("doc_no", "Its document number.").need());
  if (accrued) m.add(Field::boolean("accrued", "true: a fee bill; false: a paid expense.").need());
  return m;
}
// Each answer model sits in a static so the pointer stored by answers() stays valid for the life
// of the program.
const Model& sale_out() { static const Model m = created_model("SaleCreated", "sale_id"); return m; }
const Model& purchase_out() { static const Model m = created_model("PurchaseCreated", "purchase_id"); return m; }
const Model& expense_out() { static const Model m = created_model("ExpenseCreated", "id", true); return m; }
const Model& payment_out() { static const Model m = created_model("PaymentCreated", "payment_id"); return m; }
const Model& credit_out() { static const Model m = created_model("CreditNoteCreated", "credit_note_id"); return m; }

// The same model describes the 201 of a new document and the 200 of a replay, so both answers have
// the same keys.
std::vector<ApiAnswer> answers(const Model& m, const char* what) {
  return {{201, "The new " + std::string(what) + ".", &m},
          {200, "The external_ref was posted before with the same payload: the existing " + std::string(what) + ".", &m}};
}

// ---- Replays -----------------------------------------------------------------------------------

std::optional<Response> purchase_replay(Db& db, const std::string& ref, int64_t supplier_id, double amount,
                                        const char* id_key, const json& extra = json::object()) {
  // Finds the document of the purchase family holding this ref; if none, the caller goes on to
  // post.
  auto h = held(db, Family::Purchase, ref);
  if (!h) return std::nullopt;
  // Same ref with another supplier or amount is a 409; amounts go through same_amount rather than
  // ==, as both are floating point.
  if (h->party != supplier_id || !same_amount(h->amount, amount)) throw HttpError(409, kDifferentPayload);
  // extra goes to replayed so that fields like accrued, present in the 201 answer, can also be
  // present in the replayed one.
  return replayed(*h, id_key, extra);
}

std::optional<Response> payment_replay(Db& db, const std::string& ref, const std::string& kind,
                                       std::optional<int64_t> party_id, double amount, const char* id_key,
                                       const json& extra = json::object()) {
  // Like purchase_replay, and the stored kind must also match, so "expense" and "bill" payments
  // holding the same ref are told apart.
  auto h = held(db, Family::Payment, ref);
  if (!h) return std::nullopt;
  if (h->kind != kind || h->party != party_id || !same_amount(h->amount, amount))
    throw HttpError(409, kDifferentPayload);
  return replayed(*h, id_key, extra);
}

// ---- POST /sales -------------------------------------------------------------------------------

Response post_sale(ApiCall& c) {
  // Body checks that need no database come first; the replay follows before the customer and
  // warehouse checks, so a repeated post is answered from the stored sale.
  const json& b = c.body;
  // The model has no minimum list size, so an empty lines array is refused here.
  if (b["lines"].empty()) throw HttpError(422, "at least one line required");
  std::optional<std::string> date;
  // A blank doc_date counts as absent: date stays empty and is passed on empty, which the model
  // describes as today.
  if (b["doc_date"].is_string() && !trim(b["doc_date"].get<std::string>()).empty())
    date = api_date(b["doc_date"].get<std::string>());
  const auto ref = api_ref(b["external_ref"]);
  const int64_t customer = b["customer_id"].get<int64_t>();
  Db db = c.ctx.connect();

  auto replay = [&](bool check_payload) -> std::optional<Response> {
    if (!ref) return std::nullopt;
    auto h = held(db, Family::Sale, *ref);
    if (!h) return std::nullopt;
    if (check_payload) {
      double expected = 0;
      for (const auto& l : b["lines"])
        expected += l["qty"].get<double>() * l["unit_price"].get<double>() - l["discount"].get<double>();
      expected = round2(expected - b["discount_total"].get<double>());
      if (h->party != customer || !same_amount(h->amount, expected))
        throw HttpError(409, "external_ref already used by a sale with a different payload");
    }
    return replayed(*h, "sale_id", json::object());
  };
  if (auto r = replay(true)) return *r;

  SaleInput in;
  // A missing warehouse_id and an explicit 0 both fall back to default_warehouse.
  in.default_wh_id = opt_id(b["warehouse_id"]).value_or(0);
  if (in.default_wh_id == 0) in.default_wh_id = default_warehouse(db);
  // Customers of type C or B are accepted; any other party, or no party, is a 422.
  if (!party_of_type(db, customer, "C", "B")) throw HttpError(422, "customer_id not found");
  in.user_id = api_actor_id(db, c.key);
  in.customer_id = customer;
  fill_sale_input(in, b);
  in.external_ref = ref;
  in.doc_date = date;
  // The event is handed to the sale posting, whereas the other handlers call api_emit themselves
  // inside run_posting.
  in.feed_event = FeedEvent::SaleCreated;
  try {
    // Posts through c.ctx.db, not the db connection opened above, which served only the lookups.
    const SaleCreated s = create_sale_tx(c.ctx.config(), c.ctx.db, in);
    return created({{"sale_id", s.id}, {"doc_no", s.doc_no}});
  } catch (const HttpError& e) {
    // Another request posted the ref meanwhile: its sale is the answer.
    if (ref && lost_ref_race(e))
      if (auto r = replay(false)) return *r;
    // Rethrown when there is no ref, when the error is not a lost ref race, or when no sale holds
    // the ref after all.
    throw;
  }
}

// ---- POST /purchases ---------------------------------------------------------------------------

Response post_purchase(ApiCall& c) {
  const json& b = c.body;
  // The date and the ref are required here, so both are checked before the lines are read.
  const std::string date = api_date(b["doc_date"].get<std::string>());
  const auto ref = api_ref(b["external_ref"]);
  if (!ref) throw HttpError(422, "external_ref required");
  if (b["lines"].empty()) throw HttpError(422, "at least one line required");
  const BillLines bill = bill_lines(b["lines"], b["notes"].get<std::string>());
  const double total = bill.total;
  const std::string& notes = bill.notes;

  const int64_t supplier = b["supplier_id"].get<int64_t>();
  Db db = c.ctx.connect();
  // The replay check comes before the supplier and account checks, so a repeat is answered even if
  // those would now fail.
  if (auto r = purchase_replay(db, *ref, supplier, total, "purchase_id")) return *r;
  // A ref already held by the payment family is refused, so one ref cannot name both a bill and a
  // payment.
  if (held(db, Family::Payment, *ref)) throw HttpError(409, "external_ref already used by a payment document");
  if (!party_of_type(db, supplier, "S", "B")) throw HttpError(422, "supplier_id not found");
  // cost_coa must pass the same reserved-code and active-Expense checks as expenses.
  const std::string coa = api_expense_coa(db, b["cost_coa"].get<std::string>());
  const auto actor = api_actor_id(db, c.key);

  // race_guarded gets the posting, a replay that repeats the payload check, and the message for a
  // bill that could not be saved.
  return race_guarded(
      [&] {
        // The bill and its feed event are created inside one run_posting call; api_emit needs
        // out.id, so it must follow the bill.
        const PurchaseCreated p = run_posting(db, [&] {
          const PurchaseCreated out = create_financial_bill_in_tx(
              db, c.ctx.db, actor,
              {.prefix = "VB", .supplier_id = supplier, .doc_date = date, .amount_tmt = total, .cost_coa = coa,
               .notes = notes, .external_ref = ref, .audit_action = "purchase_api"});
          api_emit(db, FeedEvent::PurchaseCreated, FeedDocument::Purchase, out.id, supplier, ref);
          return out;
        });
        return created({{"purchase_id", p.id}, {"doc_no", p.doc_no}});
      },
      [&] { return purchase_replay(db, *ref, supplier, total, "purchase_id"); }, "could not save vendor bill");
}

// ---- POST /expenses ----------------------------------------------------------------------------

Response post_expense(ApiCall& c) {
  const json& b = c.body;
  const std::string date = api_date(b["doc_date"].get<std::string>());
  const auto ref = api_ref(b["external_ref"]);
  if (!ref) throw HttpError(422, "external_ref required");
  // Codes 5000 and 5200 get their own message before api_expense_coa refuses its own reserved
  // codes; trimming here makes that comparison match the trimmed code api_expense_coa checks.
  const std::string code_in = trim(b["coa_code"].get<std::string>());
  if (code_in == "5000" || code_in == "5200")
    throw HttpError(422,
                    "Expenses cannot be coded to a cost-of-goods account (5000/5200) \xE2\x80\x94 post direct cost of "
                    "goods via /purchases; fees go to an operating-expense account.");
  // The rounded amount is what is compared on replay and what is posted.
  const double amount = api_money(b["amount"].get<double>(), "amount");
  Db db = c.ctx.connect();
  const std::string coa = api_expense_coa(db, code_in);
  const auto supplier = opt_id(b["supplier_id"]);
  // Blank notes become none; the fee bill branch further cuts them to 500 characters, the paid
  // branch passes them whole or as "".
  const std::optional<std::string> notes = none_if_blank(b["notes"].get<std::string>());
  const auto actor = api_actor_id(db, c.key);

  // accrue defaults to true, so an expense without it becomes a fee bill owed to a supplier.
  if (b["accrue"].get<bool>()) {
    const json extra = {{"accrued", true}};
    // The replay runs before supplier_id is required, with a missing supplier_id compared as 0.
    if (auto r = purchase_replay(db, *ref, supplier.value_or(0), amount, "id", extra)) return *r;
    if (held(db, Family::Payment, *ref)) throw HttpError(409, "external_ref already used by a paid (non-accrued) document");
    // A missing supplier_id and a party that is not of type S or B both get the same 422.
    if (!supplier || !party_of_type(db, *supplier, "S", "B"))
      throw HttpError(422, "supplier_id required for an accrued (payable) fee bill");
    std::optional<std::string> bill_notes;
    if (notes) bill_notes = cut_chars(*notes, 500);
    return race_guarded(
        [&] {
          const PurchaseCreated p = run_posting(db, [&] {
            const PurchaseCreated out = create_financial_bill_in_tx(
                db, c.ctx.db, actor,
                {.prefix = "FEE", .supplier_id = *supplier, .doc_date = date, .amount_tmt = amount, .cost_coa = coa,
                 .notes = bill_notes, .external_ref = ref, .audit_action = "purchase_api"});
            api_emit(db, FeedEvent::ExpenseCreated, FeedDocument::Purchase, out.id, *supplier, ref);
            return out;
          });
          return created({{"id", p.id}, {"doc_no", p.doc_no}, {"accrued", true}});
        },
        [&] { return purchase_replay(db, *ref, *supplier, amount, "id", extra); }, "could not save fee bill");
  }

  // The paid branch's replay looks among payments of kind "expense", and a ref held by the
  // purchase family is refused with 409.
  const json extra = {{"accrued", false}};
  if (auto r = payment_replay(db, *ref, "expense", supplier, amount, "id", extra)) return *r;
  if (held(db, Family::Purchase, *ref)) throw HttpError(409, "external_ref already used by an accrued document");
  const auto account = opt_id(b["account_id"]);
  if (!account) throw HttpError(422, "account_id required when accrue=false (paid immediately)");
  // account_kind doubles as the existence check: an unknown account yields none and a 422.
  const auto kind = account_kind(db, *account);
  if (!kind) throw HttpError(422, "account_id not found");
  return race_guarded(
      [&] {
        const PaymentCreated p = run_posting(db, [&] {
          ExpenseInput in;
          in.coa_code = coa;
          in.account_id = *account;
          in.amount_tmt = amount;
          // In this branch supplier_id is optional and is not checked against the parties.
          in.party_id = supplier;
          // A cash account posts as "cash"; every other account kind, card included, posts as
          // "bank".
          in.method = *kind == "cash" ? "cash" : "bank";
          in.doc_date = date;
          in.notes = notes.value_or("");
          in.external_ref = ref;
          const PaymentCreated out = create_expense_in_tx(db, actor, in, "expense_api");
          api_emit(db, FeedEvent::ExpenseCreated, FeedDocument::Payment, out.id, supplier, ref);
          return out;
        });
        return created({{"id", p.id}, {"doc_no", p.doc_no}, {"accrued", false}});
      },
      [&] { return payment_replay(db, *ref, "expense", supplier, amount, "id", extra); }, "could not save expense");
}

// ---- POST /payments ----------------------------------------------------------------------------

Response post_payment(ApiCall& c) {
  const json& b = c.body;
  // The model types direction and method as text only, so their allowed values are checked by hand
  // here.
  const std::string direction = b["direction"].get<std::string>();
  if (direction != "in" && direction != "out") throw HttpError(422, "direction must be 'in' or 'out'");
  // method defaults to "bank" in the model, so it is always present.
  const std::string method = b["method"].get<std::string>();
  if (method != "cash" && method != "bank" && method != "card") throw HttpError(422, "method must be cash, bank or card");
  const std::string date = api_date(b["doc_date"].get<std::string>());
  const auto ref = api_ref(b["external_ref"]);
  if (!ref) throw HttpError(422, "external_ref required");
  const double amount = api_money(b["amount"].get<double>(), "amount");
  const int64_t party = b["party_id"].get<int64_t>(), account = b["account_id"].get<int64_t>();

  Db db = c.ctx.connect();
  // Party payments are stored under kind "bill", which keeps them apart from paid expenses that
  // share the payment family.
  if (auto r = payment_replay(db, *ref, "bill", party, amount, "payment_id")) return *r;
  if (held(db, Family::Purchase, *ref)) throw HttpError(409, "external_ref already used by a bill/expense document");
  const bool incoming = direction == "in";
  // Direction in expects a customer and out a supplier; a party of type B passes either way.
  if (!(incoming ? party_of_type(db, party, "C", "B") : party_of_type(db, party, "S", "B")))
    throw HttpError(422, std::string("party_id not found (") + (incoming ? "customer" : "supplier") + " expected)");
  // Only the account's existence is checked here; its kind is not used.
  if (!account_kind(db, account)) throw HttpError(422, "account_id not found");
  const auto actor = api_actor_id(db, c.key);

  return race_guarded(
      [&] {
        const PaymentCreated p = run_posting(db, [&] {
          BillPaymentInput in;
          in.direction = direction;
          in.party_id = party;
          in.account_id = account;
          in.amount_tmt = amount;
          in.method = method;
          in.doc_date = date;
          // Notes are trimmed but not cut to a length here.
          in.notes = trim(b["notes"].get<std::string>());
          in.external_ref = ref;
          const PaymentCreated out = create_bill_payment_in_tx(db, c.ctx.db, actor, in, "payment_api");
          api_emit(db, FeedEvent::PaymentCreated, FeedDocument::Payment, out.id, party, ref);
          return out;
        });
        return created({{"payment_id", p.id}, {"doc_no", p.doc_no}});
      },
      [&] { return payment_replay(db, *ref, "bill", party, amount, "payment_id"); }, "could not save payment");
}

// ---- POST /credit-notes ------------------------------------------------------------------------

Response post_credit_note(ApiCall& c) {
  const json& b = c.body;
  const auto ref = api_ref(b["external_ref"]);
  if (!ref) throw HttpError(422, "external_ref required");
  if (b["lines"].empty()) throw HttpError(422, "at least one line required");
  double sum = 0;
  for (const auto& l : b["lines"]) sum += l["qty"].get<double>() * l["unit_price"].get<double>();
  const double total = api_money(sum, "credit total");
  std::optional<std::string> date;
  // A blank doc_date counts as absent, as in post_sale.
  if (b["doc_date"].is_string() && !trim(b["doc_date"].get<std::string>()).empty())
    date = api_date(b["doc_date"].get<std::string>());

  Db db = c.ctx.connect();
  // customer_id wins; sale_id is read only when customer_id is absent, and an unknown sale_id is a
  // 422 even before the replay.
  std::optional<int64_t> customer = opt_id(b["customer_id"]);
  if (!customer) {
    if (auto sale_id = opt_id(b["sale_id"])) {
      SQLite::Statement q(db, "SELECT customer_id FROM sale WHERE id = ?");
      q.bind(1, *sale_id);
      if (!q.executeStep()) throw HttpError(422, "sale_id not found");
      customer = q.getColumn(0).getInt64();
    }
  }
  // With the payload check on, the customer is compared only when one is known; the amount is
  // always compared.
  auto replay = [&](bool check_payload) -> std::optional<Response> {
    auto h = held(db, Family::CreditNote, *ref);
    if (!h) return std::nullopt;
    if (check_payload && ((customer && h->party != customer) || !same_amount(h->amount, total)))
      throw HttpError(409, kDifferentPayload);
    return replayed(*h, "credit_note_id", json::object());
  };
  // The replay comes before the customer check below, so a repeat without a customer is answered
  // by amount alone.
  if (auto r = replay(true)) return *r;
  if (!customer || !party_of_type(db, *customer, "C", "B"))
    throw HttpError(422, "customer_id (or a valid sale_id) required");
  // Credit lines carry no warehouse, so every line goes to the default warehouse.
  const int64_t warehouse = default_warehouse(db);
  const auto actor = api_actor_id(db, c.key);

  return race_guarded(
      [&] {
        const ReturnCreated r = run_posting(db, [&] {
          SalesReturnInput in;
          in.user_id = actor;
          in.customer_id = *customer;
          in.default_wh_id = warehouse;
          for (const auto& l : b["lines"])
            in.lines.push_back({.item_id = l["item_id"].get<int64_t>(),
                                .qty = l["qty"].get<double>(),
                                .unit_price = l["unit_price"].get<double>(),
                                .condition = "ok"});
          const std::string reason = trim(b["reason"].get<std::string>());
          // An empty or blank reason is stored as "credit note".
          in.notes = reason.empty() ? "credit note" : reason;
          in.refund_account_id = opt_id(b["refund_account_id"]);
          in.doc_date = date;
          in.external_ref = ref;
          const ReturnCreated out = create_sales_return_tx(db, c.ctx.db, in);
          api_emit(db, FeedEvent::CreditNoteCreated, FeedDocument::CreditNote, out.id, *customer, ref);
          return out;
        });
        return created({{"credit_note_id", r.id}, {"doc_no", r.doc_no}});
      },
      [&] { return replay(false); }, "could not save credit note");
}

// Refusal codes listed for each posting route alongside the 422 of the model check; post_sale's
// description explains its 400 for short stock.
const std::vector<int> kPostingRefusals = {400, 409};

}  // namespace

// Each route pairs its body model, used for both checking and the schema, with the shared 201/200
// answers and its handler.
void add_posting(Api& api) {
  api.add({.method = "POST", .path = "/sales", .tag = "Documents", .summary = "Post a sale",
           .description = "Posts a sale through the same posting as the till. Stocked lines short of stock are "
                          "refused with 400 and the detail {\"code\": \"stock_short\", \"shortages\": [...]}.",
           .write = true, .body = &sale_in(), .answers = answers(sale_out(), "sale"),
           .refusals = kPostingRefusals, .handler = post_sale});
  api.add({.method = "POST", .path = "/purchases", .tag = "Documents", .summary = "Post a vendor bill",
           .description = "A supplier's bill without stock (VB-...): debits cost_coa and credits payables.",
           .write = true, .body = &purchase_bill_in(), .answers = answers(purchase_out(), "vendor bill"),
           .refusals = kPostingRefusals, .handler = post_purchase});
  api.add({.method = "POST", .path = "/expenses", .tag = "Documents", .summary = "Post an expense",
           .description = "accrue true: a fee bill owed to the supplier (FEE-...); accrue false: an expense paid "
                          "at once from account_id (EXP-...).",
           .write = true, .body = &expense_bill_in(), .answers = answers(expense_out(), "expense"),
           .refusals = kPostingRefusals, .handler = post_expense});
  api.add({.method = "POST", .path = "/payments", .tag = "Documents", .summary = "Post a party payment",
           .description = "Money in from a customer or out to a supplier (PAY-...), settling what they owe.",
           .write = true, .body = &party_payment_in(), .answers = answers(payment_out(), "payment"),
           .refusals = kPostingRefusals, .handler = post_payment});
  api.add({.method = "POST", .path = "/credit-notes", .tag = "Documents", .summary = "Post a credit note",
           .description = "Goods taken back from a customer through the same posting as a sales return.",
           .write = true, .body = &credit_note_in(), .answers = answers(credit_out(), "credit note"),
           .refusals = kPostingRefusals, .handler = post_credit_note});
}

}  // namespace qb::api_detail
