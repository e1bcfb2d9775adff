#pragma once
// The rules of cashier shifts: opening with its store binding, the reads, the
// drawer's cash-in and cash-out, the summary and closing. Every write runs in
// one transaction that locks the shift row first, so drawer entries, closing
// and the till's sales on one shift take turns. Failures are thrown as
// errors::Error (the values of model.hpp, or a plain text).
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cashier/access.hpp"
#include "internal/cashier/model.hpp"
#include "internal/cashier/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace cashier {

// The document-number port: the next counter of a key in a bucket, on the
// given handle so that it rolls back with the caller.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;

struct Page {
  std::vector<Shift> shifts;
  int64_t page = 1;
  int64_t per_page = 20;
  int64_t total = 0;
};

// Opening cash + cash in - cash out + cash sales + the cash voided sales brought in.
Decimal ExpectedCash(const Decimal& opening_cash, const DrawerTotals& drawer,
                     const Decimal& cash_sales, const Decimal& voided_cash);

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock);

  // Opens a shift for the cashier (the caller, or anyone for admin and owner),
  // bound to the given store, the caller's only store, or the cashier's only
  // active store. A refused opening writes nothing and draws no number.
  Shift Open(const Context& ctx, int64_t cashier_id, const Decimal& opening_cash,
             std::optional<int64_t> register_id, std::optional<int64_t> store_id,
             const std::optional<std::string>& notes) const;
  // The cashier's open shift; ErrNotFound when there is none in the scope.
  Shift GetCurrentByCashier(const Context& ctx, int64_t cashier_id) const;
  Shift Get(const Context& ctx, int64_t id) const;
  // Newest first, with the drawer totals and cashier names; a page size
  // outside 1 to 100 reads as 20, a page below 1 as 1.
  Page List(const Context& ctx, int64_t page, int64_t per_page, int64_t cashier_id,
            const std::string& status) const;

  // A cash_in or cash_out entry by the shift's own cashier on its open shift.
  DrawerEntry DrawerEntryFor(const Context& ctx, int64_t shift_id, std::string_view type,
                             const Decimal& amount, const std::optional<std::string>& notes) const;
  // Read on a transaction that is rolled back, holding the shift row.
  Summary SummaryOf(const Context& ctx, int64_t shift_id) const;
  // Closes the shift against the counted cash. Any difference needs an
  // override by admin or owner with a reason; the closure record keeps it.
  Summary Close(const Context& ctx, int64_t shift_id, const Decimal& actual_cash,
                const std::optional<std::string>& notes, bool override_difference,
                const std::string& override_reason) const;

  // "SHF-YYYYMM-NNNNNN" from the month's counter in the business zone.
  std::string ShiftCode(database::DBTX& db) const;

 private:
  Summary BuildSummary(const Context& ctx, database::DBTX& db, int64_t shift_id) const;

  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock clock_;
};

}  // namespace cashier
