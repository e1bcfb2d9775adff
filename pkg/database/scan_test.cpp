// Row reading into described records, on results built by hand with libpq's
// own result constructors (column names, type OIDs and text cells as the
// server would send them).
#include "pkg/database/scan.hpp"

#include <boost/describe/class.hpp>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "pkg/database/pgerror.hpp"

namespace scantest {

// Declared in the same order as kColumns, so an index into that list names the same member here.
// NULL cells are allowed for address, latitude and created_at, the optional members.
struct Item {
  int64_t id = 0;
  std::string code;
  std::optional<std::string> address;
  bool is_active = false;
  std::optional<decimal::Decimal> latitude;
  int32_t position = 0;
  std::optional<timeutil::TimePoint> created_at;
  date::year_month_day day{};
};
// Matching works from this list, not from the struct itself: the column of a member left out here
// would be refused as having no member.
BOOST_DESCRIBE_STRUCT(Item, (), (id, code, address, is_active, latitude, position, created_at, day))

struct Column {
  const char* name;
  uint32_t oid;
};

// A result with the columns and rows given; nullptr cells are NULL.
database::Result Make(const std::vector<Column>& cols,
                      const std::vector<std::vector<const char*>>& rows) {
  PGresult* res = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
  std::vector<PGresAttDesc> attrs;
  for (const auto& c : cols) {
    // The third zero marks text format, and c.oid is what the type check looks at. libpq copies
    // the descriptors and their names into the result, so attrs may go away on return.
    attrs.push_back(PGresAttDesc{const_cast<char*>(c.name), 0, 0, 0, c.oid, -1, -1});
  }
  PQsetResultAttrs(res, static_cast<int>(attrs.size()), attrs.data());
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const char* v = rows[r][c];
      // A length of -1 makes the cell NULL, while "" has length 0 and stays an empty text. libpq
      // takes a row index no higher than the present row count, so rows have to be added in
      // ascending order.
      PQsetvalue(res, static_cast<int>(r), static_cast<int>(c), const_cast<char*>(v),
                 v ? static_cast<int>(strlen(v)) : -1);
    }
  }
  return database::Result(res);
}

// Tests pick entries by position, such as kColumns[4] for latitude and kColumns[7] for day, so
// reordering this list means changing those indexes.
const std::vector<Column> kColumns = {{"id", 20},        {"code", 1043},    {"address", 25},
                                      {"is_active", 16}, {"latitude", 1700}, {"position", 23},
                                      {"created_at", 1184}, {"day", 1082}};

struct Number {
  int64_t id = 0;
};
BOOST_DESCRIBE_STRUCT(Number, (), (id))

// Integers of up to 18 digits are read directly, longer ones as before: both
// give the same values and refuse the same text.
TEST(ScanRecords, IntegersReadWholeAndRefuseWhatIsNoInteger) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;  // nullopt: refused
  };
  // INT64_MAX and INT64_MIN have 19 digits, one more than the longest text read directly.
  // 9223372036854775808 is one past INT64_MAX and must be refused, not wrapped to a negative
  // number.
  const Case cases[] = {
      {"0", 0},
      {"-1", -1},
      {"007", 7},
      {"999999999999999999", 999999999999999999},
      {"-999999999999999999", -999999999999999999},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {"12a", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto res = Make({{"id", 20}}, {{c.text}});
    if (c.want) {
      EXPECT_EQ(database::ScanFirst<Number>(res)->id, *c.want);
    } else {
      EXPECT_ANY_THROW(database::ScanFirst<Number>(res));
    }
  }
}

TEST(ScanRecords, ReadsByNameInAnyColumnOrder) {
  // Columns in another order than the members.
  std::vector<Column> cols = {kColumns[7], kColumns[1], kColumns[0], kColumns[2],
                              kColumns[3], kColumns[4], kColumns[5], kColumns[6]};
  // The cells follow cols, not Item: the id "5" stands third. In the second row address, latitude
  // and created_at are NULL and must come out as nullopt.
  auto res = Make(cols, {{"2024-02-29", "GDG-001", "5", "Jl. <1>", "t", "-6.200000", "3",
                          "2024-05-01 10:20:30.5+07"},
                         {"2024-03-01", "GDG-002", "6", nullptr, "f", nullptr, "4", nullptr}});
  auto items = database::ScanAll<Item>(res);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 5);
  EXPECT_EQ(items[0].code, "GDG-001");
  EXPECT_EQ(items[0].address, "Jl. <1>");
  EXPECT_TRUE(items[0].is_active);
  EXPECT_EQ(items[0].latitude->String(), "-6.2");
  EXPECT_EQ(items[0].position, 3);
  using namespace std::chrono;
  // 10:20:30.5 at +07 is 03:20:30.5 UTC: the offset has to be subtracted and the half second kept.
  EXPECT_EQ(*items[0].created_at,
            date::sys_days(date::year_month_day{date::year(2024), date::month(5), date::day(1)}) +
                hours(3) + minutes(20) + seconds(30) + milliseconds(500));
  EXPECT_EQ(items[0].day, (date::year_month_day{date::year(2024), date::month(2), date::day(29)}));
  EXPECT_FALSE(items[1].address);
  EXPECT_FALSE(items[1].latitude);
  EXPECT_FALSE(items[1].created_at);

  auto first = database::ScanFirst<Item>(res);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 5);
  EXPECT_EQ(database::Scan<Item>(res[1]).code, "GDG-002");
}

TEST(ScanRecords, StatementAndRecordThatDisagreeFailOnFirstRun) {
  auto without = [](const char* name) {
    std::vector<Column> cols;
    for (const auto& c : kColumns) {
      if (std::string_view(c.name) != name) cols.push_back(c);
    }
    return cols;
  };
  // Keeps the name and changes the type OID, so the match by name succeeds and the type check
  // alone can fail.
  auto retyped = [](const char* name, uint32_t oid) {
    std::vector<Column> cols = kColumns;
    for (auto& c : cols) {
      if (std::string_view(c.name) == name) c.oid = oid;
    }
    return cols;
  };
  std::vector<Column> surplus = kColumns;
  surplus.push_back({"city", 25});
  struct Case {
    const char* name;
    std::vector<Column> cols;
    const char* message;
  };
  // Each message is looked for as a part of the error text, so some stop early. The name
  // scantest::Item is cut out of __PRETTY_FUNCTION__, so moving or renaming the struct changes
  // these texts.
  const Case cases[] = {
      {"missing", without("latitude"),
       "record scantest::Item member latitude, column \"latitude\": no such column"},
      {"surplus", surplus, "record scantest::Item, column \"city\": column has no member"},
      {"text into integer", retyped("id", 25),
       "record scantest::Item member id, column \"id\": column type does not fit"},
      {"int8 into int32", retyped("position", 20),
       "record scantest::Item member position, column \"position\": column type"},
      {"float into decimal", retyped("latitude", 701), "member latitude"},
      {"timestamp without zone", retyped("created_at", 1114), "member created_at"},
      {"number into text", retyped("code", 1700), "member code"},
  };
  for (const auto& c : cases) {
    // Checked before any row is read: an empty result fails the same way.
    auto res = Make(c.cols, {});
    try {
      database::ScanAll<Item>(res);
      ADD_FAILURE() << c.name << ": scanned";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, database::ErrScan)) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

struct Stamp {
  timeutil::TimePoint at{};
  std::optional<timeutil::TimePoint> gone;
};
BOOST_DESCRIBE_STRUCT(Stamp, (), (at, gone))

TEST(ScanRecords, TimesSentAsEpochMicroseconds) {
  // A bigint cell counts microseconds since the epoch: 1714533630500000 is 1714533630.5 seconds,
  // or 2024-05-01 03:20:30.5 UTC. The -1 checks a time before 1970.
  auto res = Make({{"at", 20}, {"gone", 20}},
                  {{"1714533630500000", nullptr}, {"-1", "1714533630500001"}});
  auto rows = database::ScanAll<Stamp>(res);
  ASSERT_EQ(rows.size(), 2u);
  using namespace std::chrono;
  const auto at = date::sys_days(date::year_month_day{date::year(2024), date::month(5),
                                                      date::day(1)}) +
                  hours(3) + minutes(20) + seconds(30) + milliseconds(500);
  EXPECT_EQ(rows[0].at, at);
  EXPECT_FALSE(rows[0].gone);
  EXPECT_EQ(rows[1].at, timeutil::TimePoint(microseconds(-1)));
  EXPECT_EQ(*rows[1].gone, at + microseconds(1));
  // Other integer widths are not times.
  EXPECT_THROW(database::ScanAll<Stamp>(Make({{"at", 23}, {"gone", 20}}, {})), errors::Error);
}

TEST(ScanRecords, NullInAMemberThatIsNotOptional) {
  // Four cells are NULL, and three of them go to optional members. That leaves code as the one the
  // error has to name.
  auto res = Make(kColumns, {{"1", nullptr, nullptr, "t", nullptr, "1", nullptr, "2024-01-01"}});
  try {
    database::ScanAll<Item>(res);
    ADD_FAILURE() << "scanned";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, database::ErrScan));
    EXPECT_NE(std::string(e.what()).find("member code, column \"code\": NULL"), std::string::npos)
        << e.what();
  }
}

TEST(ScanRecords, NumericsSentAsText) {
  std::vector<Column> cols = kColumns;
  // The text type passes the column check, so whether a cell holds a number comes out when its row
  // is read.
  cols[4].oid = 25;  // latitude::text
  auto rows = database::ScanAll<Item>(
      Make(cols, {{"1", "A", nullptr, "t", "-6.200000", "1", nullptr, "2024-01-01"},
                  {"2", "B", nullptr, "t", nullptr, "1", nullptr, "2024-01-01"}}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].latitude->String(), "-6.2");
  EXPECT_FALSE(rows[1].latitude);
  // Text that is no number fails on its row, never reads as zero.
  try {
    database::ScanAll<Item>(
        Make(cols, {{"1", "A", nullptr, "t", "abc", "1", nullptr, "2024-01-01"}}));
    ADD_FAILURE() << "scanned";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, database::ErrScan));
    EXPECT_NE(std::string(e.what()).find("bad numeric \"abc\""), std::string::npos) << e.what();
  }
}

// The type of parts has no column reader, and KindOf would stop the build on it. SpecOf asks
// Computed first, so naming the member in ComputedMembers is what lets this record compile.
struct Line {
  int64_t id = 0;
  std::vector<int64_t> parts;  // filled after the read
  bool low = false;            // derived
};
BOOST_DESCRIBE_STRUCT(Line, (), (id, parts, low))
constexpr auto ComputedMembers(const Line*) {
  // Found by argument-dependent lookup on const Line*, so it has to live in Line's namespace. A
  // name here that is no described member stops the build in Plan's constructor.
  return std::array<std::string_view, 2>{"parts", "low"};
}

TEST(ScanRecords, ComputedMembersAreNoColumns) {
  auto rows = database::ScanAll<Line>(Make({{"id", 20}}, {{"4"}}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 4);
  EXPECT_TRUE(rows[0].parts.empty());
  EXPECT_FALSE(rows[0].low);
  // A column named after a computed member has no member to go to.
  try {
    // Type 16 would fit a bool member, so the refusal comes from low being computed, not from its
    // type.
    database::ScanAll<Line>(Make({{"id", 20}, {"low", 16}}, {}));
    ADD_FAILURE() << "scanned";
  } catch (const errors::Error& e) {
    EXPECT_NE(std::string(e.what()).find("column \"low\": column has no member"), std::string::npos)
        << e.what();
  }
}

TEST(ScanRecords, EnumsAndOtherUserTypesReadAsText) {
  struct Case {
    uint32_t oid;
    bool fits;
  };
  // 16500 stands for a user-made type, whose OID the database hands out at creation. Fits cannot
  // list such numbers beforehand and has to take them as text, while still refusing the known
  // types marked false.
  const Case cases[] = {{25, true},   {1043, true}, {1042, true}, {2950, true}, {3802, true},
                        {16500, true}, {20, false}, {16, false},  {1700, false}, {1184, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(database::scan::Fits(database::ColumnKind::kText, c.oid), c.fits) << c.oid;
  }
}

}  // namespace scantest
