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
  EXPECT_EQ(Service::DaySpan("2024-02-28", "2024-03-01"), 3);
  EXPECT_EQ(Service::DaySpan("2024-05-10", "2024-05-10"), 1);
  for (auto [start, end] : {std::pair{"2024-05-10", "2024-05-09"}, {"", "2024-05-09"},
                            {"2024-05-10", "10/05/2024"}, {"2024-02-30", "2024-03-01"}}) {
    SCOPED_TRACE(std::string(start) + " " + end);
    try {
      Service::DaySpan(start, end);
      ADD_FAILURE() << "accepted";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrDateRange));
      EXPECT_STREQ(e.what(), "end_date must be >= start_date");
    }
  }
}

TEST(Rules, GradeBoundsBelongToTheHigherGrade) {
  for (auto [total, grade] : {std::pair{"90", "A"}, {"89.99", "B"}, {"80", "B"}, {"70", "C"},
                              {"69.99", "D"}, {"0", "D"}, {"100", "A"}}) {
    EXPECT_EQ(Service::GradeFor(Decimal::Parse(total)), grade) << total;
  }
}

}  // namespace
}  // namespace hr
