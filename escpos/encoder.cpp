#include <cmath>
#include <string>

#include "escpos/receipt.h"
#include "server/frame/num.h"

namespace qb::escpos {

namespace {

std::string_view code_page_selector(CodePage page) {
  return page == CodePage::cp866 ? cmd::CODEPAGE_CP866 : cmd::CODEPAGE_CP437;
}

class Stream {
 public:
  explicit Stream(CodePage page) : page_(page) {}
  Stream& raw(std::string_view bytes) {
    out_.append(bytes);
    return *this;
  }
  Stream& line(std::string_view text) {
    out_ += encode(text, page_);
    out_.append(cmd::LF);
    return *this;
  }
  std::string take() { return std::move(out_); }

 private:
  CodePage page_;
  std::string out_;
};

bool nonzero(double v) { return std::fabs(v) > qb::EPS_ZERO; }

std::string rstrip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

CodePage choose_code_page(const std::vector<std::string_view>& texts) {
  for (std::string_view t : texts)
    if (has_cyrillic(t)) return CodePage::cp866;
  return CodePage::cp437;
}

std::string build_receipt(const Receipt& r) {
  const Labels& l = r.labels;
  const int w = columns_for(r.width);

  // Every text that reaches the paper takes part: a Cyrillic unit or date must not print as '?'.
  std::vector<std::string_view> texts = {r.shop_name, r.shop_city,     r.shop_phone1,  r.shop_phone2,
                                         r.doc_no,    r.doc_date,      r.customer_name, r.cashier_name,
                                         r.primary};
  for (const auto& line : r.lines) {
    texts.push_back(line.name);
    texts.push_back(line.uom);
  }
  for (const auto& p : r.payments) texts.push_back(p.label);
  for (std::string_view v : l.values()) texts.push_back(v);
  const CodePage page = choose_code_page(texts);

  Stream s(page);
  s.raw(cmd::INIT).raw(code_page_selector(page));
  s.raw(cmd::ALIGN_C).raw(cmd::BOLD_ON).raw(cmd::SIZE_2X).line(r.shop_name);
  s.raw(cmd::SIZE_1X).raw(cmd::BOLD_OFF);
  if (!r.shop_city.empty()) s.line(r.shop_city);
  std::string phones = r.shop_phone1;
  if (!r.shop_phone2.empty()) phones += (phones.empty() ? "" : " - ") + r.shop_phone2;
  if (!phones.empty()) s.line(phones);
  s.line(rule(w));

  s.raw(cmd::ALIGN_L);
  s.line(row(l.receipt, r.doc_no, w));
  if (!r.doc_date.empty()) s.line(row(l.date, r.doc_date, w));
  if (!r.customer_name.empty()) s.line(row(l.customer, r.customer_name, w));
  if (!r.cashier_name.empty()) s.line(row(l.cashier, r.cashier_name, w));
  s.line(rule(w));

  int i = 0;
  for (const auto& line : r.lines) {
    s.line(cut_chars(std::to_string(++i) + ". " + line.name, static_cast<std::size_t>(w)));
    std::string detail = rstrip("   " + qty(line.qty) + " " + line.uom + " x " + money(line.unit_price));
    s.line(row(detail, money(line.line_total), w));
  }
  s.line(rule(w));

  if (nonzero(r.discount)) {
    s.line(row(l.subtotal, money(r.subtotal), w));
    s.line(row(l.discount, "-" + money(r.discount), w));
  }
  s.raw(cmd::BOLD_ON).raw(cmd::SIZE_DH);
  s.line(row(l.total, money(r.total) + " " + r.primary, w));
  s.raw(cmd::SIZE_1X).raw(cmd::BOLD_OFF);

  for (const auto& p : r.payments) s.line(row(p.label, money(p.amount), w));
  if (nonzero(r.change)) s.line(row(l.change, money(r.change), w));
  if (nonzero(r.added_debt)) s.line(row(l.debt_added, money(r.added_debt), w));
  if (nonzero(r.customer_balance)) s.line(row(l.balance, money(r.customer_balance) + " " + r.primary, w));

  s.raw(cmd::LF).raw(cmd::ALIGN_C).line(l.powered_by);
  if (r.drawer) s.raw(cmd::DRAWER_KICK);
  s.raw(cmd::CUT);
  return s.take();
}

std::string build_test_page(const TestPage& t) {
  const Labels& l = t.labels;
  const int w = columns_for(t.width);
  std::vector<std::string_view> texts = {t.shop_name};
  for (std::string_view v : l.values()) texts.push_back(v);
  const CodePage page = choose_code_page(texts);

  Stream s(page);
  s.raw(cmd::INIT).raw(code_page_selector(page)).raw(cmd::ALIGN_C);
  s.raw(cmd::BOLD_ON).raw(cmd::SIZE_2X).line(t.shop_name.empty() ? "Quobanta" : t.shop_name);
  s.raw(cmd::SIZE_1X).raw(cmd::BOLD_OFF).line(l.test_title).line(rule(w));
  s.raw(cmd::ALIGN_L).line(l.test_body);
  s.line(std::to_string(t.width) + "mm / " + std::to_string(w) + " col");
  if (t.drawer) s.raw(cmd::DRAWER_KICK);
  s.raw(cmd::CUT);
  return s.take();
}

std::string drawer_bytes() { return std::string(cmd::DRAWER_KICK); }
std::string cut_bytes() { return std::string(cmd::CUT); }

}  // namespace qb::escpos
