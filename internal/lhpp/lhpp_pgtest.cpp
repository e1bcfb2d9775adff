// The locking step of the edit frame and the migration that files delivery
// orders dispatched before sheets existed, on real databases.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "internal/lhpp/fixture_ports.hpp"
#include "internal/lhpp/service.hpp"
#include "internal/migrations/migrations.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"

namespace lhpp {
namespace {

// Gives each test its own new database with two drivers, a warehouse, a customer, a sales order
// and a vehicle. The helpers refer to these by literal id 1 or 2, which holds only because the
// tables start out empty.
class Sheets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips instead of failing when no server is configured; `pool_` and `service_` then stay
    // null, and the test body does not run.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("lhpp")));
    pool_->ExecScript(R"sql(
      INSERT INTO users (name, email, password, role, application_access) VALUES
        ('Andi', 'andi@lhpp.test', 'x', 'employee', 'driver'),
        ('Bayu', 'bayu@lhpp.test', 'x', 'employee', 'driver');
      INSERT INTO warehouses (code, name) VALUES ('W1', 'Gudang');
      INSERT INTO customers (code, name) VALUES ('C1', 'Budi');
      INSERT INTO sales_orders (so_number, customer_id, warehouse_id, order_date, status)
        VALUES ('SO-1', 1, 1, '2026-03-01', 'confirmed');
      INSERT INTO fleet (plate_number, vehicle_name) VALUES ('B 1', 'Truk');
    )sql");
    service_ =
        std::make_shared<Service>(std::make_shared<Repository>(pool_), nullptr, UnusedPorts());
  }

  // Both helpers read only the first column of the first row, so the SQL must yield a single
  // value.
  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  std::string Text(const std::string& sql) { return pool_->QueryRow(sql).String(0); }

  // The counter keeps order numbers distinct within a test; only the date matters to the callers.
  int64_t NewDO(const std::string& date) {
    const int n = ++orders_;
    return pool_
        ->QueryRow("INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, "
                   "warehouse_id, do_date) VALUES ($1, 1, 1, 1, $2::date) RETURNING id",
                   "DO-" + std::to_string(n), date)
        .Int64(0);
  }
  // Driver and date are fixed, so tests can vary only the number and the members. Members are
  // inserted in the order given, which lets a test check that reading them back sorts them.
  int64_t NewGroup(const std::string& number, const std::vector<int64_t>& members) {
    const int64_t g = pool_
                          ->QueryRow("INSERT INTO lhpp_groups (lhpp_number, driver_id, lhpp_date) "
                                     "VALUES ($1, 1, '2026-03-31') RETURNING id",
                                     number)
                          .Int64(0);
    for (int64_t d : members) {
      pool_->Exec("INSERT INTO lhpp_group_items (group_id, delivery_order_id) VALUES ($1, $2)", g,
                  d);
    }
    return g;
  }
  // Each call adds a shipment and a dispatch, so calling it twice for one order models a
  // re-dispatch. An absent driver is stored as NULL.
  void Dispatched(int64_t do_id, std::optional<int64_t> driver, const char* status = "dispatched") {
    const int64_t shipment =
        pool_
            ->QueryRow("INSERT INTO shipments (shipment_number, delivery_order_id, ship_date) "
                       "VALUES ($1, $2, '2026-03-01') RETURNING id",
                       "SHP-" + std::to_string(++shipments_), do_id)
            .Int64(0);
    pool_->Exec("INSERT INTO dispatches (delivery_order_id, shipment_id, fleet_id, driver_id, "
                "status) VALUES ($1, $2, 1, $3, $4)",
                do_id, shipment, driver, status);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Service> service_;
  int orders_ = 0;
  int shipments_ = 0;
};

// An empty result means nothing was thrown, so a test that expects a message also fails when the
// call succeeds.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST_F(Sheets, LockingRefusesMissingSheets) {
  const int64_t g = NewGroup("LHPP-202603-000001", {NewDO("2026-03-30")});
  // No ids, only a zero that is dropped, an unknown id, and a known one beside an unknown one. The
  // last shows that one missing sheet refuses the whole set.
  for (const std::vector<int64_t>& ids :
       {std::vector<int64_t>{}, std::vector<int64_t>{0}, std::vector<int64_t>{999},
        std::vector<int64_t>{g, 999}}) {
    auto tx = service_->Repo().Begin();
    Queries q(*tx);
    EXPECT_EQ(ErrorOf([&] { service_->LockForMutation(q, ids); }), "LHPP tidak ditemukan");
  }
}

TEST_F(Sheets, LockingTakesOrdersFirstThenSheetsAndRereadsTheMembership) {
  const int64_t d1 = NewDO("2026-03-30"), d2 = NewDO("2026-03-31"), d3 = NewDO("2026-04-01");
  const int64_t g1 = NewGroup("LHPP-202603-000001", {d2, d1});
  const int64_t g2 = NewGroup("LHPP-202603-000002", {d3});
  const int64_t empty = NewGroup("LHPP-202603-000003", {});

  // Another transaction holds the second sheet: the step waits there with
  // every member order already locked.
  auto holder = pool_->Begin();
  holder->Exec("SELECT 1 FROM lhpp_groups WHERE id = $1 FOR UPDATE", g2);
  // Written by the edit thread and read here only after join(), so it needs no mutex.
  LockedGroups locked;
  std::thread edit([&] {
    auto tx = service_->Repo().Begin();
    Queries q(*tx);
    // The ids are out of order, with a zero and a repeat of g2, to check that the locks are taken
    // over a cleaned, ascending list.
    locked = service_->LockForMutation(q, {g2, empty, 0, g1, g2});
    tx->Commit();
  });
  // Without this wait the probes could run before the edit had reached its locks and find the
  // orders free.
  ASSERT_TRUE(testdb::SomeoneWaitsForALock(*pool_));
  // Probes of the test's own, while it holds the second sheet.
  const auto open_probe = [&] { return testdb::SecondSession([&] { return pool_->Begin(); }); };
  auto probe = open_probe();
  for (int64_t d : {d1, d2, d3}) {
    const std::string err = ErrorOf([&] {
      // NOWAIT turns a held lock into error 55P03 at once, which proves that the edit already owns
      // the order.
      probe->Exec("SELECT 1 FROM delivery_orders WHERE id = $1 FOR UPDATE NOWAIT", d);
    });
    EXPECT_NE(err.find("55P03"), std::string::npos) << d << ": " << err;
    probe->Rollback();
    // In PostgreSQL an error aborts the transaction, so each order needs a new probe.
    probe = open_probe();
  }
  probe->Rollback();
  // Moved while the edit waited (to a sheet it has not locked yet): the edit
  // sees the committed state.
  holder->Exec("UPDATE lhpp_group_items SET group_id = $1 WHERE delivery_order_id = $2", empty,
               d3);
  // The edit is blocked on g2 until this commit, so joining first would hang the test.
  holder->Commit();
  edit.join();
  // The sheets were created in the order g1, g2, empty, so this is also ascending id order.
  EXPECT_EQ(locked.ids, (std::vector<int64_t>{g1, g2, empty}));
  // d2 was inserted before d1, so the list has been sorted by order id.
  EXPECT_EQ(locked.members.at(g1), (std::vector<int64_t>{d1, d2}));
  EXPECT_EQ(locked.members.at(empty), (std::vector<int64_t>{d3}));
  // g2 lost its only order to the move. A sheet without members has no entry at all, though it is
  // still among the locked groups.
  EXPECT_FALSE(locked.members.contains(g2));
  EXPECT_EQ(locked.groups.at(g2).lhpp_number, "LHPP-202603-000002");
  EXPECT_EQ(locked.do_dates.at(d3), "2026-04-01");
}

TEST_F(Sheets, LockingNoticesAMemberOrderThatVanished) {
  const int64_t d1 = NewDO("2026-03-30"), d2 = NewDO("2026-03-31");
  const int64_t g = NewGroup("LHPP-202603-000001", {d1, d2});
  auto holder = pool_->Begin();
  // Holding d2 stops the edit after it has read the membership but before it has the order's lock,
  // the gap in which a deletion can slip in.
  holder->Exec("SELECT 1 FROM delivery_orders WHERE id = $1 FOR UPDATE", d2);
  std::string err;
  std::thread edit([&] {
    auto tx = service_->Repo().Begin();
    Queries q(*tx);
    err = ErrorOf([&] { service_->LockForMutation(q, {g}); });
  });
  ASSERT_TRUE(testdb::SomeoneWaitsForALock(*pool_));
  // Once this commits, the edit's wait ends with no row for d2. It expected two orders and must
  // refuse rather than go on with d1 alone.
  holder->Exec("DELETE FROM delivery_orders WHERE id = $1", d2);
  holder->Commit();
  edit.join();
  EXPECT_EQ(err, "DO tidak ditemukan dalam LHPP ini");
}

TEST_F(Sheets, HistoryStoresZerosAsNullAndTrimsTheReason) {
  const int64_t d = NewDO("2026-03-30");
  const int64_t g = NewGroup("LHPP-202603-000001", {d});
  Queries q(*pool_);
  // to_group_id and to_driver_id are left out, so they arrive as 0.
  WriteHistory(q, {.delivery_order_id = d, .action = kActionVoided, .from_group_id = g,
                   .from_driver_id = 1, .reason = "  salah input \n", .changed_by = 2});
  // In SQL, joining text with a NULL makes the whole result NULL, so the empty columns are tested
  // with IS NULL instead of printed.
  EXPECT_EQ(Text("SELECT action || '|' || from_group_id || '|' || (to_group_id IS NULL) || '|' "
                 "|| (to_driver_id IS NULL) || '|' || reason || '|' || changed_by FROM "
                 "lhpp_group_history"),
            "voided|" + std::to_string(g) + "|true|true|salah input|2");
}

// The carried script that files earlier dispatches, run as the migrator would.
std::string FilingScript() {
  // Looks the script up by its exact name; if it is not carried, the result is empty and the
  // caller's assertion stops the test.
  for (const migrations::File& f : migrations::Carried()) {
    if (f.name == "000101_lhpp_number_counters.sql") return f.content;
  }
  return {};
}

TEST_F(Sheets, MigrationFilesEarlierDispatchesOncePerDriverAndDate) {
  const std::string script = FilingScript();
  ASSERT_FALSE(script.empty());
  // Andi (1) and Bayu (2); dates in March and April.
  const int64_t a1 = NewDO("2026-03-31"), a2 = NewDO("2026-03-31"), a3 = NewDO("2026-03-05");
  // b1 shares its date with a3 but not its driver, so the two must land on separate sheets.
  const int64_t b1 = NewDO("2026-03-05"), b2 = NewDO("2026-04-01");
  const int64_t moved = NewDO("2026-03-31");  // latest dispatch to Bayu
  const int64_t skipped = NewDO("2026-03-31");
  const int64_t filed = NewDO("2026-03-31");  // already on a sheet
  Dispatched(a1, 1);
  Dispatched(a2, 1);
  Dispatched(a3, 1);
  Dispatched(b1, 2);
  Dispatched(b2, 2);
  Dispatched(moved, 1);
  // The second row is the later dispatch and decides: the order must be filed under Bayu, not
  // Andi.
  Dispatched(moved, 2);
  // Neither row counts: one was dispatched without a driver, the other has a driver but is only
  // assigned.
  Dispatched(skipped, std::nullopt);
  Dispatched(skipped, 1, "assigned");
  // Dispatched by Andi but placed on Bayu's sheet below; the migration must leave it there.
  Dispatched(filed, 1);
  // A sheet made by hand before, for Bayu on 2026-04-01, holding `filed`.
  pool_->Exec("INSERT INTO lhpp_groups (lhpp_number, driver_id, lhpp_date) VALUES "
              "('LHPP-202604-000009', 2, '2026-04-01')");
  // Group 1 is the sheet just inserted, the first in this database.
  pool_->Exec("INSERT INTO lhpp_group_items (group_id, delivery_order_id) VALUES (1, $1)", filed);
  // A counter already past what the migration writes stays.
  pool_->Exec("INSERT INTO document_number_sequences (prefix, doc_date, counter) VALUES "
              "('LHPP', '2026-04-01', 20)");

  pool_->ExecScript(script);
  // Renders every sheet in order of creation as one line of number, driver, date and members, so a
  // single comparison covers them all. A sheet without members would show "-".
  const std::string sheets =
      "SELECT string_agg(lhpp_number || ' ' || driver_id || ' ' || lhpp_date || ' ' || "
      "COALESCE((SELECT string_agg(i.delivery_order_id::text, ',' ORDER BY i.delivery_order_id) "
      "FROM lhpp_group_items i WHERE i.group_id = g.id), '-'), '; ' ORDER BY g.id) "
      "FROM lhpp_groups g";
  // Joins the ids in the order given, so callers must list them ascending to match the query.
  const auto ids = [](std::initializer_list<int64_t> l) {
    std::string out;
    for (int64_t v : l) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
  };
  // March pairs by driver, then date: (1, 03-05), (1, 03-31), (2, 03-05), (2, 03-31).
  const std::string want =
      "LHPP-202604-000009 2 2026-04-01 " + ids({b2, filed}) +
      "; LHPP-202603-000001 1 2026-03-05 " + ids({a3}) +
      "; LHPP-202603-000002 1 2026-03-31 " + ids({a1, a2}) +
      "; LHPP-202603-000003 2 2026-03-05 " + ids({b1}) +
      "; LHPP-202603-000004 2 2026-03-31 " + ids({moved});
  // b2 joins the existing sheet for Bayu on 2026-04-01 instead of getting a new one, which is why
  // April gains no number.
  EXPECT_EQ(Text(sheets), want);
  const std::string counters =
      "SELECT string_agg(doc_date || '=' || counter, ',' ORDER BY doc_date) FROM "
      "document_number_sequences WHERE prefix = 'LHPP'";
  // The counters are kept per month under its first day. March used four numbers; April stays at
  // 20.
  EXPECT_EQ(Text(counters), "2026-03-01=4,2026-04-01=20");
  // Filing old dispatches is not an edit, so it leaves no history.
  EXPECT_EQ(Id("SELECT count(*) FROM lhpp_group_history"), 0);

  // Again: nothing changes.
  pool_->ExecScript(script);
  // A second run must neither add sheets nor use up numbers.
  EXPECT_EQ(Text(sheets), want);
  EXPECT_EQ(Text(counters), "2026-03-01=4,2026-04-01=20");
  // Checked apart because the sheet listing would not say why the order is absent: it belongs to
  // no sheet after either run.
  EXPECT_EQ(Id("SELECT count(*) FROM lhpp_group_items WHERE delivery_order_id = " +
               std::to_string(skipped)),
            0);
}

}  // namespace
}  // namespace lhpp
