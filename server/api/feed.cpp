// The change feed read by cursor: events after `since_id`, in the order they were appended.
// Writers append inside their own immediate transaction, so ids grow in commit order and an id
// below one already read can never appear later: a caller that stores `next_since_id` misses
// nothing and sees nothing twice.
#include <algorithm>

#include "api/internal.h"
#include "store/store.h"

namespace qb::api_detail {

using api::Field;
using api::Model;

namespace {

// Serves the change feed. get_changes reads api_event rows above the caller's cursor in id order,
// one page at a time, and add_feed registers it as GET /changes together with the three models
// that describe its query and answer. The query model supplies fallbacks, so the handler always
// finds since_id and limit in c.query, even when the caller sent neither.
const Model& changes_query() {
  // Both fields fall back when absent or blank, so validate_query never reports them missing.
  static const Model m = Model("ChangesQuery", "")
      .add(Field::integer("since_id", "The last event id already seen (below 0: 0).").otherwise(0))
      .add(Field::integer("limit", "Events per page: 1 to 500 (0: 200).").otherwise(200));
  return m;
}

const Model& event_out() {
  static const Model m = Model("ChangeEvent", "Something that happened to a document, an item or a party.")
      .add(Field::integer("id", "The cursor: ascending in order of appending.").need())
      .add(Field::text("at", "When, UTC: YYYY-MM-DD HH:MM:SS.").need())
      .add(Field::text("event",
                       "item.created, item.updated, party.created, party.updated, sale.created, purchase.created, "
                       "expense.created, payment.created, credit_note.created, document.replaced, journal.created "
                       "or document.voided.")
               .need())
      .add(Field::text("document_type", "item, party, sale, purchase, payment, credit_note or journal."))
      .add(Field::integer("source_id", "The row in the document's table (credit_note: a sales return)."))
      .add(Field::integer("party_id", "The party concerned."))
      .add(Field::text("external_ref", "The document's ref."));
  return m;
}

const Model& changes_out() {
  static const Model m = Model("Changes", "A page of the change feed.")
      .add(Field::integer("since_id", "As asked.").need())
      .add(Field::boolean("has_more", "More events follow: ask again with next_since_id.").need())
      .add(Field::integer("next_since_id", "The last event's id on this page, else since_id.").need())
      .add(Field::list("events", event_out(), "By id.").need());
  return m;
}

Response get_changes(ApiCall& c) {
  const int64_t since = c.query["since_id"].get<int64_t>();
  const int64_t asked = c.query["limit"].get<int64_t>();
  // A limit of 0 means 200, and anything else is clamped into 1 to 500: for example, 1000 becomes
  // 500 and -5 becomes 1.
  const int64_t limit = std::clamp<int64_t>(asked == 0 ? 200 : asked, 1, 500);
  Db db = c.ctx.connect();
  // Called on every request before the select, which reads api_event.
  ensure_integration_schema(db);
  SQLite::Statement q(db,
                      "SELECT id, at, event, document_type, source_id, party_id, external_ref FROM api_event "
                      "WHERE id > ? ORDER BY id LIMIT ?");
  // A negative cursor reads from 0, but the answer still echoes since_id as the caller sent it.
  q.bind(1, std::max<int64_t>(since, 0));
  // One row beyond the page is fetched only to learn whether more follow, without a separate count
  // query.
  q.bind(2, limit + 1);
  json events = json::array();
  bool more = false;
  // Nullable columns keep their storage type: NULL becomes JSON null, integers stay numbers, and
  // anything else is text.
  auto opt = [](const SQLite::Column& col) -> json {
    if (col.isNull()) return json();
    if (col.isInteger()) return col.getInt64();
    return col.getString();
  };
  while (q.executeStep()) {
    // Example: since 40 and limit 2 bring back rows 41, 42 and 43. Rows 41 and 42 fill the page,
    // and 43 only sets has_more, left for the next call.
    if (static_cast<int64_t>(events.size()) == limit) {
      more = true;
      break;
    }
    events.push_back({{"id", q.getColumn(0).getInt64()},
                      {"at", q.getColumn(1).getString()},
                      {"event", q.getColumn(2).getString()},
                      {"document_type", opt(q.getColumn(3))},
                      {"source_id", opt(q.getColumn(4))},
                      {"party_id", opt(q.getColumn(5))},
                      {"external_ref", opt(q.getColumn(6))}});
  }
  // With no events the cursor stays where the caller put it, so polling an idle feed keeps
  // repeating the same since_id.
  const int64_t next = events.empty() ? since : events.back()["id"].get<int64_t>();
  return Response::json_body(
      {{"since_id", since}, {"has_more", more}, {"next_since_id", next}, {"events", std::move(events)}});
}

}  // namespace

void add_feed(Api& api) {
  api.add({.method = "GET", .path = "/changes", .tag = "Changes", .summary = "Follow the change feed",
           .description = "Events after since_id, oldest first. Store next_since_id and ask again with it while "
                          "has_more is true; a rolled-back document never shows.",
           .query = &changes_query(), .answers = {{200, "A page of events.", &changes_out()}}, .refusals = {},
           .handler = get_changes});
}

}  // namespace qb::api_detail
