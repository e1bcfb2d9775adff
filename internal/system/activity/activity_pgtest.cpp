// The activity log end to end: rows written by the middleware for changes of
// signed-in users, listed with object labels, and cleared.
#include <map>

#include "internal/system/systemtest_support.hpp"

namespace sysadmin {
namespace {

using testing::AdminDB;
using testing::Answer;

// Gives each test a signed-in administrator. Users are added and signed in by the base fixture's
// helpers, which leave no activity rows, so the tests can count rows exactly.
class Activity : public AdminDB {
 protected:
  void SetUp() override {
    AdminDB::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked for here
    // before the helpers are used.
    if (IsSkipped()) return;
    admin_id_ = AddUser("admin@example.test", "admin");
    admin_ = SignIn(admin_id_);
  }
  // Counts in the table itself, so neither paging nor the filters of the listing can hide a row.
  int64_t Rows() { return Count("SELECT count(*) FROM activity_logs"); }
  int64_t admin_id_ = 0;
  // What SignIn returned, passed to Call as the caller's identity; an empty string there makes an
  // anonymous request.
  std::string admin_;
};

// Follows one POST and one PUT from the request to the listing. The two take their model_id from
// different places: the PUT from its path, the POST from the id in its answer.
TEST_F(Activity, RecordsAChangeWithItsLabel) {
  Answer created = Call("POST", "/api/v1/stores", admin_, R"({"code":"L1","name":"Toko Label"})");
  ASSERT_EQ(created.status, 201);
  int64_t store_id = created.Data().at("id").as_int64();
  // Added by the helper and not through the API, so it does not count among the two rows expected
  // below.
  int64_t clerk = AddUser("clerk@example.test", "employee");
  ASSERT_EQ(
      Call("PUT", "/api/v1/users/" + std::to_string(clerk), admin_, R"({"name":"Clerk Kent"})")
          .status,
      200);

  // The page size is asked for because a page holds a single entry by default.
  Answer a = Call("GET", "/api/v1/activity-logs?per_page=10", admin_);
  ASSERT_EQ(a.status, 200);
  const auto& items = a.Data().as_array();
  ASSERT_EQ(items.size(), 2u);
  // Newest first.
  const auto& update = items[0].as_object();
  EXPECT_EQ(update.at("module"), "users");
  EXPECT_EQ(update.at("action"), "put");
  EXPECT_EQ(update.at("model_id"), clerk);
  // The label is the name the same request has just set, so it shows the object as it is now and
  // not as it was before the change.
  EXPECT_EQ(update.at("object_label"), "Clerk Kent");
  const auto& create = items[1].as_object();
  EXPECT_EQ(create.at("user_id"), admin_id_);
  EXPECT_EQ(create.at("module"), "stores");
  EXPECT_EQ(create.at("action"), "post");
  EXPECT_EQ(create.at("description"), "POST /api/v1/stores");
  EXPECT_EQ(create.at("model_type"), "stores");
  // The path /api/v1/stores carries no number, so this id can only come from the body of the 201
  // answer.
  EXPECT_EQ(create.at("model_id"), store_id);
  EXPECT_EQ(create.at("object_label"), "Toko Label");
  EXPECT_EQ(create.at("ip_address"), "192.0.2.10");
  EXPECT_EQ(create.at("user_agent"), "system-test");
  EXPECT_EQ(create.at("user_name"), "User admin@example.test");
  EXPECT_EQ(create.at("created_at"), create.at("updated_at"));
  // The middleware records no values before or after a change, and the view leaves these keys out
  // when they are empty.
  EXPECT_FALSE(create.contains("old_values"));
  EXPECT_FALSE(create.contains("new_values"));

  // Filtered by module; an object that is gone has no label.
  ASSERT_EQ(Call("DELETE", "/api/v1/stores/" + std::to_string(store_id), admin_).status, 204);
  a = Call("GET", "/api/v1/activity-logs?module=stores&per_page=10", admin_);
  // The POST and the DELETE of the store. Both lose their label, the older row included, because
  // labels are looked up when the list is read.
  ASSERT_EQ(a.Data().as_array().size(), 2u);
  for (const auto& item : a.Data().as_array()) {
    EXPECT_EQ(item.at("module"), "stores");
    EXPECT_FALSE(item.as_object().contains("object_label"));
  }
  // The filter is on who made the change. The clerk is the object of one row but has changed
  // nothing, so the total is 0.
  a = Call("GET", "/api/v1/activity-logs?user_id=" + std::to_string(clerk), admin_);
  EXPECT_EQ(a.body.at("meta").at("pagination").at("total"), 0);
}

// Every module of the label map whose table exists is labelled from it, read
// by the row's id, on one page; the fleet's table does not exist yet, and with
// no row of that module the listing never reads it.
TEST_F(Activity, LabelsComeFromEachModulesTable) {
  // Returns the first column of the first row as the id. A case can therefore insert a new row or,
  // with "SELECT 5", name a row that already exists.
  auto insert = [this](const std::string& sql) { return pool_->QueryRow(sql).Int64(0); };
  auto id = [](int64_t v) { return std::to_string(v); };
  // This row and the four after it are parents that the cases refer to. Supplier S9 and warehouse
  // W9 have codes of their own, apart from S1 and W1 inserted by the cases.
  const int64_t customer =
      insert("INSERT INTO customers (code, name) VALUES ('C1', 'Warung Sari') RETURNING id");
  const int64_t supplier =
      insert("INSERT INTO suppliers (code, name) VALUES ('S9', 'PT Sumber') RETURNING id");
  const int64_t warehouse =
      insert("INSERT INTO warehouses (code, name) VALUES ('W9', 'Gudang Utama') RETURNING id");
  const int64_t order = insert(
      "INSERT INTO sales_orders (so_number, customer_id, order_date) VALUES ('SO-2026-001', " +
      id(customer) + ", current_date) RETURNING id");
  const int64_t delivery = insert(
      "INSERT INTO delivery_orders (do_number, sales_order_id, customer_id, warehouse_id, "
      "do_date) VALUES ('DO-2026-001', " +
      id(order) + ", " + id(customer) + ", " + id(warehouse) + ", current_date) RETURNING id");
  struct Case {
    const char* module;
    std::string insert;  // returns the id of the labelled row
    const char* label;
  };
  // Several modules share a table: galon reads products, distribution/drivers reads employees and
  // pos reads sales_orders. Documents are labelled with their number, the others with their name,
  // except memberships, which show the member number.
  const Case cases[] = {
      {"products", "INSERT INTO products (code, name) VALUES ('P1', 'Gula Pasir') RETURNING id",
       "Gula Pasir"},
      {"galon", "INSERT INTO products (code, name) VALUES ('G1', 'Galon 19L') RETURNING id",
       "Galon 19L"},
      {"suppliers", "INSERT INTO suppliers (code, name) VALUES ('S1', 'PT Pemasok') RETURNING id",
       "PT Pemasok"},
      {"customers", "SELECT " + id(customer), "Warung Sari"},
      {"employees",
       "INSERT INTO employees (employee_number, name) VALUES ('E1', 'Budi') RETURNING id", "Budi"},
      {"distribution/drivers",
       "INSERT INTO employees (employee_number, name) VALUES ('E2', 'Joko') RETURNING id", "Joko"},
      {"warehouses", "INSERT INTO warehouses (code, name) VALUES ('W1', 'Gudang') RETURNING id",
       "Gudang"},
      {"stores",
       "INSERT INTO stores (code, name, warehouse_id) VALUES ('T1', 'Toko Satu', " +
           id(warehouse) + ") RETURNING id",
       "Toko Satu"},
      {"memberships",
       "INSERT INTO memberships (member_number, customer_id, tier, joined_date) VALUES ('M-001', " +
           id(customer) + ", 'gold', current_date) RETURNING id",
       "M-001"},
      {"users", "SELECT " + id(admin_id_), "User admin@example.test"},
      {"sales-orders", "SELECT " + id(order), "SO-2026-001"},
      {"pos",
       "INSERT INTO sales_orders (so_number, customer_id, order_date, order_type) VALUES "
       "('POS-2026-002', " + id(customer) + ", current_date, 'pos') RETURNING id",
       "POS-2026-002"},
      {"purchase-orders",
       "INSERT INTO purchase_orders (po_number, supplier_id, warehouse_id, order_date) VALUES "
       "('PO-2026-001', " + id(supplier) + ", " + id(warehouse) + ", current_date) RETURNING id",
       "PO-2026-001"},
      {"delivery-orders", "SELECT " + id(delivery), "DO-2026-001"},
      {"shipments",
       "INSERT INTO shipments (shipment_number, delivery_order_id, ship_date) VALUES "
       "('SHP-2026-001', " + id(delivery) + ", current_date) RETURNING id",
       "SHP-2026-001"},
      {"invoices",
       "INSERT INTO invoices (invoice_number, customer_id, invoice_date, due_date) VALUES "
       "('INV-2026-001', " + id(customer) + ", current_date, current_date) RETURNING id",
       "INV-2026-001"},
      {"cashier/shifts",
       "INSERT INTO cashier_shifts (shift_number, cashier_id) VALUES ('SHF-2026-001', " +
           id(admin_id_) + ") RETURNING id",
       "SHF-2026-001"},
      {"sales-returns",
       "INSERT INTO sales_returns (return_number, sales_order_id, customer_id) VALUES "
       "('RET-2026-001', " + id(order) + ", " + id(customer) + ") RETURNING id",
       "RET-2026-001"},
      {"sales-vouchers",
       "INSERT INTO sales_vouchers (voucher_number, type, amount) VALUES ('SV-2026-001', "
       "'promotion', 10) RETURNING id",
       "SV-2026-001"},
      {"vouchers", "INSERT INTO vouchers (voucher_number) VALUES ('VP-2026-001') RETURNING id",
       "VP-2026-001"},
      {"cashflows",
       "INSERT INTO cashflows (transaction_number, type, category, transaction_date) VALUES "
       "('CF-20260101-0001', 'income', 'other', current_date) RETURNING id",
       "CF-20260101-0001"},
  };
  // Writes the row straight into the table, since only the listing is under test here. $2 serves
  // twice, because the middleware also stores the module as model_type.
  auto log = [&](const std::string& module, int64_t model_id) {
    pool_->Exec(
        "INSERT INTO activity_logs (user_id, module, action, model_type, model_id) "
        "VALUES ($1, $2, 'put', $2, $3)",
        admin_id_, module, model_id);
  };
  for (const auto& c : cases) log(c.module, insert(c.insert));
  // A deleted order and a module outside the map have no label.
  const int64_t gone = insert(
      "INSERT INTO sales_orders (so_number, customer_id, order_date) VALUES ('SO-GONE', " +
      id(customer) + ", current_date) RETURNING id");
  pool_->Exec("DELETE FROM sales_orders WHERE id = $1", gone);
  log("sales-orders", gone);
  // The id is that of an existing order, which shows that an id alone earns no label without a
  // known module.
  log("no-such-module", order);

  // The 21 cases and the two unlabelled rows make 23 entries, so a page of 50 holds them all.
  Answer a = Call("GET", "/api/v1/activity-logs?per_page=50", admin_);
  ASSERT_EQ(a.status, 200) << a.body;
  // The id is part of the key because sales-orders occurs twice, once with the living order and
  // once with the deleted one.
  std::map<std::pair<std::string, int64_t>, std::string> labels;
  for (const auto& item : a.Data().as_array()) {
    const auto& o = item.as_object();
    // if_contains gives null for an absent key, so a missing label becomes "(none)" and can be
    // compared like the others.
    const auto* label = o.if_contains("object_label");
    labels[{std::string(o.at("module").as_string()), o.at("model_id").as_int64()}] =
        label ? std::string(label->as_string()) : "(none)";
  }
  // Entries with the same module and id would collapse in the map, so the size also shows that no
  // row is missing or doubled.
  EXPECT_EQ(labels.size(), std::size(cases) + 2);
  for (const auto& [key, label] : labels) {
    const auto& [module, model_id] = key;
    if (model_id == gone || module == "no-such-module") {
      EXPECT_EQ(label, "(none)") << module;
      continue;
    }
    const Case* c = nullptr;
    // Finds the expectation by module name, which occurs once in the table of cases.
    for (const auto& k : cases) {
      if (module == k.module) c = &k;
    }
    ASSERT_NE(c, nullptr) << module;
    EXPECT_EQ(label, c->label) << module;
  }
}

// Each request fails one condition of the middleware: the GET is no change, the refused ones end
// with 400 or above, and the last has no signed-in user either.
TEST_F(Activity, WhatIsNotRecorded) {
  Call("GET", "/api/v1/users", admin_);
  Call("POST", "/api/v1/roles", admin_, R"({"name":"Bad Name"})");  // 422
  // Here clerk is the sign-in result and not the user's id as in the first test.
  std::string clerk = SignIn(AddUser("clerk@example.test", "employee"));
  Call("POST", "/api/v1/roles", clerk, R"({"name":"helper"})");  // 403
  Call("POST", "/api/v1/roles", "", R"({"name":"helper"})");     // 401
  EXPECT_EQ(Rows(), 0);
}

TEST_F(Activity, ValuesLongerThanTheirColumnAreCut) {
  // Passed to Call as the client's address. Of its 80 characters 45 must be left, and the row must
  // still be written, not lost to a failed insert.
  std::string peer(80, '9');
  ASSERT_EQ(Call("POST", "/api/v1/roles", admin_, R"({"name":"long_peer"})", peer).status, 201);
  auto r = pool_->QueryRow("SELECT ip_address FROM activity_logs");
  EXPECT_EQ(r.String(0), std::string(45, '9'));
}

TEST_F(Activity, PagingAndClearing) {
  // Four changes give four rows. The listings below are GETs and add none, so the total stays 4
  // throughout.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(
        Call("POST", "/api/v1/roles", admin_, "{\"name\":\"r" + std::to_string(i) + "\"}").status,
        201);
  }
  struct Case {
    std::string query;
    size_t items;
    int per_page;
  };
  // With three per page the second page holds 4 - 3 = 1 entry. A page past the end is no error: it
  // is empty and still reports the total of 4. The per_page expected is the one applied, not the
  // one asked for.
  const Case cases[] = {
      {"", 1, 1},                  // one entry per page unless asked
      {"?per_page=1000", 4, 100},  // beyond the bound: the bound
      {"?per_page=3", 3, 3},
      {"?per_page=3&page=2", 1, 3},
      {"?per_page=50&page=3", 0, 50},
  };
  for (const auto& c : cases) {
    Answer a = Call("GET", "/api/v1/activity-logs" + c.query, admin_);
    ASSERT_EQ(a.status, 200) << c.query;
    EXPECT_EQ(a.Data().as_array().size(), c.items) << c.query;
    const auto& pagination = a.body.at("meta").at("pagination");
    EXPECT_EQ(pagination.at("per_page"), c.per_page) << c.query;
    EXPECT_EQ(pagination.at("total"), 4) << c.query;
  }
  // A bound that is no date or time is the client's mistake, refused before
  // the database reads it.
  for (const char* q : {"date_from=yesterday-ish", "date_from=0000-00-00", "date_from=1e3",
                        "date_to=10000-01-01", "date_to=2026-02-30T00:00:00Z"}) {
    // Covers text that is no date, a month and day of zero, an exponent, a five-digit year and a
    // well-formed time on 30 February.
    Answer bad = Call("GET", std::string("/api/v1/activity-logs?") + q, admin_);
    EXPECT_EQ(bad.status, 400) << q;
  }
  // The offset's plus sign is sent as %2B, because a bare + in a query is commonly read as a
  // space.
  for (const char* q : {"date_from=2026-01-01", "date_to=2026-01-01T10:00:00%2B07:00"}) {
    EXPECT_EQ(Call("GET", std::string("/api/v1/activity-logs?") + q, admin_).status, 200) << q;
  }

  // The rows are deleted while the request is handled and its own row is written afterwards, so
  // that row survives the clearing.
  EXPECT_EQ(Call("DELETE", "/api/v1/activity-logs", admin_).status, 204);
  // The clearing itself is the one row left.
  Answer a = Call("GET", "/api/v1/activity-logs?per_page=10", admin_);
  ASSERT_EQ(a.Data().as_array().size(), 1u);
  EXPECT_EQ(a.Data().as_array()[0].at("module"), "activity-logs");
  EXPECT_EQ(a.Data().as_array()[0].at("action"), "delete");
}

}  // namespace
}  // namespace sysadmin
