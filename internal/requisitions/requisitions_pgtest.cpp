// The requisition routes over a fresh database, with real bearer
// authentication, the store scope and the seeded role grants.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <mutex>
#include <thread>

#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/requisitions/handler.hpp"
#include "pkg/database/commit_note.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"
#include "tests/support/textmatch.hpp"

namespace requisitions {
namespace {

using namespace std::chrono_literals;
using boost::json::array;
using boost::json::object;

// boost::json::object keeps its insertion order, so comparing this list with a literal vector
// checks the order of the fields in an answer as well as their names.
std::vector<std::string> Keys(const boost::json::object &o) {
  std::vector<std::string> out;
  for (const auto &kv : o)
    out.emplace_back(kv.key());
  return out;
}

using routecall::Answer;

// Two stores (A, where the store manager works, and B), a warehouse, two
// products (one without a unit), a purchase order, and users: an
// administrator, a store manager bound to A, and a warehouse user who may
// review. The business clock is Jakarta's, read from a clock that moves
// 1001 ns per reading from 2026-02-05 23:30 UTC (already the 6th there).
class Requisitions : public ::testing::Test {
protected:
  // Stores, products and the purchase order name ids returned by earlier inserts, so the rows they
  // refer to must go in first. Without a database URL the skip returns from here with pool_ still
  // null; the test body then does not run, though TearDown does.
  void SetUp() override {
    if (testdb::AdminURL().empty())
      GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(
        database::New(testdb::FreshDatabase("requisitions")));
    // The grants are read from the fresh database's own table and grouped by role, so the 403
    // checks below depend on what is stored there and not on a list kept in the test.
    auth::RoleMatrix m;
    auto r = pool_->Query(
        "SELECT role, permission FROM role_permissions ORDER BY 1, 2");
    for (int i = 0; i < r.Rows(); ++i)
      m[r.String(i, 0)].push_back(r.String(i, 1));
    auth::SetRoleMatrix(std::move(m));
    auth_ = std::make_shared<auth::Service>(
        std::make_shared<auth::Repository>(pool_),
        timeutil::BusinessClock(nullptr), 24h);
    // Jakarta is seven hours ahead of UTC, so 23:30 on the 5th is 06:30 on the 6th and the numbers
    // begin REQ-20260206. Dating by UTC would give 20260205 instead.
    timeutil::BusinessClock loc(timeutil::LocateOrUTC("Asia/Jakarta"));
    // A step of 1001 ns still moves the clock if TimePoint keeps only whole microseconds, so
    // creates within one test get different number tails. The lambda reads a member of the fixture
    // and must not be called after the fixture is gone.
    loc.SetClock([this] {
      return timeutil::TimePoint(date::sys_days{date::year{2026} / 2 / 5} +
                                 23h + 30min) +
             std::chrono::duration_cast<timeutil::TimePoint::duration>(
                 std::chrono::nanoseconds(1001 * ++readings_));
    });
    RouteDeps deps;
    deps.handler = Build(pool_, loc);
    deps.auth = auth::Middleware(
        auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    Routes(router_.Root().Sub("/api/v1"), deps);

    warehouse_ = Id(
        "INSERT INTO warehouses (code, name) VALUES ('GDG-1', 'Gudang Utama') "
        "RETURNING id");
    store_a_ = Id("INSERT INTO stores (code, name, warehouse_id) VALUES ('A', "
                  "'Toko Anggrek', " +
                  std::to_string(warehouse_) + ") RETURNING id");
    store_b_ = Id("INSERT INTO stores (code, name, warehouse_id) VALUES ('B', "
                  "'Toko Bambu', " +
                  std::to_string(warehouse_) + ") RETURNING id");
    const int64_t unit = Id(
        "INSERT INTO units (name, symbol) VALUES ('Buah', 'pcs') RETURNING id");
    product_ = Id("INSERT INTO products (code, name, unit_id) VALUES ('PRD-1', "
                  "'Beras 5kg', " +
                  std::to_string(unit) + ") RETURNING id");
    // The missing unit lets the detail test see what a product without one shows as its
    // unit_symbol.
    unitless_ = Id("INSERT INTO products (code, name) VALUES ('PRD-2', 'Gula') "
                   "RETURNING id");
    const int64_t supplier = Id("INSERT INTO suppliers (code, name) VALUES "
                                "('SUP-1', 'PT Sumber') RETURNING id");
    po_ = Id("INSERT INTO purchase_orders (po_number, supplier_id, "
             "warehouse_id, order_date) "
             "VALUES ('PO-20260206-0001', " +
             std::to_string(supplier) + ", " + std::to_string(warehouse_) +
             ", '2026-02-06') RETURNING id");

    admin_id_ = User("admin", "admin");
    manager_id_ = User("manager", "store_manager");
    // Only this row ties the manager to store A. No row names B, and the out-of-scope case of the
    // create test relies on that.
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)",
                store_a_, manager_id_);
    reviewer_id_ = User("gudang", "warehouse");
  }
  // The matrix is set through a free function and is not held by the fixture, so it is emptied
  // here to keep one test's grants from reaching the next.
  void TearDown() override { auth::SetRoleMatrix({}); }

  int64_t Id(const std::string &sql) { return pool_->QueryRow(sql).Int64(0); }
  int64_t Count(const char *table) {
    return pool_->QueryRow(std::string("SELECT count(*) FROM ") + table)
        .Int64(0);
  }
  // The token comes straight from the auth service, so no password is compared and the hash can be
  // a dummy. The new id is the key under which Call later finds the header.
  int64_t User(const std::string &name, const std::string &role) {
    auth::CreateUserParams p{name, name + "@req.test", "$2b$10$notarealhash",
                             role, std::nullopt,       true};
    const int64_t id = auth::CreateUser(*pool_, p).id;
    bearer_[id] = "Bearer " + auth_->CreateAccessToken(id).token;
    return id;
  }

  // bearer_.at throws std::out_of_range for an id that User did not create, so a wrong `who` fails
  // loudly and is not sent as an anonymous request.
  Answer Call(int64_t who, const std::string &method, const std::string &target,
              const std::string &body = "") {
    httpserver::Request req = routecall::NewRequest(method, target, body);
    req.headers.Set("Authorization", bearer_.at(who));
    return routecall::Run(router_, req);
  }

  // The quantity is a JSON value so that a case can send text such as "1.2345" or a bare number
  // such as 3 or -2.
  static object Item(int64_t product, boost::json::value qty) {
    return {{"product_id", product}, {"quantity", std::move(qty)}};
  }
  // The store is written even when it is 0, and no warehouse is named, so requisitions made from
  // this body have a null warehouse_id.
  std::string Body(int64_t store, array items) const {
    return boost::json::serialize(
        object{{"store_id", store}, {"items", std::move(items)}});
  }
  Answer Create(int64_t who, const std::string &body) {
    return Call(who, "POST", "/api/v1/purchase-requisitions", body);
  }
  // A store of 0 stands for store A. EXPECT is used because ASSERT can only leave a void function;
  // after a failed create the caller goes on with id 0.
  int64_t CreateID(int64_t store = 0) {
    Answer a = Create(admin_id_,
                      Body(store ? store : store_a_, {Item(product_, "1")}));
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.status == 201 ? a.Data().at("id").as_int64() : 0;
  }
  static std::string Path(int64_t id, const std::string &tail = "") {
    return "/api/v1/purchase-requisitions/" + std::to_string(id) + tail;
  }
  Answer Review(int64_t id, const std::string &body) {
    return Call(reviewer_id_, "POST", Path(id, "/review"), body);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  httpserver::Router router_;
  // Atomic so that requests on several threads can take readings without a data race or a repeated
  // value.
  std::atomic<int64_t> readings_{0};
  std::map<int64_t, std::string> bearer_;
  int64_t warehouse_ = 0, store_a_ = 0, store_b_ = 0, product_ = 0,
          unitless_ = 0, po_ = 0;
  int64_t admin_id_ = 0, manager_id_ = 0, reviewer_id_ = 0;
};

// Some cases fail in the service's own checks before a transaction is opened, others in the
// database after rows were already inserted. The empty tables prove the rollback for the second
// kind.
TEST_F(Requisitions, CreateRefusalsStoreNothing) {
  const int64_t missing = unitless_ + 1000;
  struct Case {
    const char *name;
    int64_t who;
    std::string body;
    std::string message;
  };
  // The order of the checks shows in the messages: an empty list with store 0 still complains
  // about the store. 1.00001 differs from its value rounded to four places, and 0.00005 is
  // positive but fails the same way. A repeated product shares the message of a missing one. In
  // the last two cases the requisition and its first items are already inserted when the bad item
  // is refused.
  const Case cases[] = {
      {"store 0 before the items", admin_id_, Body(0, {}), "toko wajib diisi"},
      {"no store at all", admin_id_, R"({"items":[]})", "toko wajib diisi"},
      {"no items", admin_id_, Body(store_a_, {}),
       "minimal satu barang harus diajukan"},
      {"items absent", admin_id_,
       R"({"store_id":)" + std::to_string(store_a_) + "}",
       "minimal satu barang harus diajukan"},
      {"product 0", admin_id_, Body(store_a_, {Item(0, "1")}),
       "produk wajib dipilih"},
      {"quantity 0", admin_id_, Body(store_a_, {Item(product_, "0")}),
       "jumlah harus lebih dari 0"},
      {"quantity absent", admin_id_,
       Body(store_a_, {object{{"product_id", product_}}}),
       "jumlah harus lebih dari 0"},
      {"negative quantity", admin_id_, Body(store_a_, {Item(product_, -2)}),
       "jumlah harus lebih dari 0"},
      {"fifth decimal", admin_id_, Body(store_a_, {Item(product_, "1.00001")}),
       "jumlah harus lebih dari 0"},
      {"fifth decimal on a later item", admin_id_,
       Body(store_a_, {Item(product_, "1"), Item(unitless_, "0.00005")}),
       "jumlah harus lebih dari 0"},
      {"product named twice", admin_id_,
       Body(store_a_,
            {Item(product_, "1"), Item(unitless_, "1"), Item(product_, "2")}),
       "produk wajib dipilih"},
      {"store outside the scope", manager_id_,
       Body(store_b_, {Item(product_, "1")}), "toko di luar outlet Anda"},
      {"unknown store", admin_id_, Body(store_b_ + 1000, {Item(product_, "1")}),
       "A referenced record does not exist."},
      {"unknown product after valid items", admin_id_,
       Body(store_a_,
            {Item(product_, "1"), Item(unitless_, "2"), Item(missing, "1")}),
       "A referenced record does not exist."},
      {"quantity beyond the column", admin_id_,
       Body(store_a_, {Item(product_, "1"), Item(unitless_, "100000000000")}),
       "One of the submitted numbers is out of range."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Create(c.who, c.body);
    EXPECT_EQ(a.status, 400) << a.raw;
    EXPECT_EQ(a.message, c.message);
    // The tables are never cleared between cases, so a row left by one case would also fail the
    // ones after it.
    EXPECT_EQ(Count("purchase_requisitions"), 0);
    EXPECT_EQ(Count("purchase_requisition_items"), 0);
  }
}

TEST_F(Requisitions, CreateAnswersThePendingRequisition) {
  // One quantity is text with all four allowed places, the other a plain number. The first note
  // has blanks around it and the second is nothing but blanks, which covers trimming and the turn
  // to null.
  array items{Item(product_, "1.2345"), Item(unitless_, 3)};
  items[0].as_object()["note"] = "  untuk rak depan \t";
  items[1].as_object()["note"] = "   ";
  const std::string body =
      boost::json::serialize(object{{"store_id", store_a_},
                                    {"warehouse_id", warehouse_},
                                    {"items", std::move(items)}});
  Answer a = Create(admin_id_, body);
  ASSERT_EQ(a.status, 201) << a.raw;
  const auto &d = a.Data().as_object();
  // The whole key list is compared, so adding, dropping or reordering a field of the answer breaks
  // this check.
  EXPECT_EQ(Keys(d),
            (std::vector<std::string>{
                "id", "requisition_number", "store_id", "warehouse_id",
                "requested_by", "status", "po_id", "reviewed_by", "reviewed_at",
                "review_note", "created_at", "store_name", "warehouse_name",
                "requested_by_name", "po_number"}));
  EXPECT_EQ(d.at("status"), "pending");
  // Absent values take two forms in this answer: reviewed_at and po_number are empty strings,
  // while po_id, reviewed_by and review_note are null.
  EXPECT_EQ(d.at("reviewed_at"), "");
  EXPECT_TRUE(d.at("po_id").is_null());
  EXPECT_TRUE(d.at("reviewed_by").is_null());
  EXPECT_TRUE(d.at("review_note").is_null());
  EXPECT_EQ(d.at("po_number"), "");
  EXPECT_EQ(d.at("store_id"), store_a_);
  EXPECT_EQ(d.at("warehouse_id"), warehouse_);
  EXPECT_EQ(d.at("requested_by"), admin_id_);
  EXPECT_EQ(d.at("store_name"), "Toko Anggrek");
  EXPECT_EQ(d.at("warehouse_name"), "Gudang Utama");
  EXPECT_EQ(d.at("requested_by_name"), "admin");
  // The business date in Jakarta, and six clock digits.
  EXPECT_TRUE(textmatch::FullMatch(std::string(d.at("requisition_number").as_string()),
                                   R"(REQ-20260206-\d{6})"))
      << d.at("requisition_number");
  // A blank separates date and time here. The fraction and the minutes of the offset are optional,
  // so +00, +07 and +05:30 all match.
  EXPECT_TRUE(textmatch::FullMatch(std::string(d.at("created_at").as_string()),
                                   R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)?[+-]\d\d(:\d\d)?)"))
      << d.at("created_at");

  Answer detail = Call(admin_id_, "GET", Path(d.at("id").as_int64()));
  ASSERT_EQ(detail.status, 200) << detail.raw;
  // Create answers with what Get reads back after the commit, so both answers must agree field by
  // field.
  EXPECT_EQ(detail.Data().at("requisition"), a.Data());
  const auto &got = detail.Data().at("items").as_array();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Keys(got[0].as_object()),
            (std::vector<std::string>{"id", "requisition_id", "product_id",
                                      "quantity", "note", "product_code",
                                      "product_name", "unit_symbol"}));
  EXPECT_EQ(got[0].at("product_id"), product_);
  // Quantities come back as text whatever form they were sent in: "1.2345" stays as it was and the
  // number 3 becomes "3", with no padding zeros.
  EXPECT_EQ(got[0].at("quantity"), "1.2345");
  EXPECT_EQ(got[0].at("note"), "untuk rak depan");
  EXPECT_EQ(got[0].at("product_code"), "PRD-1");
  EXPECT_EQ(got[0].at("product_name"), "Beras 5kg");
  EXPECT_EQ(got[0].at("unit_symbol"), "pcs");
  EXPECT_EQ(got[1].at("quantity"), "3");
  EXPECT_TRUE(got[1].at("note").is_null());
  EXPECT_EQ(got[1].at("unit_symbol"), "");
  // The answer alone could hide an empty string behind a null, so the column itself is counted.
  EXPECT_EQ(pool_
                ->QueryRow("SELECT count(*) FROM purchase_requisition_items "
                           "WHERE note IS NULL")
                .Int64(0),
            1);

  // A scoped user in its own store, without a warehouse; trailing zeros past
  // the fourth place are no fifth decimal.
  Answer own = Create(manager_id_, Body(store_a_, {Item(product_, "2.50000")}));
  ASSERT_EQ(own.status, 201) << own.raw;
  EXPECT_EQ(own.Data().at("requested_by"), manager_id_);
  EXPECT_TRUE(own.Data().at("warehouse_id").is_null());
  EXPECT_EQ(own.Data().at("warehouse_name"), "");
  // Both creates fall on the same business date, so only the six clock digits can tell the numbers
  // apart.
  EXPECT_NE(own.Data().at("requisition_number"), d.at("requisition_number"));
}

// Unknown, unreadable and out-of-range ids share one answer. The last one has 20 digits, more than
// an int64_t can hold, and must give 404 like the rest, not a server error.
TEST_F(Requisitions, DetailOfAnUnknownIDIsNotFound) {
  for (const std::string id : {"999999", "abc", "0", "99999999999999999999"}) {
    SCOPED_TRACE(id);
    Answer a = Call(admin_id_, "GET", "/api/v1/purchase-requisitions/" + id);
    EXPECT_EQ(a.status, 404) << a.raw;
    EXPECT_EQ(a.message, "pengajuan tidak ditemukan");
  }
}

// Three requisitions, oldest first:
//   r1  REQ-A  store A  pending   by the administrator, two items
//   r2  REQ-C  store B  rejected  by the store manager, one item
//   r3  REQ-B  store A  reviewed  by the store manager, no items
class RequisitionList : public Requisitions {
protected:
  // GTEST_SKIP in the base returns only from the base's SetUp, so without this test the inserts
  // below would run on a null pool_.
  void SetUp() override {
    Requisitions::SetUp();
    if (IsSkipped())
      return;
    // Rows are inserted directly because a create through the service gives no choice of status,
    // number or age. The ages are a minute apart, so the newest-first order is fixed.
    auto add = [&](const char *number, int64_t store, const char *status,
                   int64_t by, const char *age) {
      return pool_
          ->QueryRow("INSERT INTO purchase_requisitions (requisition_number, "
                     "store_id, requested_by, "
                     "status, created_at) VALUES ($1, $2, $3, $4, now() - "
                     "$5::interval) RETURNING id",
                     number, store, by, status, age)
          .Int64(0);
    };
    r1_ = add("REQ-A", store_a_, "pending", admin_id_, "3 minutes");
    r2_ = add("REQ-C", store_b_, "rejected", manager_id_, "2 minutes");
    r3_ = add("REQ-B", store_a_, "reviewed", manager_id_, "1 minute");
    // The item counts 2, 1 and 0 all differ, so a count attached to the wrong requisition shows
    // up.
    pool_->Exec("INSERT INTO purchase_requisition_items (requisition_id, "
                "product_id, quantity) "
                "VALUES ($1, $2, 1), ($1, $3, 2), ($4, $2, 5)",
                r1_, product_, unitless_, r2_);
  }
  Answer List(const std::string &query, int64_t who = 0) {
    return Call(who ? who : admin_id_, "GET",
                "/api/v1/purchase-requisitions" +
                    (query.empty() ? "" : "?" + query));
  }
  // An answer without rows carries null and not an empty array, so null reads as no ids. A failed
  // request gives the same empty result, so a test that expects no ids has to check the status
  // too.
  static std::vector<int64_t> Ids(const Answer &a) {
    std::vector<int64_t> out;
    if (a.status != 200 || a.Data().is_null())
      return out;
    for (const auto &row : a.Data().as_array())
      out.push_back(row.at("id").as_int64());
    return out;
  }
  int64_t r1_ = 0, r2_ = 0, r3_ = 0;
};

TEST_F(RequisitionList, SortsAndFilters) {
  const std::vector<int64_t> newest{r3_, r2_, r1_};
  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // Statuses sort as text: pending, rejected, reviewed. Only lowercase "desc" reverses; "DESC"
  // sorts upwards. Rows with the same store name stay in the order r3, r1 in both directions.
  // created_at is not an accepted key, so even "asc" leaves the newest first. The status filter
  // respects case, so "Pending" finds nothing, while blank filters and ids that are 0, negative or
  // unreadable are ignored.
  const Case cases[] = {
      {"", newest},
      {"sort_by=status&sort_dir=DESC", {r1_, r2_, r3_}},
      {"sort_by=status", {r1_, r2_, r3_}},
      {"sort_by=status&sort_dir=desc", {r3_, r2_, r1_}},
      {"sort_by=requisition_number&sort_dir=asc", {r1_, r3_, r2_}},
      {"sort_by=store_name&sort_dir=desc", {r2_, r3_, r1_}},
      {"sort_by=store_name", {r3_, r1_, r2_}},
      {"sort_by=%20status&sort_dir=asc", newest}, // used exactly as sent
      {"sort_by=created_at&sort_dir=asc", newest},
      {"sort_by=id%3B%20DROP%20TABLE%20stores", newest},
      {"status=pending", {r1_}},
      {"status=Pending", {}},
      {"status=%20%20", newest},
      {"store_id=" + std::to_string(store_a_), {r3_, r1_}},
      {"store_id=0", newest},
      {"store_id=abc", newest},
      {"requested_by=" + std::to_string(manager_id_), {r3_, r2_}},
      {"requested_by=-1&status=rejected", {r2_}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = List(c.query);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Ids(a), c.want);
    // Every case fits on one page of 20, so the separately counted total must equal the number of
    // wanted rows. This catches a filter applied to the rows but not to the count.
    EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(),
              static_cast<int64_t>(c.want.size()));
  }
}

TEST_F(RequisitionList, RowsCarryNamesAndItemCounts) {
  // The store manager of A sees B's requisitions too.
  Answer a = List("", manager_id_);
  ASSERT_EQ(a.status, 200) << a.raw;
  const auto &rows = a.Data().as_array();
  ASSERT_EQ(rows.size(), 3u);
  struct Want {
    int64_t item_count;
    const char *store_name;
    const char *requested_by_name;
  };
  // In newest-first order: r3 without items, r2 with one, r1 with two.
  const Want want[] = {{0, "Toko Anggrek", "manager"},
                       {1, "Toko Bambu", "manager"},
                       {2, "Toko Anggrek", "admin"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto &row = rows[i].as_object();
    EXPECT_EQ(row.at("item_count"), want[i].item_count);
    EXPECT_EQ(row.at("store_name"), want[i].store_name);
    EXPECT_EQ(row.at("requested_by_name"), want[i].requested_by_name);
    // A list row ends with the count and leaves out the order number, which the detail does carry.
    EXPECT_EQ(Keys(row).back(), "item_count");
    EXPECT_FALSE(row.contains("po_number"));
  }
  // A cashier holds the list's permission; a buyer does not.
  const int64_t cashier = User("kasir", "cashier");
  EXPECT_EQ(Ids(List("", cashier)).size(), 3u);
  EXPECT_EQ(List("", User("pembeli", "buyer")).status, 403);
}

// The 102 generated rows join the three from SetUp, which makes 105.
TEST_F(RequisitionList, Paging) {
  pool_->Exec("INSERT INTO purchase_requisitions (requisition_number, "
              "store_id, requested_by) "
              "SELECT 'REQ-P-' || g, $1, $2 FROM generate_series(1, 102) g",
              store_b_, admin_id_);
  const int64_t total = 105;
  struct Case {
    const char *query;
    int64_t page, per_page, last_page;
    size_t rows;
  };
  // 105 rows give 6 pages of 20, or 2 pages of 100 with 5 rows on the second. A size of 150 is
  // over the limit of 100 and falls back to 20; it is not cut to 100. Page -2 becomes 1, but page
  // 7 of 6 is kept as asked and comes back without rows.
  const Case cases[] = {
      {"", 1, 20, 6, 20},
      {"per_page=150", 1, 20, 6, 20},
      {"per_page=0", 1, 20, 6, 20},
      {"per_page=-5&page=-2", 1, 20, 6, 20},
      {"per_page=abc", 1, 20, 6, 20},
      {"per_page=100", 1, 100, 2, 100},
      {"per_page=100&page=2", 2, 100, 2, 5},
      {"per_page=1&page=105", 105, 1, 105, 1},
      {"page=7", 7, 20, 6, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = List(c.query);
    ASSERT_EQ(a.status, 200) << a.raw;
    const auto &p = a.body.at("meta").at("pagination");
    EXPECT_EQ(p.at("current_page").as_int64(), c.page);
    EXPECT_EQ(p.at("per_page").as_int64(), c.per_page);
    EXPECT_EQ(p.at("total").as_int64(), total);
    EXPECT_EQ(p.at("last_page").as_int64(), c.last_page);
    if (c.rows == 0) {
      EXPECT_TRUE(a.Data().is_null()) << a.raw;
    } else {
      EXPECT_EQ(a.Data().as_array().size(), c.rows);
    }
  }
  // Without any match the block still stands, with no last page.
  Answer none = List("status=nothing");
  EXPECT_TRUE(none.Data().is_null());
  EXPECT_EQ(none.body.at("meta").at("pagination").at("last_page").as_int64(),
            0);
}

// Three requisitions are needed: one to approve, one to reject, and one that only ever receives
// refused reviews and so must stay pending throughout.
TEST_F(Requisitions, ReviewApprovesOrRejectsOnce) {
  const int64_t approved = CreateID(), rejected = CreateID(),
                untouched = CreateID();
  // Reads the column directly, so a refusal that had still written something would be noticed.
  auto status_of = [&](int64_t id) {
    return pool_
        ->QueryRow("SELECT status FROM purchase_requisitions WHERE id = $1", id)
        .String(0);
  };
  const std::string po = std::to_string(po_);
  struct Refusal {
    const char *name;
    std::string body;
    int status;
    std::string message;
  };
  // " APPROVE " gets as far as the order check, which shows that blanks and case are dropped
  // first; an absent po_id is refused just like 0. "hold" comes with a valid order, so the action
  // alone is at fault. The order that does not exist passes the service's checks and is refused by
  // the database, which must leave the status alone.
  const Refusal refusals[] = {
      {"approve without an order", R"({"action":" APPROVE ","po_id":0})", 400,
       "po_id wajib diisi saat menyetujui pengajuan"},
      {"approve with po_id absent", R"({"action":"approve"})", 400,
       "po_id wajib diisi saat menyetujui pengajuan"},
      {"another action", R"({"action":"hold","po_id":)" + po + "}", 400,
       "action must be approve or reject"},
      {"no action", "{}", 400, "action must be approve or reject"},
      {"an order that does not exist",
       R"({"action":"approve","po_id":)" + std::to_string(po_ + 1000) + "}",
       400, "A referenced record does not exist."},
  };
  for (const auto &r : refusals) {
    SCOPED_TRACE(r.name);
    Answer a = Review(untouched, r.body);
    EXPECT_EQ(a.status, r.status) << a.raw;
    EXPECT_EQ(a.message, r.message);
    EXPECT_EQ(status_of(untouched), "pending");
  }

  Answer ok = Review(approved, R"({"action":" Approve ","po_id":)" + po +
                                   R"(,"note":"  ok  "})");
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.Data().at("status"), "reviewed");
  EXPECT_EQ(ok.Data().at("po_id"), po_);
  EXPECT_EQ(ok.Data().at("po_number"), "PO-20260206-0001");
  EXPECT_EQ(ok.Data().at("reviewed_by"), reviewer_id_);
  EXPECT_EQ(ok.Data().at("review_note"), "ok");
  // reviewed_at has a T, whole seconds and a Z, unlike created_at with its blank and numeric
  // offset.
  EXPECT_TRUE(textmatch::FullMatch(std::string(ok.Data().at("reviewed_at").as_string()),
                                   R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))
      << ok.Data().at("reviewed_at");

  // A rejection may carry an order id, but the id is dropped: po_id stays null although the order
  // exists.
  Answer no = Review(rejected, R"({"action":"reject","po_id":)" + po + "}");
  ASSERT_EQ(no.status, 200) << no.raw;
  EXPECT_EQ(no.Data().at("status"), "rejected");
  EXPECT_TRUE(no.Data().at("po_id").is_null());
  EXPECT_EQ(no.Data().at("po_number"), "");
  // After a review without a note the field is an empty string; before any review it is null.
  EXPECT_EQ(no.Data().at("review_note"), "");

  // Final: neither may be reviewed again; an unknown or unreadable id the same.
  for (const std::string &path :
       {Path(approved, "/review"), Path(rejected, "/review"),
        Path(untouched + 1000, "/review"),
        std::string("/api/v1/purchase-requisitions/x/review")}) {
    SCOPED_TRACE(path);
    Answer a = Call(reviewer_id_, "POST", path, R"({"action":"reject"})");
    EXPECT_EQ(a.status, 409) << a.raw;
    EXPECT_EQ(a.message, "pengajuan sudah direview");
  }
  // The repeated request was a rejection, so an approved requisition that is still "reviewed"
  // shows that the second attempt changed nothing.
  EXPECT_EQ(status_of(approved), "reviewed");
  EXPECT_EQ(status_of(rejected), "rejected");
  // The store manager may ask, not review.
  EXPECT_EQ(Call(manager_id_, "POST", Path(untouched, "/review"),
                 R"({"action":"reject"})")
                .status,
            403);
}

// Approval and rejection of the same requisition are sent at once. Several rounds are run because
// a single one may happen to execute the two in turn.
TEST_F(Requisitions, ParallelReviewsLetExactlyOneThrough) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const int64_t id = CreateID();
    std::atomic<int> ready{0};
    int statuses[2] = {0, 0};
    const std::string bodies[2] = {R"({"action":"approve","po_id":)" +
                                       std::to_string(po_) + "}",
                                   R"({"action":"reject"})"};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        // Each thread reports in and then spins until both have done so, which makes the two
        // requests overlap as closely as possible. Each writes only its own slot of statuses, and
        // the slots are read after the joins, so no lock is needed.
        ready.fetch_add(1);
        while (ready.load() < 2)
          std::this_thread::yield();
        statuses[i] = Review(id, bodies[i]).status;
      });
    }
    for (auto &t : threads)
      t.join();
    // Either request may win, so the statuses are sorted before they are compared: the winner's
    // 200 comes first, the loser's 409 second.
    std::sort(std::begin(statuses), std::end(statuses));
    EXPECT_EQ(statuses[0], 200);
    EXPECT_EQ(statuses[1], 409);
  }
}

// The review's write commits in a transaction, which carries the request's
// idempotency record along (the note below stands for it); a write sent on
// the pool alone would leave the record to a later, separate step.
TEST_F(Requisitions, TheReviewCommitsWithTheRequestsRecord) {
  // Created before the note is set up, so the create's own commit happens before the note exists.
  // The row is still pending then, and the query turns true only through the review's change.
  const int64_t id = CreateID();
  // True only inside the transaction that changed the requisition.
  database::CommitNote note(
      "SELECT status <> 'pending' FROM purchase_requisitions WHERE id = $1",
      {database::ToParam(id)}, "none");
  Answer a = Review(id, R"({"action":"reject"})");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_TRUE(note.Written());
}

} // namespace
} // namespace requisitions
