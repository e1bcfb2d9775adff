// The answers to finance errors, the date checks, the path id and the payment checks.
#include "internal/finance/invoices/handler.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/finance/errors.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/logger/logger.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// Checks the finance rules that need no database: how errors become HTTP answers, and how dates,
// path ids, payment amounts and methods, buyer ids and due dates are handled. Most tests are
// tables of cases, with SCOPED_TRACE naming the failing row. The error tests build PostgreSQL
// errors by hand and send them through MapFinanceError, and Respond adds the Guarded wrapper
// around it, so the status, code and message checked there are what a client would receive.
database::PgError Pg(std::string sqlstate, std::string constraint, std::string message = "x") {
  database::PgErrorFields f;
  f.severity = "ERROR";
  f.code = std::move(sqlstate);
  f.message = std::move(message);
  f.table = "payments";
  f.constraint = std::move(constraint);
  return database::PgError(std::move(f));
}

// What a client sees of an error answer, plus the number of log lines written on the way.
struct Answer {
  int status = 0;
  std::string code;
  std::string message;
  size_t logged = 0;
};

// Throws err inside Guarded and reads the answer back from the JSON body. list_read picks how an
// error that no finance value covers is answered: as a list read's failure or as a fault in the
// request.
Answer Respond(const errors::Error& err, bool list_read) {
  auto sink = std::make_shared<logger::MemorySink>();
  Request req;
  req.request_id = "rid-1";
  req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info, sink));
  Response res;
  // As a handler meets it: a guard's refusal is named where the statement ran.
  httpresponse::Guarded(
      req, res, list_read ? kListRead : httpresponse::Unanswered::kRequestFault, [&] {
        try {
          throw err;
        } catch (const std::exception& e) {
          MapFinanceError(e);
        }
      });
  Answer a;
  a.status = res.status;
  // The memory sink was handed to the request's logger, so this counts what answering this one
  // error logged.
  a.logged = sink->Lines().size();
  auto body = boost::json::parse(res.body).as_object();
  a.code = std::string(body.at("error").at("code").as_string());
  a.message = std::string(body.at("error").at("message").as_string());
  return a;
}

// Returns the exception instead of letting it escape, so that callers can assert on its absence
// (nullptr) as well as on its text.
std::exception_ptr DateError(std::string_view from, std::string_view to) {
  try {
    ValidateDateRange(from, to);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(Answers, EveryKindOfError) {
  const std::string blocking =
      "accounting period has blocking journal issues: 3 draft journals "
      "remain";
  const std::string range = "date_from must not be after date_to: date must use YYYY-MM-DD format";
  struct Case {
    const char* name;
    errors::Error err;
    int status;
    const char* code;
    std::string message;
    // The answer of a list read, where it differs: a value answers the same
    // under every handler, what no value answers is a list read's 500.
    int list_status = 0;
  };
  // The first row carries both a shift constraint and ErrNotFound, and must answer 409 and not
  // 404: the constraint wins over the value wrapped around it. The rows with a list_status of 500
  // are those that no finance value covers, such as plain text, which is a 400 on a write.
  const Case cases[] = {
      {"closed shift, also under a finance value",
       errors::Wrap("pay invoice", Pg("23514", kShiftOpenConstraint), &ErrNotFound), 409,
       "BUSINESS_RULE_VIOLATION", "Cashier shift is closed; payment cannot be recorded"},
      {"wrapped not found", errors::Wrap("lock invoice 7", errors::New(ErrNotFound)), 404,
       "NOT_FOUND", "Not found"},
      {"forbidden", errors::New(ErrForbidden), 403, "FORBIDDEN", "Forbidden"},
      {"no store scope", errors::New(ErrNoStoreScope), 403, "FORBIDDEN", "Forbidden"},
      {"blocking issues keep their count",
       errors::Error(nullptr, blocking, errors::New(ErrPeriodHasBlockingIssues).Clone()), 409,
       "BUSINESS_RULE_VIOLATION", blocking},
      {"overpayment", errors::New(ErrOverpayment), 409, "BUSINESS_RULE_VIOLATION",
       ErrOverpayment.text},
      {"not invoiceable", errors::New(ErrSONotInvoiceable), 409, "BUSINESS_RULE_VIOLATION",
       "SO must be confirmed or delivered"},
      {"no additional payments", errors::New(ErrPayableTypeNoAdditional), 409,
       "BUSINESS_RULE_VIOLATION", ErrPayableTypeNoAdditional.text},
      {"period locked", errors::New(ErrAccountingPeriodLocked), 409, "BUSINESS_RULE_VIOLATION",
       ErrAccountingPeriodLocked.text},
      {"not payable", errors::New(ErrInvoiceNotPayable), 400, "VALIDATION_ERROR",
       "invoice is not payable"},
      {"invalid period", errors::New(ErrInvalidAccountingPeriod), 400, "VALIDATION_ERROR",
       "invalid accounting period"},
      {"plain text", errors::Text("amount must be >= 1"), 400, "VALIDATION_ERROR",
       "amount must be >= 1", 500},
      {"unique violation",
       errors::Wrap("create invoice", Pg("23505", "invoices_invoice_number_key")), 400,
       "VALIDATION_ERROR", "A record with this value already exists.", 500},
      {"date error", errors::Wrap("date_to", errors::New(ErrInvalidDate)), 400, "VALIDATION_ERROR",
       "date_to: date must use YYYY-MM-DD format"},
      {"unknown database error", errors::Wrap("read", Pg("XX000", "")), 500, "INTERNAL_ERROR",
       "Something went wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Respond(c.err, false);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.message, c.message);
    // The same error again as a list read. A list_status of 0 means the answer's status does not
    // differ.
    Answer l = Respond(c.err, true);
    EXPECT_EQ(l.status, c.list_status ? c.list_status : c.status);
    if (l.status == 500) {
      // A 500 hides the real text from the client, so it has to reach the log instead.
      EXPECT_EQ(l.message, "Something went wrong");
      EXPECT_GE(l.logged, 1u);
    }
  }
  // A range error of the date filters reaches the client whole through both.
  auto err = DateError("2027-02-01", "2027-01-31");
  ASSERT_TRUE(err);
  try {
    std::rethrow_exception(err);
  } catch (const errors::Error& e) {
    EXPECT_EQ(Respond(e, true).message, range);
    EXPECT_EQ(Respond(e, true).status, 400);
  }
}

TEST(MapFinanceError, TurnsTheGuardRefusalsIntoValues) {
  struct Case {
    const char* message;
    const char* constraint;
    const errors::Kind* kind;
  };
  // Known by the constraint the guard names; the message alone maps nothing.
  const Case cases[] = {
      {"shift is not open", "cashier_shift_open", &ErrShiftClosed},
      {"accounting_period_locked", "accounting_period_locked", &ErrAccountingPeriodLocked},
      {"generated_cashflow_immutable", "generated_cashflow_immutable",
       &ErrGeneratedCashflowImmutable},
      {"accounting_period_locked", "", nullptr},
      {"accounting_period_locked!", "accounting_period_locked!", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The SQLSTATE is the same in every row, so only the constraint can decide the mapping.
    const database::PgError pg = Pg("P0001", c.constraint, c.message);
    try {
      try {
        throw errors::Wrap("update cashflow", pg);
      } catch (const std::exception& e) {
        MapFinanceError(e);
      }
    } catch (const errors::Error& mapped) {
      if (c.kind) {
        // Compares addresses: the mapped error must carry the very Kind object, not one with equal
        // text.
        EXPECT_EQ(mapped.KindOf(), c.kind);
      } else {
        // An unmapped error must keep both its database error and the "update cashflow: " prefix
        // added by Wrap.
        EXPECT_EQ(database::AsPgError(mapped)->PgMessage(), c.message) << "passed on unchanged";
        EXPECT_EQ(std::string(mapped.what()).rfind("update cashflow: ", 0), 0u);
      }
    }
  }
}

TEST(DateChecks, AcceptOnlyRealCalendarDates) {
  struct Case {
    const char* from;
    const char* to;
    const char* error;  // "" when accepted
  };
  // An empty bound is left unchecked, and equal bounds form a valid one-day range. 2027-02-30 has
  // the right shape but no such day exists, and 2027-1-05 is refused for its unpadded month.
  const Case cases[] = {
      {"", "", ""},
      {"2028-02-29", "", ""},
      {"2027-01-31", "2027-01-31", ""},
      {"2027-02-30", "", "date_from: date must use YYYY-MM-DD format"},
      {"", "2027-1-05", "date_to: date must use YYYY-MM-DD format"},
      {"", "05-01-2027", "date_to: date must use YYYY-MM-DD format"},
      {"2027-02-01", "2027-01-31",
       "date_from must not be after date_to: date must use YYYY-MM-DD format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " .. " + c.to);
    auto err = DateError(c.from, c.to);
    if (!*c.error) {
      EXPECT_FALSE(err);
      continue;
    }
    ASSERT_TRUE(err);
    try {
      std::rethrow_exception(err);
    } catch (const errors::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
      // Even the reversed range, where both dates are valid, is an ErrInvalidDate; only the text
      // in front differs.
      EXPECT_TRUE(errors::Is(e, ErrInvalidDate));
    }
  }
  EXPECT_EQ(ParseDate("2027-03-02"), date::sys_days(date::year{2027} / 3 / 2));
  // ParseDate does not throw on text it cannot read but falls back to the current time. Taking the
  // clock first makes "not earlier than before" a stable check.
  const auto before = std::chrono::system_clock::now();
  EXPECT_GE(ParseDate("2027-3-2"), before);
  EXPECT_GE(ParseDate(""), before);
}

TEST(PathID, ReadsSignedDecimalsAndNothingElse) {
  // Trailing text voids the whole number, so "12x" gives 0 and not 12. Twenty nines exceed an
  // int64_t, whose maximum has 19 digits, and are held at the limit of their sign.
  const std::pair<const char*, int64_t> cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"abc", 0},
      {"12x", 0},
      {"", 0},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Request req;
    req.path_params.emplace_back("id", text);
    EXPECT_EQ(PathID(req), want);
  }
}

TEST(PaymentChecks, AmountThenMethod) {
  struct Case {
    const char* amount;
    const char* method;
    const char* error;
  };
  // Kept in a named string because the cases hold plain pointers into it.
  const std::string method_text = ErrInvalidPaymentMethod.text;
  // The amount is rounded to two places before the minimum of 1 is applied: 0.995 becomes 1.00 and
  // passes, 0.994 becomes 0.99 and fails. The row with 0.994 and "Cash" breaks both rules and
  // shows that the amount is reported first. Methods match exactly, so a capital letter or a
  // trailing space is refused.
  const Case cases[] = {
      {"1", "cash", ""},
      {"0.995", "kartu", ""},  // rounds to 1.00 first
      {"0.50", "cash", "amount must be >= 1"},
      {"0.994", "Cash", "amount must be >= 1"},
      {"5", "Cash", method_text.c_str()},
      {"5", "gateway", method_text.c_str()},
      {"5", "", method_text.c_str()},
      {"5", "qris ", method_text.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.amount) + " " + c.method);
    try {
      CheckPayment(MoneyAmount(decimal::Decimal::Parse(c.amount)), c.method);
      EXPECT_STREQ(c.error, "");
    } catch (const errors::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // A half cent rounds up, from 33.335 to 33.34, and anything less rounds down.
  EXPECT_EQ(MoneyAmount(decimal::Decimal::Parse("33.335")).String(), "33.34");
  EXPECT_EQ(MoneyAmount(decimal::Decimal::Parse("33.334")).String(), "33.33");
}

TEST(MyCustomerID, ResolvesTheSignedInBuyer) {
  auto handler_with = [](CustomerResolver resolve) {
    // The service may be null because MyCustomerID never uses it. The proof saver is required by
    // the constructor, so it gets a stub that fails the test if called.
    auto h = std::make_shared<InvoiceHandler>(nullptr, [](const Request&) -> std::string {
      ADD_FAILURE() << "no proof is saved here";
      return "";
    });
    if (resolve) h->WithCustomerResolver(std::move(resolve));
    return h;
  };
  Request signed_in;
  auth::User buyer;
  buyer.id = 7;
  auth::ToContext(signed_in, buyer, 1);
  const Request anonymous;

  // Ten times the user id proves that the resolver receives the signed-in user's own id: 7 gives
  // 70.
  auto linked = handler_with([](int64_t user) { return CustomerMatch{user * 10, true}; });
  EXPECT_EQ(linked->MyCustomerID(signed_in), 70);
  // A user without a customer yields 0 and no error, which MyInvoices answers with an empty page.
  auto unlinked = handler_with([](int64_t) { return CustomerMatch{}; });
  EXPECT_EQ(unlinked->MyCustomerID(signed_in), 0);

  struct Case {
    const char* name;
    std::shared_ptr<InvoiceHandler> handler;
    const Request* req;
    std::string error;
  };
  // A missing resolver and a missing user both throw "not found", while the resolver's own error
  // comes through with its text unchanged.
  const Case cases[] = {
      {"no resolver", handler_with(nullptr), &signed_in, "not found"},
      {"no user", linked, &anonymous, "not found"},
      {"resolver failure passes on",
       handler_with([](int64_t) -> CustomerMatch { throw errors::Text("lookup failed"); }),
       &signed_in, "lookup failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.handler->MyCustomerID(*c.req);
      ADD_FAILURE() << "resolved";
    } catch (const errors::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(DueDate, AddsCalendarDaysWithinTheYearsADateCanHold) {
  const auto jan31 = date::year{2027} / 1 / 31;
  EXPECT_EQ(DueDate(jan31, 0), jan31);
  // February 2027 has 28 days, so 30 days from 31 January end on 2 March; the leap year 2028 has
  // one more, which gives 1 March.
  EXPECT_EQ(DueDate(jan31, 30), date::year{2027} / 3 / 2);
  EXPECT_EQ(DueDate(date::year{2028} / 1 / 31, 30), date::year{2028} / 3 / 1);
  EXPECT_EQ(DueDate(jan31, -31), date::year{2026} / 12 / 31);
  // 3,000,000 days are about 8,213 years and would land in the year 10240. That fits the integer
  // arithmetic, so the refusal comes from a limit on the date itself and not just from overflow.
  for (int32_t terms : {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
                        3'000'000}) {
    SCOPED_TRACE(terms);
    EXPECT_THROW(DueDate(jan31, terms), errors::Error);
  }
}

}  // namespace
}  // namespace finance
