#pragma once
// The warehouse-deposit rules over the Store: creation with its checks and
// number, the lists, the read that is also the collection sheets' deposit
// lookup, and the one-time receipt. Failures are thrown as errors::Error (the
// package's kinds, database errors unchanged).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/deposits/errors.hpp"
#include "internal/deposits/model.hpp"
#include "internal/deposits/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace deposits {

// The next counter of the key for the instant; throws on failure.
using Sequencer = std::function<int64_t(std::string_view key, timeutil::TimePoint at)>;

struct Page {
  std::vector<WarehouseDeposit> rows;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

class Service {
 public:
  // No sequencer: every number takes the fallback counter.
  Service(std::shared_ptr<Store> store, Sequencer seq, timeutil::BusinessClock loc);

  // A driver id of 0 or less, or none, gives no driver; an empty date is
  // today in the business zone.
  WarehouseDeposit Create(int64_t acting_user, int64_t warehouse_id,
                          std::optional<int64_t> driver_id,
                          const std::vector<int64_t>& payment_ids,
                          const std::string& deposit_date, std::string_view notes) const;
  std::vector<UndepositedPayment> UndepositedPayments(const UndepositedFilter& f) const;
  Page List(const Filter& f) const;
  // ErrNotFound.
  WarehouseDeposit Get(int64_t id) const;
  // ErrNotFound; ErrNotPending unless this call moved it to received.
  WarehouseDeposit Receive(int64_t id, int64_t user_id) const;

  // A payment's deposit state: "belum_disetor" without a deposit, "received"
  // once its deposit is received, "pending" otherwise; a failed read throws.
  std::string_view DepositState(std::optional<int64_t> deposit_id) const;

  // DepositState of each listed deposit in one read, by id: the collection
  // sheets' lookup.
  std::map<int64_t, std::string> DepositStates(const std::vector<int64_t>& ids) const;

  // "WD-<today as yyyymmdd>-<counter, at least four digits>".
  std::string Number(timeutil::TimePoint now) const;

 private:
  std::shared_ptr<Store> store_;
  Sequencer seq_;
  timeutil::BusinessClock loc_;
};

}  // namespace deposits
