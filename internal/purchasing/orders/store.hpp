#pragma once
// The purchase orders' data access. Each method says which handle it runs
// on: "caller's" methods take the caller's transaction, the others run on the
// pool. Database errors pass through unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/purchasing/model.hpp"
#include "internal/purchasing/queries.hpp"
#include "pkg/database/database.hpp"

namespace purchasing {

// The transaction Begin returns: Commit, Exec, Query, QueryRow, Rollback; it
// rolls back when destroyed uncommitted and is the handle that the "caller's"
// methods take.
using Tx = database::Tx;

struct ListPage {
  std::vector<ListRow> rows;
  int64_t total = 0;
};

class OrderStore {
 public:
  virtual ~OrderStore() = default;

  // Caller's. Draft to approved with the approver (none when not above 0) and
  // the database's time; ErrNotFound when the order is not a draft.
  virtual void ApproveOrder(database::DBTX& db, int64_t id, std::optional<int64_t> approver) = 0;
  // Pool. A read-write transaction at the server's default isolation.
  virtual std::unique_ptr<Tx> Begin() = 0;
  // Caller's.
  virtual void CreateItem(database::DBTX& db, const ItemParams& p) = 0;
  // Caller's. The new order's id.
  virtual int64_t CreateOrder(database::DBTX& db, const OrderParams& p) = 0;
  // Caller's. Every line of the order.
  virtual void DeleteItems(database::DBTX& db, int64_t order_id) = 0;
  // Caller's. ErrNotFound when nothing was deleted.
  virtual void DeleteOrder(database::DBTX& db, int64_t id) = 0;
  // Pool. Lines in ascending id; none for an order without lines.
  virtual std::vector<POItem> ItemsByOrder(int64_t order_id) = 0;
  // Pool. Count, then page; the two may disagree under concurrent writes.
  virtual ListPage ListOrders(const POFilter& f, const ListOrder& order) = 0;
  // Pool. The detail row; ErrNotFound when there is no order.
  virtual OrderRow OrderByID(int64_t id) = 0;
  // Caller's. The order's own columns, locked; ErrNotFound when there is none.
  virtual OrderCore OrderByIDForUpdate(database::DBTX& db, int64_t id) = 0;
  // Pool. A product with the id whose deleted_at is null.
  virtual bool ProductExists(int64_t id) = 0;
  // Caller's. ErrNotFound when there is no order.
  virtual void SetOrderStatus(database::DBTX& db, int64_t id, std::string_view status) = 0;
  // Pool, a statement of its own. Rows changed: 0 when the order is missing,
  // or printed before and reprint is not allowed.
  virtual int64_t StampPrint(std::optional<int64_t> printed_by, int64_t id, bool allow_reprint) = 0;
  // Pool. A supplier with the id whose deleted_at is null.
  virtual bool SupplierExists(int64_t id) = 0;
  // Caller's. ErrNotFound when no row changed.
  virtual void UpdateOrder(database::DBTX& db, const OrderParams& p) = 0;
  // Pool. A warehouse with the id, active or not.
  virtual bool WarehouseExists(int64_t id) = 0;
};

class OrderRepository : public OrderStore {
 public:
  explicit OrderRepository(std::shared_ptr<database::Pool> pool);

  void ApproveOrder(database::DBTX& db, int64_t id, std::optional<int64_t> approver) override;
  std::unique_ptr<Tx> Begin() override;
  void CreateItem(database::DBTX& db, const ItemParams& p) override;
  int64_t CreateOrder(database::DBTX& db, const OrderParams& p) override;
  void DeleteItems(database::DBTX& db, int64_t order_id) override;
  void DeleteOrder(database::DBTX& db, int64_t id) override;
  std::vector<POItem> ItemsByOrder(int64_t order_id) override;
  ListPage ListOrders(const POFilter& f, const ListOrder& order) override;
  OrderRow OrderByID(int64_t id) override;
  OrderCore OrderByIDForUpdate(database::DBTX& db, int64_t id) override;
  bool ProductExists(int64_t id) override;
  void SetOrderStatus(database::DBTX& db, int64_t id, std::string_view status) override;
  int64_t StampPrint(std::optional<int64_t> printed_by, int64_t id, bool allow_reprint) override;
  bool SupplierExists(int64_t id) override;
  void UpdateOrder(database::DBTX& db, const OrderParams& p) override;
  bool WarehouseExists(int64_t id) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace purchasing
