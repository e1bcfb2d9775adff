// The /cart routes through the router with real bearer authentication, the
// ecommerce check and the idempotency guard, against a real database. The
// line pricer and the order placer are fakes here: these tests show the
// cart's own rules; the real placer is shown with the composition root.
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal/cart/testsupport_pg.hpp"

namespace cart {
namespace {

using testing::Answer;
namespace json = boost::json;

// Holds copies of the placer's arguments, because the originals are references that may be gone
// when a test looks at them after the request.
struct PlacerCall {
  int64_t user_id = 0;
  std::string name;
  std::string email;
  CheckoutInput in;
  std::vector<PlacedItem> items;
};

// Replaces the order placer with a fake that tests steer through two members: on_place_ runs in
// the middle of a placement, and fail_place_ makes it throw at the end. Both are set before the
// checkout starts. calls_ is shared with the threads that serve requests, hence its mutex.
class CartRoutes : public testing::CartDB {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so Open is not reached without both servers, and the test
    // body does not run.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    Open("cart_routes");
    // The fake's orders need a customer to point at; this row has to exist in the opened database.
    walk_in_ = Id("SELECT id FROM customers WHERE code = 'CUS-000'");
  }

  // Records each call and writes a bare order on the checkout's transaction.
  OrderPlacer Placer() override {
    return [this](database::DBTX& tx, int64_t user_id, const std::string& name,
                  const std::string& email, const CheckoutInput& in,
                  const std::vector<PlacedItem>& items) {
      {
        // The lock ends with this block, before on_place_ runs. A hook that blocks would otherwise
        // hold up Calls() as well.
        std::lock_guard lock(calls_mu_);
        calls_.push_back({user_id, name, email, in, items});
      }
      // At this point the checkout's transaction is open and the cart row locked, which is what
      // the waiting test relies on.
      if (on_place_) on_place_();
      PlacedOrder o;
      // The insert goes through the checkout's own transaction, so the order disappears if the
      // checkout rolls back.
      o.id = tx.QueryRow(
                   "INSERT INTO sales_orders (so_number, customer_id, order_date, status, "
                   "order_type, notes) VALUES ('SO-FAKE-' || nextval('sales_orders_id_seq'), "
                   "$1, CURRENT_DATE, 'pending_approval', 'ecommerce', $2) RETURNING id",
                   walk_in_, in.notes)
                 .Int64(0);
      o.so_number = "SO-" + std::to_string(o.id);
      o.status = "pending_approval";
      o.order_type = "ecommerce";
      o.notes = in.notes;
      for (const PlacedItem& i : items) {
        o.items.push_back({0, i.product_id, i.quantity, Decimal(), Decimal(), Decimal()});
        // The total is a sum of quantities, not money: lines of 2 and 1.5 give 3.5. It gives the
        // stored response a value that depends on the lines.
        o.total_amount = o.total_amount + i.quantity;
      }
      // Throws after the insert on purpose, so that a failed placement has a written row to roll
      // back.
      if (fail_place_) throw errors::Text("placer refused");
      return o;
    };
  }

  size_t Calls() {
    std::lock_guard lock(calls_mu_);
    return calls_.size();
  }
  // Counts orders of the whole table, not of one buyer, so a test with two buyers sees both.
  int64_t Orders() { return Id("SELECT count(*) FROM sales_orders"); }
  int64_t Receipts() { return Id("SELECT count(*) FROM checkout_receipts"); }

  int64_t walk_in_ = 0;
  std::mutex calls_mu_;
  std::vector<PlacerCall> calls_;
  std::function<void()> on_place_;
  bool fail_place_ = false;
};

// Sends each route as each kind of caller and looks at the gate alone: refused callers get 403,
// the others something else, and a request without a user gets 401.
TEST_F(CartRoutes, ApplicationAccessGatesEveryRoute) {
  const int64_t cashier = User("kasir", "cashier");
  const int64_t staff = User("staf", "sales");
  const int64_t admin = User("admin", "admin");
  const int64_t shop_admin = User("toko", "buyer");
  Customer(shop_admin, "C-ADM", true);
  const int64_t stored_pos = User("buyer-pos", "buyer");
  // The role alone would let this buyer in; the stored application value decides against it.
  pool_->Exec("UPDATE users SET application_access = 'pos' WHERE id = $1", stored_pos);

  struct Route {
    const char* method;
    const char* path;
    const char* body;
  };
  const Route routes[] = {
      {"GET", "/api/v1/cart", ""},
      {"POST", "/api/v1/cart/items", R"({"sku":"SKU-1","quantity":1})"},
      {"PATCH", "/api/v1/cart/items/1", R"({"quantity":1})"},
      {"DELETE", "/api/v1/cart/items/1", ""},
      {"DELETE", "/api/v1/cart", ""},
      {"POST", "/api/v1/cart/checkout", "{}"},
  };
  struct Who {
    const char* name;
    int64_t user;
    bool passes;
  };
  const Who callers[] = {{"pos", cashier, false},
                         {"erp", staff, false},
                         {"stored pos", stored_pos, false},
                         {"platform", admin, true},
                         {"ecommerce_admin", shop_admin, true},
                         {"ecommerce", buyer_, true}};
  for (const Route& r : routes) {
    for (const Who& w : callers) {
      // A fresh key for each call keeps the idempotency guard from answering one caller's checkout
      // with what it remembers of an earlier one.
      Answer a = Call(r.method, r.path, w.user, r.body, NewKey());
      if (w.passes) {
        // The exact status is left open, because a caller who passes the gate may still meet a
        // cart rule, such as 409 for checking out an empty cart.
        EXPECT_NE(a.status, 403) << r.method << " " << r.path << " as " << w.name << ": " << a.raw;
      } else {
        EXPECT_EQ(a.status, 403) << r.method << " " << r.path << " as " << w.name;
        EXPECT_EQ(a.message, "Forbidden: application access required");
      }
    }
    // User 0 stands for no signed-in user. The answer is 401 and not 403, since authentication
    // comes before the application check.
    Answer anonymous = Call(r.method, r.path, 0, r.body, NewKey());
    EXPECT_EQ(anonymous.status, 401) << r.method << " " << r.path;
  }
  // The refused callers left no cart behind.
  EXPECT_EQ(Carts(cashier) + Carts(staff) + Carts(stored_pos), 0);
}

// Reading is enough to create the cart, and a cart without lines carries no summary at all, not
// one filled with zeros.
TEST_F(CartRoutes, FirstReadCreatesAnEmptyUnpricedCart) {
  Answer a = Get(buyer_);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_GT(a.Data().at("id").as_int64(), 0);
  EXPECT_EQ(a.Data().at("user_id").as_int64(), buyer_);
  EXPECT_TRUE(a.Items().empty());
  EXPECT_FALSE(a.Has("summary"));
  EXPECT_TRUE(a.Has("created_at") && a.Has("updated_at"));
  EXPECT_EQ(Carts(buyer_), 1);
  // A second read must find the same row; the insert falls back to an update when the user already
  // has a cart.
  EXPECT_EQ(Get(buyer_).Data().at("id"), a.Data().at("id"));
}

// Adds two products in turn, twice each. The sums are 1 + 3 = 4 and 2 + 3 = 5, and SKU-2 stays
// first because adding to a line does not change its created_at.
TEST_F(CartRoutes, AddingSumsIntoTheFirstLine) {
  ASSERT_EQ(Add(buyer_, "SKU-2", "1").status, 200);
  ASSERT_EQ(Add(buyer_, "SKU-1", "2").status, 200);
  ASSERT_EQ(Add(buyer_, "SKU-2", "3").status, 200);
  Answer a = Add(buyer_, "SKU-1", "3");
  ASSERT_EQ(a.status, 200) << a.raw;
  ASSERT_EQ(a.Items().size(), 2u);
  EXPECT_EQ(a.Str(a.Items()[0], "quantity"), "4");
  EXPECT_EQ(a.Items()[0].at("product_id").as_int64(), Product("SKU-2"));
  EXPECT_EQ(a.Str(a.Items()[1], "quantity"), "5");
  const json::value& product = a.Items()[1].at("product");
  EXPECT_EQ(a.Str(product, "code"), "SKU-1");
  EXPECT_EQ(a.Str(product, "name"), "Beras");
  EXPECT_EQ(a.Str(product, "selling_price"), "10000");
  EXPECT_EQ(a.Str(product, "image"), "https://img.example.com/1.jpg");
  // No image is an empty text, never null or absent.
  EXPECT_EQ(a.Str(a.Items()[0].at("product"), "image"), "");
  EXPECT_EQ(a.Items()[0].at("cart_id"), a.Data().at("id"));
}

// Walks through the bodies an add refuses and the message each one gets, then checks that none of
// them left a line.
TEST_F(CartRoutes, AddRefusals) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* message;
  };
  // The zero quantity of an unknown SKU shows the order of the checks: quantity first, product
  // second. SKUs are matched as sent, so a different case or a leading blank is simply not found.
  const Case cases[] = {
      {"zero", R"({"sku":"SKU-1","quantity":0})", 400, "quantity must be greater than 0"},
      {"negative", R"({"sku":"SKU-1","quantity":"-1"})", 400, "quantity must be greater than 0"},
      {"missing", R"({"sku":"SKU-1"})", 400, "quantity must be greater than 0"},
      {"zero of an unknown SKU", R"({"sku":"NOPE","quantity":0})", 400,
       "quantity must be greater than 0"},
      {"unknown SKU", R"({"sku":"NOPE","quantity":1})", 404, "product not found"},
      {"retired SKU", R"({"sku":"SKU-GONE","quantity":1})", 404, "product not found"},
      {"other case", R"({"sku":"sku-1","quantity":1})", 404, "product not found"},
      {"blanks", R"({"sku":" SKU-1","quantity":1})", 404, "product not found"},
      {"not JSON", "{", 400, "invalid request body"},
      {"empty body", "", 400, "invalid request body"},
      {"sku of another type", R"({"sku":5,"quantity":1})", 400, "invalid request body"},
      {"an array", "[]", 400, "invalid request body"},
  };
  for (const Case& c : cases) {
    Answer a = Call("POST", "/api/v1/cart/items", buyer_, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    EXPECT_EQ(a.message, c.message) << c.name;
  }
  // Lines writes each line as code=quantity, so an empty text means a cart without lines or no
  // cart.
  EXPECT_EQ(Lines(buyer_), "");
  // Unknown members are ignored.
  EXPECT_EQ(
      Call("POST", "/api/v1/cart/items", buyer_, R"({"sku":"SKU-1","quantity":1,"x":[]})").status,
      200);
}

// Runs the same two routes first without a cart and then with one, since the missing cart and the
// missing line have different messages.
TEST_F(CartRoutes, ChangeAndRemove) {
  struct Case {
    const char* name;
    const char* method;
    std::string id;
    const char* body;
    int status;
    const char* message;
  };
  const std::string sku1 = std::to_string(Product("SKU-1"));
  const std::string sku2 = std::to_string(Product("SKU-2"));
  // Without a cart: nothing found, nothing made.
  const Case no_cart[] = {
      {"change", "PATCH", sku1, R"({"quantity":2})", 404, "cart not found"},
      {"remove", "DELETE", sku1, "", 404, "cart not found"},
      {"change abc", "PATCH", "abc", R"({"quantity":2})", 400, "invalid product id"},
      {"remove abc", "DELETE", "abc", "", 400, "invalid product id"},
      {"change 1x", "PATCH", "1x", R"({"quantity":2})", 400, "invalid product id"},
      {"change zero", "PATCH", sku1, R"({"quantity":0})", 400, "quantity must be greater than 0"},
  };
  // The zero quantity gets its 400 although there is no cart either, so the quantity is checked
  // before the cart is looked up. A malformed id is refused earlier still, in the handler.
  for (const Case& c : no_cart) {
    Answer a = Call(c.method, "/api/v1/cart/items/" + c.id, buyer_, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    EXPECT_EQ(a.message, c.message) << c.name;
  }
  // Unlike a read or an add, changing and removing must not create a cart on the way to their 404.
  EXPECT_EQ(Carts(buyer_), 0);

  ASSERT_EQ(Add(buyer_, "SKU-1", "1").status, 200);
  const Case with_cart[] = {
      {"change a product not in the cart", "PATCH", sku2, R"({"quantity":2})", 404,
       "cart item not found"},
      {"remove a product not in the cart", "DELETE", sku2, "", 404, "cart item not found"},
      {"change with a plus sign", "PATCH", "+" + sku1, R"({"quantity":"2.5"})", 200, ""},
      {"change, bad body", "PATCH", sku1, "nope", 400, "invalid request body"},
  };
  // The cases run in order on one cart: the third sets the quantity to 2.5, and the bad body after
  // it must leave that untouched.
  for (const Case& c : with_cart) {
    Answer a = Call(c.method, "/api/v1/cart/items/" + c.id, buyer_, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    EXPECT_EQ(a.message, c.message) << c.name;
  }
  // A change replaces the amount, so 1 becomes 2.5 and not 3.5. The column shows it with four
  // places.
  EXPECT_EQ(Lines(buyer_), "SKU-1=2.5000");
  // Removing the last line answers 200 with the remaining view, here an empty one; the cart itself
  // stays.
  Answer removed = Call("DELETE", "/api/v1/cart/items/" + sku1, buyer_);
  ASSERT_EQ(removed.status, 200) << removed.raw;
  EXPECT_TRUE(removed.Items().empty());
}

// Clearing succeeds with or without a cart, has no body, and does not create a cart just to empty
// it.
TEST_F(CartRoutes, Clearing) {
  Answer none = Call("DELETE", "/api/v1/cart", buyer_);
  EXPECT_EQ(none.status, 204);
  EXPECT_TRUE(none.raw.empty());
  EXPECT_EQ(Carts(buyer_), 0);

  const json::value id = Add(buyer_, "SKU-1", "1").Data().at("id");
  ASSERT_EQ(Add(buyer_, "SKU-2", "1").status, 200);
  EXPECT_EQ(Call("DELETE", "/api/v1/cart", buyer_).status, 204);
  Answer after = Get(buyer_);
  // The same id as before shows that clearing deletes the lines and keeps the cart row.
  EXPECT_EQ(after.Data().at("id"), id);
  EXPECT_TRUE(after.Items().empty());
}

// Shows how an amount meets the limits of the column: rounded to four places first, then checked
// for being positive, then refused by the database if it is too large.
TEST_F(CartRoutes, QuantitiesTheColumnHolds) {
  Answer rounded = Add(buyer_, "SKU-1", "1.23456");
  ASSERT_EQ(rounded.status, 200) << rounded.raw;
  EXPECT_EQ(rounded.Str(rounded.Items()[0], "quantity"), "1.2346");
  // Too large for the column, alone or summed: the shared out-of-range 400;
  // zero at four places: the cart's own refusal. The cart stays as it was.
  const struct {
    const char* quantity;
    const char* message;
  } refused[] = {
      {"100000000", "One of the submitted numbers is out of range."},
      {"99999999", "One of the submitted numbers is out of range."},
      {"0.00001", "quantity must be greater than 0"},
  };
  // The cart already holds 1.2346, so 99999999 is refused for its sum, 100000000.2346, while
  // 100000000 is too large by itself. 0.00001 rounds to 0 before the check.
  for (const auto& r : refused) {
    Answer a = Add(buyer_, "SKU-1", r.quantity);
    EXPECT_EQ(a.status, 400) << r.quantity << ": " << a.raw;
    EXPECT_EQ(a.message, r.message) << r.quantity;
    EXPECT_EQ(Lines(buyer_), "SKU-1=1.2346") << r.quantity;
  }
  // A change does not sum, so here the amount has to be too large alone to be refused.
  const std::string path = "/api/v1/cart/items/" + std::to_string(Product("SKU-1"));
  EXPECT_EQ(Call("PATCH", path, buyer_, R"({"quantity":100000000})").status, 400);
  EXPECT_EQ(Lines(buyer_), "SKU-1=1.2346");
}

// An inactive product is not a retired one: its SKU is still found and can be added. The pricer's
// error must not fail the request, it just leaves the view without prices.
TEST_F(CartRoutes, InactiveProductIsAddedAndLeavesTheViewUnpriced) {
  std::vector<std::vector<PlacedItem>> priced_calls;
  service_->WithLinePricer([&](int64_t, const std::vector<PlacedItem>& items) {
    priced_calls.push_back(items);
    std::vector<PricedCartLine> out;
    for (const PlacedItem& i : items) {
      // Throws for the whole call, so SKU-1 loses its price too although it could be priced
      // before.
      if (i.product_id == Product("SKU-OFF")) throw errors::Text("product is not active");
      out.push_back({i.product_id, Decimal::Parse("1"), Decimal::Parse("9")});
    }
    return out;
  });
  ASSERT_EQ(Add(buyer_, "SKU-1", "2").status, 200);
  EXPECT_TRUE(Get(buyer_).Has("summary"));
  Answer a = Add(buyer_, "SKU-OFF", "1");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_FALSE(a.Has("summary"));
  // Both lines lack the priced members, while the catalogue price, which comes from the product
  // row, is still there.
  for (const json::value& line : a.Items()) {
    EXPECT_FALSE(line.as_object().contains("membership_discount"));
    EXPECT_FALSE(line.as_object().contains("subtotal"));
    EXPECT_EQ(line.at("product").at("selling_price").is_string(), true);
  }
  EXPECT_EQ(a.Str(a.Items()[1].at("product"), "selling_price"), "5000");
}

// Checks the priced members of each line and their sums in the summary, then the same cart with a
// pricer that returns nothing.
TEST_F(CartRoutes, PricedView) {
  // Per line: discount 10% of the catalogue amount, subtotal rounded down to
  // whole units, so the total is not subtotal minus discount.
  service_->WithLinePricer([this](int64_t user, const std::vector<PlacedItem>& items) {
    EXPECT_EQ(user, buyer_);
    std::vector<PricedCartLine> out;
    for (const PlacedItem& i : items) {
      const Decimal price =
          i.product_id == Product("SKU-1") ? Decimal::Parse("10000") : Decimal::Parse("20000.50");
      const Decimal line = price * i.quantity;
      // For SKU-2, 20000.50 × 1.5 is 30000.75; a tenth is 3000.075, rounded to 3000.08. The
      // remaining 27000.67 becomes 27001.
      const Decimal discount = (line * Decimal::Parse("0.1")).Round(2);
      out.push_back({i.product_id, discount, (line - discount).Round(0)});
    }
    return out;
  });
  ASSERT_EQ(Add(buyer_, "SKU-1", "2").status, 200);
  Answer a = Add(buyer_, "SKU-2", "1.5");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.Str(a.Items()[0], "membership_discount"), "2000");
  EXPECT_EQ(a.Str(a.Items()[0], "subtotal"), "18000");
  EXPECT_EQ(a.Str(a.Items()[1], "membership_discount"), "3000.08");
  EXPECT_EQ(a.Str(a.Items()[1], "subtotal"), "27001");
  // Each figure is summed over the lines by itself: 20000 + 30000.75, 2000 + 3000.08 and 18000 +
  // 27001. Subtotal minus discount would give 45000.67, not the total of 45001.
  const json::value& sum = a.Data().at("summary");
  EXPECT_EQ(a.Str(sum, "subtotal"), "50000.75");
  EXPECT_EQ(a.Str(sum, "membership_discount"), "5000.08");
  EXPECT_EQ(a.Str(sum, "total"), "45001");

  // A pricer that gives nothing (a buyer without a customer) leaves it unpriced.
  service_->WithLinePricer(
      [](int64_t, const std::vector<PlacedItem>&) { return std::vector<PricedCartLine>{}; });
  Answer unpriced = Get(buyer_);
  EXPECT_EQ(unpriced.status, 200);
  EXPECT_FALSE(unpriced.Has("summary"));
  EXPECT_FALSE(unpriced.Items()[0].as_object().contains("subtotal"));
}

TEST_F(CartRoutes, CheckoutOfAnEmptyCartPlacesNothing) {
  // No cart at all, then a cart without lines.
  for (int round = 0; round < 2; ++round) {
    Answer a = Checkout(buyer_, R"({"payment_method":"transfer"})", NewKey());
    EXPECT_EQ(a.status, 409) << a.raw;
    EXPECT_EQ(a.code, "BUSINESS_RULE_VIOLATION");
    EXPECT_EQ(a.message, "cart is empty");
    // Creates the cart, so the second round checks out one that exists but has no lines.
    Get(buyer_);
  }
  EXPECT_EQ(Calls(), 0u);
  // No receipt is stored for a refused checkout, so the refusal is not tied to its key.
  EXPECT_EQ(Orders() + Receipts(), 0);
}

// Follows one checkout from request to placer to database: what the placer receives, what the
// answer holds, and what is left in the cart.
TEST_F(CartRoutes, CheckoutPlacesTheLinesAndEmptiesTheSameCart) {
  // SKU-2 is added first so that the placer's items can be checked for line order, which differs
  // from the order of the codes.
  const int64_t cart_id = Add(buyer_, "SKU-2", "2").Data().at("id").as_int64();
  ASSERT_EQ(Add(buyer_, "SKU-1", "1.5").status, 200);
  const std::string key = NewKey();
  Answer a = Checkout(buyer_,
                      R"({"warehouse_id":3,"payment_method":"transfer","shipping_address":"Jl. A",)"
                      R"("notes":"pagi","voucher_code":"V1","extra":true})",
                      key);
  ASSERT_EQ(a.status, 201) << a.raw;
  const json::value& order = a.Data().at("sales_order");
  // The order is wrapped, so sales_order must be the single member of the data.
  EXPECT_EQ(a.Data().as_object().size(), 1u);
  EXPECT_EQ(a.Str(order, "status"), "pending_approval");
  ASSERT_EQ(Calls(), 1u);
  const PlacerCall& call = calls_[0];
  EXPECT_EQ(call.user_id, buyer_);
  EXPECT_EQ(call.name, "buyer");
  EXPECT_EQ(call.email, "buyer@example.com");
  EXPECT_EQ(call.in.warehouse_id, 3);
  EXPECT_EQ(call.in.payment_method, "transfer");
  EXPECT_EQ(call.in.shipping_address, "Jl. A");
  EXPECT_EQ(call.in.notes, "pagi");
  EXPECT_EQ(call.in.voucher_code, "V1");
  EXPECT_EQ(call.in.idempotency_key, key);
  ASSERT_EQ(call.items.size(), 2u);
  EXPECT_EQ(call.items[0].product_id, Product("SKU-2"));
  EXPECT_EQ(call.items[0].quantity.String(), "2");
  EXPECT_EQ(call.items[1].quantity.String(), "1.5");

  Answer after = Get(buyer_);
  // The checkout empties the cart without replacing it; the buyer goes on with the same id.
  EXPECT_EQ(after.Data().at("id").as_int64(), cart_id);
  EXPECT_TRUE(after.Items().empty());
  EXPECT_EQ(Receipts(), 1);
  EXPECT_EQ(Id("SELECT sales_order_id FROM checkout_receipts"), order.at("id").as_int64());
}

// The placer writes its order and then throws. The order, the receipt and the emptied cart share
// one transaction, so nothing of the checkout may remain.
TEST_F(CartRoutes, AFailedPlacementLeavesTheCartAsItWas) {
  ASSERT_EQ(Add(buyer_, "SKU-1", "1").status, 200);
  fail_place_ = true;
  Answer a = Checkout(buyer_, "{}", NewKey());
  EXPECT_EQ(a.status, 500) << a.raw;
  EXPECT_EQ(Lines(buyer_), "SKU-1=1.0000");
  EXPECT_EQ(Orders() + Receipts(), 0);
}

// Two layers answer a repeated key: the guard, which judges the request as sent, and the stored
// receipt, which judges what the body means. The test removes the guard's memory to reach the
// receipt.
TEST_F(CartRoutes, TheReceiptAnswersARepeatOnceTheGuardForgot) {
  ASSERT_EQ(Add(buyer_, "SKU-1", "1").status, 200);
  const std::string key = NewKey();
  const std::string body = R"({"warehouse_id":2,"payment_method":"","notes":"pagi"})";
  Answer first = Checkout(buyer_, body, key);
  ASSERT_EQ(first.status, 201) << first.raw;
  // While the guard remembers, another body is its to refuse.
  EXPECT_EQ(
      Checkout(buyer_, R"({"warehouse_id":2,"notes":"pagi","payment_method":""})", key).status,
      409);
  // Gives the cart a new line, so a repeat that placed an order again would have something to take
  // and would be noticed.
  ASSERT_EQ(Add(buyer_, "SKU-2", "1").status, 200);

  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  // The fingerprint is taken from the parsed input, so member order and unknown members do not
  // matter. Changed or absent notes and another warehouse do, and they make the key a reused one.
  const Case cases[] = {
      {"same body", body, 201},
      {"other member order", R"({"notes":"pagi","payment_method":"","warehouse_id":2})", 201},
      {"an unknown member", R"({"warehouse_id":2,"payment_method":"","notes":"pagi","x":1})", 201},
      {"other notes", R"({"warehouse_id":2,"payment_method":"","notes":"sore"})", 409},
      {"empty notes", R"({"warehouse_id":2,"payment_method":""})", 409},
      {"other warehouse", R"({"warehouse_id":3,"payment_method":"","notes":"pagi"})", 409},
  };
  for (const Case& c : cases) {
    // Needed before each case, since the checkout of the case before may have left the key with
    // the guard again.
    ForgetGuard(buyer_, key);
    Answer a = Checkout(buyer_, c.body, key);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    if (c.status == 201) {
      // The answer is rebuilt from the stored response, and must equal the first one in each
      // member.
      EXPECT_EQ(a.Data().at("sales_order"), first.Data().at("sales_order")) << c.name;
    } else {
      EXPECT_EQ(a.code, "BUSINESS_RULE_VIOLATION") << c.name;
      EXPECT_EQ(a.message, "checkout key was already used for a different request") << c.name;
    }
  }
  // Nothing placed again, and the line added since is still there.
  EXPECT_EQ(Calls(), 1u);
  EXPECT_EQ(Orders(), 1);
  EXPECT_EQ(Lines(buyer_), "SKU-2=1.0000");

  // A receipt belongs to its user: another buyer's same key is a new checkout.
  const int64_t other = User("other", "buyer");
  ASSERT_EQ(Add(other, "SKU-1", "1").status, 200);
  EXPECT_EQ(Checkout(other, body, key).status, 201);
  EXPECT_EQ(Orders(), 2);
}

// Checkout is no option of the cart: a service without a placer is not built.
TEST_F(CartRoutes, CheckoutWithoutAPlacerIsRefused) {
  EXPECT_THROW(Service(repo_, nullptr), std::invalid_argument);
}

// Both requests race for the cart lock. The one that waits finds the cart already emptied and is
// refused like any checkout of an empty cart.
TEST_F(CartRoutes, TwoCheckoutsOfOneBuyerPlaceOneOrder) {
  ASSERT_EQ(Add(buyer_, "SKU-1", "1").status, 200);
  std::barrier start(2);
  Answer answers[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      // Different keys keep the guard and the receipt out of it, so the cart lock alone has to
      // prevent the second order.
      const std::string key = NewKey();
      start.arrive_and_wait();
      answers[i] = Checkout(buyer_, "{}", key);
    });
  }
  for (auto& t : threads) t.join();
  const int placed = (answers[0].status == 201) + (answers[1].status == 201);
  EXPECT_EQ(placed, 1) << answers[0].raw << " " << answers[1].raw;
  // Which thread wins is not fixed, so the loser is picked by its status.
  const Answer& loser = answers[0].status == 201 ? answers[1] : answers[0];
  EXPECT_EQ(loser.status, 409);
  EXPECT_EQ(loser.message, "cart is empty");
  EXPECT_EQ(Orders(), 1);
}

// Holds a checkout inside the placer, starts an add, and lets the checkout finish once the add is
// seen waiting.
TEST_F(CartRoutes, AnAddDuringACheckoutWaitsAndLandsInTheEmptiedCart) {
  ASSERT_EQ(Add(buyer_, "SKU-1", "1").status, 200);
  std::mutex m;
  std::condition_variable cv;
  bool placing = false;
  bool release = false;
  // The hook reports that it was reached and then blocks. Waiting on cv releases m, so the test
  // can take it to set release.
  on_place_ = [&] {
    std::unique_lock lock(m);
    placing = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  Answer checkout;
  std::thread buyer([&] { checkout = Checkout(buyer_, "{}", NewKey()); });
  {
    std::unique_lock lock(m);
    // The add may start only after the placer was reached; earlier it could take the cart lock
    // first and become part of the order.
    cv.wait(lock, [&] { return placing; });
  }
  Answer added;
  std::thread adder([&] { added = Add(buyer_, "SKU-2", "2"); });
  // An EXPECT, so that a failure still goes on to release and join. Leaving the test here would
  // destroy two running threads and end the program.
  EXPECT_TRUE(SomeoneWaitsForALock());
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  buyer.join();
  adder.join();
  EXPECT_EQ(checkout.status, 201) << checkout.raw;
  ASSERT_EQ(added.status, 200) << added.raw;
  // SKU-1 went into the order and SKU-2 arrived after the commit, so neither was lost nor counted
  // twice.
  EXPECT_EQ(Lines(buyer_), "SKU-2=2.0000");
  ASSERT_EQ(Calls(), 1u);
  EXPECT_EQ(calls_[0].items.size(), 1u);
}

// Six adds of 1.5 start together and must end as one line of 9. A lost update would leave less,
// and a second line would show in the text.
TEST_F(CartRoutes, ParallelAddsOfOneProductEndAsOneLine) {
  // Creates the cart beforehand, so the adds compete for the line and not for the creation of the
  // cart.
  Get(buyer_);
  constexpr int kAdds = 6;
  std::barrier start(kAdds);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kAdds; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      // Threads just count their successes; the check waits until they are joined.
      if (Add(buyer_, "SKU-1", "1.5").status == 200) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kAdds);
  EXPECT_EQ(Lines(buyer_), "SKU-1=9.0000");
}

}  // namespace
}  // namespace cart
