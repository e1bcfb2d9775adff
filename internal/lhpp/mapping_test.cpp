// The answers to the sheets' errors, one row per recognised form; finance's
// values as the payment port hands them on (AsSheetError).
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/finance/errors.hpp"
#include "internal/lhpp/errors.hpp"
#include "internal/lhpp/handler.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/routecall.hpp"

namespace lhpp {
namespace {

// The message carries the word "secret" because the loop below searches every raw answer for it.
// Reword it without that word and the leak check would pass whatever the answer held.
database::PgError SecretPg(const char* code) {
  return database::PgError({.severity = "ERROR", .code = code, .message = "secret detail"});
}

// The rows outlive the temporaries they are built from, so each overload returns an owned copy,
// held by its base so that one column takes all three types.
std::shared_ptr<const std::exception> Own(const errors::Error& e) { return e.Clone(); }
// The copy is made as a PgError, not as its base, so the SQLSTATE code is still there when the
// answer is chosen.
std::shared_ptr<const std::exception> Own(const database::PgError& e) {
  return std::make_shared<database::PgError>(e);
}
// A class derived from runtime_error with no overload of its own would be sliced to a plain
// runtime_error here and lose its kind.
std::shared_ptr<const std::exception> Own(const std::runtime_error& e) {
  return std::make_shared<std::runtime_error>(e);
}

TEST(Answers, EveryFormAsTheTableSays) {
  struct Case {
    std::string name;
    std::shared_ptr<const std::exception> err;
    int status;
    std::string code;
    std::string message;
  };
  // Same kind as the plain "sheet not found" row but with its own text and a cause. Its row
  // expects the bare "LHPP tidak ditemukan", so the detail about user 7 must stay out of the
  // answer.
  const errors::Error inactive(&ErrGroupNotFound,
                               "LHPP tidak ditemukan: penerima 7 bukan user aktif",
                               errors::New(ErrGroupNotFound).Clone());
  // A wrapped 422 keeps its prefix, as in "pay: Jumlah pembayaran melebihi sisa tagihan", while a
  // 500 shows only the general text. Of the database codes here, 22003 alone blames the request,
  // with a 400.
  std::vector<Case> cases = {
      {"view not found", Own(errors::New(ErrViewNotFound)), 404, "NOT_FOUND",
       "LHPP tidak ditemukan"},
      {"sheet not found", Own(errors::New(ErrGroupNotFound)), 404, "NOT_FOUND",
       "LHPP tidak ditemukan"},
      {"finance not found", Own(AsSheetError(errors::New(finance::ErrNotFound))), 404, "NOT_FOUND",
       "LHPP tidak ditemukan"},
      {"inactive assignee", Own(inactive), 404, "NOT_FOUND", "LHPP tidak ditemukan"},
      {"overpayment wrapped",
       Own(AsSheetError(errors::Wrap("pay", errors::New(finance::ErrOverpayment)))), 422,
       "BUSINESS_RULE_VIOLATION", "pay: Jumlah pembayaran melebihi sisa tagihan"},
      {"method", Own(AsSheetError(errors::New(finance::ErrInvalidPaymentMethod))), 422,
       "BUSINESS_RULE_VIOLATION",
       "payment_method must be cash, transfer, giro, cheque, qris or kartu"},
      {"not payable", Own(AsSheetError(errors::New(finance::ErrInvoiceNotPayable))), 422,
       "BUSINESS_RULE_VIOLATION", "invoice is not payable"},
      // Answers follow the error's kind, never its text.
      {"other not payable text", Own(std::runtime_error("order is not payable yet")), 500,
       "INTERNAL_ERROR", "Something went wrong"},
      {"employee required wrapped",
       Own(errors::Wrap("lookup", errors::New(ErrEmployeeRequired))), 422,
       "BUSINESS_RULE_VIOLATION", "lookup: employee record required"},
      {"busy", Own(errors::New(ErrBusy)), 409, "CONFLICT", "LHPP sedang berubah; coba lagi"},
      {"elsewhere", Own(errors::New(ErrDOElsewhere)), 409, "CONFLICT",
       "DO ini sudah masuk LHPP lain"},
      {"no members", Own(errors::New(ErrNoMembers)), 500, "INTERNAL_ERROR",
       "Something went wrong"},
      {"other finance value", Own(AsSheetError(errors::New(finance::ErrForbidden))), 500,
       "INTERNAL_ERROR", "Something went wrong"},
      {"amount rule", Own(std::runtime_error("amount must be >= 1")), 500, "INTERNAL_ERROR",
       "Something went wrong"},
      {"foreign key", Own(SecretPg("23503")), 500, "INTERNAL_ERROR",
       "Something went wrong"},
      {"unique", Own(SecretPg("23505")), 500, "INTERNAL_ERROR", "Something went wrong"},
      {"out of range", Own(SecretPg("22003")), 400, "VALIDATION_ERROR",
       "One of the submitted numbers is out of range."},
  };
  // Kinds that answer 422 with their own text, unwrapped.
  for (const errors::Kind* k :
       {&ErrDONotInGroup, &ErrNoInvoice, &ErrBadAmount, &ErrAboveSisa, &ErrMergeTooFew,
        &ErrMergeTarget, &ErrMergeDrivers, &ErrMergeNothing, &ErrSplitNothing, &ErrManyMembers,
        &ErrVoided, &ErrDriverRequired, &ErrInvoiceNotInSheet, &ErrEmployeeRequired}) {
    // The expected message is read from the kind, so rewording a kind does not fail here; the
    // status, the code and the unchanged passing on of the text are what is pinned.
    cases.push_back({k->text, Own(errors::New(*k)), 422, "BUSINESS_RULE_VIOLATION", k->text});
  }
  for (const Case& c : cases) {
    // The EXPECT checks carry on after a failure, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    httpserver::Request req = routecall::NewRequest("GET", "/api/v1/lhpp/1", "");
    httpserver::Response res;
    // The error arrives as a plain std::exception reference, so its form has to be found from its
    // dynamic type.
    httpresponse::Respond(req, res, *c.err, httpresponse::Unanswered::kServerFault);
    const routecall::Answer a = routecall::Read(res);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.message, c.message);
    // Searches the whole raw answer, so a database detail leaking outside the message field fails
    // too.
    EXPECT_EQ(a.raw.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace lhpp
