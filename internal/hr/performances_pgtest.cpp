// Appraisals: totals and grades from the scores as sent, the score and
// month checks, one appraisal per employee and month, names on the reads.
#include <boost/json/parse.hpp>

#include "internal/hr/testsupport_pg.hpp"

namespace hr {
namespace {

using testing::HRRoutes;
using Answer = routecall::Answer;

// Drives the appraisal endpoints over HTTP-style calls against a database, checking both answers
// and stored rows. Each test starts with one employee, and Body builds a request for it unless
// another id is given. The scores are spliced in as raw JSON, so a case can send numbers, strings
// or nothing at all. An employee has one appraisal per month, so requests meant to succeed need a
// month of their own.
class PerformanceRoutes : public HRRoutes {
 protected:
  void SetUp() override {
    HRRoutes::SetUp();
    // A skip raised in the base SetUp only leaves that function, so without this check the insert
    // below would still run.
    if (IsSkipped()) return;
    employee_ = Employee("EMP-001");
  }
  std::string Body(int month, const std::string& scores, int64_t employee = 0) {
    return R"({"employee_id":)" + std::to_string(employee ? employee : employee_) +
           R"(,"period_month":)" + std::to_string(month) + R"(,"period_year":2024)" + scores +
           "}";
  }
  int64_t employee_ = 0;
};

// The total is the mean of the four scores to two places: 359.99 / 4 = 89.9975 is answered as 90,
// and 319.98 / 4 = 79.995 as 80. Scores left out count as 0, which still makes a valid appraisal
// with grade D. The limits 0 and 100 themselves are accepted.
TEST_F(PerformanceRoutes, TotalsGradesAndChecks) {
  struct Case {
    std::string scores;
    int status;
    std::string total, grade, message;
  };
  const Case cases[] = {
      {R"(,"kpi_score":90,"attitude_score":90,"teamwork_score":90,"achievement_score":"89.99")",
       201, "90", "A", ""},
      {R"(,"kpi_score":"80","attitude_score":80,"teamwork_score":80,"achievement_score":79.98)",
       201, "80", "B", ""},
      {R"(,"kpi_score":85,"attitude_score":70,"teamwork_score":75,"achievement_score":80)", 201,
       "77.5", "C", ""},
      {R"(,"kpi_score":69.99,"attitude_score":69.99,"teamwork_score":69.99,
          "achievement_score":69.99)", 201, "69.99", "D", ""},
      {R"(,"kpi_score":100,"attitude_score":100,"teamwork_score":100,"achievement_score":100)",
       201, "100", "A", ""},
      {"", 201, "0", "D", ""},
      {R"(,"kpi_score":100.01)", 400, "", "", "scores must be 0-100"},
      {R"(,"achievement_score":-0.01)", 400, "", "", "scores must be 0-100"},
  };
  int month = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scores);
    // The month advances on refused cases too, so the eight cases use months 1 to 8 and never
    // collide.
    const Answer a = Call(admin_, "POST", "/api/v1/hr/performances", Body(month++, c.scores));
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.status != 201) {
      EXPECT_EQ(a.message, c.message);
      continue;
    }
    EXPECT_EQ(a.Data().at("total_score").as_string(), c.total);
    EXPECT_EQ(a.Data().at("grade").as_string(), c.grade);
    EXPECT_EQ(a.Data().at("evaluator_id"), admin_);
    // The create answer omits the names; the read in the next test has them.
    EXPECT_FALSE(a.Data().as_object().contains("employee_name"));
    EXPECT_FALSE(a.Data().as_object().contains("evaluator_name"));
  }
  for (int bad : {0, 13}) {
    const Answer a = Call(admin_, "POST", "/api/v1/hr/performances", Body(bad, ""));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.message, "period_month must be 1-12");
  }
  // Month 1 was taken by the first case, so this hits the one-per-month rule.
  const Answer twice = Call(admin_, "POST", "/api/v1/hr/performances", Body(1, ""));
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.message, "A record with this value already exists.");
  EXPECT_EQ(Call(admin_, "POST", "/api/v1/hr/performances", Body(1, "", 987654)).message,
            "A referenced record does not exist.");
  // Only the six accepted cases left a row; none of the refused requests did.
  EXPECT_EQ(Id("SELECT count(*) FROM performances"), 6);
}

TEST_F(PerformanceRoutes, RewriteReadAndDelete) {
  const Answer made = Call(admin_, "POST", "/api/v1/hr/performances",
                           Body(5, R"(,"kpi_score":"85.555","attitude_score":85,
                                      "teamwork_score":85,"achievement_score":85,"notes":"n")"));
  ASSERT_EQ(made.status, 201) << made.raw;
  // The column rounds the score; the total comes from the score as sent.
  EXPECT_EQ(made.Data().at("kpi_score"), "85.56");
  // (85.555 + 3 * 85) / 4 = 85.13875, answered as 85.14.
  EXPECT_EQ(made.Data().at("total_score"), "85.14");
  const std::string path =
      "/api/v1/hr/performances/" + std::to_string(made.Data().at("id").as_int64());
  const Answer read = Call(admin_, "GET", path);
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.Data().at("employee_name"), "EMP-001");
  EXPECT_EQ(read.Data().at("evaluator_name"), "admin");

  const int64_t other = Employee("EMP-002");
  // The body names another employee and month 13, yet the update succeeds: both are ignored and
  // the appraisal keeps its own. Scores and notes are replaced as a whole, so the three missing
  // scores become 0 and the total is 50 / 4 = 12.5.
  const Answer up = Call(admin_, "PUT", path, Body(13, R"(,"kpi_score":50)", other));
  ASSERT_EQ(up.status, 200) << up.raw;
  EXPECT_EQ(up.Data().at("employee_id"), employee_);
  EXPECT_EQ(up.Data().at("period_month"), 5);
  EXPECT_EQ(up.Data().at("total_score"), "12.5");
  EXPECT_EQ(up.Data().at("grade"), "D");
  EXPECT_EQ(up.Data().at("notes"), "");
  EXPECT_EQ(up.Data().at("employee_name"), "EMP-001");

  const Answer list = Call(admin_, "GET", "/api/v1/hr/performances?per_page=500");
  // A per_page of 500 is not honoured; the answer reports 20.
  EXPECT_EQ(list.body.at("meta").at("pagination").at("per_page"), 20);
  EXPECT_EQ(list.Data().as_array().size(), 1u);

  EXPECT_EQ(Call(admin_, "DELETE", path).status, 204);
  // A deleted appraisal is gone for a second delete and for the update below. An id that is not a
  // number is also answered with 404 rather than 400.
  EXPECT_EQ(Call(admin_, "DELETE", path).status, 404);
  EXPECT_EQ(Call(admin_, "GET", "/api/v1/hr/performances/abc").status, 404);
  EXPECT_EQ(Call(admin_, "PUT", path, Body(5, "")).status, 404);
}

}  // namespace
}  // namespace hr
