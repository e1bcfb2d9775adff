#pragma once
// The cash-flow book: manual entries under the store scope, generated entries
// kept by the database guard, and one reversal per generated entry.
// Operations throw errors::Error values (errors.hpp) and never choose an HTTP
// status.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/auth/scope.hpp"
#include "internal/finance/cashflows/store.hpp"
#include "internal/finance/numbering.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
}

namespace finance {

class CashflowService {
 public:
  CashflowService(std::shared_ptr<CashflowStore> store, Seq seq, timeutil::BusinessClock clock);

  // `scope` is the request's store scope, nullptr when the request carries
  // none (ErrNoStoreScope). Scoped users reach only their stores' entries.
  // Dates checked, paging normalised (20 by default, at most 100).
  CashflowPage ListCashflows(const auth::StoreScope* scope, CashflowFilter f) const;
  Cashflow GetCashflow(const auth::StoreScope* scope, int64_t id) const;
  // A manual entry bound to the user's only store (none when unscoped); the
  // entry as built, amount and date as sent.
  Cashflow CreateCashflow(const auth::StoreScope* scope, const CashflowInput& in) const;
  Cashflow UpdateCashflow(const auth::StoreScope* scope, int64_t id, const CashflowInput& in) const;
  void DeleteCashflow(const auth::StoreScope* scope, int64_t id) const;
  // The mirrored entry of a generated one, once.
  Cashflow ReverseCashflow(const auth::StoreScope* scope, int64_t id,
                           const std::optional<std::string>& reason) const;
  // "CF-YYYYMMDD-NNNN": today's date, the counter of key "cf" and this month,
  // drawn on the caller's transaction.
  std::string CFCode(database::DBTX& db) const;

 private:
  std::shared_ptr<CashflowStore> store_;
  Seq seq_;
  timeutil::BusinessClock clock_;
};

// The field checks of a cash-flow body, in order: type, category, amount,
// date given, date valid.
void ValidateCashflowInput(const CashflowInput& in);
// The reading scope: the scope's store ids (nullopt unscoped);
// ErrNoStoreScope without a scope.
CashflowStoreIDs CashflowStoreScope(const auth::StoreScope* scope);
// The store of a new entry: none unscoped, the only store of a one-store
// scope; ErrForbidden otherwise.
std::optional<int64_t> CashflowWriteStore(const auth::StoreScope* scope);
// The same, with no store where the binding is refused.
std::optional<int64_t> CashflowWriteStoreOrNil(const auth::StoreScope* scope);

}  // namespace finance
