// Invoices and payments of sales orders, and the gateway settlement, against
// a real database.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/sales/errors.hpp"
#include "internal/sales/gateway/service.hpp"
#include "internal/sales/store.hpp"
#include "internal/sales/testsupport_checks.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace sales {
namespace {

using gateway::Service;

using test_checks::D;
using test_checks::Failure;

// Runs the repository and the gateway settlement against a fresh Postgres database for each test,
// and skips when no admin URL is set. SetUp wires pool, repository, core and service together and
// records confirmed order ids through a hook. The helpers insert shifts, orders and invoices by
// plain SQL, so a test can start from whatever state it needs. The tests then call the code with a
// transaction, the pool or null, and read the rows back as text. Shared counters keep the numbers
// unique within a test.
class Invoices : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, so the pool and service left
    // null here are not used.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("sales_invoices")));
    repo_ = std::make_shared<Repository>(pool_);
    // The local copy is captured by value, so the sequence callback holds its own share of the
    // pool and does not reach through the fixture.
    auto pool = pool_;
    auto core = std::make_shared<Core>(
        repo_,
        [pool](std::string_view key, date::year_month_day bucket, database::DBTX* db) {
          // With a handle the number is drawn on the caller's transaction; a null one draws on the
          // pool, outside of it.
          return seq::Next(db ? *db : *pool, key, bucket);
        },
        timeutil::JakartaClock());
    // Parallel tests settle from several threads, hence the lock around the shared list. The hook
    // captures this, so the service must not be used after the fixture is gone.
    core->WithOnConfirm([this](const Context&, int64_t order_id) {
      std::lock_guard<std::mutex> lock(hook_mu_);
      confirmed_.push_back(order_id);
    });
    service_ = std::make_shared<Service>(core);
    // No helper inserts this customer, so the fresh database has to come with it; orders and
    // invoices both point to it.
    customer_ = Id("SELECT id FROM customers WHERE code = 'CUS-000'");
  }

  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  // Copied into a string because the row is a temporary that ends with this statement.
  std::string Text(const std::string& sql, int64_t id) {
    return std::string(pool_->QueryRow(sql, id).Text(0));
  }
  int64_t Count(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }

  // A shift is always opened first and closed later, as the till does.
  int64_t Shift(bool open) {
    // Each shift gets a cashier of its own, numbered like the shift, so several shifts can stand
    // side by side without sharing an email or a cashier.
    const int n = ++shifts_;
    int64_t cashier = pool_
                          ->QueryRow(
                              "INSERT INTO users (name, email, password, role) VALUES ('Kasir', "
                              "'kasir' || $1::text || '@example.com', 'x', 'cashier') RETURNING id",
                              std::to_string(n))
                          .Int64(0);
    int64_t id = pool_
                     ->QueryRow(
                         "INSERT INTO cashier_shifts (shift_number, cashier_id) VALUES ('SHF-' || "
                         "$1::text, $2) RETURNING id",
                         std::to_string(n), cashier)
                     .Int64(0);
    if (!open) Close(id);
    return id;
  }
  void Close(int64_t shift) {
    pool_->Exec("UPDATE cashier_shifts SET status = 'closed', closed_at = now() WHERE id = $1",
                shift);
  }

  // The defaults describe a confirmed order of 10000 with nothing paid, so a test names only what
  // it varies. Amounts are texts that SQL casts to numeric, which keeps cents such as 20000.50
  // exact.
  struct OrderSpec {
    std::string status = "confirmed";
    std::string type = "regular";
    std::string total = "10000";
    std::string paid = "0";
    std::optional<std::string> remaining;  // the total less paid when unset
    std::optional<int64_t> shift;
  };
  int64_t Order(const OrderSpec& o) {
    // Worked out in decimals when unset: 20000.50 less 10000 gives 10000.50. A value that is set
    // is stored as it is, even if it does not fit the other two.
    std::string remaining =
        o.remaining ? *o.remaining : (D(o.total.c_str()) - D(o.paid.c_str())).String();
    return pool_
        ->QueryRow(
            "INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, "
            "total_amount, paid_amount, remaining_amount, shift_id) VALUES ('SO-' || $1::text, $2, "
            "CURRENT_DATE, $3, $4, $5::numeric, $6::numeric, $7::numeric, $8) RETURNING id",
            std::to_string(++orders_), customer_, o.status, o.type, o.total, o.paid, remaining,
            o.shift)
        .Int64(0);
  }

  // Leaving order unset makes an invoice with no order behind it. Remaining can be set on its own,
  // which is how a test gets an invoice of 25000 that has nothing paid and nothing remaining.
  struct InvoiceSpec {
    std::optional<int64_t> order;
    std::string status = "unpaid";
    std::string total = "10000";
    std::string paid = "0";
    std::optional<std::string> remaining;
    std::optional<std::string> snap_ref;
  };
  int64_t MakeInvoice(const InvoiceSpec& i) {
    std::string remaining =
        i.remaining ? *i.remaining : (D(i.total.c_str()) - D(i.paid.c_str())).String();
    return pool_
        ->QueryRow(
            "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, "
            "due_date, status, total_amount, paid_amount, remaining_amount, snap_order_ref) VALUES "
            "('INV-' || $1::text, $2, $3, CURRENT_DATE, CURRENT_DATE, $4, $5::numeric, "
            "$6::numeric, $7::numeric, $8) RETURNING id",
            std::to_string(++invoices_), i.order, customer_, i.status, i.total, i.paid, remaining,
            i.snap_ref)
        .Int64(0);
  }

  // The counter gives a new payment number on each call, so one invoice can be paid several times.
  // The amount is a fixed 1000, since the tests using it look at whether a row is stored and at
  // its columns, not at the invoice's balance.
  CreatePaymentParams Pay(int64_t invoice, const std::string& method = "cash") {
    CreatePaymentParams p;
    p.payment_number = "PAY-T-" + std::to_string(++payments_);
    p.payable_type = std::string(kPayableInvoice);
    p.payable_id = invoice;
    p.payment_date = "2026-01-15";
    p.amount = D("1000");
    p.payment_method = method;
    return p;
  }

  // status, paid, remaining of an order or an invoice row.
  std::string Amounts(const std::string& table, int64_t id) {
    // A bind parameter cannot stand for a table name, so it is joined into the text; callers pass
    // literals. The amounts print with the two decimals of their columns, so 10000 reads back as
    // 10000.00.
    return Text("SELECT status || ' ' || paid_amount::text || ' ' || remaining_amount::text FROM " +
                    table + " WHERE id = $1",
                id);
  }

  // The report's status is settlement throughout; tests vary the amount, the transaction id and
  // the payment type.
  GatewayReport Report(const char* gross, const std::string& txn = "txn-1",
                       const char* type = "bank_transfer") {
    return GatewayReport{D(gross), txn, "settlement", type};
  }
  // Reads the row's reference by id and then looks the invoice up by it, so the invoice must have
  // one. The result is a snapshot: later changes to the row do not reach it, which the settlement
  // tests use to play a caller with old data.
  Invoice ReadInvoice(int64_t id) {
    auto tx = pool_->Begin();
    const std::string ref(
        tx->QueryRow("SELECT snap_order_ref FROM invoices WHERE id = $1", id).Text(0));
    return repo_->InvoiceBySnapRef(tx.get(), ref);
  }
  // Hands out a copy made under the lock, so the comparison in the test needs no lock of its own.
  std::vector<int64_t> Confirmed() {
    std::lock_guard<std::mutex> lock(hook_mu_);
    return confirmed_;
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<Service> service_;
  int64_t customer_ = 0;
  int shifts_ = 0, orders_ = 0, invoices_ = 0, payments_ = 0;
  // Guards confirmed_, which the hook fills while settlements may run in parallel.
  std::mutex hook_mu_;
  // Order ids in the sequence they were confirmed; a second confirmation of one order would show
  // as a second entry.
  std::vector<int64_t> confirmed_;
};

// Each case pays one invoice twice, first by CreatePayment and then by CreateGatewayPayment, to
// show that both look at the shift. Of the four cases only the order on a closed shift is refused;
// without a shift, or without an order, there is nothing to check and the payment is stored.
TEST_F(Invoices, ShiftPreCheckRefusesPaymentsOnAClosedShiftThatTheTriggerLetsThrough) {
  struct Case {
    const char* name;
    std::optional<bool> shift_open;  // none: the order has no shift
    bool has_order;
    bool refused;
  } cases[] = {
      {"open shift", true, true, false},
      {"closed shift", false, true, true},
      {"order without shift", std::nullopt, true, false},
      {"invoice without order", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<int64_t> order;
    if (c.has_order) {
      OrderSpec o;
      o.type = "pos";
      if (c.shift_open) o.shift = Shift(true);
      order = Order(o);
      // Closed after the sale was rung up, as the till does.
      if (c.shift_open && !*c.shift_open) Close(*o.shift);
    }
    int64_t inv = MakeInvoice({.order = order});
    for (bool gateway : {false, true}) {
      // Counted anew for each payment, because rows from earlier cases stay in the table.
      const int64_t before = Count("SELECT count(*) FROM payments");
      auto tx = pool_->Begin();
      // Failure gives the error text, or an empty string when nothing was thrown. The commit
      // stands inside, so an error raised there would count as well.
      std::string err = Failure([&] {
        if (gateway) {
          // The transaction id is built from the invoice id, so no two cases share one and meet
          // the unique gateway index.
          repo_->CreateGatewayPayment(tx.get(), Pay(inv, "qris"), "midtrans",
                                      "pc-" + std::to_string(inv), "settlement");
        } else {
          repo_->CreatePayment(tx.get(), Pay(inv));
        }
        tx->Commit();
      });
      tx.reset();  // a refused payment leaves it open: rolled back before the count
      if (c.refused) {
        EXPECT_EQ(err, "invalid order status: cashier shift is closed");
        EXPECT_EQ(Count("SELECT count(*) FROM payments"), before);
      } else {
        EXPECT_EQ(err, "");
        EXPECT_EQ(Count("SELECT count(*) FROM payments"), before + 1);
      }
    }
    if (c.refused) {
      // The database guard alone lets an invoice payment through.
      EXPECT_NO_THROW(pool_->Exec(
          "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount, "
          "payment_method) VALUES ('PAY-RAW', $1, $2, CURRENT_DATE, 1, 'cash')",
          std::string(kPayableInvoice), inv));
    }
  }
}

// A payment locks the order's shift row before its number, and its insert
// checks the shift: a payment that comes while the shift is being closed
// waits for the close and is refused, and one behind a close that rolls back
// goes through. The insert itself locks no row, so it may follow a draw.
TEST_F(Invoices, PaymentBehindAShiftBeingClosedWaitsForTheClose) {
  // Both endings of the close go through the same steps; only the commit or rollback differs.
  for (bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "close commits" : "close rolls back");
    OrderSpec o;
    o.type = "pos";
    o.shift = Shift(true);
    const int64_t order = Order(o);
    const int64_t inv = MakeInvoice({.order = order});
    {
      // Shows that the insert alone leaves the shift row unlocked. While the payment's transaction
      // is open, another connection asks for the row with NOWAIT, which fails at once if somebody
      // holds it. The transaction then ends without a commit, so this payment is not in the count
      // further down.
      auto tx = pool_->Begin();
      repo_->CreatePayment(tx.get(), Pay(inv));
      std::thread([&] {
        EXPECT_NO_THROW(pool_->Exec(
            "SELECT id FROM cashier_shifts WHERE id = $1 FOR UPDATE NOWAIT", *o.shift));
      }).join();
    }
    // The update holds the shift's row lock until this transaction ends, and that is what the
    // payer runs into.
    auto closing = pool_->Begin();
    closing->Exec("UPDATE cashier_shifts SET status = 'closed', closed_at = now() WHERE id = $1",
                  *o.shift);
    std::string err;
    std::thread payer([&] {
      err = Failure([&] {
        auto tx = pool_->Begin();
        // This is the step that waits. Without it the insert would not block and would see the
        // shift as last committed, which is still open, and the payment would slip in ahead of the
        // close.
        repo_->LockOrderShift(*tx, order);
        database::EnterDraw(*tx);
        repo_->CreatePayment(tx.get(), Pay(inv));
        tx->Commit();
      });
    });
    // The close may end only after the payer is seen blocked. Otherwise the payer might start
    // after the close, and the test would pass without any waiting. The prefix picks out the lock
    // statement, so a wait somewhere else does not count.
    const bool waited =
        testdb::WaitForLockWaiters(*pool_, {.statement_prefix = "SELECT cs.id FROM sales_orders"});
    if (closed) {
      closing->Commit();
    } else {
      closing->Rollback();
    }
    // The payer writes err, so it may be read only after the join. The close has ended by then
    // whatever waited says; with the row still locked the join could hang.
    payer.join();
    EXPECT_TRUE(waited);
    const int64_t paid =
        Count("SELECT count(*) FROM payments WHERE payable_id = " + std::to_string(inv));
    if (closed) {
      EXPECT_EQ(err, "invalid order status: cashier shift is closed");
      EXPECT_EQ(paid, 0);
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(paid, 1);
    }
  }
}

// Reads the stored columns back as one joined text, so a single comparison covers them. Columns
// that may be null go through coalesce, since one null would turn the whole text null.
TEST_F(Invoices, PaymentRowsCarryTheirColumnsAndGatewayFields) {
  int64_t inv = MakeInvoice({});
  CreatePaymentParams p = Pay(inv, "transfer");
  p.notes = "catatan";
  int64_t plain = repo_->CreatePayment(nullptr, p);
  // A manual payment has an empty text for its gateway and not a null, which is why the expected
  // value has two bars next to each other before the last dash.
  EXPECT_EQ(Text("SELECT payment_number || '|' || payable_type || '|' || payable_id || '|' || "
                 "payment_date::text || '|' || amount::text || '|' || payment_method || '|' || "
                 "coalesce(notes, '-') || '|' || coalesce(created_by::text, '-') || '|' || gateway "
                 "|| '|' || coalesce(gateway_txn_id, '-') FROM payments WHERE id = $1",
                 plain),
            p.payment_number + "|App\\Models\\Invoice|" + std::to_string(inv) +
                "|2026-01-15|1000.00|transfer|catatan|-||-");
  // Empty gateway texts are stored as null and never meet the unique index.
  for (int i = 0; i < 2; ++i) {
    // The second round is the real check: two equal empty ids would clash in the index, while two
    // nulls do not.
    int64_t g = repo_->CreateGatewayPayment(nullptr, Pay(inv, "qris"), "midtrans", "", "");
    EXPECT_EQ(Text("SELECT gateway || '|' || coalesce(gateway_txn_id, 'null') || '|' || "
                   "coalesce(gateway_status, 'null') FROM payments WHERE id = $1",
                   g),
              "midtrans|null|null");
  }
}

// The refusal comes from the table's check constraint, so the test asks for the Postgres error
// code and the constraint name and not just for some failure.
TEST_F(Invoices, GatewayMethodIsRefusedAndLeavesNoRow) {
  int64_t inv = MakeInvoice({});
  auto tx = pool_->Begin();
  try {
    repo_->CreatePayment(tx.get(), Pay(inv, "gateway"));
    ADD_FAILURE() << "method gateway was stored";
  } catch (const std::exception& e) {
    const auto* pg = database::AsPgError(e);
    // Stops the test when the error is not a Postgres one, since the next two checks read through
    // pg.
    ASSERT_NE(pg, nullptr) << e.what();
    EXPECT_EQ(pg->Code(), database::kCheckViolation);
    EXPECT_EQ(pg->Constraint(), "payments_payment_method_check");
  }
  // Dropping the transaction rolls it back, so the zero below is read after the refused insert is
  // gone.
  tx.reset();
  EXPECT_EQ(Count("SELECT count(*) FROM payments"), 0);
}

// The paid amount grows up to the total and the remainder falls no lower than zero. Once fully
// paid, a draft or confirmed order becomes invoiced, while pending_approval, picking and shipped
// keep their status. A draft paid 4000 of 10000 stays a draft with 6000 left. In the last row 3000
// plus 15000 would be 18000, and the order stops at 10000.
TEST_F(Invoices, SettleOrderPayment) {
  struct Case {
    const char* status;
    const char* total;
    const char* paid;
    const char* amount;
    const char* after;  // status paid remaining
  } cases[] = {
      {"confirmed", "10000", "0", "10000", "invoiced 10000.00 0.00"},
      {"draft", "10000", "0", "10000", "invoiced 10000.00 0.00"},
      {"draft", "10000", "0", "4000", "draft 4000.00 6000.00"},
      {"pending_approval", "10000", "0", "10000", "pending_approval 10000.00 0.00"},
      {"shipped", "10000", "0", "10000", "shipped 10000.00 0.00"},
      {"picking", "10000", "2000", "8000", "picking 10000.00 0.00"},
      {"invoiced", "10000", "0", "10000", "invoiced 10000.00 0.00"},
      {"confirmed", "10000", "3000", "15000", "invoiced 10000.00 0.00"},  // caps and floors
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " +" + c.amount);
    int64_t order = Order({.status = c.status, .total = c.total, .paid = c.paid});
    repo_->SettleOrderPayment(nullptr, order, D(c.amount));
    EXPECT_EQ(Amounts("sales_orders", order), c.after);
  }
  // A settlement keeps shift and total and raises the paid amount: a closed
  // shift's sale is settled all the same.
  int64_t shift = Shift(true);
  // Inserted while the shift is open and settled after it has closed, unlike a payment row, which
  // the shift check would refuse at that point.
  int64_t order = Order({.status = "confirmed", .type = "pos", .shift = shift});
  Close(shift);
  EXPECT_NO_THROW(repo_->SettleOrderPayment(nullptr, order, D("10000")));
  EXPECT_EQ(Amounts("sales_orders", order), "invoiced 10000.00 0.00");
}

// The return value counts changed rows: 1 for unpaid and partial, 0 for the others, which keep
// status and amounts. Overdue is not among the open statuses here, so an overdue invoice stays
// unpaid.
TEST_F(Invoices, MarkInvoicePaidOnlyMovesOpenInvoices) {
  struct Case {
    const char* status;
    int64_t changed;
    const char* after;
  } cases[] = {
      {"unpaid", 1, "paid 10000.00 0.00"},     {"partial", 1, "paid 10000.00 0.00"},
      {"paid", 0, "paid 10000.00 0.00"},       {"cancelled", 0, "cancelled 0.00 0.00"},
      {"overdue", 0, "overdue 0.00 10000.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Each row must start with amounts that fit its status. Paid starts with 10000 paid, which
    // leaves 0; cancelled gets its 0 by hand, because total less paid would give 10000.
    std::string paid = std::string(c.status) == "paid" ? "10000" : "0";
    std::optional<std::string> remaining;
    if (std::string(c.status) == "cancelled") remaining = "0";
    int64_t inv = MakeInvoice({.status = c.status, .paid = paid, .remaining = remaining});
    // Set back by a day so that a touched row stands out: its stamp falls within the last hour
    // after a change and stays a day old when the invoice is left alone.
    pool_->Exec("UPDATE invoices SET updated_at = now() - interval '1 day' WHERE id = $1", inv);
    EXPECT_EQ(repo_->MarkInvoicePaid(nullptr, inv, D("10000")), c.changed);
    EXPECT_EQ(Amounts("invoices", inv), c.after);
    EXPECT_EQ(
        Text("SELECT (updated_at > now() - interval '1 hour')::text FROM invoices WHERE id = $1",
             inv),
        c.changed ? "true" : "false");
  }
}

// Unpaid, partial and overdue invoices all become cancelled with nothing remaining, but what was
// paid is kept: the partial one ends with 4000.00 paid and 0.00 remaining. Here overdue counts as
// open, unlike in MarkInvoicePaid.
TEST_F(Invoices, CancelOrderInvoicesLeavesPaidOnesAndOtherOrdersAlone) {
  struct Case {
    const char* status;
    const char* paid;
    const char* after;
  } cases[] = {
      {"unpaid", "0", "cancelled 0.00 0.00"},
      {"partial", "4000", "cancelled 4000.00 0.00"},
      {"overdue", "0", "cancelled 0.00 0.00"},
      {"paid", "10000", "paid 10000.00 0.00"},
  };
  // Two bystanders, one of another order and one with no order at all. They are checked after all
  // the cancellations, so an update not limited to the given order would show.
  int64_t other_order = Order({});
  int64_t other = MakeInvoice({.order = other_order});
  int64_t orphan = MakeInvoice({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    int64_t order = Order({});
    int64_t inv = MakeInvoice({.order = order, .status = c.status, .paid = c.paid});
    repo_->CancelOrderInvoices(nullptr, order);
    EXPECT_EQ(Amounts("invoices", inv), c.after);
  }
  EXPECT_EQ(Amounts("invoices", other), "unpaid 0.00 10000.00");
  EXPECT_EQ(Amounts("invoices", orphan), "unpaid 0.00 10000.00");
}

// Follows one order from having no invoice, through a paid one, to one that is open again. Both
// lookups throw "not found" when nothing matches and do not return an empty invoice.
TEST_F(Invoices, InvoicesOfAnOrder) {
  int64_t order = Order({});
  EXPECT_FALSE(repo_->InvoiceExistsForSO(*pool_, order));
  EXPECT_EQ(Failure([&] { repo_->InvoiceForOrder(nullptr, order); }), "not found");
  EXPECT_EQ(Failure([&] { repo_->OpenInvoiceForOrder(nullptr, order); }), "not found");

  CreateInvoiceParams p;
  p.invoice_number = "INV-X-1";
  p.sales_order_id = order;
  p.customer_id = customer_;
  p.invoice_date = "2026-01-15";
  p.due_date = "2026-02-14";
  p.status = "paid";
  // The parts do not add up to the total, 9000 and 990 against 9990.50, and are read back as
  // given: nothing here recomputes the total.
  p.subtotal = D("9000");
  p.tax_amount = D("990");
  p.total_amount = D("9990.50");
  p.paid_amount = D("9990.50");
  int64_t id = repo_->CreateInvoice(*pool_, p);
  EXPECT_TRUE(repo_->InvoiceExistsForSO(*pool_, order));

  Invoice inv = repo_->InvoiceForOrder(nullptr, order);
  EXPECT_EQ(inv.id, id);
  EXPECT_EQ(inv.sales_order_id, order);
  EXPECT_EQ(inv.customer_id, customer_);
  EXPECT_EQ(inv.invoice_number, "INV-X-1");
  EXPECT_EQ(inv.invoice_date, "2026-01-15");
  EXPECT_EQ(inv.due_date, "2026-02-14");
  EXPECT_EQ(inv.status, "paid");
  // The last 0 is the remaining amount, which was not set above: total and paid are both 9990.50.
  // Decimals print without trailing zeros here, unlike the texts that come from SQL.
  EXPECT_EQ(inv.subtotal.String() + " " + inv.tax_amount.String() + " " +
                inv.total_amount.String() + " " + inv.paid_amount.String() + " " +
                inv.remaining_amount.String(),
            "9000 990 9990.5 9990.5 0");
  EXPECT_FALSE(inv.snap_order_ref.has_value());
  // A paid invoice is no open one.
  EXPECT_EQ(Failure([&] { repo_->OpenInvoiceForOrder(nullptr, order); }), "not found");
  // Only the status changes and the amounts still say fully paid, so the open lookup goes by
  // status and not by what remains.
  pool_->Exec("UPDATE invoices SET status = 'partial' WHERE id = $1", id);
  EXPECT_EQ(repo_->OpenInvoiceForOrder(nullptr, order).id, id);

  // One invoice per order.
  p.invoice_number = "INV-X-2";
  auto tx = pool_->Begin();
  // The second invoice differs from the first only in its number, so the clash comes from the
  // order. 23505 is the Postgres code for a unique violation.
  std::string err = Failure([&] { repo_->CreateInvoice(*tx, p); });
  EXPECT_NE(err.find("23505"), std::string::npos) << err;
}

// A stored reference matches when it equals the one asked for or goes on from it with a dash.
// Asking for LB-INV-7-3 finds LB-INV-7-3-1700000000 but not LB-INV-7-30.
TEST_F(Invoices, InvoiceBySnapRefFindsExactAndSuffixedReferencesLowestIdFirst) {
  // A longer id without the dash comes first and must not match.
  MakeInvoice({.snap_ref = "LB-INV-7-30"});
  int64_t order = Order({});
  int64_t suffixed = MakeInvoice({.order = order, .snap_ref = "LB-INV-7-3-1700000000"});
  int64_t exact = MakeInvoice({.snap_ref = "LB-INV-7-3"});

  Invoice inv = repo_->InvoiceBySnapRef(nullptr, "LB-INV-7-3");
  // The suffixed row wins over the exact one because it was inserted first and has the lower id;
  // an exact match has no precedence.
  EXPECT_EQ(inv.id, suffixed);
  EXPECT_EQ(inv.sales_order_id, order);
  // The invoice comes back with the reference that was asked for, not with the longer one stored
  // in its row.
  EXPECT_EQ(inv.snap_order_ref, "LB-INV-7-3");

  // The reference is taken literally: "_" and "%" match only themselves.
  EXPECT_EQ(Failure([&] { repo_->InvoiceBySnapRef(nullptr, "LB_INV-7-3"); }), "not found");
  EXPECT_EQ(Failure([&] { repo_->InvoiceBySnapRef(nullptr, "LB%"); }), "not found");
  // The stored text holds an underscore, a percent sign and one backslash, the characters that are
  // special in an SQL LIKE pattern. It is found by the part before its dash, so each of them must
  // match as itself.
  int64_t odd = MakeInvoice({.snap_ref = "LB_%\\-1"});
  EXPECT_EQ(repo_->InvoiceBySnapRef(nullptr, "LB_%\\").id, odd);

  // With its reference gone the first row no longer matches and the exact one is next. That
  // invoice has no order, and the null reads back as sales_order_id 0.
  pool_->Exec("UPDATE invoices SET snap_order_ref = NULL WHERE id = $1", suffixed);
  inv = repo_->InvoiceBySnapRef(nullptr, "LB-INV-7-3");
  EXPECT_EQ(inv.id, exact);
  EXPECT_EQ(inv.sales_order_id, 0);
  EXPECT_EQ(Failure([&] { repo_->InvoiceBySnapRef(nullptr, "LB-INV-9-9"); }), "not found");
}

TEST_F(Invoices, GatewayReferencesAndTheProbeStamp) {
  int64_t inv = MakeInvoice({});
  pool_->Exec("UPDATE invoices SET updated_at = now() - interval '1 day' WHERE id = $1", inv);
  // A clock with zero offset puts the start of the day at midnight UTC, so the expiry read back in
  // UTC is 00:00 whatever zone the machine is in.
  repo_->SetInvoiceGatewayRef(
      nullptr, inv, "REF-1", std::string("gw-1"),
      timeutil::BusinessClock::FixedOffset({}).StartOfDay(
          date::year_month_day{date::year{2026}, date::March, date::day{2}}));
  // Passes neither a transaction id nor an expiry, and the row still shows gw-1 and the March date
  // afterwards: absent values leave the stored ones, while the reference is replaced.
  repo_->SetInvoiceGatewayRef(nullptr, inv, "REF-2", std::nullopt, std::nullopt);
  EXPECT_EQ(Text("SELECT snap_order_ref || '|' || gateway_transaction_id || '|' || "
                 "to_char(gateway_expires_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') || '|' || "
                 "(updated_at > now() - interval '1 hour')::text FROM invoices WHERE id = $1",
                 inv),
            "REF-2|gw-1|2026-03-02 00:00|true");

  repo_->SetInvoiceSnapRef(nullptr, inv, "REF-3");
  // Aged again because setting the references may have moved the stamp; from here on only the
  // probe can touch it.
  pool_->Exec("UPDATE invoices SET updated_at = now() - interval '1 day' WHERE id = $1", inv);
  // The probe stamp must leave updated_at alone. The sweep picks and orders invoices by that
  // column, so a probe that moved it would keep an old invoice from ever aging out.
  repo_->SetInvoiceSnapChecked(nullptr, inv);
  EXPECT_EQ(Text("SELECT snap_order_ref || '|' || (snap_last_checked_at > now() - interval '1 "
                 "hour')::text || '|' || (updated_at < now() - interval '1 hour')::text FROM "
                 "invoices WHERE id = $1",
                 inv),
            "REF-3|true|true");
}

// Each refused case breaks one rule of the sweep. Taken are unpaid or partial invoices with a
// gateway reference whose ecommerce order is not cancelled. The cases put the least gap between
// probes between 9 and 11 minutes, and the oldest change still accepted between 2 and 13 hours.
TEST_F(Invoices, SweepCandidates) {
  struct Case {
    const char* name;
    const char* order_type;
    const char* order_status;
    const char* invoice_status;
    bool snap_ref;
    const char* changed_ago;
    const char* probed_ago;  // nullptr: never probed
    bool taken;
  } cases[] = {
      {"probed 11 minutes ago", "ecommerce", "pending_approval", "unpaid", true, "2 hours",
       "11 minutes", true},
      {"never probed, partial", "ecommerce", "confirmed", "partial", true, "1 hour", nullptr, true},
      {"probed 9 minutes ago", "ecommerce", "pending_approval", "unpaid", true, "3 hours",
       "9 minutes", false},
      {"changed 13 hours ago", "ecommerce", "pending_approval", "unpaid", true, "13 hours", nullptr,
       false},
      {"no gateway reference", "ecommerce", "pending_approval", "unpaid", false, "1 hour", nullptr,
       false},
      {"paid", "ecommerce", "invoiced", "paid", true, "1 hour", nullptr, false},
      {"cancelled order", "ecommerce", "cancelled", "unpaid", true, "1 hour", nullptr, false},
      {"back-office order", "regular", "confirmed", "unpaid", true, "1 hour", nullptr, false},
  };
  std::vector<int64_t> want;  // oldest change first: the cases above are taken in this order
  for (const auto& c : cases) {
    int64_t order = Order({.status = c.order_status, .type = c.order_type});
    std::optional<std::string> ref;
    if (c.snap_ref) ref = std::string("LB-") + c.name;
    int64_t inv = MakeInvoice({.order = order, .status = c.invoice_status, .snap_ref = ref});
    // A null interval makes the whole difference null, so a case without a probe age keeps an
    // empty probe stamp.
    pool_->Exec(
        "UPDATE invoices SET updated_at = now() - $2::interval, snap_last_checked_at = now() - "
        "$3::interval WHERE id = $1",
        inv, std::string(c.changed_ago),
        c.probed_ago ? std::optional<std::string>(c.probed_ago) : std::nullopt);
    if (c.taken) want.push_back(inv);
  }
  std::vector<int64_t> got;
  // A limit of 0 still brings both matching invoices, so it does not mean an empty list.
  for (const auto& s : repo_->ListSnapSweepCandidates(0)) {
    got.push_back(s.invoice_id);
    EXPECT_GT(s.sales_order_id, 0);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(s.invoice_number.rfind("INV-", 0), 0u);
  }
  EXPECT_EQ(got, want);
  // With room for one, the older change is kept: 2 hours ago comes before 1 hour ago.
  auto one = repo_->ListSnapSweepCandidates(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].invoice_id, want[0]);
}

// ---- the gateway settlement ----

TEST_F(Invoices, SettlementBooksTheUnroundedRemainderAndConfirmsTheOrder) {
  // Order and invoice both have 10000 of 20000.50 paid, so 10000.50 remains. A report of 10001
  // matches that in whole units, and yet the payment is booked at 10000.50, which brings both rows
  // to exactly zero.
  int64_t order = Order({.status = "confirmed", .total = "20000.50", .paid = "10000"});
  int64_t inv = MakeInvoice({.order = order,
                             .status = "partial",
                             .total = "20000.50",
                             .paid = "10000",
                             .snap_ref = "LB-INV-1-1"});
  Invoice read = ReadInvoice(inv);

  // 10000 is not 10000.50 in whole units; nothing is written.
  auto tx = pool_->Begin();
  EXPECT_EQ(Failure([&] {
              service_->SettleGatewayPayment({}, *tx, read, "notification", Report("10000"));
            }),
            "gross_amount does not match invoice total: notification 10000, invoice 10000.5");
  // The new transaction replaces the refused one, which ends here without a commit. The payment
  // type is given with blanks and capitals to show that it is still stored as qris.
  tx = pool_->Begin();
  EXPECT_EQ(service_->SettleGatewayPayment({}, *tx, read, "notification",
                                           Report("10001", "txn-9", " QRIS ")),
            SettleOutcome::kSettled);

  // These reads go through the pool and the test does not commit, so they hold only because
  // SettleGatewayPayment commits the transaction it is given.
  EXPECT_EQ(Amounts("invoices", inv), "paid 20000.50 0.00");
  EXPECT_EQ(Amounts("sales_orders", order), "invoiced 20000.50 0.00");
  EXPECT_EQ(Count("SELECT count(*) FROM payments"), 1);
  // The payment number carries year and month without the dash and a sequence that begins at 1 in
  // a fresh database: on 2026-01-15 it is PAY-202601-000001. The day comes from the Jakarta clock,
  // the same one the core was built with.
  std::string today = timeutil::BusinessClock::FormatDate(timeutil::JakartaClock().Today());
  std::string month = today.substr(0, 4) + today.substr(5, 2);
  EXPECT_EQ(Text("SELECT payment_number || '|' || payable_type || '|' || payable_id || '|' || "
                 "payment_date::text || '|' || amount::text || '|' || payment_method || '|' || "
                 "notes || '|' || coalesce(created_by::text, 'none') || '|' || gateway || '|' || "
                 "gateway_txn_id || '|' || gateway_status FROM payments WHERE payable_id = $1",
                 inv),
            "PAY-" + month + "-000001|App\\Models\\Invoice|" + std::to_string(inv) + "|" + today +
                "|10000.50|qris|Midtrans txn-9|none|midtrans|txn-9|settlement");
  EXPECT_EQ(Confirmed(), std::vector<int64_t>{order});
}

TEST_F(Invoices, SettlementOfAnInvoiceWithNothingRemainingReconcilesAgainstItsTotal) {
  // Nothing remains although nothing was paid, so the remainder gives no amount to compare with.
  // The report of 25000 is held against the total, and that is what gets booked.
  int64_t inv =
      MakeInvoice({.status = "unpaid", .total = "25000", .remaining = "0", .snap_ref = "LB-ZERO"});
  const Invoice seen = ReadInvoice(inv);
  auto tx = pool_->Begin();
  EXPECT_EQ(service_->SettleGatewayPayment({}, *tx, seen, "sweeper", Report("25000")),
            SettleOutcome::kSettled);
  // The report's default type, bank_transfer, is stored as the method transfer.
  EXPECT_EQ(
      Text("SELECT amount::text || ' ' || payment_method FROM payments WHERE payable_id = $1", inv),
      "25000.00 transfer");
  // No order: nothing to confirm.
  EXPECT_TRUE(Confirmed().empty());
}

// Judged on the invoice as it is under the lock, not as the caller read it:
// paid or overdue meanwhile books nothing, cancelled meanwhile is written off.
TEST_F(Invoices, SettlementOfAClosedInvoiceBooksNothing) {
  const std::pair<const char*, SettleOutcome> cases[] = {
      {"paid", SettleOutcome::kAlreadySettled},
      {"cancelled", SettleOutcome::kWrittenOff},
      {"overdue", SettleOutcome::kAlreadySettled},
  };
  for (const auto& [status, outcome] : cases) {
    SCOPED_TRACE(status);
    int64_t order = Order({});
    int64_t inv =
        MakeInvoice({.order = order, .status = status, .snap_ref = std::string("LB-C-") + status});
    Invoice read = ReadInvoice(inv);
    // Changes the caller's copy only; the row keeps its closed status. A settlement that went by
    // this copy would book a payment, so the outcome shows that the row is read again.
    read.status = "unpaid";  // read before another caller closed it
    auto tx = pool_->Begin();
    EXPECT_EQ(service_->SettleGatewayPayment({}, *tx, read, "provider",
                                             Report("10000", std::string("t-") + status)),
              outcome);
    // The order is untouched as well: still confirmed, with its full 10000 remaining.
    EXPECT_EQ(Amounts("sales_orders", order), "confirmed 0.00 10000.00");
  }
  EXPECT_EQ(Count("SELECT count(*) FROM payments"), 0);
  EXPECT_TRUE(Confirmed().empty());
}

TEST_F(Invoices, SettlementOnAClosedShiftIsRefusedAndWritesNothing) {
  int64_t shift = Shift(true);
  int64_t order = Order({.status = "confirmed", .type = "pos", .shift = shift});
  int64_t inv = MakeInvoice({.order = order, .snap_ref = "LB-POS"});
  // The shift closes after the sale and before the gateway reports, so the payment comes too late
  // for it.
  Close(shift);
  const Invoice seen = ReadInvoice(inv);
  auto tx = pool_->Begin();
  EXPECT_EQ(Failure([&] {
              service_->SettleGatewayPayment({}, *tx, seen, "notification", Report("10000"));
            }),
            "invalid order status: cashier shift is closed");
  // The settlement's transaction is still open here and these reads go through the pool, so they
  // show that nothing was committed.
  EXPECT_EQ(Amounts("invoices", inv), "unpaid 0.00 10000.00");
  EXPECT_EQ(Count("SELECT count(*) FROM payments"), 0);
  EXPECT_TRUE(Confirmed().empty());
}

// Eight threads settle with the same unpaid snapshot. One books the payment; the other seven must
// find the invoice paid and return kAlreadySettled, without an error.
TEST_F(Invoices, ParallelSettlementsOfOneInvoiceBookOnce) {
  constexpr int kCallers = 8;
  int64_t order = Order({.status = "confirmed"});
  int64_t inv = MakeInvoice({.order = order, .snap_ref = "LB-PAR"});
  Invoice read = ReadInvoice(inv);
  std::atomic<int> settled{0}, already{0}, failed{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    // The index is captured by value, because the loop changes it while the threads are already
    // running.
    callers.emplace_back([&, i] {
      try {
        // Each caller needs a transaction of its own to compete for the row. The number in the
        // transaction id is 0 for callers 0, 2, 4 and 6 and the caller's own index for 1, 3, 5 and
        // 7, so both equal and different ids are in the race.
        auto tx = pool_->Begin();
        // Half report one transaction id twice over, half a transaction of
        // their own.
        auto outcome = service_->SettleGatewayPayment(
            {}, *tx, read, "notification", Report("10000", "txn-" + std::to_string(i % 2 * i)));
        (outcome == SettleOutcome::kSettled ? settled : already)++;
      } catch (const std::exception&) {
        // Counted inside the thread, since an exception that leaves a thread function ends the
        // whole process.
        failed++;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(settled.load(), 1);
  EXPECT_EQ(already.load(), kCallers - 1);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM payments"), 1);
  EXPECT_EQ(Amounts("sales_orders", order), "invoiced 10000.00 0.00");
  // Exactly one entry: the seven that came late must not confirm the order again.
  EXPECT_EQ(Confirmed(), std::vector<int64_t>{order});
}

TEST_F(Invoices, OneGatewayTransactionOfferedTwiceBooksOnce) {
  // The same transaction reaches two invoices (one re-issued under another
  // reference); the unique gateway index keeps the second from booking it.
  int64_t first_order = Order({});
  int64_t second_order = Order({});
  int64_t first = MakeInvoice({.order = first_order, .snap_ref = "LB-A"});
  int64_t second = MakeInvoice({.order = second_order, .snap_ref = "LB-B"});
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<SettleOutcome> outcomes(2);
  std::vector<std::thread> callers;
  const int64_t ids[2] = {first, second};
  // Both invoices are read before either thread starts, so each settlement begins with an unpaid
  // one.
  std::vector<Invoice> reads = {ReadInvoice(first), ReadInvoice(second)};
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&, i] {
      auto tx = pool_->Begin();
      outcomes[i] =
          service_->SettleGatewayPayment({}, *tx, reads[i], "sweeper", Report("10000", "dup"));
    });
  }
  for (auto& t : callers) t.join();
  // Either thread may win, so the index is taken from the outcomes. If neither had settled, this
  // would give 1 and the next check would fail.
  const int winner = outcomes[0] == SettleOutcome::kSettled ? 0 : 1;
  EXPECT_EQ(outcomes[winner], SettleOutcome::kSettled);
  EXPECT_EQ(outcomes[1 - winner], SettleOutcome::kAlreadySettled);
  EXPECT_EQ(Count("SELECT count(*) FROM payments WHERE gateway_txn_id = 'dup'"), 1);
  // The loser marked nothing paid and confirmed nothing.
  EXPECT_EQ(Amounts("invoices", ids[1 - winner]), "unpaid 0.00 10000.00");
  EXPECT_EQ(Confirmed(), std::vector<int64_t>{winner == 0 ? first_order : second_order});
  // Delivered again later, after the winner committed.
  auto tx = pool_->Begin();
  // No race is left at this point. The loser's invoice is still unpaid, so it is the transaction
  // id already booked on the other invoice that makes the answer kAlreadySettled.
  EXPECT_EQ(service_->SettleGatewayPayment({}, *tx, reads[1 - winner], "notification",
                                           Report("10000", "dup")),
            SettleOutcome::kAlreadySettled);
  EXPECT_EQ(Count("SELECT count(*) FROM payments"), 1);
}

}  // namespace
}  // namespace sales
