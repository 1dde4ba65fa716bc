// A company database for the books: migrated, with the ledger's routes installed, and small
// helpers to put rates, accounts, movements and documents in place.
#pragma once
#include <string>
#include <vector>

#include "support/company.h"
#include "ledger/ledger.h"

namespace qb::test {

struct GlRow {
  std::string dated_at, coa_code;
  double debit_tmt, credit_tmt, debit_usd, credit_usd;
  std::string source_table;
  int64_t source_id;
  std::string memo;
};

struct Books {
  Company co;
  Books();
  Db db() { return co.db(); }

  void set(const std::string& key, const std::string& value);
  void currencies(const std::string& primary, const std::string& secondary);
  void rate(const std::string& from, const std::string& ccy, double rate);
  int64_t account(const std::string& code, const std::string& name, const std::string& kind, bool active = true);
  void move(int64_t account_id, const std::string& direction, double amount);
  int64_t journal(const std::string& doc_no, const std::string& date = "2025-03-07");
  void remove_journal(const std::string& doc_no);

  // Posts one pair in its own transaction.
  void post(const GlPair& pair);
  std::vector<GlRow> gl(const std::string& where = "1=1");
  std::string setting(const std::string& key);  // "<absent>" when missing
  std::vector<std::vector<std::string>> audits(const std::string& action);  // table, row_id, notes
};

}  // namespace qb::test
