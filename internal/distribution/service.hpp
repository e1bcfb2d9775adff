#pragma once
// The delivery-order rules over the Store: creation (by hand and from the
// sales confirm cascade), the single read, the lists, and the sync that copies
// a delivery order's progress onto its sales order. Failures are thrown as
// errors::Error (the package's kinds, plain texts, database errors unchanged).
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/distribution/errors.hpp"
#include "internal/distribution/model.hpp"
#include "internal/distribution/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace logger {
class Logger;
}

namespace distribution {

// The document-number port: the next counter of a key in a bucket, drawn on
// the given handle so that it rolls back with the caller's transaction.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;

struct Page {
  std::vector<DeliveryOrder> rows;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock loc);

  // createdBy 0: no acting user, created_by stays null. Returns the single
  // read of the new delivery order after the commit.
  DeliveryOrder CreateDeliveryOrder(const logger::Logger& log, int64_t created_by,
                                    const DOInput& in) const;
  // With its lines and the sales order's current status; ErrNotFound.
  DeliveryOrder GetDeliveryOrder(const logger::Logger& log, int64_t id) const;
  // Without lines; the page and page size as served.
  Page ListDeliveryOrders(const logger::Logger& log, DOFilter f) const;
  // The live customer of a user; ErrNotFound when there is none.
  int64_t CustomerByUserID(int64_t user_id) const;

  // Fills sales_order_status from the sales order; a failed read is logged
  // and leaves it empty. Never throws.
  void HydrateSalesOrderStatus(const logger::Logger& log, DeliveryOrder& d) const;
  // Copies `status` onto the sales order inside the caller's transaction and,
  // for delivered or completed, settles a cash-on-delivery order. A cancelled
  // order is left alone. Failures are logged, never thrown: the caller's
  // transaction then fails at its commit.
  void SyncSalesOrderStatus(const logger::Logger& log, database::DBTX& db, int64_t sales_order_id,
                            std::string_view status, int64_t delivery_order_id) const;

  // "DO-<YYYYMM>-<counter, six digits or more>".
  static std::string Number(date::year_month_day day, int64_t counter);

 private:
  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock loc_;
};

// Whether a status leaves a delivery order open (it blocks a new one).
bool IsOpenStatus(std::string_view status);

}  // namespace distribution
