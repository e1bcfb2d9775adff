// Payments against invoices: POST /invoices/{id}/pay, POST
// /payments/{id}/partial and PayInvoice as the collection sheets call it; the
// invoice, its order and the payment row move together or not at all.
#include <future>
#include <set>

#include "internal/finance/errors.hpp"
#include "internal/finance/invoices/pgtest_fixture.hpp"

namespace finance::testing {
namespace {

// Seeds invoices and orders straight into the database, pays them through the real routes or a
// direct service call, then reads the rows back to check that invoice, order and payment agree.
// InvoiceRow and the inherited Order set the starting state, Pay and Body build the request, and
// InvoiceText, OrderText and PaymentRows read the outcome. Each test starts on a fresh database,
// so row counts and payment numbers can be checked as absolute values. The business date comes
// from now_, which has to be set before the payment whose date or number depends on it.
class Payments : public FinanceDB {
 protected:
  // An invoice written as the sales subsystem would, for an order or none,
  // with a fixed updated_at in the past.
  int64_t InvoiceRow(std::optional<int64_t> order, const std::string& total,
                     const std::string& status = "unpaid", const std::string& paid = "0") {
    // The number is the row count plus one, so it stays unique only while no invoice is deleted.
    // Remaining is computed as total minus paid: total 50 with paid 50 leaves 0. Status is stored
    // as given and is not checked against the amounts.
    return pool_
        ->QueryRow(
            "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, "
            "due_date, status, total_amount, paid_amount, remaining_amount, updated_at) VALUES "
            "('INV-T-' || (SELECT count(*) + 1 FROM invoices)::text, $1, $2, DATE '2027-01-01', "
            "DATE '2027-01-31', $3, $4::numeric, $5::numeric, $4::numeric - $5::numeric, "
            "TIMESTAMPTZ '2027-01-01 00:00:00+00') RETURNING id",
            order, customer_, status, total, paid)
        .Int64(0);
  }
  // A negative user stands for staff_, while 0 reaches Call as a request without a token. An empty
  // key is replaced by a newly made one, so repeated calls count as separate payments; a test that
  // wants a replay has to pass the same key itself.
  Answer Pay(int64_t invoice, const std::string& body, const std::string& key = "",
             int64_t user = -1) {
    return Call("POST", "/invoices/" + std::to_string(invoice) + "/pay", user < 0 ? staff_ : user,
                body, key.empty() ? Key("pay") : key);
  }
  // Amount and reference are spliced in as raw JSON, which lets a case send a number (10), a
  // string ("\"0.994\"") or null. The method is always put in quotes here, so a body without a
  // method has to be written out by hand.
  static std::string Body(const std::string& amount, const std::string& method = "transfer",
                          const std::string& reference = "\"TRF-1\"") {
    return R"({"amount":)" + amount + R"(,"payment_method":")" + method +
           R"(","reference_number":)" + reference + "}";
  }
  // A bind parameter cannot name a column, so the name is joined into the SQL and has to be a
  // literal from the test. The cast to text keeps the scale of the column: 100 reads back as
  // 100.00.
  std::string InvoiceText(int64_t id, const char* column) {
    return std::string(
        pool_->QueryRow(std::string("SELECT ") + column + "::text FROM invoices WHERE id = $1", id)
            .Text(0));
  }
  int64_t PaymentRows() { return pool_->QueryRow("SELECT count(*) FROM payments").Int64(0); }
};

// Sends one bad request after another at the same open invoice and checks the tables once at the
// end. A single case that got through would therefore show in the final counts and amounts, even
// if its own status looked right.
TEST_F(Payments, PayRouteRefusesBeforeWritingAnything) {
  const int64_t order = Order("confirmed", "100");
  // Goes through the service rather than InvoiceRow, which moves the order from confirmed to
  // invoiced. That is why the order is expected to read invoiced after the refusals.
  const int64_t open = service_->CreateInvoice(order).id;
  const int64_t paid = InvoiceRow(std::nullopt, "50", "paid", "50");
  const int64_t cancelled = InvoiceRow(std::nullopt, "50", "cancelled");
  // Taken from the error itself, so the expected message follows any change to its wording.
  const std::string method = ErrInvalidPaymentMethod.text;
  struct Case {
    const char* name;
    std::string path_id;
    std::string body;
    int status;
    std::string message;
  };
  const std::string id = std::to_string(open);
  // A blank or absent reference gives 422, a bad amount or method 400, an id that matches nothing
  // or is no number 404, and too large an amount 409. The open invoice has 100 left, so 101 and
  // 100.01 both exceed it. Methods are matched with case: cash is accepted elsewhere in these
  // tests, Cash is not.
  const Case cases[] = {
      {"blank reference", id, Body("10", "cash", "\"  \\t\""), 422, "reference_number is required"},
      {"reference of Unicode spaces", id, Body("10", "cash", "\"\u00a0\u3000\""), 422,
       "reference_number is required"},
      {"no reference", id, R"({"amount":10,"payment_method":"cash"})", 422,
       "reference_number is required"},
      {"null reference", id, Body("10", "cash", "null"), 422, "reference_number is required"},
      {"amount below one", id, Body("0.50"), 400, "amount must be >= 1"},
      {"amount as text below one", id, Body("\"0.994\""), 400, "amount must be >= 1"},
      {"capital method", id, Body("10", "Cash"), 400, method},
      {"gateway method", id, Body("10", "gateway"), 400, method},
      {"no method", id, R"({"amount":10,"reference_number":"R"})", 400, method},
      {"unknown invoice", "987654", Body("10"), 404, "Not found"},
      {"id that is no number", "abc", Body("10"), 404, "Not found"},
      {"paid invoice", std::to_string(paid), Body("10"), 400, "invoice is not payable"},
      {"cancelled invoice", std::to_string(cancelled), Body("10"), 400, "invoice is not payable"},
      {"one unit too much", id, Body("101"), 409, "Jumlah pembayaran melebihi sisa tagihan"},
      {"a cent too much", id, Body("\"100.01\""), 409, "Jumlah pembayaran melebihi sisa tagihan"},
      {"malformed amount", id, Body("\"ten\""), 400, "Request body is not in the expected format."},
      {"notes beyond 10,000 characters", id,
       R"({"amount":10,"payment_method":"cash","reference_number":"R","notes":")" +
           std::string(10001, 'n') + "\"}",
       400, "One of the submitted values is too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a key of its own, so its answer comes from the handler and not from an answer
    // stored for an earlier case.
    Answer a = Call("POST", "/invoices/" + c.path_id + "/pay", staff_, c.body, Key(c.name));
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Message(), c.message);
  }
  EXPECT_EQ(PaymentRows(), 0);
  EXPECT_EQ(InvoiceText(open, "status"), "unpaid");
  // Two decimals because this is the numeric column as text; answers over HTTP carry the shorter
  // form, such as 100.
  EXPECT_EQ(InvoiceText(open, "remaining_amount"), "100.00");
  EXPECT_EQ(OrderText(order, "paid_amount"), "0.00");
  EXPECT_EQ(OrderText(order, "status"), "invoiced");
  // Nothing drawn from the payment counter either.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM document_number_sequences WHERE prefix = 'pay'")
                .Int64(0),
            0);
}

// Runs one payment per case, each on a new invoice, and compares the answer, the invoice, the
// order and the payment row. A full payment turns draft, confirmed and invoiced orders to paid,
// but shipped and delivered ones keep their status. A part payment changes the order's amounts and
// leaves its status alone.
TEST_F(Payments, ClearingPaymentMovesInvoiceAndOrder) {
  struct Case {
    const char* order_status;  // "" for an invoice without an order
    const char* amount;
    const char* invoice_status;
    const char* remaining;
    const char* order_after;
  };
  const Case cases[] = {
      {"confirmed", "100", "paid", "0", "paid"},
      {"invoiced", "100", "paid", "0", "paid"},
      {"draft", "100", "paid", "0", "paid"},
      {"shipped", "100", "paid", "0", "shipped"},
      {"delivered", "100", "paid", "0", "delivered"},
      {"invoiced", "40", "partial", "60", "invoiced"},
      {"", "100", "paid", "0", ""},
  };
  // The business day is 1 February in Jakarta while UTC still reads 31 January.
  now_.store(date::sys_days(date::year{2027} / 1 / 31) + std::chrono::hours(18));
  // Counts the payments made so far, because the number sequence runs on across the cases: the
  // first is PAY-202702-000001 and the seventh PAY-202702-000007.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.order_status) + " " + c.amount);
    ++n;
    std::optional<int64_t> order;
    // An empty status leaves order unset, so the invoice is stored with a null sales_order_id.
    if (*c.order_status) order = Order(c.order_status, "100");
    const int64_t inv = InvoiceRow(order, "100");
    // The reference has spaces around it on purpose: it is not blank, so it has to be accepted,
    // and the stored value is compared with the spaces still there.
    Answer a = Pay(inv, Body(c.amount, "transfer", "\" TRF-9 \""));
    // A fatal check, since the reads below mean nothing without a payment. It ends the whole test,
    // including the cases that remain.
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.Data().at("id").as_int64(), inv);
    EXPECT_EQ(a.Text("status"), c.invoice_status);
    EXPECT_EQ(a.Text("paid_amount"), c.amount);
    EXPECT_EQ(a.Text("remaining_amount"), c.remaining);
    // The invoice as locked: updated_at from before the payment.
    EXPECT_EQ(a.Text("updated_at"), "2027-01-01T00:00:00Z");
    // The row does get a new updated_at, although the answer above still shows the old one.
    EXPECT_NE(InvoiceText(inv, "updated_at"), "2027-01-01 00:00:00+00");
    EXPECT_FALSE(a.Data().contains("items"));
    EXPECT_EQ(InvoiceText(inv, "status"), c.invoice_status);
    if (order) {
      EXPECT_EQ(OrderText(*order, "status"), c.order_after);
      // Parsing and printing drops the trailing zeros of the column, so 40.00 from the database
      // can be compared with the 40 of the case.
      EXPECT_EQ(decimal::Decimal::Parse(OrderText(*order, "paid_amount")).String(), c.amount);
      EXPECT_EQ(decimal::Decimal::Parse(OrderText(*order, "remaining_amount")).String(),
                c.remaining);
    }
    // Looking up by payable_id alone is enough, because each case pays its own new invoice exactly
    // once.
    auto p = pool_->QueryRow(
        "SELECT payment_number, payable_type, payable_id, payment_date::text, amount::text, "
        "payment_method, reference_number, bank_name IS NULL, created_by IS NULL FROM payments "
        "WHERE payable_id = $1",
        inv);
    char number[32];
    // Month and date follow Jakarta: 18:00 UTC on 31 January is 01:00 on 1 February there, hence
    // 202702 and 2027-02-01 rather than January.
    std::snprintf(number, sizeof number, "PAY-202702-%06d", n);
    EXPECT_EQ(p.Text(0), number);
    EXPECT_EQ(p.Text(1), "App\\Models\\Invoice");
    EXPECT_EQ(p.Int64(2), inv);
    EXPECT_EQ(p.Text(3), "2027-02-01");
    EXPECT_EQ(decimal::Decimal::Parse(p.Text(4)).String(), c.amount);
    EXPECT_EQ(p.Text(5), "transfer");
    EXPECT_EQ(p.Text(6), " TRF-9 ");  // untrimmed
    EXPECT_TRUE(p.Bool(7));
    // The pay route leaves created_by empty even though staff_ is signed in; the partial route
    // below does record its caller.
    EXPECT_TRUE(p.Bool(8));
  }
  // The invoice without an order touched none.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM sales_orders WHERE paid_amount > 0").Int64(0), 6);
}

TEST_F(Payments, OverdueInvoicePaidInPartBecomesPartial) {
  const int64_t inv = InvoiceRow(std::nullopt, "300", "overdue");
  Answer a = Pay(inv, Body("\"120.5\"", "giro"));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.Text("status"), "partial");
  EXPECT_EQ(a.Text("remaining_amount"), "179.5");
  // And a second payment of exactly what is left clears it.
  Answer b = Pay(inv, Body("\"179.50\"", "cheque"));
  ASSERT_EQ(b.status, 200) << b.raw;
  EXPECT_EQ(b.Text("status"), "paid");
  EXPECT_EQ(b.Text("paid_amount"), "300");
  // Nothing is left to pay, so an amount of 1 is also too much. The message shows that the status
  // is judged before the amount.
  EXPECT_EQ(Pay(inv, Body("1")).Message(), "invoice is not payable");
}

// Pays 100 of 500 by the pay route, then adds 150 by naming that first payment, which leaves 250
// paid and 250 open. The rest checks what the partial route refuses and that those refusals leave
// the 250 unchanged.
TEST_F(Payments, PartialRouteRecordsAFurtherInstalment) {
  const int64_t order = Order("confirmed", "500");
  const int64_t inv = service_->CreateInvoice(order).id;
  ASSERT_EQ(Pay(inv, Body("100")).status, 200);
  // The answer to a pay request describes the invoice, so the id of the payment has to come from
  // the table.
  const int64_t first =
      pool_->QueryRow("SELECT id FROM payments WHERE payable_id = $1", inv).Int64(0);

  Answer a = Call("POST", "/payments/" + std::to_string(first) + "/partial", staff_,
                  R"({"amount":"150","notes":"second"})", Key("partial"));
  ASSERT_EQ(a.status, 201) << a.raw;
  const auto& d = a.Data();
  // The request names no method, and cash is what the route fills in.
  EXPECT_EQ(a.Text("payment_method"), "cash");
  EXPECT_EQ(a.Text("amount"), "150");
  EXPECT_EQ(a.Text("payable_type"), "App\\Models\\Invoice");
  EXPECT_EQ(d.at("payable_id").as_int64(), inv);
  EXPECT_EQ(a.Text("notes"), "second");
  // The second number of January: the 100 paid before took 000001 from the same sequence.
  EXPECT_EQ(a.Text("payment_number"), "PAY-202701-000002");
  EXPECT_EQ(a.Text("payment_date"), "2027-01-15");
  EXPECT_EQ(d.at("created_by").as_int64(), staff_);
  // These keys have to be present with a null value, whereas those in the next list must be
  // missing from the answer altogether.
  for (const char* null_key : {"bank_name", "bank_account", "reference_number", "proof_url"}) {
    EXPECT_TRUE(d.at(null_key).is_null()) << null_key;
  }
  for (const char* absent :
       {"payable_label", "customer_name", "store_id", "store_name", "order_type"}) {
    EXPECT_FALSE(d.contains(absent)) << absent;
  }
  auto row = pool_->QueryRow(
      "SELECT created_by, payment_method, bank_name IS NULL AND bank_account IS NULL AND "
      "reference_number IS NULL FROM payments WHERE id = $1",
      d.at("id").as_int64());
  EXPECT_EQ(row.Int64(0), staff_);
  EXPECT_EQ(row.Text(1), "cash");
  EXPECT_TRUE(row.Bool(2));
  EXPECT_EQ(InvoiceText(inv, "paid_amount"), "250.00");
  EXPECT_EQ(InvoiceText(inv, "status"), "partial");
  EXPECT_EQ(OrderText(order, "remaining_amount"), "250.00");

  // Earlier payments of other kinds find no invoice to pay.
  struct Case {
    const char* kind;
    int status;
    const char* message;
  };
  // The kind has to match App\Models\Invoice in full; the short form invoice is refused like a
  // sales order.
  const Case cases[] = {
      {"invoice", 409, "payable type does not support additional payments"},
      {"sales_order", 409, "payable type does not support additional payments"},
      {"App\\Models\\SalesOrder", 409, "payable type does not support additional payments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // payable_id is the id of a real invoice that still has 250 open, so only the kind can be the
    // cause of the refusal.
    const int64_t other = pool_
                              ->QueryRow(
                                  "INSERT INTO payments (payment_number, payable_type, payable_id, "
                                  "payment_date, amount, payment_method) VALUES ('OLD-' || $1, $1, "
                                  "$2, DATE '2027-01-02', 10, 'cash') RETURNING id",
                                  std::string(c.kind), inv)
                              .Int64(0);
    Answer r = Call("POST", "/payments/" + std::to_string(other) + "/partial", staff_,
                    R"({"amount":10})", Key(c.kind));
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(r.Message(), c.message);
  }
  Answer unknown =
      Call("POST", "/payments/987654/partial", staff_, R"({"amount":10})", Key("unknown"));
  EXPECT_EQ(unknown.status, 404);
  // 500 less 250 leaves 250, so 251 is one too much.
  Answer too_much = Call("POST", "/payments/" + std::to_string(first) + "/partial", staff_,
                         R"({"amount":251})", Key("too much"));
  EXPECT_EQ(too_much.Message(), "Jumlah pembayaran melebihi sisa tagihan");
  Answer bad_method = Call("POST", "/payments/" + std::to_string(first) + "/partial", staff_,
                           R"({"amount":5,"payment_method":"Cash"})", Key("bad method"));
  EXPECT_EQ(bad_method.Message(), ErrInvalidPaymentMethod.text);
  EXPECT_EQ(InvoiceText(inv, "paid_amount"), "250.00");
}

// Calls the service without HTTP, so no signed-in user or idempotency key is involved and
// created_by stays null. Paying 30000 of 80000 leaves 50000 on both the invoice and the order.
TEST_F(Payments, CollectionSheetsCallPayInvoiceInProcess) {
  const int64_t order = Order("invoiced", "80000");
  const int64_t inv = InvoiceRow(order, "80000");
  PaymentInput in;
  in.amount = decimal::Decimal::Parse("30000");
  in.payment_method = "cash";
  in.reference_number = "LHPP-202701-0001";
  in.notes = "LHPP LHPP-202701-0001 \u2014 DO-7";
  Invoice after = service_->PayInvoice(inv, in);
  EXPECT_EQ(after.status, "partial");
  EXPECT_EQ(after.remaining_amount.String(), "50000");
  auto p = pool_->QueryRow(
      "SELECT payable_type, payment_method, reference_number, notes, bank_name IS NULL AND "
      "bank_account IS NULL AND created_by IS NULL FROM payments WHERE payable_id = $1",
      inv);
  EXPECT_EQ(p.Text(0), "App\\Models\\Invoice");
  EXPECT_EQ(p.Text(1), "cash");
  EXPECT_EQ(p.Text(2), "LHPP-202701-0001");
  EXPECT_EQ(p.Text(3), "LHPP LHPP-202701-0001 \u2014 DO-7");
  EXPECT_TRUE(p.Bool(4));
  EXPECT_EQ(OrderText(order, "remaining_amount"), "50000.00");

  // Their errors come back as the values themselves.
  struct Case {
    const char* name;
    int64_t invoice;
    const char* amount;
    const errors::Kind* kind;
  };
  // The amount tried against this invoice equals its total, so the cancelled status alone has to
  // stop it.
  const int64_t cancelled = InvoiceRow(std::nullopt, "10", "cancelled");
  const Case cases[] = {{"overpayment", inv, "50000.01", &ErrOverpayment},
                        {"unknown invoice", 987654, "10", &ErrNotFound},
                        {"not payable", cancelled, "10", &ErrInvoiceNotPayable}};
  // Only the amount changes between cases; method, reference and notes remain those of the payment
  // that succeeded. 50000.01 is one hundredth over what is left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in.amount = decimal::Decimal::Parse(c.amount);
    try {
      service_->PayInvoice(c.invoice, in);
      // Reached only when the call returns without throwing, which would mean that the payment
      // went through.
      ADD_FAILURE() << "paid";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, *c.kind)) << e.what();
    }
  }
  EXPECT_EQ(PaymentRows(), 1);
}

// Two payments of 60 race for an invoice of 100. Whichever comes second must see 40 left and be
// refused; if both worked from the old balance, 120 would be taken.
TEST_F(Payments, ParallelPaymentsNeverBothFit) {
  const int64_t order = Order("invoiced", "100");
  const int64_t inv = InvoiceRow(order, "100");
  // Made once before the threads start, so both requests carry the same token and neither spends
  // time creating one.
  const std::string bearer = Bearer(staff_);
  std::promise<void> go;
  // Both senders wait on this future, so they are released together by go.set_value() instead of
  // one finishing while the other thread is still starting.
  std::shared_future<void> start = go.get_future().share();
  auto send = [&](std::string key) {
    start.wait();
    testhttp::Call c;
    c.method = "POST";
    c.target = "/api/v1/invoices/" + std::to_string(inv) + "/pay";
    c.headers = {
        {"Authorization", bearer}, {"Content-Type", "application/json"}, {"Idempotency-Key", key}};
    c.body = Body("60");
    return testhttp::Do(server_->Port(), c).status;
  };
  // The keys differ, so the second request counts as a payment in its own right and not as a
  // repeat of the first.
  auto a = std::async(std::launch::async, send, Key("a"));
  auto b = std::async(std::launch::async, send, Key("b"));
  go.set_value();
  // A multiset ignores order, because either thread may win.
  EXPECT_EQ((std::multiset<int>{a.get(), b.get()}), (std::multiset<int>{200, 409}));
  EXPECT_EQ(PaymentRows(), 1);
  EXPECT_EQ(InvoiceText(inv, "paid_amount"), "60.00");
  EXPECT_EQ(OrderText(order, "paid_amount"), "60.00");
}

// Sends the same payment twice under one key and expects the stored answer byte for byte, with one
// payment row and 10.00 paid rather than 20.00. The second half fixes the order of the checks:
// first the key, then the permission.
TEST_F(Payments, IdempotencyKeyReplaysAndIsRequiredFirst) {
  const int64_t inv = InvoiceRow(std::nullopt, "100");
  const std::string key = Key("same");
  Answer first = Pay(inv, Body("10"), key);
  ASSERT_EQ(first.status, 200) << first.raw;
  Answer again = Pay(inv, Body("10"), key);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.raw, first.raw);
  EXPECT_EQ(PaymentRows(), 1);
  EXPECT_EQ(InvoiceText(inv, "paid_amount"), "10.00");

  // Without a key the guard answers before the permission check.
  const std::string routes[] = {"/invoices/" + std::to_string(inv) + "/pay", "/payments/1/partial"};
  for (const std::string& route : routes) {
    // nobody_ is signed in but may not pay. Getting 422 rather than 403 for this user shows that
    // the missing key is noticed first.
    for (int64_t user : {staff_, nobody_}) {
      SCOPED_TRACE(route + " by " + std::to_string(user));
      Answer a = Call("POST", route, user, Body("10"));
      EXPECT_EQ(a.status, 422) << a.raw;
      EXPECT_EQ(a.Message(), "Idempotency-Key header is required");
    }
    // With a key, a caller without the permission is refused.
    EXPECT_EQ(Call("POST", route, nobody_, Body("10"), Key("nobody" + route)).status, 403);
  }
  EXPECT_EQ(PaymentRows(), 1);
}

// Invoicing and collecting an order of a till whose shift has closed since:
// neither the status change nor the moved amounts meet the closed-shift guard.
TEST_F(Payments, OrderOfAClosedShiftIsInvoicedAndPaid) {
  const int64_t shift = pool_
                            ->QueryRow(
                                "INSERT INTO cashier_shifts (shift_number, cashier_id) VALUES "
                                "('SHF-T-1', $1) RETURNING id",
                                staff_)
                            .Int64(0);
  const int64_t order = Order("confirmed", "90");
  // The order joins the shift while that is still open, and the shift is closed afterwards, so
  // invoicing and payment both come after the closing.
  pool_->Exec("UPDATE sales_orders SET shift_id = $1 WHERE id = $2", shift, order);
  pool_->Exec("UPDATE cashier_shifts SET status = 'closed', closed_at = now() WHERE id = $1",
              shift);
  // Uses the route instead of the service, so the order passes from confirmed to paid by way of
  // two real requests.
  Answer created =
      Call("POST", "/invoices", staff_, R"({"sales_order_id":)" + std::to_string(order) + "}");
  ASSERT_EQ(created.status, 201) << created.raw;
  Answer paid = Pay(created.Data().at("id").as_int64(), Body("90"));
  ASSERT_EQ(paid.status, 200) << paid.raw;
  EXPECT_EQ(OrderText(order, "status"), "paid");
  EXPECT_EQ(OrderText(order, "remaining_amount"), "0.00");
}

// Rounding has to come before the subtraction: 33.335 becomes 33.34, and 100 less 33.34 is 66.66.
// Rounding the remainder 66.665 separately could give 66.67, and the two parts would add up to
// 100.01.
TEST_F(Payments, AmountsAreHeldToTwoPlaces) {
  const int64_t order = Order("invoiced", "100");
  const int64_t inv = InvoiceRow(order, "100");
  // Sent as text because 33.335 has no exact binary form, and a JSON number read as a double could
  // fall on either side of the half.
  Answer a = Pay(inv, Body("\"33.335\""));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.Text("paid_amount"), "33.34");
  EXPECT_EQ(a.Text("remaining_amount"), "66.66");
  EXPECT_EQ(InvoiceText(inv, "paid_amount"), "33.34");
  EXPECT_EQ(InvoiceText(inv, "remaining_amount"), "66.66");
  EXPECT_EQ(OrderText(order, "paid_amount"), "33.34");
  EXPECT_EQ(OrderText(order, "remaining_amount"), "66.66");
  EXPECT_EQ(std::string(pool_->QueryRow("SELECT amount::text FROM payments").Text(0)), "33.34");
}

// What the further instalment, the proof owner and the invoice deletion read:
// only payments of kind App\Models\Invoice name an invoice and its owner.
TEST_F(Payments, OnlyInvoiceKindPaymentsNameTheirInvoiceOwner) {
  const int64_t buyer = User("buyer@finance.test", "buyer");
  // Both invoices belong to customer_, so both have this owner; a missing owner below can only
  // come from the kind of the payment.
  pool_->Exec("UPDATE customers SET user_id = $1 WHERE id = $2", buyer, customer_);
  const int64_t inv = InvoiceRow(std::nullopt, "100");
  const int64_t other_inv = InvoiceRow(std::nullopt, "100");
  InvoiceRepository repo(pool_);
  struct Case {
    const char* kind;
    std::optional<int64_t> owner;
  };
  const Case cases[] = {{"App\\Models\\Invoice", buyer}, {"invoice", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Each kind goes to an invoice of its own. That lets the checks after the loop tell an invoice
    // with a payment of the right kind from one that has only the short form.
    const int64_t id = pool_
                           ->QueryRow(
                               "INSERT INTO payments (payment_number, payable_type, payable_id, "
                               "payment_date, amount, payment_method, notes) VALUES ('P-' || $1, "
                               "$1, $2, DATE '2027-01-02', 12.5, 'qris', 'n') RETURNING id",
                               std::string(c.kind), c.owner ? inv : other_inv)
                           .Int64(0);
    const LockedPayment read = repo.GetPaymentByID(id);
    EXPECT_EQ(read.owner_user_id, c.owner);
    EXPECT_EQ(read.payment.payable_type, c.kind);
    EXPECT_EQ(read.payment.payment_date, "2027-01-02");
    EXPECT_EQ(read.payment.amount.String(), "12.5");
    EXPECT_EQ(read.payment.notes, "n");
    EXPECT_FALSE(read.payment.created_by);
  }
  EXPECT_TRUE(repo.PaymentsExistForInvoice(*pool_, inv));
  // A payment row does carry this invoice's id, but with the kind invoice, and so it does not
  // count.
  EXPECT_FALSE(repo.PaymentsExistForInvoice(*pool_, other_inv));
  try {
    repo.GetPaymentByID(987654);
    ADD_FAILURE() << "found";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrNotFound));
  }
}

}  // namespace
}  // namespace finance::testing
