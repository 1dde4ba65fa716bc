// The change feed's one writer.
#include "ledger/events.h"
#include "frame/log.h"

#include <sqlite3.h>

#include <stdexcept>

namespace qb {

namespace {

// The table is created on demand inside each append, and IF NOT EXISTS makes repeats do nothing.
// `at` defaults to SQLite's datetime('now'), which is UTC text.
constexpr const char* kCreateApiEvent =
    "CREATE TABLE IF NOT EXISTS api_event (\n"
    "  id            INTEGER PRIMARY KEY,\n"
    "  at            TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  event         TEXT NOT NULL,\n"
    "  document_type TEXT,\n"
    "  source_id     INTEGER,\n"
    "  party_id      INTEGER,\n"
    "  external_ref  TEXT\n"
    ")";

// SQLite turns autocommit off while any transaction is open, so 0 means a transaction (the
// writer's or our own savepoint's) is in progress.
bool in_transaction(Db& db) { return sqlite3_get_autocommit(db.getHandle()) == 0; }

// Runs cleanup while an exception is already on its way out. A second failure is logged and
// dropped so the first one is what propagates.
void quietly(Db& db, const char* sql) noexcept {
  try {
    db.exec(sql);
  } catch (...) {
    log_caught("event savepoint cleanup");
  }
}

}  // namespace

std::string_view feed_event_name(FeedEvent event) {
  switch (event) {
    case FeedEvent::ItemCreated: return "item.created";
    case FeedEvent::ItemUpdated: return "item.updated";
    case FeedEvent::PartyCreated: return "party.created";
    case FeedEvent::PartyUpdated: return "party.updated";
    case FeedEvent::SaleCreated: return "sale.created";
    case FeedEvent::PurchaseCreated: return "purchase.created";
    case FeedEvent::ExpenseCreated: return "expense.created";
    case FeedEvent::PaymentCreated: return "payment.created";
    case FeedEvent::CreditNoteCreated: return "credit_note.created";
    case FeedEvent::DocumentReplaced: return "document.replaced";
    case FeedEvent::JournalCreated: return "journal.created";
    case FeedEvent::DocumentVoided: return "document.voided";
  }
  // Reached only for a value outside the named enumerators, such as an integer cast to FeedEvent.
  // Every named one returns above.
  throw std::invalid_argument("unknown change-feed event");
}

std::string_view feed_document_name(FeedDocument document) {
  switch (document) {
    case FeedDocument::Item: return "item";
    case FeedDocument::Party: return "party";
    case FeedDocument::Sale: return "sale";
    case FeedDocument::Purchase: return "purchase";
    case FeedDocument::Payment: return "payment";
    case FeedDocument::CreditNote: return "credit_note";
    case FeedDocument::Journal: return "journal";
  }
  throw std::invalid_argument("unknown change-feed document type");
}

const std::vector<std::string>& feed_event_names() {
  // Built once, on first use. Function-local static initialisation is thread-safe since C++11.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    // Walks the enum by integer value from ItemCreated to DocumentVoided. A new event is listed
    // only if it sits between them with no gaps.
    for (int e = static_cast<int>(FeedEvent::ItemCreated); e <= static_cast<int>(FeedEvent::DocumentVoided); ++e)
      out.emplace_back(feed_event_name(static_cast<FeedEvent>(e)));
    return out;
  }();
  return names;
}

void api_emit(Db& db, FeedEvent event, FeedDocument document_type, int64_t source_id,
              std::optional<int64_t> party_id, std::optional<std::string> external_ref) {
  // Read before the savepoint. A SAVEPOINT outside a transaction opens one of its own, so
  // autocommit would already be off afterwards.
  const bool had_transaction = in_transaction(db);
  // Only std::exception is swallowed below; any other thrown type leaves api_emit unchanged.
  try {
    const std::string event_name(feed_event_name(event));
    const std::string document_name(feed_document_name(document_type));
    // The savepoint keeps a failed append from taking the writer's statements with it.
    db.exec("SAVEPOINT api_emit");
    try {
      // Sits inside the savepoint, so a failed insert also undoes a table created in the same
      // call.
      db.exec(kCreateApiEvent);
      SQLite::Statement ins(db,
                            "INSERT INTO api_event(event, document_type, source_id, party_id, external_ref) "
                            "VALUES(?, ?, ?, ?, ?)");
      ins.bind(1, event_name);
      ins.bind(2, document_name);
      ins.bind(3, source_id);
      // An absent party or external reference is stored as SQL NULL.
      if (party_id) ins.bind(4, *party_id);
      else ins.bind(4);
      if (external_ref) ins.bind(5, *external_ref);
      else ins.bind(5);
      ins.exec();
      db.exec("RELEASE api_emit");
    } catch (...) {
      // Undoes only the append and then closes the savepoint. The caller's earlier statements in
      // its transaction remain.
      quietly(db, "ROLLBACK TO api_emit");
      quietly(db, "RELEASE api_emit");
      throw;
    }
  } catch (const std::exception& e) {
    // A writer that was inside a transaction now finds autocommit on again. That means SQLite
    // ended the transaction, not our savepoint.
    if (had_transaction && !in_transaction(db))
      // SQLite rolled the writer's whole transaction back: what it wrote so far is gone and
      // whatever it writes next would commit statement by statement.
      throw std::runtime_error(std::string("the document was rolled back while recording its change-feed event: ") +
                               e.what());
    // Outside a transaction the savepoint was our own; never leave it open.
    if (!had_transaction && in_transaction(db)) quietly(db, "ROLLBACK");
  }
}

}  // namespace qb
