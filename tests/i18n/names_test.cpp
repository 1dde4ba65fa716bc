// Chart-of-accounts and money-account-kind names.
#include <gtest/gtest.h>

#include "i18n/i18n.h"

using namespace qb;

TEST(CoaName, TableThenFallbackThenCode) {
  struct Case { const char* code; const char* fallback; const char* lang; const char* expected; };
  const Case cases[] = {
      {"1200", "", "ru", "Дебиторская задолженность"},
      {"1200", "Receivables (mine)", "tk", "Algylar (AR)"},  // the table wins over the stored name
      {"6400", "", "en", "Transport & logistics"},
      {"3000", "", "uz", "Shareholders' capital"},           // no names beyond tk, ru, en
      {"2100", "Customer advances", "ru", "Customer advances"},
      {"5100", "", "tk", "5100"},
      {"", "", "en", ""},
      {"", "Cash drawer", "en", "Cash drawer"},
      {"12000", "", "en", "12000"},
  };
  for (const auto& c : cases) EXPECT_EQ(coa_name(c.code, c.fallback, c.lang), c.expected) << c.code << " " << c.lang;
}

TEST(AccountKind, MatchedCaseInsensitivelyUnknownUnchanged) {
  struct Case { const char* kind; const char* lang; const char* expected; };
  const Case cases[] = {
      {"Bank", "tk", "bank"},  {"cash", "tk", "nagt"}, {"CARD", "ru", "карта"}, {"cash", "ru", "наличные"},
      {"card", "en", "card"},  {"cash", "ar", "cash"}, {"wallet", "ru", "wallet"}, {"Wallet", "tk", "Wallet"},
      {"", "tk", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(account_kind(c.kind, c.lang), c.expected) << c.kind << " " << c.lang;
}
