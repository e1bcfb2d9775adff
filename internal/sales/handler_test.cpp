// The handler helpers: the guard and the answers of the sales values, the
// integer readers and the buyer's ownership of an order.
#include "internal/sales/handler_support.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <span>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/logger/logger.hpp"

namespace sales {
namespace {

using httpserver::Request;
using httpserver::Response;

// A database error as a statement on sales_orders would raise it. The cases vary only the SQLSTATE
// and the constraint name; none of them expects the raw text "refused" in an answer.
database::PgError Pg(std::string sqlstate, std::string constraint) {
  database::PgErrorFields f;
  f.severity = "ERROR";
  f.code = std::move(sqlstate);
  f.message = "refused";
  f.table = "sales_orders";
  f.constraint = std::move(constraint);
  return database::PgError(std::move(f));
}

// What a guarded body left behind. The defaults double as "nothing written": code, message and
// body are filled only when the response has a body. The log lines are kept apart, as they never
// reach the client.
struct Answer {
  int status = 0;
  std::string code;
  std::string message;
  boost::json::object body;
  std::vector<std::string> log;
};

// What the handlers' guard answers for a body that throws err (none: a body
// that returns), thrown by the body itself or by a port it calls.
Answer Respond(const errors::Error* err, bool from_port = false) {
  // The logger writes to memory and is put on the request before the guard runs, so that the lines
  // logged for a failure can be counted and read afterwards.
  auto sink = std::make_shared<logger::MemorySink>();
  Request req;
  req.request_id = "rid-1";
  req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info, sink));
  Response res;
  Guarded(req, res, [&] {
    if (err == nullptr) return;
    // With from_port the error leaves through FromPort, which gives a value of another domain a
    // different answer from the one it carries. Otherwise the throw below hands the guard the
    // error as it is.
    if (from_port) FromPort([&] { throw *err; });
    throw *err;
  });
  Answer a;
  a.status = res.status;
  a.log = sink->Lines();
  // An empty body is not valid JSON, so it is left unparsed for the case that throws nothing. For
  // any other body, at() throws on a missing key, which fails the test instead of comparing empty
  // strings.
  if (!res.body.empty()) {
    a.body = boost::json::parse(res.body).as_object();
    a.code = std::string(a.body.at("error").at("code").as_string());
    a.message = std::string(a.body.at("error").at("message").as_string());
  }
  return a;
}

// One failure and its answer.
struct Case {
  const char* name;
  errors::Error err;
  int status;
  const char* code;
  std::string message;
};

// Each case gets its own request, response and log through Respond, so no case can colour the
// next. The checks are EXPECT and not ASSERT: a wrong status still shows the code and message, and
// the later cases still run.
void ExpectAnswers(std::span<const Case> cases, bool from_port) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Respond(&c.err, from_port);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.message, c.message);
    // Only the error object: no details, no meta.
    EXPECT_EQ(a.body.size(), 1u);
    // Respond has already read code and message from this object, so a size of two proves there is
    // no third member.
    EXPECT_EQ(a.body.at("error").as_object().size(), 2u);
  }
}

// Written out in full, so that a change to the wording the client sees fails the closed-shift
// cases.
const std::string kShiftClosed = "Cashier shift is closed; use the authorized correction workflow";

// Walks the order in which an answer is chosen: the closed-shift constraint first, then the
// outermost sales value in the chain, then the shared step for database errors and plain text. A
// value either keeps the text wrapped around it, as in "update order: lock: order is not draft",
// or always answers with its fixed message, as ErrNotFound does.
TEST(Guarded, AnswersEveryErrorAsOneTable) {
  // Shares its SQLSTATE with the "another check constraint" case below. One is answered 409 and
  // the other 400, so it is the constraint name that marks a closed shift.
  const auto shift_guard = Pg("23514", "cashier_shift_open");
  const Case cases[] = {
      // The closed-shift guard first, whatever sales value wraps it.
      {"closed shift", errors::Wrap("cancel order", shift_guard), 409, "BUSINESS_RULE_VIOLATION",
       kShiftClosed},
      {"closed shift under a sales value", errors::Wrap("cancel order", shift_guard, &ErrNotFound),
       409, "BUSINESS_RULE_VIOLATION", kShiftClosed},
      {"another check constraint",
       errors::Wrap("update status", Pg("23514", "sales_orders_status_check")), 400,
       "VALIDATION_ERROR", "One of the submitted values is not allowed."},
      // Each named value, bare.
      {"not found", errors::New(ErrNotFound), 404, "NOT_FOUND", "Not found"},
      {"gateway disabled", errors::New(ErrGatewayDisabled), 503, "INTERNAL_ERROR",
       "Payment gateway is unavailable"},
      {"void admin only", errors::New(ErrVoidAdminOnly), 403, "FORBIDDEN",
       ErrVoidAdminOnly.text},
      {"fulfilment forbidden", errors::New(ErrFulfilmentForbidden), 403, "FORBIDDEN",
       ErrFulfilmentForbidden.text},
      {"void not pos", errors::New(ErrVoidNotPOS), 409, "BUSINESS_RULE_VIOLATION",
       ErrVoidNotPOS.text},
      {"pickup payment", errors::New(ErrPickupPaymentNotAllowed), 409, "BUSINESS_RULE_VIOLATION",
       ErrPickupPaymentNotAllowed.text},
      {"unpaid transfer", errors::New(ErrUnpaidTransfer), 409, "BUSINESS_RULE_VIOLATION",
       ErrUnpaidTransfer.text},
      {"gateway not allowed", errors::New(ErrGatewayNotAllowed), 400, "VALIDATION_ERROR",
       ErrGatewayNotAllowed.text},
      {"invalid status", errors::New(ErrInvalidStatus), 409, "BUSINESS_RULE_VIOLATION",
       "invalid order status"},
      {"not draft", errors::New(ErrNotDraft), 409, "BUSINESS_RULE_VIOLATION",
       "order is not draft"},
      {"cannot cancel", errors::New(ErrCannotCancel), 409, "BUSINESS_RULE_VIOLATION",
       "order cannot be cancelled"},
      {"has payments", errors::New(ErrHasPayments), 409, "BUSINESS_RULE_VIOLATION",
       "order already has payments \u2014 cancel is not allowed; use the return/refund flow"},
      {"order cancelled", errors::New(ErrOrderCancelled), 409, "BUSINESS_RULE_VIOLATION",
       "order is cancelled"},
      {"stock insufficient", errors::New(ErrStockInsufficient), 409, "BUSINESS_RULE_VIOLATION",
       "stock insufficient"},
      {"voucher not usable", errors::New(ErrVoucherNotUsable), 409, "BUSINESS_RULE_VIOLATION",
       "voucher is not usable"},
      {"items required", errors::New(ErrItemsRequired), 400, "VALIDATION_ERROR",
       "items are required"},
      {"customer required", errors::New(ErrCustomerRequired), 400, "VALIDATION_ERROR",
       "customer is required"},
      {"invalid checkout", errors::New(ErrInvalidCheckout), 400, "VALIDATION_ERROR",
       "invalid checkout"},
      // The three values without an answer of their own go to the shared step.
      {"customer code taken", errors::New(ErrCustomerCodeTaken), 400, "VALIDATION_ERROR",
       "customer code already taken"},
      {"snap reference unknown", errors::New(ErrSnapRefUnknown), 400, "VALIDATION_ERROR",
       "snap order reference unknown to the gateway"},
      {"gateway timeout", errors::New(ErrGatewayTimeout), 400, "VALIDATION_ERROR",
       "payment gateway request timed out"},
      // Whole-text values keep the text added around them.
      {"checkout refusal",
       errors::WithText(ErrInvalidCheckout, "invalid checkout: choose an active warehouse"), 400,
       "VALIDATION_ERROR", "invalid checkout: choose an active warehouse"},
      {"wrapped twice", errors::Wrap("update order", errors::Wrap("lock", errors::New(ErrNotDraft))),
       409, "BUSINESS_RULE_VIOLATION", "update order: lock: order is not draft"},
      // Fixed messages stay fixed when wrapped.
      {"wrapped not found", errors::Wrap("load customer 7", errors::New(ErrNotFound)), 404,
       "NOT_FOUND", "Not found"},
      {"wrapped gateway disabled", errors::Wrap("snap token", errors::New(ErrGatewayDisabled)),
       503, "INTERNAL_ERROR", "Payment gateway is unavailable"},
      // Two values in one chain answer by the outer one.
      {"outer value before an inner one",
       errors::Wrap("reserve", errors::New(ErrNotFound), &ErrStockInsufficient), 409,
       "BUSINESS_RULE_VIOLATION", "reserve: not found"},
      {"unknown error", errors::Text("quantity must be positive"), 400, "VALIDATION_ERROR",
       "quantity must be positive"},
      {"unique violation", errors::Wrap("insert order", Pg("23505", "sales_orders_so_number_key")),
       400, "VALIDATION_ERROR", "A record with this value already exists."},
      {"other database error", errors::Wrap("read order", Pg("42P01", "")), 500, "INTERNAL_ERROR",
       "Something went wrong"},
  };
  // Thrown by the body itself, so the sales values reach the guard without passing FromPort.
  ExpectAnswers(cases, false);
}

// Both errors must be logged although their answers differ: the unique violation is a 400 the
// caller can act on, the other a 500 whose message tells nothing. The request id ties the log line
// to the request.
TEST(Guarded, DatabaseErrorsAreLoggedWithTheRequestID) {
  const auto unique = errors::Wrap("insert order", Pg("23505", "sales_orders_so_number_key"));
  const auto other = errors::Wrap("read order", Pg("42P01", ""));
  for (const errors::Error* err : {&unique, &other}) {
    Answer a = Respond(err);
    // ASSERT, because the next line reads the first element and an empty log would be read out of
    // bounds.
    ASSERT_EQ(a.log.size(), 1u);
    auto line = boost::json::parse(a.log[0]).as_object();
    EXPECT_EQ(line.at("msg").as_string(), "database_error");
    EXPECT_EQ(line.at("level").as_string(), "ERROR");
    EXPECT_EQ(line.at("request_id").as_string(), "rid-1");
  }
  // A sales value is answered without a log line.
  const auto mapped = errors::New(ErrCannotCancel);
  EXPECT_TRUE(Respond(&mapped).log.empty());
}

// A body that returns normally must write its own status and body. The guard adds no default
// success, so the status stays 0.
TEST(Guarded, NoErrorWritesNothing) {
  Answer a = Respond(nullptr);
  EXPECT_EQ(a.status, 0);
  EXPECT_TRUE(a.body.empty());
}

// A value of another domain that carries its own answer there.
const errors::Kind kForeignRefusal{"shift belongs to another store",
                                   {404, httpresponse::kNotFound, "Not found"}};

// kForeignRefusal carries a 404 with "Not found", yet the cases expect a 400 with the error's own
// text, added words included. Seeing a 404 here would mean that the other domain's answer had
// leaked through the port.
TEST(Guarded, ValuesOfOtherDomainsAnswerAsSalesAnswersThemThroughAPort) {
  // The two refusals sit under the same foreign value and part ways by constraint: this one ends
  // as the 409 of a closed shift, the unique violation below as a 400 with the shared message.
  const auto shift_guard = Pg("23514", "cashier_shift_open");
  const auto unique = Pg("23505", "cashier_shifts_number_key");
  const Case cases[] = {
      // Its own answer gives way to sales' answer of a failure without a value.
      {"foreign value", errors::New(kForeignRefusal), 400, "VALIDATION_ERROR",
       "shift belongs to another store"},
      {"foreign value wrapped", errors::Wrap("lock shift", errors::New(kForeignRefusal)), 400,
       "VALIDATION_ERROR", "lock shift: shift belongs to another store"},
      // A database refusal under it is still answered through the shared messages.
      {"foreign value over a refused statement",
       errors::Wrap("write entry", unique, &kForeignRefusal), 400, "VALIDATION_ERROR",
       "A record with this value already exists."},
      {"foreign value over a broken connection",
       errors::Wrap("write entry", errors::New(database::ErrConnection), &kForeignRefusal), 503,
       "INTERNAL_ERROR", "Something went wrong"},
      // The closed-shift guard wins over the foreign value.
      {"closed shift under a foreign value",
       errors::Wrap("refund", shift_guard, &kForeignRefusal), 409, "BUSINESS_RULE_VIOLATION",
       kShiftClosed},
      // A failure without a value passes unchanged.
      {"plain failure", errors::Text("drawer is busy"), 400, "VALIDATION_ERROR",
       "drawer is busy"},
  };
  // Passing true is what sends the errors through FromPort; thrown directly they would skip the
  // step this test is about.
  ExpectAnswers(cases, true);
}

// Recast exchanges the value an error carries while its text stays the same. The foreign value
// sits one level down, under "refund", so the test also shows that Recast removes it from inside
// the chain and not only from the top.
TEST(Guarded, RecastKeepsTheTextAndTheUnansweredCause) {
  const auto inner = errors::Wrap("write entry", Pg("23505", "k"), &kForeignRefusal);
  const errors::Error outer = errors::Wrap("refund", inner);
  const errors::Error got = Recast(outer, ErrOtherDomain);
  EXPECT_STREQ(got.what(), outer.what());
  EXPECT_TRUE(errors::Is(got, ErrOtherDomain));
  EXPECT_FALSE(errors::Is(got, kForeignRefusal));
  // ErrOtherDomain is in the chain at this point, so it must not count as a value with an answer
  // of its own.
  EXPECT_EQ(errors::AnsweredKind(got), nullptr);
  // The database error has to survive the exchange, or a refused statement below a foreign value
  // would lose its shared message.
  EXPECT_NE(database::AsPgError(got), nullptr);
  // A value with nothing below it leaves no cause.
  EXPECT_EQ(Recast(errors::New(kForeignRefusal), ErrOtherDomain).Cause(), nullptr);
}

// Runs each text through both readers, since they part only beyond the range: 9223372036854775808
// is one above the maximum, which ParseID reads as the maximum and ParseInt64Ptr as none.
TEST(HandlerHelpers, IntegerReaders) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The id column holds 0 both for the text "0" and for text that is no number; only the ptr
  // column tells the two apart.
  struct Case {
    const char* text;
    int64_t id;
    std::optional<int64_t> ptr;
  };
  const Case cases[] = {
      {"12", 12, 12},
      {"12abc", 0, std::nullopt},
      {" 12", 0, std::nullopt},
      {"12 ", 0, std::nullopt},
      {"", 0, std::nullopt},
      {"abc", 0, std::nullopt},
      {"0", 0, 0},
      {"-5", -5, -5},
      {"+7", 7, 7},
      {"+-7", 0, std::nullopt},
      {"-", 0, std::nullopt},
      {"1.5", 0, std::nullopt},
      {"9223372036854775807", kMax, kMax},
      {"9223372036854775808", kMax, std::nullopt},
      {"-9223372036854775809", kMin, std::nullopt},
  };
  for (const auto& c : cases) {
    // The text is printed in quotes so that a failure on " 12" or "12 " can be told from one on
    // "12".
    EXPECT_EQ(ParseID(c.text), c.id) << '"' << c.text << '"';
    EXPECT_EQ(ParseInt64Ptr(c.text), c.ptr) << '"' << c.text << '"';
  }
  Request req;
  // The whole text must be a number: the leading 12 is not taken as an id, which would open a
  // different record from the one named.
  req.path_params = {{"id", "12abc"}};
  EXPECT_EQ(PathID(req), 0);
  req.path_params = {{"id", "42"}};
  EXPECT_EQ(PathID(req), 42);
}

// The id is fixed at 77, which the ownership test compares with the id the resolver was asked for.
// Role and application access vary because the two together decide whether the caller counts as a
// buyer.
std::shared_ptr<const auth::User> MakeUser(std::string role, std::string access) {
  auto u = std::make_shared<auth::User>();
  u->id = 77;
  u->role = std::move(role);
  u->application_access = std::move(access);
  u->is_active = true;
  return u;
}

// Checks both the outcome and whether the resolver was asked, because callers who are not buyers
// must pass without a lookup. A buyer role alone does not settle it: with "erp" access the caller
// is still held to own orders, with "ecommerce_admin" or "platform" not.
TEST(HandlerHelpers, AuthorizeBuyerOrder) {
  // A kind apart from ErrNotFound, so that a failed lookup can be told from a refusal.
  const errors::Kind resolver_down{"customer lookup failed"};
  // The resolver below answers 5 when it finds a customer, so an order of customer 5 is the
  // caller's own and one of customer 6 is not.
  constexpr int64_t kOwn = 5;
  constexpr int64_t kForeign = 6;
  enum Resolver { kNone, kFinds, kFindsNothing, kFails };
  enum Outcome { kAllowed, kNotFound, kResolverError };
  struct Case {
    const char* name;
    std::shared_ptr<const auth::User> user;
    Resolver resolver;
    int64_t order_customer;
    Outcome outcome;
    bool asks;  // whether the resolver is consulted
  };
  // The order's customer is picked so that each outcome has one possible cause. Callers allowed
  // without a lookup get a foreign order, which ownership could not explain; buyers with no
  // customer or no resolver get customer 5, so a mismatch of ids is not what refuses them.
  const Case cases[] = {
      {"no user", nullptr, kFinds, kForeign, kAllowed, false},
      {"staff", MakeUser("sales", "erp"), kFinds, kForeign, kAllowed, false},
      {"buyer, own order", MakeUser("buyer", "ecommerce"), kFinds, kOwn, kAllowed, true},
      {"buyer, foreign order", MakeUser("buyer", "ecommerce"), kFinds, kForeign, kNotFound, true},
      {"customer role", MakeUser("customer", "ecommerce"), kFinds, kForeign, kNotFound, true},
      {"b2b client role", MakeUser("b2b_client", "ecommerce"), kFinds, kForeign, kNotFound, true},
      {"buyer role in the back office", MakeUser("buyer", "erp"), kFinds, kForeign, kNotFound,
       true},
      {"buyer as storefront administrator", MakeUser("buyer", "ecommerce_admin"), kFinds,
       kForeign, kAllowed, false},
      {"buyer with platform access", MakeUser("buyer", "platform"), kFinds, kForeign, kAllowed,
       false},
      {"buyer without a linked customer", MakeUser("buyer", "ecommerce"), kFindsNothing, kOwn,
       kNotFound, true},
      {"resolver fails", MakeUser("buyer", "ecommerce"), kFails, kOwn, kResolverError, true},
      {"no resolver", MakeUser("buyer", "ecommerce"), kNone, kOwn, kNotFound, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so the count starts at zero for each case, and before the
    // resolver, which captures both by reference.
    int calls = 0;
    int64_t asked = 0;
    CustomerResolver resolver;
    if (c.resolver != kNone) {
      resolver = [&](const Context& ctx, int64_t user_id) -> std::optional<int64_t> {
        ++calls;
        asked = user_id;
        // Compares pointers, not fields: the context must share the very user object that was put
        // on the request.
        EXPECT_EQ(ctx.user.get(), c.user.get());
        if (c.resolver == kFails) throw errors::New(resolver_down);
        if (c.resolver == kFindsNothing) return std::nullopt;
        return kOwn;
      };
    }
    Request req;
    // Without a user nothing is put on the request, and AuthorizeBuyerOrder returns before it
    // looks at the resolver.
    if (c.user) auth::ToContext(req, c.user, 1);
    // Being allowed shows only as a normal return, so it is the starting value and a caught error
    // replaces it.
    Outcome got = kAllowed;
    try {
      AuthorizeBuyerOrder(resolver, req, c.order_customer);
    } catch (const errors::Error& e) {
      // An error of neither kind has no outcome of its own and ends as kAllowed. The failure added
      // below keeps it from passing in a case that expects the caller to be allowed.
      got = errors::Is(e, ErrNotFound) ? kNotFound
            : errors::Is(e, resolver_down) ? kResolverError
                                           : kAllowed;
      if (got == kAllowed) {
        ADD_FAILURE() << "unexpected error " << e.what();
      }
    }
    EXPECT_EQ(got, c.outcome);
    EXPECT_EQ(calls > 0, c.asks);
    // asked keeps its initial 0 when the resolver was not called, so the id is compared only after
    // a call.
    if (calls > 0) {
      EXPECT_EQ(asked, 77);
    }
  }
}

}  // namespace
}  // namespace sales
