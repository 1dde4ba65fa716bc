// Customer orders: goods a customer asked for at agreed prices, handed over later from a named
// warehouse, with an optional deposit held in 2100 until then.
//
// The operations work on the caller's connection inside the caller's immediate transaction.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/app.h"
#include "frame/db.h"

namespace qb {

struct OrderLineInput {
  int64_t item_id = 0;
  int64_t warehouse_id = 0;
  double qty = 0;           // above 0
  double agreed_price = 0;  // primary currency, at least 0
};

struct OrderInput {
  int64_t customer_id = 0;                 // a party of type C or B
  std::string doc_date;                    // YYYY-MM-DD
  std::string notes;                       // trimmed; empty: none
  std::vector<OrderLineInput> lines;       // at least one
  double deposit_tmt = 0;                  // taken now; not negative
  std::optional<int64_t> pay_account_id;   // required with a deposit
  std::string deposit_method = "cash";     // cash, bank, card
  std::optional<int64_t> replace_order_id; // the order being edited: deleted first ("order_edit")
};

struct OrderCreated {
  int64_t id = 0;
  std::string doc_no;
};

// The refusals that need no database: lines, deposit amount, its account and its method.
void check_order_input(const OrderInput& in);

// Saves one order (and its deposit payment with the money movement and the cash code / 2100 pair).
OrderCreated create_order_in_tx(Db& db, std::optional<int64_t> user_id, const OrderInput& in);

struct OrderRow {
  int64_t id = 0;
  std::string doc_no;
  int64_t customer_id = 0;
  std::string doc_date;
  std::string status;
};
std::optional<OrderRow> load_order(Db& db, int64_t order_id);

// Deletes the order, its lines and every deposit payment with their movements and pairs, as though
// the deposit had never been taken. Refused (404, 400) for a missing order, one a sale delivered
// or one partly delivered, and (422) while a posted deposit lies in a closed period.
OrderRow delete_order_in_tx(Db& db, int64_t order_id, std::optional<int64_t> user_id,
                            std::string_view action_label = "order_delete");

// Closes an open order; its deposit stays held. 404 missing, 400 already closed.
OrderRow cancel_order_in_tx(Db& db, int64_t order_id, std::optional<int64_t> user_id);

// Sum of qty x agreed price over the lines.
double order_value(Db& db, int64_t order_id);
// Posted deposits in minus posted refunds out.
double order_deposit_held(Db& db, int64_t order_id);

// Which orders could be handed over from stock now, stock promised oldest order first. Without
// `order_ids`: every open or partial order; with them: exactly those (false when not open).
std::map<int64_t, bool> orders_readiness(Db& db, const std::optional<std::vector<int64_t>>& order_ids = std::nullopt);

// The order pages: list, new/edit, save (JSON), detail, print, cancel, delete.
void install_order_routes(App& app);

}  // namespace qb
