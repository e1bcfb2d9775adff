// Path ids and the answers to the catalogue's errors.
#include "internal/catalog/handler.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/catalog/errors.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/database/pgerror.hpp"

namespace catalog {
namespace {

TEST(PathParamID, ReadsSignedDecimalsAndNothingElse) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // The last two rows have 20 digits, more than int64_t can hold, and pin the clamping to the
  // limit on the side of the sign. "12abc" and "0x10" start with valid digits and guard against
  // accepting a numeric prefix.
  const Case cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"abc", 0},
      {"12abc", 0},
      {"", 0},
      {"0x10", 0},
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
  };
  for (const auto& c : cases) {
    httpserver::Request req;
    req.path_params = {{"id", c.text}};
    EXPECT_EQ(PathParamID(req, "id"), c.want) << c.text;
  }
}

struct Mapped {
  int status;
  std::string code;
  std::string message;
};

// Sends an error through the real responder and reads the answer back from the JSON body. A body
// without error.code or error.message makes at() throw, so the test fails instead of comparing
// empty strings.
Mapped Map(const std::exception& err) {
  httpserver::Request req;
  req.request_id = "r1";
  httpserver::Response res;
  httpresponse::Respond(req, res, err);
  auto v = boost::json::parse(res.body);
  return {res.status, std::string(v.at("error").at("code").as_string()),
          std::string(v.at("error").at("message").as_string())};
}

TEST(Answers, EachCatalogueErrorAsDocumented) {
  struct Case {
    errors::ErrorPtr err;
    int status;
    const char* code;
    const char* message;
  };
  database::PgErrorFields unique;
  // PostgreSQL's code for a unique violation; 22001 below is a string too long for its column.
  // Both stem from submitted values and are expected as 400.
  unique.code = "23505";
  database::PgErrorFields too_long;
  too_long.code = "22001";
  database::PgErrorFields odd;
  // Undefined table, a fault of the server and not of the input, so it stands for codes that must
  // end as a plain 500.
  odd.code = "42P01";
  // The errors built in the table are temporaries that die once it is initialised, so each row
  // owns a clone. Cloning through the base reference must keep the database fields, or the 23505
  // row would lose its message.
  auto c = [](const errors::Error& e) { return e.Clone(); };
  // The rows cover kinds with a public message, kinds that show their own text, plain text errors
  // and database errors. Wrapped rows check that the cause is still found under the prefix. A lost
  // connection differs from other internal failures only by its 503 status.
  const Case cases[] = {
      {c(errors::New(ErrNotFound)), 404, "NOT_FOUND", "Not found"},
      {c(errors::New(ErrNameExists)), 409, "CONFLICT", "Already exists"},
      {c(errors::New(ErrCodeExists)), 409, "CONFLICT", "Already exists"},
      {c(errors::New(ErrUnitConfigured)), 409, "CONFLICT", "Already exists"},
      {c(errors::New(ErrBarcodeExists)), 409, "CONFLICT", "Already exists"},
      {c(errors::New(ErrInUse)), 409, "CONFLICT", "Resource is in use"},
      {c(errors::Wrap("line 1", errors::New(ErrUnitRequired))), 422, "BUSINESS_RULE_VIOLATION",
       "line 1: unit is required"},
      {c(errors::New(ErrBaseUnitFactor)), 422, "BUSINESS_RULE_VIOLATION",
       "base unit must have conversion_factor 1"},
      {c(errors::New(ErrUnitNotOfProduct)), 422, "BUSINESS_RULE_VIOLATION",
       "product_unit does not belong to this product"},
      {c(errors::New(ErrBarcodeRequired)), 400, "VALIDATION_ERROR", "barcode is required"},
      {c(errors::Text("name is required")), 400, "VALIDATION_ERROR", "name is required"},
      {c(database::PgError(unique)), 400, "VALIDATION_ERROR",
       "A record with this value already exists."},
      {c(errors::Wrap("product code sequence", database::PgError(too_long))), 400,
       "VALIDATION_ERROR", "One of the submitted values is too long."},
      {c(database::PgError(odd)), 500, "INTERNAL_ERROR", "Something went wrong"},
      {c(errors::Wrap("product code sequence",
                      errors::Error(&database::ErrConnection, "connection refused"))),
       503, "INTERNAL_ERROR", "Something went wrong"},
  };
  for (const auto& tc : cases) {
    Mapped m = Map(*tc.err);
    EXPECT_EQ(m.status, tc.status) << tc.err->what();
    EXPECT_EQ(m.code, tc.code) << tc.err->what();
    EXPECT_EQ(m.message, tc.message) << tc.err->what();
  }
}

}  // namespace
}  // namespace catalog
