#include "pkg/database/pgerror.hpp"

#include "pkg/metrics/metrics.hpp"

#include <memory>
#include <utility>

namespace database {
namespace {

std::string Format(const PgErrorFields& f) {
  std::string text = f.severity.empty() ? std::string("ERROR") : f.severity;
  text += ": ";
  text += f.message;
  text += " (SQLSTATE ";
  text += f.code;
  text += ')';
  return text;
}

}  // namespace

PgError::PgError(PgErrorFields fields)
    : errors::Error(&ErrPg, Format(fields)), f_(std::move(fields)) {
  // By class (the SQLSTATE's first two characters): a bounded label set.
  const std::string_view code = f_.code;
  const std::string_view cls = code.size() >= 2 ? code.substr(0, 2) : std::string_view("unknown");
  bool plain = true;
  for (char c : cls) plain = plain && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'));
  metrics::Default()
      .Counter("db_errors_total", "Statements PostgreSQL refused, by SQLSTATE class.",
               {"sqlstate_class"})
      .CounterWith({plain ? cls : std::string_view("unknown")})
      .Inc();
}

errors::ErrorPtr PgError::Clone() const { return std::make_shared<PgError>(*this); }

const PgError* AsPgError(const std::exception& e) { return errors::As<PgError>(e); }

bool Unreachable(const std::exception& e) {
  if (errors::Is(e, ErrConnection) || errors::Is(e, ErrPoolTimeout) ||
      errors::Is(e, ErrPoolClosed)) {
    return true;
  }
  const PgError* pg = AsPgError(e);
  if (pg == nullptr) return false;
  const std::string& code = pg->Code();
  return code.starts_with(kConnectionExceptionClass) || code == kAdminShutdown ||
         code == kCrashShutdown || code == kCannotConnectNow;
}

logger::Outage& Availability() {
  static logger::Outage outage("database");
  return outage;
}

bool HasCode(const std::exception& e, std::string_view code) {
  const PgError* pg = AsPgError(e);
  return pg != nullptr && pg->Code() == code;
}

bool HasConstraint(const std::exception& e, std::string_view constraint) {
  const PgError* pg = AsPgError(e);
  return pg != nullptr && pg->Constraint() == constraint;
}

}  // namespace database
