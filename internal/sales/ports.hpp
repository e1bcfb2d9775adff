#pragma once
// What every sales flow is given from outside: the request context, the
// document-number port, the pricing port and the hooks run after a commit,
// and the voucher redemption that the checkouts take from the voucher flow.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sales/model.hpp"
#include "internal/sales/vouchers.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace auth {
struct User;
}
namespace database {
class DBTX;
}

namespace sales {

// What an operation knows of the request behind it.
struct Context {
  std::shared_ptr<const auth::User> user;  // none without a signed-in user
  // The stores the caller is limited to; none means no store scope.
  std::optional<std::vector<int64_t>> store_ids;
};

// The document-number port: the next counter of a key in a bucket, drawn on
// the given handle (so it rolls back with the caller), or on the pool alone
// when none is given.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* db)>;
// "<prefix>-<YYYYMM>-<counter>" from the key's counter of the current month
// (business zone), drawn on the handle; a failure reads "<prefix> number
// sequence: <cause>".
std::string DrawMonthlyNumber(const Seq& seq, const timeutil::BusinessClock& clock,
                              std::string_view key, std::string_view prefix, database::DBTX* db);

// One line to price, and its priced form. Prices are always resolved by the
// server: a client's unit price is never used.
struct PriceRequest {
  int64_t product_id = 0;
  std::optional<int64_t> product_unit_id;
  Decimal quantity;
  std::optional<int64_t> customer_id;
};
struct PricedLine {
  int64_t product_id = 0;
  std::optional<int64_t> product_unit_id;
  std::optional<int64_t> unit_id;
  std::string unit_name;
  std::string unit_symbol;
  Decimal conversion_factor;
  Decimal unit_price;
  Decimal min_purchase;
  Decimal quantity;
  Decimal base_quantity;
  std::string membership_tier;
  Decimal membership_discount_amount;
};
// The pricing port: the lines in the order of the requests, priced inside the
// caller's transaction; its error names the failing line.
using PriceResolver = std::function<std::vector<PricedLine>(
    const Context& ctx, database::DBTX& db, const std::vector<PriceRequest>& requests)>;

// Called after an order's confirmation (or a settlement that confirms it) has
// committed; its error is logged by the caller and never undoes the change.
using ConfirmHook = std::function<void(const Context& ctx, int64_t order_id)>;

// Called after a fulfilment step has committed, with the order as read back,
// the status it had before and the new one. Never for a refused step, nor
// for confirmation or cancellation; it must not fail its caller.
using StatusChangeHook = std::function<void(const Context& ctx, const SalesOrder& order,
                                            std::string_view old_status,
                                            std::string_view new_status)>;

// Voucher redemption, for the checkouts, on the caller's transaction. Lock
// holds the voucher of exactly this code until the transaction ends; a
// missing, not available or past-expiry voucher is refused with an error
// wrapping ErrVoucherNotUsable. Its amount is the sale's discount. MarkUsed
// marks the locked voucher used after the sale's rows are written; a
// rollback leaves it available.
class VoucherRedemption {
 public:
  virtual ~VoucherRedemption() = default;
  virtual SalesVoucher LockVoucherForRedemption(database::DBTX& db,
                                                std::string_view code) const = 0;
  virtual void MarkVoucherUsed(database::DBTX& db, int64_t voucher_id) const = 0;
};

}  // namespace sales
