// The error answers of human resources as one table: each value bare and
// wrapped with a prefix, a refused field with its details, and what falls
// through to the shared safe-error step.
#include <gtest/gtest.h>

#include <string>

#include "internal/hr/errors.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/database/pgerror.hpp"
#include "tests/support/routecall.hpp"

namespace hr {
namespace {

// Runs one error through the real response step and reads back what a client would get. Each call
// builds its own request and response, so nothing carries over between cases. The parameter is
// std::exception, which lets the kinds of this package, plain texts and database errors share the
// helper.
routecall::Answer AnswerOf(const std::exception& err) {
  httpserver::Request req = routecall::NewRequest("GET", "/", "");
  httpserver::Response res;
  httpresponse::Respond(req, res, err);
  return routecall::Read(res);
}

TEST(Answers, EachValueWithItsStatusCodeAndText) {
  struct Case {
    const errors::Kind* kind;
    int status;
    std::string code;
    bool whole_text;  // the wrapped error keeps its prefix in the message
    std::string fixed;
  };
  // A row either keeps the error's own text (whole_text true, fixed unused) or answers with a
  // fixed sentence. The first three rows are of the second sort: ErrEmployeeRequired must look the
  // same as ErrNotFound, and a number collision must show no more than a general 500.
  const Case cases[] = {
      {&ErrNotFound, 404, "NOT_FOUND", false, "Not found"},
      {&ErrEmployeeRequired, 404, "NOT_FOUND", false, "Not found"},
      {&ErrEmployeeNumberCollision, 500, "INTERNAL_ERROR", false, "Something went wrong"},
      {&ErrDuplicate, 409, "BUSINESS_RULE_VIOLATION", true, ""},
      {&ErrAlreadyClockedIn, 409, "BUSINESS_RULE_VIOLATION", true, ""},
      {&ErrNotClockedIn, 409, "BUSINESS_RULE_VIOLATION", true, ""},
      {&ErrLeaveNotPending, 409, "BUSINESS_RULE_VIOLATION", true, ""},
      {&ErrPayrollNotDraft, 409, "BUSINESS_RULE_VIOLATION", true, ""},
      {&ErrLeaveForOther, 403, "FORBIDDEN", true, ""},
      {&ErrSelfApproval, 409, "BUSINESS_RULE_VIOLATION", true, ""},
      {&ErrDateRange, 400, "VALIDATION_ERROR", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind->text);
    const errors::Error bare = errors::New(*c.kind);
    const errors::Error wrapped = errors::Wrap("approve 7", bare);
    for (const errors::Error* e : {&bare, &wrapped}) {
      const routecall::Answer a = AnswerOf(*e);
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.code, c.code);
      // With whole_text the expected message follows the error at hand, so the wrapped one must
      // arrive with "approve 7: " in front. Otherwise the prefix must not reach the client.
      EXPECT_EQ(a.message, c.whole_text ? std::string(e->what()) : c.fixed);
      // Details may be absent or null. The presence test comes first because at() throws on a
      // missing key.
      EXPECT_FALSE(a.body.at("error").as_object().contains("details") &&
                   !a.body.at("error").at("details").is_null());
    }
  }
  // Spelled out as a literal, since the loop compares with what() and would follow a change in how
  // prefixes are joined.
  EXPECT_EQ(errors::Wrap("approve 7", errors::New(ErrDuplicate)).Message(),
            "approve 7: duplicate value");
}

TEST(Answers, RefusedFieldNamesItsRule) {
  // The general text goes in the message, while the exact rule sits in details, in a list under
  // the field's name.
  const routecall::Answer a = AnswerOf(FieldRefused(kTooLong, "name", "at most 100 characters"));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.code, "VALIDATION_ERROR");
  EXPECT_EQ(a.message, kTooLong);
  EXPECT_EQ(a.body.at("error").at("details").at("name").at(0).as_string(),
            "at most 100 characters");
  // A journal accounting refused: its text, whatever answer accounting gives.
  const errors::Kind answered_elsewhere{"periode terkunci", {423, httpresponse::kConflict}};
  // The inner kind carries 423 and a conflict code, yet the outer ErrJournalRefused decides the
  // status and code. The text still joins both parts.
  const routecall::Answer journal = AnswerOf(errors::Wrap(
      "gagal mencatat jurnal akuntansi", errors::New(answered_elsewhere), &ErrJournalRefused));
  EXPECT_EQ(journal.status, 400);
  EXPECT_EQ(journal.code, "VALIDATION_ERROR");
  EXPECT_EQ(journal.message, "gagal mencatat jurnal akuntansi: periode terkunci");
}

TEST(Answers, OtherErrorsGoThroughTheSafeErrorStep) {
  // An error without a kind of its own is answered as a 400 with its text unchanged.
  routecall::Answer plain = AnswerOf(errors::Text("name is required"));
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.code, "VALIDATION_ERROR");
  EXPECT_EQ(plain.message, "name is required");

  // The status of a database error depends on its SQLSTATE. A check violation is the client's to
  // correct, so it gives 400, but with a general sentence in place of the database's wording.
  database::PgErrorFields check;
  check.code = "23514";
  check.message = "violates check constraint";
  routecall::Answer refused = AnswerOf(database::PgError(check));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.message, "One of the submitted values is not allowed.");

  database::PgErrorFields other;
  other.code = "XX000";
  routecall::Answer internal = AnswerOf(database::PgError(other));
  EXPECT_EQ(internal.status, 500);
  EXPECT_EQ(internal.message, "Something went wrong");
}

}  // namespace
}  // namespace hr
