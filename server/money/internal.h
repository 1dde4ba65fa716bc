// Helpers shared by the money pages; not part of the subsystem's public header.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/context.h"
#include "frame/db.h"
#include "frame/router.h"

namespace qb::money {

std::string text_or_empty(const SQLite::Column& c);
double number_or_zero(const SQLite::Column& c);
std::optional<int64_t> id_or_none(const SQLite::Column& c);
json text_or_null(const SQLite::Column& c);

// Trailing blanks removed.
std::string rtrim(std::string s);
// At most `limit` characters, never cutting a UTF-8 sequence in half.
std::string cut_chars(std::string_view s, std::size_t limit);
// Unicode case fold, so that filters match "Ýazgy" with "ýazgy" and "Касса" with "касса".
std::string fold(std::string_view s);
// Whether any of the texts contains the folded needle.
bool matches(const std::string& folded_needle, std::initializer_list<std::string_view> texts);

// A date filter of a list page: empty stays empty; anything else must read as a date (400).
std::string date_filter(const Context& ctx, const std::string& name);
// A required money amount of a form: a finite number (400 "{name} must be a number").
double form_amount(const Context& ctx, const std::string& name);
// An optional document date of a form: empty is today; anything else must read as a date (400).
std::string form_doc_date(const Context& ctx, const std::string& name);

// "1,234.50"
std::string money_text(double v);

// Opens the company connection after checking that the journal and event tables exist.
Db connect_books(Context& ctx);

void install_account_routes(Router& r);
void install_journal_routes(Router& r);
void install_payment_routes(Router& r);

}  // namespace qb::money
