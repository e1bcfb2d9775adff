// The cart as the composition root wires it: the line pricer over the sales
// customer lookup and pricing with its membership hooks, and the order placer
// over the real storefront checkout, the stock ledger and a push service
// whose sender records instead of sending.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "cmd/server/business_adapters.hpp"
#include "cmd/server/cart_wiring.hpp"
#include "cmd/server/pos_wiring.hpp"
#include "cmd/server/sales_wiring.hpp"
#include "internal/cart/testsupport_pg.hpp"
#include "internal/inventory/ledger/handler.hpp"
#include "internal/sales/store.hpp"
#include "internal/sales/storefront/service.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/logger/logger.hpp"

namespace app {
namespace {

using CartAnswer = cart::testing::Answer;
namespace json = boost::json;
using namespace std::chrono_literals;

// One subscription for whatever roles are asked; remembers the roles.
class OneSubscription : public push::Repository {
 public:
  // Notes the roles before it can throw, so a failing lookup is counted in asked as well. The
  // mutex is needed because lookups come from the push side while the test thread reads the list.
  std::vector<push::Subscription> FindByRoles(const std::vector<std::string>& roles) override {
    std::lock_guard lock(mu);
    asked.push_back(roles);
    if (fail) throw errors::Text("subscriptions unreadable");
    push::Subscription s;
    s.id = 1;
    s.user_id = 1;
    s.endpoint = "https://127.0.0.1:1/staff";
    return {s};
  }
  void DeleteByEndpoint(const std::string&) override {}
  void Save(push::Subscription&) override {}
  void Delete(int64_t, const std::string&) override {}
  std::vector<push::Subscription> FindByUser(int64_t) override { return {}; }
  std::mutex mu;
  std::vector<std::vector<std::string>> asked;
  bool fail = false;
};

class RecordingSender : public push::Sender {
 public:
  // Stores the body and wakes the waiters before it throws, so WaitFor also sees deliveries that
  // go on to fail. 201 is the HTTP status of an accepted push.
  long Deliver(const push::Target&, const std::string&, const push::Outgoing& out) override {
    std::lock_guard lock(mu_);
    bodies_.push_back(out.body);
    cv_.notify_all();
    if (fail) throw errors::Text("push service down");
    return 201;
  }
  // Counts the deliveries since the fixture was built, not since the last call: after one notice,
  // the next wait must ask for 2. Returns false if 30 seconds pass first, so a lost notice fails
  // the test instead of hanging it.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return bodies_.size() >= n; });
  }
  // Returns a copy taken under the lock, so the caller can read it while later deliveries append.
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  // Atomic because the test thread sets it while a delivery may read it on another thread.
  std::atomic<bool> fail{false};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> bodies_;
};

// Fixture that runs cart requests against a real database with the production wiring. Placer
// supplies the order side and SetUp adds the line pricer; the services are kept as members so that
// tests can make the push doubles fail and read what they recorded.
class CartWiring : public cart::testing::CartDB {
 protected:
  // Skips unless both the database and Redis are configured. Placer has to have run by the time
  // the pricer is installed, because it fills sales_store_ and pricing_, which the pricer copies.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    Open("cart_wiring");
    // Every product starts with 100 in warehouse 1 and none is stocked in warehouse 2, so the
    // stock checks can expect 100 less the quantity sold. HEMAT is a voucher of 5000.
    pool_->ExecScript(R"sql(
      INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true), ('W2', 'Dua', true);
      INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity)
        SELECT id, 1, 100, 0 FROM products;
      INSERT INTO sales_vouchers (voucher_number, type, amount) VALUES ('HEMAT', 'promotion', 5000);
    )sql");
    customer_ = Customer(buyer_, "C-BUYER");
    service_->WithLinePricer(CartLinePricer(
        [store = sales_store_](int64_t user) { return store->CustomerByUserID(nullptr, user); },
        pricing_.service));
  }

  // The storefront order flow over the real ledger, with the push notice.
  cart::OrderPlacer Placer() override {
    // One counter source serves inventory, the sales core and the ledger. The pricing is built
    // ahead of the core because the core takes its sales_prices.
    auto kv = std::make_shared<const KVSeq>(pool_);
    auto inventory = inventory::Build(
        pool_, SequenceBlockPort(kv), timeutil::JakartaClock(), true);
    pricing_ = BuildPricing(pool_);
    sales_store_ = std::make_shared<sales::Repository>(pool_);
    auto core =
        BuildSalesCore(sales_store_, kv, timeutil::JakartaClock(), true, pricing_.sales_prices);
    sales_ = std::make_shared<sales::storefront::Service>(
        core, std::make_shared<sales::orders::Service>(core));
    // Attaches the stock ledger before the service is handed to the order placer, so the first
    // checkout already moves stock.
    InstallPOSLedger(*sales_, kv, "Asia/Jakarta", inventory.service);
    subs_ = std::make_shared<OneSubscription>();
    sender_ = std::make_shared<RecordingSender>();
    push::ServiceOptions options;
    // The policy has to admit the loopback host, since that is the endpoint OneSubscription hands
    // out.
    options.policy.allowed_hosts = {"127.0.0.1"};
    options.policy.allow_loopback = true;
    auto push = std::make_shared<const push::Service>(
        subs_, sender_,
        std::make_shared<logger::Logger>(logger::Level::Info,
                                         std::make_shared<logger::MemorySink>()),
        options);
    return CartOrderPlacer(sales_, push);
  }

  // Quantity in warehouse 1 as the column prints it, with four decimals: 100 less 3 reads
  // "97.0000".
  std::string Stock(const std::string& sku) {
    return Text(
        "SELECT s.quantity::text FROM stocks s JOIN products p ON p.id "
        "= s.product_id "
        "WHERE p.code = '" +
        sku + "' AND s.warehouse_id = 1");
  }
  int64_t Orders() { return Id("SELECT count(*) FROM sales_orders"); }
  // What a failed checkout must leave as it was.
  std::string Snapshot() {
    // Joins the cart's lines, two stock levels, the voucher status and the counts of orders,
    // movements and receipts into one string, so a single comparison shows a change in whichever
    // of them moved.
    return Lines(buyer_) + " | " + Stock("SKU-1") + " " + Stock("SKU-2") + " | " +
           Text(
               "SELECT status FROM sales_vouchers WHERE voucher_number = "
               "'HEMAT'") +
           " | " + std::to_string(Orders()) + " " +
           std::to_string(Id("SELECT count(*) FROM stock_movements")) + " " +
           std::to_string(Id("SELECT count(*) FROM checkout_receipts"));
  }

  int64_t customer_ = 0;
  BuiltPricing pricing_;
  std::shared_ptr<sales::Repository> sales_store_;
  std::shared_ptr<sales::storefront::Service> sales_;
  std::shared_ptr<OneSubscription> subs_;
  std::shared_ptr<RecordingSender> sender_;
};

// The membership belongs to customer_, which the pricer reaches only through the user's customer
// lookup, so the discounts prove that the lookup and the membership hooks are both wired.
TEST_F(CartWiring, AMemberSeesDiscountedLines) {
  pool_->Exec(
      "INSERT INTO memberships (member_number, customer_id, tier, joined_date) "
      "VALUES ('M-1', $1, 'gold', CURRENT_DATE)",
      customer_);
  ASSERT_EQ(Add(buyer_, "SKU-1", "2").status, 200);
  CartAnswer a = Add(buyer_, "SKU-2", "1.5");
  ASSERT_EQ(a.status, 200) << a.raw;
  // Gold: 5% of the rounded line subtotal.
  EXPECT_EQ(a.Str(a.Items()[0], "membership_discount"), "1000");
  // 2 x 10000 = 20000, less 5% (1000).
  EXPECT_EQ(a.Str(a.Items()[0], "subtotal"), "19000");
  // 1.5 x 20000.50 = 30000.75, and 5% of that is 1500.0375, rounded to 1500.04. The line is then
  // 30000.75 - 1500.04 = 28500.71.
  EXPECT_EQ(a.Str(a.Items()[1], "membership_discount"), "1500.04");
  EXPECT_EQ(a.Str(a.Items()[1], "subtotal"), "28500.71");
  // The summary adds up the rounded lines: 20000 + 30000.75 = 50000.75 before discount, 1000 +
  // 1500.04 = 2500.04 off.
  const json::value& sum = a.Data().at("summary");
  EXPECT_EQ(a.Str(sum, "subtotal"), "50000.75");
  EXPECT_EQ(a.Str(sum, "membership_discount"), "2500.04");
  EXPECT_EQ(a.Str(sum, "total"), "47500.71");
}

// Missing prices must not break the cart: the answer stays 200 and just leaves out the summary,
// both for a user with no customer record and for a cart holding a line that cannot be priced.
TEST_F(CartWiring, UnpricedForABuyerWithoutACustomerOrWithOneBadLine) {
  const int64_t stranger = User("stranger", "buyer");
  ASSERT_EQ(Add(stranger, "SKU-1", "1").status, 200);
  CartAnswer no_customer = Get(stranger);
  EXPECT_EQ(no_customer.status, 200);
  EXPECT_FALSE(no_customer.Has("summary"));

  ASSERT_EQ(Add(buyer_, "SKU-1", "1").status, 200);
  // Shows that this buyer's cart is priced first, so the missing summary below can only come from
  // the bad line.
  EXPECT_TRUE(Get(buyer_).Has("summary"));
  // Below the minimum purchase of one base unit.
  CartAnswer a = Add(buyer_, "SKU-2", "0.5");
  EXPECT_EQ(a.status, 200);
  // One bad line takes the prices off the whole cart: the first item is the valid SKU-1 line, and
  // it loses its subtotal too.
  EXPECT_FALSE(a.Has("summary"));
  EXPECT_FALSE(a.Items()[0].as_object().contains("subtotal"));
}

// Follows one checkout from the answer to the database: amounts, notes and lines in the response,
// then the stored order, the stock, the voucher and the emptied cart.
TEST_F(CartWiring, CheckoutPlacesAStorefrontOrder) {
  // Added in descending product id; the order's lines come in ascending id.
  ASSERT_EQ(Add(buyer_, "SKU-2", "2").status, 200);
  const int64_t cart_id = Add(buyer_, "SKU-1", "3").Data().at("id").as_int64();
  // The voucher code is sent with spaces around it on purpose; the 5000 discount below shows that
  // it still matches HEMAT.
  CartAnswer a = Checkout(buyer_,
                      R"({"payment_method":"transfer","notes":"antar pagi",)"
                      R"("voucher_code":" HEMAT ","shipping_address":"Jl. Mawar 1"})",
                      NewKey());
  ASSERT_EQ(a.status, 201) << a.raw;
  const json::value& o = a.Data().at("sales_order");
  EXPECT_EQ(a.Str(o, "status"), "pending_approval");
  EXPECT_EQ(a.Str(o, "order_type"), "ecommerce");
  EXPECT_EQ(o.at("customer_id").as_int64(), customer_);
  // 3 x 10000 + 2 x 20000.50 = 70001; the voucher takes off 5000, which leaves 65001 as both the
  // total and the amount still due.
  EXPECT_EQ(a.Str(o, "subtotal"), "70001");
  EXPECT_EQ(a.Str(o, "discount_amount"), "5000");
  EXPECT_EQ(a.Str(o, "tax_amount"), "0");
  EXPECT_EQ(a.Str(o, "shipping_cost"), "0");
  EXPECT_EQ(a.Str(o, "total_amount"), "65001");
  EXPECT_EQ(a.Str(o, "paid_amount"), "0");
  EXPECT_EQ(a.Str(o, "remaining_amount"), "65001");
  EXPECT_EQ(a.Str(o, "notes"), "[Metode: transfer] antar pagi");
  const json::array& items = o.at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("product_id").as_int64(), Product("SKU-1"));
  EXPECT_EQ(a.Str(items[0], "quantity"), "3");
  EXPECT_EQ(a.Str(items[0], "unit_price"), "10000");
  EXPECT_EQ(a.Str(items[0], "membership_discount"), "0");
  EXPECT_EQ(a.Str(items[0], "subtotal"), "30000");
  EXPECT_EQ(items[1].at("product_id").as_int64(), Product("SKU-2"));
  // A positive id shows that the line carries its stored row's id, not a default of zero.
  EXPECT_GT(items[1].at("id").as_int64(), 0);

  const std::string order_id = std::to_string(o.at("id").as_int64());
  // Reads the row back from the database, so the answer is checked against what was stored and not
  // only against itself.
  EXPECT_EQ(Text("SELECT so_number || ' ' || status || ' ' || order_type || ' ' || "
                 "coalesce(shipping_address, '-') FROM sales_orders WHERE id = " +
                 order_id),
            a.Str(o, "so_number") + " pending_approval ecommerce Jl. Mawar 1");
  // 100 - 3 and 100 - 2, with one stock movement for each of the two lines.
  EXPECT_EQ(Stock("SKU-1"), "97.0000");
  EXPECT_EQ(Stock("SKU-2"), "98.0000");
  EXPECT_EQ(Id("SELECT count(*) FROM stock_movements WHERE reference_id = " + order_id), 2);
  EXPECT_EQ(Text("SELECT status FROM sales_vouchers WHERE voucher_number = 'HEMAT'"), "used");
  // Checkout empties the cart but keeps its row: the id is the one the buyer had before.
  CartAnswer after = Get(buyer_);
  EXPECT_EQ(after.Data().at("id").as_int64(), cart_id);
  EXPECT_TRUE(after.Items().empty());
}

// Checks the notes in both the stored column and the answer, with null kept apart from an empty
// string.
TEST_F(CartWiring, TheOrdersNotes) {
  struct Case {
    const char* name;
    const char* body;
    std::optional<std::string> notes;
  };
  const Case cases[] = {
      {"method and notes", R"({"payment_method":"transfer","notes":" pagi "})",
       "[Metode: transfer]  pagi "},
      {"method, no notes", R"({"payment_method":"transfer"})", "[Metode: transfer]"},
      {"method, empty notes", R"({"payment_method":"transfer","notes":""})", "[Metode: transfer]"},
      {"no method", R"({"notes":"pagi"})", "pagi"},
      {"nothing", R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    // A successful checkout empties the cart, so each case has to fill it again.
    ASSERT_EQ(Add(buyer_, "SKU-1", "1").status, 200);
    CartAnswer a = Checkout(buyer_, c.body, NewKey());
    ASSERT_EQ(a.status, 201) << c.name << ": " << a.raw;
    const int64_t id = a.Data().at("sales_order").at("id").as_int64();
    // Read through IsNull first, because an order without notes must hold NULL and not empty text.
    auto r = pool_->Query("SELECT notes FROM sales_orders WHERE id = $1", id);
    const std::optional<std::string> stored =
        r.IsNull(0, 0) ? std::nullopt : std::optional<std::string>(r.String(0, 0));
    EXPECT_EQ(stored, c.notes) << c.name;
    // The answer leaves the notes key out altogether when there are none. In the first case the
    // buyer's " pagi " is kept untrimmed, so two spaces follow the bracket: the joining one and
    // the buyer's own.
    EXPECT_EQ(a.Data().at("sales_order").as_object().contains("notes"), c.notes.has_value())
        << c.name;
  }
}

// Each refused checkout must answer with its own status and text and leave the snapshot equal to
// the one taken before it.
TEST_F(CartWiring, RefusalsLeaveEverythingAsItWas) {
  ASSERT_EQ(Add(buyer_, "SKU-1", "1").status, 200);
  // The cart accepts this tiny quantity; it is the checkout that refuses it.
  ASSERT_EQ(Add(buyer_, "SKU-2", "0.0005").status, 200);
  const std::string tiny = Snapshot();
  CartAnswer a = Checkout(buyer_, "{}", NewKey());
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.message, "invalid checkout: product and quantity must be valid");
  EXPECT_EQ(Snapshot(), tiny);
  // The tiny line has to go, or the later cases would stop at the same refusal and never reach
  // their own.
  ASSERT_EQ(Call("DELETE", "/api/v1/cart/items/" + std::to_string(Product("SKU-2")), buyer_).status,
            200);

  // SKU-3 is the second line; the last case retires it while in the cart.
  ASSERT_EQ(Add(buyer_, "SKU-3", "1").status, 200);
  // Taken again because the cart's lines have changed since the first snapshot.
  const std::string before = Snapshot();
  struct Case {
    const char* name;
    std::string body;
    std::function<void()> arrange;
    int status;
    std::string code;
    std::string message;
  };
  // The order matters: retiring SKU-3 is not undone, so that case must stay last. Two of the cases
  // send a valid HEMAT along with the fault, which shows that a refusal does not use up the
  // voucher.
  const Case cases[] = {
      {"unsupported method", R"({"payment_method":"bitcoin","voucher_code":"HEMAT"})", nullptr, 400,
       "VALIDATION_ERROR", "invalid checkout: unsupported payment method"},
      {"unknown voucher", R"({"voucher_code":"NOPE"})", nullptr, 409, "BUSINESS_RULE_VIOLATION",
       "voucher is not usable: NOPE not found"},
      {"inactive warehouse", R"({"warehouse_id":99})", nullptr, 400, "VALIDATION_ERROR",
       "invalid checkout: choose an active warehouse"},
      {"retired product", R"({"voucher_code":"HEMAT"})",
       [this] { pool_->Exec("UPDATE products SET deleted_at = now() WHERE code = 'SKU-3'"); }, 400,
       "VALIDATION_ERROR", "line 2: product not found"},
  };
  for (const Case& c : cases) {
    if (c.arrange) c.arrange();
    CartAnswer r = Checkout(buyer_, c.body, NewKey());
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw;
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(Snapshot(), before) << c.name;
  }
}

// By the time the receipt is written the order is placed, the stock moved and the voucher used, so
// an unchanged snapshot proves that all of it shares one transaction.
TEST_F(CartWiring, AFailureAfterPlacingRollsEverythingBack) {
  ASSERT_EQ(Add(buyer_, "SKU-1", "2").status, 200);
  const std::string before = Snapshot();
  // A key the receipt column cannot hold fails the last write of the checkout.
  cart::CheckoutInput in;
  in.voucher_code = "HEMAT";
  in.idempotency_key = std::string(300, 'k');
  // Calls the service directly, with the 300-character key set on the input instead of sent over
  // HTTP.
  EXPECT_ANY_THROW(service_->Checkout(buyer_, "buyer", "buyer@example.com", in));
  EXPECT_EQ(Snapshot(), before);
}

// Pins the roles asked and the exact JSON sent to the staff, then checks that one order gives one
// notice even when its checkout is repeated.
TEST_F(CartWiring, TheStaffNotice) {
  // 1000.50 a unit: a total ending in one half rounds up.
  pool_->Exec("UPDATE products SET selling_price = 1000.50 WHERE code = 'SKU-1'");
  ASSERT_EQ(Add(buyer_, "SKU-1", "1").status, 200);
  CartAnswer a = Checkout(buyer_, "{}", NewKey());
  ASSERT_EQ(a.status, 201) << a.raw;
  // The notice is sent in the background, so the test must wait for it before it looks at what was
  // recorded.
  ASSERT_TRUE(sender_->WaitFor(1));
  {
    std::lock_guard lock(subs_->mu);
    ASSERT_EQ(subs_->asked.size(), 1u);
    EXPECT_EQ(subs_->asked[0], (std::vector<std::string>{"admin", "owner", "warehouse",
                                                         "store_manager", "spv", "sales"}));
  }
  const std::string number = a.Str(a.Data().at("sales_order"), "so_number");
  EXPECT_EQ(
      sender_->Bodies()[0],
      R"({"title":"Pesanan Baru Masuk: )" + number +
          R"(","body":"Pesanan baru senilai Rp 1001 telah dibuat. Silakan periksa dashboard.",)"
          R"("icon":"/icons/icon-192x192.png","badge":"/favicon.svg",)"
          R"("sound":"/sounds/notification.mp3","url":"/distribution/customer-orders"})");

  // A replay from the receipt sends nothing more.
  const std::string key = NewKey();
  // The same key is used for both checkouts. The second still answers 201, yet the order count
  // stays at 2: one from the first part and one from here.
  ASSERT_EQ(Add(buyer_, "SKU-2", "1").status, 200);
  ASSERT_EQ(Checkout(buyer_, "{}", key).status, 201);
  ASSERT_TRUE(sender_->WaitFor(2));
  ForgetGuard(buyer_, key);
  EXPECT_EQ(Checkout(buyer_, "{}", key).status, 201);
  EXPECT_EQ(Orders(), 2);
  // The next order's notice is the third one: the replay started none.
  ASSERT_EQ(Add(buyer_, "SKU-2", "1").status, 200);
  // A notice that was not sent gives nothing to wait for, so one more order supplies an event;
  // three deliveries and three role lookups then match the three orders.
  ASSERT_EQ(Checkout(buyer_, "{}", NewKey()).status, 201);
  ASSERT_TRUE(sender_->WaitFor(3));
  EXPECT_EQ(sender_->Bodies().size(), 3u);
  EXPECT_EQ(subs_->asked.size(), 3u);
}

// Breaks the push in two places in turn, first at delivery and then at the lookup of
// subscriptions; the buyer gets 201 and a stored order both times.
TEST_F(CartWiring, AFailingPushNeverReachesTheBuyer) {
  sender_->fail = true;
  ASSERT_EQ(Add(buyer_, "SKU-1", "1").status, 200);
  EXPECT_EQ(Checkout(buyer_, "{}", NewKey()).status, 201);
  // Makes sure that the first failure has really happened before the second kind is switched on.
  ASSERT_TRUE(sender_->WaitFor(1));
  // With the lookup failing nothing reaches the sender, so there is no delivery to wait for after
  // this checkout.
  subs_->fail = true;
  ASSERT_EQ(Add(buyer_, "SKU-1", "1").status, 200);
  EXPECT_EQ(Checkout(buyer_, "{}", NewKey()).status, 201);
  EXPECT_EQ(Orders(), 2);
}

// Needs no database. The whole JSON text is compared, so a field that is dropped, renamed or
// swapped with another shows up; the tax, shipping and paid amounts are left unset and must come
// out as "0".
TEST(CartOrderShape, ToPlacedOrderCopiesTheOrderAndItsLines) {
  sales::SalesOrder o;
  o.id = 7;
  o.so_number = "SO-7";
  o.customer_id = 3;
  o.status = "pending_approval";
  o.order_type = "ecommerce";
  o.subtotal = decimal::Decimal::Parse("100");
  o.discount_amount = decimal::Decimal::Parse("10");
  o.total_amount = decimal::Decimal::Parse("90");
  o.remaining_amount = decimal::Decimal::Parse("90");
  o.notes = "n";
  sales::SOItem line;
  line.id = 11;
  line.product_id = 5;
  line.quantity = decimal::Decimal::Parse("2");
  line.unit_price = decimal::Decimal::Parse("50");
  line.membership_discount_amount = decimal::Decimal::Parse("1.5");
  line.subtotal = decimal::Decimal::Parse("98.5");
  o.items.push_back(line);
  EXPECT_EQ(jsonx::ToJSON(ToPlacedOrder(o)),
            R"({"id":7,"so_number":"SO-7","customer_id":3,"status":"pending_approval",)"
            R"("order_type":"ecommerce","subtotal":"100","tax_amount":"0","discount_amount":"10",)"
            R"("shipping_cost":"0","total_amount":"90","paid_amount":"0","remaining_amount":"90",)"
            R"("notes":"n","items":[{"id":11,"product_id":5,"quantity":"2","unit_price":"50",)"
            R"("membership_discount":"1.5","subtotal":"98.5"}]})");
}

}  // namespace
}  // namespace app
