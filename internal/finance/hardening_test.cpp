// The answers and the request helpers of finance::Hardening.
#include "internal/finance/hardening_helpers.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <limits>

#include "internal/finance/errors.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/logger/logger.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// Builds a database error from the fields the answers depend on. The guard cases must pass the
// constraint as well, because the mapping looks at that and not at the message; the other cases
// leave it empty.
database::PgError Pg(std::string sqlstate, std::string message = "x",
                     std::string constraint = "") {
  database::PgErrorFields f;
  f.severity = "ERROR";
  f.code = std::move(sqlstate);
  f.message = std::move(message);
  f.table = "cashflows";
  f.constraint = std::move(constraint);
  return database::PgError(std::move(f));
}

// Throws each error through HardGuarded and checks the whole answer: status, code, message, no
// details, and whether the request's logger was written to. Two cases carry the words
// "accounting_period_locked": the one with the constraint becomes 409 with the Indonesian text,
// the one with only the text stays a 500 showing that text.
TEST(HardGuarded, AnswersEveryKindOfError) {
  struct Case {
    const char* name;
    errors::Error err;
    int status;
    const char* code;
    std::string message;
    // False unless a case says otherwise. The statements the database refused outside the guards
    // set it; guard refusals, finance values and the server's own errors are expected to leave no
    // line.
    bool logged = false;
  };
  // Held as errors::Error, so database errors travel wrapped (never sliced).
  const Case cases[] = {
      {"forbidden", errors::Wrap("bind store", errors::New(ErrForbidden)), 403, "FORBIDDEN",
       "Forbidden"},
      {"no store scope", errors::New(ErrNoStoreScope), 403, "FORBIDDEN", "Forbidden"},
      {"locked month from the guard",
       errors::Wrap("update", Pg("P0001", "accounting_period_locked", "accounting_period_locked")),
       409, "FORBIDDEN", "Periode akuntansi untuk transaksi ini sudah dikunci."},
      {"generated entry from the guard",
       errors::Wrap("delete",
                    Pg("P0001", "generated_cashflow_immutable", "generated_cashflow_immutable")),
       409, "FORBIDDEN", "Jurnal yang dihasilkan sistem tidak dapat diubah."},
      // The guards are known by the constraint they name, never by text.
      {"locked month as text", errors::Text("insert: accounting_period_locked"), 500,
       "INTERNAL_ERROR", "insert: accounting_period_locked"},
      {"unique violation", errors::Wrap("create", Pg("23505")), 400, "VALIDATION_ERROR",
       "A record with this value already exists.", true},
      {"missing reference", errors::Wrap("insert", Pg("23503")), 400, "VALIDATION_ERROR",
       "A referenced record does not exist.", true},
      {"too long", errors::Wrap("insert", Pg("22001")), 400, "VALIDATION_ERROR", "One of the submitted values is too long.",
       true},
      {"out of range", errors::Wrap("insert", Pg("22003")), 400, "VALIDATION_ERROR",
       "One of the submitted numbers is out of range.", true},
      {"unknown database error", errors::Wrap("read", Pg("XX000")), 500, "INTERNAL_ERROR", "Something went wrong", true},
      {"own error keeps its text", errors::Text("voucher must be draft"), 500, "INTERNAL_ERROR",
       "voucher must be draft"},
      // A finance value answers as it does under every finance handler.
      {"business value of the cash-flow book", errors::New(ErrOnlyGeneratedReversible), 409,
       "BUSINESS_RULE_VIOLATION", "only generated cashflows can be reversed"},
      // An outage: 503, told once by the pool rather than per request.
      {"broken connection hides its text",
       errors::Wrap("list", errors::Error(&database::ErrConnection, "dial 10.0.0.5:5432 refused")),
       503, "INTERNAL_ERROR", "Something went wrong", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink for every case, so that a line logged by an earlier one cannot satisfy or spoil
    // the check at the end.
    auto sink = std::make_shared<logger::MemorySink>();
    Request req;
    req.request_id = "rid-1";
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info, sink));
    Response res;
    // The throw copies the case's error. It passes MapLedgerGuard first, which replaces a guard's
    // refusal and rethrows the rest, and only then reaches the shared mapping.
    HardGuarded(req, res, [&] { throw c.err; });
    EXPECT_EQ(res.status, c.status);
    const auto body = boost::json::parse(res.body).as_object();
    const auto& error = body.at("error").as_object();
    EXPECT_EQ(error.at("code").as_string(), c.code);
    EXPECT_EQ(error.at("message").as_string(), c.message);
    // Accepts both an absent "details" and an explicit null.
    EXPECT_FALSE(error.contains("details") && !error.at("details").is_null());
    // Compares only whether something was logged, not how many lines or what they say.
    EXPECT_EQ(!sink->Lines().empty(), c.logged);
  }
}

// Feeds the same text to the query reader and the path reader, since they share a parser but part
// ways on its result: "-3" is a valid path id, yet falls back to 7 as a query value.
TEST(HardeningHelpers, ReadQueryAndPathValues) {
  struct IntCase {
    const char* text;
    int64_t query;  // with fallback 7
    int64_t path;
  };
  // The twenty nines exceed 9223372036854775807, so both readers give the maximum. Their negative
  // is clamped to the minimum, which the path keeps and the query, needing a value above 0, turns
  // into 7.
  const IntCase ints[] = {
      {"", 7, 0},
      {"12", 12, 12},
      {"0", 7, 0},
      {"-3", 7, -3},
      {"abc", 7, 0},
      {"12x", 7, 0},
      {"99999999999999999999", std::numeric_limits<int64_t>::max(),
       std::numeric_limits<int64_t>::max()},
      {"-99999999999999999999", 7, std::numeric_limits<int64_t>::min()},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.text);
    Request req;
    req.raw_query = std::string("account_id=") + c.text;
    req.path_params.emplace_back("id", c.text);
    EXPECT_EQ(QueryInt64Default(req, "account_id", 7), c.query);
    EXPECT_EQ(PathInt64(req), c.path);
  }

  EXPECT_EQ(PgDateOrNilStr("2026-08-31"), "2026-08-31");
  // In turn: empty, day first, a thirteenth month, a day February lacks, and a real day written
  // without its leading zeros.
  for (const char* bad : {"", "31-08-2026", "2026-13-01", "2026-02-30", "2026-8-1"}) {
    EXPECT_EQ(PgDateOrNilStr(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(PgBoolPtr(""), std::nullopt);
  EXPECT_EQ(PgBoolPtr("true"), true);
  // The comparison is case-sensitive and knows no synonyms, so "TRUE", "1" and "yes" filter as
  // false instead of being refused.
  for (const char* other : {"TRUE", "1", "yes", "false"}) EXPECT_EQ(PgBoolPtr(other), false);
  EXPECT_EQ(PgTextV(""), std::nullopt);
  EXPECT_EQ(PgTextV("draft"), "draft");
}

}  // namespace
}  // namespace finance
