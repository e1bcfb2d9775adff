// The envelopes for described records give the bytes of the tree-built ones.
#include "pkg/httpresponse/described.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace describedtest {

struct Row {
  int64_t id = 0;
  std::string name;
  std::optional<decimal::Decimal> price;
};
// The tests compare bodies as text, so the order of the members here must match the order in which
// Tree inserts them.
BOOST_DESCRIBE_STRUCT(Row, (), (id, name, price))

struct Body {
  std::string name;
  int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(Body, (), (name, count))

boost::json::object Tree(const Row& r) {
  boost::json::object o;
  o["id"] = r.id;
  o["name"] = r.name;
  // An absent price stays in the record as null; leaving the member out would change the bytes.
  o["price"] = r.price ? boost::json::value(r.price->String()) : boost::json::value(nullptr);
  return o;
}

TEST(DescribedEnvelope, SameBytesAsTheTreeEnvelopes) {
  // The first name holds an ampersand, so both writers must treat it alike, and the second row
  // covers the absent price.
  std::vector<Row> rows = {{1, "A&B", decimal::Decimal::Parse("10.50")}, {2, "C", std::nullopt}};
  boost::json::array arr;
  for (const auto& r : rows) arr.push_back(Tree(r));

  httpserver::Response described, tree;
  // A vector of Row picks the described template, while the array below picks the tree overload.
  // For both, 41 rows at 20 a page give a last page of (41 + 19) / 20 = 3.
  httpresponse::OKPaginated(described, 200, "rid", rows, 2, 20, 41);
  httpresponse::OKPaginated(tree, 200, "rid", arr, 2, 20, 41);
  EXPECT_EQ(described.body, tree.body);
  EXPECT_EQ(described.status, 200);
  EXPECT_EQ(described.headers.Get("Content-Type"), tree.headers.Get("Content-Type"));

  httpserver::Response one, one_tree;
  httpresponse::OK(one, 201, "rid", rows[0]);
  httpresponse::OK(one_tree, 201, "rid", Tree(rows[0]));
  EXPECT_EQ(one.body, one_tree.body);
  EXPECT_EQ(one.status, 201);
}

struct Totals {
  int64_t count = 0;
  decimal::Decimal sum;
};
BOOST_DESCRIBE_STRUCT(Totals, (), (count, sum))
struct ListMeta {
  Totals summary;
  bool partial = false;
};
BOOST_DESCRIBE_STRUCT(ListMeta, (), (summary, partial))
struct NoMeta {};
// Written as "{}", which leaves an empty string once the braces are cut off, so EndData does not
// reopen meta with a stray comma.
BOOST_DESCRIBE_STRUCT(NoMeta, (), ())

TEST(DescribedEnvelope, MetaMembersFollowTheTreeEnvelope) {
  std::vector<Row> rows = {{1, "A", std::nullopt}};
  boost::json::array arr{Tree(rows[0])};
  httpserver::Response described, tree;
  httpresponse::OKPaginatedWithMeta(described, 200, "rid", rows, 1, 20, 1,
                                    ListMeta{{3, decimal::Decimal::Parse("1.50")}, true});
  // The sum parsed from "1.50" is expected as "1.5", without its trailing zero.
  httpresponse::OKPaginatedWithMeta(
      tree, 200, "rid", arr, 1, 20, 1,
      {{"summary", {{"count", 3}, {"sum", "1.5"}}}, {"partial", true}});
  EXPECT_EQ(described.body, tree.body);

  // A record without members leaves meta as the plain envelope has it.
  httpserver::Response empty, plain;
  httpresponse::OKPaginatedWithMeta(empty, 200, "rid", rows, 1, 20, 1, NoMeta{});
  httpresponse::OKPaginated(plain, 200, "rid", rows, 1, 20, 1);
  EXPECT_EQ(empty.body, plain.body);
}

// The failing cases stop at different points: the empty body before parsing, "{" as incomplete and
// "nope" as invalid JSON in ParseBody, and the last two while the parsed value is read into Body.
TEST(DescribedEnvelope, DecodeAnswersWithTheDecoderMessages) {
  struct Case {
    std::string body;
    bool ok;
    std::string message;
  };
  const Case cases[] = {
      {R"({"name":"x","count":2})", true, ""},
      {"", false, "Request body is required."},
      {"{", false, "Request body is not in the expected format."},
      {"nope", false, "Request body is not valid JSON."},
      {"[]", false, "Request body is not in the expected format."},
      {R"({"count":"2"})", false, "Field \"count\" has the wrong type."},
  };
  for (const auto& c : cases) {
    httpserver::Request req;
    req.body = c.body;
    httpserver::Response res;
    // A fresh record for each case, so no value carries over from the one before.
    Body in;
    EXPECT_EQ(httpresponse::Decode(req, res, in), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(in.name, "x");
      EXPECT_EQ(in.count, 2);
    } else {
      EXPECT_EQ(res.status, 400) << c.body;
      // Parsing the answer undoes the escaping of the quotes around the field name, so the plain
      // message can be compared.
      EXPECT_EQ(boost::json::parse(res.body).at("error").at("message").as_string(), c.message)
          << c.body;
    }
  }
}

}  // namespace describedtest
