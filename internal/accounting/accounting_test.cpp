// The error answer, the lenient journal body and the date helpers.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/accounting/errors.hpp"
#include "internal/accounting/book_store.hpp"
#include "internal/accounting/http.hpp"
#include "internal/accounting/model.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/logger/logger.hpp"

namespace accounting {
namespace {

// Builds a database error by hand, so the mapping is tested without a server. The constraint stays
// empty unless given, which is what separates the named guards from the unnamed trigger errors in
// the table below.
database::PgError Pg(std::string code, std::string message, std::string constraint = "") {
  database::PgErrorFields f;
  f.severity = "ERROR";
  f.code = std::move(code);
  f.message = std::move(message);
  f.constraint = std::move(constraint);
  return database::PgError(std::move(f));
}

// What one error leads to: the status, the parsed body and the log lines written on the way.
struct Answered {
  int status = 0;
  boost::json::value body;
  std::vector<std::string> log;
};

// The error as a store method hands it on, answered by the shared mapping.
Answered Answer(const std::exception& raw) {
  // Kept in a local pointer as well as in the logger, so the captured lines can be read back after
  // the answer is written.
  auto sink = std::make_shared<logger::MemorySink>();
  httpserver::Request req;
  req.request_id = "rid-7";
  req.SetLogger(std::make_shared<logger::Logger>(
      logger::WithRequestID(logger::Logger(logger::Level::Info, sink), "rid-7")));
  httpserver::Response res;
  // When MapErr has no mapping for an error, the original goes to Respond unchanged.
  if (auto mapped = MapErr(raw)) {
    httpresponse::Respond(req, res, *mapped, kUnanswered);
  } else {
    httpresponse::Respond(req, res, raw, kUnanswered);
  }
  return {res.status, boost::json::parse(res.body), sink->Lines()};
}

// Runs errors of different origins through the same answer path: wrapped domain errors, database
// errors and a plain runtime error. Wrapped validation keeps its full text for the client, whereas
// wrapped not-found errors lose theirs to a fixed message.
TEST(ErrorAnswer, StatusCodeAndMessageByErrorValue) {
  struct Case {
    const char* name;
    // A callable instead of a stored exception, because keeping these as std::exception values
    // would slice off the concrete type that the mapping depends on.
    std::function<void()> raise;
    int status;
    const char* code;
    const char* message;
    // True expects exactly one log line, false expects none.
    bool logged;
  };
  const Case cases[] = {
      {"wrapped validation keeps its text",
       [] { throw errors::Wrap("create", Wrapf(ErrValidation, "jurnal minimal memiliki 2 baris")); },
       400, "VALIDATION_ERROR", "create: validation error: jurnal minimal memiliki 2 baris", false},
      {"wrapped not found answers the fixed text",
       [] { throw errors::Wrap("journal 5", errors::New(ErrNotFound)); }, 404, "NOT_FOUND",
       "Not found", false},
      {"no rows", [] { throw errors::Error(database::ErrNoRows); }, 404, "NOT_FOUND", "Not found",
       false},
      {"date format", [] { throw Wrapf(ErrDateFormat, "date_from 2024-13-01"); }, 400,
       "VALIDATION_ERROR", "tanggal harus menggunakan format YYYY-MM-DD: date_from 2024-13-01",
       false},
      {"journal_entry_missing",
       [] { throw Pg("P0001", "journal_entry_missing", "journal_entry_missing"); }, 404,
       "NOT_FOUND", "Not found", false},
      {"accounting_period_locked",
       [] { throw Pg("P0001", "accounting_period_locked", "accounting_period_locked"); }, 409,
       "BUSINESS_RULE_VIOLATION", "accounting period is locked", false},
      {"posted_journal_immutable",
       [] { throw Pg("P0001", "posted_journal_immutable", "posted_journal_immutable"); }, 409,
       "BUSINESS_RULE_VIOLATION", "posted journal is immutable", false},
      {"posted_journal_lines_immutable",
       [] {
         // The journal guard and the lines guard have different constraint names but share one
         // client message.
         throw Pg("P0001", "posted_journal_lines_immutable", "posted_journal_lines_immutable");
       },
       409, "BUSINESS_RULE_VIOLATION", "posted journal is immutable", false},
      // The guards are known by the constraint they name, not by their message.
      {"period message without its constraint",
       [] { throw Pg("P0001", "accounting_period_locked"); }, 409, "BUSINESS_RULE_VIOLATION",
       "journal reversal or posting integrity violation", false},
      {"missing journal message without its constraint",
       [] { throw Pg("P0001", "journal_entry_missing"); }, 409, "BUSINESS_RULE_VIOLATION",
       "journal reversal or posting integrity violation", false},
      {"unnamed trigger message", [] { throw Pg("P0001", "journal_posting_totals_invalid"); },
       409, "BUSINESS_RULE_VIOLATION", "journal reversal or posting integrity violation", false},
      {"unique violation", [] { throw Pg("23505", "duplicate key"); }, 409,
       "BUSINESS_RULE_VIOLATION", "kode sudah digunakan", false},
      {"foreign key violation", [] { throw Pg("23503", "violates foreign key"); }, 400,
       "VALIDATION_ERROR", "referensi tidak ditemukan", false},
      // A value the database refused is the request's fault: the shared 400.
      {"check violation", [] { throw Pg("23514", "violates check constraint"); }, 400,
       "VALIDATION_ERROR", "One of the submitted values is not allowed.", true},
      {"system account missing",
       [] { throw Wrapf(ErrSystemAccountMissing, "kode 2000.02, jalankan migrasi akuntansi"); },
       500, "INTERNAL_ERROR", "Something went wrong", true},
      {"sequence failure", [] { throw std::runtime_error("seq JU: connection lost"); }, 500,
       "INTERNAL_ERROR", "Something went wrong", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the try block because it is filled in the handler and checked after it.
    Answered a;
    try {
      c.raise();
      // FAIL leaves the whole test, so a case that throws nothing also stops the cases after it.
      FAIL() << "nothing thrown";
    } catch (const std::exception& e) {
      // Called inside the handler, while the caught exception is still alive, and by reference so
      // its concrete type survives.
      a = Answer(e);
    }
    EXPECT_EQ(a.status, c.status);
    const auto& err = a.body.at("error").as_object();
    EXPECT_EQ(err.at("code").as_string(), c.code);
    EXPECT_EQ(err.at("message").as_string(), c.message);
    EXPECT_FALSE(err.contains("details"));
    if (c.logged) {
      // Fatal on purpose: the checks below index the first line, which must exist.
      ASSERT_EQ(a.log.size(), 1u);
      // Either event name will do, since the logged cases include both a database error and
      // ordinary failures. The quotes in the pattern keep it from matching part of a longer word.
      EXPECT_TRUE(a.log[0].find("\"internal_error\"") != std::string::npos ||
                  a.log[0].find("\"database_error\"") != std::string::npos)
          << a.log[0];
      // The request id in the line is what ties a generic answer to its logged cause.
      EXPECT_NE(a.log[0].find("rid-7"), std::string::npos) << a.log[0];
    } else {
      EXPECT_TRUE(a.log.empty());
    }
  }
}

// The two sides of an internal error: the log keeps the full text, with the account code an
// operator needs, while the client sees only the general message.
TEST(ErrorAnswer, SystemAccountMissingReachesTheLogWhole) {
  Answered a = Answer(Wrapf(ErrSystemAccountMissing, "kode 2000.02 tidak ditemukan"));
  ASSERT_EQ(a.log.size(), 1u);
  // The expected text is the error kind's own message, a colon, then the detail passed to Wrapf.
  EXPECT_NE(a.log[0].find("akun sistem belum tersedia di COA: kode 2000.02 tidak ditemukan"),
            std::string::npos)
      << a.log[0];
  EXPECT_EQ(a.body.at("error").at("message").as_string(), "Something went wrong");
}

TEST(JournalBody, LenientIdsAndStrictLines) {
  struct Case {
    // Raw JSON text, so a quoted entry is a JSON string and a bare one a number, literal, object
    // or array.
    const char* id;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {R"(" 7 ")", 7},      {"7.9", 7},           {"-7.9", -7},        {"12", 12},
      {R"("+8")", 8},       {R"("abc")", std::nullopt}, {R"("undefined")", std::nullopt},
      {R"("null")", std::nullopt}, {R"("")", std::nullopt}, {"null", std::nullopt},
      {"true", std::nullopt}, {"{}", std::nullopt}, {"[7]", std::nullopt},
      {R"("7x")", std::nullopt}, {"1e30", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The same fragment goes into both id fields, which holds them to the same lenient reading.
    std::string body = std::string(R"({"journal_type":"general","store_id":)") + c.id +
                       R"(,"source_id":)" + c.id + "}";
    JournalInput in = ReadJournalInput(boost::json::parse(body));
    EXPECT_EQ(in.store_id, c.want);
    EXPECT_EQ(in.source_id, c.want);
  }
  // Covers keys that are missing altogether, and amounts sent once as a string and once as a
  // number.
  JournalInput absent = ReadJournalInput(boost::json::parse(R"({"lines":[
      {"account_code":"110401","debit":"10.50"},{"account_code":"7100.99","credit":10.5}]})"));
  EXPECT_FALSE(absent.store_id.has_value());
  ASSERT_EQ(absent.lines.size(), 2u);
  // Both sides go through the decimal type, so "10.50" has to come out the same as "10.5".
  EXPECT_EQ(absent.lines[0].debit.String(), decimal::Decimal::Parse("10.5").String());
  // An amount left out of a line reads as zero, so a line may name just one side.
  EXPECT_TRUE(absent.lines[0].credit.IsZero());
  EXPECT_EQ(absent.lines[1].credit.String(), decimal::Decimal::Parse("10.5").String());
  EXPECT_TRUE(absent.lines[1].department_code.empty());

  // The rest of the body is held to the shared decoder's rules.
  EXPECT_ANY_THROW(ReadJournalInput(boost::json::parse(R"({"lines":"two lines"})")));
  httpserver::Request req;
  req.body = R"({"journal_type":"general","lines":"two lines"})";
  httpserver::Response res;
  // The lambda drops the parsed value because only the refusal matters: the decoder catches the
  // type error, returns false and writes a 400 that names the field.
  EXPECT_FALSE(httpresponse::DecodeJSON(
      req, res, [](const boost::json::value& v) { ReadJournalInput(v); }));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(boost::json::parse(res.body).at("error").at("message").as_string(),
            "Field \"lines\" has the wrong type.");
}

// An empty bound means no limit and passes. ValidateDateRange throws on a malformed date, while
// DateOrNil answers bad text with no value.
TEST(Dates, RangeAndOptionalDates) {
  EXPECT_NO_THROW(ValidateDateRange("", ""));
  EXPECT_NO_THROW(ValidateDateRange("2024-03-01", "2024-01-01"));  // order not checked
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  };
  // In the last case both dates are bad and the message names date_from, so that bound is checked
  // first.
  const Case refused[] = {
      {"2024-13-01", "", "tanggal harus menggunakan format YYYY-MM-DD: date_from 2024-13-01"},
      {"2024-01-01", "01/02/2024",
       "tanggal harus menggunakan format YYYY-MM-DD: date_to 01/02/2024"},
      {"x", "y", "tanggal harus menggunakan format YYYY-MM-DD: date_from x"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.from);
    try {
      ValidateDateRange(c.from, c.to);
      ADD_FAILURE() << "accepted";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrDateFormat));
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // Well formed but not a calendar day, so the form alone is not enough. 29 February 2024 below is
  // accepted because 2024 is a leap year.
  EXPECT_FALSE(DateOrNil("2024-02-30").has_value());
  EXPECT_FALSE(DateOrNil("").has_value());
  EXPECT_EQ(DateOrNil("2024-02-29"),
            std::optional(date::year_month_day(date::year(2024), date::month(2), date::day(29))));
}

// Samples allowed and refused pairs. An empty role and "system" pass in the pairs tried, while a
// role the table does not know is refused for a deposit type. The warehouse role shows that access
// depends on the type: general is allowed, cash_receipt is not.
TEST(JournalTypes, RoleTable) {
  struct Case {
    const char* role;
    const char* type;
    bool allowed;
  };
  const Case cases[] = {
      {"", "bank_receipt", true},           {"system", "customer_deposit_usage", true},
      {"finance_head", "bank_disbursement", true},
      {"cashier", "cash_receipt", true},     {"store_manager", "bank_receipt", false},
      {"gm", "customer_deposit_receipt", true}, {"sales", "cash_disbursement", false},
      {"warehouse", "general", true},        {"warehouse", "cash_receipt", false},
      {"custom_role", "customer_deposit_usage", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role) + "/" + c.type);
    EXPECT_EQ(RoleMayUseJournalType(c.role, c.type), c.allowed);
  }
  // The throwing form must name both the role and the journal type in its message.
  try {
    ValidateRoleForJournalType(std::string("sales"), "bank_receipt");
    ADD_FAILURE() << "accepted";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrValidation));
    EXPECT_EQ(e.Message(),
              "validation error: role sales tidak memiliki akses untuk journal_type bank_receipt");
  }
  // Having no role at all passes, like the empty role in the table above.
  EXPECT_NO_THROW(ValidateRoleForJournalType(std::nullopt, "bank_receipt"));
  // Pins the number of journal types, so adding or removing one must be matched here.
  EXPECT_EQ(JournalPrefixes().size(), 7u);
  EXPECT_EQ(JournalPrefixes().at("customer_deposit_usage"), "DK");
}


// The link is stored in two different columns: the original (10) holds reversal_entry_id 11, and
// the reversal (11) holds reversal_of 10. The answered journal has a single field for both, so
// each side shows the id of its counterpart.
TEST(JournalRecord, BothSidesOfAReversalPointAtEachOther) {
  JournalEntry original;
  original.id = 10;
  original.entry_date = date::year_month_day(date::year(2026), date::month(9), date::day(3));
  original.status = "reversed";
  original.reversal_entry_id = 11;
  JournalEntry reversal;
  reversal.id = 11;
  reversal.entry_date = original.entry_date;
  reversal.status = "posted";
  reversal.reversal_of = 10;
  reversal.source_type = "goods_receipt";
  reversal.source_id = 4;
  // Has neither link, so the answered field must stay empty instead of turning into 0.
  JournalEntry plain;
  plain.entry_date = original.entry_date;

  Journal a = JournalFromRow(original, {});
  Journal b = JournalFromRow(reversal, {});
  Journal c = JournalFromRow(plain, {});
  EXPECT_EQ(a.reversal_entry_id, 11);
  EXPECT_EQ(b.reversal_entry_id, 10);
  EXPECT_FALSE(c.reversal_entry_id.has_value());
  // Month and day are padded to two digits: 3 September becomes 09-03.
  EXPECT_EQ(a.entry_date, "2026-09-03");
  EXPECT_EQ(a.reference, "");
  EXPECT_EQ(b.source_type, "goods_receipt");
}

}  // namespace
}  // namespace accounting
