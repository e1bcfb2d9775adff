// Every lock of a house-order row enters the lock phase of its transaction:
// asked for once a document number is drawn, it is refused by type before
// its statement goes out, and the transaction cannot commit.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "internal/cashier/store.hpp"
#include "internal/distribution/shipment_store.hpp"
#include "internal/finance/invoices/store.hpp"
#include "internal/finance/vouchers/store.hpp"
#include "internal/lhpp/store.hpp"
#include "internal/sales/cod.hpp"
#include "internal/sales/order_queries.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/database/phase.hpp"
#include "tests/support/testdb.hpp"

namespace {

class RowLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once and the test body does not run, so nothing uses the
    // pool_ that is still null.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("row_locks")));
  }

  std::shared_ptr<database::Pool> pool_;
};

TEST_F(RowLocks, EachLockAfterADrawIsRefusedByThePhase) {
  // These must outlive the cases below, whose lambdas capture them by reference.
  sales::Repository till(pool_);
  finance::InvoiceRepository invoices(pool_);
  cashier::Repository shifts(pool_);
  // The function runs twice per case, each time on a new transaction, so it must keep no state
  // between calls.
  struct Case {
    std::string rows;
    std::function<void(database::Tx&)> lock;
  };
  // The id 1 matches nothing, as the database holds no rows; what counts is when the lock is asked
  // for, not what it finds. A new function that locks one of these rows needs its own entry, or
  // its phase goes unchecked.
  const Case cases[] = {
      {"sales order in a pipeline",
       [](database::Tx& tx) {
         // The lock is handed over as a statement in a pipeline instead of through its own
         // function; the phase rule has to hold on this path too.
         const database::Statement stmts[] = {sales::GetSalesOrderByIDForUpdateStatement(1)};
         tx.RunPipeline(stmts);
       }},
      {"sales order", [](database::Tx& tx) { sales::GetSalesOrderByIDForUpdate(tx, 1); }},
      {"sales order, by finance", [&](database::Tx& tx) { invoices.LockSO(tx, 1); }},
      {"delivery order", [](database::Tx& tx) { distribution::shipdb::LockDeliveryOrder(tx, 1); }},
      {"delivery order lines",
       [](database::Tx& tx) { distribution::shipdb::LockDeliveryOrderItems(tx, 1); }},
      {"delivery orders of sheets",
       [](database::Tx& tx) { lhpp::Queries(tx).LockDeliveryOrdersForUpdate({1}); }},
      {"shipment", [](database::Tx& tx) { distribution::shipdb::LockShipment(tx, 1); }},
      {"shipment lines", [](database::Tx& tx) { distribution::shipdb::LockShipmentItems(tx, 1); }},
      {"shipments of a delivery order",
       [](database::Tx& tx) { distribution::shipdb::LockShipmentsOfDeliveryOrder(tx, 1); }},
      {"collection sheets", [](database::Tx& tx) { lhpp::Queries(tx).GetGroupsForUpdate({1}); }},
      {"invoice, by finance", [&](database::Tx& tx) { invoices.LockInvoice(tx, 1); }},
      {"invoice, by sales", [&](database::Tx& tx) { till.InvoiceByIDForUpdate(tx, 1); }},
      {"open invoice of an order", [&](database::Tx& tx) { till.OpenInvoiceForOrder(&tx, 1); }},
      {"open invoices, cash on delivery",
       [](database::Tx& tx) {
         // The receipt's next_number is empty and would throw if called. With no open invoice the
         // loop inside has nothing to visit, so it is not reached.
         sales::RecordCashOnDelivery(tx, 1, sales::CODReceipt{});
       }},
      {"payment", [&](database::Tx& tx) { invoices.LockPayment(tx, 1); }},
      {"cashier shift", [&](database::Tx& tx) { shifts.GetShiftByIDForUpdate(&tx, 1); }},
      {"cashier's open shift",
       [&](database::Tx& tx) { shifts.GetOpenShiftByCashierForUpdate(&tx, 1); }},
      {"shift of an order", [&](database::Tx& tx) { till.LockOrderShift(tx, 1); }},
      {"sales voucher", [&](database::Tx& tx) { till.GetSalesVoucherByIDForUpdate(tx, 1); }},
      {"payment voucher",
       [](database::Tx& tx) { finance::VoucherQueries(tx).GetPaymentVoucherForUpdate(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    // In the house order the lock passes (whatever it finds: there are no rows).
    {
      // Ends uncommitted with this block, before the second transaction begins.
      auto tx = pool_->Begin();
      try {
        c.lock(*tx);
      } catch (const errors::Error& e) {
        // Only the row's own "not found": no refusal, and the statement ran.
        EXPECT_FALSE(errors::Is(e, database::ErrLockAfterDraw)) << e.what();
        // A database error here would mean the lock statement itself is broken, for example by a
        // renamed column.
        EXPECT_EQ(errors::As<database::PgError>(e), nullptr) << e.what();
      }
      // Checked after the catch, so a lock that threw "not found" must have entered the phase as
      // well.
      EXPECT_EQ(tx->CurrentPhase(), database::Phase::kLock);
    }
    auto tx = pool_->Begin();
    // Puts the transaction in the draw phase directly, with no document number needed.
    database::EnterDraw(*tx);
    try {
      c.lock(*tx);
      // Without this a lock that simply returned would skip the catch and its check.
      ADD_FAILURE() << "the lock after the draw went through";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, database::ErrLockAfterDraw)) << e.what();
    }
    // The refusal marks the transaction itself, so a caller that swallows the error still cannot
    // commit its earlier work.
    EXPECT_TRUE(tx->Failed());
    EXPECT_THROW(tx->Commit(), errors::Error);
  }
}

}  // namespace
