#pragma once
// The request helpers and the guard of finance::Hardening (cash and bank
// accounts, balances, payment vouchers). Their messages are fixed and differ
// from the finance handler's on purpose: "invalid JSON body" for any body
// that does not decode, 500 by default for an unknown failure.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/httpserver/http.hpp"

namespace finance {

inline constexpr std::string_view kInvalidJSONBody = "invalid JSON body";

// Answers 400 VALIDATION_ERROR "invalid JSON body".
void RespondInvalidJSON(const httpserver::Request& req, httpserver::Response& res);

// Decodes the body's first JSON value into `out` (unknown keys ignored,
// nothing after the first value read). On any failure answers 400
// "invalid JSON body" and returns false; the handler stops.
template <jsonx::Described T>
bool DecodeHard(const httpserver::Request& req, httpserver::Response& res, T& out) {
  try {
    out = jsonx::Read<T>(httpresponse::ParseBody(req));
    return true;
  } catch (const std::exception&) {
    RespondInvalidJSON(req, res);
    return false;
  }
}

// The path parameter "id" as a base-10 64-bit integer: 0 for text that is not
// one, the nearest bound beyond the range (so nothing is found either way).
int64_t PathInt64(const httpserver::Request& req);
// A query value as a base-10 64-bit integer when it parses and is above 0;
// `fallback` otherwise.
int64_t QueryInt64Default(const httpserver::Request& req, std::string_view name, int64_t fallback);
// A real calendar date written YYYY-MM-DD, as that text; nullopt (SQL null)
// for empty or unparsable text.
std::optional<std::string> PgDateOrNilStr(std::string_view text);
// nullopt for an absent or empty text.
std::optional<std::string> PgTextV(std::string_view text);
// The three-state active filter: no filter for an absent or empty value, true
// for exactly "true", false for anything else.
std::optional<bool> PgBoolPtr(std::string_view active);

// Well-formed UTF-8 without NUL: the only text the database stores or takes
// as a parameter. Filter values failing it match nothing.
bool StorableText(std::string_view s);

// The cash accounts, balances and payment vouchers answer a failure no value
// answers through the shared messages when it is a statement the database
// refused, 500 "Something went wrong" when it is a storage failure, and 500
// with its text when it is an error of the server's own.
inline constexpr auto kHardUnanswered = httpresponse::Unanswered::kRefusedStatementOrOwnText;

// The guards' refusals, by the constraint they name, as these handlers answer
// them (ErrLedgerPeriodLocked, ErrLedgerGeneratedImmutable); rethrows any
// other error being handled unchanged. Call inside a catch block.
[[noreturn]] void MapLedgerGuard(const std::exception& err);

// Runs a handler body of the cash accounts, balances or payment vouchers: what
// it throws is answered by the shared mapping, the guards' refusals as
// MapLedgerGuard names them.
template <class F>
void HardGuarded(const httpserver::Request& req, httpserver::Response& res, F&& action) {
  httpresponse::Guarded(req, res, kHardUnanswered, [&] {
    try {
      action();
    } catch (const std::exception& e) {
      MapLedgerGuard(e);
    }
  });
}

}  // namespace finance
