#include "internal/accounting/http.hpp"

#include <charconv>

#include "internal/accounting/errors.hpp"
#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/scope.hpp"
#include "pkg/httpresponse/guarded.hpp"

namespace accounting {
namespace {

const errors::Kind* const kBadRequest[] = {&ErrValidation, &ErrDateFormat, &ErrReferenceMissing};
const errors::Kind* const kConflict[] = {
    &ErrCodeTaken,       &ErrDraftOnly,      &ErrUnbalanced,
    &ErrPostedOnly,      &ErrDepositExceeded, &ErrPeriodLocked,
    &ErrPostedImmutable, &ErrJournalIntegrity, &ErrReversalRequired};

// The first error of the chain that carries one of the kinds: its text is
// the whole message.
const errors::Error* FirstOf(const std::exception& err, const errors::Kind* const* kinds,
                             size_t n) {
  const auto* e = dynamic_cast<const errors::Error*>(&err);
  for (; e != nullptr; e = e->Cause().get()) {
    for (size_t i = 0; i < n; ++i) {
      if (e->KindOf() == kinds[i]) return e;
    }
  }
  return nullptr;
}

}  // namespace

void RespondErr(const httpserver::Request& req, httpserver::Response& res,
                const std::exception& err) {
  if (errors::Is(err, ErrNotFound)) {
    httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, "Not found");
    return;
  }
  if (FirstOf(err, kBadRequest, std::size(kBadRequest))) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, err.what());
    return;
  }
  if (FirstOf(err, kConflict, std::size(kConflict))) {
    httpresponse::Error(res, 409, req.request_id, httpresponse::kBusinessRuleViolation,
                        err.what());
    return;
  }
  httpresponse::RefusedValueOrInternal(res, req.request_id, req.Log(), err);
}

int64_t WholeNumber(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

int64_t PathID(const httpserver::Request& req) { return WholeNumber(req.PathParam("id")); }

std::optional<int64_t> CallerID(const httpserver::Request& req) {
  const auth::User* u = auth::UserFrom(req);
  if (!u) return std::nullopt;
  return u->id;
}

Context ContextFrom(const httpserver::Request& req) {
  Context ctx;
  ctx.user = auth::SharedUserFrom(req);
  ctx.token_id = auth::TokenIDFrom(req);
  ctx.scope = auth::StoreScopeFrom(req);
  return ctx;
}

}  // namespace accounting
