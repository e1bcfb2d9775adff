// The order reads through their handlers against the real database: the
// list's sorting, paging, payment-status filter and summary; who sees which
// orders (store scope, warehouse role, buyers); the single order with lines,
// supervisor, invoice and returned quantities; the return and pickup
// lookups; the approver picker; and the buyer's own orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/scope.hpp"
#include "internal/sales/orders/handler.hpp"
#include "internal/sales/store.hpp"
#include "internal/sales/testsupport_checks.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

namespace sales {
namespace {

using orders::Handler;
using orders::Service;
using httpserver::Request;
using httpserver::Response;
using Method = void (Handler::*)(const Request&, Response&) const;

using test_checks::D;
// A decimal of an answer, written as a JSON string.
Decimal Dj(const boost::json::value& v) { return Decimal::Parse(v.as_string()); }

// Every field has a default, so a test names just what matters to it: by default a confirmed
// regular order of 100, unpaid, without store or address. Designated initializers must follow the
// declaration order, so a field moved here breaks the callers that name it. Amounts are text so
// that they are parsed as decimals and never pass through a double.
struct OrderSpec {
  std::string number;
  // Zero stands for the fixture's own customer_; Order() puts it in.
  int64_t customer_id = 0;
  std::string status = "confirmed";
  std::string order_type = "regular";
  std::string order_date = "2026-01-10";
  std::string total = "100";
  std::string paid = "0";
  std::optional<int64_t> store_id;
  std::optional<std::string> address;
};

// Who calls: the user (none for an anonymous call) and the store scope
// (none for platform-wide).
struct Caller {
  std::shared_ptr<const auth::User> user;
  // An empty vector is not the same as no value: it holds the caller to no store at all, which
  // leaves just the orders that have no store, while nullopt puts no scope on the request.
  std::optional<std::vector<int64_t>> stores;
};

// A handler's response, decoded for the checks. code and message are filled only when status is
// 400 or more and stay empty otherwise.
struct Answer {
  int status = 0;
  boost::json::value body;
  std::string code;
  std::string message;
  std::vector<std::string> log;

  // The reference points into body, so the Answer must outlive it. A body without "data" throws
  // here, which fails the test instead of passing as an empty result.
  const boost::json::value& Data() const { return body.at("data"); }
  // Throws when the answer has no meta.pagination, so checking a total also checks that the answer
  // is a paged one.
  const boost::json::object& Pagination() const {
    return body.at("meta").at("pagination").as_object();
  }
  int64_t Total() const { return Pagination().at("total").as_int64(); }
  // The order numbers of a list answer, in order.
  std::vector<std::string> Numbers() const {
    std::vector<std::string> out;
    // The pickup lookup answers null, not an empty array, for a number it does not find. Both give
    // an empty vector here, so a test that cares about the difference must look at Data() itself.
    if (Data().is_null()) return out;
    for (const auto& o : Data().as_array()) out.emplace_back(o.at("so_number").as_string());
    return out;
  }
};

// Fixture of all the tests: rows are seeded straight through the repository or by SQL, and the
// handler methods are then called in process and judged by their JSON answers. SetUp runs before
// each test, so ids and counters start anew every time.
class Reads : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves the function at once and keeps the test body from running, so the
    // null handler_ and repo_ are never used.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    // The tests check exact totals and whole lists, so they rely on no orders being left over from
    // another test.
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("sales_reads")));
    repo_ = std::make_shared<Repository>(pool_);
    // The function passed to Core answers 1 whatever it is asked. The tests name their orders
    // themselves through OrderSpec, so this value appears in no expected number.
    auto service = std::make_shared<Service>(std::make_shared<const Core>(
        repo_, [](std::string_view, date::year_month_day, database::DBTX*) { return int64_t{1}; },
        timeutil::BusinessClock(nullptr)));
    handler_ = std::make_shared<Handler>(service);
    // Ties a signed-in user to a customer, which is how the buyer tests get their own orders. The
    // lambda holds its own shared_ptr to the repository, so it does not depend on the fixture's
    // member.
    handler_->WithCustomerResolver([repo = repo_](const Context&, int64_t user_id) {
      try {
        return std::optional<int64_t>(repo->CustomerByUserID(nullptr, user_id));
      } catch (const std::exception& e) {
        // Only "not found" becomes an empty optional, which the handler answers with an empty page
        // or a 404. Any other error is rethrown, so a database failure cannot pass for a buyer
        // without a customer.
        if (errors::Is(e, ErrNotFound)) return std::optional<int64_t>();
        throw;
      }
    });
    // The warehouse has to exist first: Store() binds warehouse_ in its insert, and Order() writes
    // it into each order.
    warehouse_ = Id("INSERT INTO warehouses (code, name) VALUES ('W1', 'Gudang') RETURNING id");
    s1_ = Store("S1");
    s2_ = Store("S2");
    customer_ = Customer("Budi");
  }

  // Takes no parameters, so it suits fixed SQL text that returns one row with an integer in its
  // first column.
  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  int64_t Store(const std::string& code) {
    return pool_
        ->QueryRow("INSERT INTO stores (code, name, warehouse_id) VALUES ($1, $1, $2) RETURNING id",
                   code, warehouse_)
        .Int64(0);
  }
  // The code is "C-" plus the name, so two customers of the same name in one test would share a
  // code. Passing user links the customer to that login for the resolver set in SetUp. The casts
  // settle $1 as text, since it serves both in a concatenation and as a column value.
  int64_t Customer(const std::string& name, std::optional<int64_t> user = std::nullopt) {
    return pool_
        ->QueryRow(
            "INSERT INTO customers (code, name, user_id) VALUES ('C-' || $1::text, $1::text, $2) "
            "RETURNING id",
            name, user)
        .Int64(0);
  }
  // A user row and the signed-in form of it.
  std::shared_ptr<const auth::User> User(const std::string& name, const std::string& role,
                                         const std::string& access) {
    // The mail address is derived from the name, so each user in a test needs a name of its own.
    auth::CreateUserParams p{name, name + "@reads.test", "$2b$10$notarealhash",
                             role, std::nullopt,         true};
    auto u = std::make_shared<auth::User>();
    u->id = auth::CreateUser(*pool_, p).id;
    u->name = name;
    u->role = role;
    // The access kind is set on the in-memory user only; CreateUser is not given it. A test can
    // therefore copy a user, change this field and keep the same id, and with it the same linked
    // customer.
    u->application_access = access;
    u->is_active = true;
    return u;
  }
  // Writes through the repository and not through the service, so an order can start in any
  // status, with any paid amount and date. Ids rise in call order, and the expected lists, newest
  // first, depend on that order of calls.
  int64_t Order(const OrderSpec& s) {
    CreateSalesOrderParams p;
    p.so_number = s.number;
    p.customer_id = s.customer_id ? s.customer_id : customer_;
    p.order_date = s.order_date;
    p.status = s.status;
    p.order_type = s.order_type;
    p.total_amount = D(s.total);
    p.paid_amount = D(s.paid);
    p.store_id = s.store_id;
    p.shipping_address = s.address;
    p.warehouse_id = warehouse_;
    return repo_->CreateOrder(*pool_, p).id;
  }
  // Adds an order line with a product of its own and returns the line's id, not the product's.
  int64_t Line(int64_t order, const std::string& quantity) {
    // The code joins the order id and the number of products so far. With an empty table, two
    // lines of order 1 get P-1-0 and P-1-1; the count grows with each insert, which keeps the
    // codes apart.
    const int64_t product =
        pool_
            ->QueryRow(
                "INSERT INTO products (code, name) VALUES ('P-' || $1::bigint || '-' || "
                "(SELECT count(*) FROM products), 'Galon') RETURNING id",
                order)
            .Int64(0);
    CreateSalesOrderItemParams p;
    p.sales_order_id = order;
    p.product_id = product;
    p.quantity = D(quantity);
    // A factor of 1 keeps the base quantity equal to the ordered quantity, as the next line sets
    // it.
    p.conversion_factor = D("1");
    p.base_quantity = D(quantity);
    p.min_purchase = D("1");
    return repo_->CreateItem(*pool_, p);
  }

  // Calls the handler method directly through a member pointer, without a router. Whatever would
  // otherwise be put on the request beforehand, such as the path parameter, the user and the store
  // scope, has to be set here by hand.
  Answer Call(Method m, const Caller& who, const std::string& query = "",
              std::optional<std::string> id = std::nullopt) {
    Request req;
    req.method = "GET";
    req.path = "/api/v1/sales-orders";
    req.raw_query = query;
    req.request_id = "rid-7";
    // An empty string is still passed on as an id; only nullopt leaves the parameter out. The
    // cases with an empty and a blank id rely on this.
    if (id) req.path_params = {{"id", *id}};
    // The sink is held here as well as by the logger, so that its lines can be read back after the
    // call.
    auto sink = std::make_shared<logger::MemorySink>();
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info, sink));
    // Without a user nothing is attached and the handler sees an anonymous request, as in the
    // approver picker test.
    if (who.user) auth::ToContext(req, who.user, 1);
    // Tests whether a scope is given, not whether it names stores: an empty list still puts a
    // scope on the request.
    if (who.stores) auth::WithStoreScope(req, auth::NewStoreScope(who.stores));
    Response res;
    ((*handler_).*m)(req, res);
    Answer a;
    // A status left at 0 means the handler set none, which counts as 200.
    a.status = res.status == 0 ? 200 : res.status;
    // Throws on a body that is not JSON, so every answer checked through Call must carry a JSON
    // body, errors included.
    a.body = boost::json::parse(res.body);
    a.log = sink->Lines();
    // An error answer must have error.code and error.message as strings; a missing key throws and
    // fails the test.
    if (a.status >= 400) {
      a.code = std::string(a.body.at("error").at("code").as_string());
      a.message = std::string(a.body.at("error").at("message").as_string());
    }
    return a;
  }
  Answer List(const Caller& who, const std::string& query = "") {
    return Call(&Handler::ListOrders, who, query);
  }
  // The id is passed on as written, so it may also be an order number, blank or malformed.
  Answer Get(const Caller& who, const std::string& id) {
    return Call(&Handler::GetOrder, who, "", id);
  }

  // Creates a new user on each call; the counter keeps the names, and so the mail addresses,
  // distinct within a test. The empty second member means no store scope.
  Caller Admin() { return {User("Admin " + std::to_string(++users_), "admin", "platform"), {}}; }

  // Shared with the repository, so rows changed by raw SQL here land in the same database that the
  // handler reads.
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<Handler> handler_;
  int64_t warehouse_ = 0, s1_ = 0, s2_ = 0, customer_ = 0;
  int users_ = 0;
};

using Numbers = std::vector<std::string>;

// Pins the accepted sort parameters, their aliases and what happens when the column is unknown.
TEST_F(Reads, ListSortsByTheNamedColumnElseNewestFirst) {
  // Ids ascend A, B, C; creation times run the other way; totals are mixed.
  Order({.number = "SO-A", .total = "300"});
  Order({.number = "SO-B", .total = "100"});
  Order({.number = "SO-C", .total = "200"});
  // Each order is dated back by its id in hours, so the first one becomes the most recent. That
  // separates sorting by creation time from sorting by id, which would otherwise give the same
  // lists.
  pool_->Exec(
      "UPDATE sales_orders SET created_at = now() - (id * interval '1 hour'), "
      "updated_at = created_at");
  const Caller admin = Admin();
  struct Case {
    const char* query;
    Numbers numbers;
  };
  // Totals are A 300, B 100, C 200, so ascending is B, C, A. "amount" is an alias of total, blanks
  // and case are ignored, and sort_by wins over sort. The empty query gives C, B, A, which is the
  // highest id first; by latest creation time it would be A, B, C.
  const Case cases[] = {
      {"sort=created_at:desc", {"SO-A", "SO-B", "SO-C"}},
      {"sort=created_at", {"SO-C", "SO-B", "SO-A"}},
      {"sort=total", {"SO-B", "SO-C", "SO-A"}},
      {"sort=%20AMOUNT%20:DESC", {"SO-A", "SO-C", "SO-B"}},
      {"sort_by=total&sort_dir=desc&sort=code", {"SO-A", "SO-C", "SO-B"}},
      {"sort_by=no_such_column&sort_dir=asc", {"SO-C", "SO-B", "SO-A"}},
      {"", {"SO-C", "SO-B", "SO-A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = List(admin, c.query);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Numbers(), c.numbers);
  }
}

// The filter has to run before the page is cut and before the total is counted.
TEST_F(Reads, PaymentStatusIsFilteredAfterTheReadAndThenPaged) {
  // 25 paid orders with one unpaid and one partly paid order between each.
  std::vector<std::string> paid;
  // Makes 75 orders numbered 101 to 125 in three kinds. Cutting the page first would take rows 11
  // to 20 of the mixed list and leave only three paid ones.
  for (int i = 1; i <= 25; ++i) {
    const std::string n = std::to_string(100 + i);
    Order({.number = "SO-P" + n, .total = "50", .paid = "50"});
    Order({.number = "SO-U" + n, .total = "50", .paid = "0"});
    Order({.number = "SO-H" + n, .total = "50", .paid = "20"});
    paid.insert(paid.begin(), "SO-P" + n);  // the list is newest first
  }
  const Caller admin = Admin();
  Answer a = List(admin, "payment_status=paid&page=2&per_page=10");
  ASSERT_EQ(a.status, 200) << a.body;
  // paid starts with SO-P125, so positions 10 to 19 are SO-P115 down to SO-P106.
  EXPECT_EQ(a.Numbers(), Numbers(paid.begin() + 10, paid.begin() + 20));
  EXPECT_EQ(a.Total(), 25);
  EXPECT_EQ(a.Pagination().at("current_page").as_int64(), 2);
  EXPECT_EQ(a.Pagination().at("per_page").as_int64(), 10);
  // 25 matches at 10 a page make three pages, the last one with 5 rows.
  EXPECT_EQ(a.Pagination().at("last_page").as_int64(), 3);

  Answer last = List(admin, "payment_status=partially_paid&page=3&per_page=10");
  EXPECT_EQ(last.Numbers().size(), 5u);
  EXPECT_EQ(last.Total(), 25);
  // A page past the end is empty but still reports the true total.
  Answer beyond = List(admin, "payment_status=paid&page=4&per_page=10");
  EXPECT_TRUE(beyond.Numbers().empty());
  EXPECT_EQ(beyond.Total(), 25);
  // Compared exactly: nothing is "PAID".
  EXPECT_EQ(List(admin, "payment_status=PAID").Total(), 0);
}

// A page so far out that its offset leaves the 64-bit range is an empty page
// with the true total and the page as asked; nothing overflows.
TEST_F(Reads, PageBeyondTheSixtyFourBitRangeIsEmpty) {
  Order({.number = "SO-1", .paid = "100"});
  Order({.number = "SO-2"});
  // With page 9223372036854775807 and 100 a page, the offset (page - 1) * 100 is far above the
  // 64-bit limit and would wrap to -200. Even 2 a page is too much: it would wrap to -4.
  const std::string max = std::to_string(std::numeric_limits<int64_t>::max());
  const Caller admin = Admin();
  auto buyer = User("Beli", "buyer", "ecommerce");
  // The link to the buyer is what gives the buyer's list its one order.
  const int64_t own = Customer("Beli", buyer->id);
  Order({.number = "EC-1", .customer_id = own, .order_type = "ecommerce"});
  struct Case {
    const char* name;
    Method method;
    Caller who;
    std::string query;
    int64_t total;
  };
  // The totals follow from the three orders above: SO-1 is fully paid, which leaves SO-2 and EC-1
  // unpaid. None has a pickup address, so the pickup lookup counts 0.
  const Case cases[] = {
      {"list", &Handler::ListOrders, admin, "page=" + max + "&per_page=100", 3},
      {"list, page one below", &Handler::ListOrders, admin, "page=" + max + "&per_page=2", 3},
      {"list by payment status", &Handler::ListOrders, admin,
       "payment_status=unpaid&page=" + max + "&per_page=100", 2},
      {"pickup lookup", &Handler::ForPickupLookup, admin, "page=" + max + "&per_page=100", 0},
      {"buyer's list", &Handler::MyOrders, {buyer, {}}, "page=" + max + "&per_page=500", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call(c.method, c.who, c.query);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(a.Data().as_array().empty());
    EXPECT_EQ(a.Total(), c.total);
    // The page comes back as asked and is not pulled down to the last page.
    EXPECT_EQ(a.Pagination().at("current_page").as_int64(), std::numeric_limits<int64_t>::max());
  }
}

// Draft and pending_approval are hidden from the warehouse role in the list, in its totals and in
// the single order.
TEST_F(Reads, WarehouseRoleNeverSeesUnapprovedOrders) {
  const int64_t draft = Order({.number = "SO-D", .status = "draft"});
  const int64_t pending = Order({.number = "SO-PA", .status = "pending_approval"});
  const int64_t confirmed = Order({.number = "SO-C", .status = "confirmed"});
  Order({.number = "SO-S", .status = "shipped"});
  const Caller gudang{User("Gudang", "warehouse", "erp"), {}};

  // Asking for a hidden status outright is no error: the answer is an ordinary page with no rows
  // and a total of 0.
  Answer drafts = List(gudang, "status=draft");
  EXPECT_TRUE(drafts.Data().as_array().empty());
  EXPECT_EQ(drafts.Total(), 0);
  EXPECT_EQ(List(gudang, "status=pending_approval").Total(), 0);
  EXPECT_EQ(List(gudang, "status=confirmed").Numbers(), Numbers{"SO-C"});
  EXPECT_EQ(List(gudang).Numbers(), (Numbers{"SO-S", "SO-C"}));
  // Several statuses: the unapproved ones are still left out.
  EXPECT_EQ(List(gudang, "status=draft,confirmed").Numbers(), Numbers{"SO-C"});

  // A hidden order answers just like one that does not exist, so the reply does not reveal that it
  // is there.
  for (int64_t hidden : {draft, pending}) {
    Answer a = Get(gudang, std::to_string(hidden));
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.message, "Not found");
  }
  EXPECT_EQ(Get(gudang, std::to_string(confirmed)).status, 200);
  // Everyone else sees drafts.
  EXPECT_EQ(List(Admin()).Total(), 4);
}

// In the list the role alone decides: a buyer is held to the linked customer whatever the
// application access is. The single order differs, since there platform and ecommerce_admin access
// lift the restriction.
TEST_F(Reads, BuyerRoleListsOnlyItsCustomersOrders) {
  auto buyer = User("Beli", "buyer", "erp");
  const int64_t own = Customer("Beli", buyer->id);
  Order({.number = "SO-OWN", .customer_id = own});
  Order({.number = "SO-OTHER"});
  // Names another customer's id. Getting SO-OWN back shows that the buyer's own customer replaces
  // this filter; combining the two would give an empty list.
  const std::string other = "customer_id=" + std::to_string(customer_);
  for (const char* access : {"erp", "ecommerce", "platform", "ecommerce_admin"}) {
    SCOPED_TRACE(access);
    // The copy keeps the id, so the resolver still finds the same customer while only the access
    // changes.
    auto u = std::make_shared<auth::User>(*buyer);
    u->application_access = access;
    EXPECT_EQ(List({u, {}}, other).Numbers(), Numbers{"SO-OWN"});
  }
  // Without a linked customer: an empty page.
  Answer none = List({User("Tanpa", "buyer", "erp"), {}});
  ASSERT_EQ(none.status, 200);
  EXPECT_TRUE(none.Data().as_array().empty());
  EXPECT_EQ(none.Total(), 0);
  // The customer role is not held to its customer in the list.
  EXPECT_EQ(List({User("Pelanggan", "customer", "erp"), {}}, other).Numbers(), Numbers{"SO-OTHER"});
}

// An order without a store belongs to every scope, so EC-0 shows up in all three cases.
TEST_F(Reads, StoreScopeHoldsTheListTheOrderAndTheSummary) {
  // The day is read from the database and not from the test's own clock, so the seeded dates do
  // not depend on the time zone of the test process.
  const std::string today(pool_->QueryRow("SELECT CURRENT_DATE::text").Text(0));
  Order(
      {.number = "SO-S1", .status = "draft", .order_date = today, .total = "10", .store_id = s1_});
  const int64_t in_s2 = Order({.number = "SO-S2",
                               .status = "confirmed",
                               .order_date = today,
                               .total = "20",
                               .store_id = s2_});
  Order({.number = "EC-0",
         .status = "pending_approval",
         .order_type = "ecommerce",
         .order_date = today,
         .total = "40"});
  Order({.number = "SO-OLD", .status = "cancelled", .order_date = "2020-01-01", .store_id = s1_});

  struct Case {
    const char* name;
    std::optional<std::vector<int64_t>> stores;
    Numbers numbers;
    int64_t today_count;
    std::string today_revenue;
    int64_t processing, pending_approval;
  };
  // For the first store, today's orders are SO-S1 with 10 and EC-0 with 40, so 2 orders and 50 in
  // revenue. Processing counts the draft, the confirmed and the pending order, 3 platform-wide;
  // pending approval counts the draft too, hence 2. SO-OLD is cancelled and from 2020, so it is in
  // the list but in none of the counts.
  const Case cases[] = {
      {"platform-wide", std::nullopt, {"SO-OLD", "EC-0", "SO-S2", "SO-S1"}, 3, "70", 3, 2},
      {"first store", std::vector<int64_t>{s1_}, {"SO-OLD", "EC-0", "SO-S1"}, 2, "50", 2, 2},
      // Held to no store: only the orders without a store, in the summary too.
      {"no store", std::vector<int64_t>{}, {"EC-0"}, 1, "40", 1, 1},
  };
  auto user = User("Toko", "store_manager", "erp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty status filters nothing; the cancelled order is expected as well.
    Answer a = List({user, c.stores}, "status=");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Numbers(), c.numbers);
    EXPECT_EQ(a.Total(), static_cast<int64_t>(c.numbers.size()));
    const auto& summary = a.body.at("meta").at("summary");
    EXPECT_EQ(summary.at("today_count").as_int64(), c.today_count);
    // Compared as decimals, so the check does not depend on how the amount is written.
    EXPECT_EQ(Dj(summary.at("today_revenue")), D(c.today_revenue));
    EXPECT_EQ(summary.at("processing_count").as_int64(), c.processing);
    EXPECT_EQ(summary.at("pending_approval_count").as_int64(), c.pending_approval);
    // The summary ignores the list's own filters.
    Answer filtered = List({user, c.stores}, "status=cancelled");
    EXPECT_EQ(filtered.body.at("meta").at("summary"), a.body.at("meta").at("summary"));
  }
  // A store outside the scope: an empty page, and its order is missing.
  const Caller scoped{user, std::vector<int64_t>{s1_}};
  // The asked store narrows the scope and cannot widen it. EC-0 is missing too, because a store
  // filter leaves out orders without a store.
  EXPECT_EQ(List(scoped, "store_id=" + std::to_string(s2_)).Total(), 0);
  // Out of scope reads as 404, not as a refusal.
  EXPECT_EQ(Get(scoped, std::to_string(in_s2)).status, 404);
  EXPECT_EQ(Get({user, std::vector<int64_t>{s2_}}, std::to_string(in_s2)).status, 200);
}

// A malformed date is the client's mistake: 400 with the field's own text.
TEST_F(Reads, MalformedListDatesAreRefusedByName) {
  Order({.number = "SO-1"});
  const Caller admin = Admin();
  // A thirteenth month, a day that February never has, and a month without its leading zero: both
  // the calendar and the exact form are checked.
  for (const char* query : {"date_from=2025-13-01", "date_to=2025-02-30", "date_from=2025-1-01"}) {
    SCOPED_TRACE(query);
    Answer a = List(admin, query);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.code, "VALIDATION_ERROR");
    // Cuts the field name off the query before the equals sign, so the message must name the
    // parameter that was wrong, such as "date_to must be YYYY-MM-DD".
    const std::string field = std::string(query).substr(0, std::string(query).find('='));
    EXPECT_EQ(a.message, field + " must be YYYY-MM-DD");
  }
  // The order has the default date 2026-01-10, so a range that starts and ends on that day shows
  // that both ends are included.
  EXPECT_EQ(List(admin, "date_from=2026-01-10&date_to=2026-01-10").Total(), 1);
  EXPECT_EQ(List(admin, "date_from=2026-01-11").Total(), 0);
}

TEST_F(Reads, ExcludePickupOnlyForTheValueOne) {
  Order({.number = "SO-PICK", .address = "AMBIL DI TOKO Pusat"});
  Order({.number = "SO-SHIP", .address = "Jl. Mawar 1"});
  Order({.number = "SO-NONE"});
  const Caller admin = Admin();
  // The pickup text is recognised whatever its case. SO-NONE has no address and must stay: in SQL
  // a bare NOT LIKE on a null address is null, and the row would be dropped.
  EXPECT_EQ(List(admin, "exclude_pickup=1").Numbers(), (Numbers{"SO-NONE", "SO-SHIP"}));
  // "%201" decodes to a blank and a 1, so the value is not trimmed. Anything other than exactly
  // "1" leaves all three orders in.
  for (const char* query : {"exclude_pickup=true", "exclude_pickup=%201", "exclude_pickup=0"}) {
    EXPECT_EQ(List(admin, query).Total(), 3) << query;
  }
}

// Sets an order with everything attached against a bare one, to show which fields are null and
// which are left out when there is nothing to tell.
TEST_F(Reads, SingleOrderCarriesLinesSupervisorAndInvoice) {
  auto spv = User("Siti", "spv", "erp");
  const int64_t order = Order({.number = "SO-FULL", .total = "150"});
  const int64_t bare = Order({.number = "SO-BARE"});
  // OrderSpec has no supervisor, so it is set afterwards by SQL.
  pool_->Exec("UPDATE sales_orders SET supervisor_id = $1 WHERE id = $2", spv->id, order);
  const int64_t first = Line(order, "2");
  const int64_t second = Line(order, "1.5");
  pool_->Exec(
      "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, due_date, "
      "status, total_amount, remaining_amount, snap_order_ref) "
      "VALUES ('INV-1', $1, $2, '2026-01-10', '2026-02-09', 'unpaid', 150, 150, 'SO-FULL-1')",
      order, customer_);
  const Caller admin = Admin();

  Answer a = Get(admin, std::to_string(order));
  ASSERT_EQ(a.status, 200) << a.body;
  const auto& o = a.Data().as_object();
  EXPECT_EQ(o.at("supervisor_id").as_int64(), spv->id);
  EXPECT_EQ(o.at("supervisor_name").as_string(), "Siti");
  const auto& items = o.at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  // Lines come back in the order they were added.
  EXPECT_EQ(items[0].at("id").as_int64(), first);
  EXPECT_EQ(items[1].at("id").as_int64(), second);
  const auto& invoice = o.at("invoice").as_object();
  EXPECT_EQ(invoice.at("invoice_number").as_string(), "INV-1");
  EXPECT_EQ(invoice.at("due_date").as_string(), "2026-02-09");
  EXPECT_EQ(invoice.at("snap_order_ref").as_string(), "SO-FULL-1");
  // The invoice was inserted without this value, and the key is then absent rather than null.
  EXPECT_FALSE(invoice.contains("gateway_expires_at"));

  Answer b = Get(admin, std::to_string(bare));
  ASSERT_EQ(b.status, 200);
  // supervisor_id stays in the answer as null, while the name, the invoice and even the list of
  // lines are dropped. A reader must not expect an "items" key on an order without lines.
  EXPECT_TRUE(b.Data().at("supervisor_id").is_null());
  EXPECT_FALSE(b.Data().as_object().contains("supervisor_name"));
  EXPECT_FALSE(b.Data().as_object().contains("invoice"));
  EXPECT_FALSE(b.Data().as_object().contains("items"));

  // The list names the supervisor of each row too.
  Answer list = List(admin);
  ASSERT_EQ(list.Numbers(), (Numbers{"SO-BARE", "SO-FULL"}));
  // SO-BARE is the newer order and comes first, so SO-FULL is row 1. The list carries a count of
  // lines.
  EXPECT_EQ(list.Data().as_array()[1].at("supervisor_name").as_string(), "Siti");
  EXPECT_EQ(list.Data().as_array()[1].at("line_count").as_int64(), 2);
}

// The owned-order load: an id, else an order number among the visible
// orders; buyers only for their own customer's orders.
TEST_F(Reads, OwnedOrderLoadByIdOrNumber) {
  auto buyer = User("Beli", "buyer", "ecommerce");
  const int64_t own = Customer("Beli", buyer->id);
  const int64_t mine = Order({.number = "EC-MINE", .customer_id = own, .order_type = "ecommerce"});
  const int64_t foreign = Order({.number = "EC-OTHER", .order_type = "ecommerce"});
  // Both copies keep the buyer role and the id; only the access differs, so it alone explains why
  // they may open a foreign order.
  auto admin_access = std::make_shared<auth::User>(*buyer);
  admin_access->application_access = "ecommerce_admin";
  auto platform = std::make_shared<auth::User>(*buyer);
  platform->application_access = "platform";
  const Caller staff = Admin();
  // A buyer with no customer row, for whom the resolver returns an empty optional. The list
  // answers this with an empty page, the single order with 404.
  const Caller lonely{User("Sendiri", "buyer", "ecommerce"), {}};
  struct Case {
    const char* name;
    Caller who;
    std::string id;
    int64_t found;  // 0 for 404 Not found
  };
  // Blanks around an id are trimmed and order numbers match in any case. An id of 0, a blank one
  // and an unknown one are all plain 404s and not validation errors.
  const Case cases[] = {
      {"id", staff, std::to_string(mine), mine},
      {"id with blanks", staff, " " + std::to_string(foreign) + " ", foreign},
      {"order number", staff, "EC-OTHER", foreign},
      {"order number in lower case", staff, "ec-mine", mine},
      {"empty id", staff, "", 0},
      {"blank id", staff, "  ", 0},
      {"zero", staff, "0", 0},
      {"missing id", staff, "999999", 0},
      {"buyer, own order", {buyer, {}}, std::to_string(mine), mine},
      {"buyer, own order by number", {buyer, {}}, "EC-MINE", mine},
      {"buyer, foreign order", {buyer, {}}, std::to_string(foreign), 0},
      {"buyer, foreign order by number", {buyer, {}}, "EC-OTHER", 0},
      {"buyer without a customer", lonely, std::to_string(mine), 0},
      {"buyer as storefront administrator", {admin_access, {}}, std::to_string(foreign), foreign},
      {"buyer with platform access", {platform, {}}, std::to_string(foreign), foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Get(c.who, c.id);
    // Missing and forbidden orders share one status, code and text, so the caller cannot tell them
    // apart.
    if (c.found == 0) {
      EXPECT_EQ(a.status, 404);
      EXPECT_EQ(a.code, "NOT_FOUND");
      EXPECT_EQ(a.message, "Not found");
    } else {
      ASSERT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(a.Data().at("id").as_int64(), c.found);
    }
  }
}

// Covers the sum of returned quantities, the whole-number match and the optional store filter of
// the return lookup.
TEST_F(Reads, ReturnLookupFindsTheExactNumberWithReturnedQuantities) {
  const int64_t order = Order({.number = "SO-RET-1", .store_id = s1_});
  // Its number starts with the one that is looked up, so a prefix or substring match would find
  // two orders.
  Order({.number = "SO-RET-10", .store_id = s1_});
  const int64_t line = Line(order, "5");
  const int64_t untouched = Line(order, "3");
  // Two returns of the first line.
  for (const char* q : {"1.5", "0.5"}) {
    // One statement creates a return and its single item, taking customer and product from the
    // order itself. The quantity is also part of the return number (RTN-1.5, RTN-0.5), so the
    // quantities in the loop must differ.
    pool_->Exec(
        "WITH r AS (INSERT INTO sales_returns (return_number, sales_order_id, customer_id) "
        "SELECT 'RTN-' || $2::text, id, customer_id FROM sales_orders WHERE id = $1 RETURNING id) "
        "INSERT INTO sales_return_items (sales_return_id, sales_order_item_id, product_id, "
        "quantity) SELECT r.id, i.id, i.product_id, $2::numeric FROM r, sales_order_items i "
        "WHERE i.id = $3",
        order, std::string(q), line);
  }
  const Caller admin = Admin();

  Answer a = Call(&Handler::ForReturnLookup, admin, "number=%20so-ret-1%20");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Data().at("id").as_int64(), order);
  const auto& items = a.Data().at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("id").as_int64(), line);
  // 1.5 and 0.5 from two separate returns are added up to 2.
  EXPECT_EQ(Dj(items[0].at("returned_qty")), D("2"));
  EXPECT_EQ(items[1].at("id").as_int64(), untouched);
  // A line that was never returned reports 0 and not null.
  EXPECT_EQ(Dj(items[1].at("returned_qty")), D("0"));

  // A GET by number fills them as well; a GET by id does not.
  Answer by_number = Get(admin, "SO-RET-1");
  ASSERT_EQ(by_number.status, 200);
  EXPECT_EQ(by_number.Data().at("items").at(0).at("returned_qty"),
            a.Data().at("items").at(0).at("returned_qty"));
  Answer by_id = Get(admin, std::to_string(order));
  // The same line has 2 returned, yet a read by id reports 0. In that answer 0 means the quantity
  // was not looked up, so it must not be used to work out what can still be returned.
  EXPECT_EQ(Dj(by_id.Data().at("items").at(0).at("returned_qty")), D("0"));

  struct Case {
    const char* query;
    int status;
  };
  const Case cases[] = {
      {"number=SO-RET-1&store_id=", 200},
      {"number=SO-RET-1&store_id=0", 200},
      {"number=SO-RET-1&store_id=S1", 200},  // not a number: no store asked
      {"number=SO-RET-1", 200},
      {"number=SO-RET", 404},  // a prefix is no match
      {"number=", 404},
      {"", 404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(&Handler::ForReturnLookup, admin, c.query).status, c.status) << c.query;
  }
  // Naming the order's own store keeps it; naming another one hides it, even from a platform-wide
  // caller.
  EXPECT_EQ(
      Call(&Handler::ForReturnLookup, admin, "number=SO-RET-1&store_id=" + std::to_string(s1_))
          .status,
      200);
  Answer other =
      Call(&Handler::ForReturnLookup, admin, "number=SO-RET-1&store_id=" + std::to_string(s2_));
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.message, "Not found");
  // A caller scoped to the other store does not find it.
  EXPECT_EQ(
      Call(&Handler::ForReturnLookup, {admin.user, std::vector<int64_t>{s2_}}, "number=SO-RET-1")
          .status,
      404);
}

// A pickup order is recognised by its address text. The addresses here vary in wording, case and
// brackets, and EC-300 is the one with a delivery address.
TEST_F(Reads, PickupLookupDefaultsToStorefrontOrdersAndMatchesNumbersExactly) {
  const int64_t ec =
      Order({.number = "EC-100", .order_type = "ecommerce", .address = "Ambil Sendiri di Toko"});
  Order({.number = "EC-1000", .order_type = "ecommerce", .address = "[ambil di toko] Pusat"});
  Order({.number = "SO-200", .order_type = "regular", .address = "ambil di toko"});
  Order({.number = "EC-300", .order_type = "ecommerce", .address = "Jl. Melati 3"});
  Line(ec, "2");
  const Caller admin = Admin();

  Answer all = Call(&Handler::ForPickupLookup, admin);
  ASSERT_EQ(all.status, 200) << all.body;
  // SO-200 has a pickup address too but is a regular order, so the default leaves it out.
  EXPECT_EQ(all.Numbers(), (Numbers{"EC-1000", "EC-100"}));
  EXPECT_EQ(all.Total(), 2);
  // Row 1 is EC-100, the only order here with a line; the lookup brings the lines along.
  EXPECT_EQ(all.Data().at(1).at("items").as_array().size(), 1u);

  // A search text lifts the storefront default.
  EXPECT_EQ(Call(&Handler::ForPickupLookup, admin, "q=00").Numbers(),
            (Numbers{"SO-200", "EC-1000", "EC-100"}));

  Answer exact = Call(&Handler::ForPickupLookup, admin, "number=%20ec-100%20");
  EXPECT_EQ(exact.Numbers(), Numbers{"EC-100"});
  EXPECT_EQ(exact.Total(), 1);

  // The first number does not exist, the second belongs to an order that is no pickup. Both answer
  // 200 with null data and a total of 0, unlike the return lookup, which answers 404.
  for (const char* query : {"number=EC-999", "number=EC-300"}) {
    SCOPED_TRACE(query);
    Answer none = Call(&Handler::ForPickupLookup, admin, query);
    ASSERT_EQ(none.status, 200);
    EXPECT_TRUE(none.Data().is_null());
    EXPECT_EQ(none.Total(), 0);
  }
  // Without a number, nothing found is an empty list.
  EXPECT_TRUE(Call(&Handler::ForPickupLookup, admin, "status=cancelled").Data().is_array());
}

// The list's search reaches the number, the customer's name (deleted or not),
// the sales person's name and the address, together with the other filters.
TEST_F(Reads, ListSearchReachesNumberCustomerSalesPersonAndAddress) {
  const int64_t sari = Customer("Toko Sari");
  const int64_t gone = Customer("Warung Lama");
  // The deletion only sets a timestamp, so the row is still there for the search to match by name.
  pool_->Exec("UPDATE customers SET deleted_at = now() WHERE id = $1", gone);
  const int64_t agus = Id(
      "INSERT INTO employees (employee_number, name) VALUES ('E-1', 'Agus Sales') RETURNING id");
  Order({.number = "SO-1", .customer_id = sari, .order_date = "2025-12-05", .store_id = s1_});
  Order({.number = "SO-2", .customer_id = gone, .order_date = "2025-12-20", .store_id = s2_});
  const int64_t by_agus = Order({.number = "SO-3", .order_date = "2026-01-02"});
  pool_->Exec("UPDATE sales_orders SET sales_id = $1 WHERE id = $2", agus, by_agus);
  // Belongs to the default customer, so "sari" finds it by its number alone and "agus" by its
  // address alone.
  Order({.number = "SARI-4", .order_date = "2025-11-30", .address = "Jl. Agus Salim"});
  Order({.number = "SO-5", .customer_id = sari, .status = "draft", .order_date = "2025-12-31",
         .store_id = s1_});
  const Caller admin = Admin();
  const std::string c_sari = "&customer_id=" + std::to_string(sari);
  const std::string in_s1 = "&store_id=" + std::to_string(s1_);

  struct Case {
    std::string query;
    Numbers numbers;
  };
  // "sari" finds SO-1 and SO-5 by customer and SARI-4 by number; adding the customer filter drops
  // SARI-4. The date range takes in both ends, since SO-5 is dated 2025-12-31. "toko" matches SO-5
  // and SO-1, so page 2 at one a page is SO-1. "%25" is a bare percent sign that no seeded text
  // contains, and it still matches all five, so it works as a wildcard here.
  const Case cases[] = {
      {"q=sari", {"SO-5", "SARI-4", "SO-1"}},
      {"q=SARI" + c_sari, {"SO-5", "SO-1"}},
      {"search=lama", {"SO-2"}},
      {"q=agus", {"SARI-4", "SO-3"}},
      {"q=AGUS%20S", {"SARI-4", "SO-3"}},
      {"q=so-", {"SO-5", "SO-3", "SO-2", "SO-1"}},
      {"q=so-&date_from=2025-12-01&date_to=2025-12-31", {"SO-5", "SO-2", "SO-1"}},
      {"q=sari&date_from=2025-12-01&date_to=2025-12-31" + c_sari + in_s1, {"SO-5", "SO-1"}},
      {"q=sari&status=confirmed" + c_sari, {"SO-1"}},
      {"q=sari&source_type=NOO" + c_sari, {}},
      {"q=toko&per_page=1&page=2", {"SO-1"}},
      {"q=nobody", {}},
      {"q=%25", {"SO-5", "SARI-4", "SO-3", "SO-2", "SO-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call(&Handler::ListOrders, admin, c.query);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Numbers(), c.numbers);
  }
  // The scoped caller sees its store's orders and those without a store.
  EXPECT_EQ(Call(&Handler::ListOrders, {admin.user, std::vector<int64_t>{s2_}}, "q=a").Numbers(),
            (Numbers{"SARI-4", "SO-3", "SO-2"}));
}

// The lookups by number against orders whose number, customer or address
// only contain the asked number: only the order of exactly that number (case
// and surrounding blanks aside) is found, within the caller's scope.
TEST_F(Reads, LookupsByNumberMatchOnlyTheWholeNumber) {
  const std::string pickup = "Ambil Sendiri";
  const int64_t so77 = Order({.number = "SO-77", .store_id = s1_, .address = pickup});
  const int64_t so770 = Order({.number = "SO-770", .store_id = s2_, .address = pickup});
  // The address holds the number of another order and is no pickup address, so this order must
  // turn up in neither lookup for SO-77.
  const int64_t so7 = Order({.number = "SO-7", .store_id = s1_, .address = "Jl. SO-77"});
  const int64_t named = Customer("SO-77 Jaya");
  // The customer's name contains SO-77. The order type is the default "regular", so finding it by
  // number also shows that a given number lifts the storefront default of the pickup lookup.
  const int64_t ec5 = Order({.number = "EC-5", .customer_id = named, .address = pickup});
  Order({.number = "EC-6", .address = pickup + " SO-77"});
  const int64_t draft = Order({.number = "SO-78", .status = "draft", .address = pickup});
  const Caller admin = Admin();
  const Caller scoped_s2{admin.user, std::vector<int64_t>{s2_}};
  const Caller keeper{User("Gudang", "warehouse", "erp"), {}};

  struct Case {
    const char* query;
    // Points at one of the callers declared above, which live as long as the table.
    const Caller* who;
    Numbers pickup;      // the pickup lookup's page
    int64_t return_id;   // the return lookup's order, 0 for 404
  };
  // "SO_77" would match SO-77 if the underscore acted as an SQL wildcard. The status parameter
  // narrows the pickup lookup only; the return lookup ignores it and still finds so77.
  const Case cases[] = {
      {"number=SO-77", &admin, {"SO-77"}, so77},
      {"number=%20so-77%20", &admin, {"SO-77"}, so77},
      {"number=sO-770", &admin, {"SO-770"}, so770},
      {"number=SO-7", &admin, {}, so7},  // no pickup address
      {"number=SO-", &admin, {}, 0},
      {"number=SO-77%25", &admin, {}, 0},  // a wildcard is a plain character
      {"number=SO_77", &admin, {}, 0},
      {"number=EC-5", &admin, {"EC-5"}, ec5},
      {"number=SO-77&status=cancelled", &admin, {}, so77},
      {"number=SO-77", &scoped_s2, {}, 0},
      {"number=SO-770", &scoped_s2, {"SO-770"}, so770},
      {"number=SO-78", &admin, {"SO-78"}, draft},
      {"number=SO-78", &keeper, {}, 0},  // a draft is hidden from the warehouse
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer p = Call(&Handler::ForPickupLookup, *c.who, c.query);
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(p.Numbers(), c.pickup);
    EXPECT_EQ(p.Total(), static_cast<int64_t>(c.pickup.size()));
    Answer r = Call(&Handler::ForReturnLookup, *c.who, c.query);
    // The same miss has two forms: the pickup lookup above stays at 200 without rows, while the
    // return lookup turns it into a 404.
    if (c.return_id == 0) {
      EXPECT_EQ(r.status, 404) << r.body;
    } else {
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.Data().at("id").as_int64(), c.return_id);
    }
  }
}

// Many newer orders whose numbers contain the asked one do not hide it.
TEST_F(Reads, LookupsByNumberFindTheOrderAmongManyContainingItsNumber) {
  // Created first, so it is the oldest and sorts behind all the others.
  const int64_t target = Order({.number = "SO-9", .address = "ambil di toko"});
  for (int i = 0; i < 25; ++i) {
    // Gives SO-910 to SO-934, each newer, each a pickup order and each containing "SO-9".
    Order({.number = "SO-9" + std::to_string(10 + i), .address = "ambil di toko"});
  }
  const Caller admin = Admin();
  Answer r = Call(&Handler::ForReturnLookup, admin, "number=SO-9");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Data().at("id").as_int64(), target);
  // At 5 a page the wanted order would be the 26th of the orders containing its number. Looking
  // for the exact number within a page of such matches would miss it.
  for (const char* query : {"number=SO-9", "number=so-9&per_page=5"}) {
    SCOPED_TRACE(query);
    Answer p = Call(&Handler::ForPickupLookup, admin, query);
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(p.Numbers(), Numbers{"SO-9"});
    // Counts the exact match alone, not the 26 orders that contain the number.
    EXPECT_EQ(p.Total(), 1);
  }
}

// Checks who may be picked as an approver, the order of the names and the label of each role.
TEST_F(Reads, ApproverPicker) {
  // Nobody active in an approver role (the seeded accounts included).
  User("Off", "spv", "erp");
  // Has to come after "Off" is created and before "Kasir": it switches off every account so far,
  // and the cashier made next stays active but has no approver role.
  pool_->Exec("UPDATE users SET is_active = false");
  User("Kasir", "cashier", "pos");
  Answer none = Call(&Handler::ListSupervisors, {});
  ASSERT_EQ(none.status, 200);
  // With nobody to offer, the data is null and not an empty array.
  EXPECT_TRUE(none.Data().is_null()) << none.body;

  User("Wati", "bm", "erp");
  User("Anton", "general_manager", "erp");
  User("Dedi", "supervisor_sales", "erp");
  // An active user whose role is not an approver's, so he must be missing from the answer.
  User("Zaki", "sales", "erp");
  Answer a = Call(&Handler::ListSupervisors, {});
  ASSERT_EQ(a.status, 200);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& o : a.Data().as_array()) {
    got.emplace_back(o.at("name").as_string(), o.at("role_label").as_string());
    EXPECT_EQ(o.as_object().size(), 4u);  // id, name, role, role_label
  }
  // Created as Wati, Anton, Dedi and returned by name. The labels are spelled out from the role,
  // as bm becomes Branch Manager.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Anton", "General Manager"},
                                                                   {"Dedi", "Supervisor Sales"},
                                                                   {"Wati", "Branch Manager"}}));
}

TEST_F(Reads, BuyersOwnOrdersAndCounts) {
  auto buyer = User("Beli", "buyer", "ecommerce");
  const int64_t own = Customer("Beli", buyer->id);
  // The first three orders are shipped and the other 22 wait for approval. Every second one
  // belongs to the first store, so a store scope applied by mistake would change the totals.
  for (int i = 0; i < 25; ++i) {
    Order({.number = "EC-" + std::to_string(100 + i),
           .customer_id = own,
           .status = i < 3 ? "shipped" : "pending_approval",
           .order_type = "ecommerce",
           .store_id = i % 2 ? std::optional<int64_t>(s1_) : std::nullopt});
  }
  // Neither this regular order nor the other customer's next one may count: the expected total
  // stays at 25.
  Order({.number = "SO-REG", .customer_id = own, .order_type = "regular"});
  Order({.number = "EC-FOREIGN", .order_type = "ecommerce"});
  // Held to no store: the buyer's own list knows no store scope.
  const Caller me{buyer, std::vector<int64_t>{}};
  struct Case {
    const char* query;
    size_t rows;
    int64_t per_page;
    int64_t total;
  };
  // Up to 500 a page is taken as asked. A size of 600 or 0 falls back to the default of 20 and is
  // not cut to the nearest limit, so 600 yields fewer rows than 500.
  const Case cases[] = {
      {"per_page=200", 25, 200, 25},      {"per_page=500", 25, 500, 25},
      {"per_page=600", 20, 20, 25},       {"per_page=0", 20, 20, 25},
      {"page=2&per_page=10", 10, 10, 25}, {"status=shipped", 3, 20, 3},
      {"status=%20shipped", 0, 20, 0},  // untrimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call(&Handler::MyOrders, me, c.query);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Data().as_array().size(), c.rows);
    EXPECT_EQ(a.Pagination().at("per_page").as_int64(), c.per_page);
    EXPECT_EQ(a.Total(), c.total);
  }
  // The highest number was created last, so the newest orders lead.
  EXPECT_EQ(Call(&Handler::MyOrders, me, "per_page=3").Numbers(),
            (Numbers{"EC-124", "EC-123", "EC-122"}));

  Answer counts = Call(&Handler::MyOrdersSummary, me);
  ASSERT_EQ(counts.status, 200);
  // pending_approval is reported as "pending" and shipped as "shipping". The counts add up to 25,
  // so the regular order is in none of them.
  EXPECT_EQ(counts.Data(), boost::json::parse(R"({"pending":22,"processing":0,"shipping":3,
      "delivered":0,"cancelled":0})"));

  // No customer is linked to this user, so the list is an empty page and the summary still carries
  // all five keys with 0, not an error.
  const Caller stranger{User("Asing", "buyer", "ecommerce"), {}};
  Answer empty = Call(&Handler::MyOrders, stranger);
  ASSERT_EQ(empty.status, 200);
  EXPECT_TRUE(empty.Data().as_array().empty());
  EXPECT_EQ(empty.Total(), 0);
  EXPECT_EQ(Call(&Handler::MyOrdersSummary, stranger).Data(),
            boost::json::parse(
                R"({"pending":0,"processing":0,"shipping":0,"delivered":0,"cancelled":0})"));
}

}  // namespace
}  // namespace sales
