#include "internal/inventory/http_support.hpp"

#include <string_view>

#include "internal/inventory/errors.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/paging/paging.hpp"

namespace inventory {

void RespondErr(const httpserver::Request& req, httpserver::Response& res,
                const std::exception& err) {
  struct Mapping {
    const errors::Kind* kind;
    int status;
    httpresponse::ErrorCode code;
    const char* message;  // nullptr: the error's whole text
  };
  static const Mapping kMappings[] = {
      {&ErrNotFound, 404, httpresponse::kNotFound, "Not found"},
      {&ErrStockInsufficient, 409, httpresponse::kBusinessRuleViolation, "Stock tidak mencukupi"},
      {&ErrStockFrozen, 409, httpresponse::kBusinessRuleViolation, nullptr},
      {&ErrDestinationOnly, 403, httpresponse::kForbidden,
       "Hanya gudang tujuan yang berhak menyelesaikan penerimaan barang"},
      {&ErrWarehouseOutsideOutlet, 403, httpresponse::kForbidden, "Gudang di luar outlet Anda"},
      {&ErrInvalidStateTransition, 409, httpresponse::kBusinessRuleViolation, nullptr},
      {&ErrOpnameCompleted, 409, httpresponse::kBusinessRuleViolation, "Opname sudah selesai"},
  };
  for (const auto& m : kMappings) {
    if (errors::Is(err, *m.kind)) {
      httpresponse::Error(res, m.status, req.request_id, m.code,
                          m.message ? std::string_view(m.message) : std::string_view(err.what()));
      return;
    }
  }
  httpresponse::UnmappedError(res, req.request_id, req.Log(), err);
}

int64_t ParseIntText(std::string_view s, IntText rules) {
  return paging::ParseInt(s, {.allow_plus = rules.allow_plus, .saturate = rules.saturate});
}

std::vector<httpserver::Middleware> Present(std::initializer_list<httpserver::Middleware> mws) {
  std::vector<httpserver::Middleware> out;
  for (const auto& m : mws) {
    if (m) out.push_back(m);
  }
  return out;
}

}  // namespace inventory
