// The computed figures of human resources as tables: worked and overtime
// hours, leave day counts, and appraisal totals with their grades.
#include <gtest/gtest.h>

#include "internal/hr/service.hpp"

namespace hr {
namespace {

using namespace std::chrono_literals;
using decimal::Decimal;

TEST(Rules, WorkAndOvertimeHours) {
  struct Case {
    std::chrono::seconds elapsed;
    const char* work;
    const char* overtime;
  };
  // 9h20m is 9.333 hours, so 9.33 worked and 1.33 above eight. Thirty seconds are 0.0083 hours and
  // round up to 0.01, while seventeen are 0.0047 and vanish. A clock-out before the clock-in keeps
  // its negative hours but gives no overtime.
  const Case cases[] = {
      {9h + 20min, "9.33", "1.33"}, {8h + 30min, "8.5", "0.5"},  {8h, "8", "0"},
      {8h + 30s, "8.01", "0.01"},   {8h + 17s, "8", "0"},        {-2h, "-2", "0"},
  };
  const timeutil::TimePoint in(date::sys_days{date::year{2024} / 5 / 10});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed.count());
    const Hours h = Service::ComputeHours(in, in + c.elapsed);
    EXPECT_EQ(h.work, Decimal::Parse(c.work));
    EXPECT_EQ(h.overtime, Decimal::Parse(c.overtime));
  }
}

TEST(Rules, LeaveDaysCountBothEnds) {
  // 2024 is a leap year: 28 February, 29 February and 1 March make three days.
  EXPECT_EQ(Service::DaySpan("2024-02-28", "2024-03-01"), 3);
  EXPECT_EQ(Service::DaySpan("2024-05-10", "2024-05-10"), 1);
  // In turn: an end before its start, an empty start, a date in another format, and a day the
  // calendar lacks. All four must give the same kind and text.
  for (auto [start, end] : {std::pair{"2024-05-10", "2024-05-09"}, {"", "2024-05-09"},
                            {"2024-05-10", "10/05/2024"}, {"2024-02-30", "2024-03-01"}}) {
    SCOPED_TRACE(std::string(start) + " " + end);
    try {
      Service::DaySpan(start, end);
      // Recorded without leaving the loop, so the remaining pairs are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrDateRange));
      EXPECT_STREQ(e.what(), "end_date must be >= start_date");
    }
  }
}

TEST(Rules, GradeBoundsBelongToTheHigherGrade) {
  // 90 is already an A and 89.99 still a B. The totals are parsed as decimals, so no binary
  // rounding can push a value over a bound.
  for (auto [total, grade] : {std::pair{"90", "A"}, {"89.99", "B"}, {"80", "B"}, {"70", "C"},
                              {"69.99", "D"}, {"0", "D"}, {"100", "A"}}) {
    EXPECT_EQ(Service::GradeFor(Decimal::Parse(total)), grade) << total;
  }
}

TEST(Rules, PayslipAmountsToTheCent) {
  struct Case {
    const char *basic, *allowance, *overtime;
    int late, absent, unpaid;
    const char *overtime_pay, *deductions, *employment, *health, *gross, *net;
  };
  // In the first row gross is 5000000 + 500000 + 289017.34 = 5789017.34, and net takes off 250000,
  // 135000 and 50000, leaving 5354017.34. The third row shows one late day costing 25000; the
  // second, two unpaid days costing 190000 each, a twenty-fifth of the basic salary. Where
  // deductions exceed gross, net stops at 0.
  const Case cases[] = {
      {"5000000", "500000", "10", 2, 1, 0, "289017.34", "250000", "135000", "50000", "5789017.34",
       "5354017.34"},
      {"4750000", "250000", "7.5", 0, 0, 2, "205924.86", "380000", "128250", "47500", "5205924.86",
       "4650174.86"},
      {"3333333", "0", "1.25", 1, 0, 0, "24084.78", "25000", "89999.99", "33333.33", "3357417.78",
       "3209084.46"},
      {"1000000", "0", "0", 0, 30, 0, "0", "1200000", "27000", "10000", "1000000", "0"},
      {"0", "100000", "4", 2, 3, 1, "0", "50000", "0", "0", "100000", "50000"},
      {"0", "100000", "0", 5, 0, 0, "0", "125000", "0", "0", "100000", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.basic) + " " + c.overtime);
    MonthlyAttendance m;
    m.overtime_hours = Decimal::Parse(c.overtime);
    m.late_days = c.late;
    m.absent_days = c.absent;
    m.unpaid_leave_days = c.unpaid;
    const Payroll p =
        Service::ComputePayslip(Decimal::Parse(c.basic), Decimal::Parse(c.allowance), m);
    EXPECT_EQ(p.overtime_pay, Decimal::Parse(c.overtime_pay));
    EXPECT_EQ(p.deductions, Decimal::Parse(c.deductions));
    EXPECT_EQ(p.bpjs_ketenagakerjaan, Decimal::Parse(c.employment));
    EXPECT_EQ(p.bpjs_kesehatan, Decimal::Parse(c.health));
    EXPECT_EQ(p.gross_salary, Decimal::Parse(c.gross));
    EXPECT_EQ(p.net_salary, Decimal::Parse(c.net));
    // Tax and bonus stay zero in every row, so the net figures above contain neither.
    EXPECT_TRUE(p.pph21.IsZero());
    EXPECT_TRUE(p.bonus.IsZero());
  }
}

}  // namespace
}  // namespace hr
