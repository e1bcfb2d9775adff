// The built-in report definitions and the reading of template bodies, without
// a database.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <set>
#include <string>

#include "internal/reports/templates/body.hpp"
#include "internal/reports/templates/service.hpp"
#include "pkg/jsonx/describe.hpp"
#include "tests/support/routecall.hpp"

namespace templates {
namespace {

namespace json = boost::json;

// The definitions are registered by an explicit call on a service built with a null pointer, so
// each test starts from its own fresh set and may only use what works without that dependency.
Service Registry() {
  Service s(nullptr);
  s.RegisterDefaultDefinitions();
  return s;
}

TEST(Definitions, RegistryHoldsTheTwentyFourBuiltInReports) {
  const Service s = Registry();
  const auto all = s.Definitions();
  ASSERT_EQ(all.size(), 24u);
  // A set drops duplicates, so comparing its size with 24 after the loop proves that no two
  // definitions share a code.
  std::set<std::string> codes;
  int with_sample = 0;
  for (const auto& d : all) {
    codes.insert(d.code);
    const json::value v = json::parse(jsonx::ToJSON(d));
    // Asserted rather than expected, because the lookups below need the key. It must be written
    // even for a report without a sample, where its value is null.
    ASSERT_TRUE(v.as_object().contains("sample_data")) << d.code;
    if (d.sample_data) {
      ++with_sample;
      EXPECT_TRUE(v.at("sample_data").at("company").is_object()) << d.code;
    } else {
      EXPECT_TRUE(v.at("sample_data").is_null()) << d.code;
    }
    // The two sides are compared as booleans, so the check works both ways: every parameter of
    // invoice-print must carry the key, and no parameter of another report may.
    for (const auto& p : v.at("parameters").as_array()) {
      // Only a parameter with a description carries the key.
      EXPECT_EQ(p.as_object().contains("description"),
                d.code == "invoice-print") << d.code;
    }
  }
  EXPECT_EQ(codes.size(), 24u);
  EXPECT_EQ(with_sample, 4);
  // Codes that are not registered, the empty one included, must give a null pointer.
  for (const char* unknown : {"b2b-order", "transaction-list", "shift-list", ""}) {
    EXPECT_EQ(s.Definition(unknown), nullptr) << unknown;
  }
}

TEST(Definitions, ParametersOfNamedReports) {
  const Service s = Registry();
  struct Case {
    const char* code;
    std::vector<std::tuple<std::string, std::string, bool>> params;  // name, type, required
  };
  const Case cases[] = {
      {"invoice-print", {{"invoice_id", "integer", true}}},
      {"receipt-print", {{"id", "integer", true}}},
      {"stock-card", {{"product_id", "integer", false}}},
      {"profit-loss", {{"period", "string", false}}},
      {"cashflow-statement", {{"period", "string", false}}},
      {"sales-summary", {{"year", "integer", false}, {"month", "integer", false}}},
      {"consolidated-report", {{"year", "integer", false}}},
      {"trial-balance", {{"date_from", "date", false}, {"date_to", "date", false}}},
  };
  for (const auto& c : cases) {
    const ReportDefinition* d = s.Definition(c.code);
    ASSERT_NE(d, nullptr) << c.code;
    // The sizes are asserted first because the loop below indexes both lists. The order of the
    // parameters is checked along with their content.
    ASSERT_EQ(d->parameters.size(), c.params.size()) << c.code;
    for (size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(d->parameters[i].name, std::get<0>(c.params[i])) << c.code;
      EXPECT_EQ(d->parameters[i].type, std::get<1>(c.params[i])) << c.code;
      EXPECT_EQ(d->parameters[i].required, std::get<2>(c.params[i])) << c.code;
    }
  }
  // Dereferenced without a check: the loop above has already asserted that invoice-print exists,
  // and a failed assertion leaves the test.
  const json::value inv = json::parse(jsonx::ToJSON(*s.Definition("invoice-print")));
  EXPECT_EQ(inv.at("parameters").at(0).at("description"), "ID faktur penjualan");
  EXPECT_EQ(inv.at("sample_data").at("items").as_array().size(), 3u);
}

// The readers are called directly with this request, so no routing takes place and only the body
// text varies between cases.
httpserver::Request Body(const std::string& body) {
  return routecall::NewRequest("POST", "/api/v1/reports/templates", body);
}

TEST(Bodies, DocumentsKeepTheirTextAndNullMeansGivenOnlyAtCreation) {
  // Chosen so that parsing and writing it again would show: 1.50 and 2.0e3 have spellings a number
  // type loses, and b appears twice.
  const std::string doc = R"({"b": 1.50, "a": [1, 2.0e3], "b": "<x>"})";
  CreateTemplateInput c = ReadCreateBody(Body(
      R"({"report_code":"stock-card","template_data":)" + doc + R"(,"sample_data":null})"));
  EXPECT_EQ(c.report_code, "stock-card");
  ASSERT_TRUE(c.template_data);
  EXPECT_EQ(c.template_data->text, doc);
  // At creation an explicit null counts as given and is kept as the text "null". The update below
  // treats the same null as absent.
  ASSERT_TRUE(c.sample_data);
  EXPECT_EQ(c.sample_data->text, "null");
  // Written back compact, with the markup characters escaped.
  std::string out;
  // Only the spacing between tokens goes. Both b members and the spelling of the numbers survive.
  jsonx::WriteRaw(c.template_data->text, out);
  EXPECT_EQ(out, R"({"b":1.50,"a":[1,2.0e3],"b":"\u003cx\u003e"})");

  UpdateTemplateInput u = ReadUpdateBody(
      Body(R"({"name":null,"description":"","template_data":null,"sample_data":{"k":1}})"));
  EXPECT_FALSE(u.name);
  // An empty string is a value, unlike null, so an update can tell clearing the description from
  // leaving it alone.
  ASSERT_TRUE(u.description);
  EXPECT_EQ(*u.description, "");
  EXPECT_FALSE(u.template_data);
  ASSERT_TRUE(u.sample_data);
  EXPECT_EQ(u.sample_data->text, R"({"k":1})");

  // A repeated key keeps its last value; an escaped key is still found.
  c = ReadCreateBody(Body(R"({"report_code":"a","report\u005fcode":"b","name":"x y"})"));
  EXPECT_EQ(c.report_code, "b");
  EXPECT_FALSE(c.template_data);
  // A null body gives nothing.
  c = ReadCreateBody(Body("null"));
  EXPECT_EQ(c.report_code, "");
}

// Covers empty and blank text, broken JSON, top-level values other than an object, wrong field
// types and an escaped NUL inside a string. A bare null is not among them, since the creation
// reader accepts it.
TEST(Bodies, UnreadableBodiesAreRefused) {
  for (const char* body : {"", "   ", "{", "[]", "\"x\"", "12", R"({"name": 5})",
                           R"({"description": ["a"]})", R"({"status": true})",
                           R"({"name": "a\u0000b"})"}) {
    EXPECT_THROW(ReadCreateBody(Body(body)), BadBody) << body;
    EXPECT_THROW(ReadUpdateBody(Body(body)), BadBody) << body;
  }
  // Keys a body does not know are ignored, whatever their type.
  EXPECT_THROW(ReadCreateBody(Body(R"({"report_code": {"a": 1}})")), BadBody);
  // report_code is no field of an update, so the object that creation refuses just above passes
  // here.
  EXPECT_NO_THROW(ReadUpdateBody(Body(R"({"report_code": {"a": 1}, "other": [1]})")));
}

}  // namespace
}  // namespace templates
