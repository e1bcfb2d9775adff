#pragma once
// The galon service's data access. Each method runs on the handle it is
// given: the caller's transaction, or the pool. Database errors pass through
// unchanged; a missing row is ErrNotFound.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/galon/model.hpp"
#include "pkg/database/database.hpp"

namespace galon {

class Store {
 public:
  virtual ~Store() = default;

  virtual std::unique_ptr<database::Tx> Begin() = 0;
  // The pool, for the reads outside any transaction.
  virtual database::DBTX& Pool() = 0;

  virtual int64_t Count(database::DBTX& db, const ListFilter& f) = 0;
  virtual Transaction CreateTransaction(database::DBTX& db, const CreateParams& p) = 0;
  virtual bool CustomerExists(database::DBTX& db, int64_t customer_id) = 0;
  virtual GallonInfo GallonInfoByCode(database::DBTX& db, const std::string& code,
                                      const std::optional<std::vector<int64_t>>& stores) = 0;
  virtual Transaction GetByID(database::DBTX& db, int64_t id) = 0;
  virtual Transaction GetByIDForUpdate(database::DBTX& db, int64_t id) = 0;
  virtual InventoryStatus Inventory(database::DBTX& db,
                                    const std::optional<std::vector<int64_t>>& stores) = 0;
  virtual std::vector<Transaction> List(database::DBTX& db, const ListFilter& f, int64_t limit,
                                        int64_t offset) = 0;
  virtual bool ProductExists(database::DBTX& db, int64_t product_id) = 0;
  // loan_amount and loan_returned; updated_at stays.
  virtual Transaction SetGalonLoan(database::DBTX& db, int64_t id, const Decimal& loan_amount,
                                   bool loan_returned) = 0;
  // Also sets updated_at; ErrNotFound when no row changed.
  virtual void SetStatus(database::DBTX& db, int64_t id, std::string_view status) = 0;
  // At most 100 rows, newest first.
  virtual std::vector<Transaction> TransactionsByCode(
      database::DBTX& db, const std::string& code,
      const std::optional<std::vector<int64_t>>& stores) = 0;
  // The account that the posted sale journal of the number debited and the
  // deposit it credited (0 without one); none without such a journal.
  virtual std::optional<SaleBooking> SaleBookingOf(database::DBTX& db,
                                                     const std::string& number) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<database::Tx> Begin() override;
  database::DBTX& Pool() override;
  int64_t Count(database::DBTX& db, const ListFilter& f) override;
  Transaction CreateTransaction(database::DBTX& db, const CreateParams& p) override;
  bool CustomerExists(database::DBTX& db, int64_t customer_id) override;
  GallonInfo GallonInfoByCode(database::DBTX& db, const std::string& code,
                              const std::optional<std::vector<int64_t>>& stores) override;
  Transaction GetByID(database::DBTX& db, int64_t id) override;
  Transaction GetByIDForUpdate(database::DBTX& db, int64_t id) override;
  InventoryStatus Inventory(database::DBTX& db,
                            const std::optional<std::vector<int64_t>>& stores) override;
  std::vector<Transaction> List(database::DBTX& db, const ListFilter& f, int64_t limit,
                                int64_t offset) override;
  bool ProductExists(database::DBTX& db, int64_t product_id) override;
  Transaction SetGalonLoan(database::DBTX& db, int64_t id, const Decimal& loan_amount,
                           bool loan_returned) override;
  void SetStatus(database::DBTX& db, int64_t id, std::string_view status) override;
  std::vector<Transaction> TransactionsByCode(
      database::DBTX& db, const std::string& code,
      const std::optional<std::vector<int64_t>>& stores) override;
  std::optional<SaleBooking> SaleBookingOf(database::DBTX& db,
                                             const std::string& number) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace galon
