// Small SQL helpers over a connection: transaction state and the schema.
#pragma once
#include <string_view>

#include "frame/db.h"

namespace qb {

// True inside BEGIN ... COMMIT on this connection.
bool in_transaction(Db& db);
// Writers of a document run inside its transaction; outside one a failure halfway would leave half a
// document behind. Throws std::logic_error naming `what` when no transaction is open.
void require_transaction(Db& db, std::string_view what);
// A table of that name exists.
bool table_exists(Db& db, std::string_view name);

}  // namespace qb
