// The order reads a receipt or a voucher starts from.
#include "internal/purchasing/testsupport_pg.hpp"
#include "pkg/database/pgerror.hpp"
#include "tests/support/locks.hpp"

namespace purchasing::testing {
namespace {

class PurchaseOrders : public PurchasingDB {};

// The reads that receipts and vouchers start from, on the caller's
// transaction: the lines locked with their product texts, and an order's
// supplier.
TEST_F(PurchaseOrders, LockedReadsOnTheCallersTransaction) {
  const int64_t id = CreateID(BodyWith({Line(product_, "2"), Line(unitless_, "1")}));
  PayableRepository repo(pool_);
  auto tx = repo.Begin();
  std::vector<POItem> lines = repo.ItemsByOrderForUpdate(*tx, id);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].product_code, "PRD-1");
  EXPECT_EQ(lines[0].unit_symbol, "pcs");
  EXPECT_EQ(lines[1].unit_symbol, "");
  EXPECT_EQ(repo.PurchaseOrderSupplierID(*tx, id), supplier_);
  EXPECT_EQ(repo.OrderByIDForUpdate(*tx, id).po_number, "PO-20260205-0001");
  try {
    repo.PurchaseOrderSupplierID(*tx, 999999);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrNotFound));
  }
  // The lines stay locked until the transaction ends.
  auto other = testdb::SecondSession([&] { return pool_->Begin(); });
  other->Exec("SET LOCAL lock_timeout = '100ms'");
  try {
    other->Exec("UPDATE purchase_order_items SET quantity = 3 WHERE purchase_order_id = $1", id);
    ADD_FAILURE() << "not locked";
  } catch (const std::exception& e) {
    const auto* pg = errors::As<database::PgError>(e);
    ASSERT_NE(pg, nullptr) << e.what();
    EXPECT_EQ(pg->Code(), "55P03");
  }
  tx->Rollback();
}

}  // namespace
}  // namespace purchasing::testing
