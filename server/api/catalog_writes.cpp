// Items, customers and suppliers created and changed by outside systems. Each create or change is
// one immediate transaction with its audit row and change-feed event: a failure anywhere leaves no
// half-made row behind for a retry to mistake for an earlier success.
#include <sqlite3.h>

#include <cmath>

#include "access/access.h"
#include "api/internal.h"
#include "catalog/catalog.h"
#include "frame/num.h"
#include "frame/text.h"
#include "ledger/events.h"
#include "ledger/ledger.h"
#include "ledger/party_ledger.h"
#include "store/store.h"

namespace qb::api_detail {

using api::Field;
using api::Model;

namespace {

// ---- Models ------------------------------------------------------------------------------------

const Model& item_in() {
  // Built once on first use as a function-local static. The defaults given by `otherwise` are
  // filled into the checked body, so post_item reads uom, retail, wholesale and is_service without
  // testing whether they were sent. Only barcode and external_ref can still be missing.
  static const Model m = Model("ItemIn", "A new catalog item; its code is given by the server.")
      .add(Field::text("name", "The item's name.").need())
      .add(Field::text("uom", "Unit of measure, stored in lower case.").otherwise("pcs"))
      .add(Field::text("barcode", "The barcode; none: the item's code."))
      .add(Field::number("retail", "Retail price.").at_least(0).at_most(kMaxAmount).otherwise(0))
      .add(Field::number("wholesale", "Wholesale price.").at_least(0).at_most(kMaxAmount).otherwise(0))
      .add(Field::boolean("is_service", "A service carries no stock and is never short.").otherwise(false))
      .add(Field::text("external_ref", "Your reference; creating it again answers the existing item."))
      .example_is({{"name", "Delivery within the city"}, {"uom", "pcs"}, {"retail", 25}, {"is_service", true},
                   {"external_ref", "SHOP-SKU-DELIVERY"}});
  return m;
}

// No field here has a default. The handler tests each field's JSON type, so a field that was not
// sent keeps its stored value.
const Model& item_patch_in() {
  static const Model m = Model("ItemPatchIn", "Only the fields given change.")
      .add(Field::text("name", "Not empty."))
      .add(Field::text("barcode", "Empty: no barcode."))
      .add(Field::number("retail", "Retail price.").at_least(0).at_most(kMaxAmount))
      .add(Field::number("wholesale", "Wholesale price.").at_least(0).at_most(kMaxAmount))
      .add(Field::boolean("active", "false: hidden from the till, kept in history."))
      .example_is({{"retail", 27.5}});
  return m;
}

// opening_balance accepts negative amounts. The range runs from -kMaxAmount to kMaxAmount, while
// credit_limit may not be negative.
const Model& party_in() {
  static const Model m = Model("PartyIn", "A new customer or supplier.")
      .add(Field::text("name", "The party's name.").need())
      .add(Field::text("code", "Its code; none: the next free C-0001 or S-0001 style code."))
      .add(Field::text("phone", ""))
      .add(Field::text("address", ""))
      .add(Field::text("email", ""))
      .add(Field::number("credit_limit", "Credit limit.").at_least(0).at_most(kMaxAmount).otherwise(0))
      .add(Field::number("opening_balance",
                         "What the customer owes, or the company owes the supplier, from before (the sign is not used).")
               .at_least(-kMaxAmount)
               .at_most(kMaxAmount)
               .otherwise(0))
      .add(Field::text("external_ref", "Your reference; creating it again answers the existing party."))
      .example_is({{"name", "Aman Market"}, {"phone", "+993 12 345678"}, {"external_ref", "CRM-ACC-881"}});
  return m;
}

const Model& party_patch_in() {
  static const Model m = Model("PartyPatchIn", "Only the fields given change.")
      .add(Field::text("name", "Not empty."))
      .add(Field::text("phone", "Empty: none."))
      .add(Field::text("address", "Empty: none."))
      .add(Field::text("email", "Empty: none."))
      .add(Field::number("credit_limit", "Credit limit.").at_least(0).at_most(kMaxAmount))
      .example_is({{"phone", "+993 12 000111"}});
  return m;
}

// The answer to POST /items, both for a new item (201) and for a replayed external_ref (200).
const Model& item_created() {
  static const Model m = Model("ItemCreated", "")
      .add(Field::integer("id", "").need())
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need())
      .add(Field::text("uom", ""))
      .add(Field::boolean("is_service", "").need())
      .add(Field::text("external_ref", ""));
  return m;
}

// The answer to PATCH /items, read back from the row after the update.
const Model& item_out() {
  static const Model m = Model("ItemStored", "The item as stored.")
      .add(Field::integer("id", "").need())
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need())
      .add(Field::text("uom", ""))
      .add(Field::boolean("is_service", "").need())
      .add(Field::number("retail", "").need())
      .add(Field::number("wholesale", "").need())
      .add(Field::text("barcode", ""))
      .add(Field::text("external_ref", ""))
      .add(Field::boolean("active", "").need());
  return m;
}

// The answer to POST /customers and POST /suppliers, for both 201 and the 200 replay.
const Model& party_created() {
  static const Model m = Model("PartyCreated", "")
      .add(Field::integer("id", "").need())
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need())
      .add(Field::text("type", "C customer, S supplier, B both.").need())
      .add(Field::text("external_ref", ""));
  return m;
}

// The answer to PATCH of a party. It carries no credit limit, even though the patch can change
// one.
const Model& party_out() {
  static const Model m = Model("PartyStored", "The party as stored.")
      .add(Field::integer("id", "").need())
      .add(Field::text("code", "").need())
      .add(Field::text("name", "").need())
      .add(Field::text("type", "C customer, S supplier, B both.").need())
      .add(Field::text("phone", ""))
      .add(Field::text("address", ""))
      .add(Field::text("email", ""))
      .add(Field::text("external_ref", ""));
  return m;
}

// ---- Helpers -----------------------------------------------------------------------------------

json text_or_null(const SQLite::Column& c) { return c.isNull() ? json() : json(c.getString()); }

// SQLite extended result codes keep the primary code in the low byte, so every constraint variant
// counts here: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xFF is 19, which is
// SQLITE_CONSTRAINT.
bool is_constraint(const SQLite::Exception& e) { return (e.getErrorCode() & 0xFF) == SQLITE_CONSTRAINT; }

// Binds SQL NULL at placeholder i when there is no value, so an optional field that was not given
// is stored as NULL rather than as an empty string.
void bind_opt(SQLite::Statement& q, int i, const std::optional<std::string>& v) {
  if (v) q.bind(i, *v);
  else q.bind(i);
}

// A given text field of a checked body: none when not given, trimmed otherwise.
std::optional<std::string> given_text(const json& body, const char* name) {
  // An absent field or a JSON null gives none, so the field is left alone. A field of only spaces
  // gives an empty string, which callers treat as "clear it" or refuse.
  if (!body[name].is_string()) return std::nullopt;
  return trim(body[name].get<std::string>());
}

// The database refused the row: the answer the route gives for it, after the transaction is gone.
struct Refused {
  // Holds the SQLite message. It is thrown instead of HttpError so that the outer catch can run
  // its replay lookup outside the transaction.
  std::string what;
};

// Gives a JSON null when the id has no row. A NULL is_service reads as false.
json item_created_of(Db& db, int64_t id) {
  SQLite::Statement q(db, "SELECT id, code, name, uom, is_service, external_ref FROM item WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return json();
  return {{"id", q.getColumn(0).getInt64()},
          {"code", q.getColumn(1).getString()},
          {"name", q.getColumn(2).getString()},
          {"uom", text_or_null(q.getColumn(3))},
          {"is_service", !q.getColumn(4).isNull() && q.getColumn(4).getInt64() != 0},
          {"external_ref", text_or_null(q.getColumn(5))}};
}

// NULL prices read as 0.0. A NULL active reads as true, while a NULL is_service reads as false.
json item_stored(Db& db, int64_t id) {
  SQLite::Statement q(db,
                      "SELECT id, code, name, uom, is_service, retail_tmt, wholesale_tmt, barcode, external_ref, active "
                      "FROM item WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return json();
  auto num = [&](int i) { return q.getColumn(i).isNull() ? 0.0 : q.getColumn(i).getDouble(); };
  return {{"id", q.getColumn(0).getInt64()},
          {"code", q.getColumn(1).getString()},
          {"name", q.getColumn(2).getString()},
          {"uom", text_or_null(q.getColumn(3))},
          {"is_service", !q.getColumn(4).isNull() && q.getColumn(4).getInt64() != 0},
          {"retail", num(5)},
          {"wholesale", num(6)},
          {"barcode", text_or_null(q.getColumn(7))},
          {"external_ref", text_or_null(q.getColumn(8))},
          {"active", q.getColumn(9).isNull() || q.getColumn(9).getInt64() != 0}};
}

// An exact match on the whole reference; only the first row found is used.
std::optional<int64_t> item_with_ref(Db& db, const std::string& ref) {
  SQLite::Statement q(db, "SELECT id FROM item WHERE external_ref = ?");
  q.bind(1, ref);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getInt64();
}

// Only what the replay check needs: the id to answer with and the type to compare.
struct PartyRow {
  int64_t id = 0;
  std::string type;
};
std::optional<PartyRow> party_with_ref(Db& db, const std::string& ref) {
  // COALESCE turns a NULL type into "". Such a party never equals "C" or "S", so the replay
  // refuses it with 409.
  SQLite::Statement q(db, "SELECT id, COALESCE(type, '') FROM party WHERE external_ref = ?");
  q.bind(1, ref);
  if (!q.executeStep()) return std::nullopt;
  return PartyRow{q.getColumn(0).getInt64(), q.getColumn(1).getString()};
}

json party_created_of(Db& db, int64_t id) {
  SQLite::Statement q(db, "SELECT id, code, name, type, external_ref FROM party WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return json();
  return {{"id", q.getColumn(0).getInt64()},
          {"code", q.getColumn(1).getString()},
          {"name", q.getColumn(2).getString()},
          {"type", q.getColumn(3).getString()},
          {"external_ref", text_or_null(q.getColumn(4))}};
}

json party_stored(Db& db, int64_t id) {
  SQLite::Statement q(db, "SELECT id, code, name, type, phone, address, email, external_ref FROM party WHERE id = ?");
  q.bind(1, id);
  if (!q.executeStep()) return json();
  return {{"id", q.getColumn(0).getInt64()},
          {"code", q.getColumn(1).getString()},
          {"name", q.getColumn(2).getString()},
          {"type", q.getColumn(3).getString()},
          {"phone", text_or_null(q.getColumn(4))},
          {"address", text_or_null(q.getColumn(5))},
          {"email", text_or_null(q.getColumn(6))},
          {"external_ref", text_or_null(q.getColumn(7))}};
}

// For example, {"name", "retail_tmt"} gives "name, retail_tmt", which is the audit detail of a
// patch. An empty list gives "".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// ---- POST /items -------------------------------------------------------------------------------

Response post_item(ApiCall& c) {
  const json& b = c.body;
  // The `need()` on name guarantees a string, but one made only of spaces still trims to empty and
  // is refused here.
  const std::string name = trim(b["name"].get<std::string>());
  if (name.empty()) throw HttpError(422, "name required");
  const auto ref = api_ref(b["external_ref"]);
  // Trimmed and lower-cased: " PCS " becomes "pcs". A blank uom falls back to "pcs" again, because
  // the model default only covers a missing field.
  std::string uom = lower(trim(b["uom"].get<std::string>()));
  if (uom.empty()) uom = "pcs";
  // A missing or blank barcode becomes none, and the insert then stores the item's own code as its
  // barcode.
  const auto barcode_in = none_if_blank(b["barcode"].is_string() ? b["barcode"].get<std::string>() : "");
  Db db = c.ctx.connect();
  ensure_integration_schema(db);
  // The actor is resolved before the transaction, so its lookups take place outside the write
  // lock.
  const auto actor = api_actor_id(db, c.key);
  // The idempotent answer: an item already holding the ref is returned with 200 and its fields are
  // not compared with the body. Without a ref there is never a replay.
  auto replay = [&]() -> std::optional<Response> {
    if (!ref) return std::nullopt;
    auto id = item_with_ref(db, *ref);
    if (!id) return std::nullopt;
    return Response::json_body(item_created_of(db, *id), 200);
  };
  try {
    // The insert, the audit row and the feed event share one run_posting call. An exception thrown
    // out of the lambda leaves none of them behind.
    return run_posting(db, [&]() -> Response {
      // Under the write lock no other request can take the ref between this look and the insert.
      if (auto r = replay()) return *r;
      // The code is taken inside the transaction, so two concurrent creates cannot draw the same
      // next code.
      const std::string code = next_item_code(db);
      try {
        SQLite::Statement q(db,
                            "INSERT INTO item(code, name, barcode, uom, retail_tmt, wholesale_tmt, is_service, active, "
                            "external_ref) VALUES(?, ?, ?, ?, ?, ?, ?, 1, ?)");
        q.bind(1, code);
        q.bind(2, name);
        // Falls back to the new code when no barcode was given.
        q.bind(3, barcode_in.value_or(code));
        q.bind(4, uom);
        q.bind(5, b["retail"].get<double>());
        q.bind(6, b["wholesale"].get<double>());
        q.bind(7, b["is_service"].get<bool>() ? 1 : 0);
        bind_opt(q, 8, ref);
        q.exec();
      } catch (const SQLite::Exception& e) {
        // Errors other than constraint errors propagate unchanged and do not become a 409.
        if (!is_constraint(e)) throw;
        throw Refused{e.what()};
      }
      // Read on the same connection straight after the insert, before write_audit can insert rows
      // of its own.
      const int64_t id = last_insert_id(db);
      write_audit(db, actor, "item_create_api", "item", id, code);
      api_emit(db, FeedEvent::ItemCreated, FeedDocument::Item, id, std::nullopt, ref);
      return Response::json_body(item_created_of(db, id), 201);
    });
  } catch (const Refused& e) {
    // A second look, made after the transaction: if the constraint was the ref already held by an
    // item, the caller gets that item with 200. Any other constraint gives 409 with the SQLite
    // message.
    if (auto r = replay()) return *r;
    throw HttpError(409, "Could not save: " + e.what);
  }
}

// ---- PATCH /items/{iid} ------------------------------------------------------------------------

Response patch_item(ApiCall& c) {
  const json& b = c.body;
  const int64_t id = path_id(c, "iid");
  // Column names are literals of this list; only values come from the body.
  std::vector<std::string> columns;
  std::vector<json> values;
  if (auto name = given_text(b, "name")) {
    if (name->empty()) throw HttpError(422, "name cannot be empty");
    columns.push_back("name");
    values.push_back(*name);
  }
  if (auto barcode = given_text(b, "barcode")) {
    columns.push_back("barcode");
    // An empty barcode is stored as NULL, not as "".
    values.push_back(barcode->empty() ? json() : json(*barcode));
  }
  if (b["retail"].is_number()) {
    columns.push_back("retail_tmt");
    // Prices are rounded before storing, so the answer shows the rounded value.
    values.push_back(round2(b["retail"].get<double>()));
  }
  if (b["wholesale"].is_number()) {
    columns.push_back("wholesale_tmt");
    values.push_back(round2(b["wholesale"].get<double>()));
  }
  if (b["active"].is_boolean()) {
    columns.push_back("active");
    // Stored as an integer 1 or 0, which takes the integer branch of the binding loop below.
    values.push_back(b["active"].get<bool>() ? 1 : 0);
  }
  // An empty patch is refused before any database connection is opened.
  if (columns.empty()) throw HttpError(422, "no fields to update");
  Db db = c.ctx.connect();
  ensure_integration_schema(db);
  const auto actor = api_actor_id(db, c.key);
  try {
    return run_posting(db, [&] {
      {
        SQLite::Statement q(db, "SELECT 1 FROM item WHERE id = ?");
        q.bind(1, id);
        // This HttpError is not a Refused, so the 404 passes straight through the outer catch.
        if (!q.executeStep()) throw HttpError(404, "item not found");
      }
      std::string sets;
      // For example, columns {name, retail_tmt} give "name = ?, retail_tmt = ?".
      for (const auto& col : columns) sets += (sets.empty() ? "" : ", ") + col + " = ?";
      try {
        SQLite::Statement q(db, "UPDATE item SET " + sets + " WHERE id = ?");
        int i = 1;
        for (const auto& v : values) {
          // Each value is bound by its JSON type: null as NULL, strings as text, integers (active)
          // as int64, everything else (prices) as double.
          if (v.is_null()) q.bind(i++);
          else if (v.is_string()) q.bind(i++, v.get<std::string>());
          else if (v.is_number_integer()) q.bind(i++, v.get<int64_t>());
          else q.bind(i++, v.get<double>());
        }
        // The id takes the last placeholder, which is number columns.size() + 1.
        q.bind(i, id);
        q.exec();
      } catch (const SQLite::Exception& e) {
        if (!is_constraint(e)) throw;
        throw Refused{e.what()};
      }
      write_audit(db, actor, "item_patch_api", "item", id, joined(columns));
      api_emit(db, FeedEvent::ItemUpdated, FeedDocument::Item, id);
      // The answer is read back from the row, so it shows the stored and rounded values.
      return Response::json_body(item_stored(db, id));
    });
  } catch (const Refused& e) {
    // A patch has no replay, so every constraint refusal becomes a 409.
    throw HttpError(409, "Could not save: " + e.what);
  }
}

// ---- POST /customers, /suppliers ---------------------------------------------------------------

struct PartyKind {
  const char* label;  // customer, supplier
  const char* type;   // C, S
};
// The type letter is both stored on new parties and used as the code series passed to
// next_party_code.
constexpr PartyKind kCustomer{"customer", "C"}, kSupplier{"supplier", "S"};

Response post_party(ApiCall& c, const PartyKind& kind) {
  const json& b = c.body;
  const std::string name = trim(b["name"].get<std::string>());
  if (name.empty()) throw HttpError(422, "name required");
  const auto ref = api_ref(b["external_ref"]);
  // Kept as a string for binding and comparing; its first character picks the code series.
  const std::string type = kind.type;
  Db db = c.ctx.connect();
  ensure_integration_schema(db);
  const auto actor = api_actor_id(db, c.key);
  // The party holding the ref: 200 when it is of this type, 409 when of another.
  auto replay = [&]() -> std::optional<Response> {
    if (!ref) return std::nullopt;
    auto p = party_with_ref(db, *ref);
    if (!p) return std::nullopt;
    // A party of type B holding the ref also lands here, because "B" differs from "C" and "S".
    // This HttpError passes through the Refused catch.
    if (p->type != type) throw HttpError(409, "external_ref already used by a party of a different type");
    return Response::json_body(party_created_of(db, p->id), 200);
  };
  // Declared outside the transaction so the refusal message can name the code that was tried.
  std::string code;
  try {
    return run_posting(db, [&]() -> Response {
      if (auto r = replay()) return *r;
      code = trim(b["code"].is_string() ? b["code"].get<std::string>() : "");
      // A code that is given is trimmed and used as is. A blank or missing one is generated inside
      // the transaction.
      if (code.empty()) code = next_party_code(db, type[0]);
      // Blank contact fields become NULL through bind_opt.
      auto field = [&](const char* f) { return none_if_blank(b[f].is_string() ? b[f].get<std::string>() : ""); };
      try {
        SQLite::Statement q(db,
                            "INSERT INTO party(code, type, name, phone, address, email, credit_limit_tmt, active, "
                            "external_ref) VALUES(?, ?, ?, ?, ?, ?, ?, 1, ?)");
        q.bind(1, code);
        q.bind(2, type);
        q.bind(3, name);
        bind_opt(q, 4, field("phone"));
        bind_opt(q, 5, field("address"));
        bind_opt(q, 6, field("email"));
        q.bind(7, b["credit_limit"].get<double>());
        bind_opt(q, 8, ref);
        q.exec();
      } catch (const SQLite::Exception& e) {
        if (!is_constraint(e)) throw;
        throw Refused{e.what()};
      }
      const int64_t id = last_insert_id(db);
      // The opening balance is written inside the same transaction, dated today, so a failure
      // there also removes the new party.
      write_opening_balance(db, c.ctx.db, id, b["opening_balance"].get<double>(), today_date());
      write_audit(db, actor, "party_create_api", "party", id, code);
      api_emit(db, FeedEvent::PartyCreated, FeedDocument::Party, id, id, ref);
      return Response::json_body(party_created_of(db, id), 201);
    });
  } catch (const Refused&) {
    if (ref) {
      auto p = party_with_ref(db, *ref);
      if (p && p->type == type) return Response::json_body(party_created_of(db, p->id), 200);
    }
    throw HttpError(409, "Code already exists: " + code);
  }
}

// ---- PATCH /customers/{pid}, /suppliers/{pid} --------------------------------------------------

Response patch_party(ApiCall& c, const PartyKind& kind) {
  const json& b = c.body;
  const int64_t id = path_id(c, "pid");
  std::vector<std::string> columns;
  std::vector<json> values;
  if (auto name = given_text(b, "name")) {
    if (name->empty()) throw HttpError(422, "name cannot be empty");
    columns.push_back("name");
    values.push_back(*name);
  }
  // Each contact field that is given is set, and a blank one is set to NULL.
  for (const char* f : {"phone", "address", "email"})
    if (auto v = given_text(b, f)) {
      columns.push_back(f);
      values.push_back(v->empty() ? json() : json(*v));
    }
  // The credit limit is rounded to the cent before storing, like item prices.
  if (b["credit_limit"].is_number()) {
    columns.push_back("credit_limit_tmt");
    values.push_back(round2(b["credit_limit"].get<double>()));
  }
  if (columns.empty()) throw HttpError(422, "no fields to update");
  Db db = c.ctx.connect();
  ensure_integration_schema(db);
  const auto actor = api_actor_id(db, c.key);
  try {
    return run_posting(db, [&] {
      {
        // A party of type B passes for both kinds. A supplier's id sent to /customers gives
        // "customer not found".
        SQLite::Statement q(db, "SELECT 1 FROM party WHERE id = ? AND type IN (?, 'B')");
        q.bind(1, id);
        q.bind(2, kind.type);
        if (!q.executeStep()) throw HttpError(404, std::string(kind.label) + " not found");
      }
      std::string sets;
      for (const auto& col : columns) sets += (sets.empty() ? "" : ", ") + col + " = ?";
      try {
        SQLite::Statement q(db, "UPDATE party SET " + sets + " WHERE id = ?");
        int i = 1;
        // No integer branch is needed here, since party values are only text, NULL or a rounded
        // double.
        for (const auto& v : values) {
          if (v.is_null()) q.bind(i++);
          else if (v.is_string()) q.bind(i++, v.get<std::string>());
          else q.bind(i++, v.get<double>());
        }
        q.bind(i, id);
        q.exec();
      } catch (const SQLite::Exception& e) {
        if (!is_constraint(e)) throw;
        throw Refused{e.what()};
      }
      write_audit(db, actor, "party_patch_api", "party", id, joined(columns));
      api_emit(db, FeedEvent::PartyUpdated, FeedDocument::Party, id, id);
      return Response::json_body(party_stored(db, id));
    });
  } catch (const Refused& e) {
    // Like patch_item, a constraint refusal here is always a 409 with the SQLite message.
    throw HttpError(409, "Could not save: " + e.what);
  }
}

}  // namespace

// Registers six operations: create and change for items, then the same pair for customers and for
// suppliers.
void add_catalog_writes(Api& api) {
  api.add({.method = "POST", .path = "/items", .tag = "Catalog", .summary = "Create an item",
           .description = "A new item with the next server code. With an external_ref already held by an item, that "
                          "item is answered with status 200 (nothing is compared).",
           .write = true, .body = &item_in(),
           .answers = {{201, "The new item.", &item_created()}, {200, "The item already holding the external_ref.", &item_created()}},
           .refusals = {400, 409}, .handler = post_item});
  api.add({.method = "PATCH", .path = "/items/{iid:int}", .tag = "Catalog", .summary = "Change an item",
           .description = "Only the fields given change; prices are rounded to the cent.", .write = true,
           .body = &item_patch_in(), .answers = {{200, "The item as stored.", &item_out()}},
           .refusals = {404, 409}, .handler = patch_item});
  // The handlers capture pointers to kCustomer and kSupplier, which have static storage, so the
  // pointers stay valid for as long as the routes exist.
  for (const PartyKind* kind : {&kCustomer, &kSupplier}) {
    // "customer" gives the paths /customers and /customers/{pid:int}, and the same pattern applies
    // to suppliers.
    const std::string plural = std::string(kind->label) + "s";
    api.add({.method = "POST", .path = "/" + plural, .tag = "Parties", .summary = "Create a " + std::string(kind->label),
             .description = "With an external_ref already held by a " + std::string(kind->label) +
                            ", that party is answered with status 200; held by a party of another type: 409. "
                            "An opening balance goes on the party's ledger dated today.",
             .write = true, .body = &party_in(),
             .answers = {{201, "The new party.", &party_created()}, {200, "The party already holding the external_ref.", &party_created()}},
             .refusals = {400, 409},
             .handler = [kind](ApiCall& c) { return post_party(c, *kind); }});
    api.add({.method = "PATCH", .path = "/" + plural + "/{pid:int}", .tag = "Parties",
             .summary = "Change a " + std::string(kind->label),
             .description = "Only the fields given change; the credit limit is rounded to the cent.", .write = true,
             .body = &party_patch_in(), .answers = {{200, "The party as stored.", &party_out()}},
             .refusals = {404, 409},
             .handler = [kind](ApiCall& c) { return patch_party(c, *kind); }});
  }
}

}  // namespace qb::api_detail
