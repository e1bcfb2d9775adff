/*
 * These tests pin down the exact JSON text that described structs are written as, and the values
 * and errors that come from reading JSON into them. Each struct lists its members with
 * BOOST_DESCRIBE_STRUCT, and some add a JSONRules overload, taking a pointer to the struct, that
 * changes how named members are treated. The write tests compare jsonx::ToJSON with literal text
 * or with the tree writer jsonx::Serialize. The read tests turn a body into a tree with Parse,
 * hand it to jsonx::Read and check either the members or the path held by the thrown TypeError.
 */
#include "pkg/jsonx/describe.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace describetest {

// The same small record is used as a vector element, as an optional member and on its own in a
// vector, so a change to its members alters expected text in several tests.
struct Line {
  int64_t product_id = 0;
  decimal::Decimal quantity;
};
BOOST_DESCRIBE_STRUCT(Line, (), (product_id, quantity))

struct Doc {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> note;
  bool active = false;
  double ratio = 0;
  decimal::Decimal total;
  std::optional<decimal::Decimal> discount;
  timeutil::TimePoint created_at{};
  date::year_month_day day{};
  // Written as null in both the literal and the tree comparison; Sample has nothing to set here.
  jsonx::Null city;
  std::vector<Line> lines;
  std::optional<Line> first;
  std::string internal_code;
  std::optional<decimal::Decimal> cost;
  std::vector<std::string> tags;
};
// Keys are written in the order of this list, and the expected strings depend on that order.
BOOST_DESCRIBE_STRUCT(Doc, (),
                      (id, name, note, active, ratio, total, discount, created_at, day, city,
                       lines, first, internal_code, cost, tags))
constexpr auto JSONRules(const Doc*) {
  // cost carries two rules that must both let it through: the permission has to be granted and the
  // value has to be present. With the permission, 3.10 gives "cost":"3.1" and an empty optional
  // gives no key at all.
  return std::array{jsonx::Key("internal_code", "code"), jsonx::OmitEmpty("tags"),
                    jsonx::OnlyWith("cost", "products.view_cost"), jsonx::OmitEmpty("cost")};
}

struct Input {
  std::string name;
  int32_t count = 0;
  std::optional<int64_t> warehouse_id;
  jsonx::Field<std::string> address;
  std::optional<decimal::Decimal> price;
  bool flag = false;
  std::vector<Line> lines;
  std::vector<int64_t> ids;
  std::optional<Line> main;
  std::string renamed;
};
BOOST_DESCRIBE_STRUCT(Input, (),
                      (name, count, warehouse_id, address, price, flag, lines, ids, main, renamed))
constexpr auto JSONRules(const Input*) { return std::array{jsonx::Key("renamed", "other")}; }

// Leaves note, discount, first and tags empty on purpose: the first three have no rule and appear
// as null, while tags disappears through OmitEmpty. Tests that need them filled set them on their
// own copy.
Doc Sample() {
  using namespace std::chrono;
  Doc d;
  d.id = 7;
  d.name = "a<b>&\"c\"";
  d.active = true;
  d.ratio = 0.1;
  // The trailing zeros are there to be dropped: 12.500 is expected back as "12.5", as is 2.0 as
  // "2" further down.
  d.total = decimal::Decimal::Parse("12.500");
  d.created_at = date::sys_days(date::year_month_day{date::year(2024), date::month(5), date::day(1)}) +
                 hours(10) + milliseconds(250);
  d.day = date::year_month_day{date::year(2024), date::month(2), date::day(29)};
  d.lines = {{1, decimal::Decimal::Parse("2.0")}, {2, decimal::Decimal::Parse("0.25")}};
  d.internal_code = "X-1";
  d.cost = decimal::Decimal::Parse("3.10");
  return d;
}

TEST(DescribedWrite, FollowsTheSharedRules) {
  Doc d = Sample();
  // No context is passed, so cost is left out although Sample sets it, and tags is empty. That is
  // why the text ends right after "code".
  EXPECT_EQ(jsonx::ToJSON(d),
            R"({"id":7,"name":"a\u003cb\u003e\u0026\"c\"","note":null,"active":true,"ratio":0.1,)"
            R"("total":"12.5","discount":null,"created_at":"2024-05-01T10:00:00.25Z",)"
            R"("day":"2024-02-29","city":null,"lines":[{"product_id":1,"quantity":"2"},)"
            R"({"product_id":2,"quantity":"0.25"}],"first":null,"code":"X-1"})");
}

TEST(DescribedWrite, MatchesTheTreeWriter) {
  // The same record built as a tree and written by jsonx::Write: the bytes
  // handlers answered before records were described.
  Doc d = Sample();
  d.note = "n";
  d.discount = decimal::Decimal::Parse("-0.50");
  d.first = Line{9, decimal::Decimal::Parse("100")};
  d.created_at = timeutil::TimePoint{};
  // A Boost.JSON object keeps insertion order, so the members have to be added in the order Doc
  // describes them for the bytes to match.
  boost::json::object o;
  o["id"] = 7;
  o["name"] = d.name;
  o["note"] = "n";
  o["active"] = true;
  o["ratio"] = 0.1;
  o["total"] = "12.5";
  o["discount"] = "-0.5";
  o["created_at"] = "1970-01-01T00:00:00Z";
  o["day"] = "2024-02-29";
  o["city"] = nullptr;
  o["lines"] = boost::json::array{boost::json::object{{"product_id", 1}, {"quantity", "2"}},
                                  boost::json::object{{"product_id", 2}, {"quantity", "0.25"}}};
  o["first"] = boost::json::object{{"product_id", 9}, {"quantity", "100"}};
  // The renamed key is used here, and cost and tags are not added, since the described writer
  // leaves both out for this record.
  o["code"] = "X-1";
  EXPECT_EQ(jsonx::ToJSON(d), jsonx::Serialize(o));
}

TEST(DescribedWrite, FormatTimeIsTheTextBetweenTheQuotes) {
  using namespace std::chrono;
  const timeutil::TimePoint base =
      date::sys_days(date::year_month_day{date::year(2024), date::month(5), date::day(1)}) +
      hours(10);
  struct Case {
    timeutil::TimePoint tp;
    std::string want;
  };
  // Trailing zeros of the fraction go, so 120000 microseconds give .12, and a zero fraction loses
  // its dot as well. Parts below a microsecond are cut, not rounded: 999 nanoseconds leave no
  // fraction. The 1969 case covers a negative count since the epoch.
  for (const Case& c : {Case{base, "2024-05-01T10:00:00Z"},
                        Case{base + microseconds(120000), "2024-05-01T10:00:00.12Z"},
                        Case{base + microseconds(1), "2024-05-01T10:00:00.000001Z"},
                        Case{base + nanoseconds(999), "2024-05-01T10:00:00Z"},
                        Case{timeutil::TimePoint{} - seconds(1), "1969-12-31T23:59:59Z"},
                        Case{date::sys_days(date::year_month_day{date::year(2099), date::month(12),
                                                                 date::day(31)}) +
                                 hours(23) + minutes(59) + seconds(59) + microseconds(999999),
                             "2099-12-31T23:59:59.999999Z"},
                        Case{timeutil::TimePoint{} + microseconds(500), "1970-01-01T00:00:00.0005Z"}}) {
    // Both functions are held to one expected text, so the quoted form cannot drift from the bare
    // one.
    EXPECT_EQ(jsonx::FormatTime(c.tp), c.want);
    std::string quoted;
    jsonx::WriteTime(c.tp, quoted);
    EXPECT_EQ(quoted, "\"" + c.want + "\"");
  }
}

TEST(DescribedWrite, PermissionAndOmitEmpty) {
  Doc d = Sample();
  d.tags = {"x"};
  // Grants exactly the permission named in Doc's rule, so a writer that asked for another name
  // would lose cost and fail the first case.
  jsonx::WriteContext yes{[](std::string_view p) { return p == "products.view_cost"; }};
  jsonx::WriteContext no{[](std::string_view) { return false; }};
  struct Case {
    const char* name;
    const jsonx::WriteContext* ctx;
    std::optional<decimal::Decimal> cost;
    const char* tail;
  };
  // A refused permission and a missing context must give the same text: without a context nothing
  // vouches for the reader, so cost stays hidden.
  const Case cases[] = {
      {"allowed", &yes, decimal::Decimal::Parse("3.10"), R"("code":"X-1","cost":"3.1","tags":["x"]})"},
      {"allowed but empty", &yes, std::nullopt, R"("code":"X-1","tags":["x"]})"},
      {"refused", &no, decimal::Decimal::Parse("3.10"), R"("code":"X-1","tags":["x"]})"},
      {"no context", nullptr, decimal::Decimal::Parse("3.10"), R"("code":"X-1","tags":["x"]})"},
  };
  for (const auto& c : cases) {
    d.cost = c.cost;
    std::string out = jsonx::ToJSON(d, c.ctx);
    // The tail includes the closing brace, so it also proves that no key follows the last one
    // shown.
    EXPECT_TRUE(out.ends_with(c.tail)) << c.name << ": " << out;
  }
  // The loop's last case left cost at 3.10, so with tags emptied cost becomes the last member and
  // no comma may trail it.
  d.tags.clear();
  EXPECT_TRUE(jsonx::ToJSON(d, &yes).ends_with(R"("cost":"3.1"})"));
}

// email has the same type as phone but no rule, which makes it the control: a missing email stays
// null while a missing phone becomes "".
struct Contact {
  std::optional<std::string> phone;
  std::optional<std::string> email;
};
BOOST_DESCRIBE_STRUCT(Contact, (), (phone, email))
constexpr auto JSONRules(const Contact*) { return std::array{jsonx::EmptyWhenNull("phone")}; }

TEST(DescribedWrite, EmptyWhenNullWritesAMissingTextAsEmpty) {
  // In the output a missing phone and an empty one look alike, whereas email still tells them
  // apart. The last case shows that the rule does not bypass escaping.
  const std::pair<Contact, const char*> cases[] = {
      {{std::nullopt, std::nullopt}, R"({"phone":"","email":null})"},
      {{"0812", "a@b.c"}, R"({"phone":"0812","email":"a@b.c"})"},
      {{"", ""}, R"({"phone":"","email":""})"},
      {{"<\"x\">", std::nullopt}, R"({"phone":"\u003c\"x\"\u003e","email":null})"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(jsonx::ToJSON(in), want);
}

TEST(DescribedWrite, VectorsOfRecordsAndEmptyVectors) {
  // An empty vector is [] and an empty optional is null; neither is dropped or swapped for the
  // other. The default decimal in the next check is written as "0".
  EXPECT_EQ(jsonx::ToJSON(std::vector<Line>{}), "[]");
  EXPECT_EQ(jsonx::ToJSON(std::vector<Line>{{1, {}}}), R"([{"product_id":1,"quantity":"0"}])");
  EXPECT_EQ(jsonx::ToJSON(std::optional<Line>{}), "null");
}

// Uses Boost's own parser, which throws on bad syntax, so the bodies below must be well-formed
// JSON and wrong only in their types or shape. ParseFirst is not exercised here.
boost::json::value Parse(std::string_view s) { return boost::json::parse(s); }

TEST(DescribedRead, FillsMembersAndTellsAbsentNullAndGivenApart) {
  // Decimals are accepted both as text ("1.50") and as a number (2.5). Members without a key in
  // the body, such as flag here, are allowed to be missing.
  auto in = jsonx::Read<Input>(Parse(
      R"({"name":"A","count":3,"warehouse_id":null,"address":null,"price":"1.50",)"
      R"("lines":[{"product_id":4,"quantity":2.5}],"ids":[1,2],"main":{"product_id":8},"other":"o"})"));
  EXPECT_EQ(in.name, "A");
  EXPECT_EQ(in.count, 3);
  EXPECT_FALSE(in.warehouse_id);
  // A Field keeps three states: key absent, key present with null, and a given value. An optional
  // cannot tell the first two apart, as warehouse_id shows.
  EXPECT_TRUE(in.address.IsNull());
  EXPECT_EQ(in.price->String(), "1.5");
  ASSERT_EQ(in.lines.size(), 1u);
  EXPECT_EQ(in.lines[0].product_id, 4);
  EXPECT_EQ(in.lines[0].quantity.String(), "2.5");
  EXPECT_EQ(in.ids, (std::vector<int64_t>{1, 2}));
  ASSERT_TRUE(in.main);
  EXPECT_EQ(in.main->product_id, 8);
  EXPECT_EQ(in.renamed, "o");

  EXPECT_TRUE(jsonx::Read<Input>(Parse("{}")).address.Absent());
  auto given = jsonx::Read<Input>(Parse(R"({"address":"Jl. 1","price":2})"));
  EXPECT_TRUE(given.address.Given());
  EXPECT_EQ(given.address.value, "Jl. 1");
  EXPECT_EQ(given.price->String(), "2");
  // A body that is just null reads like an empty object, while an array body is refused, as the
  // next test checks.
  EXPECT_EQ(jsonx::Read<Input>(Parse("null")).name, "");
}

TEST(DescribedRead, TypeErrorsNameTheMemberPath) {
  struct Case {
    const char* body;
    const char* field;  // "" for ShapeError
  };
  // 3000000000 is a valid JSON integer but exceeds the int32_t maximum of 2147483647. Paths join
  // member names with dots and give no array index by default, hence "lines.product_id". Malformed
  // decimal text without a rule raises ShapeError, which names no member.
  const Case cases[] = {
      {R"({"name":5})", "name"},
      {R"({"count":"3"})", "count"},
      {R"({"count":3000000000})", "count"},
      {R"({"flag":1})", "flag"},
      {R"({"address":7})", "address"},
      {R"({"lines":{}})", "lines"},
      {R"({"lines":[5]})", "lines"},
      {R"({"lines":[{"product_id":"x"}]})", "lines.product_id"},
      {R"({"ids":["1"]})", "ids"},
      {R"({"main":{"product_id":true}})", "main.product_id"},
      {R"({"main":[]})", "main"},
      {R"({"other":1})", "other"},
      {R"({"price":"abc"})", ""},
      {R"({"lines":[{"quantity":"1,5"}]})", ""},
      {R"([1])", ""},
  };
  for (const auto& c : cases) {
    try {
      jsonx::Read<Input>(Parse(c.body));
      // Reached only when Read did not throw. ADD_FAILURE is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << c.body << " was read";
    } catch (const jsonx::TypeError& e) {
      EXPECT_EQ(e.Field(), c.field) << c.body;
    } catch (const jsonx::ShapeError&) {
      EXPECT_STREQ(c.field, "") << c.body;
    }
  }
}

struct Weighed {
  decimal::Decimal weight;
  std::optional<decimal::Decimal> tare;
};
BOOST_DESCRIBE_STRUCT(Weighed, (), (weight, tare))
constexpr auto JSONRules(const Weighed*) {
  // With this rule, bad decimal text becomes a TypeError carrying the member's path, instead of
  // the ShapeError that price in Input gives.
  return std::array{jsonx::NamedDecimal("weight"), jsonx::NamedDecimal("tare")};
}
// Wraps Weighed in an array so that the paths have two parts. It is unrelated to the rule
// jsonx::Scale used further down.
struct Scale {
  std::vector<Weighed> items;
};
BOOST_DESCRIBE_STRUCT(Scale, (), (items))

TEST(DescribedRead, NamedDecimalsAreTypeErrorsOfTheirMember) {
  auto s = jsonx::Read<Scale>(Parse(R"({"items":[{"weight":"1.50","tare":2},{"tare":null}]})"));
  ASSERT_EQ(s.items.size(), 2u);
  EXPECT_EQ(s.items[0].weight.String(), "1.5");
  EXPECT_EQ(s.items[0].tare->String(), "2");
  // A missing decimal reads as zero, while an optional one given as null holds nothing.
  EXPECT_TRUE(s.items[1].weight.IsZero());
  EXPECT_FALSE(s.items[1].tare.has_value());
  for (const char* body : {R"({"items":[{"weight":"abc"}]})", R"({"items":[{"tare":"1,5"}]})"}) {
    try {
      jsonx::Read<Scale>(Parse(body));
      ADD_FAILURE() << body << " was read";
    } catch (const jsonx::TypeError& e) {
      EXPECT_TRUE(e.Field() == "items.weight" || e.Field() == "items.tare") << body << e.Field();
    }
  }
}

struct Priced {
  decimal::Decimal quantity;
  std::optional<decimal::Decimal> price;
  jsonx::Field<decimal::Decimal> discount;
  decimal::Decimal untouched;
};
BOOST_DESCRIBE_STRUCT(Priced, (), (quantity, price, discount, untouched))
constexpr auto JSONRules(const Priced*) {
  // quantity keeps four decimal places and the Money members two. untouched has no rule and serves
  // as the control.
  return std::array{jsonx::Scale("quantity", 4), jsonx::Money("price"),
                    jsonx::Money("discount")};
}
struct PricedOrder {
  std::vector<Priced> lines;
};
BOOST_DESCRIBE_STRUCT(PricedOrder, (), (lines))

TEST(DescribedRead, ScaledDecimalsAreRoundedOnceToTheirColumn) {
  // Halves go away from zero: 0.00005 becomes 0.0001 and -1.005 becomes -1.01. The number 1.005
  // must give 1.01 too, although the nearest double lies slightly below 1.005, so rounding has to
  // start from its decimal text and not from its binary value.
  const struct {
    const char* body;
    const char* quantity;
    const char* price;
    const char* discount;  // "-" when not given
  } cases[] = {
      {R"({"quantity":"0.00004","price":"0.001"})", "0", "0", "-"},
      {R"({"quantity":"0.00005","price":"0.005"})", "0.0001", "0.01", "-"},
      {R"({"quantity":"-1.00005","price":"-1.005","discount":"2.675"})", "-1.0001", "-1.01",
       "2.68"},
      {R"({"quantity":1.23456789,"price":1.005,"discount":null})", "1.2346", "1.01", "-"},
      {R"({"quantity":"1e20","price":"99999999999999999999.995"})", "100000000000000000000",
       "100000000000000000000", "-"},
      {R"({"quantity":"12","price":"3.1"})", "12", "3.1", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto p = jsonx::Read<Priced>(Parse(c.body));
    EXPECT_EQ(p.quantity.String(), c.quantity);
    ASSERT_TRUE(p.price.has_value());
    EXPECT_EQ(p.price->String(), c.price);
    // "-" stands for both an absent discount and a null one, because Given is false for either.
    EXPECT_EQ(p.discount.Given() ? p.discount.value.String() : "-", std::string(c.discount));
  }
  // Members without the rule keep every place; records in arrays keep their rules.
  const auto o = jsonx::Read<PricedOrder>(
      Parse(R"({"lines":[{"quantity":"2.00005","untouched":"0.12345"},{"price":"0.125"}]})"));
  ASSERT_EQ(o.lines.size(), 2u);
  EXPECT_EQ(o.lines[0].quantity.String(), "2.0001");
  EXPECT_EQ(o.lines[0].untouched.String(), "0.12345");
  EXPECT_EQ(o.lines[1].price->String(), "0.13");
  // Rounding the widest value carries into one more integer digit, and still fits.
  EXPECT_EQ(jsonx::Read<Priced>(Parse(R"({"price":"99999999999999999999999999999999999.999"})"))
                .price->String(),
            "100000000000000000000000000000000000");
}

struct Count {
  int64_t stock = 0;
};
// Under this rule the number must be written as an integer: 2 passes, but 2.0 and 6e3 are refused
// even though their values are whole.
BOOST_DESCRIBE_STRUCT(Count, (), (stock))
constexpr auto JSONRules(const Count*) { return std::array{jsonx::IntegerLiteral("stock")}; }
struct Sheet {
  std::optional<int64_t> limit;
  jsonx::Field<int64_t> parent;
  std::vector<Weighed> items;
  std::vector<Count> counts;
  std::vector<int64_t> ids;
};
BOOST_DESCRIBE_STRUCT(Sheet, (), (limit, parent, items, counts, ids))
constexpr auto JSONRules(const Sheet*) {
  // items is left out of the IndexedPaths rules on purpose, so that one struct shows paths with
  // and without an index.
  return std::array{jsonx::IntegerLiteral("limit"), jsonx::IntegerLiteral("parent"),
                    jsonx::IndexedPaths("counts"), jsonx::IndexedPaths("ids")};
}

TEST(DescribedRead, IntegerLiteralsAndIndexedPaths) {
  // 9223372036854775807 is the largest int64_t. A detour through double would round it, so the
  // exact match proves the integer path.
  auto s = jsonx::Read<Sheet>(Parse(R"({"limit":null,"parent":9223372036854775807,)"
                                    R"("counts":[{"stock":1},{"stock":2}],"ids":[4]})"));
  EXPECT_FALSE(s.limit);
  EXPECT_EQ(s.parent.value, INT64_MAX);
  ASSERT_EQ(s.counts.size(), 2u);
  EXPECT_EQ(s.counts[1].stock, 2);
  // Without the rule a whole double passes as an integer.
  EXPECT_EQ(jsonx::Read<Input>(Parse(R"({"count":3.0})")).count, 3);

  struct Case {
    const char* body;
    const char* field;
  };
  // Indexes count from zero, so "counts.1.stock" is the second element. When the element itself
  // has the wrong type the path stops at the index, as in "counts.1".
  const Case cases[] = {
      {R"({"limit":6e3})", "limit"},
      {R"({"parent":1.5})", "parent"},
      {R"({"limit":"1"})", "limit"},
      {R"({"counts":[{"stock":1},{"stock":2.0}]})", "counts.1.stock"},
      {R"({"counts":[{},5]})", "counts.1"},
      {R"({"ids":[1,2,"3"]})", "ids.2"},
      {R"({"items":[{"weight":1},{"weight":"x"}]})", "items.weight"},  // no rule: no index
  };
  for (const auto& c : cases) {
    try {
      jsonx::Read<Sheet>(Parse(c.body));
      ADD_FAILURE() << c.body << " was read";
    } catch (const jsonx::TypeError& e) {
      EXPECT_EQ(e.Field(), c.field) << c.body;
    }
  }
}

struct Grants {
  std::string role;
  // Being optional, it keeps null and {} apart. Its comparator also differs from the other maps',
  // so both map types are covered.
  std::optional<std::map<std::string, bool, std::less<>>> flags;
  std::map<std::string, std::vector<int64_t>> stores;
  std::map<std::string, bool> extra;
};
BOOST_DESCRIBE_STRUCT(Grants, (), (role, flags, stores, extra))
constexpr auto JSONRules(const Grants*) { return std::array{jsonx::OmitEmpty("extra")}; }

TEST(DescribedMaps, WrittenAsObjectsInKeyOrder) {
  // "z" is inserted before "a" but comes out after it, because std::map iterates in key order.
  // extra is empty and goes away through OmitEmpty.
  Grants g{"gm", std::map<std::string, bool, std::less<>>{{"sales.*", false}, {"a<b>", true}},
           {{"z", {1, 2}}, {"a", {}}}, {}};
  EXPECT_EQ(jsonx::ToJSON(g),
            R"({"role":"gm","flags":{"a\u003cb\u003e":true,"sales.*":false},)"
            R"("stores":{"a":[],"z":[1,2]}})");
  // Three kinds of empty are contrasted: a reset optional map gives null, a cleared map without a
  // rule gives {}, and extra shows up once it has an entry.
  g.flags.reset();
  g.stores.clear();
  g.extra["x"] = true;
  EXPECT_EQ(jsonx::ToJSON(g), R"({"role":"gm","flags":null,"stores":{},"extra":{"x":true}})");
  // The tree writer agrees on escaping and order.
  EXPECT_EQ(jsonx::ToJSON(std::map<std::string, bool>{{"a&", false}, {"b", true}}),
            jsonx::Serialize(boost::json::object{{"a&", false}, {"b", true}}));
}

TEST(DescribedMaps, ReadMemberByMember) {
  auto g = jsonx::Read<Grants>(
      Parse(R"({"flags":{"b.view":true,"a.*":null,"c":false},"stores":{"s":[3,4]}})"));
  ASSERT_TRUE(g.flags);
  // A null entry is kept with the value false; its key is not dropped.
  EXPECT_EQ(*g.flags, (std::map<std::string, bool, std::less<>>{
                          {"a.*", false}, {"b.view", true}, {"c", false}}));
  EXPECT_EQ(g.stores.at("s"), (std::vector<int64_t>{3, 4}));
  EXPECT_FALSE(jsonx::Read<Grants>(Parse(R"({"flags":null})")).flags);
  auto empty = jsonx::Read<Grants>(Parse(R"({"flags":{}})")).flags;
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The map key is appended to the path unchanged, so the single key "a.b" gives "flags.a.b",
  // which looks like two levels. An error inside an entry's array stops at the entry's key.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"flags":[]})", "flags"},
      {R"({"flags":true})", "flags"},
      {R"({"flags":{"a.b":1}})", "flags.a.b"},
      {R"({"flags":{"ok":true,"x":"yes"}})", "flags.x"},
      {R"({"stores":{"s":["1"]}})", "stores.s"},
  };
  for (const auto& [body, field] : bad) {
    try {
      jsonx::Read<Grants>(Parse(body));
      ADD_FAILURE() << body << " was read";
    } catch (const jsonx::TypeError& e) {
      EXPECT_EQ(e.Field(), field) << body;
    }
  }
}

}  // namespace describetest
