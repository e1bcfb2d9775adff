#pragma once
// Data access of stock counts. Methods that take a handle run on it (the
// caller's transaction); the others run on the pool.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/inventory/counts/model.hpp"
#include "internal/inventory/model.hpp"

namespace database {
class DBTX;
class Pool;
class Tx;
}  // namespace database

namespace inventory {

class OpnameStore {
 public:
  virtual ~OpnameStore() = default;

  virtual std::unique_ptr<database::Tx> Begin() = 0;
  // Inserts the sheet (a date that is not YYYY-MM-DD is written as null);
  // returns its id.
  virtual int64_t CreateOpnameOn(database::DBTX& db, const Opname& o) = 0;
  virtual int64_t CreateOpnameItemOn(database::DBTX& db, const OpnameItem& i) = 0;
  // ErrNotFound when there is no such sheet.
  virtual Opname OpnameByID(int64_t id) = 0;
  virtual Opname LockOpnameByID(database::DBTX& db, int64_t id) = 0;
  // Lines in sheet order (line id).
  virtual std::vector<OpnameItem> OpnameItems(int64_t opname_id) = 0;
  virtual std::vector<OpnameItem> OpnameItemsOn(database::DBTX& db, int64_t opname_id) = 0;
  // Rows changed.
  virtual int64_t SetOpnameItemPhysicalOn(database::DBTX& db, int64_t opname_id,
                                          const OpnameItemInput& in) = 0;
  // ErrNotFound when no row changed.
  virtual void UpdateOpnameStatusOn(database::DBTX& db, int64_t id, std::string_view status,
                                    std::optional<int64_t> approved_by) = 0;
  virtual ListResult<Opname> ListOpnames(const OpnameFilter& f) = 0;
  // The purchase price of each product (deleted ones included).
  virtual std::map<int64_t, Decimal> PurchasePricesOn(database::DBTX& db,
                                                      const std::vector<int64_t>& product_ids) = 0;
};

class OpnameRepository : public OpnameStore {
 public:
  explicit OpnameRepository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<database::Tx> Begin() override;
  int64_t CreateOpnameOn(database::DBTX& db, const Opname& o) override;
  int64_t CreateOpnameItemOn(database::DBTX& db, const OpnameItem& i) override;
  Opname OpnameByID(int64_t id) override;
  Opname LockOpnameByID(database::DBTX& db, int64_t id) override;
  std::vector<OpnameItem> OpnameItems(int64_t opname_id) override;
  std::vector<OpnameItem> OpnameItemsOn(database::DBTX& db, int64_t opname_id) override;
  int64_t SetOpnameItemPhysicalOn(database::DBTX& db, int64_t opname_id,
                                  const OpnameItemInput& in) override;
  void UpdateOpnameStatusOn(database::DBTX& db, int64_t id, std::string_view status,
                            std::optional<int64_t> approved_by) override;
  ListResult<Opname> ListOpnames(const OpnameFilter& f) override;
  std::map<int64_t, Decimal> PurchasePricesOn(database::DBTX& db,
                                              const std::vector<int64_t>& product_ids) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace inventory
