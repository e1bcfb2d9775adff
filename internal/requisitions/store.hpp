/*
 * Separates the requisition rules from the database: an abstract interface and its implementation
 * over a connection pool. An item needs the id of its requisition, so the requisition is created
 * first, and handing both calls the same transaction makes them commit or roll back together.
 * Listing and counting take the same filter type, so that a page and its total can describe the
 * same selection. A review reports through its row count whether it took effect.
 */
#pragma once
// The requisition service's data access. The two create methods run on the
// caller's transaction; the others on the pool. Database errors pass through
// unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/requisitions/model.hpp"
#include "pkg/database/database.hpp"

namespace requisitions {

class Store {
public:
  // Needed because an implementation may be deleted through a Store pointer.
  virtual ~Store() = default;

  // Caller's. Status pending; the stored row.
  virtual Requisition CreateRequisition(database::DBTX &db,
                                        const std::string &number,
                                        int64_t store_id,
                                        std::optional<int64_t> warehouse_id,
                                        int64_t requested_by) = 0;
  // Caller's.
  virtual void
  CreateRequisitionItem(database::DBTX &db, int64_t requisition_id,
                        int64_t product_id, const Decimal &quantity,
                        const std::optional<std::string> &note) = 0;
  // The offset counts rows, not pages: page 3 of 50 arrives as 100.
  virtual std::vector<ListRow> ListRequisitions(int64_t limit, int64_t offset,
                                                const ListFilter &f,
                                                const ListOrder &order) = 0;
  // Takes no limit or offset, so the count spans the pages.
  virtual int64_t CountRequisitions(const ListFilter &f) = 0;
  // database::ErrNoRows when no requisition has the id.
  virtual Requisition RequisitionByID(int64_t id) = 0;
  // Reads on the pool, so items inserted by a transaction still open elsewhere are not seen.
  virtual std::vector<Item> RequisitionItems(int64_t requisition_id) = 0;
  // Rows changed: 0 unless the requisition exists and is pending.
  virtual int64_t UpdateRequisitionReview(std::string_view status,
                                          std::optional<int64_t> po_id,
                                          std::optional<int64_t> reviewed_by,
                                          const std::string &note,
                                          int64_t id) = 0;
};

class Repository : public Store {
public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  // The row must go through db, not pool_: written on another connection it would survive a
  // rollback by the caller.
  Requisition CreateRequisition(database::DBTX &db, const std::string &number,
                                int64_t store_id,
                                std::optional<int64_t> warehouse_id,
                                int64_t requested_by) override;
  void CreateRequisitionItem(database::DBTX &db, int64_t requisition_id,
                             int64_t product_id, const Decimal &quantity,
                             const std::optional<std::string> &note) override;
  std::vector<ListRow> ListRequisitions(int64_t limit, int64_t offset,
                                        const ListFilter &f,
                                        const ListOrder &order) override;
  int64_t CountRequisitions(const ListFilter &f) override;
  Requisition RequisitionByID(int64_t id) override;
  std::vector<Item> RequisitionItems(int64_t requisition_id) override;
  // Of two reviews racing for one pending requisition, the contract lets one get 1 and the other
  // 0. The caller has to check the result, as 0 is an ordinary return.
  int64_t UpdateRequisitionReview(std::string_view status,
                                  std::optional<int64_t> po_id,
                                  std::optional<int64_t> reviewed_by,
                                  const std::string &note, int64_t id) override;

private:
  // Shared ownership keeps the pool alive for as long as the repository exists.
  std::shared_ptr<database::Pool> pool_;
};

} // namespace requisitions
