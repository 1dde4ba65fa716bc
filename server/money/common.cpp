/*
 * Helpers the money pages share: case-folded text matching, money formatting, refusals built where
 * no request is at hand, account and payment-method checks, the current month's first day, and a
 * connection with the integration schema in place. require_active_account returns the account's
 * kind, which payment_method uses to choose a method when none was typed.
 */
#include <cstdlib>

#include "frame/num.h"
#include "frame/text.h"
#include "i18n/i18n.h"
#include "ledger/ledger.h"
#include "money/money.h"
#include "money/internal.h"
#include "store/store.h"

namespace qb::money {

// The needle must already be folded, and each text is folded here before the search. An empty list
// of texts gives false.
bool matches(const std::string& folded_needle, std::initializer_list<std::string_view> texts) {
  for (auto t : texts)
    if (fold_case(t).find(folded_needle) != std::string::npos) return true;
  return false;
}

std::string money_text(double v) { return format_money(v); }

// The detail holds the English text, and the key and values go with the error so that a page can
// translate it again.
HttpError refused(int status, std::string_view key, const json& values) {
  HttpError e(status, translate_plain(key, "en", values));
  e.key = std::string(key);
  e.values = values;
  return e;
}

// Money must flow through an account that is in use: an inactive account is left out of every
// list, so whatever landed there would drop out of sight.
std::string require_active_account(Db& db, int64_t account_id) {
  SQLite::Statement q(db, "SELECT active, name, code, kind FROM account WHERE id = ?");
  q.bind(1, account_id);
  if (!q.executeStep()) throw refusal(400, "pay.err_pick_account");
  // A NULL active column counts as active. Only an explicit 0 is refused, and the message names
  // the account.
  if (!q.getColumn(0).isNull() && q.getColumn(0).getInt64() == 0)
    throw refusal(400, "acc.err_inactive",
                  {{"name", text_or_empty(q.getColumn(1))}, {"code", text_or_empty(q.getColumn(2))}});
  return text_or_empty(q.getColumn(3));
}

// The four methods are compared exactly, so case matters and "Cash" is refused.
void require_method(std::string_view method) {
  for (std::string_view m : {"cash", "bank", "card", "credit"})
    if (method == m) return;
  throw HttpError(400, "method must be cash, bank, card or credit");
}

std::string payment_method(std::string_view typed, std::string_view account_kind) {
  if (typed.empty()) return method_for_kind(account_kind);
  require_method(typed);
  return std::string(typed);
}

// Keeps the first eight characters of today's YYYY-MM-DD (the year, the month and both dashes) and
// appends "01".
std::string month_start() { return today_date().substr(0, 8) + "01"; }

Db connect_books(Context& ctx) {
  Db db = ctx.connect();
  ensure_integration_schema(db);
  return db;
}

}  // namespace qb::money
