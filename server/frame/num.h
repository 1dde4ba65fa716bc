// Numbers: the tolerances, rounding, parsing and text forms. Nowhere else defines these.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qb {

inline constexpr double EPS_ZERO = 1e-9;    // a quantity or amount is zero (FIFO walks, postings)
inline constexpr double EPS_RESIDUAL = 1e-6;  // a residual shortfall or unpaid part is zero
inline constexpr double EPS_MONEY = 0.01;   // money comparisons, reconciliations
// A party-ledger amount, an open charge or an opening balance at or below a tenth of a cent is nothing.
inline constexpr double EPS_PARTY = 0.001;
// A journal line whose both sides are below half a cent shows as 0.00 and is dropped.
inline constexpr double HALF_CENT = 0.005;
// Stock may dip this far below zero through rounding before the database refuses it.
inline constexpr double EPS_LOT_FLOOR = 0.0001;

// Half away from zero at `places` decimals, robust against binary representation (2.675 -> 2.68).
double round_to(double v, int places);
inline double round2(double v) { return round_to(v, 2); }
// Quantities are kept and shown to this many decimals (grams of a kilogram).
inline constexpr int QTY_PLACES = 3;
inline double round_qty(double v) { return round_to(v, QTY_PLACES); }

// Decimal text to a finite number. Refuses "nan", "inf", hex, trailing garbage and empty text.
std::optional<double> parse_number(std::string_view text);
std::optional<long long> parse_int(std::string_view text);

// Rounded to `places` and written with exactly that many decimals, no grouping ("1234.50", never "-0.00"):
// amounts in messages and audit notes.
std::string fixed_text(double v, int places = 2);
// 1234.5 -> "1,234.50"
std::string format_money(double v);
// Money filter for templates: numbers formatted, empty text -> "0.00", other text unchanged.
std::string money_filter(std::string_view text);
// Quantity: up to `max_places` decimals without trailing zeros ("2", "2.5", "0.125").
std::string format_qty(double v, int max_places = QTY_PLACES);
// Shortest round-trip text with ".0" for whole numbers ("20.0", "0.1"): how stored numbers read.
std::string number_text(double v);

}  // namespace qb
