// The confirm hook over recording fakes of finance, distribution and
// membership, against the real order tables; and its start-up replay.
#include "cmd/server/confirm_cascade.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "cmd/server/sales_wiring.hpp"
#include "internal/auth/model.hpp"
#include "internal/membership/model.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

using decimal::Decimal;

// Texts the tests throw through Fail with the refused flag set, paired with the expectation that
// no log line appears.
constexpr const char* kNotDue = "SO must be confirmed or delivered";
constexpr const char* kOpenDO = "sales order already has an open delivery order";

// A fake port's failure: a refusal as the ports report one, else a plain error.
[[noreturn]] void Fail(const std::string& text, bool refused) {
  // The error kind carries the meaning, not the text: tests expect an error built on
  // ErrConfirmStepRefused to stay out of the log and a plain runtime_error to be logged.
  if (refused) throw errors::WithText(sales::ErrConfirmStepRefused, text);
  throw std::runtime_error(text);
}

// What the fakes were asked, and how they answer.
struct Recorder {
  // Each fake locks this, because the parallel points test runs the hook on two threads. Test
  // bodies read the fields without it, but only after the hooks have returned.
  std::mutex mu;
  // Invoices and deliveries are recorded before the fake can throw, so their sizes count attempts,
  // including failed ones.
  std::vector<int64_t> invoices;
  std::vector<DeliveryOrderRequest> deliveries;
  std::vector<std::pair<int64_t, Decimal>> credits;  // membership, amount
  int membership_reads = 0;
  // An empty text means that the fake succeeds.
  std::string invoice_error, delivery_error, accrue_error;
  // The error is the step's refusal (the subsystem's "done already or cannot apply").
  bool invoice_refused = false, delivery_refused = false;
  // A customer without an entry has no membership, which the fake reports by throwing ErrNotFound.
  std::map<int64_t, MembershipView> memberships;  // by customer
};

// Sets the real sales service and order tables against fake ports. The hooks built from Deps()
// write into rec_ through a pointer, so they must not outlive the fixture.
class ConfirmCascade : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a body can rely on pool_ being
    // set.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("cascade")));
    // Tests use product and warehouse ids as literals, so the order of these rows matters:
    // warehouse 1 is inactive, 2 and 3 are active. Customers are looked up by code instead.
    pool_->ExecScript(R"sql(
      INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs');
      INSERT INTO products (code, name, unit_id, selling_price) VALUES
        ('P1', 'Beras', 1, 1000), ('P2', 'Gula', 1, 1000);
      INSERT INTO warehouses (code, name, is_active) VALUES
        ('W1', 'Lama', false), ('W2', 'Utama', true), ('W3', 'Cabang', true);
      INSERT INTO customers (code, name) VALUES ('C1', 'Member'), ('C2', 'Tanpa'), ('C3', 'Pasif');
      INSERT INTO users (name, email, password, role) VALUES ('Admin', 'a@example.com', 'x', 'admin');
    )sql");
    member_ = CustomerID("C1");
    inactive_ = CustomerID("C3");
    // Together with C2, which gets no entry, this gives the three membership states: active (41),
    // inactive (42) and none.
    rec_.memberships[member_] = {41, true};
    rec_.memberships[inactive_] = {42, false};
    auto kv = std::make_shared<const KVSeq>(pool_);
    sales_ = std::make_shared<sales::orders::Service>(BuildSalesCore(
        std::make_shared<sales::Repository>(pool_), kv, timeutil::JakartaClock(), true, nullptr));
    sink_ = std::make_shared<logger::MemorySink>();
    log_ = std::make_shared<logger::Logger>(logger::Level::Info, sink_);
    admin_ = std::make_shared<auth::User>();
    // Matches the one user inserted above; delivery requests made as this user are expected to
    // carry it as created_by.
    admin_->id = 1;
    admin_->role = "admin";
  }

  int64_t CustomerID(const std::string& code) {
    return pool_->QueryRow("SELECT id FROM customers WHERE code = $1", code).Int64(0);
  }

  // Writes the row directly, so a test can start from any status without taking the order through
  // the steps before it. The total also becomes the remaining amount, and the customer defaults to
  // the active member.
  int64_t AddOrder(const std::string& status, std::optional<int64_t> warehouse,
                   const std::string& address, const std::string& total,
                   std::optional<int64_t> customer = std::nullopt,
                   const std::string& type = "regular") {
    // The counter lives as long as the fixture, so each so_number is unique within a test.
    const int64_t n = ++orders_;
    // The warehouse is passed as text and cast to bigint so that a null pointer can stand for SQL
    // NULL. The temporary string behind c_str() lives until the whole call has finished.
    auto row = pool_->Query(
        "INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, status, "
        "order_type, total_amount, remaining_amount, shipping_address) "
        "VALUES ($1, $2, $3::bigint, CURRENT_DATE, $4, $5, $6::numeric, $6::numeric, $7) "
        "RETURNING id",
        "SO-" + std::to_string(n), customer.value_or(member_),
        warehouse ? std::to_string(*warehouse).c_str() : nullptr, status, type, total, address);
    return row.Int64(0, 0);
  }

  // The conversion factor is derived as base over quantity: 2 boxes holding 24 pieces give 12. The
  // quantity must not be zero, since the SQL divides by it. The subtotal stays 0, which does not
  // disturb the points, as they follow the order's total.
  void AddLine(int64_t order, int64_t product, const std::string& qty, const std::string& base) {
    pool_->Query(
        "INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, "
        "subtotal, base_quantity, conversion_factor) "
        "VALUES ($1, $2, $3::numeric, 1000, 0, $4::numeric, $4::numeric / $3::numeric)",
        order, product, qty, base);
  }

  // Tells whether the points step is settled, not whether points were credited: an order with a
  // total of zero ends up claimed without a credit.
  bool Claimed(int64_t order) {
    return pool_->QueryRow("SELECT points_accrued FROM sales_orders WHERE id = $1", order)
        .Bool(0);
  }

  // A false flag leaves that port unset, which is how the tests build a cascade that lacks a
  // subsystem.
  CascadeDeps Deps(bool invoice = true, bool delivery = true, bool membership = true) {
    CascadeDeps d;
    d.sales = sales_;
    d.pool = pool_;
    d.log = log_;
    // Captured by pointer, so errors and memberships that a test changes later also reach hooks
    // that were built earlier.
    Recorder* r = &rec_;
    if (invoice) {
      d.create_invoice = [r](const sales::Context&, int64_t id) {
        std::lock_guard lock(r->mu);
        r->invoices.push_back(id);
        if (!r->invoice_error.empty()) Fail(r->invoice_error, r->invoice_refused);
      };
    }
    if (delivery) {
      d.create_delivery_order = [r](const sales::Context&, const DeliveryOrderRequest& req) {
        std::lock_guard lock(r->mu);
        r->deliveries.push_back(req);
        if (!r->delivery_error.empty()) Fail(r->delivery_error, r->delivery_refused);
        // Zero is what the cascade sends when it finds no warehouse. The request is already
        // recorded at this point, so a test can see the zero, and the plain error makes the
        // cascade log the failure.
        if (req.warehouse_id == 0) throw std::runtime_error("warehouse is required");
      };
    }
    if (membership) {
      d.membership.by_customer = [r](const sales::Context&, database::DBTX&, int64_t customer) {
        std::lock_guard lock(r->mu);
        ++r->membership_reads;
        auto it = r->memberships.find(customer);
        // As the real port: a typed "not found", unlike a failed read.
        if (it == r->memberships.end()) throw errors::Error(membership::ErrNotFound);
        return it->second;
      };
      d.membership.accrue_points = [r](const sales::Context&, database::DBTX&, int64_t id,
                                       const Decimal& amount) {
        std::lock_guard lock(r->mu);
        // Throws before recording, unlike the other two fakes, so credits holds only the credits
        // that succeeded.
        if (!r->accrue_error.empty()) throw std::runtime_error(r->accrue_error);
        r->credits.emplace_back(id, amount);
      };
    }
    return d;
  }

  // The logged lines with the message.
  std::vector<boost::json::object> Logged(std::string_view msg) {
    // Expects each line to be a JSON object with a msg field; parsing or at() throws otherwise.
    std::vector<boost::json::object> out;
    for (const auto& line : sink_->Lines()) {
      auto v = boost::json::parse(line).as_object();
      if (v.at("msg").as_string() == msg) out.push_back(v);
    }
    return out;
  }

  sales::Context AsAdmin() { return sales::Context{admin_, std::nullopt}; }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<sales::orders::Service> sales_;
  std::shared_ptr<logger::MemorySink> sink_;
  std::shared_ptr<logger::Logger> log_;
  std::shared_ptr<auth::User> admin_;
  Recorder rec_;
  int64_t member_ = 0, inactive_ = 0;
  int orders_ = 0;
};

// The empty text is the run where the invoice succeeds. In all three rounds the delivery and
// points steps must each run once, whatever the invoice step did.
TEST_F(ConfirmCascade, InvoiceFailuresAreLoggedExceptTheNotDueRefusalAndTheCascadeGoesOn) {
  struct Case {
    std::string error;
    bool logged;
  };
  for (const Case& c : {Case{"", false}, Case{kNotDue, false}, Case{"connection lost", true}}) {
    SCOPED_TRACE(c.error);
    rec_.invoices.clear();
    rec_.deliveries.clear();
    rec_.credits.clear();
    rec_.invoice_error = c.error;
    // This is also true for the empty text, where it has no effect, because the fake fails only on
    // a non-empty one.
    rec_.invoice_refused = !c.logged;
    // Each round needs a new order: the points of an order are claimed once, so a reused one would
    // give no credit in the second round.
    const int64_t order = AddOrder("confirmed", 2, "Jl. Mawar 1", "25000");
    AddLine(order, 1, "1", "1");
    // The sink is not cleared between rounds, so the check is on how many lines were added.
    const size_t before = Logged("confirm_invoice_failed").size();
    OrderConfirmCascade(Deps())(AsAdmin(), order);

    auto lines = Logged("confirm_invoice_failed");
    ASSERT_EQ(lines.size() - before, c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(lines.back().at("order_id").as_int64(), order);
      EXPECT_EQ(lines.back().at("err").as_string(), c.error);
      EXPECT_EQ(lines.back().at("level").as_string(), "ERROR");
    }
    EXPECT_EQ(rec_.invoices, std::vector<int64_t>{order});
    EXPECT_EQ(rec_.deliveries.size(), 1u);
    EXPECT_EQ(rec_.credits.size(), 1u);
  }
}

// With the invoice service's rule given, an order read in a status it refuses
// skips the step; a caller that wrote the delivery order or stored the points
// settled says so, and those steps make nothing. Only when no step wrote is
// the hook's read handed back to a caller that asks for it.
TEST_F(ConfirmCascade, TheInvoiceRuleAndTheCallersWordSkipSteps) {
  // The three sizes are the expected number of calls to each port, and handed tells whether the
  // hook gives its read back.
  struct Case {
    std::string name;
    std::string status;
    bool delivery_written, points_settled;
    size_t invoices, deliveries, credits;
    bool handed;
  };
  // The first row is the baseline with all three steps. An invoiced status drops just the invoice,
  // and each caller flag drops just its own step. In the third row the points credit alone still
  // runs, and that one write is enough to withhold the read.
  for (const Case& c : std::vector<Case>{
           {"confirmed", "confirmed", false, false, 1, 1, 1, false},
           {"invoiced at the till", "invoiced", false, false, 0, 1, 1, false},
           {"delivery order written", "invoiced", true, false, 0, 0, 1, false},
           {"points settled", "confirmed", false, true, 1, 1, 0, false},
           {"both", "invoiced", true, true, 0, 0, 0, true},
       }) {
    SCOPED_TRACE(c.name);
    rec_.invoices.clear();
    rec_.deliveries.clear();
    rec_.credits.clear();
    const int64_t order = AddOrder(c.status, 2, "Jl. Mawar 1", "25000");
    AddLine(order, 1, "1", "1");
    CascadeDeps deps = Deps();
    // Deps() leaves this rule unset, so in the other tests the port itself has to refuse an order
    // that is not due.
    deps.invoice_takes = [](std::string_view status) { return status == "confirmed"; };
    sales::Context ctx = AsAdmin();
    ctx.delivery_order_written = c.delivery_written;
    ctx.points_settled = c.points_settled;
    std::optional<sales::SalesOrder> read;
    // The hook writes through this pointer, so the optional must stay alive until the hook
    // returns.
    ctx.order_read = &read;
    OrderConfirmCascade(std::move(deps))(ctx, order);
    EXPECT_EQ(rec_.invoices.size(), c.invoices);
    EXPECT_EQ(rec_.deliveries.size(), c.deliveries);
    EXPECT_EQ(rec_.credits.size(), c.credits);
    ASSERT_EQ(read.has_value(), c.handed);
    if (read) {
      // As the caller's own read would show it.
      const sales::SalesOrder now = sales_->Get(AsAdmin(), order);
      EXPECT_EQ(read->id, order);
      EXPECT_EQ(read->so_number, now.so_number);
      EXPECT_EQ(read->status, now.status);
      EXPECT_EQ(read->total_amount, now.total_amount);
      ASSERT_EQ(read->items.size(), 1u);
      EXPECT_EQ(read->items[0].product_id, now.items[0].product_id);
    }
  }
}

// The first line is 2 boxes with a base quantity of 24, and the request must ask for 2, not 24.
// Product 2 is added before product 1 and stays first, so the lines keep the order's sequence
// instead of being sorted by product.
TEST_F(ConfirmCascade, DeliveryLinesFollowTheOrderLinesInTheSoldUnit) {
  const int64_t order = AddOrder("confirmed", 3, "Jl. Mawar 1", "25000");
  AddLine(order, 2, "2", "24");  // two boxes of twelve
  AddLine(order, 1, "5", "5");
  auto hook = OrderConfirmCascade(Deps());
  hook(AsAdmin(), order);
  // An empty context has no user, which is also how the replay calls the hook.
  hook(sales::Context{}, order);

  ASSERT_EQ(rec_.deliveries.size(), 2u);
  const DeliveryOrderRequest& r = rec_.deliveries[0];
  EXPECT_EQ(r.created_by, 1);
  EXPECT_EQ(r.sales_order_id, order);
  EXPECT_EQ(r.warehouse_id, 3);
  EXPECT_EQ(r.priority, "normal");
  EXPECT_FALSE(r.notes.has_value());
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].product_id, 2);
  EXPECT_EQ(r.items[0].requested_quantity, Decimal::FromInt(2));
  EXPECT_EQ(r.items[1].product_id, 1);
  EXPECT_EQ(r.items[1].requested_quantity, Decimal::FromInt(5));
  EXPECT_EQ(rec_.deliveries[1].created_by, 0);  // no signed-in user
}

// The four ids get no delivery order for three reasons: two addresses mark a pick-up in different
// wordings, one order has no lines, and 999999 does not exist. None of these counts as a failure,
// so nothing is logged.
TEST_F(ConfirmCascade, PickupEmptyAndUnreadableOrdersGetNoDeliveryOrder) {
  const int64_t pickup = AddOrder("confirmed", 2, "[AMBIL SENDIRI] di gudang", "25000");
  AddLine(pickup, 1, "1", "1");
  const int64_t counter = AddOrder("confirmed", 2, "Ambil di Toko", "25000");
  AddLine(counter, 1, "1", "1");
  const int64_t empty = AddOrder("confirmed", 2, "Jl. Mawar 1", "25000");
  auto hook = OrderConfirmCascade(Deps());
  for (int64_t id : {pickup, counter, empty, int64_t{999999}}) hook(AsAdmin(), id);

  EXPECT_TRUE(rec_.deliveries.empty());
  EXPECT_TRUE(Logged("confirm_delivery_order_failed").empty());
  // The other steps still ran for the readable orders.
  EXPECT_EQ(rec_.invoices.size(), 4u);
  // One fewer than the invoices: the invoice port is asked even about 999999, but the points step
  // has no row to claim there.
  EXPECT_EQ(rec_.credits.size(), 3u);
}

// With warehouses 2 and 3 active, an order without one gets 2. With none active, the request still
// goes out with 0 and the port's error is what reaches the log.
TEST_F(ConfirmCascade, WarehouseFallsBackToTheLowestActiveOneAndItsAbsenceIsLogged) {
  const int64_t order = AddOrder("confirmed", std::nullopt, "Jl. Mawar 1", "0");
  AddLine(order, 1, "1", "1");
  auto hook = OrderConfirmCascade(Deps());
  hook(AsAdmin(), order);
  ASSERT_EQ(rec_.deliveries.size(), 1u);
  EXPECT_EQ(rec_.deliveries[0].warehouse_id, 2);  // warehouse 1 is inactive
  EXPECT_TRUE(Logged("confirm_delivery_order_failed").empty());

  pool_->Exec("UPDATE warehouses SET is_active = false");
  // The same order can run again because this fake does not remember that it has already made a
  // delivery order.
  hook(AsAdmin(), order);
  ASSERT_EQ(rec_.deliveries.size(), 2u);
  EXPECT_EQ(rec_.deliveries[1].warehouse_id, 0);
  auto lines = Logged("confirm_delivery_order_failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("order_id").as_int64(), order);
  EXPECT_EQ(lines[0].at("err").as_string(), "warehouse is required");
}

// The first two texts are thrown as refusals and stay silent. The third is a plain error, so it
// must leave one line carrying its text.
TEST_F(ConfirmCascade, DistributionRefusalsAreSilentOtherFailuresLogged) {
  struct Case {
    std::string error;
    bool logged;
  };
  for (const Case& c : {Case{"sales order cannot be fulfilled", false}, Case{kOpenDO, false},
                        Case{"item is not on the sales order", true}}) {
    SCOPED_TRACE(c.error);
    rec_.delivery_error = c.error;
    rec_.delivery_refused = !c.logged;
    const int64_t order = AddOrder("confirmed", 2, "Jl. Mawar 1", "25000");
    AddLine(order, 1, "1", "1");
    const size_t before = Logged("confirm_delivery_order_failed").size();
    // Credits are not cleared in this loop, so the size is taken before the run and must grow by
    // one.
    const size_t credits = rec_.credits.size();
    OrderConfirmCascade(Deps())(AsAdmin(), order);
    auto lines = Logged("confirm_delivery_order_failed");
    EXPECT_EQ(lines.size() - before, c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(lines.back().at("err").as_string(), c.error);
    }
    EXPECT_EQ(rec_.credits.size(), credits + 1);  // the points step still ran
  }
}

// Each step's error must be contained on its own: the points failure is logged although the two
// steps before it failed as well.
TEST_F(ConfirmCascade, NeverThrowsWhenEveryStepFails) {
  rec_.invoice_error = "a";
  rec_.delivery_error = "b";
  rec_.accrue_error = "c";
  const int64_t order = AddOrder("confirmed", 2, "Jl. Mawar 1", "25000");
  AddLine(order, 1, "1", "1");
  EXPECT_NO_THROW(OrderConfirmCascade(Deps())(AsAdmin(), order));
  auto points = Logged("confirm_points_failed");
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].at("order_id").as_int64(), order);
  // The membership id 41 is the one SetUp gives to customer C1.
  EXPECT_EQ(points[0].at("membership_id").as_int64(), 41);
  EXPECT_EQ(points[0].at("err").as_string(), "c");
  // The claim goes with the failed credit, so a later run credits once.
  EXPECT_FALSE(Claimed(order));
  rec_.accrue_error.clear();
  // The invoice and delivery errors are still set here, so this credit also shows that the points
  // step does not depend on the other two.
  OrderConfirmCascade(Deps())(AsAdmin(), order);
  EXPECT_TRUE(Claimed(order));
  ASSERT_EQ(rec_.credits.size(), 1u);
  // The third run finds the claim in place and must add no second credit.
  OrderConfirmCascade(Deps())(AsAdmin(), order);
  EXPECT_EQ(rec_.credits.size(), 1u);
}

// Each order gets three runs, two racing and one afterwards, so 15 runs over 5 orders must leave
// exactly 5 credits. A claim that checked and then set the flag in separate, unguarded steps could
// credit an order twice.
TEST_F(ConfirmCascade, PointsAreClaimedOnceAlsoByParallelCascades) {
  // Without the invoice and delivery ports the threads race for the claim alone.
  auto hook = OrderConfirmCascade(Deps(false, false, true));
  std::vector<int64_t> orders;
  for (int i = 0; i < 5; ++i) orders.push_back(AddOrder("confirmed", 2, "Jl. Mawar", "25000"));
  for (int64_t order : orders) {
    std::thread a([&] { hook(sales::Context{}, order); });
    std::thread b([&] { hook(sales::Context{}, order); });
    // Both threads hold references to the loop's order, so they must be joined before the
    // iteration ends.
    a.join();
    b.join();
    hook(sales::Context{}, order);
  }
  ASSERT_EQ(rec_.credits.size(), orders.size());
  for (const auto& [membership, amount] : rec_.credits) {
    EXPECT_EQ(membership, 41);
    EXPECT_EQ(amount, Decimal::FromInt(25000));  // the order total
  }
}

// Claimed and credited are separate results. An order with nothing to earn is still claimed, which
// keeps it off the replay's list of unclaimed points, while a draft or cancelled order stays
// unclaimed.
TEST_F(ConfirmCascade, PointsClaimAndCreditByCase) {
  // SetUp does not insert this customer; the fresh database already has it. It has no entry in the
  // fake memberships either.
  const int64_t walk_in = CustomerID("CUS-000");
  struct Case {
    const char* name;
    std::string status;
    std::string total;
    int64_t customer;
    bool claimed;
    bool credited;
  };
  const std::vector<Case> cases = {
      {"active member", "paid", "25000", member_, true, true},
      {"no membership", "confirmed", "25000", CustomerID("C2"), true, false},
      {"inactive membership", "confirmed", "25000", inactive_, true, false},
      {"walk-in customer", "confirmed", "25000", walk_in, true, false},
      {"total of zero", "delivered", "0", member_, true, false},
      {"cancelled", "cancelled", "25000", member_, false, false},
      {"draft", "draft", "25000", member_, false, false},
  };
  auto hook = OrderConfirmCascade(Deps(false, false, true));
  // The rule a sale stores its points settled by answers as the claim ends.
  const sales::NoPointsRule no_points = NoPointsOnConfirm(Deps(false, false, true).membership);
  ASSERT_TRUE(no_points);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_.credits.clear();
    // The rule is given the customer and the total but no status, so it can be compared only on
    // rows whose status lets the claim happen.
    if (c.claimed) {
      auto tx = pool_->Begin();
      // The rule answers true when no points are due: for the active member, a total of 0 gives
      // true and 25000 gives false.
      EXPECT_EQ(no_points(sales::Context{}, *tx, c.customer, Decimal::Parse(c.total)),
                !c.credited);
    }
    const int64_t order = AddOrder(c.status, 2, "Jl. Mawar", c.total, c.customer);
    hook(sales::Context{}, order);
    EXPECT_EQ(Claimed(order), c.claimed);
    EXPECT_EQ(rec_.credits.size(), c.credited ? 1u : 0u);
  }
  // A customer without a membership is an ordinary outcome, so even the ErrNotFound thrown by the
  // fake leaves no log line.
  EXPECT_TRUE(sink_->Lines().empty());
  // Without membership no sale is stored settled: the replay credits later.
  EXPECT_FALSE(NoPointsOnConfirm(Deps(false, false, false).membership));
}

// Claiming without a membership port would lose the points, because the replay picks up only
// unclaimed orders. The order must therefore stay open until a run that has the port.
TEST_F(ConfirmCascade, WithoutMembershipNothingIsClaimedAndTheReplayCreditsLater) {
  const int64_t order = AddOrder("confirmed", 2, "Jl. Mawar", "25000");
  OrderConfirmCascade(Deps(true, true, false))(sales::Context{}, order);
  EXPECT_FALSE(Claimed(order));

  ReplayConfirmCascade(*pool_, OrderConfirmCascade(Deps(false, false, true)));
  EXPECT_TRUE(Claimed(order));
  ASSERT_EQ(rec_.credits.size(), 1u);
}

// ---- the start-up replay ----

TEST_F(ConfirmCascade, ReplayRunsListAThenListBInIdOrderOneAtATime) {
  auto set = [&](int64_t id, const char* sql) { pool_->Exec(sql, id); };
  // List A takes ecommerce orders that still lack a delivery order, and list B takes orders whose
  // points are unclaimed. This one has its points marked as claimed, so it belongs to A alone.
  const int64_t a_only = AddOrder("paid", 2, "x", "1", std::nullopt, "ecommerce");
  set(a_only, "UPDATE sales_orders SET points_accrued = true WHERE id = $1");
  const int64_t b_regular = AddOrder("confirmed", 2, "x", "1");
  // Belongs to neither list: its points are claimed, and a delivery order that is already
  // completed still keeps it out of list A.
  const int64_t with_do = AddOrder("confirmed", 2, "x", "1", std::nullopt, "ecommerce");
  set(with_do, "UPDATE sales_orders SET points_accrued = true WHERE id = $1");
  set(with_do,
      "INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, warehouse_id, "
      "do_date, status) SELECT 'DO-1', id, customer_id, 2, CURRENT_DATE, 'completed' "
      "FROM sales_orders WHERE id = $1");
  const int64_t both = AddOrder("picking", 2, "x", "1", std::nullopt, "ecommerce");
  // With its points claimed, only the shipped status keeps this order out of list A. The cancelled
  // order below has unclaimed points and no delivery order, yet its status keeps it out of both
  // lists.
  const int64_t shipped = AddOrder("shipped", 2, "x", "1", std::nullopt, "ecommerce");
  set(shipped, "UPDATE sales_orders SET points_accrued = true WHERE id = $1");
  AddOrder("cancelled", 2, "x", "1", std::nullopt, "ecommerce");
  const int64_t b_delivered = AddOrder("delivered", 2, "x", "1");

  std::vector<int64_t> calls;
  std::atomic<int> running{0};
  bool overlapped = false, waited = false, early = false;
  sales::ConfirmHook hook = [&](const sales::Context& ctx, int64_t id) {
    // fetch_add returns the value before the increment, so anything but 0 means that another call
    // is still inside the hook.
    if (running.fetch_add(1) != 0) overlapped = true;
    // Catches a call made before the wait has finished, and one that carries a user or store ids,
    // since the replay acts for no signed-in user.
    if (!waited || ctx.user || ctx.store_ids) early = true;
    calls.push_back(id);
    running.fetch_sub(1);
  };
  BackgroundTasks tasks;
  StartConfirmCascadeBackfill(tasks, pool_, hook, [&](const std::stop_token&) {
    waited = true;
    return true;
  });
  // The task fills a plain vector, so the test must see the task finished before it reads the
  // calls.
  ASSERT_TRUE(tasks.Wait(std::chrono::steady_clock::now() + std::chrono::seconds(60)));

  // List A gives a_only and both, then list B gives b_regular, both and b_delivered. The order in
  // both lists therefore runs twice, and each list follows ascending ids.
  EXPECT_EQ(calls, (std::vector<int64_t>{a_only, both, b_regular, both, b_delivered}));
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(early);
}

// Shut-down stops the replay between two orders: the order in hand finishes,
// the rest wait for the next start; a stop during the start-up wait runs none.
TEST_F(ConfirmCascade, AStopEndsTheReplayBetweenOrders) {
  std::vector<int64_t> orders;
  for (int i = 0; i < 5; ++i) orders.push_back(AddOrder("confirmed", 2, "x", "1"));

  BackgroundTasks tasks;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int64_t> calls;
  bool release = false;
  sales::ConfirmHook hook = [&](const sales::Context&, int64_t id) {
    std::unique_lock lock(mu);
    calls.push_back(id);
    cv.notify_all();
    // The second call waits here with the mutex released, which holds the replay inside an order
    // until the test has asked for the stop.
    if (calls.size() == 2) cv.wait(lock, [&] { return release; });
  };
  // A null wait lets the replay begin at once.
  StartConfirmCascadeBackfill(tasks, pool_, hook, nullptr);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls.size() == 2; }));
    // The stop has to be requested before the hook is released; otherwise the replay could move on
    // to the third order first.
    tasks.RequestStop();
    release = true;
    cv.notify_all();
  }
  ASSERT_TRUE(tasks.Stop(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  // The second order was in hand when the stop came, so it completes, and the other three are not
  // started.
  EXPECT_EQ(calls, (std::vector<int64_t>{orders[0], orders[1]}));

  // The start-up wait is cut short and the replay never starts.
  BackgroundTasks waiting;
  calls.clear();
  const auto started = std::chrono::steady_clock::now();
  // The wait would last 60 seconds, so finishing in under 30 shows that the stop interrupted it.
  StartConfirmCascadeBackfill(waiting, pool_, hook, SleepFor(std::chrono::seconds(60)));
  ASSERT_TRUE(waiting.Stop(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_TRUE(calls.empty());
}

// A paid ecommerce order with no delivery order and unclaimed points qualifies for both lists. The
// fakes in this test keep state and refuse a repeat, so the second visit meets refusals instead of
// making duplicates.
TEST_F(ConfirmCascade, AnOrderInBothListsRunsTwiceAndCreatesNothingTwice) {
  const int64_t order = AddOrder("paid", 2, "Jl. Mawar", "25000", std::nullopt, "ecommerce");
  AddLine(order, 1, "1", "1");
  CascadeDeps deps = Deps();
  std::set<int64_t> invoiced;
  deps.create_invoice = [&](const sales::Context&, int64_t id) {
    // insert reports false in second when the id is already in the set, so the repeat visit
    // becomes a refusal and is not logged.
    if (!invoiced.insert(id).second) Fail(kNotDue, true);
  };
  auto pool = pool_;
  deps.create_delivery_order = [&, pool](const sales::Context&, const DeliveryOrderRequest& r) {
    // Counted in the real table, so the fake refuses on the basis of rows it inserted itself on
    // the first visit.
    const int64_t open = pool->QueryRow(
        "SELECT count(*) FROM delivery_orders WHERE sales_order_id = $1 "
        "AND status NOT IN ('completed', 'cancelled', 'delivered')", r.sales_order_id).Int64(0);
    if (open > 0) Fail(kOpenDO, true);
    // No status is given, so the column's default applies, and it must count as open for the
    // second visit to be refused.
    pool->Exec(
        "INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, warehouse_id, "
        "do_date) SELECT 'DO-' || id, id, customer_id, $2, CURRENT_DATE FROM sales_orders "
        "WHERE id = $1", r.sales_order_id, r.warehouse_id);
  };
  ReplayConfirmCascade(*pool_, OrderConfirmCascade(std::move(deps)));

  EXPECT_EQ(invoiced.size(), 1u);
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM delivery_orders").Int64(0), 1);
  // The first visit claims the points, so the second has none left to credit.
  EXPECT_EQ(rec_.credits.size(), 1u);
  EXPECT_TRUE(sink_->Lines().empty());
}

TEST_F(ConfirmCascade, AFailingListEndsTheReplayWithItsCauseLogged) {
  auto process = std::make_shared<logger::MemorySink>();
  auto previous = logger::Default();
  // ReplayConfirmCascade is not given a logger, so its warnings are caught by swapping the process
  // default.
  logger::SetDefault(std::make_shared<logger::Logger>(logger::Level::Debug, process));
  // This order is in list A, and the regular one below can only be in list B, so the recorded ids
  // show which list was read.
  const int64_t a = AddOrder("paid", 2, "x", "1", std::nullopt, "ecommerce");
  AddOrder("confirmed", 2, "x", "1");
  std::vector<int64_t> calls;
  sales::ConfirmHook hook = [&](const sales::Context&, int64_t id) { calls.push_back(id); };

  // List B unreadable: list A still ran.
  pool_->Exec("ALTER TABLE sales_orders RENAME COLUMN points_accrued TO points_done");
  ReplayConfirmCascade(*pool_, hook);
  EXPECT_EQ(calls, std::vector<int64_t>{a});

  // List A unreadable: nothing runs, list B is not read.
  pool_->Exec("ALTER TABLE sales_orders RENAME COLUMN points_done TO points_accrued");
  pool_->Exec("DROP TABLE delivery_orders CASCADE");
  calls.clear();
  ReplayConfirmCascade(*pool_, hook);
  // The points column is back by now, so list B could be read again. The empty result shows that
  // the replay ended when list A failed.
  EXPECT_TRUE(calls.empty());

  // The default logger is shared by the whole process, so the previous one must be put back for
  // the tests that run later.
  logger::SetDefault(previous);
  // Each unread list says why, as a warning.
  EXPECT_FALSE(process->Lines().empty());
}

}  // namespace
}  // namespace app
