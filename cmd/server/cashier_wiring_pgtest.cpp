// The sales service receives the cashier repository as its till ports, and
// the caller's user and store scope reach the cashier rules unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "cmd/server/cashier_wiring.hpp"
#include "cmd/server/sales_wiring.hpp"
#include "internal/auth/model.hpp"
#include <boost/json/parse.hpp>

#include "internal/sales/handler_support.hpp"
#include "internal/sales/pos/service.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

// Runs the ports against a real database: first a refund that succeeds, then three refusals, each
// checked by the status and text that a sales caller would get.
TEST(CashierWiring, SalesServiceGetsTheTillPortsAndAnswersTheirRefusals) {
  if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
  auto pool =
      std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("cashier_wiring")));
  auto seq = std::make_shared<const KVSeq>(pool);
  timeutil::BusinessClock clock(nullptr);
  // Built by hand with only a store, counters and a clock, which is enough for the ports under
  // test.
  auto core = std::make_shared<const sales::Core>(std::make_shared<sales::Repository>(pool),
                                                  SalesSeq(seq), clock);
  // A till without the cashier's ports is refused when it is built.
  EXPECT_THROW(sales::pos::Service(core, nullptr, nullptr, {}), std::invalid_argument);
  const BuiltCashier shifts = BuildCashier(pool, seq, clock);
  sales::pos::Service sales(core, nullptr, nullptr, TillPortsOf(shifts));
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
  // The user is the cashier who owns the shift, so the store scope is what differs between the
  // accepted and the refused call below.
  auto user = std::make_shared<auth::User>();
  user->id = cashier;
  user->role = "cashier";

  // The scope lists the very store the shift was opened in.
  sales::Context in_scope{user, std::vector<int64_t>{store}};
  auto tx = pool->Begin();
  // The lock and the refund share one transaction, so the shift stays locked until the refund is
  // committed.
  sales.shift_guard()->LockOpenShift(in_scope, tx.get(), shift);
  sales.refund_drawer()->RecordCashRefund(in_scope, tx.get(), shift, sales::Decimal::Parse("12.5"),
                                          "Retur RET-1");
  // Committed before the check, because the query below goes through the pool and would not see
  // uncommitted rows from another connection.
  tx->Commit();
  // The refund is stored as a cash_out entry of 12.5 with the note unchanged.
  EXPECT_EQ(pool->QueryRow("SELECT notes FROM cashier_drawer_entries WHERE shift_id = $1 "
                           "AND type = 'cash_out' AND amount = 12.5",
                           shift)
                .String(0),
            "Retur RET-1");

  // As sales answers them, met through its ports under its handlers' guard:
  // the ports' own refusals 400 with their text, the database guard's 409
  // with the sales text.
  struct Answer {
    int status = 0;
    std::string code, message;
  };
  // Runs a write under the same guard as the sales handlers and reads the refusal back out of the
  // JSON error body, so the checks cover what a client would receive and not the exception type.
  auto answer = [](const std::function<void()>& write) {
    Answer a;
    httpserver::Request req;
    req.request_id = "req-1";
    httpserver::Response res;
    sales::Guarded(req, res, [&] { sales::FromPort(write); });
    // An empty body means nothing was thrown. The failure is recorded here, and the default answer
    // with status 0 then fails the caller's checks instead of the parser failing on empty text.
    if (res.body.empty()) {
      ADD_FAILURE() << "the write was not refused";
      return a;
    }
    const auto body = boost::json::parse(res.body);
    a.status = res.status;
    a.code = std::string(body.at("error").at("code").as_string());
    a.message = std::string(body.at("error").at("message").as_string());
    return a;
  };
  // The id after the real store's is a scope that does not hold the shift; the user stays the
  // same.
  sales::Context elsewhere{user, std::vector<int64_t>{store + 1}};
  Answer outside = answer([&] {
    // The transaction lives inside the lambda, so it ends without a commit when the port throws.
    auto tx2 = pool->Begin();
    sales.shift_guard()->LockOpenShift(elsewhere, tx2.get(), shift);
  });
  EXPECT_EQ(outside.status, 400);
  EXPECT_EQ(outside.code, "VALIDATION_ERROR");
  // The shift exists, but a caller outside its store is told only "not found".
  EXPECT_EQ(outside.message, "not found");

  // The customer is looked up by code, so the fresh database must already hold CUS-000.
  const int64_t order =
      pool->QueryRow(
              "INSERT INTO sales_orders (so_number, customer_id, order_date, order_type) "
              "VALUES ('TRX-1', (SELECT id FROM customers WHERE code = 'CUS-000'), "
              "CURRENT_DATE, 'pos') RETURNING id")
          .Int64(0);
  // Closed straight in the table, since only the state matters to the two refusals that follow.
  pool->Exec("UPDATE cashier_shifts SET status = 'closed' WHERE id = $1", shift);
  Answer refund = answer([&] {
    // The scope is the valid one again, so the closed shift is the only reason left to refuse.
    auto tx3 = pool->Begin();
    sales.refund_drawer()->RecordCashRefund(in_scope, tx3.get(), shift,
                                            sales::Decimal::Parse("1"), "Void TRX-1");
  });
  EXPECT_EQ(refund.status, 400);
  EXPECT_EQ(refund.message, "shift is not open");
  Answer link = answer([&] {
    // Goes to the sales repository and past the cashier's ports, so the database guard is what
    // refuses the link to a closed shift.
    auto repo = std::make_shared<sales::Repository>(pool);
    repo->SetSalesOrderShift(nullptr, order, shift);
  });
  EXPECT_EQ(link.status, 409);
  EXPECT_EQ(link.code, "BUSINESS_RULE_VIOLATION");
  EXPECT_EQ(link.message, "Cashier shift is closed; use the authorized correction workflow");
}

}  // namespace
}  // namespace app
