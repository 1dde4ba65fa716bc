// Fixed rows shared by the migrations and the seed of a new company.
#pragma once
#include <array>

#include "frame/db.h"

namespace qb::store_detail {

// One unit of measure, bound in this order to uom(code, name, category, sort_order) by
// insert_standard_units.
struct UomRow {
  const char* code;
  const char* name;
  const char* category;
  int sort_order;
};

// The size 25 must match the initialisers: more fails to compile, and fewer would leave trailing
// rows with null strings that the unit insert would still bind.
inline constexpr std::array<UomRow, 25> kStandardUnits{{
    {"pcs", "Pieces", "count", 10},       {"pair", "Pair", "count", 11},
    {"set", "Set", "count", 12},          {"dozen", "Dozen", "count", 13},
    {"kg", "Kilogram", "mass", 20},       {"g", "Gram", "mass", 21},
    {"ton", "Ton", "mass", 22},           {"l", "Liter", "volume", 30},
    {"ml", "Milliliter", "volume", 31},   {"m", "Meter", "length", 40},
    {"cm", "Centimeter", "length", 41},   {"mm", "Millimeter", "length", 42},
    {"m2", "Square meter", "area", 50},   {"m3", "Cubic meter", "volume", 51},
    {"sack", "Sack", "pack", 60},         {"bag", "Bag", "pack", 61},
    {"bundle", "Bundle", "pack", 62},     {"box", "Box", "pack", 63},
    {"pack", "Pack", "pack", 64},         {"carton", "Carton", "pack", 65},
    {"roll", "Roll", "pack", 66},         {"can", "Can", "pack", 67},
    {"bottle", "Bottle", "pack", 68},     {"tube", "Tube", "pack", 69},
    {"sheet", "Sheet", "pack", 70},
}};

struct CoaRow {
  const char* code;
  const char* name;
  const char* type;
  // Each parent names a code elsewhere in kChart (5100 and 5200 under 5000, 6100 to 6900 under
  // 6000). Parents come before their children, so iteration inserts a parent first.
  const char* parent;  // nullptr: top level
  // For example, 1250 is false, so a new company's seed skips it and only a migrate picking it by
  // code writes it.
  bool seeded;         // written by the seed of a new company (migrate adds the rest by code)
};

// The size 28 must equal the row count, for the same reason as kStandardUnits; codes are the keys
// INSERT OR IGNORE leaves alone.
inline constexpr std::array<CoaRow, 28> kChart{{
    {"1000", "Cash & equivalents", "Asset", nullptr, true},
    {"1100", "Bank accounts", "Asset", nullptr, true},
    {"1200", "Accounts receivable", "Asset", nullptr, true},
    {"1250", "Employee advances", "Asset", nullptr, false},
    {"1300", "Inventory at cost (FIFO)", "Asset", nullptr, true},
    {"2000", "Accounts payable", "Liability", nullptr, true},
    {"2100", "Customer advances", "Liability", nullptr, false},
    {"3000", "Shareholders' capital", "Equity", nullptr, true},
    {"3100", "Retained earnings", "Equity", nullptr, true},
    {"3300", "Prior-period equity adjustment", "Equity", nullptr, false},
    {"4000", "Sales revenue", "Income", nullptr, true},
    {"4500", "Service revenue", "Income", nullptr, true},
    {"5000", "Cost of goods sold", "Expense", nullptr, true},
    {"5100", "Inventory adjustment (shrinkage/surplus)", "Expense", "5000", false},
    {"5200", "Direct cost of goods (non-inventory)", "Expense", "5000", false},
    {"6000", "Operating expenses", "Expense", nullptr, true},
    {"6100", "Salaries", "Expense", "6000", true},
    {"6150", "Bonuses", "Expense", "6000", false},
    {"6200", "Rent", "Expense", "6000", true},
    {"6300", "Utilities", "Expense", "6000", true},
    {"6400", "Transport & logistics", "Expense", "6000", true},
    {"6500", "Services purchased", "Expense", "6000", true},
    {"6600", "Office supplies", "Expense", "6000", true},
    {"6700", "Marketing & advertising", "Expense", "6000", true},
    {"6800", "Bank fees", "Expense", "6000", true},
    {"6900", "Other expenses", "Expense", "6000", true},
    {"7000", "Foreign exchange gain/loss", "Income", nullptr, false},
    {"9999", "Migration suspense", "Equity", nullptr, true},
}};

// Inserts the chart rows `want` picks; codes already present are left as they are.
template <class Pick>
void insert_chart_rows(Db& db, Pick want) {
  // Prepared once; every picked row is written active.
  SQLite::Statement q(db, "INSERT OR IGNORE INTO coa(code, name, type, parent_code, active) VALUES(?, ?, ?, ?, 1)");
  for (const auto& row : kChart) {
    // want is called per row, e.g. a predicate returning row.seeded for a new company.
    if (!want(row)) continue;
    q.bind(1, row.code);
    q.bind(2, row.name);
    q.bind(3, row.type);
    // A top-level row binds SQL NULL as parent_code.
    if (row.parent) q.bind(4, row.parent);
    else q.bind(4);
    q.exec();
    q.reset();
    // Clearing bindings after reset means no value from one row can reach the next.
    q.clearBindings();
  }
}

}  // namespace qb::store_detail
