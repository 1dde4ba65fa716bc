// The party ledger and the replays that turn sales, bill payments and journal entries into
// ledger pairs.
//
// Every customer and supplier has one chain of `ledger` rows in (dated_at, id) order, each row
// carrying the party's running balance after it (positive: the party owes the shop; negative:
// the shop owes the party). The pairs of a sale or an incoming bill payment depend on that
// balance just before the document: what the customer owes is paid down first, the rest is held
// as an advance, and a credit sale first uses up an advance held. So whenever a party's chain
// changes, its sales and receipts from that date on are re-derived. Live posting, that
// re-derivation and the full rebuild all go through the same replays, which read only stored
// document rows and the party ledger, never the general ledger: the books come out the same
// whatever the order in which documents arrived.
//
// Everything here works on the caller's connection inside the caller's immediate transaction;
// nothing opens, commits or rolls back.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/db.h"

namespace qb {

// ---- Party-ledger rows -----------------------------------------------------------------------

// Documents that write party-ledger rows.
inline const std::vector<std::string> LEDGER_SOURCES = {"sale",         "payment",         "purchase",
                                                        "sales_return", "purchase_return", "open_bal"};

struct LedgerRow {
  int64_t party_id = 0;
  std::string dated_at;      // the document date, YYYY-MM-DD
  std::string source_table;  // one of LEDGER_SOURCES
  int64_t source_id = 0;     // 0 for opening balances
  double debit_tmt = 0;      // raises what the party owes the shop
  double credit_tmt = 0;     // lowers it (or raises what the shop owes the party)
  std::string notes{};       // as a rule the document number
};

// Inserts one row with a zero running balance and returns its id. Follow it (after the
// document's other ledger rows) with rebuild_party_running_balance at the row's date.
// Refuses (std::invalid_argument) an unknown source, a bad date, a negative or non-finite amount
// and a row with both a debit and a credit.
int64_t insert_ledger_row(Db& db, const LedgerRow& row);

// Deletes every party-ledger row of one document (voiding). Returns the parties whose chain
// changed, each with the earliest date removed (empty when a stored date is unreadable): pass
// each to rebuild_party_running_balance.
struct PartyDate {
  int64_t party_id = 0;
  std::string dated_at;
};
std::vector<PartyDate> delete_ledger_rows(Db& db, std::string_view source_table, int64_t source_id);

// Repairs the party after its chain changed at `from_date` (a row inserted or deleted): every
// running balance is recomputed, then the party's sales and incoming bill payments that have a
// row dated on or after `from_date` (empty: all of them) are re-posted (replay_party_gl_from).
// Every change of the chain goes through here — purchases, returns and opening balances too —
// so that a both-type party's later sales see the balance a full rebuild would give them.
// `scope` must be the scope the connection was opened with (std::logic_error otherwise): each
// re-posted document's pairs are attributed to that document's own store.
void rebuild_party_running_balance(Db& db, DbScope& scope, int64_t party_id, std::string_view from_date);

// The party's balance just before the first row of the document: the running balance of the
// row before it in (dated_at, id) order; 0.0 when the document has no row for the party or
// nothing precedes it. Reads the stored chain, so it must have been repaired.
double ledger_balance_before(Db& db, int64_t party_id, std::string_view source_table, int64_t source_id);

// The party's current balance (its last row's running balance); 0.0 without rows.
double customer_ar_balance_tmt(Db& db, int64_t party_id);

// An opening balance for a party: customers and both-type parties owe it (a debit, notes
// "Opening AR balance"), suppliers are owed it (a credit, "Opening AP balance"); the sign of
// `amount` is ignored. Nothing is written when |amount| <= 0.001. Repairs the party's chain,
// also when it already has rows. Returns whether a row was written.
bool write_opening_balance(Db& db, DbScope& scope, int64_t party_id, double amount, std::string_view dated_at);

// ---- Documents as the replays read them ------------------------------------------------------

struct SaleDoc {
  int64_t id = 0;
  std::string doc_no;
  std::string doc_date;
  int64_t customer_id = 0;
  double total_tmt = 0;
  double paid_tmt = 0;
  double cogs_tmt = 0;
  std::string status = "posted";
  std::optional<int64_t> store_id{};
};
std::optional<SaleDoc> load_sale_doc(Db& db, int64_t sale_id);

struct BillPaymentDoc {
  int64_t id = 0;
  std::string doc_no;
  std::string doc_date;
  std::optional<int64_t> party_id{};
  int64_t account_id = 0;
  std::string direction;  // "in" or "out"
  double amount_tmt = 0;
  std::string kind = "bill";
  std::string status = "posted";
  std::optional<int64_t> store_id{};
};
// Any payment row (whatever its kind), for the caller to check.
std::optional<BillPaymentDoc> load_payment_doc(Db& db, int64_t payment_id);

struct JournalDoc {
  int64_t id = 0;
  std::string doc_no;
  std::string doc_date;
  std::optional<std::string> memo{};
  std::string status = "posted";
};
std::optional<JournalDoc> load_journal_doc(Db& db, int64_t journal_id);

// ---- Replays ---------------------------------------------------------------------------------
// Each posts the complete pairs of one document. The caller has cleared the document's earlier
// pairs (or it has none), repaired the party's chain and set the current store to the
// document's store. A reversed document is refused (std::invalid_argument).

// Tenders go to revenue up to the total; beyond it they pay down what the customer owed
// before (1200) and the rest becomes an advance (2100). An unpaid part first uses an advance
// held (2100 / 4000), the rest is receivable (1200 / 4000). The service lines' share of the
// total moves 4000 -> 4500; the FIFO cost posts 5000 / 1300.
void replay_sale_gl(Db& db, const SaleDoc& sale);

// Incoming: pays down what the party owed before (cash / 1200), the rest is an advance
// (cash / 2100). Outgoing: 2000 / cash for the whole amount. `party_name` is looked up when not
// given. Refuses a payment of another kind than bill.
void replay_payment_bill_gl(Db& db, const BillPaymentDoc& payment,
                            std::optional<std::string> party_name = std::nullopt);

// Pairs the entry's debit lines with its credit lines greedily in line order; whatever an
// unbalanced entry leaves over is not posted. Journal entries are company-level: the caller
// clears the current store.
void replay_journal_gl(Db& db, const JournalDoc& journal);

// The backdated cascade: re-posts, in chain order, the party's posted sales and incoming bill
// payments that have a row dated on or after `from_date`. Outgoing payments are left alone:
// their pairs do not depend on the balance. The scope's current store is restored afterwards,
// also on failure. rebuild_party_running_balance runs it; call it alone only on a repaired chain.
void replay_party_gl_from(Db& db, DbScope& scope, int64_t party_id, std::string_view from_date);

// ---- Live posting ----------------------------------------------------------------------------
// What a document writer calls once the document's rows (and party-ledger rows) are written.
// Both may be called again: they clear before they post.

// A posted sale: with a party-ledger row, the customer's chain is repaired and re-derived from
// the sale date (which posts this sale); without one, the sale's pairs are posted directly.
void post_sale_gl(Db& db, DbScope& scope, int64_t sale_id);

// A posted bill payment: with a party, the party's chain is repaired and re-derived from the
// payment date (which posts an incoming payment); an outgoing payment, or one without a party,
// is posted directly.
void post_bill_payment_gl(Db& db, DbScope& scope, int64_t payment_id);

}  // namespace qb
