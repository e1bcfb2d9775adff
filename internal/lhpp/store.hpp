#pragma once
// The named statements of the sheet tables, over one handle: the pool for a
// read of its own, or an edit's (or a dispatch's) transaction. A nullable id
// of 0 or less is passed as null. Database errors pass through unchanged.
#include <date/date.h>

#include <boost/describe/class.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/lhpp/model.hpp"
#include "internal/lhpp/view.hpp"
#include "pkg/database/database.hpp"

namespace lhpp {

struct SheetPage {
  std::vector<int64_t> ids;
  int64_t total = 0;
};

// A page of billing-visit sheets without items, and the count of all kept.
struct SalesSheets {
  std::vector<SalesGroup> rows;
  int64_t total = 0;
};
struct SalesSheetKey {
  int64_t sales_id = 0;
  std::string visit_date;
};
BOOST_DESCRIBE_STRUCT(SalesSheetKey, (), (sales_id, visit_date))
struct SalesKeyRange {
  std::string date;  // YYYY-MM-DD
  int64_t lo = 0;
  int64_t hi = 0;
};

class Queries {
 public:
  explicit Queries(database::DBTX& db) : db_(db) {}

  int64_t InsertGroup(const std::string& number, int64_t driver_id, date::year_month_day date,
                      int64_t created_by);
  int64_t InsertGroupItem(int64_t group_id, int64_t delivery_order_id, int64_t added_by);
  int64_t InsertGroupHistory(const HistoryEntry& h);
  // The sheet of one DO's membership; none when the DO is on no sheet.
  std::optional<int64_t> GroupItemDOIDs(int64_t delivery_order_id);
  std::optional<Group> GetGroup(int64_t id);
  int64_t CountGroupItems(int64_t group_id);
  std::vector<GroupCount> CountGroupItemsInGroups(const std::vector<int64_t>& group_ids);
  // Ascending.
  std::vector<int64_t> GroupMemberDOIDs(const std::vector<int64_t>& group_ids);
  // By id, each row locked.
  std::vector<LockedDO> LockDeliveryOrdersForUpdate(const std::vector<int64_t>& ids);
  std::vector<LockedGroup> GetGroupsForUpdate(const std::vector<int64_t>& ids);
  int64_t MoveGroupItems(const std::vector<int64_t>& group_ids, int64_t target, int64_t added_by);
  int64_t MoveGroupItemsByDO(const std::vector<int64_t>& do_ids, int64_t target,
                             int64_t added_by);
  int64_t DeleteGroupItems(const std::vector<int64_t>& group_ids);
  int64_t VoidGroups(const std::vector<int64_t>& group_ids, int64_t voided_by);
  int64_t UpdateGroupDriver(int64_t group_id, int64_t driver_id);
  // Only an active sheet; assignee 0 takes it back.
  int64_t AssignGroup(int64_t group_id, int64_t assignee);
  // The user when active.
  std::optional<int64_t> AssigneeExists(int64_t user_id);
  // Rows naming the sheet on either side, newest first.
  std::vector<HistoryRow> GroupHistory(int64_t group_id);
  // The views' rows of the given sheets, ordered by sheet date and id
  // descending, then by delivery-order date and id ascending.
  std::vector<CandidateRow> CandidateRows(const std::vector<int64_t>& group_ids);
  // One page of the listed sheets (those showing a delivery order), by date,
  // then id, descending: kept when the lower-cased needle occurs in the number
  // or driver name (ASCII letters lowered, bytes compared) and, when a status
  // is given, when the sheet folds to exactly it; total counts every kept one.
  SheetPage SheetPageIDs(std::string_view needle, std::string_view status, int64_t limit,
                         int64_t offset);
  // One page of the billing-visit sheets (one per sales person and visit
  // date), by date, then sales id, descending, each with its line count and
  // totals; kept as SheetPageIDs keeps (number or sales name), for one sales
  // person when given, and when a status is given, those whose totals give
  // it. Grouped in the database: only the page's sheets come back.
  SalesSheets SalesSheetPage(std::string_view needle, std::string_view status,
                                std::optional<int64_t> sales_id, int64_t limit, int64_t offset);
  // The sheets (sales id, date) that may answer to a sheet id: those on the
  // given days with a sales id in [lo, hi], and those of sales ids from
  // 1,000,000 whose current or older id equals or lies within 16 of the id.
  std::vector<SalesSheetKey> SalesSheetKeys(const std::vector<SalesKeyRange>& ranges, int64_t id);
  // The lines of one sheet: its billing visits by id, each with the
  // customer's open invoices and those paid under the sheet's number.
  std::vector<SalesCandidateRow> SalesSheetRows(int64_t sales_id, std::string_view date);
  std::vector<CashGiroPayment> CashGiroPaymentsForInvoices(const std::vector<int64_t>& invoice_ids);

 private:
  database::DBTX& db_;
};

// The sheets' pool and transactions.
class Repository {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}
  // A transaction with the database's default options.
  std::unique_ptr<database::Tx> Begin();
  // A read-only transaction for a statement that reads every billing visit
  // (see Repository::BeginWholeRead).
  std::unique_ptr<database::Tx> BeginWholeRead();
  database::DBTX& Pool();

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace lhpp
