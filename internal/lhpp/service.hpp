#pragma once
// Collection sheets: filing a dispatched delivery order into its driver's
// sheet (the Grouper distribution calls inside the dispatch's transaction),
// the sheet numbers, the history writer, and the frame every sheet edit runs
// in (id lists, retry after serialization failures and deadlocks, locks).
// Failures are thrown as errors::Error; database errors pass unchanged.
#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/lhpp/errors.hpp"
#include "internal/lhpp/model.hpp"
#include "internal/lhpp/store.hpp"
#include "internal/lhpp/view.hpp"

namespace finance {
struct PaymentInput;
}

namespace lhpp {

// The document-number port: the next counter of a key in a bucket, drawn on
// the given handle so that it rolls back with the caller's transaction.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;

// Waits for the given time unless the stop token fires first; false then.
using Pause = std::function<bool(std::chrono::milliseconds, const std::stop_token&)>;
bool SleepUnlessStopped(std::chrono::milliseconds d, const std::stop_token& stop);

// The attempts of one edit and the pause before attempt n (n - 1) x 25 ms.
inline constexpr int kMutationAttempts = 3;
inline constexpr std::chrono::milliseconds kRetryStep{25};

// The deposit state ("received" or "pending") of each of the given deposits
// (ascending, distinct), by id. A deposit left out, or a lookup that throws,
// counts "pending".
using DepositLookup =
    std::function<std::map<int64_t, std::string>(const std::vector<int64_t>& deposit_ids)>;

// The signed-in user's employee id; throws when the user has none.
using EmployeeLookup = std::function<int64_t(int64_t user_id)>;

// Pays the invoice through finance, in-process (the sheet payments).
using InvoicePayer = std::function<void(int64_t invoice_id, const finance::PaymentInput& pay)>;

// What the views and payments of the sheets are given at construction. The
// payer and the employee lookup are required (std::invalid_argument without
// either); the deposit lookup is optional: none, the views show no deposit
// state.
struct Ports {
  InvoicePayer pay;
  EmployeeLookup employees;
  DepositLookup deposits;
};

// A page of the billing-visit sheets.
struct SalesPage {
  std::vector<SalesGroup> rows;  // without items
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 15;
};

// A page of the sheet list.
struct ListPage {
  std::vector<GroupView> rows;  // without items
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 15;
};

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, Seq seq, Ports ports);
  // For tests: the pause of the retry frame.
  Service& WithPause(Pause pause);

  // ---- views and payments (reads take no locks) ----
  // A page of the current sheets, kept when status matches exactly and the
  // trimmed search occurs in the number or driver name in any case.
  ListPage List(int64_t page, int64_t per_page, std::string_view search,
                std::string_view status) const;
  // A current sheet with its items, else the stored sheet bare; ErrViewNotFound.
  GroupView Get(int64_t id) const;
  // Pays the delivery order's invoice through finance with the sheet number
  // as the reference; answers the sheet read again.
  GroupView RecordPayment(int64_t group_id, const PaymentInput& in) const;

  // ---- billing-visit sheets, recomputed on every read ----
  // A page of the sheets, limited to one sales person when given; the
  // filters as List's.
  SalesPage ListSales(int64_t page, int64_t per_page, std::string_view search,
                      std::string_view status, std::optional<int64_t> sales_id = {}) const;
  // The user's own sheets; ErrEmployeeRequired when the user has no employee.
  SalesPage MySalesGroups(int64_t user_id, int64_t page, int64_t per_page,
                          std::string_view search, std::string_view status) const;
  // The sheet of the id, else the one whose older id lies within 16 of it;
  // an id two sheets share names neither. ErrViewNotFound.
  SalesGroup GetSales(int64_t id) const;
  // Pays one invoice of the sheet through finance with the sheet number as
  // the reference; answers the sheet read again under the same id.
  SalesGroup RecordSalesPayment(int64_t id, const SalesPaymentInput& in) const;

  // ---- edits, each in the retry frame; the stop token ends its pauses ----
  GroupView Merge(const std::stop_token& stop, const std::vector<int64_t>& group_ids,
                  int64_t target, std::string_view reason, int64_t actor) const;
  GroupView Split(const std::stop_token& stop, int64_t group_id,
                  const std::vector<int64_t>& do_ids, std::string_view reason,
                  int64_t actor) const;
  void Void(const std::stop_token& stop, int64_t group_id, std::string_view reason,
            int64_t actor) const;
  GroupView ChangeDriver(const std::stop_token& stop, int64_t group_id, int64_t driver_id,
                         std::string_view reason, int64_t actor) const;
  // No assignee takes the sheet back.
  GroupView Assign(const std::stop_token& stop, int64_t group_id,
                   std::optional<int64_t> assignee, std::string_view reason,
                   int64_t actor) const;
  // Rows naming the sheet on either side, newest first.
  std::vector<HistoryRow> History(int64_t group_id) const;

  // Files the delivery order on the dispatch's transaction, which holds the
  // delivery order's row: driver 0 or less files nothing; a delivery order on
  // no sheet gets a sheet of its own; one alone on its sheet moves it to the
  // new driver; one sharing its sheet with others is refused (ErrSharedGroup).
  void Grouper(database::DBTX& db, int64_t driver_id, int64_t delivery_order_id,
               std::string_view do_date) const;
  // Locks the sheet that files the delivery order, if any, on a transaction
  // that holds the delivery order's row (so the membership cannot change):
  // a write that will file it takes the sheet before it draws any number.
  void LockSheetOf(database::DBTX& db, int64_t delivery_order_id) const;

  // "LHPP-<YYYYMM of the sheet date>-<counter>", the counter of the sheet
  // date's month drawn on the handle.
  std::string NextLHPPNumber(database::DBTX& db, date::year_month_day sheet_date) const;

  // Runs one edit (which opens, commits and rolls back its own transaction)
  // up to three times while it fails with SQLSTATE 40001 or 40P01, pausing
  // 25 ms and then 50 ms; ErrBusy after the third such failure, ErrCancelled
  // when the stop token fires during a pause. Other errors pass unchanged.
  void WithMutationRetry(const std::stop_token& stop, const std::function<void()>& op) const;

  // Locks the member delivery orders, then the sheets, each by ascending id,
  // and reads the membership again under the locks.
  LockedGroups LockForMutation(Queries& q, const std::vector<int64_t>& group_ids) const;

  Repository& Repo() const { return *repo_; }

 private:
  // The shown sheets among the ids, with their items.
  std::vector<GroupView> BuildGroups(const std::vector<int64_t>& group_ids) const;
  // The deposit states of the sheets' items and of the sheets: one payments
  // query and one deposit lookup for all of them.
  void EnrichDeposits(std::vector<GroupView>& groups) const;
  // The amount checked against the line's sisa, then paid through finance with
  // the sheet number as reference; notes "LHPP <number> — <line>" when none.
  void PayOnSheet(int64_t invoice_id, const Decimal& amount, const Decimal& sisa,
                  std::string_view method, const std::optional<std::string>& notes,
                  const std::string& number, std::string_view line) const;

  std::shared_ptr<Repository> repo_;
  Seq seq_;
  Pause pause_;
  InvoicePayer pay_;
  DepositLookup deposits_;
  EmployeeLookup employees_;
};

// The billing-visit rows folded into one sheet per sales person and date,
// sorted by date, then id, descending.
std::vector<SalesGroup> FoldSalesCandidateRows(const std::vector<SalesCandidateRow>& rows);
// "lunas" once something is billed and nothing is left, "sebagian" once
// something is paid, else "belum_ditagih".
void SetSalesStatus(SalesGroup& g);
// sales id + yyyymmdd x 1,000,000.
int64_t EncodeSalesGroupID(int64_t sales_id, std::string_view date);
// The id billing-visit sheets had before: yyyymmdd x 1,000,000,000 + sales id.
int64_t LegacySalesGroupID(int64_t sales_id, std::string_view date);
// "LHPP-SLS-<yyyymmdd>-<sales id, at least three digits>".
std::string SalesGroupNumber(int64_t sales_id, std::string_view date);

// The rows folded into sheets with their amounts and collection status,
// sorted by sheet date, then id, descending.
std::vector<GroupView> FoldCandidateRows(const std::vector<CandidateRow>& rows);

// A calendar date written YYYY-MM-DD, else ErrBadGroupDate.
date::year_month_day ParseGroupDate(std::string_view text);
// Zeros and repeats dropped, ascending.
std::vector<int64_t> UniqueSortedIDs(std::vector<int64_t> ids);
// One history row through the caller's statements.
void WriteHistory(Queries& q, const HistoryEntry& h);
// Whether the error is the refusal of a delivery order already on a sheet.
bool IsMembershipConflict(const errors::Error& e);
// Whether the error is a serialization failure or a deadlock anywhere in its chain.
bool IsRetryable(const std::exception& err);

}  // namespace lhpp
