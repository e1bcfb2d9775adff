// Profit and loss, balance sheet and the cash-flow statement. The statements
// read one after another on the pool without a transaction.
#include "internal/reports/statements/service.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <stdexcept>

#include "pkg/jsonx/describe.hpp"
#include "pkg/logger/logger.hpp"

namespace reports {
namespace {

namespace json = boost::json;

// Indexed by month number minus one, so the order must stay January to December.
constexpr std::array<const char*, 12> kMonthLabels = {"Jan", "Feb", "Mar", "Apr", "Mei", "Jun",
                                                      "Jul", "Agu", "Sep", "Okt", "Nov", "Des"};

// Amounts leave as JSON strings, so no digit is lost to a floating-point number on the way.
json::string Money(const Decimal& d) { return json::string(d.String()); }

// Zero-padded, as in "2024-03": ProfitLoss looks its monthly sums up by this exact text, and a row
// with its month spelled otherwise would drop out of the twelve months.
std::string YearMonth(int64_t year, int month) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02d", static_cast<long long>(year), month);
  return buf;
}

// 1 January of the year and of the next, as the statements' window.
std::pair<std::string, std::string> YearWindow(int64_t year) {
  return {YearMonth(year, 1) + "-01", YearMonth(year + 1, 1) + "-01"};
}

// substr stops at the end of s, so a code shorter than the prefix compares unequal instead of
// throwing.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Places a movement by the leading digits of its counterpart's code: "120101" is investing,
// "210301" operating, "220101" financing. CashflowStatementStream::Next turns the returned word
// into a section number, so the spellings must agree there.
std::string_view CashflowSectionOf(std::string_view code) {
  for (std::string_view p : {"12", "13", "14", "15", "16"}) {
    if (StartsWith(code, p)) return "investing";
  }
  if (StartsWith(code, "21")) return "operating";
  if (StartsWith(code, "3")) return "financing";
  for (std::string_view p : {"22", "23", "24"}) {
    if (StartsWith(code, p)) return "financing";
  }
  // Everything else lands here: revenue such as "4000.01", and the empty code of a movement
  // without a counterpart.
  return "operating";
}

std::string CashflowItemDescription(std::string_view counterpart_name, std::string_view cash_name) {
  if (!counterpart_name.empty() && !cash_name.empty()) {
    return std::string(counterpart_name) + " \u2014 " + std::string(cash_name);
  }
  if (!counterpart_name.empty()) return std::string(counterpart_name);
  if (!cash_name.empty()) return std::string(cash_name);
  return "Mutasi kas";
}

StatementService::StatementService(std::shared_ptr<StatementStore> store,
                                   std::shared_ptr<FigureStore> figures,
                                   timeutil::BusinessClock loc)
    : store_(std::move(store)), figures_(std::move(figures)), loc_(std::move(loc)) {}

// The instant comes from the business clock, but the calendar year from the process's time zone.
// tm_year counts from 1900, so 131 gives 2031.
int64_t StatementService::CurrentYear() const {
  const std::time_t t = std::chrono::system_clock::to_time_t(loc_.Now());
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_year + 1900;
}

json::object StatementService::ProfitLoss(int64_t year) const {
  FigureStore& dash = *figures_;
  StatementStore& st = *store_;
  const auto [from, to] = YearWindow(year);

  const Decimal revenue = dash.MonthSales(from, to);
  const Decimal purchases = dash.MonthPurchase(from, to);
  const std::vector<SalesChartPoint> series = dash.SalesChart(from, 12);
  const std::vector<CashflowBreakdownRow> movements = st.CashflowBreakdown(from, to);

  // Purchase orders' paid amounts count in the months and by category, but
  // only the cash book's expenses are operating expenses.
  std::map<std::string, Decimal> month_expense, by_category;
  Decimal operating;
  // Several categories share a month and several months a category, so each row is added to both
  // sums. Income rows are left out altogether.
  for (const CashflowBreakdownRow& m : movements) {
    if (m.Type != "expense") continue;
    month_expense[m.Month] += m.Total;
    by_category[m.Category] += m.Total;
    // Purchases already come off in the gross profit; adding what was paid for them here would
    // deduct them twice.
    if (m.Category != "purchase") operating += m.Total;
  }
  std::map<std::string, Decimal> month_revenue;
  for (const SalesChartPoint& p : series) month_revenue[p.month] += p.total;

  json::array months;
  // Walks the calendar rather than the rows, so a month without movement still appears, with
  // zeros.
  for (int m = 1; m <= 12; ++m) {
    const std::string key = YearMonth(year, m);
    const Decimal rev = month_revenue.count(key) ? month_revenue[key] : Decimal();
    const Decimal exp = month_expense.count(key) ? month_expense[key] : Decimal();
    // A month's profit takes off what was paid for purchases, not what was ordered, so the twelve
    // need not add up to net_profit.
    months.emplace_back(json::object{{"expense", Money(exp)},
                                     {"label", kMonthLabels[static_cast<size_t>(m - 1)]},
                                     {"profit", Money(rev - exp)},
                                     {"revenue", Money(rev)}});
  }
  json::object categories;
  for (const auto& [category, total] : by_category) categories[category] = Money(total);

  const Decimal gross = revenue - purchases;
  double margin = 0;
  // Revenue of zero or below keeps the margin at 0 and avoids the division; otherwise 500 of 2000
  // gives 0.25, so 25.
  if (revenue.IsPositive()) margin = gross.Div(revenue, 16).ToDouble() * 100;

  json::object out;
  out["cogs"] = Money(purchases);
  out["cost_of_goods"] = Money(purchases);
  out["expense_by_category"] = std::move(categories);
  out["gross_margin"] = margin;
  out["gross_profit"] = Money(gross);
  out["months"] = std::move(months);
  out["net_profit"] = Money(gross - operating);
  out["period"] = std::to_string(year);
  out["revenue"] = Money(revenue);
  return out;
}

json::object StatementService::BalanceSheet(const std::optional<std::vector<int64_t>>& scope,
                                   const logger::Logger& log) const {
  FigureStore& dash = *figures_;
  StatementStore& st = *store_;
  const Decimal receivable = dash.ReceivablesBalance();
  const Decimal payable = dash.PayablesBalance();
  const BalanceSheetSnapshotRow snap = st.BalanceSheetSnapshot();
  const Decimal fixed = st.FixedAssetsBalance();

  // Only a figure beside the statement: its failure counts as none.
  int64_t low_stock = 0;
  try {
    // No scope counts company-wide; a scope that is present but empty still takes the scoped
    // count.
    low_stock = scope ? dash.LowStockCountScoped(*scope) : dash.LowStockCount();
  } catch (const std::exception& e) {
    log.Error("balance_sheet_low_stock_failed", {{"err", json::string(e.what())}});
  }

  const Decimal total = snap.cash + receivable + snap.inventory + fixed;
  // Equity is not read but is what remains of the assets, so both sides balance by construction:
  // 2322 less 200 payable leaves 2122. It turns negative when the payables exceed the assets.
  const Decimal retained = total - payable;
  json::object out;
  out["assets"] = json::object{
      {"current", json::object{{"cash", Money(snap.cash)},
                               {"inventory", Money(snap.inventory)},
                               {"receivable", Money(receivable)}}},
      {"fixed", json::object{{"fixed_assets", Money(fixed)}}},
      {"total", Money(total)}};
  out["date"] = timeutil::BusinessClock::FormatDate(loc_.Today());
  out["equity"] = json::object{{"retained", Money(retained)}, {"total", Money(retained)}};
  out["liabilities"] = json::object{{"payable", Money(payable)}, {"total", Money(payable)}};
  out["low_stock_count"] = low_stock;
  out["total_liabilities_equity"] = Money(total);
  return out;
}

CashflowStatementStream::CashflowStatementStream(reports::CashflowStatement outline,
                                                 std::unique_ptr<CashflowFlowCursor> flows)
    : outline_(std::move(outline)), flows_(std::move(flows)) {}

// Hands out one row per call and fetches the next batch once the current one is used up; the first
// call finds an empty batch and so fetches at once.
bool CashflowStatementStream::Next(size_t& section, CashflowStatementItem& item) {
  while (at_ >= batch_.size()) {
    // Set to null at the end, so further calls return false without touching the totals again.
    if (!flows_) return false;
    batch_ = flows_->Next();
    at_ = 0;
    if (batch_.empty()) {
      // An empty batch marks the end. Dropping the cursor here frees its connection even while the
      // caller keeps the stream, and only now are the closing figures final.
      flows_.reset();
      outline_.net_cash_flow = outline_.operating.net + outline_.investing.net +
                               outline_.financing.net;
      outline_.ending_cash = outline_.beginning_cash + outline_.net_cash_flow;
      return false;
    }
  }
  CashflowStatementMovementsRow& r = batch_[at_++];
  const std::string_view kind = CashflowSectionOf(r.counterpart_code);
  const size_t s = kind == "investing" ? 1 : kind == "financing" ? 2 : 0;
  // The store hands the sections over one after another.
  if (s < section_) throw std::logic_error("cash-flow statement: flows out of section order");
  section_ = s;
  section = s;
  // Must come before the moves below, which empty the names it reads.
  item.description = CashflowItemDescription(r.counterpart_name, r.cash_name);
  item.journal_number = std::move(r.journal_number);
  item.tx_date = std::move(r.tx_date);
  item.cash_account = std::move(r.cash_code);
  item.cash_account_name = std::move(r.cash_name);
  item.counterpart_code = std::move(r.counterpart_code);
  item.counterpart_name = std::move(r.counterpart_name);
  // Cash coming in is positive and cash going out negative; a negative credit_sign flips the
  // stored amount.
  item.amount = r.credit_sign < 0 ? -r.amount : r.amount;
  CashflowStatementSection& sec =
      s == 1 ? outline_.investing : s == 2 ? outline_.financing : outline_.operating;
  // Outflow is kept as a positive sum, so net is inflow less outflow: 708 and 1273 give -565.
  if (item.amount.IsNegative()) {
    sec.outflow += item.amount.Abs();
  } else {
    sec.inflow += item.amount;
  }
  sec.net = sec.inflow - sec.outflow;
  return true;
}

std::unique_ptr<CashflowStatementStream> StatementService::OpenCashflowStatement(
    int64_t year) const {
  StatementStore& st = *store_;
  std::vector<std::string> codes;
  for (std::string& code : st.CashAccountCodes()) {
    if (code.size() >= 5 && StartsWith(code, "1000.")) codes.push_back(std::move(code));
  }
  // The sorted order is also the one the answer lists the accounts in.
  std::sort(codes.begin(), codes.end());
  if (codes.empty()) codes = kDefaultCashAccountCodes;

  const auto [from, to] = YearWindow(year);
  reports::CashflowStatement out;
  out.year = year;
  out.period_from = from;
  // The last day for the reader, while the queries get 1 January of the next year as their bound.
  out.period_to = std::to_string(year) + "-12-31";
  out.operating.section = "operating";
  out.investing.section = "investing";
  out.financing.section = "financing";
  // Read before the flows, whose cursor then holds the request's only connection.
  out.beginning_cash = st.CashAccountBalanceBefore(codes, from);
  // Provisional: the stream replaces it once the last item is read.
  out.ending_cash = out.beginning_cash;
  std::unique_ptr<CashflowFlowCursor> flows = st.OpenCashflowFlows(codes, from, to);
  out.journal_count = flows->JournalCount();
  // Moved only after both reads above have used the list.
  out.cash_accounts = std::move(codes);
  return std::make_unique<CashflowStatementStream>(std::move(out), std::move(flows));
}

}  // namespace reports
