/*
 * Checks the JSON answers of httpresponse from the outside: a test fills a Response by calling the
 * function under test, then compares status, headers, parsed body and, where logging matters, the
 * lines caught by a MemorySink. Body and Pg serve the envelope and error tests, the first turning
 * an answer back into JSON and the second building a database error from a SQLSTATE, while Decode
 * runs DecodeJSON against a small record. Most tests walk a table of cases, so a new rule is
 * usually a new row. The error tests go from SafeError and Internal through UnmappedError to
 * Respond, which share the same mappings, so one change in a mapping can move several tables at
 * once.
 */
#include "pkg/httpresponse/httpresponse.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "pkg/database/pgerror.hpp"
#include "pkg/httpresponse/detailed.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/loopfree.hpp"

namespace {

using httpserver::Request;
using httpserver::Response;

// Parsing throws on malformed JSON, so a broken answer fails the test that asked for it. The
// trailing newline of an answer is whitespace to the parser and does no harm. The value is
// returned as a temporary: callers copy what they keep with auto, since a reference into it would
// dangle.
boost::json::value Body(const Response& res) { return boost::json::parse(res.body); }

// The last page is the total divided by the page size, rounded up: 41 items at 20 a page need 3
// pages, 40 need exactly 2. No items give 0 pages, not 1, and a page size of 0 gives 0 instead of
// dividing by zero.
TEST(Envelope, LastPage) {
  struct Case {
    int64_t total, per_page, want;
  };
  for (auto c : std::vector<Case>{{41, 20, 3}, {40, 20, 2}, {0, 20, 0}, {5, 0, 0}, {1, 1, 1}}) {
    EXPECT_EQ((httpresponse::Pagination{1, c.per_page, c.total}.LastPage()), c.want)
        << c.total << "/" << c.per_page;
  }
}

// The first body is compared as raw text, which fixes the order of data and meta and the closing
// newline as well as the content. The paginated answers are parsed instead, because only single
// members of meta matter there.
TEST(Envelope, OKAndPaginatedWithExtraMeta) {
  Response res;
  httpresponse::OK(res, 201, "rid", boost::json::object{{"id", 7}});
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.body, "{\"data\":{\"id\":7},\"meta\":{\"request_id\":\"rid\"}}\n");

  Response p;
  // A total of 41 at 20 a page must come out as last_page 3, next to the extra member, which joins
  // meta at the same level as pagination and request_id.
  httpresponse::OKPaginatedWithMeta(p, 200, "rid", boost::json::array{}, 1, 20, 41,
                                    boost::json::object{{"summary", 3}});
  auto meta = Body(p).at("meta").as_object();
  EXPECT_EQ(meta.at("pagination").at("last_page").as_int64(), 3);
  EXPECT_EQ(meta.at("request_id").as_string(), "rid");
  EXPECT_EQ(meta.at("summary").as_int64(), 3);

  // Extra members are applied over the built-in ones: a request_id among them replaces "rid" from
  // the call. A caller that passes extra meta must therefore avoid that key unless it means to
  // override it.
  Response r;
  httpresponse::OKPaginatedWithMeta(r, 200, "rid", nullptr, 1, 20, 0,
                                    boost::json::object{{"request_id", "other"}});
  EXPECT_EQ(Body(r).at("meta").at("request_id").as_string(), "other");
}

TEST(Envelope, ErrorBodyEscapesAndOmitsEmptyDetails) {
  Response res;
  httpresponse::Error(res, 400, "rid", httpresponse::kValidationError, "a < b");
  EXPECT_EQ(res.body, "{\"error\":{\"code\":\"VALIDATION_ERROR\",\"message\":\"a \\u003c b\"}}\n");
  Response d;
  httpresponse::Details details{{"email", {"x@y.z"}}};
  httpresponse::Error(d, 403, "rid", httpresponse::kEmailNotVerified, "m", &details);
  EXPECT_EQ(Body(d).at("error").at("details").at("email").at(0).as_string(), "x@y.z");
}

// Builds a server error whose SQLSTATE picks the mapping under test. The message "boom" is fixed
// and appears in none of the expected answers, so a leak of the server's text into a message would
// fail the comparison.
database::PgError Pg(std::string state, std::string constraint = "") {
  database::PgErrorFields f;
  f.severity = "ERROR";
  f.code = std::move(state);
  f.message = "boom";
  f.table = "t";
  f.column = "c";
  f.constraint = std::move(constraint);
  return database::PgError(std::move(f));
}

// The caller passes 400 for each row, yet P0001 and 40001 must answer 500: for a database error
// the mapping decides the status, not the caller's argument. The two date codes 22007 and 22008
// share one message.
TEST(SafeError, MapsDatabaseErrorsAndLogs) {
  struct Case {
    std::string sqlstate;
    int status;
    std::string message;
  };
  std::vector<Case> cases = {
      {"23505", 400, "A record with this value already exists."},
      {"23514", 400, "One of the submitted values is not allowed."},
      {"23502", 400, "A required value is missing."},
      {"23503", 400, "A referenced record does not exist."},
      {"22001", 400, "One of the submitted values is too long."},
      {"22P02", 400, "One of the submitted values has the wrong format."},
      {"22003", 400, "One of the submitted numbers is out of range."},
      {"22007", 400, "One of the submitted dates is not a valid date."},
      {"22008", 400, "One of the submitted dates is not a valid date."},
      {"P0001", 500, "Something went wrong"},
      {"40001", 500, "Something went wrong"},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<logger::MemorySink>();
    logger::Logger log(logger::Level::Info, sink);
    // Wrapping puts the database error one level down, so the mapping has to search the chain
    // rather than look at the outermost error only. The added text "create order" must not show up
    // in the answer.
    auto wrapped = errors::Wrap("create order", Pg(c.sqlstate, "uq_x"));
    Response res;
    httpresponse::SafeError(res, "rid", &log, 400, httpresponse::kValidationError, &wrapped);
    EXPECT_EQ(res.status, c.status) << c.sqlstate;
    EXPECT_EQ(Body(res).at("error").at("message").as_string(), c.message) << c.sqlstate;
    EXPECT_EQ(httpresponse::SafeMessage(&wrapped), c.message);
    auto lines = sink->Lines();
    // Exactly one line per error; the assertion stops the test here, since the next statement
    // indexes the first line.
    ASSERT_EQ(lines.size(), 1u);
    auto line = boost::json::parse(lines[0]).as_object();
    EXPECT_EQ(line.at("msg").as_string(), "database_error");
    // A mapped refusal logs its SQLSTATE and constraint as separate fields. A code without a
    // mapping logs the error under err instead and has no sqlstate field, so a log search by
    // sqlstate does not find it.
    if (c.status == 400) {
      EXPECT_EQ(line.at("sqlstate").as_string(), c.sqlstate);
      EXPECT_EQ(line.at("constraint").as_string(), "uq_x");
    } else {
      EXPECT_TRUE(line.contains("err"));
      EXPECT_FALSE(line.contains("sqlstate"));
    }
  }
}

// The request logger already carries request_id; the line must hold it once,
// and a logger without it still gets it from the call.
TEST(SafeError, DatabaseErrorLineHoldsRequestIDOnce) {
  // Counts in the raw text because a parsed object keeps one member per key and would hide a
  // duplicate. The search moves on by one character after a hit, so it ends when find returns
  // npos.
  auto count = [](const std::string& line, std::string_view key) {
    size_t n = 0;
    for (auto at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) ++n;
    return n;
  };
  // One code from the mapped branch and one from the unmapped branch, since the two write
  // different log lines, and each must avoid the duplicate by itself.
  for (const char* sqlstate : {"23505", "40001"}) {
    for (bool bound : {true, false}) {
      auto sink = std::make_shared<logger::MemorySink>();
      logger::Logger base(logger::Level::Info, sink);
      logger::Logger log = bound ? logger::WithRequestID(base, "rid-7") : base;
      auto err = Pg(sqlstate);
      Response res;
      httpresponse::SafeError(res, "rid-7", &log, 400, httpresponse::kValidationError, &err);
      auto lines = sink->Lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(count(lines[0], "\"request_id\""), 1u) << sqlstate << " bound=" << bound;
      EXPECT_EQ(boost::json::parse(lines[0]).at("request_id"), "rid-7") << lines[0];
    }
  }
}

// A plain error has no database mapping, so the caller's status and the error's own text go out,
// and a null logger is accepted on this path. A null error leaves the Response as constructed,
// with status 0 and an empty body, so a caller can tell that nothing was answered.
TEST(SafeError, PlainErrorsUseCallersStatusAndNoErrorWritesNothing) {
  Response res;
  auto err = errors::Text("name is required");
  httpresponse::SafeError(res, "rid", nullptr, 400, httpresponse::kValidationError, &err);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(Body(res).at("error").at("message").as_string(), "name is required");
  Response none;
  httpresponse::SafeError(none, "rid", nullptr, 400, httpresponse::kValidationError, nullptr);
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.body.empty());
}

// The text is split between two readers: the client gets the fixed message, while the log keeps
// the detail that is needed to find the cause.
TEST(SafeError, InternalHidesTheText) {
  auto sink = std::make_shared<logger::MemorySink>();
  logger::Logger log(logger::Level::Info, sink);
  Response res;
  httpresponse::Internal(res, "rid", log, errors::Text("secret detail"));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body.find("secret"), std::string::npos);
  EXPECT_NE(sink->Lines().at(0).find("secret detail"), std::string::npos);
}

// A mapper that gives up on a value the database refused still answers the
// shared 400, through Internal as well; other database errors stay 500.
TEST(SafeError, RefusedValuesAreTheShared400) {
  // Internal maps fewer codes than SafeError. A duplicate (23505) or a missing reference (23503)
  // answers 400 there but 500 here, because only a refused value counts as the request's fault on
  // this path.
  const struct {
    const char* sqlstate;
    int status;
    const char* message;
  } cases[] = {
      {"22003", 400, "One of the submitted numbers is out of range."},
      {"23514", 400, "One of the submitted values is not allowed."},
      {"22P02", 400, "One of the submitted values has the wrong format."},
      {"40001", 500, "Something went wrong"},
      {"23505", 500, "Something went wrong"},
      {"23503", 500, "Something went wrong"},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<logger::MemorySink>();
    logger::Logger log(logger::Level::Info, sink);
    Response res;
    httpresponse::RefusedValueOrInternal(res, "rid", log,
                                         errors::Wrap("insert line", Pg(c.sqlstate)));
    EXPECT_EQ(res.status, c.status) << c.sqlstate;
    Response plain;
    httpresponse::Internal(plain, "rid", log, errors::Wrap("insert line", Pg(c.sqlstate)));
    EXPECT_EQ(plain.status, c.status) << c.sqlstate;
    EXPECT_EQ(Body(res).at("error").at("message").as_string(), c.message) << c.sqlstate;
    // RefusedValueOrInternal and Internal write to the same sink, one line each, so two lines in
    // all, for the 400 rows as well as the 500 rows.
    EXPECT_EQ(sink->Lines().size(), 2u) << c.sqlstate;
  }
}

TEST(UnmappedError, InfrastructureFailuresAnswer500AndTheRest400) {
  // The infrastructure flag and the status are checked separately because neither follows from the
  // other. A lost Redis is no infrastructure failure by this test yet answers 503, and a read-only
  // transaction is none either yet answers 500. The raise function throws the error so that it is
  // caught by its base class, as a handler would meet it.
  struct Case {
    std::string name;
    std::function<void()> raise;
    bool infrastructure;
    int status;
    std::string message;
  };
  // The inner lambda refers to the kind that was passed in, not to a copy, so the kind has to
  // outlive the table. The database kinds do; a temporary would leave a dangling reference.
  auto kind = [](const errors::Kind& k) { return [&k] { throw errors::Error(k); }; };
  std::vector<Case> cases = {
      {"connection", kind(database::ErrConnection), true, 503, "Something went wrong"},
      {"pool timeout", kind(database::ErrPoolTimeout), true, 503, "Something went wrong"},
      {"pool closed", kind(database::ErrPoolClosed), true, 503, "Something went wrong"},
      {"tx done", kind(database::ErrTxDone), true, 500, "Something went wrong"},
      {"tx rollback", kind(database::ErrTxRollback), true, 500, "Something went wrong"},
      {"conn released", kind(database::ErrConnReleased), true, 500, "Something went wrong"},
      {"scan", kind(database::ErrScan), true, 500, "Something went wrong"},
      {"no rows", kind(database::ErrNoRows), true, 500, "Something went wrong"},
      {"wrapped scan", [] { throw errors::Wrap("load order", errors::Error(database::ErrScan)); },
       true, 500, "Something went wrong"},
      {"foreign exception", [] { throw std::runtime_error("secret detail"); }, true, 500,
       "Something went wrong"},
      // A statement the server refused goes to the database mapping.
      {"refused statement", [] { throw errors::Wrap("save", Pg("23505", "uq_x")); }, false, 400,
       "A record with this value already exists."},
      {"connection lost with a server code",
       [] { throw errors::Error(&database::ErrConnection, "gone", Pg("57P01", "").Clone()); },
       false, 503, "Something went wrong"},
      // The server's own codes of an ended session or a host that cannot
      // take the connection, even where no connection error wraps them.
      {"admin shutdown", [] { throw errors::Wrap("save", Pg("57P01", "")); }, false, 503,
       "Something went wrong"},
      {"crash shutdown", [] { throw Pg("57P02", ""); }, false, 503, "Something went wrong"},
      {"cannot connect now", [] { throw Pg("57P03", ""); }, false, 503, "Something went wrong"},
      {"connection failure class", [] { throw Pg("08006", ""); }, false, 503,
       "Something went wrong"},
      {"redis lost", [] { throw errors::Error(&redis::ErrRedis, "connection refused"); }, false,
       503, "Something went wrong"},
      // A read-only transaction that writes is the caller's mistake, not an outage.
      {"read-only transaction", [] { throw Pg("25006", ""); }, false, 500,
       "Something went wrong"},
      {"plain error", [] { throw errors::Text("name is required"); }, false, 400,
       "name is required"},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      // Without this, a row whose function returns normally would skip the checks in the handler
      // and pass unnoticed.
      ADD_FAILURE() << c.name << " did not throw";
    } catch (const std::exception& e) {
      EXPECT_EQ(httpresponse::IsInfrastructureFailure(e), c.infrastructure) << c.name;
      auto sink = std::make_shared<logger::MemorySink>();
      logger::Logger log(logger::Level::Info, sink);
      Response res;
      httpresponse::UnmappedError(res, "rid", log, e);
      EXPECT_EQ(res.status, c.status) << c.name;
      // Every 503 tells the client when to come back: later after an overload.
      const bool overload = std::string_view(c.name) == "pool timeout";
      // A missing header reads as an empty string, which is what a status other than 503 expects.
      // A lost connection gives "2" and the pool timeout "5". The latter row is recognised by its
      // name, so renaming it in the table changes the expected value to "2".
      EXPECT_EQ(res.headers.Get("Retry-After"),
                c.status != 503 ? "" : overload ? "5" : "2") << c.name;
      auto error = Body(res).at("error").as_object();
      EXPECT_EQ(error.at("message").as_string(), c.message) << c.name;
      EXPECT_EQ(error.at("code").as_string(),
                c.status >= 500 ? "INTERNAL_ERROR" : "VALIDATION_ERROR")
          << c.name;
      // The 503 branch comes first because some infrastructure rows, such as the pool timeout, are
      // outages and must log nothing. Rows that are neither, such as the refused statement, have
      // no expectation about the log here.
      if (c.status == 503) {
        // An outage is logged where it begins and ends, never per request.
        EXPECT_TRUE(sink->Lines().empty()) << c.name;
      } else if (c.infrastructure) {
        EXPECT_EQ(res.body.find("secret"), std::string::npos) << c.name;
        // Stops before the first line is indexed when the log is empty.
        ASSERT_FALSE(sink->Lines().empty()) << c.name;
        EXPECT_NE(sink->Lines()[0].find("internal_error"), std::string::npos) << c.name;
      }
    }
  }
}

// A kind that carries its answer is answered with it wherever it sits in the
// chain, the outermost such kind first, whatever the handler does with the
// rest; a kind without one, and every other failure, goes the way the handler
// asked: as a request's fault (UnmappedError), as the server's (Internal), or
// a refused statement through the shared messages and the rest as the server's.
const errors::Kind kGone{"order gone", {404, httpresponse::kNotFound, "Not found"}};
// Has no fixed message, so the client sees the text of the error itself, including what wrapping
// put in front: "confirm: order is closed". Such a kind suits only errors whose text may be shown.
const errors::Kind kLate{"order is closed", {409, httpresponse::kBusinessRuleViolation}};
// Carries no answer at all, so its result depends on the Unanswered mode alone: 400 with its text
// by default, 500 with the fixed message as a server fault, 500 with its own text under
// kRefusedStatementOrOwnText.
const errors::Kind kPlain{"plain kind"};

// Rows that repeat an error under several modes show what the mode may change. An answered kind
// gives 404 under both modes tried and an outage 503 under all three, whereas the duplicate 23505
// is 400 by default but 500 under kServerFault. In "outermost answered kind first", wrapping adds
// kLate around kGone, so 409 wins over 404 and the message is the outer text.
TEST(Respond, KindsCarryTheirAnswer) {
  using U = httpresponse::Unanswered;
  struct Case {
    std::string name;
    errors::Error err;
    int status;
    std::string code;
    std::string message;
    // Matches the default argument of Respond, so a row that names no mode tests what a handler
    // gets when it passes none.
    U unanswered = U::kRequestFault;
  };
  const Case cases[] = {
      {"fixed message", errors::Error(kGone), 404, "NOT_FOUND", "Not found"},
      {"fixed message, server's fault", errors::Error(kGone), 404, "NOT_FOUND", "Not found",
       U::kServerFault},
      {"own text", errors::WithText(kLate, "order SO-1 is closed"), 409,
       "BUSINESS_RULE_VIOLATION", "order SO-1 is closed"},
      {"wrapped: the outer text", errors::Wrap("confirm", errors::Error(kLate)), 409,
       "BUSINESS_RULE_VIOLATION", "confirm: order is closed"},
      {"outermost answered kind first", errors::Wrap("load", errors::Error(kGone), &kLate), 409,
       "BUSINESS_RULE_VIOLATION", "load: order gone"},
      {"kind without an answer", errors::Error(kPlain), 400, "VALIDATION_ERROR", "plain kind"},
      {"database refusal", errors::Wrap("save", Pg("23505", "uq_x")), 400, "VALIDATION_ERROR",
       "A record with this value already exists."},
      {"infrastructure", errors::Error(database::ErrScan), 500, "INTERNAL_ERROR",
       "Something went wrong"},
      {"outage", errors::Error(database::ErrConnection), 503, "INTERNAL_ERROR",
       "Something went wrong"},
      {"kind without an answer, server's fault", errors::Error(kPlain), 500, "INTERNAL_ERROR",
       "Something went wrong", U::kServerFault},
      {"refused value, server's fault", errors::Wrap("save", Pg("22003")), 400,
       "VALIDATION_ERROR", "One of the submitted numbers is out of range.", U::kServerFault},
      {"refused statement, server's fault", errors::Wrap("save", Pg("23505", "uq_x")), 500,
       "INTERNAL_ERROR", "Something went wrong", U::kServerFault},
      {"refused statement, shared message", errors::Wrap("save", Pg("23505", "uq_x")), 400,
       "VALIDATION_ERROR", "A record with this value already exists.",
       U::kRefusedStatementOrServerFault},
      {"kind without an answer, shared message or server's fault", errors::Error(kPlain), 500,
       "INTERNAL_ERROR", "Something went wrong", U::kRefusedStatementOrServerFault},
      {"outage, server's fault", errors::Error(database::ErrConnection), 503, "INTERNAL_ERROR",
       "Something went wrong", U::kServerFault},
      {"kind without an answer, its own text", errors::Error(kPlain), 500, "INTERNAL_ERROR",
       "plain kind", U::kRefusedStatementOrOwnText},
      {"refused statement, own text otherwise", errors::Wrap("save", Pg("23505", "uq_x")), 400,
       "VALIDATION_ERROR", "A record with this value already exists.",
       U::kRefusedStatementOrOwnText},
      {"infrastructure hides its text", errors::Error(database::ErrScan), 500, "INTERNAL_ERROR",
       "Something went wrong", U::kRefusedStatementOrOwnText},
      {"outage, own text otherwise", errors::Error(database::ErrConnection), 503,
       "INTERNAL_ERROR", "Something went wrong", U::kRefusedStatementOrOwnText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.request_id = "rid";
    Response res;
    httpresponse::Respond(req, res, c.err, c.unanswered);
    EXPECT_EQ(res.status, c.status);
    auto error = Body(res).at("error").as_object();
    EXPECT_EQ(error.at("code").as_string(), c.code);
    EXPECT_EQ(error.at("message").as_string(), c.message);
    Response answered;
    // RespondAnswered must return true exactly when AnsweredKind finds a kind, so the two agree on
    // which errors are left to the mode. For the plain kind both say there is none.
    EXPECT_EQ(httpresponse::RespondAnswered(answered, "rid", c.err),
              errors::AnsweredKind(c.err) != nullptr);
  }
  // An exception from outside errors::Error has no kinds to look at. It must give false and leave
  // the Response untouched, since the caller still has to write its own answer.
  Response none;
  EXPECT_FALSE(httpresponse::RespondAnswered(none, "rid", std::runtime_error("boom")));
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.body.empty());
}

// A refusal that names its fields answers them as details, only while its own
// kind gives the answer; a kind answered as the server's failure is logged.
const errors::Kind kFieldRefused{"field refused", {400, httpresponse::kValidationError}};
// The 500 comes from the kind's own answer, not from the mode: under the default mode a kind
// without an answer would give 400 with the text "number collided".
const errors::Kind kCollided{"number collided",
                             {500, httpresponse::kInternalError, "Something went wrong"}};

TEST(Respond, FieldDetailsAndLoggedServerFaults) {
  struct Case {
    std::string name;
    // Held through a pointer so that one table can carry both plain errors and a DetailedError
    // with its fields; Clone gives each row its own copy.
    errors::ErrorPtr err;
    int status;
    std::string message;
    bool details;
    bool logged;
  };
  // The third row wraps this error under kGone, which then gives the answer. The details must
  // vanish with it, because they explain the 400 and not the 404.
  const httpresponse::DetailedError refused(kFieldRefused, "One of the submitted values is too long.",
                                            {{"name", {"at most 100 characters"}}});
  const Case cases[] = {
      {"named fields", refused.Clone(), 400, "One of the submitted values is too long.", true,
       false},
      {"wrapped, still its answer", errors::Wrap("create", refused).Clone(), 400,
       "create: One of the submitted values is too long.", true, false},
      {"another kind answers", errors::Wrap("load", refused, &kGone).Clone(), 404, "Not found",
       false, false},
      {"server's fault", errors::Error(kCollided).Clone(), 500, "Something went wrong", false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = std::make_shared<logger::MemorySink>();
    Request req;
    req.request_id = "rid";
    // Respond takes no logger, so the sink is attached to the request, which is where a logged
    // fault has to turn up.
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info, sink));
    Response res;
    httpresponse::Respond(req, res, *c.err);
    EXPECT_EQ(res.status, c.status);
    auto error = Body(res).at("error").as_object();
    EXPECT_EQ(error.at("message").as_string(), c.message);
    // Absent and null details both count as none, so the check does not depend on how an answer
    // without details is written.
    const bool has_details = error.contains("details") && !error.at("details").is_null();
    EXPECT_EQ(has_details, c.details);
    if (c.details && has_details) {
      EXPECT_EQ(error.at("details").at("name").at(0).as_string(), "at most 100 characters");
    }
    // Tests for an empty log before indexing it. The rows answered below 500 expect no
    // internal_error line, so a client's mistake does not look like a server failure in the log.
    EXPECT_EQ(!sink->Lines().empty() && sink->Lines()[0].find("internal_error") != std::string::npos,
              c.logged);
  }
}

// Both fields are optional because a body may leave either out: {"name":"a"} is accepted without a
// quantity.
struct Target {
  std::optional<int64_t> quantity;
  std::optional<std::string> name;
};

// Returns true with an empty text on success, or false with the message read back from the answer.
// The 400 is checked here once, so the tables need only the message.
std::pair<bool, std::string> Decode(std::string body, Target& t) {
  Request req;
  req.body = std::move(body);
  Response res;
  // Asks for two members only, which is why an unknown "extra" passes. A wrong type or a root that
  // is not an object throws out of this function, and DecodeJSON turns that into the 400.
  bool ok = httpresponse::DecodeJSON(req, res, [&](const boost::json::value& v) {
    auto o = jsonx::Object::Root(v);
    t.quantity = o.Int("quantity");
    t.name = o.String("name");
  });
  if (ok) return {true, ""};
  EXPECT_EQ(res.status, 400);
  return {false, std::string(Body(res).at("error").at("message").as_string())};
}

TEST(DecodeJSON, FriendlyMessages) {
  struct Case {
    std::string body;
    bool ok;
    std::string message;
  };
  // Input that merely ends too early ("{") counts as a wrong format, while input no continuation
  // could repair ("{]") is invalid JSON. Only the first value is read, so a second object or
  // garbage after it is ignored. The NUL check covers keys and nested arrays too. The last row
  // passes because its doubled backslash is an escaped backslash followed by the plain characters
  // u0000, not a NUL.
  std::vector<Case> cases = {
      {"", false, "Request body is required."},
      {"   ", false, "Request body is required."},
      {"{", false, "Request body is not in the expected format."},
      {"{]", false, "Request body is not valid JSON."},
      // No double holds it, and JSON has no infinity.
      {R"({"quantity":1e400})", false, "Request body is not valid JSON."},
      {R"({"quantity":"3"})", false, "Field \"quantity\" has the wrong type."},
      {"[1,2]", false, "Request body is not in the expected format."},
      {R"({"quantity":3,"extra":true})", true, ""},
      {R"({"name":"a"} {"second":1})", true, ""},
      {R"({"name":"a"} garbage)", true, ""},
      // Text reaches the database as C strings: a NUL would cut it silently.
      {R"({"name":"ab\u0000cd"})", false, "Request body is not in the expected format."},
      {R"({"a\u0000":1})", false, "Request body is not in the expected format."},
      {R"({"list":[{"deep":["x","\u0000"]}]})", false,
       "Request body is not in the expected format."},
      {R"({"name":"ab\\u0000cd"})", true, ""},
  };
  for (const auto& c : cases) {
    // A fresh record per row, so values read from one body cannot carry over to the next.
    Target t;
    auto [ok, msg] = Decode(c.body, t);
    EXPECT_EQ(ok, c.ok) << c.body;
    EXPECT_EQ(msg, c.message) << c.body;
  }
}

// The body is left empty on purpose: the flag has to be looked at before the test for a missing
// body, or the answer would be "Request body is required." instead.
TEST(DecodeJSON, BodyCutAtTheLimitIsNotInExpectedFormat) {
  Request req;
  req.body_too_large = true;
  Response res;
  EXPECT_FALSE(httpresponse::DecodeJSON(req, res, [](const boost::json::value&) {}));
  EXPECT_EQ(Body(res).at("error").at("message").as_string(),
            "Request body is not in the expected format.");
}

// A body of several MB takes a thread for a long moment to parse (a long list
// of numbers most of all): it is parsed off the loop, whose other requests go
// on meanwhile, and read the same as a small one.
TEST(DecodeJSON, ALargeBodyIsParsedOffTheLoop) {
  Request req;
  req.body = "[";
  while (req.body.size() < (8 << 20)) req.body += "12345.678,";
  // The loop leaves a comma at the end; overwriting it closes the array without changing the size
  // that the count below relies on.
  req.body.back() = ']';
  size_t read = 0;
  // The callback writes to read by reference and the count is checked after this call, so the test
  // also relies on the decoding being finished when LoopStaysFree returns.
  EXPECT_TRUE(loopfree::LoopStaysFree([&] {
    Response res;
    httpresponse::DecodeJSON(req, res,
                             [&](const boost::json::value& v) { read = v.as_array().size(); });
  }));
  // One bracket and n elements of ten characters make a size of 10n + 1, and integer division of
  // 10n + 2 by 10 gives n. For 8 MiB the loop stops at 8388611 bytes, which is 838861 numbers.
  EXPECT_EQ(read, (req.body.size() + 1) / 10);
  // Putting the comma back leaves the array unclosed, so the large body must get the same message
  // as the short "{" in the table above: errors have to survive the way back from the other
  // thread.
  req.body.back() = ',';
  Target t;
  EXPECT_EQ(Decode(req.body, t).second, "Request body is not in the expected format.");
}

}  // namespace
