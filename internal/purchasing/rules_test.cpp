// The shared rules: date checks, the error answers and the route's id.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/purchasing/errors.hpp"
#include "internal/purchasing/http.hpp"
#include "internal/purchasing/rules.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/decimal/decimal.hpp"

namespace purchasing {
namespace {

// The refused texts fail for different reasons: 29 February outside a leap year (2028 has one,
// 2026 does not), a one-digit month, a time after the date, month 13, no text at all, and a
// leading blank, which is not trimmed away.
TEST(PurchasingDates, ValidateDate) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2026-02-28", true},
      {"2028-02-29", true},
      {"2026-02-29", false},
      {"2026-2-05", false},
      {"2026-02-05T00:00:00Z", false},
      {"2026-13-01", false},
      {"", false},
      {" 2026-02-05", false},
  };
  for (const auto& c : cases) {
    // Names the failing text in the output, since the cases share the same assertions.
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_NO_THROW(ValidateDate("order_date", c.text));
    } else {
      // Written out instead of EXPECT_THROW because the message is compared too; the failure line
      // is reached only when nothing was thrown.
      try {
        ValidateDate("order_date", c.text);
        ADD_FAILURE() << "accepted";
      } catch (const errors::Error& e) {
        EXPECT_STREQ(e.what(), "order_date must be YYYY-MM-DD");
      }
    }
  }
  EXPECT_NO_THROW(ValidateOptionalDate("due_date", std::nullopt));
  EXPECT_NO_THROW(ValidateOptionalDate("due_date", std::string()));
  // Only null and empty text are let through; any other text gets the full check.
  EXPECT_THROW(ValidateOptionalDate("due_date", std::string("x")), errors::Error);
  EXPECT_EQ(DatePtrOrNil(std::string("2026-02-05")), "2026-02-05");
  EXPECT_EQ(DatePtrOrNil(std::string("")), std::nullopt);
  // A day that does not exist gives null here, where ValidateDate would throw.
  EXPECT_EQ(DatePtrOrNil(std::string("2026-02-30")), std::nullopt);
  EXPECT_EQ(DatePtrOrNil(std::nullopt), std::nullopt);
}

// The values carry their answers; the guard turns an overflow into ours.
TEST(PurchasingErrors, Answers) {
  // Wrapping keeps the kind of the inner error, and a third argument to Wrap sets the kind
  // instead. So a bare overflow answers 400 with a fixed sentence, while the same overflow wrapped
  // under ErrPaymentExceedsDebt answers 409 with its own text. Conflicts show the wrap prefix
  // ("pay: ..."); not found and server failures hide it behind a fixed message.
  struct Case {
    const char* name;
    errors::Error err;
    int status;
    const char* code;
    const char* message;
  } cases[] = {
      {"not found", errors::Error(ErrNotFound), 404, "NOT_FOUND", "Not found"},
      {"wrapped not found", errors::Wrap("load order", errors::Error(ErrNotFound)), 404,
       "NOT_FOUND", "Not found"},
      {"not draft", errors::Error(ErrNotDraft), 409, "BUSINESS_RULE_VIOLATION", "po is not draft"},
      {"wrapped conflict", errors::Wrap("pay", errors::Error(ErrPaymentExceedsDebt)), 409,
       "BUSINESS_RULE_VIOLATION", "pay: Jumlah pembayaran melebihi sisa hutang"},
      {"debt not open", errors::Error(ErrDebtNotOpen), 409, "BUSINESS_RULE_VIOLATION",
       "po belum disetujui \u2014 hutang belum ada"},
      {"items", errors::Error(ErrItemsRequired), 400, "VALIDATION_ERROR", "items are required"},
      {"supplier", errors::Error(ErrSupplierRequired), 400, "VALIDATION_ERROR",
       "supplier is required"},
      {"plain", errors::Text("tax_percent must be 0-100"), 400, "VALIDATION_ERROR",
       "tax_percent must be 0-100"},
      {"amount beyond any number", errors::Wrap("total", errors::Error(decimal::ErrOverflow)),
       400, "VALIDATION_ERROR", "One of the submitted numbers is out of range."},
      {"overflow under a value of ours", errors::Wrap("pay", errors::Error(decimal::ErrOverflow),
                                                      &ErrPaymentExceedsDebt),
       409, "BUSINESS_RULE_VIOLATION", "pay: decimal: overflow"},
      {"journal refused", errors::Wrap("posting jurnal pembayaran hutang",
                                       errors::Text("periode terkunci"), &ErrJournalRefused),
       400, "VALIDATION_ERROR", "posting jurnal pembayaran hutang: periode terkunci"},
      {"server's failure", errors::Error(database::ErrScan), 500, "INTERNAL_ERROR",
       "Something went wrong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httpserver::Request req;
    req.request_id = "r1";
    httpserver::Response res;
    // The error is thrown from inside the guarded call, as a handler would do it; Guarded has to
    // catch it and fill the response, since an escaping exception would fail the test.
    Guarded(req, res, [&] { throw c.err; });
    EXPECT_EQ(res.status, c.status);
    auto body = boost::json::parse(res.body);
    EXPECT_EQ(body.at("error").at("code").as_string(), c.code);
    EXPECT_EQ(body.at("error").at("message").as_string(), c.message);
  }
}

// A sign is accepted, and text that is not wholly a number gives 0, so "12abc" is not read as 12.
// Twenty nines exceed 64 bits and stop at the nearest limit instead of wrapping round to some
// other id.
TEST(PurchasingPaths, PathID) {
  struct Case {
    const char* text;
    int64_t id;
  } cases[] = {{"42", 42},
               {"+7", 7},
               {"-3", -3},
               {"abc", 0},
               {"12abc", 0},
               {"99999999999999999999", INT64_MAX},
               {"-99999999999999999999", INT64_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    httpserver::Request req;
    req.path_params.emplace_back("id", c.text);
    EXPECT_EQ(PathID(req), c.id);
  }
}

}  // namespace
}  // namespace purchasing
