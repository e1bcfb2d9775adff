// Invoice creation through POST /invoices and the service: the new invoice,
// the order's move to invoiced with its history row, the refusals, due dates
// in the business zone, the shared monthly counter and concurrent creations.
#include <future>
#include <thread>

#include "internal/finance/errors.hpp"
#include "internal/finance/invoices/pgtest_fixture.hpp"
#include "internal/sales/core.hpp"
#include "internal/sales/numbers.hpp"
#include "internal/sales/store.hpp"

namespace finance::testing {
namespace {

// Runs invoice creation against a real PostgreSQL database, through the HTTP server and by calling
// the service directly. Each test sets up orders with the fixture's Order, creates invoices from
// them, and then checks the answer together with the stored rows, the order's status and its
// history. The fixture's clock, now_, fixes the invoice date and the month in the invoice number,
// so tests that depend on dates set it before creating anything.
class Invoices : public FinanceDB {
 protected:
  Answer Create(int64_t order) {
    return Call("POST", "/invoices", staff_, R"({"sales_order_id":)" + std::to_string(order) + "}");
  }
  int64_t HistoryRows(int64_t order) {
    return pool_
        ->QueryRow("SELECT count(*) FROM sales_order_status_history WHERE sales_order_id = $1",
                   order)
        .Int64(0);
  }
};

// The invoice states its order's subtotal and tax, as the till's own does,
// and its print reads the stored customer, the order's figures and the
// line's unit.
TEST_F(Invoices, CarriesTheOrdersSubtotalAndTax) {
  // The figures agree with each other: 102127.75 + 10982.39 - 11000 = 102110.14, the total given
  // to Order. The update below adds the parts that Order does not take.
  const int64_t order = Order("confirmed", "102110.14");
  pool_->Exec(
      "UPDATE sales_orders SET subtotal = 102127.75, tax_amount = 10982.39, "
      "discount_amount = 11000, shipping_cost = 0 WHERE id = $1",
      order);
  pool_->Exec(
      "UPDATE customers SET address = 'Jl. Pasar 12', phone = '0812-1' WHERE id = $1",
      customer_);
  // A line sold before the unit was kept on it: the product's unit.
  pool_->Exec(
      "WITH u AS (INSERT INTO units (name, symbol) VALUES ('Galon', 'gln') RETURNING id) "
      "UPDATE products SET unit_id = (SELECT id FROM u) WHERE id = $1",
      product_);
  Answer a = Create(order);
  ASSERT_EQ(a.status, 201) << a.raw;
  EXPECT_EQ(a.Text("subtotal"), "102127.75");
  EXPECT_EQ(a.Text("tax_amount"), "10982.39");
  EXPECT_EQ(a.Text("total_amount"), "102110.14");
  const int64_t id = a.Data().at("id").as_int64();
  // Read back through the repository, so the figures are proved stored and not only echoed in the
  // answer.
  Invoice stored = InvoiceRepository(pool_).InvoiceByID(id);
  EXPECT_EQ(stored.subtotal.String(), "102127.75");
  EXPECT_EQ(stored.tax_amount.String(), "10982.39");

  InvoiceRepository repo(pool_);
  const InvoicePrintFacts f = repo.PrintFacts(id);
  EXPECT_EQ(f.customer_address, "Jl. Pasar 12");
  EXPECT_EQ(f.customer_phone, "0812-1");
  EXPECT_FALSE(f.customer_name.empty());
  EXPECT_EQ(f.so_number, OrderText(order, "so_number"));
  EXPECT_EQ(f.order_discount.String(), "11000");
  const std::vector<InvoiceLineUnit> units = repo.LineUnits(order);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].unit, "gln");
  // An id that matches no invoice throws instead of giving empty facts.
  EXPECT_THROW(repo.PrintFacts(id + 1000), errors::Error);
}

TEST_F(Invoices, ConfirmedOrderIsInvoicedWithOneHistoryRow) {
  // The last argument is the payment terms in days: 14 days from 2027-01-15 give the due date
  // 2027-01-29.
  const int64_t order = Order("confirmed", "150000.50", 14);
  Answer a = Create(order);
  ASSERT_EQ(a.status, 201) << a.raw;
  const auto& d = a.Data();
  EXPECT_EQ(a.Text("invoice_number"), "INV-202701-000001");
  EXPECT_EQ(d.at("sales_order_id").as_int64(), order);
  EXPECT_EQ(d.at("customer_id").as_int64(), customer_);
  EXPECT_EQ(a.Text("invoice_date"), "2027-01-15");
  EXPECT_EQ(a.Text("due_date"), "2027-01-29");
  EXPECT_EQ(a.Text("status"), "unpaid");
  // Subtotal and tax stay 0 beside a total of 150000.5, so neither is worked out from the total.
  EXPECT_EQ(a.Text("subtotal"), "0");
  EXPECT_EQ(a.Text("tax_amount"), "0");
  // Amounts are written without trailing zeros, so 150000.50 comes back as 150000.5.
  EXPECT_EQ(a.Text("total_amount"), "150000.5");
  EXPECT_EQ(a.Text("remaining_amount"), "150000.5");
  EXPECT_EQ(a.Text("paid_amount"), "0");
  EXPECT_TRUE(d.at("notes").is_null());
  // These fields are left out of the creation answer altogether, unlike notes, which is present as
  // null.
  for (const char* absent : {"customer_name", "so_number", "store_id", "store_name", "order_type",
                             "items", "snap_order_ref"}) {
    EXPECT_FALSE(d.contains(absent)) << absent;
  }
  EXPECT_TRUE(d.at("created_at").is_string());
  EXPECT_TRUE(d.at("updated_at").is_string());

  EXPECT_EQ(OrderText(order, "status"), "invoiced");
  auto h = pool_->QueryRow(
      "SELECT from_status, to_status, reason, reference_type, reference_id, changed_by IS NULL "
      "FROM sales_order_status_history WHERE sales_order_id = $1",
      order);
  EXPECT_EQ(HistoryRows(order), 1);
  EXPECT_EQ(h.Text(0), "confirmed");
  EXPECT_EQ(h.Text(1), "invoiced");
  EXPECT_EQ(h.Text(2), "invoice_created");
  EXPECT_EQ(h.Text(3), "App\\Models\\Invoice");
  // The history row points at the invoice just created. changed_by stays empty, although a
  // signed-in user made the request.
  EXPECT_EQ(h.Int64(4), d.at("id").as_int64());
  EXPECT_TRUE(h.Bool(5));

  // The stored row matches the answer.
  Invoice stored = InvoiceRepository(pool_).InvoiceByID(d.at("id").as_int64());
  EXPECT_EQ(stored.invoice_number, "INV-202701-000001");
  EXPECT_EQ(stored.due_date, "2027-01-29");
  // Its lines are the order's, with the product's code and name.
  auto items = InvoiceRepository(pool_).InvoiceItems(order);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].product_code, "SKU-1");
  EXPECT_EQ(items[0].product_name, "Galon 19L");
  EXPECT_EQ(items[0].subtotal.String(), "150000.5");
  // The activity log runs inside authentication.
  std::lock_guard lock(mu_);
  // The entry names the user's id, which the log can know only after authentication has run. There
  // is exactly one entry for the one request.
  EXPECT_EQ(logged_,
            (std::vector<std::string>{"POST /api/v1/invoices by " + std::to_string(staff_)}));
}

TEST_F(Invoices, DeliveredOrderKeepsItsStatusAndASecondCreationIsRefused) {
  // The two orders differ in what creation does to them: a confirmed one moves to invoiced, a
  // delivered one stays as it is.
  const int64_t delivered = Order("delivered", "1000");
  const int64_t confirmed = Order("confirmed", "2000");
  ASSERT_EQ(Create(delivered).status, 201);
  EXPECT_EQ(OrderText(delivered, "status"), "delivered");
  EXPECT_EQ(HistoryRows(delivered), 0);
  ASSERT_EQ(Create(confirmed).status, 201);
  // The delivered order still has a status that allows invoicing, so its refusal must come from
  // the invoice it already has. Both orders get the same message.
  for (int64_t order : {delivered, confirmed}) {
    Answer again = Create(order);
    EXPECT_EQ(again.status, 409) << again.raw;
    EXPECT_EQ(again.Code(), "BUSINESS_RULE_VIOLATION");
    EXPECT_EQ(again.Message(), "SO must be confirmed or delivered");
  }
  EXPECT_EQ(HistoryRows(confirmed), 1);
  // One invoice for each order: the refused attempts added none.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM invoices").Int64(0), 2);
}

TEST_F(Invoices, RefusesOtherStatusesAndMissingOrders) {
  for (const char* status :
       {"draft", "pending_approval", "picking", "shipped", "invoiced", "paid", "cancelled"}) {
    SCOPED_TRACE(status);
    // No invoice exists for any of these orders, not even the one marked invoiced, so the status
    // alone causes the refusal.
    const int64_t order = Order(status, "500");
    Answer a = Create(order);
    EXPECT_EQ(a.status, 409) << a.raw;
    EXPECT_EQ(a.Message(), "SO must be confirmed or delivered");
    EXPECT_EQ(OrderText(order, "status"), status);
  }
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* message;
  };
  // A missing sales_order_id is answered like an unknown order, with 404. Only a body that cannot
  // be read as the expected input gives 400.
  const Case cases[] = {
      {"no sales_order_id", "{}", 404, "Not found"},
      {"unknown order", R"({"sales_order_id":987654})", 404, "Not found"},
      {"wrong type", R"({"sales_order_id":"abc"})", 400,
       "Field \"sales_order_id\" has the wrong type."},
      {"no body", "", 400, "Request body is required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("POST", "/invoices", staff_, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Message(), c.message);
  }
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM invoices").Int64(0), 0);
  // The permission comes first.
  EXPECT_EQ(Call("POST", "/invoices", nobody_, "{}").status, 403);
  EXPECT_EQ(Call("POST", "/invoices", 0, "{}").status, 401);
}

TEST_F(Invoices, DueDateFollowsTheOrderTermsInTheBusinessZone) {
  struct Case {
    const char* name;
    timeutil::TimePoint now;
    int terms;
    const char* invoice_date;
    const char* due_date;
  };
  // Jakarta is seven hours ahead of UTC, so 31 January 20:00 UTC is 03:00 on 1 February there.
  // Counting 30 days from that day gives 3 March, where the UTC day would give 2 March.
  const Case cases[] = {
      {"no terms", Jakarta(2027, 1, 31), 0, "2027-01-31", "2027-01-31"},
      {"30 days from 31 January", Jakarta(2027, 1, 31), 30, "2027-01-31", "2027-03-02"},
      {"30 days in a leap year", Jakarta(2028, 1, 31), 30, "2028-01-31", "2028-03-01"},
      // 31 January 20:00 UTC is already 1 February in Jakarta.
      {"the zone's day, not UTC's",
       date::sys_days(date::year{2027} / 1 / 31) + std::chrono::hours(20), 30, "2027-02-01",
       "2027-03-03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the creation, which takes its date from this clock.
    now_.store(c.now);
    // The customer's 30 days never apply: the order's column decides.
    Invoice inv = service_->CreateInvoice(Order("confirmed", "100", c.terms));
    EXPECT_EQ(inv.invoice_date, c.invoice_date);
    EXPECT_EQ(inv.due_date, c.due_date);
    // The first 11 characters are "INV-", the year, the month and a dash. For the zone case they
    // must read INV-202702-, so the number's month follows the business day too.
    EXPECT_EQ(inv.invoice_number.substr(0, 11), "INV-" + std::string(c.invoice_date).substr(0, 4) +
                                                    std::string(c.invoice_date).substr(5, 2) + "-");
  }
}

TEST_F(Invoices, NumbersRestartMonthlyShareTheSalesCounterAndLeaveNoGap) {
  // Last month's counter ran far; this month starts again at 1.
  pool_->Exec(
      "INSERT INTO document_number_sequences (prefix, doc_date, counter) VALUES ('inv', DATE "
      "'2026-12-01', 57)");
  now_.store(Jakarta(2027, 1, 15));
  EXPECT_EQ(service_->CreateInvoice(Order("confirmed", "10")).invoice_number, "INV-202701-000001");
  // The sales subsystem numbers its own invoices from the same counter.
  auto pool = pool_;
  timeutil::BusinessClock sales_clock(timeutil::LocateOrUTC("Asia/Jakarta"));
  sales_clock.SetClock([this] { return now_.load(); });
  const sales::Core sales(
      std::make_shared<sales::Repository>(pool_),
      [pool](std::string_view key, date::year_month_day bucket, database::DBTX* db) {
        // Draws inside the caller's transaction when one is passed and on the pool otherwise.
        // OrderCode is given nullptr below, so its draw is not tied to any invoice.
        return seq::Next(db ? *db : *pool, key, bucket);
      },
      sales_clock);
  // This uses up number 2 without storing an invoice, so the next creation draws 3.
  EXPECT_EQ(sales.OrderCode(sales::kSeqInvoice, sales::kPrefixInvoice, nullptr),
            "INV-202701-000002");

  // A creation that fails after its draw gives the number back: an invoice
  // already holding number 3 makes the insert fail.
  pool_->Exec(
      "INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date) VALUES "
      "('INV-202701-000003', $1, DATE '2027-01-01', DATE '2027-01-01')",
      customer_);
  const int64_t order = Order("confirmed", "20");
  Answer failed =
      Call("POST", "/invoices", staff_, R"({"sales_order_id":)" + std::to_string(order) + "}");
  // The creation draws 3 as well and meets the unique invoice number, which is answered as a 400.
  EXPECT_EQ(failed.status, 400) << failed.raw;
  EXPECT_EQ(failed.Message(), "A record with this value already exists.");
  EXPECT_EQ(OrderText(order, "status"), "confirmed");
  // The single row belongs to the first invoice of this test. The failed creation left neither a
  // history row nor a changed status.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM sales_order_status_history").Int64(0), 1);
  pool_->Exec("DELETE FROM invoices WHERE invoice_number = 'INV-202701-000003'");
  // The same order now gets 3 and not 4, which proves that the failed draw was undone together
  // with the rest.
  EXPECT_EQ(service_->CreateInvoice(order).invoice_number, "INV-202701-000003");
}

TEST_F(Invoices, ParallelCreationsForOneOrderGiveOneInvoice) {
  // Both statuses matter: a confirmed order changes status when it is invoiced, but a delivered
  // one does not, so there the status cannot stop the second request.
  for (const char* status : {"confirmed", "delivered"}) {
    SCOPED_TRACE(status);
    const int64_t order = Order(status, "750");
    const std::string body = R"({"sales_order_id":)" + std::to_string(order) + "}";
    const std::string bearer = Bearer(staff_);
    std::promise<void> go;
    // Both threads wait on this gate, so the requests leave as close together as possible and not
    // one after the other.
    std::shared_future<void> start = go.get_future().share();
    // The lambda captures by reference, and both get() calls below finish before the body and the
    // token go out of scope.
    auto send = [&] {
      start.wait();
      testhttp::Call c;
      c.method = "POST";
      c.target = "/api/v1/invoices";
      c.headers = {{"Authorization", bearer}, {"Content-Type", "application/json"}};
      c.body = body;
      return testhttp::Do(server_->Port(), c).status;
    };
    auto a = std::async(std::launch::async, send);
    auto b = std::async(std::launch::async, send);
    go.set_value();
    std::multiset<int> statuses{a.get(), b.get()};
    // Either request may win, so the pair is compared without regard to order: one 201 and one
    // 409.
    EXPECT_EQ(statuses, (std::multiset<int>{201, 409}));
    EXPECT_EQ(
        pool_->QueryRow("SELECT count(*) FROM invoices WHERE sales_order_id = $1", order).Int64(0),
        1);
  }
}

// Checks the error values at the service itself, below the HTTP answers. The order is marked
// invoiced but has no invoice, so its status alone must give ErrSONotInvoiceable, while an unknown
// id gives ErrNotFound.
TEST_F(Invoices, TheCascadeRefusalIsTheInvoiceableValue) {
  const int64_t order = Order("invoiced", "10");
  try {
    service_->CreateInvoice(order);
    // Ends the test if the creation succeeds, since the catch below would otherwise be skipped
    // without a failure.
    FAIL() << "created";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrSONotInvoiceable));
  }
  try {
    service_->CreateInvoice(424242);
    FAIL() << "created";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrNotFound));
  }
}

}  // namespace
}  // namespace finance::testing
