// The sales service receives the cashier repository as its till ports, and
// the caller's user and store scope reach the cashier rules unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cmd/server/cashier_wiring.hpp"
#include "cmd/server/sales_wiring.hpp"
#include "internal/auth/model.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

TEST(CashierWiring, SalesServiceGetsTheTillPorts) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  auto pool = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("cashier_wiring")));
  auto seq = std::make_shared<const KVSeq>(pool);
  timeutil::BusinessClock clock(nullptr);
  sales::Service sales(std::make_shared<sales::Repository>(pool), SalesSeq(seq), clock);
  ASSERT_EQ(sales.shift_guard(), nullptr);
  BuildCashier(pool, seq, clock, sales);
  ASSERT_NE(sales.shift_guard(), nullptr);
  ASSERT_NE(sales.refund_drawer(), nullptr);

  const int64_t warehouse =
      pool->QueryRow("INSERT INTO warehouses (code, name) VALUES ('W', 'W') RETURNING id").Int64(0);
  const int64_t store = pool->QueryRow(
                                "INSERT INTO stores (code, name, warehouse_id) "
                                "VALUES ('S', 'S', $1) RETURNING id",
                                warehouse)
                            .Int64(0);
  const int64_t cashier = pool->QueryRow(
                                  "INSERT INTO users (name, email, password, role) "
                                  "VALUES ('Kasir', 'k@example.com', 'x', 'cashier') RETURNING id")
                              .Int64(0);
  const int64_t shift = pool->QueryRow(
                                "INSERT INTO cashier_shifts (shift_number, cashier_id, store_id) "
                                "VALUES ('SHF-1', $1, $2) RETURNING id",
                                cashier, store)
                            .Int64(0);
  auto user = std::make_shared<auth::User>();
  user->id = cashier;
  user->role = "cashier";

  sales::Context in_scope{user, std::vector<int64_t>{store}};
  auto tx = pool->Begin();
  sales.shift_guard()->LockOpenShift(in_scope, tx.get(), shift);
  sales.refund_drawer()->RecordCashRefund(in_scope, tx.get(), shift,
                                          sales::Decimal::Parse("12.5"), "Retur RET-1");
  tx->Commit();
  EXPECT_EQ(pool->QueryRow("SELECT notes FROM cashier_drawer_entries WHERE shift_id = $1 "
                           "AND type = 'cash_out' AND amount = 12.5",
                           shift)
                .String(0),
            "Retur RET-1");

  sales::Context elsewhere{user, std::vector<int64_t>{store + 1}};
  auto tx2 = pool->Begin();
  try {
    sales.shift_guard()->LockOpenShift(elsewhere, tx2.get(), shift);
    ADD_FAILURE() << "a shift outside the caller's scope was locked";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "not found");
  }
}

}  // namespace
}  // namespace app
