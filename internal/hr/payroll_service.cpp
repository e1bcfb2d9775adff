// Monthly payslips: generation from the month's attendance and leaves,
// approval, and payment with its disbursement journal.
#include <cstdio>
#include <utility>

#include "internal/hr/service.hpp"
#include "pkg/database/database.hpp"

namespace hr {
namespace {

using decimal::Decimal;

// Carries a payslip from generation through approval to payment. Generation reads employees a page
// at a time, draws numbers for them, reckons each with ComputePayslip and upserts the page as
// drafts. ApprovePayroll moves a draft to approved, and PayPayroll accepts only approved ones, so
// the steps must come in that order. Payment holds the row lock, the journal and the status change
// in one transaction.
Decimal Dec(const char* s) { return Decimal::Parse(s); }

constexpr std::string_view kPaymentDateFormat = "payment_date must be YYYY-MM-DD";
// Answers both the status check under the lock and an update that matched no row.
constexpr std::string_view kNotApproved =
    "hanya slip gaji berstatus disetujui (approved) yang dapat dibayarkan";

// Employees read, numbered and written per statement by generation.
constexpr int64_t kPayrollPage = 1000;

}  // namespace

// Reckons amounts only; number, employee and period are the caller's to fill. Bonus and pph21 keep
// their defaults. Present days and paid leave days do not affect the result.
Payroll Service::ComputePayslip(const Decimal& basic, const Decimal& allowance,
                                const MonthlyAttendance& m) {
  Payroll p;
  p.basic_salary = basic;
  p.allowances = allowance;
  if (basic.IsPositive() && m.overtime_hours.IsPositive()) {
    // The rate keeps 16 places and only the product is rounded: 5,000,000 / 173 = 28,901.7341...,
    // so 10 hours pay 289,017.34. Rounding the rate first would give 289,017.30.
    const Decimal hourly = basic.Div(Decimal::FromInt(173), 16);
    p.overtime_pay = (m.overtime_hours * hourly).Round(2);
  }
  // The day rate, by contrast, is rounded before it is multiplied: a basic of 100.10 gives 4.004,
  // so 4.00 a day and 12.00 for three days.
  const Decimal daily =
      basic.IsPositive() ? basic.Div(Decimal::FromInt(25), 16).Round(2) : Decimal();
  // A late day costs a flat 25,000, an unpaid or absent day a full day rate. With a basic of
  // 5,000,000 the day is 200,000, so 2 late, 1 unpaid and 1 absent day deduct 450,000.
  p.deductions = Decimal::FromInt(m.late_days) * Decimal::FromInt(25000) +
                 (Decimal::FromInt(m.unpaid_leave_days) * daily).Round(2) +
                 (Decimal::FromInt(m.absent_days) * daily).Round(2);
  // Rates are parsed from text to stay exact decimals. Both apply to the basic alone: 5,000,000
  // gives 135,000 here and 50,000 below.
  p.bpjs_ketenagakerjaan = (basic * Dec("0.027")).Round(2);
  p.bpjs_kesehatan = (basic * Dec("0.01")).Round(2);
  p.gross_salary = (basic + allowance + p.overtime_pay).Round(2);
  // Continuing those figures with an allowance of 500,000: gross 5,789,017.34, less 450,000,
  // 135,000 and 50,000, leaves 5,154,017.34.
  p.net_salary =
      (p.gross_salary - p.deductions - p.bpjs_ketenagakerjaan - p.bpjs_kesehatan - p.pph21)
          .Round(2);
  // Only the net is floored; the deductions keep their full amount. A net of zero is later paid
  // without a journal.
  if (p.net_salary.IsNegative()) p.net_salary = Decimal();
  return p;
}

// Counts one employee's month row by row, by the same rules as the kPayrollBases query; change
// both together. The month is not checked here and must be 1-12.
MonthlyAttendance Service::CalculateMonthlyAttendance(int64_t employee_id, int month,
                                                      int year) const {
  const date::year_month_day first{date::year{year}, date::month{unsigned(month)}, date::day{1}};
  const date::year_month_day last{date::year_month_day_last{
      date::year{year}, date::month_day_last{date::month{unsigned(month)}}}};
  const std::string from = timeutil::BusinessClock::FormatDate(first);
  const std::string to = timeutil::BusinessClock::FormatDate(last);
  MonthlyAttendance m;
  for (const AttendanceDay& d : store_->ListAttendanceForEmployeePeriod(employee_id, from, to)) {
    if (d.status == "present") {
      ++m.present_days;
    } else if (d.status == "late") {
      // A late day counts as present too, so present_days includes late_days.
      ++m.present_days;
      ++m.late_days;
    } else if (d.status == "leave") {
      ++m.leave_days;
    } else if (d.status == "absent") {
      ++m.absent_days;
    }
    // Overtime is added whatever the day's status, even one counted nowhere above.
    if (d.overtime_hours) m.overtime_hours += *d.overtime_hours;
  }
  // An unpaid leave deducts all its days in every month it touches.
  for (const LeaveSpan& l : store_->ListApprovedLeavesForEmployeePeriod(employee_id, from, to)) {
    if (l.leave_type == "unpaid") m.unpaid_leave_days += l.total_days;
  }
  return m;
}

// Once set, the block is drawn once per page in place of one seq_ call per employee.
Service& Service::WithSeqBlock(SeqBlock block) {
  seq_block_ = std::move(block);
  return *this;
}

// Returns only the payslips written. No transaction spans the run: if a later page fails, earlier
// pages stay, and a new run rewrites their drafts.
std::vector<Payroll> Service::GeneratePayrolls(int64_t month, int64_t year) const {
  // Checked before the values are narrowed to unsigned and int below.
  if (month < 1 || month > 12) throw errors::Text("period_month must be 1-12");
  if (year < 1900 || year > 9999) throw errors::Text("period_year is invalid");
  const date::year_month_day bucket{date::year{int(year)}, date::month{unsigned(month)},
                                    date::day{1}};
  const date::year_month_day last{date::year_month_day_last{
      date::year{int(year)}, date::month_day_last{date::month{unsigned(month)}}}};
  const std::string from = timeutil::BusinessClock::FormatDate(bucket);
  const std::string to = timeutil::BusinessClock::FormatDate(last);
  std::vector<Payroll> written;
  // A page at a time: one read of the employees with their month, one draw of
  // their ordinals, one write of their payslips.
  for (int64_t after = 0;;) {
    // A failed read ends the run: a payslip without the month's overtime or
    // deductions would be wrong pay reported as success.
    const std::vector<PayrollBasis> page = store_->PayrollBases(from, to, after, kPayrollPage);
    if (page.empty()) break;
    // The page is ordered by id, so its last row is where the next read resumes.
    after = page.back().employee_id;
    std::vector<int64_t> ordinals;
    ordinals.reserve(page.size());
    try {
      if (seq_block_) {
        // The block is consecutive from its first ordinal: a page of 3 starting at 41 gets 41, 42
        // and 43.
        const int64_t first = seq_block_("pay", bucket, int64_t(page.size()));
        for (size_t i = 0; i < page.size(); ++i) ordinals.push_back(first + int64_t(i));
      } else {
        for (size_t i = 0; i < page.size(); ++i) ordinals.push_back(seq_("pay", bucket, nullptr));
      }
    } catch (const std::exception& err) {
      throw errors::Wrap("payroll sequence", err);
    }
    std::vector<Payroll> drafts;
    drafts.reserve(page.size());
    for (size_t i = 0; i < page.size(); ++i) {
      const PayrollBasis& b = page[i];
      MonthlyAttendance m;
      m.present_days = b.present_days;
      m.late_days = b.late_days;
      m.leave_days = b.leave_days;
      m.absent_days = b.absent_days;
      m.unpaid_leave_days = b.unpaid_leave_days;
      m.overtime_hours = b.overtime_hours;
      Payroll p = ComputePayslip(b.basic_salary, b.allowance, m);
      char number[64];
      // March 2024 with ordinal 7 gives PAY-202403-0007. The widths are minimums, so ordinal 12345
      // prints in full.
      std::snprintf(number, sizeof number, "PAY-%04lld-%04lld",
                    static_cast<long long>(year) * 100 + month,
                    static_cast<long long>(ordinals[i]));
      // Used only on insert. An existing draft keeps its old number, so a repeated run leaves gaps
      // in the numbering.
      p.payroll_number = number;
      p.employee_id = b.employee_id;
      p.period_month = int32_t(month);
      p.period_year = int32_t(year);
      drafts.push_back(std::move(p));
    }
    for (Payroll& row : store_->UpsertPayrolls(drafts)) written.push_back(std::move(row));
  }
  return written;
}

Payroll Service::PayrollByID(int64_t id) const { return store_->PayrollByID(id); }

Payroll Service::ApprovePayroll(int64_t id) const {
  Payroll p = store_->PayrollByID(id);
  if (p.status != "draft") throw errors::New(ErrPayrollNotDraft);
  // The update writes the notes as well, so the ones just read are handed back.
  store_->UpdatePayroll(p.id, p.employee_id, "approved", p.notes);
  p.status = "approved";
  return p;
}

Payroll Service::PayPayroll(const Context& ctx, int64_t id, const PayPayrollInput& in) const {
  std::unique_ptr<database::Tx> tx = begin_();
  // Locked, so a second payment waits and then finds the payslip paid.
  Payroll p = store_->LockPayroll(*tx, id);
  if (p.status != "approved") throw errors::Text(std::string(kNotApproved));
  p.payment_date = in.payment_date.empty()
                       ? timeutil::BusinessClock::FormatDate(loc_.Today())
                       : in.payment_date;
  // Empty notes keep those already on the payslip.
  if (!in.notes.empty()) p.notes = in.notes;
  // A payslip of no pay moves no money, and a journal of 0 is refused: it is
  // paid without one, its date held to the form the journal would ask.
  const bool no_pay = p.net_salary.IsZero();
  if (no_pay && !timeutil::BusinessClock::ParseDate(*p.payment_date)) {
    throw errors::Text(std::string(kPaymentDateFormat));
  }
  if (disburse_ && !no_pay) {
    // A given account code wins. Without one, "cash" picks the first default and any other method,
    // even an empty one, the second.
    const std::string account = !in.account_code.empty()      ? in.account_code
                                : in.payment_method == "cash" ? "1000.01.02"
                                                              : "1000.03.01";
    try {
      // Runs on the same transaction, so the journal and the paid status are committed together.
      disburse_(ctx, *tx, p, account,
                ctx.user ? std::optional<int64_t>(ctx.user->id) : std::nullopt);
    } catch (const std::exception& e) {
      // Accounting's refusal is answered here by its text, whatever answer
      // accounting gives its own value; any other failure stays what it is.
      throw errors::Wrap("gagal mencatat jurnal akuntansi", e,
                         errors::AnsweredKind(e) != nullptr ? &ErrJournalRefused : nullptr);
    }
  }
  std::optional<std::string> stored_date;
  if (timeutil::BusinessClock::ParseDate(*p.payment_date)) stored_date = p.payment_date;
  if (!store_->PayPayroll(*tx, p.id, stored_date, p.notes)) {
    throw errors::Text(std::string(kNotApproved));
  }
  tx->Commit();
  p.status = "paid";
  // Mirrors what was stored, which is no date if the text did not parse.
  p.payment_date = stored_date;
  return p;
}

Page<Payroll> Service::ListPayrolls(const Filter& f) const {
  Page<Payroll> page;
  page.rows = store_->ListPayrolls(f, std::nullopt, page.total);
  return page;
}

Page<Payroll> Service::MyPayrolls(int64_t user_id, const Filter& f) const {
  const Employee me = EmployeeByUser(user_id);
  Filter own = f;
  // A status filter is dropped here, so employees see their payslips in every status.
  own.status.clear();
  Page<Payroll> page;
  page.rows = store_->ListPayrolls(own, me.id, page.total);
  return page;
}

}  // namespace hr
