// Lookups and the idempotency pieces every API write shares: the live document holding a ref,
// replay answers, the race guard's recognition of a lost ref, and small readers of checked bodies.
#include <cmath>
#include <stdexcept>

#include "api/internal.h"
#include "frame/num.h"
#include "frame/text.h"
#include "money/money.h"
#include "sales/sales.h"

namespace qb::api_detail {

// Finds the live document that holds an external ref and builds the answers that idempotent writes
// share, along with small lookups and readers of checked bodies. A write calls held for its
// family. When a document already holds the ref, the write compares it and answers through
// replayed with 200, while a fresh post answers through created with 201. race_guarded pairs
// lost_ref_race with a second lookup when a concurrent request wins the unique index on the ref.
std::optional<Held> held(Db& db, Family family, const std::string& ref) {
  const char* sql = nullptr;
  switch (family) {
    case Family::Sale:
      sql = "SELECT id, doc_no, customer_id, total_tmt, '' FROM sale WHERE external_ref = ? AND status <> 'reversed'";
      break;
    case Family::Purchase:
      sql = "SELECT id, doc_no, supplier_id, total_tmt, '' FROM purchase WHERE external_ref = ? "
            "AND COALESCE(status, '') <> 'reversed'";
      break;
    case Family::Payment:
      sql = "SELECT id, doc_no, party_id, amount_tmt, kind FROM payment WHERE external_ref = ? "
            "AND COALESCE(status, '') <> 'reversed'";
      break;
    case Family::CreditNote:
      sql = "SELECT id, doc_no, customer_id, total_tmt, '' FROM sales_return WHERE external_ref = ? "
            "AND status <> 'reversed'";
      break;
  }
  // The fifth column is the payment's kind; the other families select an empty text so one reader
  // fills Held for all four. Purchase and payment rows with a NULL status count as live through
  // COALESCE.
  SQLite::Statement q(db, sql);
  q.bind(1, ref);
  if (!q.executeStep()) return std::nullopt;
  Held h;
  h.id = q.getColumn(0).getInt64();
  h.doc_no = q.getColumn(1).getString();
  // A NULL party leaves the optional empty and a NULL amount reads as 0, so a later comparison
  // against the incoming body still has values to use.
  if (!q.getColumn(2).isNull()) h.party = q.getColumn(2).getInt64();
  h.amount = q.getColumn(3).isNull() ? 0.0 : q.getColumn(3).getDouble();
  h.kind = q.getColumn(4).getString();
  return h;
}

// The test is inclusive, with EPS_ZERO added on top of EPS_MONEY, so rounding noise at the edge
// does not turn a replay into a conflict.
bool same_amount(double a, double b) { return std::fabs(a - b) <= EPS_MONEY + EPS_ZERO; }

Response replayed(const Held& h, const char* id_key, const json& extra) {
  json out = {{id_key, h.id}, {"doc_no", h.doc_no}};
  // Extras are written after id_key and doc_no, so an extra member with either name overwrites it.
  for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  return Response::json_body(out, 200);
}

// The unique index on external_ref refused the insert: another request posted the ref meanwhile.
bool lost_ref_race(const HttpError& e) {
  // Only a 400 whose detail is a text mentioning external_ref counts. Any other refusal, including
  // a 422 with structured detail, is rethrown by race_guarded.
  return e.status == 400 && e.detail.is_string() && e.detail.get<std::string>().find("external_ref") != std::string::npos;
}

Response created(json body) { return Response::json_body(std::move(body), 201); }

// ---- Lookups -----------------------------------------------------------------------------------

int64_t path_id(const ApiCall& c, const char* name) {
  try {
    // Only out_of_range is caught. It becomes 0, which matches no row, and other exceptions
    // propagate.
    return c.ctx.path_int(name);
  } catch (const std::out_of_range&) {
    return 0;
  }
}

std::optional<int64_t> opt_id(const json& v) {
  // Only JSON integers count. Null, floats and strings give none, which is how an absent optional
  // id arrives from a validated body.
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

bool party_of_type(Db& db, int64_t id, const char* a, const char* b) {
  SQLite::Statement q(db, "SELECT 1 FROM party WHERE id = ? AND type IN (?, ?)");
  q.bind(1, id);
  q.bind(2, a);
  q.bind(3, b);
  return q.executeStep();
}

std::optional<std::string> account_kind(Db& db, int64_t id) {
  SQLite::Statement q(db, "SELECT kind FROM account WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return std::nullopt;
  // A NULL kind returns an empty text, kept apart from nullopt, which means there is no such
  // account.
  return q.getColumn(0).isNull() ? "" : q.getColumn(0).getString();
}

int64_t default_warehouse(Db& db) {
  // A NULL active flag counts as active. When no warehouse qualifies, the caller gets a 422.
  auto id = query_int(db, "SELECT id FROM warehouse WHERE COALESCE(active, 1) = 1 ORDER BY id LIMIT 1");
  if (!id) throw HttpError(422, "no active warehouse");
  return *id;
}

std::optional<std::string> none_if_blank(const std::string& s) {
  if (trim(s).empty()) return std::nullopt;
  return trim(s);
}

void fill_sale_input(SaleInput& in, const json& b) {
  // Relies on a SaleIn-checked body: validate writes every model field, so the members exist. A
  // null warehouse_id or account_id becomes none through opt_id.
  for (const auto& l : b["lines"])
    in.lines.push_back({.item_id = l["item_id"].get<int64_t>(),
                        .qty = l["qty"].get<double>(),
                        .unit_price = l["unit_price"].get<double>(),
                        .discount = l["discount"].get<double>(),
                        .warehouse_id = opt_id(l["warehouse_id"])});
  for (const auto& p : b["payments"])
    in.payments.push_back({.method = p["method"].get<std::string>(),
                           .amount = p["amount"].get<double>(),
                           .account_id = opt_id(p["account_id"])});
  in.discount_total = b["discount_total"].get<double>();
  in.notes = b["notes"].get<std::string>();
}

BillLines bill_lines(const json& lines, const std::string& notes_in) {
  double sum = 0;
  std::string notes;
  for (const auto& l : lines) {
    const double amount = l["amount"].get<double>();
    sum += amount;
    // Example: lines " Rent " 100 and "Water" 12.5 with notes "Q1" give a total of 112.5 and notes
    // shaped "Rent <100>; Water <12.5> | Q1", each amount written by fixed_text.
    notes += (notes.empty() ? "" : "; ") + trim(l["description"].get<std::string>()) + " " + fixed_text(amount);
  }
  if (auto extra = none_if_blank(notes_in)) notes += " | " + *extra;
  // The sum passes api_money, so a total under a cent is refused with 422 under the label "line
  // total". The 500-character cut comes last, after the user's notes are joined on.
  return {api_money(sum, "line total"), cut_chars(notes, 500)};
}

}  // namespace qb::api_detail
