// The confirm cascade's invoice step over the real finance service: a
// confirmed order is invoiced once, a repeat (the start-up replay) and an
// order that cannot be invoiced pass quietly, other failures are logged.
#include <gtest/gtest.h>

#include "cmd/server/finance_wiring.hpp"
#include "internal/sales/store.hpp"
#include "pkg/storage/storage.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

// Runs the real hook against a fresh database and a logger that writes to memory, so a test can
// check both the rows left behind and what was logged.
class FinanceCascade : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once and the test body does not run, so the null pool_ and
    // the empty hook_ are never used.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("fin_cascade")));
    customer_ = pool_
                    ->QueryRow(
                        "INSERT INTO customers (code, name) VALUES ('C-1', 'Toko Satu') "
                        "RETURNING id")
                    .Int64(0);
    built_ =
        BuildFinance(pool_, std::make_shared<const KVSeq>(pool_), timeutil::BusinessClock(nullptr),
                     std::make_shared<sales::Repository>(pool_),
                     storage::Local::New(::testing::TempDir()));
    CascadeDeps deps;
    deps.pool = pool_;
    deps.create_invoice = FinanceInvoicePort(built_.service);
    deps.log = std::make_shared<logger::Logger>(logger::Level::Info, sink_);
    hook_ = OrderConfirmCascade(std::move(deps));
  }
  // Inserts the row directly in the wanted status, bypassing the sales flow. The number comes from
  // the row count, SO-1 and then SO-2, which stays distinct as long as no test deletes an order.
  int64_t Order(const char* status) {
    return pool_
        ->QueryRow(
            "INSERT INTO sales_orders (so_number, customer_id, order_date, status, total_amount, "
            "remaining_amount) VALUES ('SO-' || (SELECT count(*) + 1 FROM sales_orders)::text, "
            "$1, current_date, $2, 500, 500) RETURNING id",
            customer_, std::string(status))
        .Int64(0);
  }
  // Counts rows instead of testing for existence, so a second invoice for the same order would
  // show up as 2.
  int64_t Invoices(int64_t order) {
    return pool_->QueryRow("SELECT count(*) FROM invoices WHERE sales_order_id = $1", order)
        .Int64(0);
  }

  std::shared_ptr<database::Pool> pool_;
  // Created before SetUp and shared with the logger, which lets the test read the lines the
  // cascade writes.
  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
  BuiltFinance built_;
  sales::ConfirmHook hook_;
  int64_t customer_ = 0;
};

TEST_F(FinanceCascade, InvoicesOnceAndPassesOverRefusalsQuietly) {
  const int64_t confirmed = Order("confirmed");
  const int64_t pending = Order("pending_approval");
  const sales::Context ctx;
  hook_(ctx, confirmed);
  hook_(ctx, confirmed);  // the replay of an order already invoiced
  hook_(ctx, pending);
  EXPECT_EQ(Invoices(confirmed), 1);
  EXPECT_EQ(Invoices(pending), 0);
  // Invoicing also moves the order on from confirmed, so the second hook call above met it in a
  // different status from the first.
  EXPECT_EQ(
      std::string(
          pool_->QueryRow("SELECT status FROM sales_orders WHERE id = $1", confirmed).Text(0)),
      "invoiced");
  // Must come before the failing call below, because the sink accumulates lines; empty here means
  // neither the repeat nor the pending order was logged.
  EXPECT_TRUE(sink_->Lines().empty());

  // Any other failure is logged, and the hook still returns.
  hook_(ctx, 987654);
  // ASSERT rather than EXPECT: it ends the test before Lines()[0] could index an empty list.
  ASSERT_EQ(sink_->Lines().size(), 1u);
  EXPECT_NE(sink_->Lines()[0].find("confirm_invoice_failed"), std::string::npos);
  EXPECT_NE(sink_->Lines()[0].find("987654"), std::string::npos);
}

}  // namespace
}  // namespace app
