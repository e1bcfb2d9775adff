// Sales returns through their handlers against a real database: who may
// return which order, the lines' refunds and restock, the drawer refund of
// till orders, the reads and two returns racing for the last units.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <barrier>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/scope.hpp"
#include "internal/cashier/store.hpp"
#include "internal/sales/returns/handler.hpp"
#include "internal/sales/orders/service.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace sales::returns {
namespace {

using httpserver::Request;
using httpserver::Response;

// Runs returns end to end, from a JSON request through handler, service and repository to the rows
// they leave behind. SetUp builds the real services on a fresh database, with a number source, a
// stock ledger and a cash drawer that write on the connection they are handed. Order inserts an
// order directly by SQL and appends its line ids to lines_, from where the tests build their
// request bodies. Call sends a request to any handler method and parses the answer. The tests then
// compare answers with stored rows, including after refusals, which must leave nothing behind.
constexpr const char* kNotReturnable =
    "returns only allowed on delivered, invoiced, or paid orders";
// Answered with 409 where the status would take a return but the stock is merely reserved;
// kNotReturnable goes with 400 for a status that takes none.
constexpr const char* kNotLeftStock =
    "goods of this order have not left the warehouse; only shipped, delivered or till-sold goods "
    "can be returned (cancel or edit the order to release reserved goods)";
// Expected when the request names a store_id that is not the order's, including when the order has
// no store.
constexpr const char* kOtherStore =
    "transaksi ini tercatat di toko lain, retur hanya dapat diproses pada toko tempat transaksi "
    "dilakukan";
constexpr const char* kShiftClosed = "Cashier shift is closed; use the authorized correction workflow";

// Without a user the request carries no login. Without a store list no scope is attached, so the
// caller is not limited to certain stores.
struct Caller {
  std::shared_ptr<const auth::User> user;
  std::optional<std::vector<int64_t>> stores;
};

struct Answer {
  int status = 0;
  boost::json::value body;
  std::string message;
  // Throws when the body has no data, as with an error answer, so the tests check the status
  // first.
  const boost::json::value& Data() const { return body.at("data"); }
};

// The cashier repository as the drawer of cash refunds, as the composition
// root installs it.
class Drawer : public RefundDrawer {
 public:
  explicit Drawer(std::shared_ptr<database::Pool> pool)
      : repo_(std::make_shared<cashier::Repository>(std::move(pool))) {}
  // The return's own connection is passed on, so the drawer entry is written in the same
  // transaction and disappears with it on a rollback.
  void RecordCashRefund(const Context& ctx, database::DBTX* db, int64_t shift_id,
                        const Decimal& amount, const std::string& note) override {
    repo_->RecordCashRefund(cashier::Context{ctx.user, ctx.store_ids}, db, shift_id, amount,
                            note);
  }

 private:
  std::shared_ptr<cashier::Repository> repo_;
};

// Quantity counts the unit sold and base the stock units behind it: 2 boxes with base 24 restock
// 12 for each box. The defaults, 3 units for 10000, do not divide evenly, so the rounding of
// refunds shows up in the tests.
struct LineSpec {
  std::string quantity = "3";
  std::string subtotal = "10000";
  std::string base = "3";
  std::optional<int64_t> product;
};

// By default a delivered, fully paid order with a warehouse but no store or shift. Total and lines
// are independent, so a test that changes the lines has to keep the total in step where it
// matters.
struct OrderSpec {
  std::string status = "delivered";
  std::string total = "10000";
  std::string paid = "10000";
  std::string type = "regular";
  bool warehouse = true;
  std::optional<int64_t> store;
  std::optional<int64_t> customer;
  std::optional<int64_t> shift;
  std::vector<LineSpec> lines = {LineSpec{}};
};

class Returns : public ::testing::Test {
 protected:
  // Runs before each test, so every test starts with its own database, an empty lines_ and
  // counters at 0. The fixed codes such as W1 and S1 rely on that.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("sales_returns")));
    repo_ = std::make_shared<Repository>(pool_);
    auto pool = pool_;
    // Draws on the caller's transaction when there is one, so a return that is rolled back also
    // gives its number back. The pool is used just for draws outside a transaction.
    const Seq next = [pool](std::string_view key, date::year_month_day bucket,
                            database::DBTX* db) { return seq::Next(db ? *db : *pool, key, bucket); };
    service_ = std::make_shared<Service>(
        repo_, next, timeutil::JakartaClock(),
        std::make_shared<orders::Service>(
            std::make_shared<const Core>(repo_, next, timeutil::JakartaClock())),
        std::make_shared<Drawer>(pool_));
    // A movement row on the caller's transaction, as the real ledger writes it.
    service_->WithReturnLedger([](const Context&, database::DBTX& db, int64_t warehouse,
                                  int64_t reference, const std::vector<StockLedgerLine>& lines) {
      // The ledger line holds product, stock before, stock after and quantity, in that order,
      // while the insert below takes the quantity first. Swapping them would still compile, as the
      // last three are all decimals.
      for (const auto& [product, before, after, q] : lines)
        db.Exec(
            "INSERT INTO stock_movements (movement_number, product_id, warehouse_id, "
            "movement_type, "
            "quantity, quantity_before, quantity_after, reference_type, reference_id) VALUES "
            "('SM-R-' || nextval('stock_movements_id_seq'), $1, $2, 'stock_in', $3::numeric, "
            "$4::numeric, $5::numeric, 'sales_return', $6)",
            product, warehouse, q.String(), before.String(), after.String(), reference);
    });
    handler_ = std::make_shared<Handler>(service_);
    handler_->WithCustomerResolver([repo = repo_](const Context&, int64_t user_id) {
      try {
        return std::optional<int64_t>(repo->CustomerByUserID(nullptr, user_id));
      } catch (const std::exception& e) {
        // Only a missing customer becomes "none". Other failures are passed on, or a database
        // error would look like a buyer who has no returns.
        if (errors::Is(e, ErrNotFound)) return std::optional<int64_t>();
        throw;
      }
    });
    warehouse_ = Id("INSERT INTO warehouses (code, name) VALUES ('W1', 'Gudang') RETURNING id");
    store_ = Id("INSERT INTO stores (code, name, warehouse_id) VALUES ('S1', 'Toko', " +
                std::to_string(warehouse_) + ") RETURNING id");
    // Both stores use the same warehouse, so OnHand can watch one stock row whichever store an
    // order belongs to.
    store2_ = Id("INSERT INTO stores (code, name, warehouse_id) VALUES ('S2', 'Toko 2', " +
                 std::to_string(warehouse_) + ") RETURNING id");
    customer_ = Id("INSERT INTO customers (code, name) VALUES ('C-1', 'Budi') RETURNING id");
    product_ = Id("INSERT INTO products (code, name) VALUES ('P1', 'Galon') RETURNING id");
    // Has no store scope, so cases that use it are not refused because of a store.
    admin_ = As("admin", "platform");
  }

  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  // Expects one row with a text in its first column; the queries cast or concatenate to get there.
  std::string Text(const std::string& sql) { return std::string(pool_->QueryRow(sql).Text(0)); }

  // The running number keeps emails unique across calls for the same role. The user is stored as
  // well as built in memory, because returns and shifts refer to its id.
  Caller As(const std::string& role, const std::string& access = "erp",
            std::optional<std::vector<int64_t>> stores = std::nullopt) {
    const std::string email = role + std::to_string(++users_) + "@returns.test";
    auth::CreateUserParams p{email, email, "$2b$10$notarealhash", role, std::nullopt, true};
    auto u = std::make_shared<auth::User>();
    u->id = auth::CreateUser(*pool_, p).id;
    u->name = email;
    u->role = role;
    u->application_access = access;
    u->is_active = true;
    return {u, std::move(stores)};
  }
  // A buyer linked to a customer of its own.
  Caller Buyer(int64_t* customer) {
    // The customer's code is built from the user id, so several buyers can exist in one test. The
    // caller receives the customer's id through the pointer, which must not be null.
    Caller c = As("buyer", "ecommerce");
    *customer = pool_
                    ->QueryRow(
                        "INSERT INTO customers (code, name, user_id) VALUES ('B-' || $1::text, "
                        "'Pembeli', $1::bigint) RETURNING id",
                        c.user->id)
                    .Int64(0);
    return c;
  }

  // Skips the services and writes the rows directly, so an order can be put in any status, even
  // one that normal steps would not reach. The remaining amount is total minus paid and may fall
  // below zero: 10000 with 12000 paid leaves -2000.
  int64_t Order(const OrderSpec& s) {
    const int64_t id =
        pool_
            ->QueryRow(
                "INSERT INTO sales_orders (so_number, customer_id, warehouse_id, store_id, "
                "order_date, status, order_type, total_amount, paid_amount, remaining_amount) "
                "VALUES ('SO-R-' || $1::text, $2, $3, $4, CURRENT_DATE, $5, $8, "
                "$6::numeric, $7::numeric, $6::numeric - $7::numeric) RETURNING id",
                std::to_string(++orders_), s.customer.value_or(customer_),
                s.warehouse ? std::optional<int64_t>(warehouse_) : std::nullopt, s.store, s.status,
                s.total, s.paid, s.type)
            .Int64(0);
    for (const LineSpec& l : s.lines) {
      // The ids pile up over all orders of a test, so lines_.back() is the last line of the newest
      // order. A test that needs the line later must copy the id before it calls Order again.
      lines_.push_back(
          pool_
              ->QueryRow(
                  "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, "
                  "unit_price, subtotal, base_quantity, unit_symbol) VALUES ($1, $2, $3::numeric, "
                  "$4::numeric / $3::numeric, $4::numeric, $5::numeric, 'box') RETURNING id",
                  id, l.product.value_or(product_), l.quantity, l.subtotal, l.base)
              .Int64(0));
    }
    if (s.shift) pool_->Exec("UPDATE sales_orders SET shift_id = $1 WHERE id = $2", *s.shift, id);
    return id;
  }
  // The status is left to the table's default, which the tests use as an open shift; Money closes
  // it by an update.
  int64_t Shift(int64_t cashier) {
    return pool_
        ->QueryRow(
            "INSERT INTO cashier_shifts (shift_number, cashier_id, store_id) VALUES ('SHF-' || "
            "nextval('cashier_shifts_id_seq'), $1, $2) RETURNING id",
            cashier, store_)
        .Int64(0);
  }
  // Tells "none", when no stock row exists, from a row that holds 0.00. That shows whether a
  // return created the row at all.
  std::string OnHand() {
    auto rows = pool_->Query(
        "SELECT quantity::numeric(12,2)::text FROM stocks WHERE product_id = $1 AND "
        "warehouse_id = $2",
        product_, warehouse_);
    return rows.Rows() == 0 ? "none" : std::string(rows.Text(0, 0));
  }
  int64_t Count(const std::string& sql) { return Id(sql); }

  // The extra text is inserted as it is, right after the order id, so it must bring its own
  // leading comma, as in ,"store_id":7.
  static std::string Body(int64_t order, const std::string& items,
                          const std::string& extra = "") {
    return "{\"sales_order_id\":" + std::to_string(order) + extra + ",\"items\":[" + items + "]}";
  }
  // The quantity is sent as a JSON text so that decimals such as 3.01 arrive exactly. A condition
  // is sent even when empty, and an empty one restocks the goods just like "good".
  static std::string Item(int64_t line, const std::string& q, const std::string& cond = "") {
    return "{\"sales_order_item_id\":" + std::to_string(line) + ",\"quantity\":\"" + q +
           "\",\"condition\":\"" + cond + "\"}";
  }

  using Method = void (Handler::*)(const Request&, Response&) const;
  // Takes a pointer to the handler method, so all endpoints share the same request setup. The
  // route's id goes into path_params directly, as no router runs here.
  Answer Call(Method m, const Caller& who, const std::string& body = "",
              const std::string& id = "", const std::string& query = "") {
    Request req;
    req.request_id = "rid-r";
    req.body = body;
    if (!id.empty()) req.path_params = {{"id", id}};
    req.raw_query = query;
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info,
                                                   std::make_shared<logger::MemorySink>()));
    // Login and scope are attached by hand in place of the middleware; leaving one out is how a
    // test sends a request without it.
    if (who.user) auth::ToContext(req, who.user, 1);
    if (who.stores) auth::WithStoreScope(req, auth::NewStoreScope(who.stores));
    Response res;
    (handler_.get()->*m)(req, res);
    Answer a;
    // The handler may leave the status at 0, which counts as 200.
    a.status = res.status == 0 ? 200 : res.status;
    a.body = boost::json::parse(res.body);
    if (a.status >= 400) a.message = std::string(a.body.at("error").at("message").as_string());
    return a;
  }
  Answer Create(const Caller& who, const std::string& body) {
    return Call(&Handler::CreateReturn, who, body);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<Handler> handler_;
  // Line ids of all orders made so far, in the order of insertion.
  std::vector<int64_t> lines_;
  Caller admin_;
  int64_t warehouse_ = 0, store_ = 0, store2_ = 0, customer_ = 0, product_ = 0;
  int users_ = 0, orders_ = 0;
};

// Throws on anything but a JSON text, so a null or numeric field fails the test instead of
// comparing as empty.
std::string Str(const boost::json::value& v) { return std::string(v.as_string()); }

// Which orders take a return at all, and who may return them.
TEST_F(Returns, WhoAndWhen) {
  struct Case {
    const char* name;
    OrderSpec order;
    int status;
    const char* message;
  };
  // Two questions are asked in turn. The status must take returns, where a confirmed order needs a
  // total above 0 that is fully paid: 9999.99 of 10000 gives 400. Then the goods must have left
  // stock, which holds for delivered and till orders; otherwise the answer is 409. A cancelled
  // order gets 409 with a message of its own.
  const Case cases[] = {
      // Goods left stock for the buyer: delivered or sold at the till.
      {"delivered", {.status = "delivered"}, 201, ""},
      {"delivered, unpaid", {.status = "delivered", .paid = "0"}, 201, ""},
      {"till sale, invoiced", {.status = "invoiced", .type = "pos"}, 201, ""},
      {"till sale, paid", {.status = "paid", .type = "pos"}, 201, ""},
      {"till sale, confirmed and paid", {.status = "confirmed", .type = "pos"}, 201, ""},
      // A status that takes returns, but the stock is only reserved: released
      // by cancelling or editing, not returned.
      {"invoiced", {.status = "invoiced"}, 409, kNotLeftStock},
      {"paid", {.status = "paid"}, 409, kNotLeftStock},
      {"confirmed and paid in full", {.status = "confirmed"}, 409, kNotLeftStock},
      {"confirmed, overpaid", {.status = "confirmed", .paid = "12000"}, 409, kNotLeftStock},
      // No return at all in any other status, whatever left stock.
      {"shipped", {.status = "shipped"}, 400, kNotReturnable},
      {"till sale, confirmed, unpaid", {.status = "confirmed", .paid = "0", .type = "pos"}, 400,
       kNotReturnable},
      {"confirmed, partly paid", {.status = "confirmed", .paid = "9999.99"}, 400, kNotReturnable},
      {"confirmed, total 0", {.status = "confirmed", .total = "0", .paid = "0"}, 400,
       kNotReturnable},
      {"storefront, confirmed", {.status = "confirmed", .paid = "0", .type = "ecommerce"}, 400,
       kNotReturnable},
      {"draft", {.status = "draft"}, 400, kNotReturnable},
      {"draft, till sale", {.status = "draft", .type = "pos"}, 400, kNotReturnable},
      {"pending_approval", {.status = "pending_approval"}, 400, kNotReturnable},
      {"picking", {.status = "picking"}, 400, kNotReturnable},
      {"cancelled", {.status = "cancelled"}, 409, "order cannot be cancelled"},
  };
  for (const auto& c : cases) {
    const int64_t order = Order(c.order);
    // The line belongs to the order made just above, and 1 of its 3 units is within what is left,
    // so neither can be the cause of a refusal.
    const Answer a = Create(admin_, Body(order, Item(lines_.back(), "1")));
    EXPECT_EQ(a.status, c.status) << c.name << ": " << boost::json::serialize(a.body);
    if (c.status >= 400) {
      EXPECT_EQ(a.message, c.message) << c.name;
      // Checks the code as well as the status, since a client can tell a bad request from a broken
      // business rule by it.
      EXPECT_EQ(Str(a.body.at("error").at("code")),
                c.status == 400 ? "VALIDATION_ERROR" : "BUSINESS_RULE_VIOLATION")
          << c.name;
    }
  }

  int64_t own = 0;
  const Caller buyer = Buyer(&own);
  const int64_t foreign = Order({});
  // Copied at once, because the next Order call moves lines_.back() on to another order.
  const int64_t foreign_line = lines_.back();
  const int64_t mine = Order({.customer = own});
  const int64_t mine_line = lines_.back();
  const int64_t at_store = Order({.store = store_});
  const int64_t store_line = lines_.back();
  // Scoped to the second store while the order is at the first, so the scope must hide it.
  const Caller scoped = As("store_manager", "erp", std::vector<int64_t>{store2_});
  struct Who {
    const char* name;
    Caller who;
    std::string body;
    int status;
    const char* message;
  };
  // Another customer's order and one at a store outside the scope get the same 404 as a request
  // without an order, so the answer does not show that they exist. The refund method is matched by
  // exact case, which is why "Cash" is refused. Just one case writes to the order at the store, so
  // its line does not run out.
  const Who whos[] = {
      {"a buyer's foreign order", buyer, Body(foreign, Item(foreign_line, "1")), 404, "Not found"},
      {"a buyer's own order", buyer, Body(mine, Item(mine_line, "1")), 201, ""},
      {"a scoped user on another store's order", scoped, Body(at_store, Item(store_line, "1")),
       404, "Not found"},
      {"store_id of another store", admin_,
       Body(at_store, Item(store_line, "1"), ",\"store_id\":" + std::to_string(store2_)), 400,
       kOtherStore},
      {"store_id on an order without a store", admin_,
       Body(foreign, Item(foreign_line, "1"), ",\"store_id\":" + std::to_string(store_)), 400,
       kOtherStore},
      {"store_id of the order's store", admin_,
       Body(at_store, Item(store_line, "1"), ",\"store_id\":" + std::to_string(store_)), 201, ""},
      {"no order", admin_, "{\"items\":[" + Item(store_line, "1") + "]}", 404, "Not found"},
      {"no items", admin_, Body(at_store, ""), 400, "items are required"},
      {"unknown refund method", admin_,
       Body(at_store, Item(store_line, "1"), ",\"refund_method\":\"Cash\""), 400,
       "refund_method must be cash, transfer or store_credit"},
      {"no body", admin_, "", 400, "Request body is required."},
  };
  for (const auto& w : whos) {
    const Answer a = Create(w.who, w.body);
    EXPECT_EQ(a.status, w.status) << w.name << ": " << boost::json::serialize(a.body);
    if (w.status >= 400) {
      EXPECT_EQ(a.message, w.message) << w.name;
    }
  }
}

// A buyer's customer that cannot be read fails the return as what it is,
// never as an order the buyer does not own.
TEST_F(Returns, AFailedCustomerReadIsNoMissingOrder) {
  int64_t own = 0;
  const Caller buyer = Buyer(&own);
  ReturnInput in;
  in.sales_order_id = Order({.customer = own});
  in.items.push_back({lines_.back(), Decimal::Parse("1"), std::nullopt, "good"});
  // Renaming the column makes the customer lookup fail with a database error, where an unlinked
  // buyer would merely give no row.
  pool_->Exec("ALTER TABLE customers RENAME COLUMN user_id TO linked_user_id");
  try {
    // Calls the service and not the handler, because the test needs the exception itself, not the
    // answer made from it.
    service_->CreateReturn(Context{buyer.user, buyer.stores}, in);
    ADD_FAILURE() << "the return was taken";
  } catch (const std::exception& e) {
    EXPECT_FALSE(errors::Is(e, ErrNotFound)) << e.what();
    // The error must still be recognisable as one from Postgres, not wrapped into something that
    // hides its origin.
    EXPECT_NE(database::AsPgError(e), nullptr) << e.what();
  }
}

// Refunds, remaining quantities, conditions and restock of the lines.
TEST_F(Returns, Lines) {
  // Two lines of the same product: 3 units for 10000 with base 3, and 2 boxes for 10000 with base
  // 24. Both restock the same stock row.
  const int64_t order = Order({.total = "20000",
                               .paid = "20000",
                               .lines = {LineSpec{}, LineSpec{.quantity = "2", .base = "24"}}});
  const int64_t three = lines_[0], boxes = lines_[1];
  // This order serves only to provide a line id that is real but belongs elsewhere.
  Order({});
  const int64_t other_line = lines_.back();

  struct Refused {
    const char* name;
    std::string items;
    std::string message;
  };
  // The last case fits line by line, as 2 and 1.5 are both below 3, but adds up to 3.5. The
  // remaining quantity therefore has to be reduced within one request and not just between
  // requests.
  const Refused refused[] = {
      {"a line of another order", Item(other_line, "1"),
       "line " + std::to_string(other_line) + " is not part of order " + std::to_string(order)},
      {"quantity 0", Item(three, "0"), "return quantity must be > 0"},
      {"negative quantity", Item(three, "-1"), "return quantity must be > 0"},
      {"more than the line", Item(three, "3.01"),
       "return exceeds remaining quantity on line " + std::to_string(three)},
      {"two lines that together exceed", Item(three, "2") + "," + Item(three, "1.5"),
       "return exceeds remaining quantity on line " + std::to_string(three)},
  };
  for (const auto& r : refused) {
    const Answer a = Create(admin_, Body(order, r.items));
    EXPECT_EQ(a.status, 400) << r.name;
    EXPECT_EQ(a.message, r.message) << r.name;
  }
  // Four of the refusals concern the line itself and the last one a second line, after the first
  // was accepted; none may leave a return or a stock row behind.
  EXPECT_EQ(Count("SELECT count(*) FROM sales_returns"), 0);
  EXPECT_EQ(OnHand(), "none");

  // 1 of 3 for a third of 10000; "Damaged" is no damage; a box of 12 base units.
  Answer first = Create(admin_, Body(order, Item(three, "1", "Damaged") + "," +
                                               Item(boxes, "1", "damaged")));
  ASSERT_EQ(first.status, 201) << boost::json::serialize(first.body);
  const auto& items = first.Data().at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  // 10000 for 3 units makes 3333.33 for one, rounded to cents.
  EXPECT_EQ(Str(items[0].at("refund_amount")), "3333.33");
  EXPECT_EQ(Str(items[0].at("condition")), "good");
  EXPECT_TRUE(items[0].at("restocked").as_bool());
  EXPECT_EQ(Str(items[1].at("condition")), "damaged");
  EXPECT_FALSE(items[1].at("restocked").as_bool());
  // The third of the first line, 3333.33, plus one of two boxes, 5000. Damaged goods are refunded
  // like good ones; they just do not go back into stock.
  EXPECT_EQ(Str(first.Data().at("refund_amount")), "8333.33");
  EXPECT_EQ(OnHand(), "1.00") << "only the good line went back";

  // The rest of the line refunds the rest of its subtotal; boxes restock pro rata.
  Answer second =
      Create(admin_, Body(order, Item(three, "2") + "," + Item(boxes, "1", "good")));
  ASSERT_EQ(second.status, 201) << boost::json::serialize(second.body);
  // The last return takes what is left of the subtotal, 10000 - 3333.33. Two times the rounded
  // unit price would give 6666.66 and lose a cent.
  EXPECT_EQ(Str(second.Data().at("items").at(0).at("refund_amount")), "6666.67");
  // 1.00 was on hand, 2 units come from the first line and 24 / 2 = 12 from the box.
  EXPECT_EQ(OnHand(), "15.00") << "2 units and 12 base units of the box";
  const int64_t second_id = second.Data().at("id").as_int64();
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements WHERE movement_type = 'stock_in' AND "
                  "reference_type = 'sales_return' AND reference_id = " +
                  std::to_string(second_id)),
            2);
  // Both lines hit one stock row, so the second movement must start where the first ended: 1 to 3,
  // then 3 to 15. If both had read the stock up front, the second would start at 1.
  EXPECT_EQ(Text("SELECT string_agg(quantity::numeric(12,4)::text || ':' || "
                 "quantity_before::numeric(12,4)::text || '>' || "
                 "quantity_after::numeric(12,4)::text, ',' ORDER BY id) FROM stock_movements "
                 "WHERE reference_id = " +
                 std::to_string(second_id)),
            "2.0000:1.0000>3.0000,12.0000:3.0000>15.0000");
  // Nothing is left of the first line.
  EXPECT_EQ(Create(admin_, Body(order, Item(three, "0.01"))).message,
            "return exceeds remaining quantity on line " + std::to_string(three));

  // Without a warehouse nothing goes back on hand and no movement is written.
  const int64_t bare = Order({.warehouse = false});
  // The whole line is returned and refused nothing; the missing warehouse affects the restock
  // alone.
  const Answer none = Create(admin_, Body(bare, Item(lines_.back(), "3")));
  ASSERT_EQ(none.status, 201);
  EXPECT_FALSE(none.Data().at("items").at(0).at("restocked").as_bool());
  EXPECT_TRUE(none.Data().at("warehouse_id").is_null());
  EXPECT_EQ(OnHand(), "15.00");
  EXPECT_EQ(Count("SELECT count(*) FROM stock_movements WHERE reference_id = " +
                  std::to_string(none.Data().at("id").as_int64())),
            0);
}

// The drawer refund of till orders, the shift guard, the number counter and
// what a return leaves alone.
TEST_F(Returns, Money) {
  // Without the drawer a cash refund would leave no entry: refused when built.
  EXPECT_THROW(Service(repo_, Seq{}, timeutil::JakartaClock(), nullptr, nullptr),
               std::invalid_argument);
  // Two users of the same role, so that a refusal of the second comes from the shift's owner and
  // not from the role.
  const Caller cashier = As("cashier", "pos");
  const Caller other_cashier = As("cashier", "pos");
  const Caller owner = As("owner", "platform");
  const int64_t shift = Shift(cashier.user->id);
  // Finds the entry by its note, which carries the return number, and gives an empty text when
  // there is none.
  auto drawer = [&](const std::string& number) {
    return Text("SELECT COALESCE(string_agg(type || ' ' || amount::text || ' ' || notes, ','), "
                "'') FROM cashier_drawer_entries WHERE shift_id = " +
                std::to_string(shift) + " AND notes = 'Retur " + number + "'");
  };

  struct Case {
    const char* name;
    Caller who;
    bool on_shift;
    std::string method;  // "" for none
    int status;
    const char* message;
    bool drawer_entry;
  };
  // A cash refund on a shift is open to the shift's own cashier, an administrator and an owner.
  // Another cashier is refused for cash, yet may refund by transfer, which leaves the drawer
  // alone. An order without a shift has no drawer to book on, so cash passes without an entry.
  const Case cases[] = {
      {"the shift's cashier", cashier, true, "cash", 201, "", true},
      {"empty method is cash", cashier, true, "", 201, "", true},
      {"an administrator", admin_, true, "cash", 201, "", true},
      {"an owner", owner, true, "cash", 201, "", true},
      {"another cashier", other_cashier, true, "cash", 400,
       "cashier shift operation is not permitted", false},
      {"transfer", other_cashier, true, "transfer", 201, "", false},
      {"store credit", cashier, true, "store_credit", 201, "", false},
      {"cash without a shift", other_cashier, false, "cash", 201, "", false},
  };
  for (const auto& c : cases) {
    const int64_t order = Order({.paid = "10000",
                                 .shift = c.on_shift ? std::optional<int64_t>(shift) : std::nullopt});
    // For an empty method the field is left out of the body altogether, which tests the default.
    const std::string method =
        c.method.empty() ? "" : ",\"refund_method\":\"" + c.method + "\"";
    const Answer a = Create(c.who, Body(order, Item(lines_.back(), "1"), method));
    ASSERT_EQ(a.status, c.status) << c.name << ": " << boost::json::serialize(a.body);
    if (c.status >= 400) {
      EXPECT_EQ(a.message, c.message) << c.name;
      // A refused return has no number to look up; the total after the loop shows that it left no
      // drawer entry.
      continue;
    }
    const std::string number = Str(a.Data().at("return_number"));
    EXPECT_EQ(drawer(number), c.drawer_entry ? "cash_out 3333.33 Retur " + number : "")
        << c.name;
  }
  // The first four cases wrote one entry each and the other four none.
  EXPECT_EQ(Count("SELECT count(*) FROM cashier_drawer_entries"), 4);

  // The order, its invoice and payments stay as they were.
  const int64_t order = Order({.paid = "10000", .shift = shift});
  const int64_t invoice = Id(
      "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, due_date, "
      "status, total_amount, paid_amount, remaining_amount) VALUES ('INV-R', " +
      std::to_string(order) + ", " + std::to_string(customer_) +
      ", CURRENT_DATE, CURRENT_DATE, 'paid', 10000, 10000, 0) RETURNING id");
  pool_->Exec(
      "INSERT INTO payments (payment_number, payable_type, payable_id, amount, payment_date, "
      "payment_method) VALUES ('PAY-R', 'App\\Models\\Invoice', $1, 10000, CURRENT_DATE, 'cash')",
      invoice);
  // Joins the amounts, statuses and update times into one text, so even a write that changes no
  // amount shows up. In Postgres a null part would make the whole text null, which is why the
  // order needs the invoice and the payment inserted above.
  auto state = [&] {
    return Text("SELECT so.status || so.total_amount || so.paid_amount || so.remaining_amount || "
                "so.updated_at || i.status || i.paid_amount || i.updated_at || "
                "(SELECT string_agg(p.amount::text, ',') FROM payments p WHERE p.payable_id = i.id) "
                "FROM sales_orders so JOIN invoices i ON i.sales_order_id = so.id WHERE so.id = " +
                std::to_string(order));
  };
  const std::string before = state();
  // Returns the full quantity, the case where closing or changing the order would be most
  // tempting.
  ASSERT_EQ(Create(cashier, Body(order, Item(lines_.back(), "3"))).status, 201);
  EXPECT_EQ(state(), before);

  // Once the shift is closed, every method is refused and nothing is kept,
  // the number included.
  const std::string counter_sql =
      "SELECT COALESCE(sum(counter), 0) FROM document_number_sequences WHERE prefix = 'rtn'";
  // Read before the refusals, so that the numbers they draw and give back can be measured.
  const int64_t counter = Count(counter_sql);
  const int64_t closing = Order({.paid = "10000", .shift = shift});
  pool_->Exec("UPDATE cashier_shifts SET status = 'closed', closed_at = now() WHERE id = $1",
              shift);
  // Transfer and store credit do not touch the drawer, yet a closed shift refuses them too.
  for (const char* method : {"cash", "transfer", "store_credit"}) {
    const Answer a = Create(
        admin_, Body(closing, Item(lines_.back(), "1"),
                     std::string(",\"refund_method\":\"") + method + "\""));
    EXPECT_EQ(a.status, 409) << method;
    EXPECT_EQ(a.message, kShiftClosed) << method;
  }
  // The number is drawn on the return's transaction, so the rollback also undoes the step of the
  // counter.
  EXPECT_EQ(Count(counter_sql), counter) << "a refused return keeps no number";
  EXPECT_EQ(Count("SELECT count(*) FROM sales_returns WHERE sales_order_id = " +
                  std::to_string(closing)),
            0);
  const int64_t later = Order({.paid = "10000"});
  const Answer next = Create(admin_, Body(later, Item(lines_.back(), "1")));
  ASSERT_EQ(next.status, 201) << next.message;
  // Proves the same from outside: the next accepted return takes counter + 1, without a gap for
  // the three refusals. The sum can serve as the last number because this fresh database has drawn
  // return numbers for the current month only.
  EXPECT_EQ(Str(next.Data().at("return_number")),
            FormatMonthlyNumber(kPrefixReturn, seq::MonthStart(timeutil::JakartaClock().Today()),
                                counter + 1));
}

// The create answer against the stored return, the list and the buyer's own.
TEST_F(Returns, Reads) {
  const int64_t at_store = Order({.store = store_});
  const Answer created =
      Create(admin_, Body(at_store, Item(lines_.back(), "1", "damaged"),
                          ",\"reason\":\"pecah\",\"created_by\":999999"));
  ASSERT_EQ(created.status, 201);
  const auto& c = created.Data().as_object();
  // The create answer comes from the row returned by the insert, where the joined names are empty
  // texts; GetReturn below fills them in.
  EXPECT_EQ(Str(c.at("so_number")), "");
  EXPECT_EQ(Str(c.at("customer_name")), "");
  // The created_by in the body is ignored; the logged-in user is recorded.
  EXPECT_EQ(c.at("created_by").as_int64(), admin_.user->id);
  EXPECT_EQ(Str(c.at("status")), "completed");
  EXPECT_EQ(Str(c.at("refund_method")), "cash");
  const auto& ci = c.at("items").at(0).as_object();
  EXPECT_EQ(Str(ci.at("unit_symbol")), "");
  // Empty product names are left out of the JSON, whereas the empty unit symbol is kept.
  EXPECT_FALSE(ci.contains("product_name"));
  EXPECT_FALSE(ci.contains("product_code"));

  const std::string id = std::to_string(c.at("id").as_int64());
  const Answer got = Call(&Handler::GetReturn, admin_, "", id);
  ASSERT_EQ(got.status, 200);
  const auto& g = got.Data().as_object();
  EXPECT_EQ(Str(g.at("so_number")), Text("SELECT so_number FROM sales_orders WHERE id = " +
                                          std::to_string(at_store)));
  EXPECT_EQ(Str(g.at("customer_name")), "Budi");
  EXPECT_EQ(Str(g.at("reason")), "pecah");
  EXPECT_EQ(g.at("return_number"), c.at("return_number"));
  EXPECT_EQ(g.at("return_date"), c.at("return_date"));
  const auto& gi = g.at("items").at(0).as_object();
  EXPECT_EQ(Str(gi.at("unit_symbol")), "box");
  EXPECT_EQ(Str(gi.at("product_name")), "Galon");
  EXPECT_EQ(Str(gi.at("product_code")), "P1");
  EXPECT_EQ(Str(gi.at("condition")), "damaged");
  EXPECT_FALSE(gi.at("restocked").as_bool());
  EXPECT_EQ(gi.at("refund_amount"), ci.at("refund_amount"));

  // One return is hidden from a user scoped to another store, and from a
  // buyer of another customer.
  EXPECT_EQ(Call(&Handler::GetReturn, As("cashier", "pos", std::vector<int64_t>{store2_}), "", id)
                .status,
            404);
  int64_t own = 0;
  const Caller buyer = Buyer(&own);
  EXPECT_EQ(Call(&Handler::GetReturn, buyer, "", id).status, 404);
  // An id that is not a number is answered like one that does not exist.
  EXPECT_EQ(Call(&Handler::GetReturn, admin_, "", "abc").status, 404);

  // Two more returns: one without a store, one of the buyer at store 2.
  const int64_t storeless = Order({});
  ASSERT_EQ(Create(admin_, Body(storeless, Item(lines_.back(), "1"))).status, 201);
  // At store 2 and of the buyer's own customer, so the three returns differ both in store and in
  // customer, and each filter below picks a known number of them.
  const int64_t buyers = Order({.store = store2_, .customer = own});
  ASSERT_EQ(Create(buyer, Body(buyers, Item(lines_.back(), "1"))).status, 201);

  struct List {
    const char* name;
    Caller who;
    std::string query;
    int64_t total;
    size_t rows;
    int64_t per_page;
  };
  const Caller scoped = As("store_manager", "erp", std::vector<int64_t>{store_});
  // Total counts all matches, rows just those on the page: page 3 of 2 starts after 4 rows, so it
  // is empty while the total stays 3. A per_page of 101 falls back to 20 and is not cut to a
  // maximum. A scoped user also sees the return of the order without a store, unless a store is
  // asked for. The store filter and the scope both apply, so asking for a store outside the scope
  // gives 0 rows and no error.
  const List lists[] = {
      {"everything", admin_, "", 3, 3, 20},
      {"a page of one", admin_, "per_page=1&page=2", 3, 1, 1},
      {"past the end", admin_, "per_page=2&page=3", 3, 0, 2},
      {"per_page out of range", admin_, "per_page=101", 3, 3, 20},
      {"one store", admin_, "store_id=" + std::to_string(store_), 1, 1, 20},
      {"one order", admin_, "sales_order_id=" + std::to_string(at_store), 1, 1, 20},
      {"one customer", admin_, "customer_id=" + std::to_string(own), 1, 1, 20},
      {"unparsable ids filter nothing", admin_, "store_id=x&customer_id=", 3, 3, 20},
      {"scoped: its store and the store-less", scoped, "", 2, 2, 20},
      {"scoped, its own store", scoped, "store_id=" + std::to_string(store_), 1, 1, 20},
      {"scoped, a store outside", scoped, "store_id=" + std::to_string(store2_), 0, 0, 20},
  };
  for (const auto& l : lists) {
    const Answer a = Call(&Handler::ListReturns, l.who, "", "", l.query);
    ASSERT_EQ(a.status, 200) << l.name;
    const auto& p = a.body.at("meta").at("pagination");
    EXPECT_EQ(p.at("total").as_int64(), l.total) << l.name;
    EXPECT_EQ(p.at("per_page").as_int64(), l.per_page) << l.name;
    EXPECT_EQ(a.Data().as_array().size(), l.rows) << l.name;
    // The list leaves the lines out; they come with GetReturn.
    for (const auto& row : a.Data().as_array()) {
      EXPECT_FALSE(row.as_object().contains("items")) << l.name;
    }
  }
  // Newest first.
  const Answer all = Call(&Handler::ListReturns, admin_);
  // All three returns fit on the default page, so index 2 is the oldest.
  EXPECT_GT(all.Data().at(0).at("id").as_int64(), all.Data().at(2).at("id").as_int64());

  // The buyer's own list; a buyer without a customer gets the empty first page.
  const Answer mine = Call(&Handler::MyReturns, buyer, "", "", "per_page=5");
  ASSERT_EQ(mine.status, 200);
  EXPECT_EQ(mine.body.at("meta").at("pagination").at("total").as_int64(), 1);
  EXPECT_EQ(mine.Data().at(0).at("customer_id").as_int64(), own);
  // Page 3 is asked for, but without a customer there is nothing to page through, and the answer
  // says page 1 with the default size.
  const Answer nobody = Call(&Handler::MyReturns, As("buyer", "ecommerce"), "", "", "page=3");
  ASSERT_EQ(nobody.status, 200);
  const auto& np = nobody.body.at("meta").at("pagination");
  EXPECT_EQ(np.at("current_page").as_int64(), 1);
  EXPECT_EQ(np.at("per_page").as_int64(), 20);
  EXPECT_EQ(np.at("total").as_int64(), 0);
  EXPECT_TRUE(nobody.Data().as_array().empty());
}

// Two returns of the last units of one line, sent together: one is written.
TEST_F(Returns, RacingForTheLastUnits) {
  const int64_t order = Order({});
  const int64_t line = lines_.back();
  // Uses 1 of the 3 units, so either of the two requests for 2 fits alone but not both together.
  ASSERT_EQ(Create(admin_, Body(order, Item(line, "1"))).status, 201);
  // Holds both threads until the other is ready, so that the requests overlap as closely as
  // possible.
  std::barrier start(2);
  Answer answers[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value, since the loop changes it while the threads run. Each thread
    // writes its own slot, so no lock is needed, and the answers are read after the joins.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = Create(admin_, Body(order, Item(line, "2")));
    });
  }
  for (auto& t : threads) t.join();
  const int written = (answers[0].status == 201) + (answers[1].status == 201);
  EXPECT_EQ(written, 1);
  // Which thread wins is left open; the loser must get the ordinary refusal over the quantity, not
  // a database error.
  const Answer& refused = answers[0].status == 201 ? answers[1] : answers[0];
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.message, "return exceeds remaining quantity on line " + std::to_string(line));
  // The first unit plus the 2 of the winner. A sum of 5 would mean that both requests had seen the
  // same remainder.
  EXPECT_EQ(Text("SELECT sum(quantity)::numeric(12,2)::text FROM sales_return_items WHERE "
                 "sales_order_item_id = " +
                 std::to_string(line)),
            "3.00");
}

// A till sale locks its stock rows and then draws its numbers. A return of
// the same product waits holding no number, whichever it meets first: for
// the row the till holds, or, with only its own rows, for the counter the
// till drew ("rtn" here). Both commit, neither ended as one half of a
// deadlock, and the return is numbered after the till's draw.
TEST_F(Returns, AReturnWaitingForAStockRowHoldsNoNumber) {
  // The row must exist beforehand, so that the till has something to lock.
  pool_->Exec("INSERT INTO stocks (product_id, warehouse_id, quantity) VALUES ($1, $2, 5)",
              product_, warehouse_);
  const int64_t stock_row = Id("SELECT id FROM stocks WHERE product_id = " +
                               std::to_string(product_) +
                               " AND warehouse_id = " + std::to_string(warehouse_));
  auto pool = pool_;
  // Draws from the same counter as the service does, or the till and the return would not wait for
  // each other.
  const Seq next = [pool](std::string_view key, date::year_month_day bucket,
                          database::DBTX* db) { return seq::Next(db ? *db : *pool, key, bucket); };
  // The stock row carries over to the second round, while each round returns a line of a new
  // order.
  for (const bool counter_first : {false, true}) {
    SCOPED_TRACE(counter_first ? "the counter held" : "the row held");
    const int64_t order = Order({});
    const int64_t line = lines_.back();
    std::string till_number;
    Answer out;
    testdb::RaceATillSale(
        *pool_,
        {counter_first, stock_row,
         [&](database::Tx& till) {
           // Drawn on the till's transaction, so the counter stays locked until that transaction
           // ends.
           till_number =
               DrawMonthlyNumber(next, timeutil::JakartaClock(), kSeqReturn, kPrefixReturn, &till);
         }},
        [&] { out = Create(admin_, Body(order, Item(line, "1"))); });
    ASSERT_EQ(out.status, 201) << out.message;
    ASSERT_FALSE(till_number.empty());
    // Compares texts, which gives the order of drawing as long as both numbers share their prefix
    // and number of digits.
    EXPECT_LT(till_number, Str(out.body.at("data").at("return_number")));
  }
  // The 5 units at the start plus 1 from the return in each of the two rounds; the till sale here
  // changes no quantity.
  EXPECT_EQ(OnHand(), "7.00");
}

// A fresh database carries the closed-shift guard on returns.
TEST_F(Returns, TheShiftGuardIsAttached) {
  // Looks in the catalogue for the trigger by name and table. Money shows the refusals themselves.
  EXPECT_EQ(Count("SELECT count(*) FROM pg_trigger WHERE tgname = "
                  "'sales_return_shift_open_guard' AND tgrelid = 'sales_returns'::regclass"),
            1);
}

}  // namespace
}  // namespace sales::returns
