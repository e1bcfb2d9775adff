// The provider's queries and permission gates against PostgreSQL. The order,
// invoice, product, stock and ticket tables belong to subsystems of their own;
// these tests read stand-ins with the columns the list relies on, kept in a
// schema of their own that the connection searches first.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "internal/auth/matrix.hpp"
#include "internal/auth/model.hpp"
#include "internal/notifications/notifications.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace notifications {
namespace {

constexpr std::string_view kFixture = R"sql(
CREATE SCHEMA notif_fixture;
CREATE TABLE notif_fixture.sales_orders (
  id bigserial PRIMARY KEY, so_number varchar(50) NOT NULL UNIQUE, status text NOT NULL,
  total_amount numeric(15,2) NOT NULL DEFAULT 0, is_urgent boolean NOT NULL DEFAULT false,
  created_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE notif_fixture.invoices (
  id bigserial PRIMARY KEY, invoice_number varchar(50) NOT NULL UNIQUE, status text NOT NULL,
  remaining_amount numeric(15,2) NOT NULL DEFAULT 0, due_date date NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE notif_fixture.products (
  id bigserial PRIMARY KEY, name varchar(200) NOT NULL, min_stock numeric(15,2) NOT NULL DEFAULT 0,
  updated_at timestamptz NOT NULL DEFAULT now(), deleted_at timestamptz);
CREATE TABLE notif_fixture.stocks (
  product_id bigint NOT NULL, warehouse_id bigint NOT NULL, quantity numeric(15,4) NOT NULL);
CREATE TABLE notif_fixture.tickets (
  id bigserial PRIMARY KEY, ticket_number text NOT NULL, title text NOT NULL,
  priority text NOT NULL, reporter_name text NOT NULL, status text NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now());
)sql";

class NotificationDB : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string url = testdb::FreshDatabase("notifications");
    pool_ = std::shared_ptr<database::Pool>(database::New(url));
    pool_->ExecScript(kFixture);
    const char sep = url.find('?') == std::string::npos ? '?' : '&';
    db_ = std::shared_ptr<database::Pool>(
        database::New(url + sep + "options=-csearch_path%3Dnotif_fixture%2Cpublic"));
    provider_ = NewProvider(db_);
    auth::SetRoleMatrix({});  // only the role rule and overrides decide
  }
  void TearDown() override {
    auth::SetRoleMatrix({});
    unsetenv("TZ");
    tzset();
  }

  static auth::User Staff(std::vector<std::string> grants, std::string role = "employee") {
    auth::User u;
    u.id = 42;
    u.role = std::move(role);
    auth::PermissionMap m;
    for (auto& g : grants) m[g] = true;
    u.permissions = std::move(m);
    return u;
  }
  std::vector<std::string> IdsFor(const auth::User& u) {
    std::vector<std::string> ids;
    for (const auto& it : provider_(u)) ids.push_back(it.id);
    return ids;
  }
  void Order(int n, const char* status, const char* total, bool urgent, int minutes_ago) {
    pool_->Exec(
        "INSERT INTO notif_fixture.sales_orders (id, so_number, status, total_amount, is_urgent,"
        " created_at) VALUES ($1::bigint, 'SO-' || $1::bigint, $2, $3::numeric, $4,"
        " now() - make_interval(mins => $5))",
        n, status, total, urgent, minutes_ago);
  }
  void Invoice(int n, const char* status, int due_in_days) {
    pool_->Exec(
        "INSERT INTO notif_fixture.invoices (id, invoice_number, status, remaining_amount, "
        "due_date)"
        " VALUES ($1::bigint, 'INV-' || $1::bigint, $2, 100, CURRENT_DATE + $3::int)",
        n, status, due_in_days);
  }
  void Product(int n, const char* name, const char* min_stock, std::vector<const char*> stocks,
               bool deleted = false) {
    pool_->Exec(
        "INSERT INTO notif_fixture.products (id, name, min_stock, deleted_at)"
        " VALUES ($1, $2, $3::numeric, CASE WHEN $4 THEN now() END)",
        n, name, min_stock, deleted);
    int wh = 0;
    for (const char* q : stocks) {
      pool_->Exec("INSERT INTO notif_fixture.stocks VALUES ($1, $2, $3::numeric)", n, ++wh, q);
    }
  }
  void Ticket(int n, const char* priority, const char* status, int minutes_ago) {
    pool_->Exec(
        "INSERT INTO notif_fixture.tickets (id, ticket_number, title, priority, reporter_name,"
        " status, created_at) VALUES ($1::bigint, 'TKT-' || $1::bigint, 'Masalah', $2, 'Kasir', $3,"
        " now() - make_interval(mins => $4))",
        n, priority, status, minutes_ago);
  }

  std::shared_ptr<database::Pool> pool_;  // writes the stand-in rows
  std::shared_ptr<database::Pool> db_;    // what the provider reads through
  Provider provider_;
};

using Ids = std::vector<std::string>;

TEST_F(NotificationDB, EachKindFollowsItsPermission) {
  Order(1, "pending_approval", "10", false, 1);
  Invoice(1, "unpaid", -1);
  Product(1, "Beras", "10", {"3"});
  Ticket(1, "low", "open", 1);

  struct Case {
    const char* name;
    auth::User user;
    Ids want;
  };
  const Case cases[] = {
      {"staff without any of the codes", Staff({}), {}},
      {"orders", Staff({"sales.sales-orders.view"}), {"so-1"}},
      {"invoices", Staff({"fakturisasi.invoices.view"}), {"inv-1"}},
      {"stock", Staff({"inventory.stock.view"}), {"stock-1"}},
      {"tickets by view", Staff({"support.tickets.view"}), {"tkt-1"}},
      {"tickets by manage alone", Staff({"support.tickets.manage"}), {"tkt-1"}},
      {"pattern grants of the role", Staff({}, "patterned"), {"so-1", "stock-1"}},
      {"administrator", Staff({}, "admin"), {"so-1", "inv-1", "stock-1", "tkt-1"}},
      {"owner", Staff({}, "owner"), {"so-1", "inv-1", "stock-1", "tkt-1"}},
  };
  auth::SetRoleMatrix({{"patterned", {"inventory.*", "sales.*"}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IdsFor(c.user), c.want);
  }
  // Through the service and handler, nothing found is null rather than [].
  Service s(provider_);
  EXPECT_FALSE(s.List(Staff({})).has_value());
}

TEST_F(NotificationDB, SelectionAndOrderWithinEachKind) {
  // Seven waiting orders (one urgent), other statuses ignored: the five newest.
  for (int i = 1; i <= 6; ++i) Order(i, "pending_approval", "1500.50", i == 6, 60 - i);
  Order(7, "blocked_overdue", "1", false, 100);
  Order(8, "confirmed", "1", false, 0);
  // Invoices: overdue unpaid and partial listed, due today or status "overdue" not.
  Invoice(1, "unpaid", -1);
  Invoice(2, "partial", -10);
  Invoice(3, "unpaid", 0);
  Invoice(4, "overdue", -5);
  Invoice(5, "paid", -5);
  // Products: at or under the minimum across warehouses; no minimum never.
  Product(1, "Minyak", "10", {"4", "6"});   // exactly 10
  Product(2, "Gula", "10", {"11"});         // above
  Product(3, "Tanpa Minimum", "0", {});     // min 0, no stock
  Product(4, "Air", "5", {});               // no stock rows at all
  Product(5, "Dihapus", "5", {"1"}, true);  // deleted
  // Tickets: critical, then high, then the rest newest first; closed ones ignored.
  Ticket(1, "low", "open", 1);
  Ticket(2, "critical", "triaged", 50);
  Ticket(3, "medium", "in_progress", 2);
  Ticket(4, "high", "open", 30);
  Ticket(5, "critical", "closed", 0);

  auto items = provider_(Staff({}, "admin"));
  Ids ids;
  for (const auto& it : items) ids.push_back(it.id);
  EXPECT_EQ(ids, (Ids{"so-6", "so-5", "so-4", "so-3", "so-2", "inv-2", "inv-1", "stock-4",
                      "stock-1", "tkt-2", "tkt-4", "tkt-1", "tkt-3"}));
  EXPECT_EQ(items[0].type, "urgent");
  EXPECT_TRUE(items[0].is_urgent);
  EXPECT_EQ(items[1].type, "order");
  EXPECT_EQ(items[1].message, "Total Rp 1501 menunggu verifikasi atasan.");
  EXPECT_EQ(items[8].message, "Sisa 10 (min 10). Perlu restock gudang.");
  EXPECT_EQ(items[9].type, "urgent");   // critical
  EXPECT_EQ(items[10].type, "urgent");  // high
  EXPECT_EQ(items[12].type, "ticket");  // medium
}

TEST_F(NotificationDB, FailuresOfTicketsAreSkippedOthersAreNot) {
  Order(1, "pending_approval", "10", false, 1);
  Ticket(1, "high", "open", 1);
  // Broken by a renamed column rather than a dropped table, which the search
  // path would pass on to the real one.
  pool_->Exec("ALTER TABLE notif_fixture.tickets RENAME COLUMN title TO subject");
  EXPECT_EQ(IdsFor(Staff({}, "admin")), (Ids{"so-1"}));

  pool_->Exec("ALTER TABLE notif_fixture.sales_orders RENAME COLUMN so_number TO number");
  EXPECT_ANY_THROW(provider_(Staff({"sales.sales-orders.view"})));
  // A user who may not see orders never runs that query.
  EXPECT_EQ(IdsFor(Staff({"support.tickets.view"})), Ids{});
}

}  // namespace
}  // namespace notifications
