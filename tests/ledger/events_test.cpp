// The change feed: event names, appending, and that the feed never takes a posting down with it
// (nor lets one go on after its transaction is gone).
#include <gtest/gtest.h>

#include <regex>

#include <sqlite3.h>

#include "ledger/events.h"
#include "ledger_fixture.h"

namespace qb::test {
namespace {

// The Books member must stay declared before db, because members are initialised in declaration
// order and db is built from b. All helpers share this one connection, so they join whatever
// transaction is open on it.
struct Feed {
  Books b;
  Db db = b.db();

  // Inserts a party of type 'C' with the code also used as its name.
  void add_party(const std::string& code) {
    SQLite::Statement q(db, "INSERT INTO party(code, type, name) VALUES(?, 'C', ?)");
    q.bind(1, code);
    q.bind(2, code);
    q.exec();
  }
  // COUNT(*) always returns one row, so dereferencing the result is sound here.
  int64_t count(const std::string& table) { return *query_int(db, "SELECT COUNT(*) FROM " + table); }
  // Rows come back oldest first. A null party_id or external_ref is turned into the text "null" so
  // each row compares as plain strings. Column 5 holds the timestamp.
  std::vector<std::vector<std::string>> events() {
    std::vector<std::vector<std::string>> out;
    SQLite::Statement q(db,
                        "SELECT event, document_type, source_id, COALESCE(party_id, 'null'), "
                        "COALESCE(external_ref, 'null'), at FROM api_event ORDER BY id");
    while (q.executeStep())
      out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                     q.getColumn(3).getString(), q.getColumn(4).getString(), q.getColumn(5).getString()});
    return out;
  }
  // SQLite turns autocommit off only while a transaction is open on the connection. The tests use
  // this to check that api_emit never leaves one behind.
  bool in_transaction() { return sqlite3_get_autocommit(db.getHandle()) == 0; }
};

// Each FeedEvent has a fixed dotted name. feed_event_names must list them all in exactly this
// order, since vector equality compares order too.
TEST(FeedEvents, NamesOfEventsAndDocuments) {
  struct Case {
    FeedEvent event;
    const char* name;
  } events[] = {
      {FeedEvent::ItemCreated, "item.created"},         {FeedEvent::ItemUpdated, "item.updated"},
      {FeedEvent::PartyCreated, "party.created"},       {FeedEvent::PartyUpdated, "party.updated"},
      {FeedEvent::SaleCreated, "sale.created"},         {FeedEvent::PurchaseCreated, "purchase.created"},
      {FeedEvent::ExpenseCreated, "expense.created"},   {FeedEvent::PaymentCreated, "payment.created"},
      {FeedEvent::CreditNoteCreated, "credit_note.created"}, {FeedEvent::DocumentReplaced, "document.replaced"},
      {FeedEvent::JournalCreated, "journal.created"},   {FeedEvent::DocumentVoided, "document.voided"},
  };
  std::vector<std::string> all;
  for (const auto& c : events) {
    EXPECT_EQ(feed_event_name(c.event), c.name);
    all.push_back(c.name);
  }
  EXPECT_EQ(feed_event_names(), all);
  struct Doc {
    FeedDocument doc;
    const char* name;
  } docs[] = {{FeedDocument::Item, "item"},         {FeedDocument::Party, "party"},
              {FeedDocument::Sale, "sale"},         {FeedDocument::Purchase, "purchase"},
              {FeedDocument::Payment, "payment"},   {FeedDocument::CreditNote, "credit_note"},
              {FeedDocument::Journal, "journal"}};
  for (const auto& d : docs) EXPECT_EQ(feed_document_name(d.doc), d.name);
}

// Three emits inside one committed transaction give three rows in emit order. An omitted party or
// external reference is stored as null.
TEST(FeedEvents, AppendsOneRowPerEventInOrder) {
  Feed f;
  {
    Tx tx(f.db);
    api_emit(f.db, FeedEvent::DocumentVoided, FeedDocument::Sale, 17, 4, std::string("POS-17"));
    api_emit(f.db, FeedEvent::JournalCreated, FeedDocument::Journal, 3);
    // An expense is filed under the payment document kind, so document_type reads "payment".
    api_emit(f.db, FeedEvent::ExpenseCreated, FeedDocument::Payment, 9, std::nullopt, std::string("exp-9"));
    tx.commit();
  }
  auto rows = f.events();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(rows[0].begin(), rows[0].begin() + 5)),
            (std::vector<std::string>{"document.voided", "sale", "17", "4", "POS-17"}));
  EXPECT_EQ((std::vector<std::string>(rows[1].begin(), rows[1].begin() + 5)),
            (std::vector<std::string>{"journal.created", "journal", "3", "null", "null"}));
  EXPECT_EQ((std::vector<std::string>(rows[2].begin(), rows[2].begin() + 5)),
            (std::vector<std::string>{"expense.created", "payment", "9", "null", "exp-9"}));
  // The timestamp is stored as "YYYY-MM-DD HH:MM:SS".
  EXPECT_TRUE(std::regex_match(rows[0][5], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << rows[0][5];
}

// When api_event has been dropped, the first emit inside a transaction creates the table again and
// then appends its row.
TEST(FeedEvents, TheFirstAppendCreatesAMissingTable) {
  Feed f;
  f.db.exec("DROP TABLE api_event");
  Tx tx(f.db);
  api_emit(f.db, FeedEvent::DocumentVoided, FeedDocument::Payment, 5, 2, std::nullopt);
  tx.commit();
  ASSERT_EQ(f.events().size(), 1u);
  EXPECT_EQ(f.events()[0][0], "document.voided");
}

// The Tx goes out of scope without commit, which rolls back the party and its event together,
// because the event was written in the same transaction.
TEST(FeedEvents, ARolledBackDocumentLeavesNoEvent) {
  Feed f;
  {
    Tx tx(f.db);
    f.add_party("P1");
    api_emit(f.db, FeedEvent::PartyCreated, FeedDocument::Party, 1, 1, std::string("ext-1"));
  }
  EXPECT_EQ(f.count("party"), 0);
  EXPECT_EQ(f.count("api_event"), 0);
}

// The trigger aborts every insert into api_event. api_emit swallows that statement-level failure
// and keeps the transaction usable, so P2 still goes in and both parties commit.
TEST(FeedEvents, AFailedAppendNeverFailsTheDocument) {
  Feed f;
  f.db.exec("CREATE TRIGGER feed_down BEFORE INSERT ON api_event BEGIN SELECT RAISE(ABORT, 'feed down'); END");
  {
    Tx tx(f.db);
    f.add_party("P1");
    api_emit(f.db, FeedEvent::PartyCreated, FeedDocument::Party, 1);
    f.add_party("P2");
    tx.commit();
  }
  EXPECT_EQ(f.count("party"), 2);
  EXPECT_EQ(f.count("api_event"), 0);

  // Right after a commit, outside any transaction: swallowed too, and no transaction is left open.
  api_emit(f.db, FeedEvent::SaleCreated, FeedDocument::Sale, 1);
  EXPECT_FALSE(f.in_transaction());
  EXPECT_EQ(f.count("api_event"), 0);
}

// With no transaction open, api_emit commits its row by itself, which is why a second connection
// can already count it.
TEST(FeedEvents, OutsideATransactionTheEventIsAppendedOnItsOwn) {
  Feed f;
  api_emit(f.db, FeedEvent::SaleCreated, FeedDocument::Sale, 12, 3, std::string("api-12"));
  EXPECT_FALSE(f.in_transaction());
  Db other = f.b.db();
  EXPECT_EQ(*query_int(other, "SELECT COUNT(*) FROM api_event WHERE event = 'sale.created' AND source_id = 12"), 1);
}

// RAISE(ROLLBACK) ends the whole transaction, not just the statement. run_posting must then throw
// a plain exception instead of an HttpError, and nothing from the posting may survive.
TEST(FeedEvents, WhenTheWholeTransactionIsGoneThePostingFails) {
  Feed f;
  // SQLite ends the writer's transaction (as it does on a full disk or an I/O error).
  f.db.exec("CREATE TRIGGER feed_gone BEFORE INSERT ON api_event BEGIN SELECT RAISE(ROLLBACK, 'disk gone'); END");
  // A lost transaction is a fault of the machine, not of the user's input: it goes on to the frame
  // (a logged 500), never as a refusal.
  std::string text;
  try {
    run_posting(f.db, [&] {
      f.add_party("P1");
      api_emit(f.db, FeedEvent::DocumentVoided, FeedDocument::Sale, 1, 1);
      f.add_party("P2");  // would commit on its own, half a document
    });
    // Reaching here means run_posting returned normally.
    ADD_FAILURE() << "the posting went through";
  } catch (const HttpError& e) {
    ADD_FAILURE() << "answered as a refusal: " << e.status << " " << e.detail_text();
  } catch (const std::exception& e) {
    text = e.what();
  }
  // text stays empty unless the std::exception branch ran, so this also fails when either other
  // branch was taken.
  EXPECT_NE(text.find("rolled back"), std::string::npos) << text;
  EXPECT_FALSE(f.in_transaction());
  // P1 was undone along with the transaction, and P2 must not have been committed afterwards on
  // its own.
  EXPECT_EQ(f.count("party"), 0);
  EXPECT_EQ(f.count("api_event"), 0);
}

}  // namespace
}  // namespace qb::test
