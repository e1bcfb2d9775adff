#pragma once
// Receivables: the invoices still owed or settled, with whether each is
// overdue at the moment of the read.
#include <cstdint>
#include <memory>
#include <string>

#include "internal/finance/receivables/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace finance {

class ReceivableService {
 public:
  ReceivableService(std::shared_ptr<ReceivableStore> store, timeutil::BusinessClock clock);

  // Paging normalised (20 by default, at most 100); a pos order's terms read 0.
  ReceivablePage ListReceivables(int64_t page, int64_t per_page, int64_t customer_id,
                                 int64_t store_id, const std::string& status) const;

 private:
  std::shared_ptr<ReceivableStore> store_;
  timeutil::BusinessClock clock_;
};

// Overdue flag and whole days past the due date (taken at midnight UTC) at
// `now`; today is reckoned in the clock's zone.
void SetOverdue(ReceivableRow& row, timeutil::TimePoint now, const timeutil::BusinessClock& clock);

}  // namespace finance
