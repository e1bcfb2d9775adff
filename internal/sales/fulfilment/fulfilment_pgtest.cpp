// Fulfilment through the status route against a real database: the steps
// each role may take from each status, the counter hand-over of pickup
// orders, the payment gate, the buyer's receipt, what delivery closes (the
// order's delivery orders, shipments and invoices) and the status-change hook.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/scope.hpp"
#include "internal/sales/fulfilment/handler.hpp"
#include "internal/sales/orders/service.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "tests/support/testdb.hpp"

namespace sales {
namespace {

using fulfilment::Handler;
using fulfilment::Service;
using httpserver::Request;
using httpserver::Response;

// Spoken by the handler's role check. It differs from the service's text in its capital letter and
// in naming the cashier, so a test that compares the message also proves which of the two layers
// refused.
constexpr const char* kHandlerForbidden =
    "Hanya staf gudang, kasir, atau superadmin yang berhak memproses pengemasan dan penyelesaian "
    "pengiriman pesanan";
// The text of ErrFulfilmentForbidden, which reaches the client because that kind's answer carries
// a status and a code but no message of its own.
constexpr const char* kServiceForbidden =
    "hanya staf gudang atau superadmin yang berhak memproses pengemasan dan penyelesaian "
    "pengiriman pesanan";
// Written out again instead of read from ErrUnpaidTransfer, so that a changed wording fails here:
// clients see this text.
constexpr const char* kUnpaid =
    "pesanan transfer belum lunas; pembayaran harus diselesaikan sebelum pesanan dapat dikemas "
    "atau dikirim";

// Who sends a request. Without a stores value Patch attaches no store scope at all; a list, even
// one of stores that do not exist, limits the caller to it.
struct Caller {
  std::shared_ptr<const auth::User> user;
  std::optional<std::vector<int64_t>> stores;
};

// What came back from the handler. The code and message are filled only for a status of 400 or
// more and stay empty otherwise.
struct Answer {
  int status = 0;
  boost::json::value body;
  std::string code;
  std::string message;
};

// The columns of an order that decide a step. The defaults describe a confirmed, wholly unpaid
// order of 10000 with no payment method and no pickup address; it passes the payment gate, so a
// test names only what it wants to differ.
struct OrderSpec {
  std::string status = "confirmed";
  std::optional<std::string> notes;
  std::optional<std::string> address;
  // Amounts travel as text and are cast to numeric in the SQL, so no floating point comes between
  // the test and the stored value.
  std::string total = "10000";
  std::string paid = "0";
  int payment_terms = 0;
  // Unset means the fixture's customer, whereas an unset store is stored as null, and a null store
  // is outside nobody's scope.
  std::optional<int64_t> customer;
  std::optional<int64_t> store;
};

// One call of the hook, copied out in full because the views it receives are valid only while it
// runs.
struct HookCall {
  int64_t order_id = 0;
  std::string order_status;  // of the order handed over
  std::string old_status, new_status;
  std::string committed;  // the status another connection saw during the call
};

// Wires the real layers over one database: repository, core, order service, fulfilment service and
// handler. Tests put rows in with plain SQL, act through the handler, then read the tables back
// with SQL, so what they check does not pass through the code under test. Several checks count
// whole tables without a filter, which is why each test needs a database of its own.
class Fulfilment : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also skips the test body, so the null pointers left behind are not used.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(
        database::New(testdb::FreshDatabase("sales_fulfilment")));
    repo_ = std::make_shared<Repository>(pool_);
    // A counter that moves, so that several payment numbers of one run differ.
    auto core = std::make_shared<const Core>(
        repo_,
        [n = std::make_shared<std::atomic<int64_t>>(0)](std::string_view, date::year_month_day,
                                                        database::DBTX*) { return ++*n; },
        timeutil::BusinessClock(nullptr));
    // One order service plays two parts: it is the reader with which AdvanceFulfillment fetches
    // the order again after its commit, and the handler works with it too.
    auto orders = std::make_shared<orders::Service>(core);
    service_ = std::make_shared<Service>(core, orders);
    service_->WithOnStatusChange([this](const Context&, const SalesOrder& o,
                                        std::string_view from, std::string_view to) {
      // Status runs on the pool and not in the step's transaction, so it can see only committed
      // data. Were the hook called before the commit, the recorded value would still be the old
      // status.
      hook_.push_back({o.id, o.status, std::string(from), std::string(to), Status(o.id)});
    });
    handler_ = std::make_shared<Handler>(service_, orders);
    handler_->WithCustomerResolver([repo = repo_](const Context&, int64_t user_id) {
      try {
        return std::optional<int64_t>(repo->CustomerByUserID(nullptr, user_id));
      } catch (const std::exception& e) {
        // Only a user without a customer becomes an empty answer. Any other failure goes on, so a
        // broken query is not mistaken for a buyer who owns nothing.
        if (errors::Is(e, ErrNotFound)) return std::optional<int64_t>();
        throw;
      }
    });
    // The warehouse comes first because the store row refers to its id.
    warehouse_ = Id("INSERT INTO warehouses (code, name) VALUES ('W1', 'Gudang') RETURNING id");
    store_ = Id("INSERT INTO stores (code, name, warehouse_id) VALUES ('S1', 'Toko', " +
                std::to_string(warehouse_) + ") RETURNING id");
    customer_ = Id("INSERT INTO customers (code, name) VALUES ('C-1', 'Budi') RETURNING id");
    product_ = Id("INSERT INTO products (code, name) VALUES ('P1', 'Galon') RETURNING id");
    product2_ = Id("INSERT INTO products (code, name) VALUES ('P2', 'Tutup') RETURNING id");
  }

  // Reads the first column of the first row as an integer, so it serves counts and sums as well as
  // the id an INSERT returns.
  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  // Copied into a string within the same expression, because the query result is a temporary that
  // ends with it.
  std::string Text(const std::string& sql) { return std::string(pool_->QueryRow(sql).Text(0)); }
  std::string Status(int64_t order) {
    return Text("SELECT status FROM sales_orders WHERE id = " + std::to_string(order));
  }

  // A signed-in user of the role, with the permissions granted by name.
  Caller As(const std::string& role, const std::string& access = "erp",
            std::vector<std::string> grants = {}) {
    const std::string email = role + std::to_string(++users_) + "@fulfil.test";
    auth::CreateUserParams p{email, email, "$2b$10$notarealhash", role, std::nullopt, true};
    // The user is assembled by hand and takes only its id from the database. That id has to be a
    // real one, since customer rows point at it; the application access and the grants exist on
    // this object alone.
    auto u = std::make_shared<auth::User>();
    u->id = auth::CreateUser(*pool_, p).id;
    u->name = email;
    u->role = role;
    u->application_access = access;
    u->is_active = true;
    // With no grants the permissions are left as a new User has them instead of being set to an
    // empty map.
    if (!grants.empty()) {
      auth::PermissionMap m;
      for (auto& g : grants) m[g] = true;
      u->permissions = std::move(m);
    }
    return {u, std::nullopt};
  }

  // Inserts the row directly, bypassing the order service, so a test can start from a status such
  // as cancelled or delivered without walking an order there. The remaining amount follows from
  // the other two: a total of 10000 with 5000 paid stores 5000. The running counter gives SO-F-1,
  // SO-F-2 and so on within one test.
  int64_t Order(const OrderSpec& s) {
    return pool_
        ->QueryRow(
            "INSERT INTO sales_orders (so_number, customer_id, warehouse_id, store_id, "
            "order_date, status, order_type, total_amount, paid_amount, remaining_amount, notes, "
            "shipping_address, payment_terms) VALUES ('SO-F-' || $1::text, $2, $3, $4, "
            "CURRENT_DATE, $5, 'regular', $6::numeric, $7::numeric, $6::numeric - $7::numeric, "
            "$8, $9, $10) RETURNING id",
            std::to_string(++orders_), s.customer.value_or(customer_), warehouse_, s.store,
            s.status, s.total, s.paid, s.notes, s.address, s.payment_terms)
        .Int64(0);
  }
  std::string Number(int64_t order) {
    return Text("SELECT so_number FROM sales_orders WHERE id = " + std::to_string(order));
  }
  // The total is fixed at 10000 to match the default order, so a test that changes the order's
  // total gets an invoice that disagrees with it. The number is made from the order's id, which
  // means a second invoice for the same order would repeat it. The customer is the fixture's, even
  // when the order belongs to another.
  int64_t Invoice(int64_t order, const std::string& status, const std::string& paid = "0") {
    return pool_
        ->QueryRow(
            "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, "
            "due_date, status, total_amount, paid_amount, remaining_amount) VALUES ('INV-' || "
            "$1::text, $1::bigint, $2, CURRENT_DATE, CURRENT_DATE, $3::text, 10000, $4::numeric, "
            "10000 - $4::numeric) RETURNING id",
            order, customer_, status, paid)
        .Int64(0);
  }
  // "status paid/remaining" of an invoice.
  std::string InvoiceState(int64_t invoice) {
    // The cast fixes two decimals, so the text compares equal whatever scale the column returns:
    // 10000 reads as 10000.00.
    return Text(
        "SELECT status || ' ' || paid_amount::numeric(14,2) || '/' || "
        "remaining_amount::numeric(14,2) FROM invoices WHERE id = " +
        std::to_string(invoice));
  }
  // "status paid/remaining" of an order.
  std::string OrderState(int64_t order) {
    return Text(
        "SELECT status || ' ' || paid_amount::numeric(14,2) || '/' || "
        "remaining_amount::numeric(14,2) FROM sales_orders WHERE id = " +
        std::to_string(order));
  }
  // A delivery order of the sales order with one item per requested quantity.
  int64_t DeliveryOrder(int64_t order, const std::string& status,
                        const std::vector<std::string>& items) {
    // The header asks for 5 with 5 remaining whatever the items add up to. A header and its items
    // can therefore be told apart in the checks, as with the cancelled one that holds a single
    // item of 4.
    const int64_t d =
        pool_
            ->QueryRow(
                "INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, "
                "warehouse_id, do_date, status, requested_quantity, remaining_quantity) VALUES "
                "('DO-' || nextval('delivery_orders_id_seq'), $1, $2, $3, CURRENT_DATE, $4, 5, 5) "
                "RETURNING id",
                order, customer_, warehouse_, status)
            .Int64(0);
    for (size_t i = 0; i < items.size(); ++i) {
      // Each item starts with one unit shipped and none delivered: a request of 3 begins as
      // 3/1/0/2. This partial state shows whether completion raises the shipped and delivered
      // quantities to the requested one. The first item takes one product and later ones the
      // other, so lists of up to two have no repeated product.
      pool_->Exec(
          "INSERT INTO delivery_order_items (delivery_order_id, product_id, requested_quantity, "
          "shipped_quantity, remaining_quantity) VALUES ($1, $2, $3::numeric, 1, "
          "$3::numeric - 1)",
          d, i == 0 ? product_ : product2_, items[i]);
    }
    return d;
  }
  // The update time is set a day back on purpose: ShipmentState reports whether it has moved
  // since, which reveals a write even where the status stays the same.
  int64_t Shipment(int64_t delivery_order, const std::string& status) {
    return pool_
        ->QueryRow(
            "INSERT INTO shipments (shipment_number, delivery_order_id, status, ship_date, "
            "updated_at) VALUES ('SHP-' || nextval('shipments_id_seq'), $1, $2, CURRENT_DATE, "
            "now() - interval '1 day') RETURNING id",
            delivery_order, status)
        .Int64(0);
  }
  // "status requested/shipped/delivered/remaining" of a delivery order.
  std::string DOState(int64_t d) {
    // Reads the header alone; the quantities of the items are checked separately through
    // ItemStates.
    return Text(
        "SELECT status || ' ' || requested_quantity || '/' || shipped_quantity || '/' || "
        "delivered_quantity || '/' || remaining_quantity FROM delivery_orders WHERE id = " +
        std::to_string(d));
  }
  // "requested/shipped/delivered/remaining" of each item, by id.
  std::vector<std::string> ItemStates(int64_t d) {
    // Ordering by id gives the order of insertion, so results can be compared position by position
    // with the list passed to DeliveryOrder.
    std::vector<std::string> out;
    auto rows = pool_->Query(
        "SELECT requested_quantity || '/' || shipped_quantity || '/' || delivered_quantity || "
        "'/' || remaining_quantity FROM delivery_order_items WHERE delivery_order_id = $1 "
        "ORDER BY id",
        d);
    for (int i = 0; i < rows.Rows(); ++i) out.emplace_back(rows.Text(i, 0));
    return out;
  }
  // The second word is true when the row was updated within the last hour. A shipment nobody
  // touched reads false because Shipment dates it a day back.
  std::string ShipmentState(int64_t s) {
    return Text("SELECT status || ' ' || (updated_at > now() - interval '1 hour')::text FROM "
                "shipments WHERE id = " +
                std::to_string(s));
  }
  // Counts the whole table, so a row written for the wrong delivery order is noticed too.
  int64_t HistoryRows() { return Id("SELECT count(*) FROM delivery_status_history"); }

  // Calls the handler's method directly, with no router or sign-in step in between. The path
  // parameter, the user and the store scope that those would supply are therefore set by hand. The
  // id is text because the route also takes an order number.
  Answer Patch(const Caller& who, const std::string& id, const std::string& body) {
    Request req;
    req.method = "PATCH";
    req.path = "/api/v1/sales-orders/" + id + "/status";
    req.request_id = "rid-9";
    req.path_params = {{"id", id}};
    req.body = body;
    // Log lines go into memory instead of the test's output.
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info,
                                                   std::make_shared<logger::MemorySink>()));
    if (who.user) auth::ToContext(req, who.user, 1);
    if (who.stores) auth::WithStoreScope(req, auth::NewStoreScope(who.stores));
    Response res;
    handler_->UpdateSalesOrderStatus(req, res);
    Answer a;
    // A handler that sets no status leaves it at zero, which counts as 200.
    a.status = res.status == 0 ? 200 : res.status;
    // Parsing throws on a body that is not JSON, so an empty or broken answer fails the test here
    // and not at a later comparison.
    a.body = boost::json::parse(res.body);
    if (a.status >= 400) {
      a.code = std::string(a.body.at("error").at("code").as_string());
      a.message = std::string(a.body.at("error").at("message").as_string());
    }
    return a;
  }
  // The status is pasted into the JSON without escaping, so it must be a plain word; bodies of
  // another shape go to Patch directly.
  Answer Step(const Caller& who, int64_t order, const std::string& status) {
    return Patch(who, std::to_string(order), "{\"status\":\"" + status + "\"}");
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<Handler> handler_;
  // Filled by the hook from SetUp and emptied only by a test that asks for it, so without a clear
  // it holds the calls of the whole test.
  std::vector<HookCall> hook_;
  int64_t warehouse_ = 0, store_ = 0, customer_ = 0, product_ = 0, product2_ = 0;
  // Sources of the unique part of e-mail addresses and order numbers; both are raised before use,
  // so the first value is 1.
  int users_ = 0, orders_ = 0;
};

// These go into the shipping address and the notes, which is where the rules look: an order is a
// pickup order or a cash order by this text and has no column of its own for it.
constexpr const char* kPickup = "Ambil di toko";
constexpr const char* kCash = "[Metode: cash]";
constexpr const char* kTransfer = "[Metode: transfer]";

// Who may take which step from which status; a refusal changes nothing and
// never reaches the hook.
TEST_F(Fulfilment, StepsByStatusAndRole) {
  const Caller warehouse = As("warehouse");
  const Caller admin = As("admin");
  const Caller owner = As("owner");
  const Caller cashier = As("cashier", "pos");
  const Caller manager = As("store_manager");
  // Holds the packing permission under a role the service does not know. The handler accepts the
  // permission, but AdvanceFulfillment judges by role alone, so the two checks can be told apart.
  const Caller packer = As("spv", "erp", {"distribution.packing-orders.update"});
  const Caller sales = As("sales", "erp", {"sales.sales-orders.view"});
  Caller scoped = As("admin");
  // No store has this id, so an order with any store set is out of reach for this caller. One
  // without a store would not be, which is why the scope case sets one.
  scoped.stores = std::vector<int64_t>{store_ + 100};

  struct Case {
    const char* name;
    OrderSpec order;
    Caller who;
    const char* target;
    int status;              // 200, or the refusal's status
    const char* message;     // of a refusal
  };
  const OrderSpec pickup{.address = kPickup};
  // Takes the spec by value, so the shared pickup order stays as it is for the next case.
  auto with = [](OrderSpec s, const char* status) {
    s.status = status;
    return s;
  };
  // The checks run in a fixed order: scope, role, visibility to the warehouse, step, then payment.
  // A case has to pass the earlier ones to reach the one it names. A pending pickup order with
  // 9999 of 10000 paid is neither cash nor fully paid, so the counter is refused. With a total of
  // 0 it is refused as well: 0 paid covers 0 owed, but FullyPaid demands a total that is not zero.
  const Case cases[] = {
      // The successor table.
      {"confirmed to picking", {.status = "confirmed"}, warehouse, "picking", 200, ""},
      {"invoiced to picking", {.status = "invoiced"}, warehouse, "picking", 200, ""},
      {"paid to picking", {.status = "paid"}, admin, "picking", 200, ""},
      {"picking to shipped", {.status = "picking"}, owner, "shipped", 200, ""},
      {"shipped to delivered", {.status = "shipped"}, warehouse, "delivered", 200, ""},
      {"confirmed straight to shipped", {.status = "confirmed"}, warehouse, "shipped", 409,
       "invalid order status"},
      {"shipped back to picking", {.status = "shipped"}, admin, "picking", 409,
       "invalid order status"},
      {"picking again", {.status = "picking"}, admin, "picking", 409, "invalid order status"},
      {"draft to picking", {.status = "draft"}, admin, "picking", 409, "invalid order status"},
      {"cancelled to delivered", {.status = "cancelled"}, admin, "delivered", 409,
       "invalid order status"},
      {"delivered to picking", {.status = "delivered"}, admin, "picking", 409,
       "invalid order status"},
      {"delivered to shipped", {.status = "delivered"}, warehouse, "shipped", 409,
       "invalid order status"},
      {"delivered again", {.status = "delivered"}, owner, "delivered", 409,
       "invalid order status"},
      // Direct delivery.
      {"warehouse delivers a confirmed order", {.status = "confirmed"}, warehouse, "delivered",
       200, ""},
      {"admin delivers an invoiced order", {.status = "invoiced"}, admin, "delivered", 200, ""},
      {"owner delivers a paid order", {.status = "paid"}, owner, "delivered", 200, ""},
      {"warehouse delivers a picking order", {.status = "picking"}, warehouse, "delivered", 200,
       ""},
      {"admin cannot deliver a pending order", {.status = "pending_approval", .notes = kCash},
       admin, "delivered", 409, "invalid order status"},
      // The warehouse never reaches an unapproved order.
      {"warehouse on a draft", {.status = "draft"}, warehouse, "picking", 404, "Not found"},
      {"warehouse on a pending pickup cash order",
       {.status = "pending_approval", .notes = kCash, .address = kPickup}, warehouse,
       "delivered", 404, "Not found"},
      // Counter staff: delivery only, and only pickup orders before shipping.
      {"cashier delivers a shipped order", {.status = "shipped"}, cashier, "delivered", 200, ""},
      {"cashier hands over a confirmed pickup order", with(pickup, "confirmed"), cashier,
       "delivered", 200, ""},
      {"manager hands over a picking pickup order", with(pickup, "picking"), manager,
       "delivered", 200, ""},
      {"cashier cannot deliver a confirmed delivery order", {.status = "confirmed"}, cashier,
       "delivered", 409, "invalid order status"},
      {"cashier hands over a pending cash pickup order",
       {.status = "pending_approval", .notes = kCash, .address = kPickup}, cashier, "delivered",
       200, ""},
      {"manager hands over a pending fully paid pickup order",
       {.status = "pending_approval", .notes = kTransfer, .address = kPickup, .paid = "10000"},
       manager, "delivered", 200, ""},
      {"owner hands over a pending cash pickup order",
       {.status = "pending_approval", .notes = "bayar di tempat", .address = kPickup}, owner,
       "delivered", 200, ""},
      {"cashier on a pending unpaid pickup order",
       {.status = "pending_approval", .address = kPickup, .paid = "9999"}, cashier, "delivered",
       409, "invalid order status"},
      {"cashier on a pending pickup order of total 0",
       {.status = "pending_approval", .address = kPickup, .total = "0"}, cashier, "delivered",
       409, "invalid order status"},
      {"cashier on a draft cash pickup order",
       {.status = "draft", .notes = kCash, .address = kPickup}, cashier, "delivered", 409,
       "invalid order status"},
      // The handler's check, then the service's.
      {"cashier asks for picking", {.status = "confirmed"}, cashier, "picking", 403,
       kHandlerForbidden},
      {"manager asks for shipped", {.status = "picking"}, manager, "shipped", 403,
       kHandlerForbidden},
      {"sales staff asks for delivered", {.status = "shipped"}, sales, "delivered", 403,
       kHandlerForbidden},
      {"packer passes the handler, not the service", {.status = "confirmed"}, packer, "picking",
       403, kServiceForbidden},
      {"outside the caller's stores", {.status = "confirmed", .store = store_}, scoped,
       "picking", 404, "Not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied per case, so that the size below counts this step's calls and a refusal can be shown
    // to have made none.
    hook_.clear();
    const int64_t order = Order(c.order);
    Answer a = Step(c.who, order, c.target);
    // Stops the whole table on a mismatch, since the lines below read fields that exist only in
    // the expected kind of answer.
    ASSERT_EQ(a.status, c.status) << a.body;
    if (c.status == 200) {
      EXPECT_EQ(a.body.at("data").at("status").as_string(), c.target);
      EXPECT_EQ(Status(order), c.target);
      ASSERT_EQ(hook_.size(), 1u);
      // The old status must be the one from before the step. The order passed to the hook is read
      // after the commit and no longer has it.
      EXPECT_EQ(hook_[0].old_status, c.order.status);
    } else {
      EXPECT_EQ(a.message, c.message);
      EXPECT_EQ(Status(order), c.order.status);
      EXPECT_TRUE(hook_.empty());
    }
  }
}

// An order to be paid upfront and not yet fully paid is refused before
// anything is written; terms, cash and full payment lift the gate.
TEST_F(Fulfilment, PaymentGateRefusesBeforeWriting) {
  const Caller warehouse = As("warehouse");
  const Caller admin = As("admin");
  // Half of the 10000 is paid, by transfer and without payment terms, so the order still has to be
  // paid upfront.
  const int64_t held = Order({.status = "confirmed", .notes = kTransfer, .paid = "5000"});
  const int64_t d = DeliveryOrder(held, "in_transit", {"3"});
  const int64_t s = Shipment(d, "in_transit");
  const int64_t inv = Invoice(held, "partial", "5000");
  // Setting the update time back exposes a write that leaves the status as it was, which comparing
  // the status alone would miss.
  pool_->Exec("UPDATE sales_orders SET updated_at = now() - interval '1 day' WHERE id = $1", held);
  // Both steps are allowed moves for their caller: picking follows confirmed, and an admin may
  // deliver a confirmed order directly. Only the payment gate is left to refuse them.
  for (const char* target : {"picking", "delivered"}) {
    SCOPED_TRACE(target);
    // The comparison goes through a string because comparing two character pointers would compare
    // addresses.
    Answer a = Step(target == std::string("picking") ? warehouse : admin, held, target);
    ASSERT_EQ(a.status, 409) << a.body;
    EXPECT_EQ(a.code, "BUSINESS_RULE_VIOLATION");
    EXPECT_EQ(a.message, kUnpaid);
  }
  EXPECT_EQ(Status(held), "confirmed");
  EXPECT_EQ(Text("SELECT (updated_at < now() - interval '1 hour')::text FROM sales_orders "
                 "WHERE id = " + std::to_string(held)),
            "true");
  // Delivery would have completed these records, so their first values show that the refusal came
  // before CompleteOrderDeliveries.
  EXPECT_EQ(DOState(d), "in_transit 5.00/0.00/0.00/5.00");
  EXPECT_EQ(ShipmentState(s), "in_transit false");
  EXPECT_EQ(InvoiceState(inv), "partial 5000.00/5000.00");
  EXPECT_EQ(HistoryRows(), 0);
  EXPECT_TRUE(hook_.empty());

  struct Case {
    const char* name;
    OrderSpec order;
    int status;
  };
  // The gate depends on how the order is to be paid, not merely on money being owed: 10000 is open
  // both for the order without a method and for the transfer order, yet only the latter kind is
  // held. Payment terms of 30 days release the same unpaid transfer, and so does paying the full
  // 10000. The word transfer in free text counts as much as the bracketed form.
  const Case cases[] = {
      {"gateway method, unpaid", {.notes = "[Metode: qris]"}, 409},
      {"transfer word in the notes", {.notes = "mohon transfer dulu"}, 409},
      {"transfer on terms", {.notes = kTransfer, .payment_terms = 30}, 200},
      {"transfer fully paid", {.notes = kTransfer, .paid = "10000"}, 200},
      {"cash on delivery", {.notes = "[Metode: COD]"}, 200},
      {"no method at all", {}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t order = Order(c.order);
    EXPECT_EQ(Step(warehouse, order, "picking").status, c.status);
  }
}

// A buyer confirms receipt of an own shipped order, whatever the payment;
// anything else of theirs is refused.
TEST_F(Fulfilment, BuyerConfirmsReceipt) {
  Caller buyer = As("buyer", "ecommerce");
  // The link to the user is what the customer resolver looks up, and so what makes the orders
  // below the buyer's own.
  const int64_t own = Id("INSERT INTO customers (code, name, user_id) VALUES ('C-B', 'Beli', " +
                         std::to_string(buyer.user->id) + ") RETURNING id");
  // An unpaid transfer order would be held back from staff. The service skips the payment gate for
  // a buyer, because the goods have already arrived.
  const int64_t shipped = Order({.status = "shipped", .notes = kTransfer, .customer = own});
  const int64_t inv = Invoice(shipped, "unpaid");
  const int64_t foreign = Order({.status = "shipped"});
  const int64_t confirmed = Order({.status = "confirmed", .customer = own});

  Answer a = Step(buyer, shipped, "delivered");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Status(shipped), "delivered");
  EXPECT_EQ(InvoiceState(inv), "unpaid 0.00/10000.00");  // not cash, not a pickup order

  // A buyer may deliver from shipped, so the step itself is legal; that the order belongs to
  // another customer is the only ground left for refusing it.
  Answer other = Step(buyer, foreign, "delivered");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.message, "Not found");
  EXPECT_EQ(Status(foreign), "shipped");

  // Without the packing permission the request ends in the handler, hence its text and a 403.
  Answer picking = Step(buyer, confirmed, "picking");
  EXPECT_EQ(picking.status, 403);
  EXPECT_EQ(picking.message, kHandlerForbidden);

  // The buyer role may deliver only from shipped.
  EXPECT_EQ(Step(buyer, confirmed, "delivered").message, "invalid order status");

  // A buyer-role user let through by the packing permission is told the
  // order is not there.
  Caller packing_customer =
      As("customer", "ecommerce", {"distribution.packing-orders.update"});
  const int64_t theirs = Id(
      "INSERT INTO customers (code, name, user_id) VALUES ('C-K', 'Kirim', " +
      std::to_string(packing_customer.user->id) + ") RETURNING id");
  const int64_t their_order = Order({.status = "confirmed", .customer = theirs});
  // Here the permission carries the request past the handler. The service counts the role customer
  // as a buyer, and for a buyer it answers a target other than delivered with ErrNotFound instead
  // of a refusal by role.
  Answer hidden = Step(packing_customer, their_order, "picking");
  EXPECT_EQ(hidden.status, 404);
  EXPECT_EQ(Status(their_order), "confirmed");
}

// How the route reads its body: the status is trimmed and lower-cased before it is judged, and a
// body it cannot use is refused with a validation error that leaves the order alone.
TEST_F(Fulfilment, StatusTextAndBody) {
  const Caller admin = As("admin");
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* message;
  };
  // The wrong type and the unknown word get different messages, since the first fails while the
  // body is read and the second when its value is checked. A missing status is answered like an
  // unknown one.
  const Case cases[] = {
      {"trimmed and lower-cased", R"({"status":" Delivered ","note":"ok"})", 200, ""},
      {"unknown status", R"({"status":"done"})", 400,
       "status must be confirmed, picking, shipped, delivered or cancelled"},
      {"no status", R"({"note":"x"})", 400,
       "status must be confirmed, picking, shipped, delivered or cancelled"},
      {"status of the wrong type", R"({"status":7})", 400,
       "Field \"status\" has the wrong type."},
      {"no body", "", 400, "Request body is required."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new shipped order per case, from which an admin may deliver. A body wrongly accepted as
    // delivered would therefore show up as a changed status.
    const int64_t order = Order({.status = "shipped"});
    Answer a = Patch(admin, std::to_string(order), c.body);
    ASSERT_EQ(a.status, c.status) << a.body;
    if (c.status != 200) {
      EXPECT_EQ(a.code, "VALIDATION_ERROR");
      EXPECT_EQ(a.message, c.message);
      EXPECT_EQ(Status(order), "shipped");
    } else {
      EXPECT_EQ(Status(order), "delivered");
    }
  }
  // A missing order answers 404 before the status is looked at.
  EXPECT_EQ(Patch(admin, "999999", R"({"status":"done"})").status, 404);
}

// The status route also approves and cancels, behind checks of its own, and
// neither runs the status-change hook.
TEST_F(Fulfilment, ApprovalAndCancellationThroughTheRoute) {
  // Both callers hold one sales permission, confirm for this one and view for the next, so the
  // refusal below turns on which permission it is and not on having none.
  const Caller spv = As("spv", "erp", {"sales.sales-orders.confirm"});
  const Caller sales = As("sales", "erp", {"sales.sales-orders.view"});
  const Caller warehouse = As("warehouse");
  const Caller admin = As("admin");

  const int64_t pending = Order({.status = "pending_approval"});
  Answer refused = Step(sales, pending, "approved");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.message, "hanya atasan (SPV/BM/GM) yang dapat menyetujui sales order");
  // Approved is a word of the request only: the order is stored as confirmed. The capitals also
  // show that case is ignored on this path.
  Answer approved = Step(spv, pending, "APPROVED");
  ASSERT_EQ(approved.status, 200) << approved.body;
  EXPECT_EQ(Status(pending), "confirmed");

  // The order is confirmed by now and so no longer hidden from the warehouse; the refusal rests on
  // the role.
  Answer no_cancel = Step(warehouse, pending, "cancelled");
  EXPECT_EQ(no_cancel.status, 403);
  EXPECT_EQ(no_cancel.message, "warehouse role cannot cancel sales orders");
  // The spelling with one l is accepted, while the stored status has two.
  Answer cancelled = Step(admin, pending, "canceled");
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(Status(pending), "cancelled");
  EXPECT_TRUE(hook_.empty());
}

// An order number in the path names the order the request acts on.
TEST_F(Fulfilment, OrderNumberInThePath) {
  const Caller warehouse = As("warehouse");
  const int64_t order = Order({.status = "confirmed"});
  // A second order in the same status shows that the number picked out one order and not merely
  // some confirmed one.
  const int64_t other = Order({.status = "confirmed"});
  std::string number = Number(order);
  // Sends so-f-1 for the stored SO-F-1, so the lookup has to ignore case. The cast is needed
  // because tolower is undefined for negative character values.
  for (char& ch : number) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  Answer a = Patch(warehouse, number, R"({"status":"picking"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body.at("data").at("id").as_int64(), order);
  EXPECT_EQ(Status(order), "picking");
  EXPECT_EQ(Status(other), "confirmed");
  // A number no order has is answered like an unknown id.
  EXPECT_EQ(Patch(warehouse, "SO-F-NONE", R"({"status":"picking"})").status, 404);
}

// Delivery closes the order's open delivery orders and shipments: one
// history row per open delivery order, and the items of every one filled.
TEST_F(Fulfilment, DeliveryCompletesTheDistributionRecords) {
  const Caller admin = As("admin");
  const int64_t order = Order({.status = "shipped"});
  // Three delivery orders of one sales order, one open and two already closed in different ways,
  // show that the header, the items and the shipments are each selected by a rule of their own.
  const int64_t open = DeliveryOrder(order, "in_transit", {"3", "2"});
  const int64_t cancelled = DeliveryOrder(order, "cancelled", {"4"});
  const int64_t done = DeliveryOrder(order, "completed", {"1"});
  const int64_t moving = Shipment(open, "in_transit");
  const int64_t dropped = Shipment(open, "cancelled");
  // A pending shipment under a cancelled delivery order. It is still closed further down, because
  // a shipment is judged by its own status and not by that of its delivery order.
  const int64_t stale = Shipment(cancelled, "pending");
  const int64_t arrived = Shipment(done, "delivered");
  // Another order's records stay as they are.
  const int64_t elsewhere = DeliveryOrder(Order({.status = "shipped"}), "ready", {"6"});
  const int64_t elsewhere_shipment = Shipment(elsewhere, "in_transit");

  Answer a = Step(admin, order, "delivered");
  ASSERT_EQ(a.status, 200) << a.body;

  // Unfiltered on purpose: a row for the cancelled, the completed or the other order's delivery
  // order would make the count more than one.
  auto h = pool_->Query(
      "SELECT delivery_order_id, from_status, to_status, reason, reference_type, reference_id, "
      "changed_by IS NULL, created_at > now() - interval '1 hour' FROM delivery_status_history");
  ASSERT_EQ(h.Rows(), 1);
  EXPECT_EQ(h.Int64(0, 0), open);
  EXPECT_EQ(h.Text(0, 1), "in_transit");
  EXPECT_EQ(h.Text(0, 2), "completed");
  EXPECT_EQ(h.Text(0, 3), "pesanan diterima (konfirmasi penerima)");
  EXPECT_EQ(h.Text(0, 4), "sales_order");
  EXPECT_EQ(h.Int64(0, 5), order);
  EXPECT_EQ(h.Text(0, 6), "t");
  EXPECT_EQ(h.Text(0, 7), "t");

  // Completion raises shipped and delivered to the requested 5 and leaves 0 remaining. The two
  // closed headers keep their first quantities, even the completed one, which still shows nothing
  // shipped.
  EXPECT_EQ(DOState(open), "completed 5.00/5.00/5.00/0.00");
  EXPECT_EQ(DOState(cancelled), "cancelled 5.00/0.00/0.00/5.00");
  EXPECT_EQ(DOState(done), "completed 5.00/0.00/0.00/5.00");
  EXPECT_EQ(ItemStates(open), (std::vector<std::string>{"3.00/3.00/3.00/0.00",
                                                         "2.00/2.00/2.00/0.00"}));
  // The items are filled whatever the state of their delivery order: this one goes from 4/1/0/3 to
  // 4/4/4/0 although its header stays cancelled.
  EXPECT_EQ(ItemStates(cancelled), (std::vector<std::string>{"4.00/4.00/4.00/0.00"}));
  EXPECT_EQ(ItemStates(done), (std::vector<std::string>{"1.00/1.00/1.00/0.00"}));
  // The second word tells a shipment that was written from one that was passed over. The one that
  // had already arrived reads false, so it keeps its earlier update time.
  EXPECT_EQ(ShipmentState(moving), "delivered true");
  EXPECT_EQ(ShipmentState(dropped), "cancelled false");
  EXPECT_EQ(ShipmentState(stale), "delivered true");
  EXPECT_EQ(ShipmentState(arrived), "delivered false");
  EXPECT_EQ(DOState(elsewhere), "ready 5.00/0.00/0.00/5.00");
  EXPECT_EQ(ItemStates(elsewhere), (std::vector<std::string>{"6.00/1.00/0.00/5.00"}));
  EXPECT_EQ(ShipmentState(elsewhere_shipment), "in_transit false");
}

// The money of a delivered order: a cash order is settled and its invoice
// paid; a fully paid pickup order's invoice is paid; anything else is left.
TEST_F(Fulfilment, DeliverySettlesCashAndPaidPickupOrders) {
  // A cashier is allowed each of these deliveries: from shipped for any order, and before shipping
  // for pickup orders. One caller is enough for the whole table.
  const Caller cashier = As("cashier", "pos");
  struct Case {
    const char* name;
    OrderSpec order;
    const char* invoice;       // its status before
    const char* invoice_paid;  // its paid amount before
    const char* order_after;
    const char* invoice_after;
  };
  // The partly paid cash case starts at 4000 of 10000 and ends at 10000 with 0 remaining, on both
  // the order and the invoice. The fully paid order that was sent out is neither cash nor pickup,
  // so its invoice stays at 6000 of 10000. A cancelled invoice is left untouched although its cash
  // order is settled all the same.
  const Case cases[] = {
      {"cash order", {.status = "shipped", .notes = "[Metode: cash]"}, "unpaid", "0",
       "delivered 10000.00/0.00", "paid 10000.00/0.00"},
      {"cash on delivery, partly paid", {.status = "shipped", .notes = "cod", .paid = "4000"},
       "partial", "4000", "delivered 10000.00/0.00", "paid 10000.00/0.00"},
      {"cash pickup order handed over",
       {.status = "pending_approval", .notes = "bayar tunai", .address = kPickup}, "unpaid", "0",
       "delivered 10000.00/0.00", "paid 10000.00/0.00"},
      {"fully paid pickup order",
       {.status = "paid", .notes = kTransfer, .address = kPickup, .paid = "10000"}, "partial",
       "6000", "delivered 10000.00/0.00", "paid 10000.00/0.00"},
      {"unpaid pickup order on terms",
       {.status = "confirmed", .address = kPickup, .payment_terms = 14}, "unpaid", "0",
       "delivered 0.00/10000.00", "unpaid 0.00/10000.00"},
      {"fully paid order sent out", {.status = "shipped", .notes = kTransfer, .paid = "10000"},
       "partial", "6000", "delivered 10000.00/0.00", "partial 6000.00/4000.00"},
      {"cash order with a cancelled invoice", {.status = "shipped", .notes = kCash},
       "cancelled", "0", "delivered 10000.00/0.00", "cancelled 0.00/10000.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Orders and payments of earlier cases stay in the database, and the totals after the loop
    // depend on that: adding a cash case here changes them.
    const int64_t order = Order(c.order);
    const int64_t inv = Invoice(order, c.invoice, c.invoice_paid);
    Answer a = Step(cashier, order, "delivered");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(OrderState(order), c.order_after);
    EXPECT_EQ(InvoiceState(inv), c.invoice_after);
  }
  // Each cash order's open invoice takes one cash payment of what it still
  // owed (10000, 6000, 10000); the paid pickup order's invoice takes none.
  EXPECT_EQ(Id("SELECT count(*) FROM payments"), 3);
  // The prefix shows that the number came from the payment sequence, and the sum that the partly
  // paid invoice was charged 6000 and not its full 10000.
  EXPECT_EQ(Id("SELECT sum(amount)::bigint FROM payments WHERE payment_method = 'cash' AND "
               "payment_number LIKE 'PAY-%' AND notes LIKE 'Bayar di tempat%'"),
            26000);
}

// A statement of the delivery that fails undoes the whole step.
TEST_F(Fulfilment, AFailingStatementStoresNothing) {
  const Caller admin = As("admin");
  const int64_t order = Order({.status = "shipped", .notes = kCash});
  const int64_t inv = Invoice(order, "unpaid");
  const int64_t d = DeliveryOrder(order, "in_transit", {"5"});
  const int64_t s = Shipment(d, "in_transit");
  // The trigger makes the item update fail. By then the service has already set the order's status
  // inside the transaction, so the checks below prove a rollback and not just that nothing was
  // tried. The money is settled only after the delivery records and is not reached.
  pool_->ExecScript(
      "CREATE FUNCTION refuse_item_update() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'items are frozen'; END $$; "
      "CREATE TRIGGER refuse_item_update BEFORE UPDATE ON delivery_order_items "
      "FOR EACH ROW EXECUTE FUNCTION refuse_item_update();");
  // An exception raised in the database has no sales answer of its own, so the client gets a plain
  // server error.
  Answer a = Step(admin, order, "delivered");
  EXPECT_EQ(a.status, 500) << a.body;
  EXPECT_EQ(OrderState(order), "shipped 0.00/10000.00");
  EXPECT_EQ(InvoiceState(inv), "unpaid 0.00/10000.00");
  EXPECT_EQ(DOState(d), "in_transit 5.00/0.00/0.00/5.00");
  EXPECT_EQ(ShipmentState(s), "in_transit false");
  EXPECT_EQ(HistoryRows(), 0);
  EXPECT_TRUE(hook_.empty());
}

// The hook runs once per step, after the commit, with the order as read back.
TEST_F(Fulfilment, StatusChangeHookAfterTheCommit) {
  const Caller warehouse = As("warehouse");
  const int64_t order = Order({.status = "invoiced"});
  // One order walks the whole way, so the old status of each step has to be the target of the one
  // before. Starting at invoiced shows that picking can follow it too.
  for (const char* target : {"picking", "shipped", "delivered"}) {
    ASSERT_EQ(Step(warehouse, order, target).status, 200) << target;
  }
  // Has to stop the test when the count is off, because the loop below indexes three entries.
  ASSERT_EQ(hook_.size(), 3u);
  const char* from[] = {"invoiced", "picking", "shipped"};
  const char* to[] = {"picking", "shipped", "delivered"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(to[i]);
    EXPECT_EQ(hook_[i].order_id, order);
    // The order passed along is read again after the commit, so it already carries the new status;
    // the old one arrives only as a separate argument.
    EXPECT_EQ(hook_[i].order_status, to[i]);
    EXPECT_EQ(hook_[i].old_status, from[i]);
    EXPECT_EQ(hook_[i].new_status, to[i]);
    EXPECT_EQ(hook_[i].committed, to[i]);  // visible on another connection
  }

  // A hook that throws leaves the committed step and its answer alone.
  service_->WithOnStatusChange([](const Context&, const SalesOrder&, std::string_view,
                                  std::string_view) { throw errors::Text("push: refused"); });
  const int64_t next = Order({.status = "confirmed"});
  Answer a = Step(warehouse, next, "picking");
  // AdvanceFulfillment catches and logs what the hook throws, so the caller still gets the order
  // as it was read after the commit.
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body.at("data").at("status").as_string(), "picking");
}

}  // namespace
}  // namespace sales
