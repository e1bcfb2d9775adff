// Storefront checkout placement and the buyer's payment against a real
// database.
#include <barrier>
#include <functional>
#include <thread>

#include "internal/sales/numbers.hpp"
#include "internal/sales/orders/service.hpp"
#include "internal/sales/storefront/handler.hpp"
#include "internal/sales/testsupport_checks.hpp"
#include "internal/sales/testsupport_storefront.hpp"
#include "tests/support/locks.hpp"

namespace sales::storefronttest {
namespace {

using test_checks::Failure;

// The storefront flow over the fixture's shared rules, reading its orders
// back through the fixture's order reads.
class Checkout : public Storefront {
 protected:
  // Skipping inside the base SetUp only returns from that function, so the skip is tested again
  // here before core_ is used.
  void SetUp() override {
    Storefront::SetUp();
    if (IsSkipped()) return;
    // Both services are built over the same core_, so a switch or hook that a test later sets on
    // core_ takes effect in the flow built here.
    service_ =
        std::make_shared<storefront::Service>(core_, std::make_shared<orders::Service>(core_));
    handler_ = std::make_shared<storefront::Handler>(service_);
  }

  // Calls the handler directly, past the route's idempotency guard. The method is pasted into the
  // JSON as it stands, so it must hold no quote or backslash.
  Answer Pay(const Caller& who, int64_t order, const std::string& method) {
    auto req = NewRequest(who, std::to_string(order),
                          R"({"payment_method":")" + method + R"("})", "POST");
    httpserver::Response res;
    handler_->PayCheckout(req, res);
    return Read(res);
  }

  std::shared_ptr<storefront::Service> service_;
  std::shared_ptr<storefront::Handler> handler_;
};

// The cart's transaction is the test's own: placement runs inside it, and
// each case either commits or rolls back as the cart would.
class Placing : public Checkout {
 protected:
  // Gives the tests three products priced 1000, 2000 and 3000 with ten of each in warehouse_, and
  // a ledger that writes its movements on the placement's own transaction.
  void SetUp() override {
    Checkout::SetUp();
    if (IsSkipped()) return;
    const int64_t unit =
        Id("INSERT INTO units (name, symbol) VALUES ('Botol', 'btl') RETURNING id");
    // The products are inserted one by one, so their ids rise with the index. WritesTheOrder
    // relies on that when it compares lines in product order with products_.
    for (const auto& [code, price] : std::vector<std::pair<std::string, std::string>>{
             {"P-A", "1000"}, {"P-B", "2000"}, {"P-C", "3000"}}) {
      // The casts fix the parameter types: $1 feeds two columns at once, and the price is sent as
      // a string.
      products_.push_back(pool_
                              ->QueryRow("INSERT INTO products (code, name, unit_id, selling_price) "
                                         "VALUES ($1::text, $1::text, $2, $3::numeric) RETURNING id",
                                         code, unit, price)
                              .Int64(0));
      // Stock is entered in warehouse_ alone. A sale from another warehouse therefore starts
      // without a row, which StoreAndWarehouse uses to tell the warehouses apart.
      pool_->Exec("INSERT INTO stocks (product_id, warehouse_id, quantity) VALUES ($1, $2, 10)",
                  products_.back(), warehouse_);
    }
    // The stock ledger writes a movement on the cart's transaction, as the
    // server's ledger does.
    service_->WithPOSLedger([this](const Context&, database::DBTX& db, int64_t warehouse,
                                   int64_t order, const std::vector<StockLedgerLine>& lines) {
      for (const auto& [product, before, after, quantity] : lines) {
        // This record lives in memory and survives a rollback, unlike the inserted row, so a test
        // that compares it with products_ must have placed once.
        moved_.push_back(product);
        // The number joins order and product, as in MV-7-3 for order 7 and product 3, so it stays
        // distinct as long as a product comes once per order.
        db.Exec(
            "INSERT INTO stock_movements (movement_number, product_id, warehouse_id, "
            "movement_type, quantity, quantity_before, quantity_after, reference_type, "
            "reference_id) VALUES ($1, $2, $3, 'stock_out', $4::numeric, $5::numeric, "
            "$6::numeric, 'sales_order', $7)",
            "MV-" + std::to_string(order) + "-" + std::to_string(product), product, warehouse,
            quantity.String(), before.String(), after.String(), order);
      }
    });
  }

  // The smallest valid cart: one unit of the first product, subtotal 1000, with no store,
  // warehouse, voucher or notes set. Cases change the fields they are about, so a refusal can be
  // traced to that change.
  CheckoutInput Cart(const Caller& who) const {
    CheckoutInput in;
    in.user_id = who.user->id;
    in.name = who.user->name;
    in.email = who.user->email;
    in.items = {{products_[0], std::nullopt, Decimal::Parse("1")}};
    return in;
  }

  // Places in a transaction of the test's own; commits only when asked.
  SalesOrder Place(const CheckoutInput& in, bool commit = true,
                   const std::string& before_sql = "") {
    // Without the commit the transaction rolls back when tx leaves scope. The returned order then
    // still carries the values as written, but its id names no row.
    auto tx = pool_->Begin();
    // Runs on the placement's own transaction, so the placement sees the prepared rows and they
    // vanish with it when nothing is committed.
    if (!before_sql.empty()) tx->Exec(before_sql);
    SalesOrder o = service_->PlaceCheckoutInTx(buyer_.ctx(), *tx, in);
    if (commit) tx->Commit();
    return o;
  }
  // The refusal of a placement ("" when it passes); nothing is kept.
  std::string Refusal(const CheckoutInput& in, const std::string& before_sql = "") {
    // Places without committing even when the placement passes, so the cases of one table do not
    // see each other's orders, stock changes or drawn numbers.
    return Failure([&] { Place(in, false, before_sql); });
  }

  // Foretells a code without drawing it. With the counter at 4, ahead 0 gives CUS-005 and ahead 2
  // gives 4 + 1 + 2, CUS-007. A counter that has not been used counts as 0.
  std::string NextCustomerCode(int ahead = 0) {
    const int64_t drawn = Id(
        "SELECT coalesce(max(counter), 0) FROM document_number_sequences WHERE prefix = 'CUS'");
    char buf[32];
    // Three digits are a minimum width: 7 becomes 007, while 1000 keeps its four digits.
    std::snprintf(buf, sizeof buf, "CUS-%03lld", static_cast<long long>(drawn + 1 + ahead));
    return buf;
  }
  // SQL that takes the next n customer codes by hand.
  std::string TakeCodes(int n) {
    // The codes go into customers but the counter stays where it is, so its next n draws run into
    // them. With the counter at 4 and n = 2 the rows are CUS-005 and CUS-006. n must be at least
    // 1, or the statement ends after VALUES.
    std::string values;
    for (int i = 0; i < n; ++i) {
      values += std::string(i ? ", " : "") + "('" + NextCustomerCode(i) + "', 'x')";
    }
    return "INSERT INTO customers (code, name) VALUES " + values;
  }

  // Ids in rising order, at the same index as the prices 1000, 2000 and 3000.
  std::vector<int64_t> products_;
  // Products in the order the ledger was handed them, over every placement of the test.
  std::vector<int64_t> moved_;
};

// Refusals in the order they are tested, and the bounds of each check.
TEST_F(Placing, RefusalsAndBounds) {
  const std::string invalid = "invalid checkout: ";
  const std::string bad_text = invalid + "warehouse or address/notes is invalid";
  const std::string bad_line = invalid + "product and quantity must be valid";
  // The tag counts towards the limit of the notes. It is 19 bytes long, so the two bounds below
  // are reached with 3981 and 3982 further bytes.
  const std::string tag = "[Metode: transfer] ";
  struct Case {
    const char* name;
    std::function<void(CheckoutInput&)> edit;
    std::string refusal;  // "" passes
  };
  // Cases with two faults at once fix the order of the checks: the message expected is that of the
  // earlier check. On quantities, 0.001 and 0.0009 round to 0.00 and are refused, while 0.005
  // rounds to 0.01 and passes.
  const std::vector<Case> cases = {
      {"no lines before the user id",
       [](CheckoutInput& in) {
         in.items.clear();
         in.user_id = 0;
       },
       "items are required"},
      {"user 0", [](CheckoutInput& in) { in.user_id = 0; }, "customer is required"},
      {"capitalised method before a long address",
       [](CheckoutInput& in) {
         in.payment_method = "Cash";
         in.shipping_address = std::string(4001, 'a');
       },
       invalid + "unsupported payment method"},
      {"empty method", [](CheckoutInput& in) { in.payment_method = ""; }, ""},
      {"gateway method", [](CheckoutInput& in) { in.payment_method = "gateway"; }, ""},
      {"address of 4000 bytes",
       [](CheckoutInput& in) { in.shipping_address = std::string(4000, 'a'); }, ""},
      {"address of 4001 bytes",
       [](CheckoutInput& in) { in.shipping_address = std::string(4001, 'a'); }, bad_text},
      {"notes of 4000 bytes with the tag",
       [&](CheckoutInput& in) { in.notes = tag + std::string(4000 - tag.size(), 'n'); }, ""},
      {"notes of 4001 bytes with the tag",
       [&](CheckoutInput& in) { in.notes = tag + std::string(4001 - tag.size(), 'n'); },
       bad_text},
      {"negative warehouse", [](CheckoutInput& in) { in.warehouse_id = -1; }, bad_text},
      // The order line holds two places: a quantity is checked as it rounds.
      {"quantity 0.001",
       [](CheckoutInput& in) { in.items[0].quantity = Decimal::Parse("0.001"); }, bad_line},
      {"quantity 0.005",
       [](CheckoutInput& in) { in.items[0].quantity = Decimal::Parse("0.005"); }, ""},
      {"quantity 0.0009",
       [](CheckoutInput& in) { in.items[0].quantity = Decimal::Parse("0.0009"); }, bad_line},
      {"quantity 0", [](CheckoutInput& in) { in.items[0].quantity = Decimal(); }, bad_line},
      {"product 0",
       [](CheckoutInput& in) { in.items.push_back({0, std::nullopt, Decimal::Parse("1")}); },
       bad_line},
      {"missing warehouse",
       [](CheckoutInput& in) { in.warehouse_id = 1'000'000; },
       invalid + "choose an active warehouse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh cart, so an edit does not leak into the next one.
    CheckoutInput in = Cart(buyer_);
    c.edit(in);
    EXPECT_EQ(Refusal(in), c.refusal);
  }
  // Holds for the passing cases as well, since Refusal does not commit them.
  EXPECT_EQ(Id("SELECT count(*) FROM sales_orders"), 0);
}

// The buyer without a customer gets one from the CUS counter on the first
// checkout, over codes taken by hand; the second checkout reuses it.
TEST_F(Placing, BuyerCustomerFromTheCounter) {
  const Caller fresh = As("buyer", "ecommerce");
  // Must be worked out before the codes are taken and the first order placed, because that
  // placement moves the counter. With the counter at 0, CUS-001 and CUS-002 are taken and the
  // buyer gets CUS-003.
  const std::string expected = NextCustomerCode(2);
  pool_->Exec(TakeCodes(2));
  const SalesOrder first = Place(Cart(fresh));
  // Joining the columns with || checks them in one comparison, and a null in one of them would
  // turn the whole text into null and fail it.
  EXPECT_EQ(Text("SELECT code || ' ' || name || ' ' || email || ' ' || customer_type || ' ' || "
                 "is_active::text || ' ' || user_id FROM customers WHERE id = " +
                 std::to_string(first.customer_id)),
            expected + " " + fresh.user->name + " " + fresh.user->email + " retail true " +
                std::to_string(fresh.user->id));
  const SalesOrder second = Place(Cart(fresh));
  EXPECT_EQ(second.customer_id, first.customer_id);
  EXPECT_EQ(Id("SELECT count(*) FROM customers WHERE user_id = " +
               std::to_string(fresh.user->id)),
            1);

  // At most 50 codes are tried in all.
  struct Case {
    int taken;
    std::string refusal;
  };
  // The bound from both sides: with 49 codes taken the fiftieth try finds a free one, with 50
  // taken the last try fails too. The codes are taken inside the placement's transaction, so the
  // second case starts from the same counter as the first.
  for (const Case& c : std::vector<Case>{{49, ""}, {50, "customer code already taken"}}) {
    SCOPED_TRACE(c.taken);
    // A new buyer is needed here, as one who already has a customer would draw no code.
    const Caller another = As("buyer", "ecommerce");
    EXPECT_EQ(Refusal(Cart(another), TakeCodes(c.taken)), c.refusal);
  }
}

// A store gives its warehouse; a warehouse gives no store; neither gives the
// first active store, else the first active warehouse, else a refusal.
TEST_F(Placing, StoreAndWarehouse) {
  const int64_t w2 =
      Id("INSERT INTO warehouses (code, name, is_active) VALUES ('W2', 'Gudang 2', true) "
         "RETURNING id");
  const int64_t w_off =
      Id("INSERT INTO warehouses (code, name, is_active) VALUES ('W0', 'Tutup', false) "
         "RETURNING id");
  // Moves the second store to W2, so that the warehouse of an order shows which store was chosen.
  pool_->Exec("UPDATE stores SET warehouse_id = $1 WHERE id = $2", w2, other_store_);
  const std::string s1 = std::to_string(store_), s2 = std::to_string(other_store_);
  const std::string only_second_store = "UPDATE stores SET is_active = (id = " + s2 + ")";
  const std::string both_stores = "UPDATE stores SET is_active = (id IN (" + s1 + ", " + s2 + "))";
  // Stores and warehouses switched in one statement of the case's transaction.
  const auto warehouses_active = [](const std::string& cond) {
    // The WITH part is not read by the main statement, but PostgreSQL still runs a data-modifying
    // WITH to its end, so the stores are switched off as well.
    return "WITH s AS (UPDATE stores SET is_active = false) UPDATE warehouses SET is_active = " +
           cond;
  };
  const std::string only_w2 = warehouses_active("(id = " + std::to_string(w2) + ")");
  const std::string nothing = warehouses_active("false");
  struct Case {
    const char* name;
    std::optional<int64_t> store;
    int64_t warehouse;
    std::string before;
    std::optional<int64_t> want_store;
    int64_t want_warehouse;
    std::string refusal;
  };
  // Where store and warehouse are both given, the store's own warehouse W2 is expected and
  // warehouse_ is ignored. An inactive store is refused although W2 is active: the fallback is for
  // carts that name no store, not for a store that cannot be used.
  const std::vector<Case> cases = {
      {"store given", other_store_, warehouse_, "", other_store_, w2, ""},
      {"inactive store given", other_store_, 0, only_w2, std::nullopt, 0, "not found"},
      {"warehouse given", std::nullopt, w2, "", std::nullopt, w2, ""},
      {"inactive warehouse given", std::nullopt, w_off, "", std::nullopt, 0,
       "invalid checkout: choose an active warehouse"},
      {"neither: first active store", std::nullopt, 0, both_stores, store_, warehouse_, ""},
      {"neither: first active store, not the first store", std::nullopt, 0, only_second_store,
       other_store_, w2, ""},
      {"neither, no active store: first active warehouse", std::nullopt, 0, only_w2,
       std::nullopt, w2, ""},
      {"nothing active", std::nullopt, 0, nothing, std::nullopt, 0,
       "invalid checkout: choose an active warehouse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckoutInput in = Cart(buyer_);
    in.store_id = c.store;
    in.warehouse_id = c.warehouse;
    // Opens its own transaction instead of calling Place, because the checks below must read the
    // order and stock before they are rolled back.
    auto tx = pool_->Begin();
    if (!c.before.empty()) tx->Exec(c.before);
    SalesOrder o;
    const std::string refusal =
        Failure([&] { o = service_->PlaceCheckoutInTx(buyer_.ctx(), *tx, in); });
    EXPECT_EQ(refusal, c.refusal);
    // After a refusal o is still as constructed, so there is nothing to compare.
    if (!refusal.empty()) continue;
    EXPECT_EQ(o.store_id, c.want_store);
    EXPECT_EQ(o.warehouse_id, c.want_warehouse);
    // Read through tx, since the uncommitted order is invisible to other connections. A missing
    // store is shown as 0 on both sides.
    EXPECT_EQ(tx->QueryRow("SELECT coalesce(store_id, 0) || ' ' || warehouse_id FROM "
                           "sales_orders WHERE id = $1",
                           o.id)
                  .Text(0),
              std::to_string(c.want_store.value_or(0)) + " " + std::to_string(c.want_warehouse));
    // One unit is sold. From warehouse_ that leaves 10 - 1 = 9; W2 had no stock row for the
    // product, so the sale leaves one at -1.
    EXPECT_EQ(tx->QueryRow("SELECT quantity FROM stocks WHERE product_id = $1 AND "
                           "warehouse_id = $2",
                           products_[0], c.want_warehouse)
                  .Text(0),
              c.want_warehouse == warehouse_ ? "9.0000" : "-1.0000");
  }
}

// The order as written: its fields, its lines in product order, the stock
// deducted below zero with the switch off, the movements and the voucher.
TEST_F(Placing, WritesTheOrder) {
  // With the switch off the sale of an empty product must still pass: the first product is set to
  // 0 below and ends at -1.
  core_->WithAllowNegativeStock(false);
  const int64_t employee =
      Id("INSERT INTO employees (employee_number, name, department) VALUES ('E-1', 'Sales', "
         "'sales') RETURNING id");
  // The order's sales_id is expected to come from the customer's assigned employee, as the cart
  // names none.
  pool_->Exec("UPDATE customers SET assigned_sales_id = $1 WHERE id = $2", employee, customer_);
  pool_->Exec("UPDATE stocks SET quantity = 0 WHERE product_id = $1", products_[0]);
  pool_->Exec("INSERT INTO sales_vouchers (voucher_number, type, amount) VALUES ('V-1', "
              "'promotion', 500)");
  CheckoutInput in = Cart(buyer_);
  in.payment_method = "transfer";
  in.notes = "[Metode: transfer] tolong cepat";
  in.shipping_address = "Jl. Mawar 1";
  // The blanks around the code must be trimmed, or V-1 would not be found.
  in.voucher_code = "  V-1 ";
  // Deliberately out of product order (third, first, second), so that the sorted lines and
  // movements checked below cannot come from the cart's own order.
  in.items = {{products_[2], std::nullopt, Decimal::Parse("2")},
              {products_[0], std::nullopt, Decimal::Parse("1")},
              {products_[1], std::nullopt, Decimal::Parse("3")}};
  const SalesOrder o = Place(in);

  ASSERT_GT(o.id, 0);
  // Only the prefix is compared, as the rest of the number depends on the counter.
  EXPECT_EQ(o.so_number.rfind("SO-", 0), 0u) << o.so_number;
  EXPECT_EQ(o.customer_id, customer_);
  EXPECT_EQ(o.status, "pending_approval");
  EXPECT_EQ(o.order_type, "ecommerce");
  EXPECT_EQ(o.sales_id, employee);
  EXPECT_EQ(o.store_id, store_);
  EXPECT_EQ(o.warehouse_id, warehouse_);
  // 2 x 3000 + 1 x 1000 + 3 x 2000 = 13000; the voucher takes 500 off, which leaves 12500 to pay.
  EXPECT_EQ(o.subtotal.String(), "13000");
  EXPECT_EQ(o.discount_amount.String(), "500");
  EXPECT_EQ(o.total_amount.String(), "12500");
  EXPECT_EQ(o.remaining_amount.String(), "12500");
  EXPECT_TRUE(o.paid_amount.IsZero());
  EXPECT_TRUE(o.tax_amount.IsZero());
  EXPECT_TRUE(o.shipping_cost.IsZero());
  ASSERT_EQ(o.items.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(o.items[i].product_id, products_[i]);
    EXPECT_GT(o.items[i].id, 0);
    if (i > 0) {
      // Rising ids show that the lines were inserted in product order, not merely sorted for the
      // answer.
      EXPECT_GT(o.items[i].id, o.items[i - 1].id);
    }
  }
  // The third product came first in the cart with quantity 2 and now stands last: 2 x 3000 = 6000.
  EXPECT_EQ(o.items[2].unit_price.String(), "3000");
  EXPECT_EQ(o.items[2].subtotal.String(), "6000");

  // The stored row, apart from the returned struct. The first two "true" stand for an order date
  // of today in Jakarta and an empty source_type, the last for an empty delivery_date.
  EXPECT_EQ(Text("SELECT status || ' ' || order_type || ' ' || sales_id || ' ' || "
                 "payment_terms || ' ' || (order_date = (now() AT TIME ZONE 'Asia/Jakarta')::date)"
                 "::text || ' ' || (source_type IS NULL)::text || ' ' || total_amount || ' ' || "
                 "shipping_address || ' ' || notes || ' ' || (delivery_date IS NULL)::text "
                 "FROM sales_orders WHERE id = " +
                 std::to_string(o.id)),
            "pending_approval ecommerce " + std::to_string(employee) +
                " 0 true true 12500.00 Jl. Mawar 1 [Metode: transfer] tolong cepat true");
  EXPECT_EQ(Text("SELECT string_agg(product_id::text, ',' ORDER BY id) FROM sales_order_items "
                 "WHERE sales_order_id = " +
                 std::to_string(o.id)),
            std::to_string(products_[0]) + "," + std::to_string(products_[1]) + "," +
                std::to_string(products_[2]));
  EXPECT_EQ(moved_, products_);
  // Each entry reads quantity/before>after. The first product goes from 0 to -1, the second from
  // 10 to 7 and the third from 10 to 8.
  EXPECT_EQ(Text("SELECT string_agg(quantity || '/' || quantity_before || '>' || quantity_after, "
                 "' ' ORDER BY id) FROM stock_movements"),
            "1.0000/0.0000>-1.0000 3.0000/10.0000>7.0000 2.0000/10.0000>8.0000");
  EXPECT_EQ(Text("SELECT string_agg(quantity::text, ' ' ORDER BY product_id) FROM stocks"),
            "-1.0000 7.0000 8.0000");
  EXPECT_EQ(Text("SELECT status FROM sales_vouchers WHERE voucher_number = 'V-1'"), "used");
  // Counts cannot be negative, so a sum of 0 means that neither an invoice nor a payment exists:
  // placing an order books no money.
  EXPECT_EQ(Id("SELECT count(*) FROM invoices") + Payments(), 0);
}

// The voucher's refusals carry its code and status; one worth more than the
// subtotal leaves a total of 0.
TEST_F(Placing, Vouchers) {
  // V-BIG is worth 5000 against a subtotal of 1000. V-OLD lies ten days back, far enough to have
  // expired whatever time zone the date is taken in.
  pool_->Exec(
      "INSERT INTO sales_vouchers (voucher_number, type, amount, status, expired_at) VALUES "
      "('V-BIG', 'promotion', 5000, 'available', NULL), "
      "('V-USED', 'promotion', 100, 'used', NULL), "
      "('V-OLD', 'promotion', 100, 'available', CURRENT_DATE - 10)");
  struct Case {
    std::string code;
    std::string refusal;
    std::string total;
  };
  // V-BIG gives 1000 - 5000, held at 0. A code of blanks counts as no voucher, so the full 1000
  // stays due instead of a "not found" refusal.
  const std::vector<Case> cases = {
      {" V-BIG ", "", "0"},
      {"V-USED", "voucher is not usable: V-USED is used", ""},
      {"V-OLD", "voucher is not usable: V-OLD expired", ""},
      {"V-NONE", "voucher is not usable: V-NONE not found", ""},
      {"   ", "", "1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CheckoutInput in = Cart(buyer_);
    in.voucher_code = c.code;
    SalesOrder o;
    EXPECT_EQ(Failure([&] { o = Place(in, false); }), c.refusal);
    if (c.refusal.empty()) {
      EXPECT_EQ(o.total_amount.String(), c.total);
      EXPECT_EQ(o.remaining_amount.String(), c.total);
    }
  }
}

// The caller's rollback takes everything back: order, lines, the new
// customer, stock, movements, the voucher's use and the numbers drawn.
TEST_F(Placing, RollbackLeavesNothing) {
  pool_->Exec("INSERT INTO sales_vouchers (voucher_number, type, amount) VALUES ('V-R', "
              "'promotion', 100)");
  const Caller fresh = As("buyer", "ecommerce");
  // One line of text for all counters, so a number drawn and kept under whatever prefix or date
  // would show. It is empty when no counter exists yet.
  const std::string counters =
      "SELECT coalesce(string_agg(prefix || doc_date || ':' || counter, ',' ORDER BY prefix, "
      "doc_date), '') FROM document_number_sequences";
  const std::string stock = "SELECT string_agg(quantity::text, ' ' ORDER BY id) FROM stocks";
  // Taken after the buyer and the voucher are set up, so that a difference at the end can only
  // stem from the placement.
  const std::string numbers_before = Text(counters), stock_before = Text(stock);
  CheckoutInput in = Cart(fresh);
  in.voucher_code = "V-R";
  in.items.push_back({products_[1], std::nullopt, Decimal::Parse("2")});
  {
    // The block bounds the life of tx: leaving it without a commit is the rollback under test.
    auto tx = pool_->Begin();
    const SalesOrder o = service_->PlaceCheckoutInTx(fresh.ctx(), *tx, in);
    ASSERT_GT(o.id, 0);
    // Proves inside the transaction that both lines moved stock; otherwise the zero counts below
    // would also pass for a placement that wrote nothing.
    ASSERT_EQ(tx->QueryRow("SELECT count(*) FROM stock_movements").Int64(0), 2);
  }  // rolled back
  EXPECT_EQ(Id("SELECT count(*) FROM sales_orders") + Id("SELECT count(*) FROM sales_order_items") +
                Id("SELECT count(*) FROM stock_movements"),
            0);
  EXPECT_EQ(Id("SELECT count(*) FROM customers WHERE user_id = " +
               std::to_string(fresh.user->id)),
            0);
  EXPECT_EQ(Text("SELECT status FROM sales_vouchers WHERE voucher_number = 'V-R'"), "available");
  EXPECT_EQ(Text(stock), stock_before);
  // The drawn numbers come back because they are drawn on the caller's transaction. A draw on a
  // connection of its own would leave a gap here.
  EXPECT_EQ(Text(counters), numbers_before);
}

// A till sale locks its stock rows and then draws "so". A checkout of the
// same product waits holding no number, whichever it meets first: for the
// row the till holds, or, with only its own rows, for the counter the till
// drew. Both commit, neither ended as one half of a deadlock, and the order
// is numbered after the till's sale.
TEST_F(Placing, APlacementWaitingForATillSaleHoldsNoNumber) {
  const int64_t stock_row = Id("SELECT id FROM stocks WHERE product_id = " +
                               std::to_string(products_[0]) +
                               " AND warehouse_id = " + std::to_string(warehouse_));
  // The first callback draws the till's order number on the till's open transaction; the second
  // places a checkout, commits it and gives back its number for the comparison.
  testdb::RaceForTheNextNumber(
      *pool_, stock_row,
      [&](database::Tx& till) { return core_->OrderCode(kSeqOrder, kPrefixOrder, &till); },
      [&] { return Place(Cart(buyer_)).so_number; });
  // The row started at 10 and a checkout of this cart takes 1, so 8 means two units have left it.
  // A lost or doubled placement would show here.
  EXPECT_EQ(Text("SELECT quantity::int FROM stocks WHERE id = " + std::to_string(stock_row)), "8");
}

// ---- the buyer's payment ----

using BuyerPayment = Checkout;

// What one payment books for each payable state of the order.
TEST_F(BuyerPayment, BooksPerOrderState) {
  struct Case {
    const char* name;
    OrderSpec order;
    std::optional<InvoiceSpec> invoice;  // .order is filled in
    std::string amount;                  // booked
    std::string order_status, order_paid;
  };
  // The second case would add up to 70000 + 40000 = 110000, so the order's paid amount is held at
  // its total of 100000. The third books 100000 although its open invoice has 0 remaining. A
  // confirmed order becomes invoiced by the payment, while one pending approval keeps its status
  // even when paid.
  const std::vector<Case> cases = {
      {"invoiced, 40000 of 100000 left",
       {.status = "invoiced", .total = "100000", .paid = "60000"},
       InvoiceSpec{.status = "partial", .total = "100000", .remaining = "40000"},
       "40000.00", "invoiced", "100000.00"},
      {"invoiced, paid amount capped at the total",
       {.status = "invoiced", .total = "100000", .paid = "70000"},
       InvoiceSpec{.status = "partial", .total = "100000", .remaining = "40000"},
       "40000.00", "invoiced", "100000.00"},
      {"invoiced, nothing left on the open invoice",
       {.status = "invoiced", .total = "100000"},
       InvoiceSpec{.status = "unpaid", .total = "100000", .remaining = "0"},
       "100000.00", "invoiced", "100000.00"},
      {"confirmed", {.status = "confirmed", .total = "25000"}, std::nullopt, "25000.00",
       "invoiced", "25000.00"},
      {"pending approval", {.status = "pending_approval", .total = "25000"}, std::nullopt,
       "25000.00", "pending_approval", "25000.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t order = Order(c.order);
    int64_t invoice = 0;
    if (c.invoice) {
      // The case is const and its order id is known only now, so the id is filled into a copy.
      InvoiceSpec spec = *c.invoice;
      spec.order = order;
      invoice = MakeInvoice(spec);
    }
    // The cases share one database, so the increase is checked and not the total.
    const int64_t payments = Payments();
    const Answer a = Pay(buyer_, order, "transfer");
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    ASSERT_EQ(Payments(), payments + 1);
    const json::value& inv = a.data().at("invoice");
    // No invoice was prepared, so the payment must have made one. Its id is taken from the answer
    // and the count shows that it is the order's only one.
    if (invoice == 0) {
      invoice = inv.at("id").as_int64();
      EXPECT_EQ(Id("SELECT count(*) FROM invoices WHERE sales_order_id = " +
                   std::to_string(order)),
                1);
      EXPECT_EQ(std::string(inv.at("invoice_number").as_string()).rfind("INV-", 0), 0u);
    }
    // For a prepared invoice this shows that the open one was paid and not a second one made.
    EXPECT_EQ(inv.at("id").as_int64(), invoice);
    EXPECT_EQ(std::string(inv.at("status").as_string()), "paid");
    EXPECT_EQ(std::string(inv.at("remaining_amount").as_string()), "0");
    EXPECT_EQ(Text("SELECT status || ' ' || paid_amount || ' ' || remaining_amount || ' ' || "
                   "(invoice_date = due_date)::text FROM invoices WHERE id = " +
                   std::to_string(invoice)),
              "paid " + c.order_paid + " 0.00 true");
    // The newest payment by id is the one just booked. The "true" covers four columns at once:
    // notes, created_by and gateway_txn_id are null and gateway is empty.
    EXPECT_EQ(Text("SELECT amount || ' ' || payment_method || ' ' || payable_type || ' ' || "
                   "payable_id || ' ' || (notes IS NULL AND created_by IS NULL AND gateway = '' AND "
                   "gateway_txn_id IS NULL)::text || ' ' || left(payment_number, 4) FROM payments ORDER BY id DESC "
                   "LIMIT 1"),
              c.amount + " transfer App\\Models\\Invoice " + std::to_string(invoice) +
                  " true PAY-");
    EXPECT_EQ(Text("SELECT status || ' ' || paid_amount || ' ' || remaining_amount FROM "
                   "sales_orders WHERE id = " +
                   std::to_string(order)),
              c.order_status + " " + c.order_paid + " 0.00");
    const json::value& so = a.data().at("sales_order");
    EXPECT_EQ(so.at("id").as_int64(), order);
    EXPECT_EQ(std::string(so.at("status").as_string()), c.order_status);
    // The hook is expected for the order pending approval as well, although its status does not
    // change.
    EXPECT_EQ(Confirmed().back(), order);
  }
}

// Refusals: the buyer's right first, then the order's facts, then the
// method; none of them writes anything or runs the confirm hook.
TEST_F(BuyerPayment, Refusals) {
  const std::string cod =
      "metode pembayaran COD atau status pesanan selesai tidak dapat membayar lewat online "
      "payment gateway";
  const std::string methods =
      "payment_method must be cash, transfer, giro, cheque, qris, kartu or gateway";
  const Caller no_customer = As("buyer", "ecommerce");
  const Caller cashier = As("cashier", "pos");
  const int64_t shift = Id("INSERT INTO cashier_shifts (shift_number, cashier_id, store_id) "
                           "VALUES ('SHF-1', " + std::to_string(cashier.user->id) + ", " +
                           std::to_string(store_) + ") RETURNING id");
  // Bound to the shift while it was open.
  const int64_t shift_order = Order({.shift = shift});
  // Closed only after the order was bound to it, so the payment is what meets the closed shift.
  pool_->Exec("UPDATE cashier_shifts SET status = 'closed', closed_at = now() WHERE id = $1",
              shift);
  struct Case {
    const char* name;
    OrderSpec order;
    Caller who;
    std::string method;
    int status;
    std::string message;
    bool open_invoice = false;
    int64_t existing = 0;  // an order made beforehand
  };
  // The second case combines a foreign order, a regular type, a delivered status and an unknown
  // method. It must answer 404, so a buyer learns nothing about an order that is not theirs. The
  // method cases use a payable order, as its status would be refused first.
  const std::vector<Case> cases = {
      {"another buyer's order", {.customer = other_customer_}, buyer_, "transfer", 404,
       "Not found"},
      {"another buyer's delivered regular order",
       {.status = "delivered", .type = "regular", .customer = other_customer_}, buyer_, "x",
       404, "Not found"},
      {"a buyer without customer", {}, no_customer, "transfer", 404, "Not found"},
      {"missing order", {}, buyer_, "transfer", 404, "Not found"},
      {"regular order", {.type = "regular"}, buyer_, "transfer", 400,
       "order is not an e-commerce order"},
      {"cash order", {.notes = "[Metode: cash]"}, buyer_, "transfer", 400, cod},
      {"delivered", {.status = "delivered"}, buyer_, "transfer", 400, cod},
      {"cancelled", {.status = "cancelled"}, buyer_, "transfer", 400, cod},
      {"paid in full", {.status = "invoiced", .paid = "10000"}, buyer_, "transfer", 409,
       "invalid order status"},
      {"picking", {.status = "picking"}, buyer_, "transfer", 409, "invalid order status"},
      {"invoiced without an open invoice", {.status = "invoiced"}, buyer_, "transfer", 409,
       "invalid order status"},
      {"empty method", {}, buyer_, "", 400, methods},
      {"capitalised method", {}, buyer_, "Cash", 400, methods},
      // Named as at the till; the payments table refuses it.
      {"gateway", {}, buyer_, "gateway", 400, "One of the submitted values is not allowed."},
      {"gateway on an invoiced order", {.status = "invoiced"}, buyer_, "gateway", 400,
       "One of the submitted values is not allowed.", true},
      {"closed shift", {}, buyer_, "cash", 409, "invalid order status: cashier shift is closed",
       false, shift_order},
  };
  // One text over what a payment would touch: payments, paid invoices, paid amounts, order
  // statuses and number counters. With the counters in it, a number that is drawn and kept shows
  // even if no other row stays.
  const std::string state =
      "SELECT (SELECT count(*) FROM payments) || ' ' || (SELECT count(*) FROM invoices WHERE "
      "status = 'paid') || ' ' || (SELECT coalesce(sum(paid_amount), 0) FROM sales_orders) || "
      "' ' || (SELECT coalesce(string_agg(status, ',' ORDER BY id), '') FROM sales_orders) || "
      "' ' || (SELECT coalesce(string_agg(prefix || counter, ',' ORDER BY prefix), '') FROM "
      "document_number_sequences)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t order = c.existing ? c.existing : Order(c.order);
    // Gives the invoiced order an open invoice, so the payment gets past the status check and is
    // refused over the gateway method.
    if (c.open_invoice) MakeInvoice({.order = order});
    // Moves the id beyond the orders made here, so that it names none.
    if (std::string(c.name) == "missing order") order += 1000;
    // Read after the order and invoice are made, so that the preparation does not count as a
    // change.
    const std::string before = Text(state);
    const Answer a = Pay(c.who, order, c.method);
    EXPECT_EQ(a.status, c.status) << json::serialize(a.body);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(Text(state), before);
  }
  EXPECT_TRUE(Confirmed().empty());

  // A body that does not read is refused before anything is looked at.
  auto req = NewRequest(buyer_, std::to_string(Order({})), "{", "POST");
  httpserver::Response res;
  // Calls the handler itself, because Pay can only send a body that is well formed.
  handler_->PayCheckout(req, res);
  EXPECT_EQ(Read(res).status, 400);
}

// A second payment is refused; an order of total 0 pays once, and a second
// payment meets the one-invoice-per-order index while it is still pending
// approval, or finds no open invoice once invoiced.
TEST_F(BuyerPayment, PayingTwice) {
  struct Case {
    const char* name;
    OrderSpec order;
    int status;
    std::string message;
  };
  // With a total of 0 the paid amount equals the total before the first payment as well as after
  // it. The amounts cannot tell the two payments apart, so the refusal has to come from the status
  // or the invoice.
  const std::vector<Case> cases = {
      {"confirmed", {.status = "confirmed"}, 409, "invalid order status"},
      {"total 0, pending approval", {.status = "pending_approval", .total = "0"}, 400,
       "A record with this value already exists."},
      {"total 0, confirmed", {.status = "confirmed", .total = "0"}, 409,
       "invalid order status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t order = Order(c.order);
    const Answer first = Pay(buyer_, order, "qris");
    ASSERT_EQ(first.status, 200) << json::serialize(first.body);
    const int64_t payments = Payments();
    const Answer second = Pay(buyer_, order, "qris");
    EXPECT_EQ(second.status, c.status) << json::serialize(second.body);
    EXPECT_EQ(second.message, c.message);
    EXPECT_EQ(Payments(), payments);
    EXPECT_EQ(Id("SELECT count(*) FROM invoices WHERE sales_order_id = " + std::to_string(order)),
              1);
  }
}

// The confirm hook sees the payment committed, from a connection of its own;
// its failure changes nothing of the answer.
TEST_F(BuyerPayment, ConfirmHookRunsAfterTheCommit) {
  std::vector<int64_t> seen;
  core_->WithOnConfirm([&](const Context&, int64_t order) {
    // The count runs outside the payment's transaction, where an uncommitted payment would be
    // invisible and give 0.
    seen.push_back(Id("SELECT count(*) FROM payments p JOIN invoices i ON i.id = p.payable_id "
                      "WHERE i.sales_order_id = " +
                      std::to_string(order)));
    // Thrown after the count is recorded, so one run tests both the timing and the answer after a
    // failing hook.
    throw std::runtime_error("cascade failed");
  });
  const Answer a = Pay(buyer_, Order({}), "transfer");
  EXPECT_EQ(a.status, 200) << json::serialize(a.body);
  // One entry of value 1: the hook ran once and found one payment. Had it not run, the vector
  // would be empty and the test would fail.
  EXPECT_EQ(seen, std::vector<int64_t>{1});
}

// Buyer payments of one order in parallel, each with a key of its own
// through the route's guard: one books, the others find it paid.
TEST_F(BuyerPayment, ParallelPaymentsBookOne) {
  const std::optional<middleware::Idempotency> guard = Guard();
  if (!guard) GTEST_SKIP() << "TEST_REDIS_URL is not set";
  // Rounds 0 and 2 pay a confirmed order, where the invoice has yet to be made; round 1 pays an
  // invoiced order whose open invoice exists already.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int64_t order = Order({.status = round == 1 ? "invoiced" : "confirmed"});
    if (round == 1) MakeInvoice({.order = order});
    constexpr int kPayers = 6;
    // Sized beforehand so that each thread writes to an element of its own and needs no lock.
    std::vector<Answer> answers(kPayers);
    std::barrier start(kPayers);
    std::vector<std::thread> payers;
    for (int i = 0; i < kPayers; ++i) {
      // i is copied because the loop goes on changing it; the rest may be held by reference since
      // the threads are joined within the round.
      payers.emplace_back([&, i] {
        auto req = NewRequest(buyer_, std::to_string(order),
                              R"({"payment_method":"transfer"})", "POST");
        // With keys of their own the payments are separate requests to the guard, so it cannot
        // answer one with the result of another and the booking itself must settle the race.
        const std::string key = NewKey();
        // Holds every payer until all six have a request and key ready, so that they reach the
        // handler close together.
        start.arrive_and_wait();
        answers[i] = Guarded(*guard, req, "/api/v1/sales-orders/{id}/pay", key,
                             [this](httpserver::Request& q, httpserver::Response& r) {
                               handler_->PayCheckout(q, r);
                             });
      });
    }
    // The answers are read only after the joins, which also keep the barrier and the order id
    // alive for as long as a thread uses them.
    for (auto& t : payers) t.join();
    int ok = 0;
    for (const Answer& a : answers) {
      if (a.status == 200) {
        ++ok;
        continue;
      }
      EXPECT_EQ(a.status, 409) << json::serialize(a.body);
      EXPECT_EQ(a.message, "invalid order status");
    }
    EXPECT_EQ(ok, 1);
    // Two bookings would read "2 20000.00".
    EXPECT_EQ(Text("SELECT count(*) || ' ' || sum(p.amount) FROM payments p JOIN invoices i ON "
                   "i.id = p.payable_id WHERE i.sales_order_id = " +
                   std::to_string(order)),
              "1 10000.00");
    // The order's paid amount is capped at its total and would read 10000.00 after a double
    // booking too, so this check needs the payment count above beside it.
    EXPECT_EQ(Text("SELECT paid_amount::text FROM sales_orders WHERE id = " +
                   std::to_string(order)),
              "10000.00");
  }
}

}  // namespace
}  // namespace sales::storefronttest
