// Invoice reads and deletion: the staff and buyer lists, the single read and
// prints, and DELETE /invoices/{id} with the order's status put back.
#include <future>

#include "internal/finance/invoices/pgtest_fixture.hpp"

namespace finance::testing {
namespace {

// Fixture for the invoice tests. Invoices come either from InsertInvoice, which writes the row
// alone, or from service_->CreateInvoice, which also updates the order and its history. Deletion
// treats the two differently, so the choice matters in each test.
class InvoiceReads : public FinanceDB {
 protected:
  void SetUp() override {
    FinanceDB::SetUp();
    // The base may have skipped the test, and its return does not end this function; creating the
    // user would then fail.
    if (IsSkipped()) return;
    // One account holds view, delete, pay and create, so the same user can take both sides of the
    // race between deletion and payment.
    clerk_ = User("clerk@finance.test", "finance_test_clerk",
                  R"({"fakturisasi.invoices.view": true, "fakturisasi.invoices.delete": true,
                      "fakturisasi.invoices.pay": true, "fakturisasi.invoices.create": true})");
  }
  // Keeps the order of the answer, so the comparisons cover sorting and paging as well.
  std::vector<std::string> Numbers(const Answer& a) {
    std::vector<std::string> out;
    for (const auto& row : a.body.at("data").as_array()) {
      out.emplace_back(row.at("invoice_number").as_string());
    }
    return out;
  }
  // Counts the history rows a deletion writes when it puts an order back from invoiced to
  // confirmed. All the columns must match, so a row with another reason or status pair is not
  // counted. The doubled backslashes reach the database as single ones.
  int64_t Restores(int64_t order) {
    return pool_
        ->QueryRow(
            "SELECT count(*) FROM sales_order_status_history WHERE sales_order_id = $1 AND "
            "reason = 'invoice_deleted' AND from_status = 'invoiced' AND to_status = 'confirmed' "
            "AND reference_type = 'App\\Models\\Invoice'",
            order)
        .Int64(0);
  }
  bool InvoiceExists(int64_t id) {
    return pool_->QueryRow("SELECT EXISTS (SELECT 1 FROM invoices WHERE id = $1)", id).Bool(0);
  }
  int64_t clerk_ = 0;
};

// Runs the filters over three invoices. The clerk is tied to store S2, which has no invoice here,
// so any limit by store would show up as missing rows.
TEST_F(InvoiceReads, StaffListPagesSortsAndFilters) {
  const int64_t acme = Customer("ACME", 0);
  // The name has an underscore and mixed case, which the wildcard and case checks in the table
  // below depend on.
  pool_->Exec("UPDATE customers SET name = 'Acme_Corp' WHERE id = $1", acme);
  const int64_t store = Store("S1");
  const int64_t order = Order("invoiced", "200");
  pool_->Exec("UPDATE sales_orders SET store_id = $2, order_type = 'pos' WHERE id = $1", order,
              store);
  // INV-B and INV-C share a date, so the sort by date needs a tie-break. The totals 100, 300 and
  // 200 give an order that differs from the one by date.
  InsertInvoice({.number = "INV-A", .date = "2027-01-05", .total = "100"});
  InsertInvoice({.number = "INV-B", .customer = acme, .date = "2027-01-06", .total = "300"});
  InsertInvoice({.number = "INV-C",
                 .order = order,
                 .date = "2027-01-06",
                 .status = "partial",
                 .total = "200",
                 .paid = "50"});
  // A scoped user sees the invoices of every store.
  pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", Store("S2"), clerk_);

  // page and per_page are the values the answer must report after correction, not those in the
  // query.
  struct Case {
    std::string query;
    std::vector<std::string> numbers;
    int64_t page = 1;
    int64_t per_page = 20;
  };
  const std::string by_customer = std::to_string(customer_);
  // Only lower-case desc sorts downwards: DESC gives 100, 200, 300. On equal dates the later INV-C
  // comes before INV-B in either direction. Search ignores case and takes wildcards: in
  // "Acm__Corp" the two underscores stand for "e_" of Acme_Corp, and Ac%25rp decodes to "Ac%rp". A
  // customer_id of abc or 0 is ignored. Both date limits are inclusive.
  const Case cases[] = {
      {"", {"INV-C", "INV-B", "INV-A"}},
      {"?page=0&per_page=0", {"INV-C", "INV-B", "INV-A"}},
      {"?per_page=500", {"INV-C", "INV-B", "INV-A"}, 1, 100},
      {"?per_page=2&page=2", {"INV-A"}, 2, 2},
      {"?page=x&per_page=y", {"INV-C", "INV-B", "INV-A"}},
      {"?sort_by=bogus&sort_dir=desc", {"INV-C", "INV-B", "INV-A"}},
      {"?sort_by=total_amount&sort_dir=DESC", {"INV-A", "INV-C", "INV-B"}},
      {"?sort_by=total_amount&sort_dir=desc", {"INV-B", "INV-C", "INV-A"}},
      {"?sort_by=invoice_date", {"INV-A", "INV-C", "INV-B"}},
      {"?search=acme", {"INV-B"}},
      {"?search=inv-a", {"INV-A"}},
      {"?search=Ac%25rp", {"INV-B"}},
      {"?search=Acm__Corp", {"INV-B"}},
      {"?search=nothing", {}},
      {"?status=partial", {"INV-C"}},
      {"?customer_id=" + by_customer, {"INV-C", "INV-A"}},
      {"?customer_id=abc", {"INV-C", "INV-B", "INV-A"}},
      {"?customer_id=0", {"INV-C", "INV-B", "INV-A"}},
      {"?store_id=" + std::to_string(store), {"INV-C"}},
      {"?date_from=2027-01-06&date_to=2027-01-06", {"INV-C", "INV-B"}},
      {"?date_to=2027-01-05", {"INV-A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", "/invoices" + c.query, clerk_);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Numbers(a), c.numbers);
    const auto& p = a.body.at("meta").at("pagination");
    // Page 0 and page x are both reported as 1.
    EXPECT_EQ(p.at("current_page").as_int64(), c.page);
    EXPECT_EQ(p.at("per_page").as_int64(), c.per_page);
  }

  // A list row carries the joined fields and never the lines.
  Answer a = Call("GET", "/invoices?store_id=" + std::to_string(store), clerk_);
  // A reference into a, so these checks must stay ahead of the next assignment to a.
  const auto& row = a.body.at("data").as_array().at(0).as_object();
  EXPECT_EQ(row.at("so_number").as_string(), OrderText(order, "so_number"));
  EXPECT_EQ(row.at("store_id").as_int64(), store);
  EXPECT_EQ(row.at("store_name").as_string(), "Store S1");
  EXPECT_EQ(row.at("order_type").as_string(), "pos");
  EXPECT_EQ(row.at("customer_name").as_string(), "Customer C-1");
  EXPECT_FALSE(row.contains("items"));
  // The total follows the store filter; without it the count would be 3.
  EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(), 1);
  // Without an order the joined fields are left out.
  a = Call("GET", "/invoices?search=INV-A", clerk_);
  EXPECT_FALSE(a.body.at("data").as_array().at(0).as_object().contains("store_id"));
}

TEST_F(InvoiceReads, ListDateChecksAndGuards) {
  struct Case {
    std::string query;
    int status;
    std::string message;
  };
  // The first date has the right shape but does not exist, the second is written day first. Both
  // get the same message, prefixed with the parameter's name, while the reversed range names both
  // parameters.
  const Case cases[] = {
      {"?date_from=2027-02-30", 400, "date_from: date must use YYYY-MM-DD format"},
      {"?date_to=15-01-2027", 400, "date_to: date must use YYYY-MM-DD format"},
      {"?date_from=2027-01-07&date_to=2027-01-06", 400,
       "date_from must not be after date_to: date must use YYYY-MM-DD format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", "/invoices" + c.query, clerk_);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Code(), "VALIDATION_ERROR");
    EXPECT_EQ(a.Message(), c.message);
  }
  EXPECT_EQ(Call("GET", "/invoices", 0).status, 401);
  EXPECT_EQ(Call("GET", "/invoices", nobody_).status, 403);
  // This test inserts no invoice, so 403 instead of 404 shows that the permission is checked
  // before the invoice is looked up.
  EXPECT_EQ(Call("DELETE", "/invoices/1", staff_).status, 403);
  // A staff user is no storefront buyer.
  Answer a = Call("GET", "/invoices/me", clerk_);
  // The clerk's view permission does not help on the buyer route, which asks for a buyer account.
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.Message(), "Forbidden: application access required");
}

// The buyer routes take the customer from the signed-in user, not from the request. The test tries
// to reach another customer's invoice through the list filters and through the print route.
TEST_F(InvoiceReads, BuyerSeesOnlyOwnInvoices) {
  const BuyerIDs buyer = Buyer("B-1");
  const BuyerIDs other = Buyer("B-2");
  const int64_t mine = InsertInvoice({.number = "INV-MINE", .customer = buyer.customer});
  const int64_t theirs = InsertInvoice({.number = "INV-THEIRS", .customer = other.customer});
  InsertInvoice({.number = "INV-STAFF"});
  // A buyer whose user has no customer: nothing, and the filters go unchecked.
  const int64_t lone = User("lone@buyer.test", "buyer");

  // The bad date passes because there is no customer to list for, yet the page size is still
  // corrected from 500 to 100.
  Answer a = Call("GET", "/invoices/me?date_from=bad&per_page=500", lone);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_TRUE(a.body.at("data").as_array().empty());
  EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(), 0);
  EXPECT_EQ(a.body.at("meta").at("pagination").at("per_page").as_int64(), 100);

  // The buyer's search and customer filters are not read.
  a = Call("GET", "/invoices/me?customer_id=" + std::to_string(other.customer) + "&search=THEIRS",
           buyer.user);
  ASSERT_EQ(a.status, 200) << a.raw;
  // Either filter, if it were read, would exclude INV-MINE and leave the list empty.
  EXPECT_EQ(Numbers(a), std::vector<std::string>{"INV-MINE"});
  // For a buyer with a customer the dates are checked, and month 13 is refused.
  EXPECT_EQ(Call("GET", "/invoices/me?date_from=2027-13-01", buyer.user).status, 400);

  const std::string unknown = Call("GET", "/invoices/me/999999/print", buyer.user).raw;
  struct Case {
    const char* name;
    int64_t user;
    int64_t invoice;
    int status;
  };
  // Another customer's invoice gives 404 and not 403, so a buyer cannot learn from the status
  // which ids are in use.
  const Case cases[] = {
      {"own invoice", buyer.user, mine, 200},
      {"another customer's", buyer.user, theirs, 404},
      {"unknown", buyer.user, 999999, 404},
      {"no customer", lone, mine, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a = Call("GET", "/invoices/me/" + std::to_string(c.invoice) + "/print", c.user);
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.status == 404) {
      EXPECT_EQ(a.Message(), "Not found");
      EXPECT_EQ(a.Code(), "NOT_FOUND");
    }
  }
  // The same answer for another's invoice as for none, request id aside.
  a = Call("GET", "/invoices/me/" + std::to_string(theirs) + "/print", buyer.user);
  Answer none = Call("GET", "/invoices/me/999999/print", buyer.user);
  EXPECT_EQ(a.body.at("error"), none.body.at("error"));
  EXPECT_FALSE(unknown.empty());
}

TEST_F(InvoiceReads, SingleReadCarriesLinesOnlyWhenTheOrderHasThem) {
  // The order from the helper has one line, SKU-1, for the full total of 150; the item checks
  // below rest on that.
  const int64_t with_lines = service_->CreateInvoice(Order("confirmed", "150")).id;
  const int64_t bare_order = Order("delivered", "80");
  // The order stays but loses its lines before the invoice is raised. This sets it apart from the
  // invoice without any order, and both must leave out items instead of sending an empty array.
  pool_->Exec("DELETE FROM sales_order_items WHERE sales_order_id = $1", bare_order);
  const int64_t without_lines = service_->CreateInvoice(bare_order).id;
  const int64_t no_order = InsertInvoice({.number = "INV-LOOSE"});

  // The plain read and the print answer are held to the same expectations.
  for (const char* suffix : {"", "/print"}) {
    SCOPED_TRACE(suffix);
    Answer a = Call("GET", "/invoices/" + std::to_string(with_lines) + suffix, clerk_);
    ASSERT_EQ(a.status, 200) << a.raw;
    const auto& items = a.Data().at("items").as_array();
    // Stops the test before items[0] is read from an empty array.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at("product_code").as_string(), "SKU-1");
    EXPECT_EQ(items[0].at("subtotal").as_string(), "150");
    // The single read has none of the list fields.
    EXPECT_FALSE(a.Data().contains("so_number"));
    EXPECT_FALSE(a.Data().contains("customer_name"));
    for (int64_t id : {without_lines, no_order}) {
      a = Call("GET", "/invoices/" + std::to_string(id) + suffix, clerk_);
      ASSERT_EQ(a.status, 200) << a.raw;
      EXPECT_FALSE(a.Data().contains("items"));
    }
    // An id that is no number is answered like an unknown one, with 404 and not 400.
    for (const char* id : {"999999", "abc"}) {
      a = Call("GET", std::string("/invoices/") + id + suffix, clerk_);
      EXPECT_EQ(a.status, 404) << a.raw;
      EXPECT_EQ(a.Message(), "Not found");
    }
  }
  // Called directly, the service throws for an unknown id, so callers get no empty invoice to test
  // for.
  EXPECT_THROW(service_->GetInvoice(999999), errors::Error);
}

// Each case builds an invoice, deletes it through the API and then checks the invoice, the order's
// status and the number of restore rows in the history.
TEST_F(InvoiceReads, DeletionRules) {
  struct Case {
    const char* name;
    // A function, so that the rows are inserted when the case runs and not while the table is
    // being built. The second value is empty if the case has no order to check.
    std::function<std::pair<int64_t, std::optional<int64_t>>()> make;  // invoice, order
    int status;
    std::string message;
    std::string order_after;  // "" when there is no order
    int64_t restores;
  };
  // The partial and paid invoices have no order either, yet they get 409 and not the 404 of the
  // last case: the status is checked before the order plays a part.
  const Case cases[] = {
      {"partial",
       [&] {
         return std::pair{InsertInvoice({.number = "D-P", .status = "partial", .paid = "10"}),
                          std::optional<int64_t>{}};
       },
       409, "invoice must be unpaid", "", 0},
      {"paid",
       [&] {
         return std::pair{InsertInvoice({.number = "D-D", .status = "paid", .paid = "100"}),
                          std::optional<int64_t>{}};
       },
       409, "invoice must be unpaid", "", 0},
      {"unpaid with a payment row",
       [&] {
         // The invoice is still unpaid and the payment's amount is 0, so the refusal rests on the
         // mere existence of a payment row. The order has to stay invoiced.
         const int64_t order = Order("confirmed", "100");
         const int64_t inv = service_->CreateInvoice(order).id;
         pool_->Exec(
             "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, "
             "amount, payment_method) VALUES ('PAY-X', 'App\\Models\\Invoice', $1, "
             "DATE '2027-01-15', 0, 'cash')",
             inv);
         return std::pair{inv, std::optional<int64_t>{order}};
       },
       409, "invoice has a payment", "invoiced", 0},
      {"confirmed order moved on since",
       [&] {
         const int64_t order = Order("confirmed", "100");
         const int64_t inv = service_->CreateInvoice(order).id;
         // The order has left invoiced by the time of the deletion. It is still put back to
         // confirmed with one restore row, so the restore does not depend on the order's current
         // status.
         pool_->Exec("UPDATE sales_orders SET status = 'shipped' WHERE id = $1", order);
         return std::pair{inv, std::optional<int64_t>{order}};
       },
       204, "", "confirmed", 1},
      {"delivered order",
       [&] {
         // Invoicing a delivered order leaves nothing to put back: it is delivered after the
         // deletion, and no restore row is written.
         const int64_t order = Order("delivered", "100");
         return std::pair{service_->CreateInvoice(order).id, std::optional<int64_t>{order}};
       },
       204, "", "delivered", 0},
      {"raised by the sales subsystem",
       [&] {
         // The order was already invoiced and the row was inserted without the service, so no
         // creation entry was written for it. Deletion then removes the invoice but leaves the
         // order's status alone.
         const int64_t order = Order("invoiced", "100");
         return std::pair{InsertInvoice({.number = "D-S", .order = order}),
                          std::optional<int64_t>{order}};
       },
       204, "", "invoiced", 0},
      {"no order",
       [&] {
         return std::pair{InsertInvoice({.number = "D-N"}), std::optional<int64_t>{}};
       },
       404, "Not found", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [inv, order] = c.make();
    Answer a = Call("DELETE", "/invoices/" + std::to_string(inv), clerk_);
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.status == 204) {
      EXPECT_TRUE(a.raw.empty());
      EXPECT_FALSE(InvoiceExists(inv));
    } else {
      EXPECT_EQ(a.Message(), c.message);
      // A refused deletion must leave the invoice in place.
      EXPECT_TRUE(InvoiceExists(inv));
    }
    // Cases without an order skip these checks; their order_after and restores are not read.
    if (order) {
      EXPECT_EQ(OrderText(*order, "status"), c.order_after);
      EXPECT_EQ(Restores(*order), c.restores);
    }
  }
  EXPECT_EQ(Call("DELETE", "/invoices/999999", clerk_).status, 404);
}

// A number is not handed out again after its invoice is deleted. Counting the remaining invoices,
// or taking the highest number among them, would give 000001 a second time.
TEST_F(InvoiceReads, RecreatingAfterDeletionTakesTheNextNumber) {
  const int64_t order = Order("confirmed", "100");
  const Invoice first = service_->CreateInvoice(order);
  ASSERT_EQ(Call("DELETE", "/invoices/" + std::to_string(first.id), clerk_).status, 204);
  // The deletion has to bring the order back to confirmed, the status from which the second
  // invoice is then raised.
  EXPECT_EQ(OrderText(order, "status"), "confirmed");
  const Invoice second = service_->CreateInvoice(order);
  EXPECT_EQ(first.invoice_number, "INV-202701-000001");
  EXPECT_EQ(second.invoice_number, "INV-202701-000002");
  EXPECT_EQ(OrderText(order, "status"), "invoiced");
  // The history keeps both rows of the first invoice and the new creation row.
  EXPECT_EQ(pool_
                ->QueryRow("SELECT string_agg(reason, ',' ORDER BY id) FROM "
                           "sales_order_status_history WHERE sales_order_id = $1",
                           order)
                .Text(0),
            "invoice_created,invoice_deleted,invoice_created");
}

// Only two outcomes are allowed. If the deletion wins, the payment finds no invoice; if the
// payment wins, the deletion is refused. A deleted invoice with a payment left behind must not
// occur.
TEST_F(InvoiceReads, DeletionAndPaymentOfOneInvoiceRunOneAfterTheOther) {
  // Which request wins is up to timing, so the race is run several times, each with a new order
  // and invoice.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const int64_t order = Order("confirmed", "100");
    const int64_t inv = service_->CreateInvoice(order).id;
    const std::string path = "/invoices/" + std::to_string(inv);
    // The async policy gives each request its own thread. A deferred call would run only at get,
    // and the two requests would never overlap.
    auto del = std::async(std::launch::async, [&] { return Call("DELETE", path, clerk_); });
    auto pay = std::async(std::launch::async, [&] {
      return Call("POST", path + "/pay", clerk_,
                  R"({"amount":40,"payment_method":"cash","reference_number":"R"})",
                  Key("race-" + std::to_string(inv)));
    });
    // Both results are awaited before the database is read, so the counts below are final.
    const Answer d = del.get();
    const Answer p = pay.get();
    // Counts by payable_id alone, which is enough because the only payments made in this test are
    // those on its own invoices.
    const int64_t payments =
        pool_->QueryRow("SELECT count(*) FROM payments WHERE payable_id = $1", inv).Int64(0);
    // Deletion came first: the payment gets 404, leaves no row behind, and the order is back at
    // confirmed.
    if (d.status == 204) {
      EXPECT_EQ(p.status, 404) << p.raw;
      EXPECT_EQ(payments, 0);
      EXPECT_EQ(OrderText(order, "status"), "confirmed");
    } else {
      // Payment came first: 40 of 100 is paid and one payment row exists, so the deletion gets 409
      // and the invoice stays.
      EXPECT_EQ(d.status, 409) << d.raw;
      EXPECT_EQ(p.status, 200) << p.raw;
      EXPECT_EQ(payments, 1);
      EXPECT_TRUE(InvoiceExists(inv));
    }
  }
}

}  // namespace
}  // namespace finance::testing
