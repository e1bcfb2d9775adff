#pragma once
// The warehouse-deposit data access, on the pool. Database errors pass through
// unchanged.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/deposits/model.hpp"
#include "pkg/database/database.hpp"

namespace deposits {

class Store {
 public:
  virtual ~Store() = default;

  // One transaction: locks the listed payments in ascending id, checks each
  // is cash or giro and not deposited and that every id names a distinct
  // payment (ErrPaymentsInvalid), inserts the deposit with their sum and
  // links them. The new deposit's id.
  virtual int64_t CreateWithPayments(const NewDeposit& d,
                                     const std::vector<int64_t>& payment_ids) = 0;
  // The name of a driver account; none when the user is not one.
  virtual std::optional<std::string> DriverName(int64_t user_id) = 0;
  virtual std::optional<WarehouseDeposit> GetByID(int64_t id) = 0;
  // The status of each listed deposit that exists, by id.
  virtual std::map<int64_t, std::string> Statuses(const std::vector<int64_t>& ids) = 0;
  // The read with a row lock that ends with the statement.
  virtual std::optional<WarehouseDeposit> GetByIDForUpdate(int64_t id) = 0;
  // The page and the number of matching rows.
  virtual std::vector<WarehouseDeposit> List(const Filter& f, int64_t& total) = 0;
  virtual std::vector<UndepositedPayment> ListUndepositedPayments(const UndepositedFilter& f) = 0;
  // Rows changed: 0 unless the deposit exists and is still pending.
  virtual int64_t UpdateReceived(int64_t id, int64_t user_id, TimePoint at) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  int64_t CreateWithPayments(const NewDeposit& d,
                             const std::vector<int64_t>& payment_ids) override;
  std::optional<std::string> DriverName(int64_t user_id) override;
  std::optional<WarehouseDeposit> GetByID(int64_t id) override;
  std::map<int64_t, std::string> Statuses(const std::vector<int64_t>& ids) override;
  std::optional<WarehouseDeposit> GetByIDForUpdate(int64_t id) override;
  std::vector<WarehouseDeposit> List(const Filter& f, int64_t& total) override;
  std::vector<UndepositedPayment> ListUndepositedPayments(const UndepositedFilter& f) override;
  int64_t UpdateReceived(int64_t id, int64_t user_id, TimePoint at) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

// Per page 1 to 100 as given, any other 20.
int64_t PerPage(int64_t per_page);

}  // namespace deposits
