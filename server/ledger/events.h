// The change feed: an append-only `api_event` table that outside systems read with a cursor.
// Document writers append one event inside their own transaction, so a rolled-back document
// leaves no event and no event shows before its document is visible.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/db.h"

namespace qb {

enum class FeedEvent {
  ItemCreated,        // item.created
  ItemUpdated,        // item.updated
  PartyCreated,       // party.created
  PartyUpdated,       // party.updated
  SaleCreated,        // sale.created
  PurchaseCreated,    // purchase.created
  ExpenseCreated,     // expense.created
  PaymentCreated,     // payment.created
  CreditNoteCreated,  // credit_note.created
  DocumentReplaced,   // document.replaced
  JournalCreated,     // journal.created
  DocumentVoided,     // document.voided
};

enum class FeedDocument { Item, Party, Sale, Purchase, Payment, CreditNote, Journal };

std::string_view feed_event_name(FeedEvent event);
std::string_view feed_document_name(FeedDocument document);
// Every event name, in the order above.
const std::vector<std::string>& feed_event_names();

// Appends one event (creating the table when it is missing). A failure of the append is
// swallowed so the feed never fails a posting — unless SQLite rolled the writer's whole
// transaction back on the way, in which case it throws: the writer must not carry on and commit
// the rest of its document statement by statement. Also usable right after a commit (outside a
// transaction), where it appends on its own.
void api_emit(Db& db, FeedEvent event, FeedDocument document_type, int64_t source_id,
              std::optional<int64_t> party_id = std::nullopt,
              std::optional<std::string> external_ref = std::nullopt);

}  // namespace qb
