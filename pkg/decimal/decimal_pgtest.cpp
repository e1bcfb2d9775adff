// Checks decimal against PostgreSQL numeric, the type it is stored as: every
// case is computed here and in SQL and the two must be the same number.
#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"

namespace {

using decimal::Decimal;

// The five columns come back in the order the test indexes them: parsed value, sum, difference,
// product, comparison.
constexpr const char* kArithmeticSql =
    "SELECT $1::numeric::text, ($1::numeric + $2::numeric)::text, ($1::numeric - $2::numeric)::text, "
    "($1::numeric * $2::numeric)::text, "
    "CASE WHEN $1::numeric < $2::numeric THEN -1 WHEN $1::numeric = $2::numeric THEN 0 ELSE 1 END::text";
// numeric's own / picks its result scale from the operands (fewer than 16
// places for large quotients), so the dividend first gets 40 places: the
// quotient is then exact well past the rounding digit.
constexpr const char* kDivisionSql =
    "SELECT round(round($1::numeric, greatest(scale($1::numeric), 40)) / $2::numeric, $3::int)::text, "
    "mod($1::numeric, $2::numeric)::text";
constexpr const char* kDivideByZeroSql = "SELECT ($1::numeric / $2::numeric)::text";
// Floor and ceil ignore the places in $2: 1250 at -2 rounds to 1300 and truncates to 1200, while
// its floor and ceil stay 1250.
constexpr const char* kRoundingSql =
    "SELECT round($1::numeric, $2::int)::text, trunc($1::numeric, $2::int)::text, floor($1::numeric)::text, "
    "ceil($1::numeric)::text";
// SQLSTATE for division by zero; matching the code keeps the test independent of the server's
// message wording.
constexpr const char* kDivisionByZeroState = "22012";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Owns copies of the text, because libpq's pointers die with the PGresult. After a failure cols is
// empty, so callers check sqlstate before indexing it.
struct Row {
  std::string sqlstate;  // empty on success
  std::string error;
  std::vector<std::string> cols;
};

// One connection serves the whole suite. Without a database URL the tests are skipped; with a URL
// that can't be reached they fail.
class DecimalVsPostgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* url = std::getenv("TEST_DATABASE_URL");
    if (url == nullptr || *url == '\0') return;
    // A failed connection still yields an object, so the failure only shows up in SetUp's status
    // check, and the object must be released with PQfinish all the same.
    conn_ = PQconnectdb(url);
  }
  static void TearDownTestSuite() {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
  }

  void SetUp() override {
    // The skip returns from SetUp, so the status check below runs only with a connection object.
    if (conn_ == nullptr) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    ASSERT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
  }

  static Row Query(const char* sql, const std::vector<std::string>& params) {
    // These pointers borrow from params, which has to stay alive and unchanged until PQexecParams
    // returns.
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    // With no parameter types given, the server takes them from the casts in the SQL. Parameters
    // travel as text, and the final 0 asks for text results too.
    Result res(PQexecParams(conn_, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
    Row row;
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
      const char* state = PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
      // Errors raised by libpq itself, such as a lost connection, may carry no SQLSTATE. The
      // placeholder keeps the field non-empty, so such a failure can't pass for success.
      row.sqlstate = state != nullptr ? state : "?????";
      row.error = PQresultErrorMessage(res.get());
      return row;
    }
    // Reading row 0 is enough: the queries here are SELECTs without FROM and give exactly one row.
    for (int i = 0; i < PQnfields(res.get()); ++i) row.cols.emplace_back(PQgetvalue(res.get(), 0, i));
    return row;
  }

  // The same number: PostgreSQL keeps trailing zeros, String() drops them.
  // Our overflow is right only where the exact value needs more digits than a
  // coefficient holds.
  template <class F>
  static void ExpectSame(const char* what, F&& ours, const std::string& theirs) {
    // The operation arrives as a callable so that it runs inside this try; evaluated at the call
    // site, its overflow would escape the check below.
    try {
      EXPECT_EQ(ours().String(), Decimal::Parse(theirs).String()) << what << " (PostgreSQL: " << theirs << ")";
    } catch (const errors::Error& e) {
      // An error of another kind fails here and returns before the digit count is looked at.
      ASSERT_TRUE(errors::Is(e, decimal::ErrOverflow)) << what << ": " << e.what();
      // For example, 9999999999999999999.9999999999999999999 minus -1 needs 20 digits before the
      // point and 19 after it, 39 in all, so overflow is the right answer.
      EXPECT_GT(DigitsNeeded(theirs), decimal::kMaxDigits) << what << " overflowed (PostgreSQL: " << theirs << ")";
    }
  }

  // Digits of the coefficient of text at its smallest scale: no leading zeros,
  // no trailing fractional zeros.
  static int DigitsNeeded(std::string_view text) {
    // Traced: "-0.00700" loses its sign and end zeros, leaving "0.007", which counts as 1 digit.
    // "1200" counts as 4, and any zero as 0.
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    const size_t dot = text.find('.');
    // Only text with a point may lose end zeros, since those of 1200 are part of its value. The
    // point also stops the loop before the text runs out.
    if (dot != std::string_view::npos) {
      while (text.back() == '0') text.remove_suffix(1);
      if (text.back() == '.') text.remove_suffix(1);
    }
    int digits = 0;
    bool leading = true;
    for (char c : text) {
      if (c == '.') continue;
      // Zeros count only once a nonzero digit has been seen, so 0.007 needs 1 digit but 1.007
      // needs 4.
      if (leading && c == '0') continue;
      leading = false;
      ++digits;
    }
    return digits;
  }

  // Null means no database was configured, which SetUp turns into a skip.
  static PGconn* conn_;
};

PGconn* DecimalVsPostgres::conn_ = nullptr;

// Operands stay text so that Parse and the SQL cast read the very same characters.
struct Pair {
  const char *a, *b;
};
const Pair kPairs[] = {
    {"0.1", "0.2"},
    {"1.50", "-1.5"},
    {"-7.25", "3"},
    {"2", "3"},
    {"-2", "3"},
    {"1", "7"},
    {"22", "-7"},
    {"1e10", "3"},
    {"-0.0001", "0.03"},
    {"0.0000000001", "0.0000000003"},
    {"1.5e3", "2.5E-3"},
    {"-1234.5678", "-0.0012"},
    {"1", "0.3"},
    {"0.3", "1"},
    {"0", "5"},
    {"123456789.123456789", "0.000000001"},
    {"99999999999999999999", "0.5"},
    {"12345678901234567890.123456789", "-98765.4321"},
    {"-0.00000000000000000000000000000000000007", "0.0000000000000000000000000000000000003"},
    // Sums and quotients past 38 digits: overflow here, checked against the exact value.
    {"9999999999999999999.9999999999999999999", "-1"},
    {"9999999999999999999.9999999999999999999", "-0.0000000000000000001"},
};

TEST_F(DecimalVsPostgres, ParseAddSubtractMultiplyCompare) {
  for (const auto& p : kPairs) {
    SCOPED_TRACE(std::string(p.a) + " , " + p.b);
    const Decimal a = Decimal::Parse(p.a), b = Decimal::Parse(p.b);
    Row row = Query(kArithmeticSql, {p.a, p.b});
    ASSERT_TRUE(row.sqlstate.empty()) << row.error;
    ExpectSame("parse", [&] { return a; }, row.cols[0]);
    ExpectSame("a + b", [&] { return a + b; }, row.cols[1]);
    ExpectSame("a - b", [&] { return a - b; }, row.cols[2]);
    ExpectSame("a * b", [&] { return a * b; }, row.cols[3]);
    // Built from < and == separately, so both operators have to agree with the SQL CASE.
    const int cmp = a < b ? -1 : (a == b ? 0 : 1);
    EXPECT_EQ(std::to_string(cmp), row.cols[4]);
  }
}

TEST_F(DecimalVsPostgres, DivideAndMod) {
  for (const auto& p : kPairs) {
    const Decimal a = Decimal::Parse(p.a), b = Decimal::Parse(p.b);
    // A zero divisor would make the query fail; DivisionByZeroFailsInBoth covers that case.
    if (b.IsZero()) continue;
    // Negative places round to the left of the point: 1e10 / 3 at -1 is 3333333330.
    for (int32_t places : {16, 2, 0, -1}) {
      SCOPED_TRACE(std::string(p.a) + " / " + p.b + " @ " + std::to_string(places));
      Row row = Query(kDivisionSql, {p.a, p.b, std::to_string(places)});
      ASSERT_TRUE(row.sqlstate.empty()) << row.error;
      ExpectSame("a / b", [&] { return a.Div(b, places); }, row.cols[0]);
      ExpectSame("mod(a, b)", [&] { return a.Mod(b); }, row.cols[1]);
    }
  }
}

TEST_F(DecimalVsPostgres, DivisionByZeroFailsInBoth) {
  // Zero has to be recognised whatever its scale or sign.
  for (const char* zero : {"0", "0.000", "-0"}) {
    SCOPED_TRACE(zero);
    Row row = Query(kDivideByZeroSql, {"1.5", zero});
    EXPECT_EQ(row.sqlstate, kDivisionByZeroState) << row.error;
    try {
      (void)Decimal::Parse("1.5").Div(Decimal::Parse(zero));
      ADD_FAILURE() << "no throw";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, decimal::ErrDivisionByZero)) << e.what();
    }
  }
}

TEST_F(DecimalVsPostgres, RoundTruncateFloorCeil) {
  struct Case {
    const char* x;
    int32_t places;
  };
  const Case cases[] = {
      {"2.5", 0},       {"-2.5", 0},     {"1.005", 2},   {"-1.005", 2},    {"1.0149", 2},
      {"1250", -2},     {"-1350", -2},   {"0.4999", 0},  {"123.456", 5},   {"-0.0001", 2},
      {"99.995", 2},    {"12345.6789", -1}, {"49.99", -2}, {"-9.5", 0},    {"7", 0},
      {"-0.00000000000000000000000000000000000005", 37}, {"99999999999999999999999999999999999.995", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x) + " @ " + std::to_string(c.places));
    const Decimal x = Decimal::Parse(c.x);
    Row row = Query(kRoundingSql, {c.x, std::to_string(c.places)});
    ASSERT_TRUE(row.sqlstate.empty()) << row.error;
    ExpectSame("round", [&] { return x.Round(c.places); }, row.cols[0]);
    ExpectSame("trunc", [&] { return x.Truncate(c.places); }, row.cols[1]);
    ExpectSame("floor", [&] { return x.Floor(); }, row.cols[2]);
    ExpectSame("ceil", [&] { return x.Ceil(); }, row.cols[3]);
  }
}

}  // namespace
