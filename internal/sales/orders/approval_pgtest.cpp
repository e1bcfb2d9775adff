// Confirmation and cancellation of orders against a real database.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/orders/service.hpp"
#include "internal/sales/store.hpp"
#include "internal/sales/testsupport_checks.hpp"
#include "pkg/database/config.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace sales {
namespace {

using orders::Service;

using test_checks::D;
using test_checks::Failure;

// The tests run Confirm and Cancel of the order service against a real PostgreSQL database and
// compare the rows left behind with what the caller was told. The fixture creates a fresh
// database, builds the service on it with a ledger callback of its own, and seeds a warehouse,
// products and a user. Tests insert orders, stock and placement movements directly with SQL, call
// the service, then read back over the pool, which shows only committed state. The callback shares
// its recorded calls and a failure switch with the test. The last tests add threads, to check lock
// order, numbering and connection use under contention.
constexpr std::string_view kMovementCounter = "sm";

// The ledger callback and the race test's expected value both use this, so they agree on the form.
// Six digits is a minimum width: 7 gives "SM-T-000007", and a longer counter is printed in full.
std::string MovementNumber(int64_t counter) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "SM-T-%06lld", static_cast<long long>(counter));
  return buf;
}

// One line as the ledger callback received it, with user_id 0 when the context has no user.
// Entries live in memory and outlast a rollback, so they show what was attempted; Movements shows
// what was committed.
struct LedgerCall {
  int64_t product_id = 0;
  int64_t warehouse_id = 0;
  int64_t order_id = 0;
  Decimal before, after, quantity;
  int64_t user_id = 0;
};

// Without a test database URL, SetUp returns early with a skip and the members keep their empty
// defaults. Otherwise it goes in dependency order: the pool, the core over it, the service over
// the core, then the seed rows.
class Approval : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    url_ = testdb::FreshDatabase("sales_approval");
    pool_ = std::shared_ptr<database::Pool>(database::New(url_));
    // The counter function captures this local copy of the shared pointer, so it keeps the pool
    // alive by itself and does not depend on the fixture.
    auto pool = pool_;
    core_ = std::make_shared<Core>(
        std::make_shared<Repository>(pool_),
        [pool](std::string_view key, date::year_month_day bucket, database::DBTX* db) {
          // A caller inside a transaction passes its handle and the number is drawn there; the
          // pool is used only when there is none.
          return seq::Next(db ? *db : *pool, key, bucket);
        },
        timeutil::JakartaClock());
    service_ = std::make_shared<Service>(core_);
    // The ledger numbers its rows from one block of the day's "sm" counter and
    // writes them on the caller's transaction, as the real one does.
    service_->WithCancelLedger([this](const Context& ctx, database::DBTX& db, int64_t warehouse,
                                      int64_t order, const std::vector<StockLedgerLine>& lines) {
      // Thrown before a number is drawn or a row written. By then Cancel has already saved the
      // stock rows in its transaction, which is what makes the rollback worth checking.
      if (fail_ledger_) throw errors::Text("insert stock movement: refused");
      const int64_t user = ctx.user ? ctx.user->id : 0;
      // The whole block is drawn at once and counted up in the loop: for two lines and a first
      // number of 5, the movements get 5 and 6.
      int64_t next = seq::NextBlock(db, kMovementCounter, timeutil::JakartaClock().Today(),
                                    static_cast<int64_t>(lines.size()));
      for (const auto& [product, before, after, q] : lines) {
        // The movement number is the last argument but fills the first column, hence $8 at the
        // front. A user of 0 is stored as NULL.
        db.Exec(
            "INSERT INTO stock_movements (movement_number, product_id, warehouse_id, "
            "movement_type, quantity, quantity_before, quantity_after, reference_type, "
            "reference_id, created_by) VALUES ($8::text, $1, $2, 'stock_in', $3::numeric, "
            "$4::numeric, $5::numeric, 'sales_order_cancellation', $6, NULLIF($7, 0))",
            product, warehouse, q.String(), before.String(), after.String(), order, user,
            MovementNumber(next++));
        // The callback runs on whichever thread calls Cancel, so the append is guarded. The tests
        // read the vector without the lock, on the thread where Cancel has already returned.
        std::lock_guard<std::mutex> lock(mu_);
        ledger_.push_back({product, warehouse, order, before, after, q, user});
      }
    });
    // The order of the seeds matters: Product needs the unit, and the store row needs the
    // warehouse id.
    unit_ = Id("INSERT INTO units (name, symbol) VALUES ('Botol', 'btl') RETURNING id");
    warehouse_ =
        Id("INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true) "
           "RETURNING id");
    store_ = Id("INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ('S1', 'Toko', " +
                std::to_string(warehouse_) + ", true) RETURNING id");
    customer_ = Id("INSERT INTO customers (code, name) VALUES ('C-1', 'Budi') RETURNING id");
    // P1 goes in before P2, and the tests count on p1_ being the smaller id: Cancel walks its
    // lines in ascending product id, so P1 is expected first in the ledger.
    p1_ = Product("P1");
    p2_ = Product("P2");
    spv_ = User("spv", "spv");
  }

  // Takes the first column of the first row, so it serves for RETURNING id as well as count(*).
  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  // The value is copied into a string of its own before the temporary row is gone.
  std::string Text(const std::string& sql) { return std::string(pool_->QueryRow(sql).Text(0)); }

  int64_t Product(const std::string& code) {
    return pool_
        ->QueryRow(
            "INSERT INTO products (code, name, unit_id, selling_price) VALUES ($1::text, $1::text, "
            "$2, 1000) RETURNING id",
            code, unit_)
        .Int64(0);
  }
  // The role stored here is not what the order service checks; it looks at the role in the
  // context, so a test passes the same role again to As.
  int64_t User(const std::string& name, const std::string& role) {
    return pool_
        ->QueryRow(
            "INSERT INTO users (name, email, password, role) VALUES ($1::text, $1::text || "
            "'@example.com', 'x', $2::text) RETURNING id",
            name, role)
        .Int64(0);
  }
  // Builds the caller in memory without reading the users table. Leaving out stores gives a caller
  // with no store scope; a list limits the caller to orders of those stores, and orders without a
  // store still pass.
  Context As(int64_t id, const std::string& role,
             std::optional<std::vector<int64_t>> stores = std::nullopt) {
    auto u = std::make_shared<auth::User>();
    u->id = id;
    u->role = role;
    return Context{u, std::move(stores)};
  }

  // Amounts are text so that they reach the numeric columns exactly. Cancel counts the base
  // quantity when it is positive and the quantity otherwise: {"1", "6"} counts 6, {"4", "0"}
  // counts 4.
  struct Line {
    int64_t product = 0;
    std::string quantity;
    std::string base;
  };
  // The defaults describe a confirmed, unpaid regular order in the fixture's warehouse, without
  // store, shift or lines, so a test names only what differs. Setting warehouse to false stores
  // NULL.
  struct OrderSpec {
    std::string status = "confirmed";
    std::string type = "regular";
    std::string paid = "0";
    bool warehouse = true;
    std::optional<int64_t> store;
    std::optional<int64_t> shift;
    std::optional<int64_t> customer;
    std::vector<Line> lines;
  };
  // Writes the rows directly instead of placing an order through the service, so an order can
  // start in any status. It neither reserves nor takes stock; a test sets that up with SetStock
  // and TakeOffHand.
  int64_t Order(const OrderSpec& o) {
    const int64_t id =
        pool_
            ->QueryRow(
                "INSERT INTO sales_orders (so_number, customer_id, warehouse_id, store_id, "
                "order_date, status, order_type, total_amount, paid_amount, remaining_amount) "
                "VALUES ('SO-' || $1::text, $2, $3, $4, CURRENT_DATE, $5, $6, 10000, $7::numeric, "
                "10000 - $7::numeric) RETURNING id",
                std::to_string(++orders_), o.customer.value_or(customer_),
                o.warehouse ? std::optional<int64_t>(warehouse_) : std::nullopt, o.store, o.status,
                o.type, o.paid)
            .Int64(0);
    // Price and subtotal are a fixed 1000 whatever the quantity, so these rows are of no use for
    // checking amounts.
    for (const Line& l : o.lines) {
      pool_->Exec(
          "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, "
          "subtotal, base_quantity) VALUES ($1, $2, $3::numeric, 1000, 1000, $4::numeric)",
          id, l.product, l.quantity, l.base);
    }
    // The shift last: linking an order to a closed shift is refused.
    if (o.shift) pool_->Exec("UPDATE sales_orders SET shift_id = $1 WHERE id = $2", *o.shift, id);
    return id;
  }
  // What a till or storefront placement leaves behind: on hand lowered and
  // one stock-out movement per line referring to the order.
  void TakeOffHand(int64_t order, int64_t product, const std::string& q) {
    // This changes an existing row only. SetStock has to run first for the product, or nothing is
    // lowered.
    pool_->Exec(
        "UPDATE stocks SET quantity = quantity - $3::numeric WHERE product_id = $1 AND "
        "warehouse_id = $2",
        product, warehouse_, q);
    // The reference type 'sales_order' marks a placement, so Movements does not count this row.
    // The "SM-P-" prefix keeps its number apart from those of the cancel's ledger, and the day's
    // counter is not advanced.
    pool_->Exec(
        "INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, "
        "quantity, reference_type, reference_id) VALUES ('SM-P-' || "
        "nextval('stock_movements_id_seq'), $1, $2, 'stock_out', $3::numeric, 'sales_order', $4)",
        product, warehouse_, q, order);
  }
  // Sets absolute values whether or not the row exists, which lets a loop start each round from
  // known stock.
  void SetStock(int64_t product, const std::string& qty, const std::string& reserved) {
    pool_->Exec(
        "INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity) VALUES ($1, "
        "$2, $3::numeric, $4::numeric) ON CONFLICT (product_id, warehouse_id) DO UPDATE SET "
        "quantity = EXCLUDED.quantity, reserved_quantity = EXCLUDED.reserved_quantity",
        product, warehouse_, qty, reserved);
  }
  // "on hand/reserved"
  std::string Stock(int64_t product) {
    // The casts fix two decimals, so amounts compare as plain text, for example "10.00/2.00".
    return Text(
        "SELECT quantity::numeric(12,2)::text || '/' || reserved_quantity::numeric(12,2) "
        "FROM stocks WHERE product_id = " +
        std::to_string(product) + " AND warehouse_id = " + std::to_string(warehouse_));
  }
  std::string Status(int64_t order) {
    return Text("SELECT status FROM sales_orders WHERE id = " + std::to_string(order));
  }
  // Counts only what a cancel wrote and committed; the stock-out rows of a placement carry another
  // reference type.
  int64_t Movements(int64_t order) {
    return Id(
        "SELECT count(*) FROM stock_movements WHERE reference_type = "
        "'sales_order_cancellation' AND reference_id = " +
        std::to_string(order));
  }
  // The order id is used both as the reference and in the invoice number, so a second invoice for
  // the same order would repeat the number. The customer is the fixture's, even for an order of
  // someone else.
  int64_t Invoice(int64_t order, const std::string& status) {
    return pool_
        ->QueryRow(
            "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, "
            "due_date, status, total_amount, paid_amount, remaining_amount) VALUES ('INV-' || "
            "$1::text, $1::bigint, $2, CURRENT_DATE, CURRENT_DATE, $3::text, 10000, 0, 10000) "
            "RETURNING id",
            order, customer_, status)
        .Int64(0);
  }

  std::string url_;
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Core> core_;
  std::shared_ptr<Service> service_;
  std::mutex mu_;
  std::vector<LedgerCall> ledger_;
  // Set between calls to Cancel, on the test's own thread, as it is read without a lock.
  bool fail_ledger_ = false;
  int64_t unit_ = 0, warehouse_ = 0, store_ = 0, customer_ = 0, p1_ = 0, p2_ = 0, spv_ = 0;
  // Makes so_number unique within the test's database. It is a plain int, so Order must be called
  // from the test's main thread, as it is throughout.
  int orders_ = 0;
};

// Runs once from each status that Confirm accepts. The hook moves the order on to 'invoiced', so
// the returned status tells whether the order was read before or after the hook ran.
TEST_F(Approval, ConfirmStampsTheApproverAndRunsTheHookBeforeTheReadBack) {
  SetStock(p1_, "10", "3");
  for (const char* from : {"draft", "pending_approval"}) {
    SCOPED_TRACE(from);
    const int64_t order = Order({.status = from, .lines = {{p1_, "3", "3"}}});
    // Stays empty if the hook never runs, which the later comparison would show. The hook holds
    // this and order by reference and must be replaced before the round ends.
    std::string seen_in_hook;
    // The hook sees the committed confirmation and its change shows in the answer.
    core_->WithOnConfirm([&](const Context&, int64_t id) {
      EXPECT_EQ(id, order);
      // The query goes over the pool, not through Confirm's transaction. Had the hook run before
      // the commit, it would show the old status and no approver.
      seen_in_hook =
          Text("SELECT status || ' ' || (approved_by = " + std::to_string(spv_) +
               ")::text || ' ' || (approved_at IS NOT NULL)::text FROM sales_orders WHERE id = " +
               std::to_string(id));
      pool_->Exec("UPDATE sales_orders SET status = 'invoiced' WHERE id = $1", id);
    });
    SalesOrder got = service_->Confirm(As(spv_, "spv"), order);
    EXPECT_EQ(seen_in_hook, "confirmed true true");
    EXPECT_EQ(got.status, "invoiced");
    ASSERT_EQ(got.items.size(), 1u);
    EXPECT_EQ(Stock(p1_), "10.00/3.00");  // reservations stay as they are

    // A second confirmation is refused.
    core_->WithOnConfirm(nullptr);
    // The hook left the order 'invoiced'; it is put back so that the refusal is tested on an order
    // that is exactly confirmed.
    pool_->Exec("UPDATE sales_orders SET status = 'confirmed' WHERE id = $1", order);
    try {
      service_->Confirm(As(spv_, "spv"), order);
      ADD_FAILURE() << "second confirm succeeded";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrInvalidStatus)) << e.what();
    }
  }
}

// The hook runs after the confirmation has been committed, so its error has nothing to roll back.
// Confirm is expected to return normally, with status and approver in place.
TEST_F(Approval, AFailingHookChangesNothing) {
  const int64_t order = Order({.status = "pending_approval"});
  core_->WithOnConfirm(
      [](const Context&, int64_t) { throw errors::Text("create invoice: refused"); });
  SalesOrder got = service_->Confirm(As(spv_, "spv"), order);
  EXPECT_EQ(got.status, "confirmed");
  EXPECT_EQ(Status(order), "confirmed");
  EXPECT_EQ(Text("SELECT approved_by::text FROM sales_orders WHERE id = " + std::to_string(order)),
            std::to_string(spv_));
}

// A table of callers and orders, tried with both actions. An order outside the caller's scope
// gives the same not-found error as one that does not exist, so the answer does not reveal it.
TEST_F(Approval, RefusalsChangeNothing) {
  const int64_t other_store =
      Id("INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ('S2', 'Toko 2', " +
         std::to_string(warehouse_) + ", true) RETURNING id");
  const int64_t warehouse_user = User("gudang", "warehouse");
  struct Case {
    const char* name;
    OrderSpec order;
    Context ctx;
    bool missing;
    const errors::Kind* confirm;  // null: confirm succeeds
    const errors::Kind* cancel;   // null: cancel succeeds
  };
  // Cancel checks role, existence, scope, status and payments in that order, and only then the
  // warehouse. The paid case therefore uses 'invoiced', a status that passes the status check. An
  // order with lines but no warehouse can be confirmed, since Confirm looks at neither, but not
  // cancelled, since there is no stock row to give back to.
  const std::vector<Case> cases = {
      {"warehouse role",
       {.status = "draft"},
       As(warehouse_user, "warehouse"),
       false,
       &ErrNotFound,
       &ErrNotFound},
      {"missing order", {}, As(spv_, "spv"), true, &ErrNotFound, &ErrNotFound},
      {"store in the scope",
       {.status = "draft", .store = store_},
       As(spv_, "spv", std::vector<int64_t>{store_}),
       false,
       nullptr,
       nullptr},
      {"storeless order under a scope",
       {.status = "draft"},
       As(spv_, "spv", std::vector<int64_t>{store_}),
       false,
       nullptr,
       nullptr},
      {"store outside the scope",
       {.status = "draft", .store = other_store},
       As(spv_, "spv", std::vector<int64_t>{store_}),
       false,
       &ErrNotFound,
       &ErrNotFound},
      {"confirmed", {.status = "confirmed"}, As(spv_, "spv"), false, &ErrInvalidStatus, nullptr},
      {"shipped",
       {.status = "shipped"},
       As(spv_, "spv"),
       false,
       &ErrInvalidStatus,
       &ErrCannotCancel},
      {"delivered",
       {.status = "delivered"},
       As(spv_, "spv"),
       false,
       &ErrInvalidStatus,
       &ErrCannotCancel},
      {"cancelled",
       {.status = "cancelled"},
       As(spv_, "spv"),
       false,
       &ErrInvalidStatus,
       &ErrCannotCancel},
      {"paid 0.01",
       {.status = "invoiced", .paid = "0.01"},
       As(spv_, "spv"),
       false,
       &ErrInvalidStatus,
       &ErrHasPayments},
      {"lines without a warehouse",
       {.status = "draft", .warehouse = false, .lines = {{p1_, "1", "1"}}},
       As(spv_, "spv"),
       false,
       nullptr,
       &ErrCannotCancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool confirm : {true, false}) {
      // Each action gets an order of its own, because a successful confirm would change the status
      // that cancel starts from. The missing case uses an id that no inserted order reaches.
      const int64_t order = c.missing ? 999999 : Order(c.order);
      const errors::Kind* want = confirm ? c.confirm : c.cancel;
      const std::string before = c.missing ? "" : Status(order);
      try {
        confirm ? service_->Confirm(c.ctx, order) : service_->Cancel(c.ctx, order);
        // Reached only when the call did not throw, so a non-null expectation here means a refusal
        // failed to happen.
        EXPECT_EQ(want, nullptr) << (confirm ? "confirm" : "cancel") << " succeeded";
      } catch (const errors::Error& e) {
        // This has to stop the test, as the next line dereferences want.
        ASSERT_NE(want, nullptr) << e.what();
        EXPECT_TRUE(errors::Is(e, *want)) << e.what();
        if (!c.missing) {
          // Confirm writes the status and the approver in one transaction, so a refusal must leave
          // both as they were.
          EXPECT_EQ(Status(order), before);
          EXPECT_EQ(Id("SELECT count(*) FROM sales_orders WHERE approved_by IS NOT NULL AND id = " +
                       std::to_string(order)),
                    0);
        }
      }
    }
  }
  // The has-payments refusal names the return/refund flow.
  const int64_t paid = Order({.status = "invoiced", .paid = "0.01"});
  EXPECT_EQ(Failure([&] { service_->Cancel(As(spv_, "spv"), paid); }),
            "order already has payments \u2014 cancel is not allowed; use the return/refund flow");
}

TEST_F(Approval, CancelReleasesAReservingOrderAndCancelsItsUnpaidInvoice) {
  // Of the 8 reserved, the first line releases its base quantity 6 and leaves 2; of the 5, the
  // second releases its quantity 4 and leaves 1. On hand stays at 10 for both.
  SetStock(p1_, "10", "8");
  SetStock(p2_, "10", "5");
  // A line without a base quantity counts its quantity.
  const int64_t order = Order({.status = "confirmed", .lines = {{p1_, "1", "6"}, {p2_, "4", "0"}}});
  const int64_t unpaid = Invoice(order, "unpaid");
  SalesOrder got = service_->Cancel(As(spv_, "spv"), order);
  EXPECT_EQ(got.status, "cancelled");
  EXPECT_EQ(Stock(p1_), "10.00/2.00");
  EXPECT_EQ(Stock(p2_), "10.00/1.00");
  EXPECT_EQ(Text("SELECT status || ' ' || remaining_amount::numeric(12,2) FROM invoices WHERE "
                 "id = " +
                 std::to_string(unpaid)),
            "cancelled 0.00");
  ASSERT_TRUE(got.invoice.has_value());
  EXPECT_EQ(got.invoice->status, "cancelled");
  // Nothing was put back on hand, so the callback is not called at all, rather than called with an
  // empty list.
  EXPECT_TRUE(ledger_.empty());
  EXPECT_EQ(Id("SELECT count(*) FROM stock_movements"), 0);

  // An order without lines and without a warehouse can be cancelled.
  const int64_t empty = Order({.status = "draft", .warehouse = false});
  // With no lines, Cancel skips the stock lock and never dereferences the absent warehouse id.
  EXPECT_EQ(service_->Cancel(As(spv_, "spv"), empty).status, "cancelled");
}

TEST_F(Approval, CancelPutsBackOnlyWhatThePlacementTookOffHand) {
  for (const char* type : {"pos", "ecommerce"}) {
    SCOPED_TRACE(type);
    // Both order types share one fixture, so the calls of the previous round have to go first.
    ledger_.clear();
    SetStock(p1_, "20", "4");
    SetStock(p2_, "20", "0");
    // Placed at the till or the storefront: its stock left on hand.
    const int64_t placed = Order(
        {.status = "pending_approval", .type = type, .lines = {{p1_, "2", "6"}, {p2_, "3", "0"}}});
    // On hand drops from 20 to 14 and from 20 to 17. The cancel must add back the same 6 and 3,
    // while the 4 reserved on P1 belong to other orders and must stay.
    TakeOffHand(placed, p1_, "6");
    TakeOffHand(placed, p2_, "3");
    EXPECT_EQ(service_->Cancel(As(spv_, "spv"), placed).status, "cancelled");
    EXPECT_EQ(Stock(p1_), "20.00/4.00");
    EXPECT_EQ(Stock(p2_), "20.00/0.00");
    ASSERT_EQ(ledger_.size(), 2u);  // one movement per line
    EXPECT_EQ(ledger_[0].product_id, p1_);
    EXPECT_EQ(ledger_[0].order_id, placed);
    EXPECT_EQ(ledger_[0].before, D("14"));
    EXPECT_EQ(ledger_[0].after, D("20"));
    EXPECT_EQ(ledger_[0].quantity, D("6"));
    EXPECT_EQ(ledger_[0].user_id, spv_);
    EXPECT_EQ(ledger_[1].product_id, p2_);
    EXPECT_EQ(ledger_[1].before, D("17"));
    EXPECT_EQ(ledger_[1].quantity, D("3"));
    // The in-memory ledger shows the calls; this shows that their rows were committed with the
    // cancel.
    EXPECT_EQ(Movements(placed), 2);

    // Entered in the back office under the same type: it only reserved its
    // stock, so cancelling releases the reservation and puts nothing on hand.
    ledger_.clear();
    // No stock-out movement refers to this order, so the amount to put back is min(6, 0) = 0 and
    // all 6 are released from the reservation.
    SetStock(p1_, "20", "6");
    const int64_t entered =
        Order({.status = "confirmed", .type = type, .lines = {{p1_, "6", "6"}}});
    service_->Cancel(As(spv_, "spv"), entered);
    EXPECT_EQ(Stock(p1_), "20.00/0.00");
    EXPECT_TRUE(ledger_.empty());
    EXPECT_EQ(Movements(entered), 0);
  }
}

// Checks two failures after the stock rows have been written: one in the ledger callback, one in
// the database on the status write that follows it.
TEST_F(Approval, AFailingCancelRollsEverythingBack) {
  SetStock(p1_, "10", "0");
  const int64_t order = Order({.status = "confirmed", .type = "pos", .lines = {{p1_, "2", "2"}}});
  TakeOffHand(order, p1_, "2");
  const int64_t invoice = Invoice(order, "unpaid");
  fail_ledger_ = true;
  EXPECT_EQ(Failure([&] { service_->Cancel(As(spv_, "spv"), order); }),
            "insert stock movement: refused");
  // The placement took 2 of 10, leaving 8. A restock that survived the failure would show 10 here.
  EXPECT_EQ(Stock(p1_), "8.00/0.00");
  EXPECT_EQ(Status(order), "confirmed");
  EXPECT_EQ(Text("SELECT status FROM invoices WHERE id = " + std::to_string(invoice)), "unpaid");

  // The closed shift's guard refuses the status write after the restock.
  fail_ledger_ = false;
  const int64_t cashier = User("kasir", "cashier");
  const int64_t shift =
      Id("INSERT INTO cashier_shifts (shift_number, cashier_id) VALUES ('SHF-1', " +
         std::to_string(cashier) + ") RETURNING id");
  // The order has to be linked while the shift is still open, and the shift is closed only
  // afterwards.
  const int64_t sale =
      Order({.status = "confirmed", .type = "pos", .shift = shift, .lines = {{p1_, "1", "1"}}});
  TakeOffHand(sale, p1_, "1");
  pool_->Exec("UPDATE cashier_shifts SET status = 'closed', closed_at = now() WHERE id = $1",
              shift);
  try {
    service_->Cancel(As(cashier, "cashier"), sale);
    ADD_FAILURE() << "cancel of a closed shift's sale succeeded";
  } catch (const std::exception& e) {
    // The refusal comes from the database, not from a check in the service, so the constraint name
    // identifies it.
    const database::PgError* pg = database::AsPgError(e);
    ASSERT_NE(pg, nullptr) << e.what();
    EXPECT_EQ(pg->Constraint(), kShiftOpenConstraint);
  }
  // 8 left from the first part, less the 1 this sale took.
  EXPECT_EQ(Stock(p1_), "7.00/0.00");
  EXPECT_EQ(Status(sale), "confirmed");
  // The callback had already inserted its movement when the status write failed, so a zero here
  // proves that the ledger writes on the cancel's own transaction.
  EXPECT_EQ(Movements(sale), 0);
}

TEST_F(Approval, ABuyerCancelsOnlyAnOwnOrder) {
  const int64_t buyer = User("pembeli", "buyer");
  const int64_t stranger = User("lain", "buyer");
  const int64_t own_customer = pool_
                                   ->QueryRow(
                                       "INSERT INTO customers (code, name, user_id) VALUES "
                                       "('C-2', 'Pembeli', $1) RETURNING id",
                                       buyer)
                                   .Int64(0);
  const int64_t own = Order({.status = "pending_approval", .customer = own_customer});
  // This order belongs to the fixture's customer, which is linked to no user.
  const int64_t foreign = Order({.status = "pending_approval"});
  EXPECT_EQ(Failure([&] { service_->Cancel(As(buyer, "buyer"), foreign); }), "not found");
  // The stranger has no customer row. Cancel takes that as customer 0, which matches no order, and
  // answers as it does for a foreign one.
  EXPECT_EQ(Failure([&] { service_->Cancel(As(stranger, "buyer"), own); }), "not found");
  EXPECT_EQ(Status(own), "pending_approval");
  // The allowed cancel comes last, because it ends the order that the refusals above needed open.
  EXPECT_EQ(service_->Cancel(As(buyer, "buyer"), own).status, "cancelled");
}

// A till sale locks its stock rows and then draws its counters ("sm" among
// them). A cancel of an order on the same product waits holding no number,
// whichever it meets first: for the row the till holds, or, with only its
// own rows, for the counter the till drew. Both commit, neither ended as one
// half of a deadlock, and the cancel's movement is numbered after the till's.
TEST_F(Approval, ACancelWaitingForATillSaleHoldsNoNumber) {
  struct Case {
    const char* name;
    const char* type;  // "regular" only reserved its stock; the others took it off hand
    bool counter_first;  // the till has drawn, and holds no stock row, before the cancel
  };
  const Case cases[] = {
      {"a reserving order, the row held", "regular", false},
      {"a storefront order, the row held", "ecommerce", false},
      {"a till sale, the counter held", "pos", true},
  };
  // The till has to draw from the same day's counter as the ledger callback, or the two would not
  // meet on one counter row.
  const date::year_month_day today = timeutil::JakartaClock().Today();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool reserved = std::string_view(c.type) == "regular";
    // Both setups end at 10.00/0.00: a regular order goes from 10/2 by releasing 2, the others
    // from 8/0 by putting 2 back.
    SetStock(p1_, "10", reserved ? "2" : "0");
    const int64_t order = Order({.type = c.type, .lines = {{p1_, "2", "2"}}});
    if (!reserved) TakeOffHand(order, p1_, "2");
    const int64_t stock_row = Id("SELECT id FROM stocks WHERE product_id = " +
                                 std::to_string(p1_) + " AND warehouse_id = " +
                                 std::to_string(warehouse_));
    int64_t till_counter = 0;
    std::string status;
    std::string failed;
    testdb::RaceATillSale(
        *pool_,
        {c.counter_first, stock_row,
         [&](database::Tx& till) { till_counter = seq::Next(till, kMovementCounter, today); }},
        [&] {
          // The exception is turned into text and compared after the race; status is set only when
          // Cancel returned.
          failed = Failure([&] { status = service_->Cancel(As(spv_, "spv"), order).status; });
        });
    EXPECT_EQ(failed, "");
    EXPECT_EQ(status, "cancelled");
    EXPECT_EQ(Stock(p1_), "10.00/0.00");
    if (reserved) {
      EXPECT_EQ(Movements(order), 0);
    } else {
      // Joining the numbers makes a surplus movement visible as a second entry. If the till drew
      // 4, the only number here must be SM-T-000005.
      EXPECT_EQ(Text("SELECT string_agg(movement_number, ',') FROM stock_movements WHERE "
                     "reference_type = 'sales_order_cancellation' AND reference_id = " +
                     std::to_string(order)),
                MovementNumber(till_counter + 1));
    }
  }
}

// Confirm and cancel of one order at once: they run one after the other on
// the order's lock, the order ends cancelled and its reservation is given
// back exactly once; a confirmation that came second is refused.
TEST_F(Approval, ConfirmAndCancelTogether) {
  constexpr int kOrders = 12;
  // Twelve orders of 2 reserve 24 in total, so the reservation reaches zero only when every cancel
  // has released its share.
  SetStock(p1_, "100", std::to_string(kOrders * 2));
  std::vector<int64_t> orders;
  for (int i = 0; i < kOrders; ++i) {
    orders.push_back(Order({.status = "pending_approval", .lines = {{p1_, "2", "2"}}}));
  }
  int confirmed = 0, refused = 0;
  std::atomic<int> other{0};
  for (int64_t order : orders) {
    // Holds both threads until each is ready, so that the two calls overlap as closely as
    // possible.
    std::barrier start(2);
    // Plain bools are enough: only the confirm thread writes them, and they are read after the
    // join.
    bool confirm_ok = false, confirm_refused = false;
    std::thread confirm([&] {
      start.arrive_and_wait();
      try {
        service_->Confirm(As(spv_, "spv"), order);
        confirm_ok = true;
      } catch (const errors::Error& e) {
        // Only the invalid-status refusal is an expected outcome. The other count is atomic
        // because the cancel thread adds to it too.
        errors::Is(e, ErrInvalidStatus) ? confirm_refused = true : ++other;
      }
    });
    std::thread cancel([&] {
      start.arrive_and_wait();
      try {
        service_->Cancel(As(spv_, "spv"), order);
      } catch (const std::exception&) {
        ++other;
      }
    });
    confirm.join();
    cancel.join();
    confirmed += confirm_ok;
    refused += confirm_refused;
    EXPECT_EQ(Status(order), "cancelled");
    // The approver's stamp is there exactly when the confirmation came first.
    EXPECT_EQ(Id("SELECT count(*) FROM sales_orders WHERE approved_by IS NOT NULL AND id = " +
                 std::to_string(order)),
              confirm_ok ? 1 : 0);
  }
  EXPECT_EQ(other.load(), 0);
  // Each confirmation either came first and succeeded or came second and was refused. The cancel
  // succeeds both ways, since a confirmed order can still be cancelled.
  EXPECT_EQ(confirmed + refused, kOrders);
  EXPECT_EQ(Stock(p1_), "100.00/0.00");
}

// A cancellation holds its transaction's connection while it reads the lines
// and writes the movements: on a pool whose every connection is held by such
// a request, none may wait for a second connection, or all of them wait
// until the acquire timeout.
TEST_F(Approval, CancelsFillingThePoolNeverWaitForASecondConnection) {
  database::Config cfg = database::ParseConfig(url_);
  // Two connections for eight requests, so that cancels soon hold them all. Cancel passes its
  // transaction to the reads and writes inside it, and reads the order back only after the block
  // that owns the transaction has ended.
  cfg.max_conns = 2;
  cfg.min_conns = 0;
  // Turns a wait among the cancels into an error after three seconds, which shows up in failures,
  // instead of a hanging test.
  cfg.acquire_timeout = std::chrono::seconds(3);
  auto small = std::make_shared<database::Pool>(cfg);
  // A separate service on the small pool. The setup and the final checks keep using the fixture's
  // pool and take none of the two connections.
  auto service = std::make_shared<Service>(std::make_shared<const Core>(
      std::make_shared<Repository>(small),
      [small](std::string_view key, date::year_month_day bucket, database::DBTX* db) {
        return seq::Next(db ? *db : *small, key, bucket);
      },
      timeutil::JakartaClock()));
  service->WithCancelLedger([](const Context&, database::DBTX& db, int64_t warehouse, int64_t order,
                               const std::vector<StockLedgerLine>& lines) {
    // Works only on db, the connection the cancel already holds; a query on the pool from here
    // would need a second one.
    for (const auto& [product, before, after, q] : lines)
      db.Exec(
          "INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, "
          "quantity, quantity_before, quantity_after, reference_type, reference_id) VALUES "
          "('SM-T-' || nextval('stock_movements_id_seq'), $1, $2, 'stock_in', $3::numeric, "
          "$4::numeric, $5::numeric, 'sales_order_cancellation', $6)",
          product, warehouse, q.String(), before.String(), after.String(), order);
  });
  SetStock(p1_, "100", "0");
  constexpr int kRequests = 8;
  std::vector<int64_t> orders;
  for (int i = 0; i < kRequests; ++i) {
    orders.push_back(Order({.status = "confirmed", .lines = {{p1_, "1", "1"}, {p2_, "2", "2"}}}));
    TakeOffHand(orders.back(), p1_, "1");
  }
  std::barrier start(kRequests);
  // One slot per thread, sized up front, so the threads write without a lock.
  std::vector<std::string> failures(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    // The index is captured by value because the loop goes on changing it; what is captured by
    // reference outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      failures[i] = Failure([&] { service->Cancel(As(spv_, "spv"), orders[i]); });
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(failures[i], "") << "order " << orders[i];
    EXPECT_EQ(Status(orders[i]), "cancelled");
  }
}

}  // namespace
}  // namespace sales
