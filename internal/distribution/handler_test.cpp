// The distribution error answer: each named value with its status, code and
// text, through any wrapping; anything else through the shared safe-error step.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "internal/distribution/handler.hpp"
#include "internal/distribution/service.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/http.hpp"

namespace distribution {
namespace {

// One error answer taken apart for comparison; has_details records only that the key is present,
// whatever it holds.
struct Answered {
  int status = 0;
  std::string code;
  std::string message;
  bool has_details = false;
};

// Calls httpresponse::Respond directly, with no Handler, route or database, and reads back the
// JSON it wrote. A body without an error object, a code or a message makes at() throw, so the test
// fails there instead of comparing empty strings.
Answered Respond(const std::exception& err) {
  httpserver::Request req;
  req.request_id = "rid-1";
  httpserver::Response res;
  httpresponse::Respond(req, res, err);
  auto body = boost::json::parse(res.body);
  // e refers into body, so the strings are copied out before body goes out of scope.
  const auto& e = body.at("error").as_object();
  return {res.status, std::string(e.at("code").as_string()),
          std::string(e.at("message").as_string()), e.contains("details")};
}

TEST(RespondErr, NamedValuesAnswerWithTheirStatusCodeAndText) {
  struct Case {
    // Points at the named value itself; the expected message is read from it, so rewording a text
    // leaves the table valid while a changed status or code fails its row.
    const errors::Kind* kind;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {&ErrShipmentExceedsRemaining, 409, "BUSINESS_RULE_VIOLATION"},
      {&ErrInsufficientStock, 409, "BUSINESS_RULE_VIOLATION"},
      {&ErrDONotShippable, 409, "BUSINESS_RULE_VIOLATION"},
      {&ErrShipmentClosed, 409, "BUSINESS_RULE_VIOLATION"},
      {&ErrDONotDispatchable, 409, "BUSINESS_RULE_VIOLATION"},
      {&ErrSalesOrderCancelled, 409, "BUSINESS_RULE_VIOLATION"},
      {&ErrSONotFulfillable, 409, "BUSINESS_RULE_VIOLATION"},
      {&ErrOpenDeliveryOrder, 409, "BUSINESS_RULE_VIOLATION"},
      {&ErrNothingShipped, 409, "BUSINESS_RULE_VIOLATION"},
      {&ErrSheetShared, 422, "BUSINESS_RULE_VIOLATION"},
      {&ErrSalesOrderRequired, 400, "VALIDATION_ERROR"},
      {&ErrItemsRequired, 400, "VALIDATION_ERROR"},
      {&ErrQuantityInvalid, 400, "VALIDATION_ERROR"},
      {&ErrItemNotOnSalesOrder, 400, "VALIDATION_ERROR"},
      {&ErrItemNotOnDeliveryOrder, 400, "VALIDATION_ERROR"},
      {&ErrFleetRequired, 400, "VALIDATION_ERROR"},
      {&ErrShipmentNotOfDO, 400, "VALIDATION_ERROR"},
      {&ErrPriorityInvalid, 400, "VALIDATION_ERROR"},
      {&ErrWarehouseRequired, 400, "VALIDATION_ERROR"},
      {&ErrPlateNumberRequired, 400, "VALIDATION_ERROR"},
      {&ErrVehicleNameRequired, 400, "VALIDATION_ERROR"},
      {&ErrTrackingStatusInvalid, 400, "VALIDATION_ERROR"},
      {&ErrTrackingSourceInvalid, 400, "VALIDATION_ERROR"},
      {&ErrPositionInvalid, 400, "VALIDATION_ERROR"},
      {&ErrAccuracyInvalid, 400, "VALIDATION_ERROR"},
      {&ErrEventTimeFuture, 400, "VALIDATION_ERROR"},
      {&ErrQueryRequired, 400, "VALIDATION_ERROR"},
      // These three reach the shared step, which answers them the same way.
      {&ErrNameRequired, 400, "VALIDATION_ERROR"},
      {&ErrPODNotWired, 400, "VALIDATION_ERROR"},
      {&ErrPODBadURL, 400, "VALIDATION_ERROR"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure; the EXPECT checks don't stop the loop, so later rows still run.
    SCOPED_TRACE(c.kind->text);
    Answered a = Respond(errors::Error(*c.kind));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.message, c.kind->text);
    EXPECT_FALSE(a.has_details);
    // Wrapped, the answer keeps its status and shows the whole text.
    Answered w = Respond(errors::Wrap("shipment 7", errors::Error(*c.kind)));
    // The 409 and 422 rows prove that the kind survives wrapping: an error without a named kind
    // gets 400, as the next test shows, so a 400 row would pass here either way.
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.message, std::string("shipment 7: ") + c.kind->text);
  }
}

TEST(RespondErr, NotFoundNeverRepeatsItsTextAndTheRestIsTheSharedStep) {
  Answered nf = Respond(errors::Wrap("delivery order 9", errors::Error(ErrNotFound)));
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.code, "NOT_FOUND");
  // The fixed message replaces the whole wrapped text, so "delivery order 9" stays out of the
  // answer.
  EXPECT_EQ(nf.message, "Not found");
  // The same text without the identity is not a not-found.
  Answered plain = Respond(errors::Text("not found"));
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.code, "VALIDATION_ERROR");
  EXPECT_EQ(plain.message, "not found");
  // Colons alone don't make a wrapped kind: this is plain text, answered with 400 and its words
  // unchanged.
  Answered other = Respond(errors::Text("DO number sequence: seq do: boom"));
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.message, "DO number sequence: seq do: boom");
}

TEST(Numbers, MonthAndAtLeastSixCounterDigits) {
  // The day leaves no trace in the number; only 2026 and April do, as 202604.
  const date::year_month_day april{date::year{2026}, date::April, date::day{30}};
  EXPECT_EQ(Service::Number(april, 1), "DO-202604-000001");
  EXPECT_EQ(Service::Number(april, 999999), "DO-202604-999999");
  // Six digits is a minimum width, not a limit. The numbered insert in repository.cpp pads with
  // greatest(6, length) to match, since lpad to 6 would cut 1000000 to 100000, an earlier number.
  EXPECT_EQ(Service::Number(april, 1000000), "DO-202604-1000000");
}

}  // namespace
}  // namespace distribution
