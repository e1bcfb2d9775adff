// Receivables: which invoices are listed, the overdue filter and flag with
// the business clock under the test's control, the grand total, and the
// buyer's own list.
#include "internal/finance/invoices/pgtest_fixture.hpp"

namespace finance::testing {
namespace {

// Adds to the shared database fixture a clerk who holds only the invoice view permission, and two
// readers of the JSON answer.
class Receivables : public FinanceDB {
 protected:
  void SetUp() override {
    FinanceDB::SetUp();
    // A skip in the base SetUp only leaves that function, so without this check the clerk would be
    // inserted although the test is not to run.
    if (IsSkipped()) return;
    clerk_ =
        User("clerk@finance.test", "finance_test_clerk", R"({"fakturisasi.invoices.view": true})");
  }
  // Keeps the order of the answer, so comparing against a list of numbers checks the sorting as
  // well as the selection.
  std::vector<std::string> Numbers(const Answer& a) {
    std::vector<std::string> out;
    for (const auto& row : a.body.at("data").as_array()) {
      out.emplace_back(row.at("invoice_number").as_string());
    }
    return out;
  }
  // The reference points into the answer's body, so it must not be used after that Answer is
  // reassigned. A missing number records a failure and yields an empty object, on which the
  // caller's at() then throws.
  const boost::json::object& Row(const Answer& a, const std::string& number) {
    for (const auto& row : a.body.at("data").as_array()) {
      if (row.at("invoice_number").as_string() == number) return row.as_object();
    }
    ADD_FAILURE() << "no row " << number;
    static const boost::json::object none;
    return none;
  }
  int64_t clerk_ = 0;
};

TEST_F(Receivables, ListsOwedAndSettledInvoicesWithTheirOrder) {
  const int64_t store = Store("S1");
  const int64_t employee =
      pool_
          ->QueryRow(
              "INSERT INTO employees (employee_number, name) VALUES ('E-1', 'Sari') "
              "RETURNING id")
          .Int64(0);
  pool_->Exec("UPDATE customers SET phone = '0812', address = 'Jl. Merdeka' WHERE id = $1",
              customer_);
  // The order is given 14 days here and turned into a pos order next, so that its terms can be
  // seen to read 0.
  const int64_t pos = Order("invoiced", "100", 14);
  pool_->Exec(
      "UPDATE sales_orders SET order_type = 'pos', store_id = $2, sales_id = $3 WHERE id = $1", pos,
      store, employee);
  const int64_t regular = Order("invoiced", "100", 30);
  const int64_t bare = Customer("C-2", 0);
  // Neither this invoice nor the next may be listed: the statement admits only unpaid, partial and
  // paid, and a stored status of "overdue" is not among them.
  InsertInvoice({.number = "R-CANCELLED", .status = "cancelled"});
  InsertInvoice({.number = "R-OVERDUE", .status = "overdue"});
  InsertInvoice({.number = "R-POS", .order = pos, .total = "100"});
  InsertInvoice(
      {.number = "R-REG", .order = regular, .status = "partial", .total = "250", .paid = "50"});
  // An invoice without an order, which the left joins must keep in the list.
  InsertInvoice(
      {.number = "R-LOOSE", .customer = bare, .status = "paid", .total = "70", .paid = "70"});

  Answer a = Call("GET", "/invoices/receivables", clerk_);
  ASSERT_EQ(a.status, 200) << a.raw;
  // Highest id first, so the reverse of the order of insertion.
  EXPECT_EQ(Numbers(a), (std::vector<std::string>{"R-LOOSE", "R-REG", "R-POS"}));
  // What remains, not what was billed: 100 for R-POS, 250 - 50 = 200 for R-REG and 70 - 70 = 0 for
  // R-LOOSE make 300.
  EXPECT_EQ(a.body.at("meta").at("total_amount").as_string(), "300");

  const auto& p = Row(a, "R-POS");
  EXPECT_EQ(p.at("payment_terms").as_int64(), 0);
  EXPECT_EQ(p.at("sales_name").as_string(), "Sari");
  EXPECT_EQ(p.at("store_id").as_int64(), store);
  EXPECT_EQ(p.at("store_name").as_string(), "Store S1");
  EXPECT_EQ(p.at("order_type").as_string(), "pos");
  EXPECT_EQ(p.at("customer_phone").as_string(), "0812");
  EXPECT_EQ(p.at("customer_address").as_string(), "Jl. Merdeka");
  EXPECT_EQ(p.at("so_number").as_string(), OrderText(pos, "so_number"));
  const auto& r = Row(a, "R-REG");
  EXPECT_EQ(r.at("payment_terms").as_int64(), 30);
  // A missing sales person stays in the JSON as null, while a missing store_id is left out by the
  // row's OmitEmpty rule.
  EXPECT_TRUE(r.at("sales_name").is_null());
  EXPECT_FALSE(r.contains("store_id"));
  EXPECT_EQ(r.at("remaining_amount").as_string(), "200");
  const auto& l = Row(a, "R-LOOSE");
  EXPECT_TRUE(l.at("payment_terms").is_null());
  EXPECT_TRUE(l.at("customer_phone").is_null());
  EXPECT_EQ(l.at("customer_address").as_string(), "");
  // Both so_number and order_type are read as empty text when there is no order, but only
  // order_type is omitted when empty.
  EXPECT_EQ(l.at("so_number").as_string(), "");
  EXPECT_FALSE(l.contains("order_type"));

  // One query string with the rows, grand total and paging it must give; the defaults are those of
  // a request without paging.
  struct Case {
    std::string query;
    std::vector<std::string> numbers;
    std::string total_amount;
    int64_t page = 1;
    int64_t per_page = 20;
    int64_t total = -1;  // the number of rows listed when -1
  };
  // An unknown status matches nothing, while an unreadable customer id filters nothing. With
  // per_page=1, page 2 skips one row and shows R-REG, yet the total stays 3 and the sum 300.
  // Out-of-range paging is pulled back: page 0 to 1 and 1000 rows to 100.
  const Case cases[] = {
      {"?status=cancelled", {}, "0"},
      {"?status=overdue_status", {}, "0"},
      {"?status=partial", {"R-REG"}, "200"},
      {"?customer_id=" + std::to_string(bare), {"R-LOOSE"}, "0"},
      {"?customer_id=x", {"R-LOOSE", "R-REG", "R-POS"}, "300"},
      {"?store_id=" + std::to_string(store), {"R-POS"}, "100"},
      // The grand total covers every page.
      {"?per_page=1&page=2", {"R-REG"}, "300", 2, 1, 3},
      {"?per_page=1000&page=0", {"R-LOOSE", "R-REG", "R-POS"}, "300", 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    a = Call("GET", "/invoices/receivables" + c.query, clerk_);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Numbers(a), c.numbers);
    EXPECT_EQ(a.body.at("meta").at("total_amount").as_string(), c.total_amount);
    const auto& pg = a.body.at("meta").at("pagination");
    EXPECT_EQ(pg.at("current_page").as_int64(), c.page);
    EXPECT_EQ(pg.at("per_page").as_int64(), c.per_page);
    EXPECT_EQ(pg.at("total").as_int64(),
              c.total < 0 ? static_cast<int64_t>(c.numbers.size()) : c.total);
  }
  // A user without the view permission is refused before the handler runs.
  EXPECT_EQ(Call("GET", "/invoices/receivables", nobody_).status, 403);
}

TEST_F(Receivables, OverdueFilterUsesTheDatabaseDate) {
  auto due = [&](const std::string& number, int days_ago, const std::string& status,
                 const std::string& paid) {
    // The due date is set relative to the database's own CURRENT_DATE, because the filter compares
    // with that and not with the test's clock. The outcome is thus the same whatever day the test
    // runs.
    const int64_t id = InsertInvoice({.number = number, .status = status, .paid = paid});
    pool_->Exec("UPDATE invoices SET due_date = CURRENT_DATE - $2::int WHERE id = $1", id,
                days_ago);
  };
  // Only this row passes each condition: F-PAID fails on status, F-TODAY because today is not
  // before today, and F-CLEARED on the remaining amount. The sum is then 100 - 40 = 60.
  due("F-PARTIAL", 1, "partial", "40");
  due("F-PAID", 10, "paid", "100");
  due("F-TODAY", 0, "unpaid", "0");
  due("F-CLEARED", 3, "unpaid", "100");  // nothing remaining
  Answer a = Call("GET", "/invoices/receivables?status=overdue", clerk_);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(Numbers(a), std::vector<std::string>{"F-PARTIAL"});
  EXPECT_EQ(a.body.at("meta").at("total_amount").as_string(), "60");
}

TEST_F(Receivables, OverdueFlagFollowsTheBusinessDayAndDaysCountFromMidnightUTC) {
  InsertInvoice({.number = "D-OWED", .due = "2027-01-14"});
  InsertInvoice({.number = "D-PAID", .due = "2026-12-01", .status = "paid", .paid = "100"});
  InsertInvoice({.number = "D-TODAY", .due = "2027-01-15"});
  using std::chrono::minutes;
  // The flag compares calendar days in Jakarta, while the days are counted from midnight UTC of
  // the due date. For a due date of the 14th, 06:59 local on the 15th is 23:59 UTC on the 14th, 23
  // whole hours and so 0 days; 07:00 is 24 hours and 1 day. 08:00 on the 17th is 73 hours, so 3
  // days.
  struct Case {
    const char* name;
    timeutil::TimePoint now;
    bool overdue;
    int64_t days;
    bool today_row_overdue = false;  // the row due on the 15th
  };
  // Jakarta is seven hours ahead of UTC.
  const Case cases[] = {
      {"the due day, late evening", Jakarta(2027, 1, 14, 23), false, 0},
      {"just after local midnight", Jakarta(2027, 1, 15, 0) + minutes(1), true, 0},
      {"a minute before 07:00", Jakarta(2027, 1, 15, 6) + minutes(59), true, 0},
      {"07:00 local", Jakarta(2027, 1, 15, 7), true, 1},
      {"three days on", Jakarta(2027, 1, 17, 8), true, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moves the service's clock before the call, since the flag is worked out anew at each read
    // and not stored.
    now_.store(c.now);
    Answer a = Call("GET", "/invoices/receivables", clerk_);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Row(a, "D-OWED").at("overdue").as_bool(), c.overdue);
    EXPECT_EQ(Row(a, "D-OWED").at("overdue_days").as_int64(), c.days);
    // Paid rows never; a row due on the business day not yet.
    EXPECT_FALSE(Row(a, "D-PAID").at("overdue").as_bool());
    // Due weeks earlier, but nothing remains to be paid, so SetOverdue stops before it looks at
    // the date.
    EXPECT_EQ(Row(a, "D-PAID").at("overdue_days").as_int64(), 0);
    EXPECT_EQ(Row(a, "D-TODAY").at("overdue").as_bool(), c.today_row_overdue);
  }
}

TEST_F(Receivables, BuyerSeesOwnReceivables) {
  const BuyerIDs buyer = Buyer("B-1");
  const BuyerIDs settled = Buyer("B-2");
  InsertInvoice({.number = "B-OWN", .customer = buyer.customer, .total = "80"});
  // Left on the fixture's own customer, the one the buyer's query string asks for below; its 999
  // must not reach the buyer's list or sum.
  InsertInvoice({.number = "B-STAFF", .total = "999"});
  // This buyer has a customer but no listed invoice, so the request goes through the service and
  // its sum comes from the database as "0".
  InsertInvoice({.number = "B-DONE", .customer = settled.customer, .status = "cancelled"});
  // A buyer account with no customer made for it, which takes the handler's early answer.
  const int64_t lone = User("lone@buyer.test", "buyer");

  Answer a =
      Call("GET", "/invoices/receivables/me?customer_id=" + std::to_string(customer_), buyer.user);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(Numbers(a), std::vector<std::string>{"B-OWN"});
  EXPECT_EQ(a.body.at("meta").at("total_amount").as_string(), "80");

  // Nothing owed: the decimal "0"; no customer at all: the number 0.
  a = Call("GET", "/invoices/receivables/me", settled.user);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_TRUE(a.body.at("data").as_array().empty());
  EXPECT_EQ(a.body.at("meta").at("total_amount"), boost::json::value("0"));
  a = Call("GET", "/invoices/receivables/me?per_page=1000", lone);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_TRUE(a.body.at("data").as_array().empty());
  EXPECT_TRUE(a.body.at("meta").at("total_amount").is_number());
  EXPECT_EQ(a.body.at("meta").at("total_amount").to_number<int64_t>(), 0);
  EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(), 0);
  // The early answer applies the same limit of 100 as the service does.
  EXPECT_EQ(a.body.at("meta").at("pagination").at("per_page").as_int64(), 100);
  // The clerk's view permission does not help here: this route asks for the ecommerce app instead.
  EXPECT_EQ(Call("GET", "/invoices/receivables/me", clerk_).status, 403);
}

}  // namespace
}  // namespace finance::testing
