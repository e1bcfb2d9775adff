// The sales storage against the real database: the order list's filters,
// sorting and paging, both summaries, the detail and line reads, and what
// each method answers when its row is missing.
#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/auth/queries.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/order_queries.hpp"
#include "internal/sales/store.hpp"
#include "internal/sales/testsupport_checks.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace sales {
namespace {

// One row of the single-column select in the shift test. The member is optional because an unbound
// shift has a null store_id, which must be told apart from a real id.
struct ShiftRow {
  std::optional<int64_t> store_id;
};
BOOST_DESCRIBE_STRUCT(ShiftRow, (), (store_id))

struct NotesRow {
  // Status and notes are read back together by one select, so the test sees the stored row and not
  // what a repository read makes of it. A null in notes arrives as an empty optional.
  std::string status;
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(NotesRow, (), (status, notes))

using test_checks::D;

// What a test order needs; everything else takes the insert's defaults.
struct OrderSpec {
  // The tests fill this with designated initialisers, which C++ accepts only in declaration order.
  // Fields may be left out of a call, but reordering them here breaks the calls that name them in
  // the present order.
  std::string number;
  int64_t customer_id = 0;
  std::string status = "draft";
  std::string order_type = "regular";
  std::string order_date = "2026-01-10";
  // Amounts are kept as text and turned into decimals in Order(), so a value such as "40.50" never
  // passes through floating point.
  std::string total = "0";
  std::string paid = "0";
  std::optional<int64_t> store_id;
  std::optional<int64_t> sales_id;
  std::optional<int64_t> warehouse_id;
  std::optional<std::string> address;
  std::optional<std::string> source_type;
};

// Gives each test a fresh database and a repository on its pool, plus helpers that insert one row
// and return its id. The helpers write through the pool, outside any transaction a test has
// opened, so their rows are there for later reads on other connections too.
class Storage : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from this function alone. A derived SetUp therefore has to ask IsSkipped()
  // before it uses pool_ or repo_, which are still null after a skip.
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("sales_store")));
    repo_ = std::make_unique<Repository>(pool_);
  }

  // Runs a statement and reads the first column of its row as the id, so the SQL passed in must
  // return that id first; the inserts below do it with RETURNING id.
  int64_t Id(std::string_view sql, const std::vector<database::Param>& args) {
    return pool_->QueryRow(sql, args).Int64(0);
  }
  // The code is stored as the name too, so a test can expect warehouse_name to equal the code it
  // passed, as the header update test does with "W".
  int64_t Warehouse(const std::string& code, bool active = true) {
    return Id(
        "INSERT INTO warehouses (code, name, is_active) VALUES ($1, $1, "
        "$2) RETURNING id",
        {database::ToParam(code), database::ToParam(active)});
  }
  int64_t Store(const std::string& code, int64_t warehouse, bool active = true) {
    return Id(
        "INSERT INTO stores (code, name, warehouse_id, is_active) VALUES "
        "($1, $1, $2, $3) "
        "RETURNING id",
        {database::ToParam(code), database::ToParam(warehouse), database::ToParam(active)});
  }
  // The code is derived from the name ("Budi" becomes "C-Budi"), so two customers of one name in a
  // test would also share a code. A CASE without an ELSE yields null, which leaves deleted_at
  // empty unless deleted is true.
  int64_t Customer(const std::string& name, std::optional<int64_t> user = std::nullopt,
                   bool deleted = false) {
    return Id(
        "INSERT INTO customers (code, name, user_id, deleted_at) "
        "VALUES ('C-' || $1::text, $1::text, $2, CASE WHEN $3 THEN now() "
        "END) RETURNING id",
        {database::ToParam(name), database::ToParam(user), database::ToParam(deleted)});
  }
  int64_t Employee(const std::string& name) {
    return Id(
        "INSERT INTO employees (employee_number, name) VALUES ('E-' || "
        "$1::text, $1::text) "
        "RETURNING id",
        {database::ToParam(name)});
  }
  // Takes the path of auth::CreateUser instead of a plain insert. The email is built from the
  // name, so different names give different emails.
  int64_t User(const std::string& name) {
    auth::CreateUserParams p{name,      name + "@example.com", "$2b$10$notarealhash",
                             "cashier", std::nullopt,          true};
    return auth::CreateUser(*pool_, p).id;
  }
  // The shift number joins the cashier, the store or 'x', and the number of shifts already stored,
  // so repeated calls differ: the first shift ends in "-0", the second in "-1". Without coalesce a
  // missing store would turn the whole number into null, since || with a null gives null. The
  // casts pin down parameters that serve both as text and as bigint.
  int64_t Shift(int64_t cashier, std::optional<int64_t> store, const std::string& status = "open") {
    return Id(
        "INSERT INTO cashier_shifts (shift_number, cashier_id, store_id, "
        "status) "
        "VALUES ('SH-' || $1::bigint || '-' || coalesce($2::text, 'x') "
        "|| '-' || "
        "(SELECT count(*) FROM cashier_shifts), $1::bigint, $2::bigint, "
        "$3) RETURNING id",
        {database::ToParam(cashier), database::ToParam(store), database::ToParam(status)});
  }
  // The price travels as text and is cast to numeric by the database. The name is "Produk " plus
  // the code, which the line reads are checked against.
  int64_t Product(const std::string& code, const std::string& price = "0", bool deleted = false) {
    return Id(
        "INSERT INTO products (code, name, selling_price, deleted_at) "
        "VALUES ($1::text, 'Produk ' || $1::text, $2::numeric, CASE WHEN "
        "$3 THEN now() END) RETURNING id",
        {database::ToParam(code), database::ToParam(price), database::ToParam(deleted)});
  }
  // Creates the order through the repository, so the fixtures run the same insert the tests are
  // about. One total fills both subtotal and total_amount; the tax, the remaining amount and the
  // notes are not set here, and a test that needs them builds its own parameters.
  int64_t Order(const OrderSpec& s) {
    CreateSalesOrderParams p;
    p.so_number = s.number;
    p.customer_id = s.customer_id;
    p.warehouse_id = s.warehouse_id;
    p.sales_id = s.sales_id;
    p.order_date = s.order_date;
    p.status = s.status;
    p.order_type = s.order_type;
    p.subtotal = D(s.total);
    p.total_amount = D(s.total);
    p.paid_amount = D(s.paid);
    p.shipping_address = s.address;
    p.store_id = s.store_id;
    p.source_type = s.source_type;
    return repo_->CreateOrder(*pool_, p).id;
  }
  // With a conversion factor of 1 the base quantity equals the quantity, so one argument sets
  // both: "2.5" gives 2.5 in each.
  int64_t Line(int64_t order, int64_t product, const std::string& quantity) {
    CreateSalesOrderItemParams p;
    p.sales_order_id = order;
    p.product_id = product;
    p.quantity = D(quantity);
    p.conversion_factor = D("1");
    p.base_quantity = D(quantity);
    p.min_purchase = D("1");
    return repo_->CreateItem(*pool_, p);
  }

  // Shared with the repository, so tests can run raw SQL beside its methods. Members are destroyed
  // in reverse order, which means repo_ goes before this handle does.
  std::shared_ptr<database::Pool> pool_;
  std::unique_ptr<Repository> repo_;
};

using test_checks::Failure;

// Five orders that tell every filter and sort key apart.
class OrderList : public Storage {
 protected:
  // The orders are inserted from A to E, so their ids rise with the letters and "newest id first"
  // reads EDCBA. Changing a name, address, date, total or store here shifts the expected letters
  // in the tests below.
  void SetUp() override {
    Storage::SetUp();
    // When the base has skipped there is no pool or repository, and the first insert would go
    // through a null pointer.
    if (IsSkipped()) return;
    const int64_t w = Warehouse("W1");
    s1_ = Store("S1", w);
    s2_ = Store("S2", w);
    budi_ = Customer("Budi");
    const int64_t citra = Customer("Citra");
    // Deleted from the start, yet order C still points to this customer; the list has to go on
    // finding and naming it.
    const int64_t dewi = Customer("Dewi", std::nullopt, true);
    const int64_t sari = Employee("Sari");
    const int64_t anto = Employee("Anto");
    ids_["A"] = Order({.number = "SO-A",
                       .customer_id = budi_,
                       .status = "draft",
                       .order_date = "2026-01-10",
                       .total = "100",
                       .store_id = s1_,
                       .sales_id = sari,
                       .address = "Jl. Mawar 1",
                       .source_type = "NOO"});
    // This address and D's are the two that count as pickup, each with a different wording, so
    // both forms are covered.
    ids_["B"] = Order({.number = "SO-B",
                       .customer_id = citra,
                       .status = "confirmed",
                       .order_type = "pos",
                       .order_date = "2026-01-15",
                       .total = "300",
                       .store_id = s2_,
                       .address = "Ambil di Toko Pusat"});
    // The one order with neither store nor address. It shows how scopes treat storeless orders and
    // how the pickup filters treat a null address.
    ids_["C"] = Order({.number = "SO-C",
                       .customer_id = dewi,
                       .status = "shipped",
                       .order_type = "ecommerce",
                       .order_date = "2026-01-20",
                       .total = "200",
                       .sales_id = anto});
    // Together with the draft A, this pending_approval order is what exclude_unapproved drops,
    // leaving ECB.
    ids_["D"] = Order({.number = "SO-D",
                       .customer_id = budi_,
                       .status = "pending_approval",
                       .order_date = "2026-02-01",
                       .total = "50",
                       .store_id = s1_,
                       .address = "[AMBIL SENDIRI] cabang timur",
                       .source_type = "AO"});
    ids_["E"] = Order({.number = "SO-E",
                       .customer_id = citra,
                       .status = "cancelled",
                       .order_date = "2026-02-05",
                       .total = "250",
                       .store_id = s2_,
                       .sales_id = sari,
                       .address = "Gudang Kelapa Gading"});
  }

  // The page's orders by letter, and the total.
  std::pair<std::string, int64_t> List(const SOFilter& f) {
    // Every number starts with "SO-", so cutting three characters leaves the letter. The total is
    // the repository's count over all pages and can exceed the number of letters.
    OrderPage page = repo_->ListOrders(f);
    std::string letters;
    for (const auto& row : page.rows) letters += row.so_number.substr(3);
    return {letters, page.total};
  }

  int64_t s1_ = 0, s2_ = 0, budi_ = 0;
  std::map<std::string, int64_t> ids_;
};

// Runs each filter on the same five orders and compares letters and count. Since the string also
// fixes the order, a filter that disturbed the default sorting would fail here as well.
TEST_F(OrderList, FiltersAndTheirCount) {
  struct Case {
    const char* name;
    SOFilter filter;
    const char* want;  // letters in page order; the total is their count
  };
  auto with = [](auto&& set) {
    SOFilter f;
    // Fifty is more than the five orders, so a page holds every match and the length of the
    // expected string can stand for the total.
    f.per_page = 50;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"no filter, newest id first", with([](SOFilter&) {}), "EDCBA"},
      {"term found only in the address", with([](SOFilter& f) { f.search = "kelapa"; }), "E"},
      {"term in a deleted customer's name", with([](SOFilter& f) { f.search = "DEWI"; }), "C"},
      {"term in the sales person's name", with([](SOFilter& f) { f.search = "sari"; }), "EA"},
      {"term in the number", with([](SOFilter& f) { f.search = "so-b"; }), "B"},
      {"underscore is a wildcard", with([](SOFilter& f) { f.search = "SO_C"; }), "C"},
      {"percent is a wildcard", with([](SOFilter& f) { f.search = "%"; }), "EDCBA"},
      {"percent inside a term", with([](SOFilter& f) { f.search = "mawar%1"; }), "A"},
      {"a backslash takes the next sign literally",
       with([](SOFilter& f) { f.search = "\\%"; }), ""},
      {"case folds in the address", with([](SOFilter& f) { f.search = "AMBIL di toko"; }), "B"},
      {"term found nowhere", with([](SOFilter& f) { f.search = "zzz"; }), ""},
      {"term in a name and in addresses", with([](SOFilter& f) { f.search = "an"; }), "EDC"},
      {"term with a status", with([](SOFilter& f) {
         // The search alone gives EA through the sales person Sari; the draft status then keeps A.
         // A status joined to the search by "or" would let E through.
         f.search = "sari";
         f.status = "draft";
       }),
       "A"},
      {"term with a customer", with([this](SOFilter& f) {
         // Sari's orders are E and A, Budi's are D and A, so both conditions together leave A.
         f.search = "sari";
         f.customer_id = budi_;
       }),
       "A"},
      {"term with a number", with([](SOFilter& f) {
         // Budi has D and A, and the number picks one of them. The number filter narrows the
         // search and does not replace it.
         f.search = "budi";
         f.number = "SO-D";
       }),
       "D"},
      {"term with a scope", with([this](SOFilter& f) {
         // The term matches all five numbers, so the scope alone decides: A and D belong to S1,
         // and C stays because it has no store.
         f.search = "so-";
         f.allowed_store_ids = std::vector<int64_t>{s1_};
       }),
       "DCA"},
      {"two statuses", with([](SOFilter& f) { f.status = "draft,confirmed"; }), "BA"},
      {"a blank after the comma is kept", with([](SOFilter& f) { f.status = "draft, confirmed"; }),
       "A"},
      {"exclude unapproved", with([](SOFilter& f) { f.exclude_unapproved = true; }), "ECB"},
      {"exclude pickup keeps orders without address",
       with([](SOFilter& f) { f.exclude_pickup = true; }), "ECA"},
      {"pickup only", with([](SOFilter& f) { f.pickup_only = true; }), "DB"},
      {"customer", with([this](SOFilter& f) { f.customer_id = budi_; }), "DA"},
      {"customer below 1 is any", with([](SOFilter& f) { f.customer_id = -1; }), "EDCBA"},
      {"order type", with([](SOFilter& f) { f.order_type = "pos"; }), "B"},
      {"source type", with([](SOFilter& f) { f.source_type = "AO"; }), "D"},
      {"date bounds are inclusive", with([](SOFilter& f) {
         // B is dated exactly on the lower bound and D exactly on the upper one. An exclusive
         // comparison on either side would lose one of them.
         f.date_from = "2026-01-15";
         f.date_to = "2026-02-01";
       }),
       "DCB"},
      {"a date that does not parse is no bound", with([](SOFilter& f) {
         // The month lacks its leading zero, so the text is not taken as a date. Had it been used
         // as a lower bound, A of 10 January would be missing from the result.
         f.date_from = "2026-1-15";
         f.date_to = "tomorrow";
       }),
       "EDCBA"},
      {"one store", with([this](SOFilter& f) { f.store_id = s1_; }), "DA"},
      {"a scope keeps storeless orders",
       with([this](SOFilter& f) { f.allowed_store_ids = std::vector<int64_t>{s1_}; }), "DCA"},
      {"an empty scope leaves only storeless orders",
       with([](SOFilter& f) { f.allowed_store_ids = std::vector<int64_t>{}; }), "C"},
      {"filters combine", with([this](SOFilter& f) {
         // S2 and the storeless orders give E, C and B, all of which contain an "a" somewhere: C
         // through its sales person Anto. Dropping pickup then removes B, which leaves EC.
         f.allowed_store_ids = std::vector<int64_t>{s2_};
         f.search = "a";
         f.exclude_pickup = true;
       }),
       "EC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [letters, total] = List(c.filter);
    EXPECT_EQ(letters, c.want);
    // Guards against a count query whose conditions drift from those of the page query.
    EXPECT_EQ(total, static_cast<int64_t>(std::string(c.want).size()));
    // A search without a customer reads the same rows whether it is led by
    // the orders it finds or tests every order.
    if (c.filter.search.empty() || c.filter.customer_id >= 1) continue;
    // Both forms are called directly with the flag set by hand, so page and count are checked for
    // each of them. The loop is left out for a filter with a customer, because the agreement is
    // claimed for searches without one.
    for (const bool led : {false, true}) {
      SCOPED_TRACE(led ? "led by the search" : "every order tested");
      std::string page;
      for (const auto& row : ListSalesOrders(*pool_, c.filter, led)) page += row.so_number.substr(3);
      EXPECT_EQ(page, c.want);
      EXPECT_EQ(CountSalesOrders(*pool_, c.filter, led),
                static_cast<int64_t>(std::string(c.want).size()));
    }
  }
}

// Checks that the two pickup filters split the orders into two halves with nothing lost and
// nothing shared: ECA kept and DB picked. The delicate order is C with its null address. In SQL
// the negation of a match on null is null again, so a plain "not like" would drop C from both
// halves.
TEST_F(OrderList, PickupOnlyIsExactlyWhatExcludePickupDrops) {
  SOFilter all, without, only;
  all.per_page = without.per_page = only.per_page = 50;
  without.exclude_pickup = true;
  only.pickup_only = true;
  std::string everyone = List(all).first, kept = List(without).first, picked = List(only).first;
  std::set<char> a(everyone.begin(), everyone.end()), k(kept.begin(), kept.end()),
      p(picked.begin(), picked.end());
  std::set<char> both;
  // set_intersection needs sorted input, which std::set provides; the letters as listed run from E
  // down to A and would not do.
  std::set_intersection(k.begin(), k.end(), p.begin(), p.end(), std::inserter(both, both.end()));
  EXPECT_TRUE(both.empty());
  std::set<char> joined = k;
  joined.insert(p.begin(), p.end());
  EXPECT_EQ(joined, a);
}

// Checks the accepted sort keys, the tie break and the fallback. The inputs that are not accepted
// (id, a key in capitals, the directions "up" and "ASC") end up in the newest-first order instead
// of raising an error.
TEST_F(OrderList, SortingAndPaging) {
  struct Case {
    const char* key;
    const char* dir;
    const char* want;
  };
  // The totals are B 300, E 250, C 200, A 100 and D 50, hence BECAD. By status the words sort as
  // cancelled, confirmed, draft, pending_approval, shipped, hence EBADC. For so_number, descending
  // order and the newest-first fallback both read EDCBA, so the last rows cannot tell those two
  // apart.
  const Case cases[] = {
      {"so_number", "", "ABCDE"},
      {"so_number", "asc", "ABCDE"},
      {"so_number", "desc", "EDCBA"},
      {"total_amount", "desc", "BECAD"},
      {"order_date", "asc", "ABCDE"},
      {"status", "asc", "EBADC"},
      // Customers Budi (A, D), Citra (B, E), Dewi (C); ties newest id first.
      {"customer_name", "desc", "CEBDA"},
      // Sari (A, E), Anto (C); orders without a sales person last either way.
      {"sales_name", "desc", "EACDB"},
      {"sales_name", "asc", "CEADB"},
      {"created_at", "asc", "ABCDE"},
      {"id", "asc", "EDCBA"},
      {"SO_NUMBER", "asc", "EDCBA"},
      {"so_number", "up", "EDCBA"},
      {"so_number", "ASC", "EDCBA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.dir);
    SOFilter f;
    f.per_page = 50;
    f.sort_by = c.key;
    f.sort_dir = c.dir;
    EXPECT_EQ(List(f).first, c.want);
  }

  // Sorted by number, the pages of two are AB, CD and E. The second page is CD, while the total
  // still counts all five orders.
  SOFilter page2;
  page2.page = 2;
  page2.per_page = 2;
  page2.sort_by = "so_number";
  EXPECT_EQ(List(page2), std::make_pair(std::string("CD"), int64_t{5}));
}

// Gives order B a shift, two lines and an invoice with two payments, and leaves the others bare,
// so each derived column is seen both filled and empty. The detail read and the line read are then
// checked on the same data.
TEST_F(OrderList, RowsCarryNamesCountsAndTheLatestInvoicePaymentMethod) {
  const int64_t cashier = User("Kasir Rina");
  const int64_t shift = Shift(cashier, s2_);
  // The null first argument means no transaction: the call runs on the pool. The other repository
  // calls with a leading nullptr work the same way.
  repo_->SetSalesOrderShift(nullptr, ids_["B"], shift);
  const int64_t p1 = Product("P1"), p2 = Product("P2");
  Line(ids_["B"], p1, "2.5");
  Line(ids_["B"], p2, "1");
  // The invoice copies customer, date and total from the order by INSERT ... SELECT, so the two
  // cannot disagree if the fixture's figures change.
  const int64_t invoice =
      Id("INSERT INTO invoices (invoice_number, sales_order_id, customer_id, "
         "invoice_date, due_date, "
         "status, total_amount, remaining_amount) "
         "SELECT 'INV-B', id, customer_id, order_date, order_date, 'unpaid', "
         "total_amount, "
         "total_amount FROM sales_orders WHERE id = $1 RETURNING id",
         {database::ToParam(ids_["B"])});
  // Both payments carry the same payment date, so the date alone cannot name the latest. The one
  // inserted second, qris, has to win.
  for (const char* method : {"cash", "qris"}) {
    pool_->Exec(
        "INSERT INTO payments (payment_number, payable_type, payable_id, "
        "payment_date, amount, "
        "payment_method) VALUES ('PAY-' || $2, $3, $1, CURRENT_DATE, 1, $2)",
        invoice, std::string(method), std::string(kPayableInvoice));
  }

  SOFilter f;
  f.per_page = 50;
  std::map<std::string, ListSalesOrdersRow> rows;
  // Keyed by number so that the checks below do not depend on the page order.
  for (auto& row : repo_->ListOrders(f).rows) rows[row.so_number] = row;
  const auto& b = rows.at("SO-B");
  EXPECT_EQ(b.cashier_name, "Kasir Rina");
  EXPECT_EQ(b.line_count, 2);
  // 2.5 and 1 make 3.5. The order has two lines and also two payments, so a query that joined both
  // straight to the order would see four rows and report a quantity of 7.
  EXPECT_EQ(b.item_qty, D("3.5"));
  EXPECT_EQ(b.payment_method, "qris");
  EXPECT_FALSE(b.sales_name.has_value());
  EXPECT_EQ(b.customer_name, "Citra");
  EXPECT_EQ(b.warehouse_name, std::nullopt);
  const auto& a = rows.at("SO-A");
  EXPECT_EQ(a.cashier_name, "Sari");  // no shift: the sales person
  EXPECT_EQ(a.line_count, 0);
  EXPECT_TRUE(a.item_qty.IsZero());
  EXPECT_EQ(a.payment_method, "");
  // D has neither a shift nor a sales person, so both sources of the name fail and an empty string
  // is left.
  EXPECT_EQ(rows.at("SO-D").cashier_name, "");
  EXPECT_EQ(rows.at("SO-C").customer_name, "Dewi");

  GetSalesOrderByIDRow detail = repo_->OrderByID(ids_["B"]);
  EXPECT_EQ(detail.payment_method, "qris");
  EXPECT_EQ(detail.order_date, "2026-01-15");
  EXPECT_EQ(detail.store_id, s2_);
  // An order without a shift answers with an empty optional. An order that does not exist raises
  // an error instead, which a later test checks.
  EXPECT_EQ(repo_->OrderShiftID(nullptr, ids_["B"]), shift);
  EXPECT_EQ(repo_->OrderShiftID(nullptr, ids_["A"]), std::nullopt);

  auto lines = repo_->ItemsByOrder(ids_["B"]);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LT(lines[0].id, lines[1].id);
  EXPECT_EQ(lines[0].product_code, "P1");
  EXPECT_EQ(lines[1].product_name, "Produk P2");
  EXPECT_TRUE(repo_->ItemsByOrder(ids_["A"]).empty());
  EXPECT_TRUE(repo_->ReturnedQtyByOrder(ids_["B"]).empty());
}

// Checks the list summary in two stages: fixed figures for several scopes, then agreement between
// the scoped and the unscoped answer after raw writes. Of the five orders T1 is in S1, T2 and T5
// are in S2, and T3 and T4 have no store.
TEST_F(Storage, ListSummaryCountsTodayAndOpenWorkWithinTheScope) {
  const int64_t w = Warehouse("W1");
  const int64_t s1 = Store("S1", w), s2 = Store("S2", w);
  const int64_t c = Customer("Budi");
  // Asks the database for the date, because the test process may run in another time zone and
  // disagree about today around midnight.
  const std::string today = pool_->QueryRow("SELECT CURRENT_DATE::text").String(0);
  Order({.number = "T1",
         .customer_id = c,
         .status = "draft",
         .order_date = today,
         .total = "100",
         .store_id = s1});
  Order({.number = "T2",
         .customer_id = c,
         .status = "confirmed",
         .order_date = today,
         .total = "40.50",
         .store_id = s2});
  // Cancelled and large on purpose of the check: counted by mistake, it would push today's revenue
  // from 140.5 to 1139.5.
  Order({.number = "T3",
         .customer_id = c,
         .status = "cancelled",
         .order_date = today,
         .total = "999"});
  Order({.number = "T4",
         .customer_id = c,
         .status = "shipped",
         .order_date = "2020-01-01",
         .total = "7"});
  Order({.number = "T5",
         .customer_id = c,
         .status = "pending_approval",
         .order_date = "2020-01-01",
         .store_id = s2});

  struct Case {
    const char* name;
    // No scope and an empty scope give the same figures here. This differs from the order list,
    // where an empty scope leaves just the storeless orders.
    std::optional<std::vector<int64_t>> scope;
    int64_t today_count;
    const char* revenue;
    int64_t processing;
    int64_t pending;
  };
  // Unscoped, T1 and T2 make today's 2 orders and 140.5. Processing counts every order that is not
  // cancelled, so T1, T2, T4 and T5 give 4, and pending approval takes the draft T1 with T5. For
  // S1 the storeless T4 joins T1, which gives 2 and 1.
  const Case cases[] = {
      {"unscoped", std::nullopt, 2, "140.5", 4, 2},
      {"an empty scope counts every order", std::vector<int64_t>{}, 2, "140.5", 4, 2},
      {"scope of S1 with storeless orders", std::vector<int64_t>{s1}, 1, "100", 2, 1},
      {"scope of S2 with storeless orders", std::vector<int64_t>{s2}, 1, "40.5", 3, 1},
      {"scope without matches", std::vector<int64_t>{s2 + 100}, 0, "0", 1, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    sales::SalesOrdersSummary s = repo_->SalesOrdersSummary(k.scope);
    EXPECT_EQ(s.today_count, k.today_count);
    EXPECT_EQ(s.today_revenue, D(k.revenue));
    EXPECT_EQ(s.processing_count, k.processing);
    EXPECT_EQ(s.pending_approval_count, k.pending);
  }

  // Every order is in S1, S2 or none, so that scope, read from the orders,
  // and the unscoped figures, read from the kept day totals, agree after
  // each write.
  auto same = [&](const char* step) {
    SCOPED_TRACE(step);
    const sales::SalesOrdersSummary all = repo_->SalesOrdersSummary(std::nullopt);
    const sales::SalesOrdersSummary both =
        repo_->SalesOrdersSummary(std::vector<int64_t>{s1, s2});
    EXPECT_EQ(all.today_count, both.today_count);
    EXPECT_EQ(all.today_revenue, both.today_revenue);
    EXPECT_EQ(all.processing_count, both.processing_count);
    EXPECT_EQ(all.pending_approval_count, both.pending_approval_count);
  };
  same("as written");
  // This and the writes below are plain SQL that goes past the repository, so the kept totals have
  // to follow changes made to the table itself.
  pool_->Exec("UPDATE sales_orders SET status = 'cancelled' WHERE so_number = 'T1'");
  same("a draft of today cancelled");
  // Date and amount change in one statement. The totals must take the order out of its old day at
  // 7 and add it to today at 12.25.
  pool_->Exec("UPDATE sales_orders SET order_date = CURRENT_DATE, total_amount = 12.25 "
              "WHERE so_number = 'T4'");
  same("an old order moved to today");
  pool_->Exec("DELETE FROM sales_orders WHERE so_number = 'T2'");
  same("today's confirmed order deleted");
  pool_->Exec("UPDATE sales_orders SET status = 'picking' WHERE so_number = 'T5'");
  same("an order moved between open statuses");
  // T1 is cancelled and T2 deleted, so today holds T4 alone with 12.25. T5 moved from
  // pending_approval to picking: it still counts as processing beside T4, but no longer as
  // pending.
  const sales::SalesOrdersSummary end = repo_->SalesOrdersSummary(std::nullopt);
  EXPECT_EQ(end.today_count, 1);
  EXPECT_EQ(end.today_revenue, D("12.25"));
  EXPECT_EQ(end.processing_count, 2);
  EXPECT_EQ(end.pending_approval_count, 0);
}

// Sorts one buyer's ecommerce orders into stages, where confirmed and invoiced orders are placed
// by payment and the other statuses by their name. Thirteen orders fill twelve places, as one
// belongs to no stage.
TEST_F(Storage, BuyerSummaryBucketsStorefrontOrdersByStage) {
  const int64_t buyer = Customer("Buyer");
  const int64_t other = Customer("Other");
  struct Row {
    const char* status;
    const char* total;
    const char* paid;
  };
  // For confirmed and invoiced, 40 paid of 100 is still pending, while 100 of 100 and 150 of 100
  // are processing. Zero paid of zero counts as pending although nothing is owed. A picking order
  // is processing even with nothing paid.
  const Row rows[] = {
      {"draft", "10", "0"},        {"pending_approval", "10", "0"},  // pending
      {"confirmed", "100", "40"},  {"invoiced", "0", "0"},           // pending
      {"confirmed", "100", "100"}, {"invoiced", "100", "150"},       // processing
      {"paid", "100", "100"},      {"picking", "100", "0"},          // processing
      {"shipped", "100", "0"},     {"delivered", "100", "100"},     {"cancelled", "100", "0"},
      {"cancelled", "5", "0"},     {"confirmed", "0", "5"},  // a zero total with a paid amount: no
                                                             // bucket
  };
  int n = 0;
  for (const auto& r : rows) {
    Order({.number = "E" + std::to_string(n++),
           .customer_id = buyer,
           .status = r.status,
           .order_type = "ecommerce",
           .total = r.total,
           .paid = r.paid});
  }
  // Not the buyer's storefront orders.
  Order({.number = "R1", .customer_id = buyer, .status = "shipped", .order_type = "regular"});
  // This order and the one above are both shipped, so if either the customer or the order type
  // were ignored, shipping would rise above 1.
  Order({.number = "O1", .customer_id = other, .status = "shipped", .order_type = "ecommerce"});

  OrdersSummary s = repo_->MyOrdersSummary(buyer);
  EXPECT_EQ(s.pending, 4);
  EXPECT_EQ(s.processing, 4);
  EXPECT_EQ(s.shipping, 1);
  EXPECT_EQ(s.delivered, 1);
  EXPECT_EQ(s.cancelled, 2);
  // A customer without orders gets zeros in every field and no error. The counts cannot be
  // negative, so a sum of zero proves them all.
  OrdersSummary none = repo_->MyOrdersSummary(buyer + 1000);
  EXPECT_EQ(none.pending + none.processing + none.shipping + none.delivered + none.cancelled, 0);
}

// Pins down which methods raise an error for a missing row and which stay silent, since callers
// depend on the difference. A table compares the error texts; the checks after it cover error
// kinds and plain return values.
TEST_F(Storage, MissingRowsAnswerAsEachMethodPromises) {
  const int64_t w_off = Warehouse("OFF", false);
  const int64_t w = Warehouse("ON");
  const int64_t closed_store = Store("CLOSED", w, false);
  const int64_t user_deleted = User("deleted");
  const int64_t user_none = User("none");
  const int64_t user_live = User("live");
  const int64_t gone = Customer("Gone", user_deleted, true);
  const int64_t live = Customer("Live", user_live);
  // Written out here because the Customer helper has no way to set is_active.
  const int64_t inactive =
      Id("INSERT INTO customers (code, name, is_active) "
         "VALUES ('C-OFF', 'Off', false) RETURNING id",
         {});
  const int64_t order = Order({.number = "SO-1", .customer_id = live});
  // Far beyond the few ids this fresh database has handed out. It is also passed below as a
  // customer id that does not exist.
  const int64_t missing = order + 1000;
  // The price of 5 is there to be found, so "not found" must come from the deletion and not from
  // an absent price.
  const int64_t gone_product = Product("GONE", "5", true);

  const std::string not_found = "not found";
  struct Case {
    const char* name;
    // Each call is stored and run later, inside the loop, where Failure turns whatever it throws
    // into text. The lambdas capture by reference, so the ids above must outlive the loop.
    std::function<void()> call;
    std::string want;  // "" = no error
  };
  const std::vector<Case> cases = {
      {"customer of a user whose customer is deleted",
       [&] { repo_->CustomerByUserID(nullptr, user_deleted); }, not_found},
      {"customer of a user without one", [&] { repo_->CustomerByUserID(nullptr, user_none); },
       not_found},
      {"notes of a missing order", [&] { repo_->UpdateOrderNotes(*pool_, missing, "x"); },
       not_found},
      {"status of a missing order", [&] { repo_->SetOrderStatus(*pool_, missing, "confirmed"); },
       ""},
      {"update of a missing order",
       [&] {
         // All other fields are valid, including an existing customer, so the missing id is the
         // one thing that can make the update fail.
         UpdateSalesOrderParams p;
         p.id = missing;
         p.so_number = "SO-X";
         p.customer_id = live;
         p.order_date = "2026-01-01";
         p.status = "draft";
         p.order_type = "regular";
         repo_->UpdateOrder(*pool_, p);
       },
       not_found},
      {"delete of a missing order", [&] { repo_->DeleteOrder(*pool_, missing); }, not_found},
      {"read of a missing order", [&] { repo_->OrderByID(missing); }, not_found},
      {"locked read of a missing order",
       [&] {
         // The transaction belongs to this lambda and is destroyed as the exception leaves it, so
         // it does not stay open during the following cases.
         auto tx = repo_->Begin();
         repo_->OrderByIDForUpdate(*tx, missing);
       },
       not_found},
      {"shift of a missing order", [&] { repo_->OrderShiftID(nullptr, missing); },
       database::ErrNoRows.text},
      {"store of a missing shift", [&] { repo_->ShiftStoreID(nullptr, 999999); }, not_found},
      {"price of a deleted product", [&] { repo_->ProductSellingPrice(nullptr, gone_product); },
       not_found},
      {"warehouse of an inactive store", [&] { repo_->WarehouseForStore(nullptr, closed_store); },
       not_found},
      {"checkout to an inactive warehouse",
       [&] { repo_->ValidateCheckoutWarehouse(nullptr, w_off); },
       "invalid checkout: choose an active warehouse"},
      {"checkout to a missing warehouse",
       [&] { repo_->ValidateCheckoutWarehouse(nullptr, w + 1000); },
       "invalid checkout: choose an active warehouse"},
      {"checkout to an active warehouse", [&] { repo_->ValidateCheckoutWarehouse(nullptr, w); },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Failure(c.call), c.want);
  }

  // The exact kinds the callers test for.
  try {
    // Failure yields just the text, and callers test the kind with errors::Is, so the exception
    // itself is caught here. ADD_FAILURE covers the case in which nothing is thrown.
    repo_->CustomerByUserID(nullptr, user_deleted);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_TRUE(errors::Is(e, ErrNotFound));
  }
  try {
    repo_->ValidateCheckoutWarehouse(nullptr, w_off);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_TRUE(errors::Is(e, ErrInvalidCheckout));
  }

  EXPECT_EQ(repo_->CustomerByUserID(nullptr, user_live), live);

  // The assigned sales person only of a live customer.
  const int64_t sales = Employee("Sari");
  // The deleted customer gets a sales person as well. Its empty answer below is therefore caused
  // by the deletion and not by a missing assignment.
  pool_->Exec("UPDATE customers SET assigned_sales_id = $1 WHERE id IN ($2, $3)", sales, live,
              gone);
  EXPECT_EQ(repo_->CustomerAssignedSalesID(nullptr, live), sales);
  EXPECT_EQ(repo_->CustomerAssignedSalesID(nullptr, gone), std::nullopt);
  EXPECT_EQ(repo_->CustomerAssignedSalesID(nullptr, inactive), std::nullopt);
  EXPECT_EQ(repo_->CustomerAssignedSalesID(nullptr, missing), std::nullopt);
  // Existence and activity are separate questions: an inactive customer still exists, whereas a
  // deleted product, checked just below, does not.
  EXPECT_TRUE(repo_->CustomerExists(nullptr, inactive));  // inactive still exists
  EXPECT_FALSE(repo_->CustomerExists(nullptr, missing));
  EXPECT_FALSE(repo_->ProductExists(nullptr, gone_product));
  EXPECT_EQ(CountCustomersActive(*pool_, live), 1);
  // The query reports how many rows it changed. Zero is how a missing order shows at this level,
  // while SetOrderStatus above passes over it silently.
  EXPECT_EQ(SetSalesOrderStatus(*pool_, missing, "confirmed"), 0);

  // The notes change and the status did not move.
  repo_->UpdateOrderNotes(*pool_, order, std::nullopt);
  repo_->SetOrderStatus(*pool_, order, "confirmed");
  auto row = database::ScanFirst<NotesRow>(
      pool_->Query("SELECT status, notes FROM sales_orders WHERE id = $1", order));
  // Stops the test when no row came back, since the next lines dereference it.
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, "confirmed");
  EXPECT_EQ(row->notes, std::nullopt);
}

// Checks the defaults used when no warehouse or store is given, first with nothing active, then
// with several choices, and last from inside and outside an open transaction.
TEST_F(Storage, WarehouseAndStoreFallbacks) {
  // Nothing active: the first warehouse, and no store.
  const int64_t w_off = Warehouse("OFF", false);
  EXPECT_EQ(repo_->FirstActiveWarehouse(nullptr), 1);
  EXPECT_FALSE(repo_->FirstActiveStore(nullptr).found);
  // A store that exists but is inactive must not be picked, so the answer remains "not found".
  Store("CLOSED", w_off, false);
  EXPECT_FALSE(repo_->FirstActiveStore(nullptr).found);

  const int64_t w2 = Warehouse("W2");
  const int64_t w3 = Warehouse("W3");
  // The first open store is tied to the later warehouse on purpose of the comparison: the first
  // active warehouse is W2, but the first active store leads to W3. Mixing up the two lookups
  // would show.
  const int64_t s = Store("OPEN", w3);
  Store("OPEN2", w2);
  EXPECT_EQ(repo_->FirstActiveWarehouse(nullptr), w2);
  FirstStore first = repo_->FirstActiveStore(nullptr);
  EXPECT_TRUE(first.found);
  EXPECT_EQ(first.store_id, s);
  EXPECT_EQ(first.warehouse_id, w3);
  EXPECT_EQ(repo_->WarehouseForStore(nullptr, s), w3);

  // Inside a transaction the same reads see its uncommitted rows.
  auto tx = repo_->Begin();
  // Left uncommitted until the test ends. With every warehouse inactive inside this transaction,
  // the read through it falls back as it did at the start.
  tx->Exec("UPDATE warehouses SET is_active = false");
  EXPECT_EQ(repo_->FirstActiveWarehouse(tx.get()), 1);
  // The pool, as another request, does not see them.
  EXPECT_EQ(testdb::OnItsOwnThread([&] { return repo_->FirstActiveWarehouse(nullptr); }), w2);
}

// Checks that a store can be given to a shift once and is not replaced afterwards. Neither a shift
// that already has a store nor one that does not exist makes the setter fail.
TEST_F(Storage, ShiftStoreIsSetOnlyWhenMissing) {
  const int64_t w = Warehouse("W");
  const int64_t s1 = Store("S1", w), s2 = Store("S2", w);
  const int64_t bound = Shift(User("kasir1"), s1);
  const int64_t unbound = Shift(User("kasir2"), std::nullopt);
  auto store_of = [&](int64_t shift) {
    // Reads the column directly, so the setter is not judged by the repository's own getter. The
    // result is dereferenced unchecked, so the shift must exist.
    return database::ScanFirst<ShiftRow>(
               pool_->Query("SELECT store_id FROM cashier_shifts WHERE id = $1", shift))
        ->store_id;
  };

  // The call succeeds but changes nothing: the shift keeps S1. A caller that needs to know which
  // store applies has to read it back.
  EXPECT_EQ(Failure([&] { repo_->SetShiftStoreID(nullptr, bound, s2); }), "");
  EXPECT_EQ(store_of(bound), s1);
  EXPECT_EQ(repo_->ShiftStoreID(nullptr, bound), s1);

  // Empty means that the shift exists without a store. For a shift that does not exist the same
  // getter raises "not found".
  EXPECT_EQ(repo_->ShiftStoreID(nullptr, unbound), std::nullopt);
  repo_->SetShiftStoreID(nullptr, unbound, s2);
  EXPECT_EQ(store_of(unbound), s2);
  EXPECT_EQ(Failure([&] { repo_->SetShiftStoreID(nullptr, 999999, s2); }), "");
}

// Runs the steps of saving and rewriting an order inside one transaction, then deletes the order
// and looks for leftover lines.
TEST_F(Storage, LinesKeepTheirOrderAndGoWithTheirOrder) {
  const int64_t c = Customer("Budi");
  const int64_t p = Product("P1", "12500");
  EXPECT_EQ(repo_->ProductSellingPrice(nullptr, p), D("12500"));
  auto tx = repo_->Begin();
  CreateSalesOrderParams o;
  o.so_number = "SO-L";
  o.customer_id = c;
  o.order_date = "2026-03-01";
  o.status = "draft";
  o.order_type = "regular";
  CreatedOrder created = repo_->CreateOrder(*tx, o);
  EXPECT_GT(created.id, 0);
  CreateSalesOrderItemParams line;
  line.sales_order_id = created.id;
  line.product_id = p;
  line.quantity = D("3");
  line.conversion_factor = D("1");
  line.base_quantity = D("3");
  line.min_purchase = D("1");
  repo_->CreateItem(*tx, line);
  repo_->CreateItem(*tx, line);
  // Clears both lines written so far, and the insert after it adds one again. If the delete missed
  // them, or ran outside this transaction, the count below would be 3 instead of 1.
  repo_->DeleteItems(*tx, created.id);
  repo_->CreateItem(*tx, line);
  // The line read below goes through the pool, so it can see the rows only after this commit.
  tx->Commit();
  EXPECT_EQ(repo_->ItemsByOrder(created.id).size(), 1u);

  repo_->DeleteOrder(*pool_, created.id);
  // Queries the lines by order id directly, because the lines must be gone too and not merely
  // unreachable through the deleted order.
  EXPECT_TRUE(ListSalesOrderItems(*pool_, created.id).empty());
}

// Checks that the locking read takes the order's row and leaves the customer and the warehouse
// free. A plain FOR UPDATE over joined tables locks the rows of all of them, which would make
// unrelated orders of the same customer wait.
TEST_F(Storage, LockedReadHoldsTheOrderRowAlone) {
  const int64_t w = Warehouse("W");
  const int64_t c = Customer("Budi");
  // The warehouse is set so that the order refers to a real row in both other tables; otherwise
  // there would be nothing there to be locked by mistake.
  const int64_t order = Order({.number = "SO-K", .customer_id = c, .warehouse_id = w});
  auto tx = repo_->Begin();
  EXPECT_EQ(repo_->OrderByIDForUpdate(*tx, order).so_number, "SO-K");

  struct Case {
    const char* table;
    int64_t id;
    bool locked;
  };
  const Case cases[] = {
      {"sales_orders", order, true}, {"customers", c, false}, {"warehouses", w, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.table);
    // A new session for each table, because in PostgreSQL a failed statement leaves its
    // transaction unusable until it is rolled back.
    auto other = testdb::SecondSession([&] { return pool_->Begin(); });
    std::string err = Failure([&] {
      // NOWAIT makes a locked row fail at once. Without it the statement would wait for the
      // transaction above, which this same test holds open.
      other->Exec(std::string("SELECT 1 FROM ") + k.table + " WHERE id = $1 FOR UPDATE NOWAIT",
                  k.id);
    });
    EXPECT_EQ(!err.empty(), k.locked) << err;
  }
}

// Checks that an update replaces the whole header: given values are stored, and texts left out of
// the parameters become null instead of keeping their old content.
TEST_F(Storage, UpdateRewritesTheHeader) {
  const int64_t w = Warehouse("W");
  const int64_t c1 = Customer("Budi"), c2 = Customer("Citra");
  // Starts with an address and a source type, so finding nulls afterwards proves that they were
  // overwritten.
  const int64_t order =
      Order({.number = "SO-U", .customer_id = c1, .address = "Jl. Lama", .source_type = "NOO"});
  UpdateSalesOrderParams p;
  p.id = order;
  p.so_number = "SO-U";
  p.customer_id = c2;
  p.warehouse_id = w;
  p.order_date = "2026-04-02";
  p.delivery_date = "2026-04-09";
  p.status = "pending_approval";
  p.order_type = "regular";
  p.subtotal = D("90");
  p.tax_amount = D("9.9");
  p.total_amount = D("99.9");
  // Set by hand to the full total, 90 plus 9.9; the amounts are passed to the update as separate
  // values.
  p.remaining_amount = D("99.9");
  p.payment_terms = 14;
  p.notes = "[Metode: Transfer] cepat";
  repo_->UpdateOrder(*pool_, p);

  GetSalesOrderByIDRow row = repo_->OrderByID(order);
  EXPECT_EQ(row.customer_name, "Citra");
  EXPECT_EQ(row.warehouse_name, "W");
  EXPECT_EQ(row.order_date, "2026-04-02");
  EXPECT_EQ(row.delivery_date, "2026-04-09");
  EXPECT_EQ(row.status, "pending_approval");
  EXPECT_EQ(row.total_amount, D("99.9"));
  EXPECT_EQ(row.payment_terms, 14);
  EXPECT_EQ(row.notes, "[Metode: Transfer] cepat");
  // Absent texts are written as nulls.
  EXPECT_EQ(row.shipping_address, std::nullopt);
  EXPECT_EQ(row.source_type, std::nullopt);
  // Equality is allowed, since the insert and the update may follow each other closely enough to
  // carry the same time.
  EXPECT_GE(row.updated_at, row.created_at);
}

}  // namespace
}  // namespace sales
