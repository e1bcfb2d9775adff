#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpresponse/detailed.hpp"
#include "pkg/httpresponse/failure.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>

#include <algorithm>
#include <initializer_list>
#include <thread>
#include <vector>

#include "pkg/database/pgerror.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/redis/redis.hpp"

namespace httpresponse {
namespace {

constexpr std::string_view kJSONContentType = "application/json; charset=utf-8";
// Bodies from this size on are parsed off the event loop, which serves other
// requests meanwhile: a body of a few MB (a long list of numbers, say) takes
// a thread for hundreds of milliseconds. Smaller ones take a few
// milliseconds at most, not worth the hand-over.
constexpr size_t kParseElsewhere = 64 << 10;

// Such parses running at once: each holds a copy of its body and the value
// built from it, so a burst of large bodies would otherwise take memory (and
// blocking threads) for all of them together. Parsing is pure CPU work, so
// one per core parses a burst as fast as more would, and fewer would leave
// cores idle while requests run out of time waiting.
fiber::Gate& LargeParses() {
  static fiber::Gate gate(std::max(1u, std::thread::hardware_concurrency()));
  return gate;
}

void AppendMeta(std::string& out, std::string_view request_id, const Pagination* p,
                const boost::json::object* extra) {
  out += "\"meta\":{";
  bool first = true;
  auto sep = [&] {
    if (!first) out.push_back(',');
    first = false;
  };
  bool extra_pagination = extra && extra->contains("pagination");
  bool extra_request_id = extra && extra->contains("request_id");
  if (p) {
    sep();
    out += "\"pagination\":";
    if (extra_pagination) {
      jsonx::Write(extra->at("pagination"), out);
    } else {
      out += "{\"current_page\":" + std::to_string(p->current_page) +
             ",\"per_page\":" + std::to_string(p->per_page) +
             ",\"total\":" + std::to_string(p->total) +
             ",\"last_page\":" + std::to_string(p->LastPage()) + "}";
    }
  }
  sep();
  out += "\"request_id\":";
  if (extra_request_id) {
    jsonx::Write(extra->at("request_id"), out);
  } else {
    jsonx::WriteString(request_id, out);
  }
  if (extra) {
    for (const auto& kv : *extra) {
      if (kv.key() == "pagination" || kv.key() == "request_id") continue;
      sep();
      jsonx::WriteString(std::string_view(kv.key().data(), kv.key().size()), out);
      out.push_back(':');
      jsonx::Write(kv.value(), out);
    }
  }
  out.push_back('}');
}

void WriteEnvelope(httpserver::Response& res, int status, std::string_view request_id,
                   const boost::json::value& data, const Pagination* p,
                   const boost::json::object* extra) {
  std::string out;
  out.reserve(256);
  out += "{\"data\":";
  jsonx::Write(data, out);
  out.push_back(',');
  AppendMeta(out, request_id, p, extra);
  out += "}\n";
  res.headers.Set("Content-Type", kJSONContentType);
  res.status = status;
  res.body += out;
}

std::string_view DataViolationMessage(std::string_view sqlstate) {
  if (sqlstate == database::kUniqueViolation) return "A record with this value already exists.";
  if (sqlstate == database::kCheckViolation) return "One of the submitted values is not allowed.";
  if (sqlstate == database::kNotNullViolation) return "A required value is missing.";
  if (sqlstate == database::kForeignKeyViolation) return "A referenced record does not exist.";
  if (sqlstate == database::kStringDataRightTruncation) return jsonx::ErrTooLong.text;
  // An index entry beyond the btree limit: a unique text the column leaves unbounded.
  if (sqlstate == database::kProgramLimitExceeded) return jsonx::ErrTooLong.text;
  if (sqlstate == database::kInvalidTextRepresentation) return "One of the submitted values has the wrong format.";
  if (sqlstate == database::kNumericValueOutOfRange) return "One of the submitted numbers is out of range.";
  if (sqlstate == database::kInvalidDatetimeFormat || sqlstate == database::kDatetimeFieldOverflow) {
    return "One of the submitted dates is not a valid date.";
  }
  return {};
}

void LogDatabaseError(const logger::Logger* log, std::string_view request_id,
                      const database::PgError& pg) {
  if (!log) return;
  std::vector<logger::Field> fields;
  // The request logger already carries the id; a line holds each key once.
  if (!log->Carries("request_id")) {
    fields.push_back({"request_id", boost::json::string(request_id)});
  }
  if (!DataViolationMessage(pg.Code()).empty()) {
    fields.push_back({"sqlstate", boost::json::string(pg.Code())});
    fields.push_back({"constraint", boost::json::string(pg.Constraint())});
    fields.push_back({"table", boost::json::string(pg.Table())});
    fields.push_back({"column", boost::json::string(pg.Column())});
  } else {
    fields.push_back({"err", boost::json::string(pg.Message())});
  }
  log->Log(logger::Level::Error, "database_error", fields);
}

}  // namespace

int64_t Pagination::LastPage() const {
  if (per_page < 1) return 0;
  return (total + per_page - 1) / per_page;
}

void WriteJSON(httpserver::Response& res, int status, const boost::json::value& body) {
  std::string out = jsonx::Serialize(body);
  out.push_back('\n');
  res.headers.Set("Content-Type", kJSONContentType);
  res.status = status;
  res.body += out;
}

void OK(httpserver::Response& res, int status, std::string_view request_id,
        const boost::json::value& data) {
  WriteEnvelope(res, status, request_id, data, nullptr, nullptr);
}

void OKPaginated(httpserver::Response& res, int status, std::string_view request_id,
                 const boost::json::value& data, int64_t page, int64_t per_page, int64_t total) {
  Pagination p{page, per_page, total};
  WriteEnvelope(res, status, request_id, data, &p, nullptr);
}

void OKPaginatedWithMeta(httpserver::Response& res, int status, std::string_view request_id,
                         const boost::json::value& data, int64_t page, int64_t per_page,
                         int64_t total, const boost::json::object& extra) {
  Pagination p{page, per_page, total};
  WriteEnvelope(res, status, request_id, data, &p, &extra);
}

std::string& BeginData(httpserver::Response& res) {
  // Room for a usual one-record answer, so it is not copied while it grows.
  res.body.reserve(res.body.size() + 1024);
  res.body += "{\"data\":";
  return res.body;
}

void EndData(httpserver::Response& res, int status, std::string_view request_id,
             const Pagination* pagination, std::string_view meta_members) {
  res.body.push_back(',');
  AppendMeta(res.body, request_id, pagination, nullptr);
  if (!meta_members.empty()) {
    res.body.back() = ',';  // reopen meta
    res.body += meta_members;
    res.body.push_back('}');
  }
  res.body += "}\n";
  res.headers.Set("Content-Type", kJSONContentType);
  res.status = status;
}

void Error(httpserver::Response& res, int status, std::string_view /*request_id*/, ErrorCode code,
           std::string_view message, const Details* details) {
  std::string out;
  out.reserve(96 + message.size());
  out += "{\"error\":{\"code\":";
  jsonx::WriteString(code, out);
  out += ",\"message\":";
  jsonx::WriteString(message, out);
  if (details && !details->empty()) {
    out += ",\"details\":{";
    bool first = true;
    for (const auto& [field, msgs] : *details) {
      if (!first) out.push_back(',');
      first = false;
      jsonx::WriteString(field, out);
      out += ":[";
      for (size_t i = 0; i < msgs.size(); ++i) {
        if (i) out.push_back(',');
        jsonx::WriteString(msgs[i], out);
      }
      out.push_back(']');
    }
    out.push_back('}');
  }
  out += "}}\n";
  res.headers.Set("Content-Type", kJSONContentType);
  res.status = status;
  res.body += out;
}

namespace {

// Values the database refused because of what the request sent: a number out
// of range, a check it fails, text of the wrong form or length, a bad date.
bool IsRefusedValue(std::string_view sqlstate) {
  return sqlstate == database::kNumericValueOutOfRange || sqlstate == database::kCheckViolation || sqlstate == database::kInvalidTextRepresentation ||
         sqlstate == database::kStringDataRightTruncation || sqlstate == database::kInvalidDatetimeFormat || sqlstate == database::kDatetimeFieldOverflow;
}

}  // namespace

void RefusedValueOrInternal(httpserver::Response& res, std::string_view request_id,
                            const logger::Logger& log, const std::exception& err) {
  Internal(res, request_id, log, err);
}

bool Outage(httpserver::Response& res, std::string_view request_id, const std::exception& err) {
  int retry_after = 0;
  if (errors::Is(err, database::ErrPoolTimeout)) {
    // Every connection stayed taken past the request's deadline: the server
    // is overloaded, not broken, and the client may try again.
    retry_after = kOverloadRetryAfterSeconds;
  } else if (database::Unreachable(err) || errors::Is(err, redis::ErrRedis)) {
    retry_after = kOutageRetryAfterSeconds;
  } else {
    return false;
  }
  // Not logged per request: the outage's beginning and end are, once each,
  // where the connection failed; the request keeps its access line.
  Error(res, 503, request_id, kInternalError, kSomethingWentWrong);
  res.headers.Set("Retry-After", std::to_string(retry_after));
  return true;
}

void Internal(httpserver::Response& res, std::string_view request_id, const logger::Logger& log,
              const std::exception& err) {
  if (Outage(res, request_id, err)) return;
  // The net under every handler: a value the database refused that no check
  // caught before it is still the request's fault, answered with the shared 400.
  if (const auto* pg = errors::As<database::PgError>(err); pg && IsRefusedValue(pg->Code())) {
    SafeError(res, request_id, &log, 500, kInternalError, &err);
    return;
  }
  log.Error("internal_error", {{"err", boost::json::string(err.what())}});
  Error(res, 500, request_id, kInternalError, kSomethingWentWrong);
}

bool DBSafeResponse(const std::exception& err, DBResponse& out) {
  const auto* pg = errors::As<database::PgError>(err);
  if (!pg) return false;
  auto msg = DataViolationMessage(pg->Code());
  if (!msg.empty()) {
    out = DBResponse{400, kValidationError, msg};
  } else {
    out = DBResponse{500, kInternalError, kSomethingWentWrong};
  }
  return true;
}

void SafeError(httpserver::Response& res, std::string_view request_id, const logger::Logger* log,
               int status, ErrorCode code, const std::exception* err) {
  if (!err) return;
  if (Outage(res, request_id, *err)) return;
  if (const auto* pg = errors::As<database::PgError>(*err)) {
    LogDatabaseError(log, request_id, *pg);
    DBResponse r{};
    DBSafeResponse(*err, r);
    Error(res, r.status, request_id, r.code, r.message);
    return;
  }
  Error(res, status, request_id, code, err->what());
}

bool IsInfrastructureFailure(const std::exception& err) {
  if (dynamic_cast<const errors::Error*>(&err) == nullptr) return true;
  if (errors::As<database::PgError>(err) != nullptr) return false;
  for (const errors::Kind* k :
       {&database::ErrConnection, &database::ErrPoolTimeout, &database::ErrPoolClosed,
        &database::ErrTxDone, &database::ErrTxRollback, &database::ErrConnReleased,
        &database::ErrScan, &database::ErrNoRows}) {
    if (errors::Is(err, *k)) return true;
  }
  return false;
}

bool IsDatabaseFailure(const std::exception& err) {
  return IsInfrastructureFailure(err) || errors::As<database::PgError>(err) != nullptr;
}

void UnmappedError(httpserver::Response& res, std::string_view request_id,
                   const logger::Logger& log, const std::exception& err) {
  if (IsInfrastructureFailure(err)) {
    Internal(res, request_id, log, err);
    return;
  }
  SafeError(res, request_id, &log, 400, kValidationError, &err);
}

bool RespondAnswered(httpserver::Response& res, std::string_view request_id,
                     const std::exception& err) {
  const errors::Kind* kind = errors::AnsweredKind(err);
  if (kind == nullptr) return false;
  const errors::Answer& a = kind->answer;
  // The fields a refusal of this kind names, when it names them.
  const auto* detailed = errors::As<DetailedError>(err);
  const Details* details =
      detailed != nullptr && detailed->KindOf() == kind ? &detailed->FieldDetails() : nullptr;
  Error(res, a.status, request_id, a.code,
        a.message.empty() ? std::string_view(err.what()) : a.message, details);
  return true;
}

void Respond(const httpserver::Request& req, httpserver::Response& res, const std::exception& err,
             Unanswered unanswered) {
  // A kind answered as the server's failure is logged as any other.
  if (const errors::Kind* kind = errors::AnsweredKind(err);
      kind != nullptr && kind->answer.status >= 500) {
    req.Log().Error("internal_error", {{"err", boost::json::string(err.what())}});
  }
  if (RespondAnswered(res, req.request_id, err)) return;
  switch (unanswered) {
    case Unanswered::kRequestFault:
      UnmappedError(res, req.request_id, req.Log(), err);
      return;
    case Unanswered::kRefusedStatementOrServerFault:
      if (errors::As<database::PgError>(err) != nullptr) {
        SafeError(res, req.request_id, &req.Log(), 500, kInternalError, &err);
        return;
      }
      break;
    case Unanswered::kRefusedStatementOrOwnText:
      if (errors::As<database::PgError>(err) != nullptr || !IsInfrastructureFailure(err)) {
        SafeError(res, req.request_id, &req.Log(), 500, kInternalError, &err);
        return;
      }
      break;
    case Unanswered::kServerFault:
      break;
  }
  Internal(res, req.request_id, req.Log(), err);
}

std::string SafeMessage(const std::exception* err) {
  if (!err) return {};
  DBResponse r{};
  if (DBSafeResponse(*err, r)) return std::string(r.message);
  if (auto* de = dynamic_cast<const DecodeError*>(err)) return de->what();
  if (auto* te = dynamic_cast<const jsonx::TypeError*>(err)) {
    return "Field \"" + te->Field() + "\" has the wrong type.";
  }
  if (dynamic_cast<const jsonx::ShapeError*>(err)) return std::string(kBodyBadFormat);
  return err->what();
}

namespace {

// Whether a key or string anywhere in the value holds a NUL character.
bool HoldsNUL(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return v.get_string().find('\0') != boost::json::string::npos;
    case boost::json::kind::array:
      for (const auto& e : v.get_array()) {
        if (HoldsNUL(e)) return true;
      }
      return false;
    case boost::json::kind::object:
      for (const auto& m : v.get_object()) {
        if (m.key().find('\0') != std::string_view::npos || HoldsNUL(m.value())) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

boost::json::value ParseBody(const httpserver::Request& req) {
  if (req.body_too_large) throw DecodeError(std::string(kBodyBadFormat));
  boost::system::error_code ec;
  boost::json::value v;
  if (req.body.size() >= kParseElsewhere) {
    // The others wait as coroutines, in order. Not bounded by the request's
    // deadline: a burst's bodies take most of it to arrive, and the parses
    // ahead are few and each bounded by the body limit.
    fiber::GatePass pass(LargeParses());
    fiber::Blocking([&] { v = jsonx::ParseFirst(req.body, ec); });
  } else {
    v = jsonx::ParseFirst(req.body, ec);
  }
  if (ec) {
    // Nothing but white space: no value at all.
    if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) {
      throw DecodeError(std::string(kBodyRequired));
    }
    if (ec == boost::json::error::incomplete) throw DecodeError(std::string(kBodyBadFormat));
    throw DecodeError(std::string(kBodyNotJSON));
  }
  // Text reaches the database as C strings, where a NUL would cut it short
  // unnoticed. Only an escape can put one into a valid body.
  if (req.body.find("\\u0000") != std::string::npos && HoldsNUL(v)) {
    throw DecodeError(std::string(kBodyBadFormat));
  }
  return v;
}

bool DecodeJSON(const httpserver::Request& req, httpserver::Response& res,
                const std::function<void(const boost::json::value&)>& read) {
  if (req.body.empty() && !req.body_too_large) {
    Error(res, 400, req.request_id, kValidationError, kBodyRequired);
    return false;
  }
  try {
    auto v = ParseBody(req);
    read(v);
    return true;
  } catch (const DecodeError& e) {
    Error(res, 400, req.request_id, kValidationError, e.what());
  } catch (const jsonx::TypeError& e) {
    if (e.Field().empty()) {
      Error(res, 400, req.request_id, kValidationError, kBodyBadFormat);
    } else {
      Error(res, 400, req.request_id, kValidationError,
            "Field \"" + e.Field() + "\" has the wrong type.");
    }
  } catch (const jsonx::ShapeError&) {
    Error(res, 400, req.request_id, kValidationError, kBodyBadFormat);
  } catch (const errors::Error& e) {
    if (!errors::Is(e, jsonx::ErrTooLong)) throw;
    Error(res, 400, req.request_id, kValidationError, jsonx::ErrTooLong.text);
  }
  return false;
}

}  // namespace httpresponse
