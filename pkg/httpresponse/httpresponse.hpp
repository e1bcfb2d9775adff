#pragma once
// One shape for every JSON answer: the success envelope {data, meta}, the error
// body {error: {code, message, details}}, the safe mapping of database errors and
// the decoding of request bodies with fixed, friendly messages.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/httpresponse/codes.hpp"
#include "pkg/httpserver/http.hpp"

namespace logger {
class Logger;
}

namespace httpresponse {

inline constexpr std::string_view kSomethingWentWrong = "Something went wrong";

struct Pagination {
  int64_t current_page = 0;
  int64_t per_page = 0;
  int64_t total = 0;
  int64_t LastPage() const;
};

using Details = std::map<std::string, std::vector<std::string>>;

// Writes a JSON value with the JSON content type and a trailing newline.
void WriteJSON(httpserver::Response& res, int status, const boost::json::value& body);

void OK(httpserver::Response& res, int status, std::string_view request_id,
        const boost::json::value& data);
void OKPaginated(httpserver::Response& res, int status, std::string_view request_id,
                 const boost::json::value& data, int64_t page, int64_t per_page, int64_t total);
void OKPaginatedWithMeta(httpserver::Response& res, int status, std::string_view request_id,
                         const boost::json::value& data, int64_t page, int64_t per_page,
                         int64_t total, const boost::json::object& extra);
void Error(httpserver::Response& res, int status, std::string_view request_id, ErrorCode code,
           std::string_view message, const Details* details = nullptr);
// The success envelope around data written straight into the body: BeginData
// opens {"data": and returns the body to append the data's JSON to; EndData
// closes it with meta (pagination when given). pkg/httpresponse/described.hpp
// wraps both for described records.
std::string& BeginData(httpserver::Response& res);
// meta_members: JSON text of further meta members ("\"summary\":{...}"),
// written after request_id.
void EndData(httpserver::Response& res, int status, std::string_view request_id,
             const Pagination* pagination = nullptr, std::string_view meta_members = {});
// Seconds a client waits before it tries again: after an outage of a
// dependency (its connection lost, a host read-only during a switch, Redis
// down), and after an overload (no pooled connection came free in time).
inline constexpr int kOutageRetryAfterSeconds = 2;
inline constexpr int kOverloadRetryAfterSeconds = 5;
// Answers an outage of the database or Redis (database::Unreachable,
// redis::ErrRedis, a pool that timed out) with 503 and Retry-After and logs
// nothing; false, nothing written, for any other error. Internal and
// SafeError start with it.
bool Outage(httpserver::Response& res, std::string_view request_id, const std::exception& err);
// Logs "internal_error" with the error text and answers 500 "Something went
// wrong"; a value the database refused (out of range, failing a check, of the
// wrong form, length or date) is the request's fault and gets the shared 400.
void Internal(httpserver::Response& res, std::string_view request_id, const logger::Logger& log,
              const std::exception& err);
// Internal, under the name its callers chose before Internal mapped refused values.
void RefusedValueOrInternal(httpserver::Response& res, std::string_view request_id,
                            const logger::Logger& log, const std::exception& err);
// The shared last step of the domains' error mappers.
void SafeError(httpserver::Response& res, std::string_view request_id, const logger::Logger* log,
               int status, ErrorCode code, const std::exception* err);
std::string SafeMessage(const std::exception* err);
// A failure of the server itself rather than of the request: the storage layer
// (no connection, pool timed out or closed, a transaction already ended or
// rolled back, a connection given back, a value that cannot be scanned, a row
// that should exist) or an exception foreign to errors::Error. A statement
// the server refused (a PgError in the chain) is not one: SafeError maps it.
bool IsInfrastructureFailure(const std::exception& err);
// The last step of a mapper once the domain's own kinds are handled: an
// infrastructure failure answers 500 through Internal, anything else 400
// VALIDATION_ERROR through SafeError.
void UnmappedError(httpserver::Response& res, std::string_view request_id,
                   const logger::Logger& log, const std::exception& err);

// What the shared mapping does with a failure that no kind in its chain answers.
enum class Unanswered {
  // As UnmappedError: the server's own failures 500, the rest 400 with their text.
  kRequestFault,
  // As Internal: 500, but a value the database refused is the shared 400.
  kServerFault,
  // A statement the database refused through the shared messages (SafeError),
  // anything else as Internal.
  kRefusedStatementOrServerFault,
  // As kRefusedStatementOrServerFault, but an error of the server's own that
  // is no storage failure answers 500 with its text.
  kRefusedStatementOrOwnText,
};

// The one answer to a failure, under every handler: the first kind in the
// chain that carries an answer (errors::Answer) gives the status, the code and
// the message (its fixed one, or the error's own text); anything else is
// answered as `unanswered` says.
void Respond(const httpserver::Request& req, httpserver::Response& res, const std::exception& err,
             Unanswered unanswered = Unanswered::kRequestFault);
// Answers the kind's answer (as Respond) and returns true; false, nothing
// written, when no kind in the chain carries one.
bool RespondAnswered(httpserver::Response& res, std::string_view request_id,
                     const std::exception& err);

// Decodes the first JSON value of the body and hands it to `read`, which fills the
// caller's record and throws jsonx::TypeError / jsonx::ShapeError on a mismatch.
// Answers 400 and returns false on failure.
bool DecodeJSON(const httpserver::Request& req, httpserver::Response& res,
                const std::function<void(const boost::json::value&)>& read);
// Parses the body's first JSON value; throws DecodeError with the friendly message.
boost::json::value ParseBody(const httpserver::Request& req);

// The friendly message for a body that could not be decoded.
class DecodeError : public std::exception {
 public:
  explicit DecodeError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

inline constexpr std::string_view kBodyRequired = "Request body is required.";
inline constexpr std::string_view kBodyNotJSON = "Request body is not valid JSON.";
inline constexpr std::string_view kBodyBadFormat = "Request body is not in the expected format.";

// The answer for a database error: status, code and fixed message; false when
// the error holds no PostgreSQL server error.
struct DBResponse {
  int status;
  ErrorCode code;
  std::string_view message;
};
bool DBSafeResponse(const std::exception& err, DBResponse& out);

}  // namespace httpresponse
