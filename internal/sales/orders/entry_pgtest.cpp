// Order entry against the real tables: walk-in customer and server prices,
// the payment-method tag, reservations through update and delete, the store
// binding, the refusals of the tables, and the sales person.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <mutex>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/orders/handler.hpp"
#include "internal/sales/testsupport_price.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/locks.hpp"

namespace sales {
namespace {

using orders::Handler;
using price_testing::D;
using price_testing::Failure;

// The membership discount the test resolver gives a named customer per line.
const char *const kMemberDiscount = "100";

class OrderEntry : public price_testing::PriceDBTest {
 protected:
  // The base setup comes first because it provides the pool and may skip the test. A skip there
  // only ends the base method, hence the second check before anything touches the database.
  void SetUp() override {
    PriceDBTest::SetUp();
    if (IsSkipped()) return;
    wh_ = Warehouse("W1");
    // With negative stock disallowed, reserving more than is free fails, which the update test
    // relies on for its "stock insufficient" case.
    core_ = NewService(/*allow_negative=*/false);
    // The selling price of each product; a named customer gets a membership
    // discount, so a line priced for the walk-in customer shows none.
    auto pool = pool_;
    // The resolver is set on the core before the service is built, because the service holds its
    // core as const.
    core_->WithPricing([this, pool](const Context &, database::DBTX &db,
                                   const std::vector<PriceRequest> &requests) {
      std::vector<PricedLine> out;
      for (const PriceRequest &r : requests) {
        {
          // The lock keeps the vector whole if resolver calls come from different threads.
          std::lock_guard lock(mu_);
          priced_for_.push_back(r.customer_id);
        }
        PricedLine l;
        l.product_id = r.product_id;
        l.product_unit_id = r.product_unit_id;
        l.conversion_factor = D("1");
        // The price is read through the db handed in, the order's own transaction, and takes no
        // account of a price sent by the client.
        l.unit_price =
            D(db.QueryRow("SELECT selling_price::text FROM products WHERE id = $1", r.product_id)
                  .Text(0));
        l.min_purchase = D("1");
        l.quantity = r.quantity;
        // The factor is 1 and the base quantity equals the quantity, so a line of 2 moves the
        // reserved stock by exactly 2.
        l.base_quantity = r.quantity;
        // The discount depends only on a customer id being present. It is taken once per line:
        // 1500 for a single unit becomes 1400.
        if (r.customer_id) {
          l.membership_tier = "gold";
          l.membership_discount_amount = D(kMemberDiscount);
        }
        out.push_back(std::move(l));
      }
      return out;
    });
    svc_ = std::make_shared<orders::Service>(core_);
  }

  // A product with plenty on hand at the warehouse.
  int64_t Stocked(const std::string &code) {
    // With 1000 on hand and nothing reserved, tests that create many orders do not run out of
    // stock.
    const int64_t p = Product(code);
    SetStock(p, wh_, "1000", "0");
    return p;
  }
  // The CASE has no ELSE, so deleted_at stays null unless deleted is set. The terms are what
  // Create falls back on when the body sends none.
  int64_t Customer(const std::string &name, int terms = 0, bool deleted = false) {
    return pool_
        ->QueryRow(
            "INSERT INTO customers (code, name, payment_terms, "
            "deleted_at) VALUES ('C-' || "
            "$1::text, $1::text, $2::int, CASE WHEN $3 THEN now() END) "
            "RETURNING id",
            name, terms, deleted)
        .Int64(0);
  }
  // The store points at the fixture's warehouse, and its code serves as its name too.
  int64_t Store(const std::string &code) {
    return pool_
        ->QueryRow(
            "INSERT INTO stores (code, name, warehouse_id, is_active) "
            "VALUES ($1, $1, $2, "
            "true) RETURNING id",
            code, wh_)
        .Int64(0);
  }
  // A real user row is needed where an order refers to one, as the supervisor does; an unknown id
  // is refused by the table.
  int64_t UserRow(const std::string &email) {
    return pool_
        ->QueryRow(
            "INSERT INTO users (name, email, password, role, is_active) "
            "VALUES ($1, $1, 'x', "
            "'sales', true) RETURNING id",
            email)
        .Int64(0);
  }
  // Stores left out mean no store limit at all, while an empty vector is a limit that admits no
  // store. The default user id 0 keeps Create from asking for an employee.
  static Context As(std::string role, std::optional<std::vector<int64_t>> stores = std::nullopt,
                    int64_t user_id = 0) {
    auto u = std::make_shared<auth::User>();
    u->id = user_id;
    u->role = std::move(role);
    return Context{u, std::move(stores)};
  }
  // The default price "0" passes the check for negative prices and has no effect on the total,
  // since the resolver sets the price.
  static SOItemInput Line(int64_t product, const std::string &qty,
                          const std::string &unit_price = "0") {
    SOItemInput l;
    l.product_id = product;
    l.quantity = D(qty);
    l.unit_price = D(unit_price);
    return l;
  }
  // A body that Create accepts for a stocked product. Tests change one field of the returned copy
  // to reach the case they want.
  SOInput Body(int64_t customer, std::vector<SOItemInput> items) {
    SOInput in;
    in.customer_id = customer;
    in.warehouse_id = wh_;
    in.order_date = "2026-03-02";
    in.items = std::move(items);
    return in;
  }
  // Reads the column itself, so null and an empty text stay apart and the service's own read-back
  // is not involved.
  std::optional<std::string> NotesOf(int64_t order) {
    return pool_->QueryRow("SELECT notes FROM sales_orders WHERE id = $1", order).OptionalString(0);
  }
  // The second value of the stock pair is the reserved quantity. A missing row gives "none", which
  // cannot be mistaken for a reservation of 0.
  std::string Reserved(int64_t product) {
    auto s = Stock(product, wh_);
    return s ? s->second.String() : "none";
  }

  int64_t wh_ = 0;
  std::shared_ptr<Core> core_;
  std::shared_ptr<orders::Service> svc_;
  // User id 0, so orders entered as this admin get no sales person.
  Context admin_ = As("admin");
  std::mutex mu_;
  std::vector<std::optional<int64_t>> priced_for_;
};

TEST_F(OrderEntry, WalkInCustomerServerPricesAndApproval) {
  const int64_t p = Product("P1", "1500");
  SetStock(p, wh_, "10", "0");

  // No customer: the walk-in customer, priced without membership; the
  // client's unit price is never stored.
  SalesOrder o = svc_->Create(admin_, Body(0, {Line(p, "2", "999")}));
  // The walk-in customer is known by its fixed code, and the order must carry that id rather than
  // 0.
  const int64_t walk_in =
      pool_->QueryRow("SELECT id FROM customers WHERE code = 'CUS-000'").Int64(0);
  EXPECT_EQ(o.customer_id, walk_in);
  ASSERT_EQ(priced_for_.size(), 1u);
  EXPECT_EQ(priced_for_[0], std::nullopt);
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_EQ(o.items[0].unit_price, D("1500"));
  EXPECT_EQ(o.items[0].membership_discount_amount, D("0"));
  // Two units at 1500 without a membership discount. The client's 999 would have given 1998.
  EXPECT_EQ(o.total_amount, D("3000"));
  EXPECT_EQ(o.remaining_amount, D("3000"));
  EXPECT_EQ(o.status, kStatusDraft);
  EXPECT_EQ(o.order_type, kOrderTypeRegular);
  EXPECT_EQ(o.so_number.rfind("SO-", 0), 0u) << o.so_number;
  EXPECT_EQ(o.store_id, std::nullopt);
  EXPECT_EQ(Reserved(p), "2");

  // A named customer is priced as itself.
  const int64_t c = Customer("Ani");
  SOInput named = Body(c, {Line(p, "1")});
  named.submit_for_approval = true;
  named.tax_percent = D("10");
  named.shipping_cost = D("500");
  // Blanks and case are normalized: " ec " is stored as "EC".
  named.source_type = " ec ";
  SalesOrder pending = svc_->Create(admin_, named);
  EXPECT_EQ(priced_for_.back(), c);
  EXPECT_EQ(pending.items[0].membership_discount_amount, D(kMemberDiscount));
  // 1500 less 100 is 1400, the 10 percent tax on it is 140, and 500 shipping is added untaxed,
  // which makes 2040.
  EXPECT_EQ(pending.subtotal, D("1400"));
  EXPECT_EQ(pending.tax_amount, D("140"));
  EXPECT_EQ(pending.total_amount, D("2040"));
  EXPECT_EQ(pending.source_type, "EC");
  EXPECT_EQ(pending.status, kStatusPendingApproval);
  // An order waiting for approval reserves stock like a draft: 2 from the first order and 1 from
  // this one.
  EXPECT_EQ(Reserved(p), "3");

  // Submitted for approval: neither update nor delete.
  EXPECT_EQ(Failure([&] { svc_->Update(admin_, pending.id, Body(c, {Line(p, "1")})); }),
            "order is not draft");
  EXPECT_EQ(Failure([&] { svc_->Delete(admin_, pending.id); }), "order is not draft");
  EXPECT_EQ(Reserved(p), "3");
}

TEST_F(OrderEntry, HeaderAndLineChecks) {
  const int64_t p = Product("P1");
  SetStock(p, wh_, "100", "0");
  const int64_t c = Customer("Budi");
  // The row exists with deleted_at set, so a refusal shows that the customer check looks at more
  // than the id.
  const int64_t gone = Customer("Gone", 0, /*deleted=*/true);
  struct Case {
    const char *name;
    std::function<void(SOInput &)> edit;
    std::string err;
  };
  // Each case spoils one thing in a body that is otherwise accepted, so the message belongs to
  // that edit. The values sit near their limits where it matters, such as 100.01 for tax and 0.5
  // for quantity.
  const Case cases[] = {
      {"unknown customer", [](SOInput &in) { in.customer_id = 987654; }, "customer is required"},
      {"deleted customer", [&](SOInput &in) { in.customer_id = gone; }, "customer is required"},
      {"no lines", [](SOInput &in) { in.items.clear(); }, "items are required"},
      {"only lines without product",
       [](SOInput &in) {
         in.items = {Line(0, "1"), Line(0, "2")};
       },
       "items are required"},
      {"tax above 100", [](SOInput &in) { in.tax_percent = D("100.01"); },
       "tax_percent must be 0-100"},
      {"unknown source type", [](SOInput &in) { in.source_type = "XX"; },
       "source_type must be one of NOO, EC, AO"},
      {"negative shipping", [](SOInput &in) { in.shipping_cost = D("-1"); },
       "discount_amount and shipping_cost must be >= 0"},
      {"quantity below 1", [&](SOInput &in) { in.items = {Line(p, "0.5")}; },
       "quantity must be >= 1"},
      {"negative unit price", [&](SOInput &in) { in.items = {Line(p, "1", "-1")}; },
       "unit_price must be >= 0"},
      {"line discount above 100", [&](SOInput &in) { in.items[0].discount_percent = D("101"); },
       "discount_percent must be 0-100"},
      {"unknown product", [&](SOInput &in) { in.items.push_back(Line(987654, "1")); }, "not found"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    SOInput in = Body(c, {Line(p, "1")});
    k.edit(in);
    EXPECT_EQ(Failure([&] { svc_->Create(admin_, in); }), k.err);
  }
  // Counted after the whole table of cases: no refusal may leave an order or a reservation behind.
  EXPECT_EQ(Count("SELECT count(*) FROM sales_orders"), 0);
  EXPECT_EQ(Reserved(p), "0");

  // A dropped line of product 0 beside a real one; an empty date is today.
  SOInput ok = Body(c, {Line(0, "5"), Line(p, "1")});
  ok.order_date.clear();
  SalesOrder o = svc_->Create(admin_, ok);
  EXPECT_EQ(o.items.size(), 1u);
  // The expected date comes from the service's own clock, the one Create asks when the body has no
  // date.
  EXPECT_EQ(o.order_date, timeutil::BusinessClock::FormatDate(svc_->clock().Today()));
}

TEST_F(OrderEntry, PaymentMethodTag) {
  const int64_t p = Stocked("P1");
  // The two customers differ in their terms, 0 and 30, and so in the tag that Create falls back
  // on: cash or tempo.
  const int64_t cash_customer = Customer("Cash", 0);
  const int64_t credit_customer = Customer("Credit", 30);
  using Opt = std::optional<std::string>;
  struct Case {
    const char *name;
    bool update;
    int64_t customer;
    Opt method;
    Opt notes;
    // An empty want means that the column must be null, not an empty text.
    Opt want;
  };
  // An empty method and a blank one differ. On create, "" follows the terms while "   " writes no
  // tag; on update "   " writes "[Metode: ]". A tag already in the notes wins over the method
  // sent, in both calls.
  const Case cases[] = {
      {"create, terms 30, no method", false, credit_customer, {}, {}, "[Metode: tempo]"},
      {"create, terms 0, no method", false, cash_customer, {}, "kirim", "[Metode: cash] kirim"},
      {"create, empty method follows the terms", false, credit_customer, "", {}, "[Metode: tempo]"},
      {"create, method and notes trimmed", false, cash_customer, " Transfer ", "  kirim  ",
       "[Metode: transfer] kirim"},
      {"create, blank notes", false, cash_customer, "QRIS", "   ", "[Metode: qris]"},
      {"create, existing tag kept", false, cash_customer, "transfer", "[Metode: cash] x",
       "[Metode: cash] x"},
      {"create, tag in any case kept", false, cash_customer, "transfer", "a [METODE: qris]",
       "a [METODE: qris]"},
      {"create, blank method writes none", false, cash_customer, "   ", "x", "x"},
      {"create, blank method and no notes", false, cash_customer, "   ", {}, {}},
      {"update, blank method writes an empty tag", true, cash_customer, "   ", "x", "[Metode: ] x"},
      {"update, no method and null notes clear them", true, credit_customer, {}, {}, {}},
      {"update, no method keeps the notes as sent", true, credit_customer, {}, " free ", " free "},
      {"update, method and no notes", true, cash_customer, "QRIS", {}, "[Metode: qris]"},
      {"update, method and notes", true, cash_customer, "Transfer", " a ", "[Metode: transfer] a"},
      {"update, existing tag kept", true, cash_customer, "transfer", "[Metode: cash] a",
       "[Metode: cash] a"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    SOInput in = Body(k.customer, {Line(p, "1")});
    in.payment_method = k.method;
    in.notes = k.notes;
    int64_t id = 0;
    if (k.update) {
      SOInput first = Body(k.customer, {Line(p, "1")});
      // Create stores these notes with a tag of its own. A case that expects null or untagged
      // notes therefore shows that Update replaced the text instead of adding to it.
      first.notes = "old";
      id = svc_->Create(admin_, first).id;
      svc_->Update(admin_, id, in);
    } else {
      id = svc_->Create(admin_, in).id;
    }
    EXPECT_EQ(NotesOf(id), k.want);
  }
}

TEST_F(OrderEntry, UpdateReplacesLinesAndReservations) {
  const int64_t p1 = Product("P1", "100");
  const int64_t p2 = Product("P2", "200");
  const int64_t p3 = Product("P3", "300");
  // One unit of each product is already reserved outside the order, so releasing too much shows up
  // as less than 1.
  for (int64_t p : {p1, p2, p3}) SetStock(p, wh_, "10", "1");
  const int64_t c = Customer("Citra", 14);
  const int64_t c2 = Customer("Dewi");
  const int64_t s = Store("S1");

  // The higher product id is sent first, so the ascending order checked below cannot come from the
  // request.
  SOInput in = Body(c, {Line(p2, "3"), Line(p1, "2")});
  in.store_id = s;
  in.source_type = "NOO";
  in.supervisor_id = UserRow("spv@example.com");
  in.is_urgent = true;
  SalesOrder o = svc_->Create(admin_, in);
  // The body sends no terms, so these are the customer's own.
  EXPECT_EQ(o.payment_terms, 14);
  // The one unit reserved beforehand plus the order's 2, and for the second product 1 plus 3.
  EXPECT_EQ(Reserved(p1), "3");
  EXPECT_EQ(Reserved(p2), "4");
  // Lines are written in ascending product id.
  ASSERT_EQ(o.items.size(), 2u);
  EXPECT_EQ(o.items[0].product_id, p1);

  // Covers the three ways a product can change: p1 is dropped, p2 is in both versions with another
  // quantity, and p3 is new.
  SOInput next = Body(c2, {Line(p3, "4"), Line(p2, "1")});
  next.order_date = "2026-03-05";
  next.warehouse_id = 987654;  // ignored
  next.source_type = "  ";     // keeps NOO
  next.store_id = 987654;      // ignored
  SalesOrder u = svc_->Update(admin_, o.id, next);
  // p1 falls from 3 to 1. p2 goes from 4 to 1 on release and to 2 on the new line, and p3 rises
  // from 1 to 5.
  EXPECT_EQ(Reserved(p1), "1");
  EXPECT_EQ(Reserved(p2), "2");
  EXPECT_EQ(Reserved(p3), "5");
  EXPECT_EQ(u.so_number, o.so_number);
  EXPECT_EQ(u.customer_id, c2);
  EXPECT_EQ(u.warehouse_id, wh_);
  EXPECT_EQ(u.store_id, s);
  EXPECT_EQ(u.source_type, "NOO");
  // The new customer has terms of 0, yet the order keeps the 14 it was created with.
  EXPECT_EQ(u.payment_terms, 14);
  EXPECT_EQ(u.order_date, "2026-03-05");
  // Four at 300 and one at 200 make 1400; each of the two lines loses 100.
  EXPECT_EQ(u.total_amount, D("1200"));  // 1400 less two membership discounts
  ASSERT_EQ(u.items.size(), 2u);
  EXPECT_EQ(u.items[0].product_id, p2);
  auto approval =
      pool_->Query("SELECT supervisor_id, is_urgent FROM sales_orders WHERE id = $1", o.id);
  // Update does not write supervisor or urgency, so the values set at creation must still be
  // there.
  EXPECT_EQ(approval.OptionalInt64(0, 0), in.supervisor_id);
  EXPECT_TRUE(approval.Bool(0, 1));

  // Failing new lines: the release of the old ones is rolled back with them.
  const struct {
    const char *name;
    std::vector<SOItemInput> items;
    std::string err;
  } failing[] = {
      {"unknown product", {Line(p1, "1"), Line(987654, "1")}, "not found"},
      {"more than available", {Line(p1, "1"), Line(p3, "10")}, "stock insufficient"},
      {"bad quantity", {Line(p1, "0")}, "quantity must be >= 1"},
  };
  for (const auto &f : failing) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Failure([&] { svc_->Update(admin_, o.id, Body(c2, f.items)); }), f.err);
    EXPECT_EQ(Reserved(p1), "1");
    EXPECT_EQ(Reserved(p2), "2");
    EXPECT_EQ(Reserved(p3), "5");
    // The two lines of the last successful update are still in place.
    EXPECT_EQ(Count("SELECT count(*) FROM sales_order_items"), 2);
  }

  // Header refusals of update.
  SOInput no_customer = Body(0, {Line(p1, "1")});
  EXPECT_EQ(Failure([&] { svc_->Update(admin_, o.id, no_customer); }), "customer is required");
  SOInput no_date = Body(c2, {Line(p1, "1")});
  no_date.order_date.clear();
  EXPECT_EQ(Failure([&] { svc_->Update(admin_, o.id, no_date); }), "order_date is required");
  // The payment is written straight to the table, as order entry has no call that records one.
  pool_->Exec("UPDATE sales_orders SET paid_amount = 500 WHERE id = $1", o.id);
  // Four at 100 less the discount of 100 is 300, below the 500 paid. The reservations are already
  // changed when this is found.
  EXPECT_EQ(Failure([&] { svc_->Update(admin_, o.id, Body(c2, {Line(p1, "4")})); }),
            "paid_amount exceeds new total");
  // Six at 100 less 100 is exactly the 500 paid; equality is accepted and nothing remains due.
  SalesOrder paid = svc_->Update(admin_, o.id, Body(c2, {Line(p1, "6")}));
  EXPECT_EQ(paid.remaining_amount, D("0"));
  EXPECT_EQ(Failure([&] { svc_->Update(admin_, 987654, Body(c2, {Line(p1, "1")})); }), "not found");
}

TEST_F(OrderEntry, DeleteReleasesReservations) {
  const int64_t p1 = Product("P1");
  const int64_t p2 = Product("P2");
  // p1 starts with a unit reserved by someone else and p2 with none, so the delete must return
  // each row to its own starting value rather than to 0.
  SetStock(p1, wh_, "10", "1");
  SetStock(p2, wh_, "10", "0");
  const int64_t c = Customer("Eka");
  SalesOrder o = svc_->Create(admin_, Body(c, {Line(p1, "2"), Line(p2, "3")}));
  EXPECT_EQ(Reserved(p1), "3");
  svc_->Delete(admin_, o.id);
  EXPECT_EQ(Reserved(p1), "1");
  EXPECT_EQ(Reserved(p2), "0");
  EXPECT_EQ(Count("SELECT count(*) FROM sales_orders"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM sales_order_items"), 0);
  // The row is gone, so a second delete answers not found.
  EXPECT_EQ(Failure([&] { svc_->Delete(admin_, o.id); }), "not found");

  // Lines without a warehouse to release from.
  SalesOrder stray = svc_->Create(admin_, Body(c, {Line(p1, "1")}));
  // The warehouse is cleared directly in the table, while the order stays a draft with one line.
  pool_->Exec("UPDATE sales_orders SET warehouse_id = NULL WHERE id = $1", stray.id);
  // The refusal uses the same error as a wrong status, although this order is still a draft.
  EXPECT_EQ(Failure([&] { svc_->Delete(admin_, stray.id); }), "order is not draft");
}

// A till sale locks its stock rows and then draws "so". An order entered at
// the same moment on the same product waits holding no number, whichever it
// meets first: for the row the till holds, or, with only its own rows, for
// the counter the till drew. Both commit, neither ended as one half of a
// deadlock, and the order is numbered after the till's sale.
TEST_F(OrderEntry, AnOrderWaitingForAStockRowHoldsNoNumber) {
  // Starts with nothing reserved, so the final figure comes from the orders entered in the race
  // alone.
  const int64_t p = Stocked("P1");
  const int64_t c = Customer("Gita");
  const int64_t stock_row =
      pool_->QueryRow("SELECT id FROM stocks WHERE product_id = $1 AND warehouse_id = $2", p, wh_)
          .Int64(0);
  // The first callback draws the till's number inside the till's transaction. The second enters a
  // full order and returns its number for comparison.
  testdb::RaceForTheNextNumber(
      *pool_, stock_row,
      [&](database::Tx &till) { return core_->OrderCode(kSeqOrder, kPrefixOrder, &till); },
      [&] { return svc_->Create(admin_, Body(c, {Line(p, "2")})).so_number; });
  // Two orders of 2 units, as the order callback runs for both kinds of waiting. The till's
  // callback draws a number and reserves nothing.
  EXPECT_EQ(Reserved(p), "4");
}

TEST_F(OrderEntry, StoreBindingAndScope) {
  const int64_t p = Stocked("P1");
  const int64_t c = Customer("Fajar");
  const int64_t s1 = Store("S1");
  const int64_t s2 = Store("S2");
  const int64_t s3 = Store("S3");
  struct Case {
    const char *name;
    // No value stands for a caller without a store limit; an empty list stands for one who may use
    // no store.
    std::optional<std::vector<int64_t>> scope;
    std::optional<int64_t> asked;
    std::optional<int64_t> bound;  // none with err "not found"
    bool refused;
  };
  // With no store asked for, one store in scope is taken by itself, two are refused as undecided,
  // and a caller without a limit gets an order bound to no store.
  const Case cases[] = {
      {"two stores, none asked", std::vector<int64_t>{s1, s2}, {}, {}, true},
      {"one store, none asked", std::vector<int64_t>{s1}, {}, s1, false},
      {"two stores, one asked", std::vector<int64_t>{s1, s2}, s2, s2, false},
      {"a store outside the scope", std::vector<int64_t>{s1}, s2, {}, true},
      {"an empty scope", std::vector<int64_t>{}, {}, {}, true},
      {"unscoped, asked", {}, s3, s3, false},
      {"unscoped, none asked", {}, {}, {}, false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    SOInput in = Body(c, {Line(p, "1")});
    in.store_id = k.asked;
    if (k.refused) {
      EXPECT_EQ(Failure([&] { svc_->Create(As("sales", k.scope), in); }), "not found");
    } else {
      EXPECT_EQ(svc_->Create(As("sales", k.scope), in).store_id, k.bound);
    }
  }

  // An order of another store is missing for update, delete and notes; the
  // warehouse role is refused all but notes.
  const int64_t id =
      svc_->Create(As("sales", std::vector<int64_t>{s2}), Body(c, {Line(p, "1")})).id;
  const Context other = As("sales", std::vector<int64_t>{s1});
  EXPECT_EQ(Failure([&] { svc_->Update(other, id, Body(c, {Line(p, "1")})); }), "not found");
  EXPECT_EQ(Failure([&] { svc_->Delete(other, id); }), "not found");
  EXPECT_EQ(Failure([&] { svc_->UpdateNotes(other, id, "x"); }), "not found");
  // This context has no store limit, so the refusals below come from the role and not from the
  // scope.
  const Context warehouse = As("warehouse");
  EXPECT_EQ(Failure([&] { svc_->Create(warehouse, Body(c, {Line(p, "1")})); }), "not found");
  EXPECT_EQ(Failure([&] { svc_->Update(warehouse, id, Body(c, {Line(p, "1")})); }), "not found");
  EXPECT_EQ(Failure([&] { svc_->Delete(warehouse, id); }), "not found");
  // The warehouse sees an order once it is approved.
  pool_->Exec("UPDATE sales_orders SET status = 'confirmed' WHERE id = $1", id);
  // UpdateNotes has no role check of its own, so the same user refused above can change the notes.
  EXPECT_EQ(svc_->UpdateNotes(warehouse, id, "packed").notes, "packed");
}

TEST_F(OrderEntry, NotesOfAnyOrderButCancelled) {
  const int64_t p = Stocked("P1");
  const int64_t c = Customer("Gita");
  SOInput in = Body(c, {Line(p, "1")});
  // Puts the order in pending approval, where Update and Delete refuse it, to show that notes are
  // not tied to drafts.
  in.submit_for_approval = true;
  const int64_t id = svc_->Create(admin_, in).id;
  EXPECT_EQ(svc_->UpdateNotes(admin_, id, "call first").notes,
            "call first");  // no tag added
  // Null is stored as null, which clears the notes instead of keeping the old text.
  EXPECT_EQ(svc_->UpdateNotes(admin_, id, std::nullopt).notes, std::nullopt);
  // The status is set directly in the table; the next call must then be refused because of it.
  pool_->Exec("UPDATE sales_orders SET status = 'cancelled' WHERE id = $1", id);
  EXPECT_EQ(Failure([&] { svc_->UpdateNotes(admin_, id, "x"); }), "order is cancelled");
  EXPECT_EQ(Failure([&] { svc_->UpdateNotes(admin_, 987654, "x"); }), "not found");
}

// The status and code the handlers' guard gives the failure being handled.
std::pair<int, std::string> Answered() {
  httpserver::Request req;
  req.request_id = "rid";
  req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info,
                                                 std::make_shared<logger::MemorySink>()));
  httpserver::Response res;
  // Works only while an exception is being handled, that is, from inside a catch block. The lambda
  // rethrows that exception so that Guarded turns it into an answer as it would for a handler.
  Guarded(req, res, [] { std::rethrow_exception(std::current_exception()); });
  auto body = boost::json::parse(res.body).as_object();
  return {res.status, std::string(body.at("error").at("code").as_string())};
}

TEST_F(OrderEntry, TableRefusalsRollBackTheNumber) {
  const int64_t p = Product("P1");
  SetStock(p, wh_, "10", "0");
  const int64_t c = Customer("Hadi");
  // Takes the first number and 1 unit of stock, the state that the failing cases must leave
  // untouched. It is also the order that the update case works on.
  SalesOrder first = svc_->Create(admin_, Body(c, {Line(p, "1")}));
  struct Case {
    const char *name;
    bool update;
    std::function<void(SOInput &)> edit;
    std::string sqlstate;
  };
  // These values pass the service's own checks and are refused by the tables: 23503 is a foreign
  // key violation and 23502 a null in a not-null column. The month 13 cannot be read as a date and
  // arrives as null.
  const Case cases[] = {
      {"unknown supervisor", false, [](SOInput &in) { in.supervisor_id = 987654; }, "23503"},
      {"unknown warehouse", false, [](SOInput &in) { in.warehouse_id = 987654; }, "23503"},
      {"unparsable order date", false, [](SOInput &in) { in.order_date = "2025-13-01"; }, "23502"},
      {"unknown customer on update", true, [](SOInput &in) { in.customer_id = 987654; }, "23503"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    SOInput in = Body(c, {Line(p, "1")});
    k.edit(in);
    try {
      if (k.update) {
        svc_->Update(admin_, first.id, in);
      } else {
        svc_->Create(admin_, in);
      }
      // Records a failure without throwing, so the remaining cases still run when a body is
      // wrongly accepted.
      ADD_FAILURE() << "accepted";
    } catch (const std::exception &e) {
      EXPECT_TRUE(database::HasCode(e, k.sqlstate)) << e.what();
      // Called inside the catch block because Answered needs the exception in flight. A refusal by
      // the tables must reach the client as a 400, not as a server error.
      EXPECT_EQ(Answered(), std::make_pair(400, std::string("VALIDATION_ERROR")));
    }
  }
  EXPECT_EQ(Reserved(p), "1");
  EXPECT_EQ(Count("SELECT count(*) FROM sales_orders"), 1);
  // The numbers drawn by the failed creations were given back.
  SalesOrder second = svc_->Create(admin_, Body(c, {Line(p, "1")}));
  // The last six characters are the running number. Had a failed creation kept the number it drew,
  // this would be above 2.
  EXPECT_EQ(second.so_number.substr(second.so_number.size() - 6), "000002");
}

TEST_F(OrderEntry, SalesPerson) {
  const int64_t p = Stocked("P1");
  const int64_t c = Customer("Indah");
  const int64_t user = UserRow("sales@example.com");
  const int64_t employee = pool_
                               ->QueryRow(
                                   "INSERT INTO employees (employee_number, name) VALUES "
                                   "('E1', 'E1') "
                                   "RETURNING id")
                               .Int64(0);
  // Records the user ids passed to the lookup, so a case can tell a lookup that found nothing from
  // one that was not made.
  std::vector<int64_t> asked;
  struct Case {
    const char *name;
    int64_t user_id;
    std::function<int64_t()> answer;
    std::optional<int64_t> want;
  };
  // An answer of 0 and a typed error both leave the order without a sales person, and the order is
  // still taken. In the last case the lookup would answer with an employee, so a null sales_id
  // shows that user id 0 is not looked up.
  const Case cases[] = {
      {"found", user, [&] { return employee; }, employee},
      {"zero", user, [] { return int64_t{0}; }, {}},
      {"failing", user, []() -> int64_t { throw errors::Text("no employee"); }, {}},
      {"no signed-in user id", 0, [&] { return employee; }, {}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    asked.clear();
    // Installed anew for each case, replacing the previous one, because it refers to the loop's
    // current k.
    svc_->WithEmployeeLookup([&](const Context &, int64_t user_id) {
      asked.push_back(user_id);
      return k.answer();
    });
    SalesOrder o = svc_->Create(As("sales", std::nullopt, k.user_id), Body(c, {Line(p, "1")}));
    EXPECT_EQ(o.sales_id, k.want);
    // One question per order for a signed-in user, none for id 0.
    EXPECT_EQ(asked, k.user_id ? std::vector<int64_t>{k.user_id} : std::vector<int64_t>{});
  }
}

// The entry handlers over the service: the body decoded, the order loaded
// before update, notes and delete, and the answers' statuses.
TEST_F(OrderEntry, Handlers) {
  const int64_t p = Product("P1", "1500");
  SetStock(p, wh_, "10", "0");
  const int64_t c = Customer("Joko");
  Handler h(svc_);
  // Runs one handler method on a request built by hand. An empty id leaves the path parameter out,
  // as for a create, and the user is placed in the request's context since no login takes place
  // here.
  auto call = [&](void (Handler::*fn)(const httpserver::Request &, httpserver::Response &) const,
                  std::string id, std::string body) {
    httpserver::Request req;
    req.request_id = "rid";
    req.body = std::move(body);
    req.headers.Set("Content-Type", "application/json");
    if (!id.empty()) req.path_params = {{"id", id}};
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info,
                                                   std::make_shared<logger::MemorySink>()));
    auto u = std::make_shared<auth::User>();
    u->id = 0;
    u->role = "admin";
    auth::ToContext(req, u, 1);
    httpserver::Response res;
    (h.*fn)(req, res);
    return res;
  };
  // Quantity is sent as a number and the price as text, as the handler has to decode both. The
  // notes are an explicit null.
  const std::string body = R"({"customer_id":)" + std::to_string(c) + R"(,"warehouse_id":)" +
                           std::to_string(wh_) + R"(,"notes":null,"payment_method":"Transfer",)" +
                           R"("items":[{"product_id":)" + std::to_string(p) +
                           R"(,"quantity":2,"unit_price":"999"}]})";
  auto created = call(&Handler::CreateOrder, "", body);
  ASSERT_EQ(created.status, 201) << created.body;
  auto data = boost::json::parse(created.body).at("data").as_object();
  // Null notes with a method leave the tag alone, lowered.
  EXPECT_EQ(data.at("notes").as_string(), "[Metode: transfer]");
  // The price from the products table, not the 999 in the body.
  EXPECT_EQ(data.at("items").as_array()[0].at("unit_price").as_string(), "1500");
  const std::string id = std::to_string(data.at("id").as_int64());

  auto notes = call(&Handler::UpdateOrderNotes, id, R"({"notes":"ring"})");
  EXPECT_EQ(notes.status, 200) << notes.body;
  // items is a text where a list is expected, so decoding fails with 400 and the order stays as it
  // was.
  auto bad = call(&Handler::UpdateOrder, id, R"({"items":"x"})");
  EXPECT_EQ(bad.status, 400) << bad.body;
  auto missing = call(&Handler::DeleteOrder, "987654", "");
  EXPECT_EQ(missing.status, 404) << missing.body;
  // Comes last because the calls above need the order. It is still a draft, so the delete is
  // accepted, and the answer has no body.
  auto gone = call(&Handler::DeleteOrder, id, "");
  EXPECT_EQ(gone.status, 204);
  EXPECT_TRUE(gone.body.empty());
  // The 2 units reserved by the created order were released by the delete.
  EXPECT_EQ(Reserved(p), "0");
}

}  // namespace
}  // namespace sales
