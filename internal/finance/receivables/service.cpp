/*
 * Turns a request for receivables into a finished page. The paging is normalised before the store
 * reads, and each row then gets its overdue flag and days from the remaining amount, the due date
 * and the clock.
 */
#include "internal/finance/receivables/service.hpp"

#include <chrono>
#include <utility>

#include "internal/finance/http.hpp"
#include "pkg/paging/paging.hpp"

namespace finance {

ReceivableService::ReceivableService(std::shared_ptr<ReceivableStore> store,
                                     timeutil::BusinessClock clock)
    : store_(std::move(store)), clock_(std::move(clock)) {}

void SetOverdue(ReceivableRow& row, timeutil::TimePoint now, const timeutil::BusinessClock& clock) {
  row.overdue = false;
  row.overdue_days = 0;
  if (!row.remaining_amount.IsPositive()) return;
  const std::string today = timeutil::BusinessClock::FormatDate(clock.LocalDate(now));
  // Both dates are YYYY-MM-DD, so comparing the texts compares the days; a row due today is not
  // overdue.
  if (!(row.due_date < today)) return;
  row.overdue = true;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::hours>(now - ParseDate(row.due_date));
  // Whole days only: 23 hours give 0 and 73 give 3, so a row can be overdue by 0 days.
  row.overdue_days = elapsed.count() > 0 ? elapsed.count() / 24 : 0;
}

ReceivablePage ReceivableService::ListReceivables(int64_t page, int64_t per_page,
                                                  int64_t customer_id, int64_t store_id,
                                                  const std::string& status) const {
  const paging::Page p = paging::Normalize(page, per_page, kListPaging);
  ReceivablePage out = store_->ListReceivables(p.page, p.per_page, customer_id, store_id, status);
  out.page = p.page;
  out.per_page = p.per_page;
  // One instant for every row of the answer.
  const timeutil::TimePoint now = clock_.Now();
  for (ReceivableRow& row : out.rows) {
    // Terms that are null stay null.
    if (row.payment_terms && row.order_type == "pos") row.payment_terms = 0;
    SetOverdue(row, now, clock_);
  }
  return out;
}

}  // namespace finance
