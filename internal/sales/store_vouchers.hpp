#pragma once
// The data access of sales vouchers.
// The conventions of every method are those of store.hpp.
#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/sales/model.hpp"
#include "internal/sales/vouchers.hpp"
#include "pkg/database/database.hpp"

namespace sales {

class VoucherStore {
 public:
  virtual ~VoucherStore() = default;

  // ---- sales vouchers ----
  // nullptr: the pool. Reads find the exact number; ErrNotFound for no row,
  // and for a status update that changes none.
  virtual SalesVoucher CreateSalesVoucher(database::DBTX* db,
                                          const CreateSalesVoucherParams& p) = 0;
  virtual SalesVoucher GetSalesVoucherByID(database::DBTX* db, int64_t id) = 0;
  virtual SalesVoucher GetSalesVoucherByNumber(database::DBTX* db, std::string_view number) = 0;
  // The two locking reads hold the row until the caller's transaction ends.
  virtual SalesVoucher GetSalesVoucherByIDForUpdate(database::DBTX& db, int64_t id) = 0;
  virtual SalesVoucher GetSalesVoucherByNumberForUpdate(database::DBTX& db,
                                                        std::string_view number) = 0;
  // Sets the status and updated_at.
  virtual void UpdateSalesVoucherStatus(database::DBTX* db, int64_t id,
                                        std::string_view status) = 0;
  // Newest first, one page.
  virtual std::vector<SalesVoucher> ListSalesVouchers(database::DBTX* db,
                                                      const SalesVoucherFilter& f) = 0;
  virtual int64_t CountSalesVouchers(database::DBTX* db, const SalesVoucherFilter& f) = 0;
};

}  // namespace sales
