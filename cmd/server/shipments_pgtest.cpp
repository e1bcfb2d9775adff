// Shipments and delivery as the composition root wires them, over a fresh
// database and the real Redis: orders come from the sales routes (confirming
// one raises its delivery order), stock from the stock rows, proofs go to the
// upload directory on disk and are read back through /uploads/{key}.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cmd/server/app.hpp"
#include "cmd/server/distribution_wiring.hpp"
#include "cmd/server/kvseq.hpp"
#include "cmd/server/router_test_config.hpp"
#include "cmd/server/router_test_users.hpp"
#include "cmd/server/stock_ledgers.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/distribution/errors.hpp"
#include "internal/distribution/handler.hpp"
#include "internal/distribution/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/testdb.hpp"
#include "tests/support/textmatch.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using routecall::Answer;

enum class ShipWho { kAdmin, kStaff };

// The leading bytes of each image kind the proof accepts.
const std::string kJPEG("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
const std::string kPNG("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
const std::string kGIF("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13);
const std::string kWebP("RIFF\x24\x00\x00\x00WEBPVP8 ", 16);

constexpr const char* kBoundary = "XyZb0undary";

// One multipart part: a file when filename is given, else a field.
struct Part {
  std::string name;
  std::string value;
  std::string filename;
  std::string type = "application/octet-stream";
};
std::string Form(const std::vector<Part>& parts) {
  std::string out;
  for (const Part& p : parts) {
    out += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name +
           "\"";
    if (!p.filename.empty()) out += "; filename=\"" + p.filename + "\"\r\nContent-Type: " + p.type;
    out += "\r\n\r\n" + p.value + "\r\n";
  }
  return out + "--" + kBoundary + "--\r\n";
}
const std::string kFormType = std::string("multipart/form-data; boundary=") + kBoundary;

class Shipments : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("shipments")));
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    pool_->ExecScript(R"sql(
      INSERT INTO units (name, symbol) VALUES ('Pieces', 'pcs');
      INSERT INTO products (code, name, unit_id, selling_price) VALUES
        ('P1', 'Beras', 1, 1000), ('P2', 'Gula', 1, 2000), ('P3', 'Kopi', 1, 500);
      INSERT INTO warehouses (code, name, is_active) VALUES ('W1', 'Gudang', true),
        ('W2', 'Kosong', true);
      INSERT INTO stocks (product_id, warehouse_id, quantity)
        SELECT id, 1, 1000 FROM products;
      INSERT INTO customers (code, name) VALUES ('C1', 'Budi');
    )sql");
    dir_ = fs::temp_directory_path() / ("shipments-test-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(dir_);
    cfg_ = app::RouterTestConfig(dir_.string());
    cfg_.AllowNegativeStock = true;
    key_prefix_ = testdb::UniquePrefix();
    auto tokens = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                                  timeutil::BusinessClock(nullptr),
                                                  std::chrono::hours(1));
    bearers_ = std::make_unique<routecall::Bearers>(
        [tokens](int64_t id) { return tokens->CreateAccessToken(id).token; });
    auto add = [&](ShipWho who, const char* email, const char* role) {
      ids_[who] = TestUser(*pool_, email, role);
    };
    add(ShipWho::kAdmin, "admin@shp.test", "admin");
    add(ShipWho::kStaff, "staff@shp.test", "shp_nothing");
    sink_ = std::make_shared<logger::MemorySink>();
    router_ = Build(true);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::shared_ptr<const httpserver::Router> Build(bool allow_negative) {
    config::Config cfg = cfg_;
    cfg.AllowNegativeStock = allow_negative;
    return BuildRouter(Resources{pool_, redis_, cfg,
                                 std::make_shared<logger::Logger>(logger::Level::Info, sink_)});
  }

  Answer Call(const std::string& method, const std::string& target, const std::string& body = {},
              bool keyed = true, ShipWho who = ShipWho::kAdmin, const std::string& type = "",
              const httpserver::Router* router = nullptr) {
    httpserver::Request req = routecall::NewRequest(method, target, body);
    req.remote_ip = "127.0.0.9";
    req.headers.Set("Authorization", (*bearers_)(ids_.at(who)));
    if (keyed) req.headers.Set("Idempotency-Key", key_prefix_ + std::to_string(++keys_));
    if (!type.empty()) {
      req.headers.Set("Content-Type", type);
    } else if (!body.empty()) {
      req.headers.Set("Content-Type", "application/json");
    }
    return routecall::Run(router ? *router : *router_, req);
  }

  // A back-office order of the given lines, confirmed: the cascade raises its
  // invoice and its delivery order from warehouse 1. Returns the delivery order.
  int64_t NewDO(const std::string& items = R"([{"product_id":1,"quantity":5},)"
                                           R"({"product_id":2,"quantity":3}])",
                const std::string& notes = "") {
    std::string body = R"({"customer_id":)" + std::to_string(Id("SELECT id FROM customers")) +
                       R"(,"warehouse_id":1,"submit_for_approval":true,"items":)" + items;
    if (!notes.empty()) body += R"(,"notes":")" + notes + "\"";
    Answer order = Call("POST", "/api/v1/sales-orders", body + "}");
    EXPECT_EQ(order.status, 201) << order.raw;
    const int64_t so = order.Data().at("id").as_int64();
    Answer confirmed =
        Call("POST", "/api/v1/sales-orders/" + std::to_string(so) + "/confirm", "", false);
    EXPECT_EQ(confirmed.status, 200) << confirmed.raw;
    return Id("SELECT id FROM delivery_orders WHERE sales_order_id = " + std::to_string(so));
  }
  int64_t SalesOrderOf(int64_t d) {
    return Id("SELECT sales_order_id FROM delivery_orders WHERE id = " + std::to_string(d));
  }
  Answer Ship(int64_t d, const std::string& body, const httpserver::Router* router = nullptr) {
    return Call("POST", "/api/v1/delivery-orders/" + std::to_string(d) + "/shipments", body, true,
                ShipWho::kAdmin, "", router);
  }
  // Ships the lines ("1:2,2:3") and returns the shipment's id.
  int64_t ShipLines(int64_t d, const std::string& lines) {
    std::string items;
    std::size_t at = 0;
    while (at < lines.size()) {
      const std::size_t end = std::min(lines.find(',', at), lines.size());
      const std::string one = lines.substr(at, end - at);
      const std::size_t colon = one.find(':');
      if (!items.empty()) items += ",";
      items += R"({"product_id":)" + one.substr(0, colon) + R"(,"shipped_quantity":")" +
               one.substr(colon + 1) + "\"}";
      at = end + 1;
    }
    Answer a = Ship(d, R"({"items":[)" + items + "]}");
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.status == 201 ? a.Data().at("id").as_int64() : 0;
  }
  Answer DeliverShipment(int64_t s) {
    return Call("POST", "/api/v1/shipments/" + std::to_string(s) + "/deliver");
  }
  Answer Complete(int64_t d, const std::string& body = "", const std::string& type = "",
                  const std::string& query = "") {
    return Call("POST", "/api/v1/delivery-orders/" + std::to_string(d) + "/deliver" + query, body,
                true, ShipWho::kAdmin, type);
  }
  void SetStatus(int64_t d, const std::string& status) {
    pool_->Exec("UPDATE delivery_orders SET status = $1 WHERE id = $2", status, d);
  }

  int64_t Id(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }
  std::string Text(const std::string& sql, int64_t id) {
    return std::string(pool_->QueryRow(sql, id).Text(0));
  }
  // status shipped/delivered/remaining of a delivery order.
  std::string DOState(int64_t d) {
    return Text("SELECT status || ' ' || shipped_quantity || '/' || delivered_quantity || '/' || "
                "remaining_quantity FROM delivery_orders WHERE id = $1",
                d);
  }
  // product:shipped/delivered/remaining of each line, by product.
  std::string Lines(int64_t d) {
    return Text("SELECT string_agg(product_id || ':' || shipped_quantity || '/' || "
                "delivered_quantity || '/' || remaining_quantity, ',' ORDER BY product_id) "
                "FROM delivery_order_items WHERE delivery_order_id = $1",
                d);
  }
  std::string Stock(int64_t product, int64_t warehouse = 1) {
    return std::string(pool_
                           ->QueryRow("SELECT COALESCE((SELECT quantity || '/' || "
                                      "reserved_quantity FROM stocks WHERE product_id = $1 AND "
                                      "warehouse_id = $2), 'none')",
                                      product, warehouse)
                           .Text(0));
  }
  std::string History(int64_t d) {
    return Text("SELECT COALESCE(string_agg(from_status || '>' || to_status || ' ' || reason, "
                "';' ORDER BY id), '') FROM delivery_status_history WHERE delivery_order_id = $1",
                d);
  }
  // Everything a refused write must leave as it was.
  std::string Footprint() {
    return std::string(
        pool_
            ->QueryRow(
                "SELECT (SELECT count(*) FROM shipments) || '|' || (SELECT count(*) FROM "
                "shipment_items) || '|' || (SELECT count(*) FROM stock_movements) || '|' || "
                "(SELECT COALESCE(string_agg(prefix || counter, ',' ORDER BY prefix), '') FROM "
                "document_number_sequences WHERE prefix IN ('shp', 'trk', 'sm')) || '|' || "
                "(SELECT string_agg(quantity || '/' || reserved_quantity, ',' ORDER BY id) FROM "
                "stocks) || '|' || (SELECT string_agg(id || status || shipped_quantity || "
                "delivered_quantity || remaining_quantity || COALESCE(proof_photo_url, '-') || "
                "COALESCE(recipient_name, '-') || updated_at, ',' ORDER BY id) FROM "
                "delivery_orders) || '|' || (SELECT string_agg(id || ':' || shipped_quantity || "
                "delivered_quantity || remaining_quantity, ',' ORDER BY id) FROM "
                "delivery_order_items) || '|' || (SELECT COALESCE(string_agg(id || status, ',' "
                "ORDER BY id), '') FROM shipments) || '|' || (SELECT count(*) FROM "
                "delivery_status_history) || '|' || (SELECT string_agg(id || status || "
                "paid_amount, ',' ORDER BY id) FROM sales_orders)")
            .Text(0));
  }
  std::size_t StoredFiles() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}));
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<redis::Client> redis_;
  config::Config cfg_;
  fs::path dir_;
  std::string key_prefix_;
  std::atomic<int> keys_{0};
  std::unique_ptr<routecall::Bearers> bearers_;
  std::map<ShipWho, int64_t> ids_;
  std::shared_ptr<logger::MemorySink> sink_;
  std::shared_ptr<const httpserver::Router> router_;
};

// Every refusal of a shipment, in the order the checks run: none leaves a
// shipment, a number, a stock change, a movement or a change to the delivery
// order.
TEST_F(Shipments, RefusalsInOrderLeaveNothing) {
  const int64_t d = NewDO();
  std::map<std::string, int64_t> by_status;
  for (const char* status : {"ready", "completed", "cancelled"}) {
    by_status[status] = NewDO(R"([{"product_id":1,"quantity":1}])");
    SetStatus(by_status[status], status);
  }
  // Stock short on the second line only, so the first line's stock-out and
  // movement must roll back with it.
  pool_->Exec("UPDATE stocks SET quantity = 1 WHERE product_id = 2 AND warehouse_id = 1");
  auto strict = Build(false);
  const std::string ds = std::to_string(d);
  struct Case {
    std::string what;
    std::string target;  // delivery order id as written in the path
    std::string body;
    int status;
    std::string message;
    bool strict = false;
  };
  const std::string not_shippable =
      "delivery order tidak dapat menerima pengiriman baru (status sudah selesai, dibatalkan, "
      "atau siap dikirim)";
  const std::vector<Case> cases = {
      {"no items", ds, R"({"items":[]})", 400, "items are required"},
      {"product 0", ds, R"({"items":[{"product_id":0,"shipped_quantity":1}]})", 400,
       "items are required"},
      {"quantity 0", ds, R"({"items":[{"product_id":1,"shipped_quantity":"0.004"}]})", 400,
       "quantity must be > 0"},
      {"unknown", "999999", R"({"items":[{"product_id":1,"shipped_quantity":1}]})", 404,
       "Not found"},
      {"abc", "abc", R"({"items":[{"product_id":1,"shipped_quantity":1}]})", 404, "Not found"},
      {"ready", std::to_string(by_status["ready"]),
       R"({"items":[{"product_id":1,"shipped_quantity":1}]})", 409, not_shippable},
      {"completed", std::to_string(by_status["completed"]),
       R"({"items":[{"product_id":1,"shipped_quantity":1}]})", 409, not_shippable},
      {"cancelled", std::to_string(by_status["cancelled"]),
       R"({"items":[{"product_id":1,"shipped_quantity":1}]})", 409, not_shippable},
      {"not on it", ds, R"({"items":[{"product_id":3,"shipped_quantity":1}]})", 400,
       "item is not on the delivery order"},
      {"over remaining", ds, R"({"items":[{"product_id":1,"shipped_quantity":"5.01"}]})", 409,
       "shipment exceeds remaining quantity"},
      {"stock short", ds,
       R"({"items":[{"product_id":2,"shipped_quantity":2},{"product_id":1,"shipped_quantity":1}]})",
       409,
       "stok tidak mencukupi di gudang asal — lakukan stock opname atau transfer stok terlebih "
       "dahulu",
       true},
      {"one product twice", ds,
       R"({"items":[{"product_id":1,"shipped_quantity":1},{"product_id":1,"shipped_quantity":1}]})",
       400, "A record with this value already exists."},
      {"month 13", ds,
       R"({"ship_date":"2026-13-01","items":[{"product_id":1,"shipped_quantity":1}]})", 400,
       "A required value is missing."},
      {"day first", ds,
       R"({"ship_date":"01-02-2026","items":[{"product_id":1,"shipped_quantity":1}]})", 400,
       "A required value is missing."},
      // The inline dispatch runs last: its refusal takes the shipment, the
      // numbers and the stock-out back with it.
      {"missing fleet", ds,
       R"({"items":[{"product_id":1,"shipped_quantity":1}],"dispatch":{"fleet_id":999999}})",
       400, "A referenced record does not exist."},
  };
  const std::string before = Footprint();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = Call("POST", "/api/v1/delivery-orders/" + c.target + "/shipments", c.body, true,
                    ShipWho::kAdmin, "", c.strict ? strict.get() : nullptr);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(Footprint(), before);
  }
}

// SHP and TRK numbers from their monthly counters, the barcode from the
// shipment number, today's date for an empty ship_date; the single read of
// the delivery order lists its shipments with their lines.
TEST_F(Shipments, NumbersDatesAndTheSingleRead) {
  const int64_t d = NewDO();
  const timeutil::BusinessClock clock(cfg_.Timezone());
  const date::year_month_day today = clock.Today();
  const std::string month = timeutil::BusinessClock::FormatDate(today).substr(0, 7);
  const std::string yyyymm = month.substr(0, 4) + month.substr(5, 2);

  Answer first =
      Ship(d, R"({"ship_date":"","notes":"","items":[{"product_id":2,"shipped_quantity":1},)"
              R"({"product_id":1,"shipped_quantity":"1.005"}]})");
  ASSERT_EQ(first.status, 201) << first.raw;
  const json::value& s = first.Data();
  EXPECT_EQ(s.at("shipment_number").as_string(), "SHP-" + yyyymm + "-000001");
  EXPECT_EQ(s.at("tracking_number").as_string(), "TRK-" + yyyymm + "-000001");
  EXPECT_EQ(s.at("barcode").as_string(), "BAR-" + yyyymm + "-000001");
  EXPECT_EQ(s.at("ship_date").as_string(), timeutil::BusinessClock::FormatDate(today));
  EXPECT_EQ(s.at("status").as_string(), "pending");
  EXPECT_EQ(s.at("notes").as_string(), "");
  EXPECT_EQ(s.at("created_by").as_int64(), ids_[ShipWho::kAdmin]);
  // Lines in the order stored (product order), rounded to two places once.
  ASSERT_EQ(s.at("items").as_array().size(), 2u);
  EXPECT_EQ(s.at("items").at(0).at("product_code").as_string(), "P1");
  EXPECT_EQ(s.at("items").at(0).at("shipped_quantity").as_string(), "1.01");
  EXPECT_EQ(s.at("items").at(1).at("delivered_quantity").as_string(), "0");

  // The counters count on through the month, whatever day the last one was
  // drawn on; the tracking counter is its own.
  pool_->Exec("UPDATE document_number_sequences SET counter = 41 WHERE prefix = 'trk'");
  Answer second = Ship(d, R"({"ship_date":"2026-02-28","notes":null,)"
                          R"("items":[{"product_id":1,"shipped_quantity":1}]})");
  ASSERT_EQ(second.status, 201) << second.raw;
  EXPECT_EQ(second.Data().at("shipment_number").as_string(), "SHP-" + yyyymm + "-000002");
  EXPECT_EQ(second.Data().at("tracking_number").as_string(), "TRK-" + yyyymm + "-000042");
  EXPECT_EQ(second.Data().at("ship_date").as_string(), "2026-02-28");
  EXPECT_TRUE(second.Data().at("notes").is_null());

  Answer read = Call("GET", "/api/v1/delivery-orders/" + std::to_string(d), "", false);
  ASSERT_EQ(read.status, 200) << read.raw;
  const json::array& shipments = read.Data().at("shipments").as_array();
  ASSERT_EQ(shipments.size(), 2u);
  EXPECT_EQ(shipments.at(0).at("id"), s.at("id"));
  EXPECT_EQ(shipments.at(0).at("items").as_array().size(), 2u);
  EXPECT_EQ(shipments.at(1).at("items").at(0).at("product_name").as_string(), "Beras");
  // A delivery order without shipments has no key for them.
  Answer bare = Call("GET", "/api/v1/delivery-orders/" + std::to_string(NewDO()), "", false);
  EXPECT_FALSE(bare.Data().as_object().contains("shipments"));
}

// The delivery order's progress from each stored status.
TEST_F(Shipments, ProgressOfTheDeliveryOrder) {
  struct Case {
    std::string stored;
    std::string lines;  // shipped by this request
    std::string status;
    std::string history;
  };
  const std::vector<Case> cases = {
      {"draft", "1:2", "partially_fulfilled", "draft>partially_fulfilled shipment executed"},
      {"approved", "1:5,2:3", "ready", "approved>ready shipment executed"},
      {"partially_fulfilled", "1:1", "partially_fulfilled", ""},
      {"partially_fulfilled", "1:5,2:3", "ready",
       "partially_fulfilled>ready shipment executed"},
      {"delivered", "2:1", "partially_fulfilled", "delivered>partially_fulfilled shipment executed"},
      {"in_transit", "1:5,2:3", "in_transit", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " " + c.lines);
    const int64_t d = NewDO();
    const int64_t so = SalesOrderOf(d);
    SetStatus(d, c.stored);
    ShipLines(d, c.lines);
    EXPECT_EQ(Text("SELECT status FROM delivery_orders WHERE id = $1", d), c.status);
    EXPECT_EQ(History(d), c.history);
    // shipped + remaining = requested on every line and on the header.
    EXPECT_EQ(Id("SELECT count(*) FROM delivery_order_items WHERE delivery_order_id = " +
                 std::to_string(d) + " AND shipped_quantity + remaining_quantity <> "
                                     "requested_quantity"),
              0);
    EXPECT_EQ(Id("SELECT count(*) FROM delivery_orders WHERE id = " + std::to_string(d) +
                 " AND shipped_quantity + remaining_quantity <> requested_quantity"),
              0);
    // Only a delivery order that stays in transit sets its order shipped again.
    EXPECT_EQ(Text("SELECT status FROM sales_orders WHERE id = $1", so),
              c.stored == "in_transit" ? "shipped" : "invoiced");
  }
  // Each line against the remaining quantity as stored: a later shipment may
  // take what is left, not more.
  const int64_t d = NewDO();
  ShipLines(d, "1:4");
  EXPECT_EQ(Ship(d, R"({"items":[{"product_id":1,"shipped_quantity":2}]})").status, 409);
  ShipLines(d, "1:1");
  EXPECT_EQ(Lines(d), "1:5.00/0.00/0.00,2:0.00/0.00/3.00");
}

// A shipment with `dispatch` goes onto its vehicle in the same request: the
// delivery order ends in transit with both history rows, its sales order
// shipped.
TEST_F(Shipments, InlineDispatch) {
  const int64_t fleet = Id(
      "INSERT INTO fleet (plate_number, vehicle_name) VALUES ('B 1 INL', 'Van') RETURNING id");
  const int64_t d = NewDO();
  const int64_t so = SalesOrderOf(d);
  Answer a = Ship(d, R"({"items":[{"product_id":1,"shipped_quantity":2}],"dispatch":{"fleet_id":)" +
                         std::to_string(fleet) + "}}");
  ASSERT_EQ(a.status, 201) << a.raw;
  EXPECT_EQ(Text("SELECT status FROM delivery_orders WHERE id = $1", d), "in_transit");
  EXPECT_EQ(History(d),
            "draft>partially_fulfilled shipment executed;"
            "partially_fulfilled>in_transit dispatch assigned");
  EXPECT_EQ(Text("SELECT status FROM shipments WHERE delivery_order_id = $1", d), "in_transit");
  EXPECT_EQ(Id("SELECT count(*) FROM dispatches WHERE delivery_order_id = " + std::to_string(d) +
               " AND fleet_id = " + std::to_string(fleet) + " AND queue_order = 1"),
            1);
  EXPECT_EQ(Text("SELECT status FROM sales_orders WHERE id = $1", so), "shipped");
}

// Regular orders take stock line by line in product order with one movement
// each; storefront and till orders only advance the quantities.
TEST_F(Shipments, StockOutByOrderType) {
  const int64_t d = NewDO();
  const std::string p1 = Stock(1), p2 = Stock(2);
  EXPECT_EQ(p1, "1000.0000/5.0000");  // the order reserved its lines
  const int64_t s = ShipLines(d, "2:3,1:2");
  EXPECT_EQ(Stock(1), "998.0000/3.0000");
  EXPECT_EQ(Stock(2), "997.0000/0.0000");
  EXPECT_EQ(Text("SELECT string_agg(product_id || ' ' || movement_type || ' ' || quantity || ' ' "
                 "|| quantity_before || '>' || quantity_after || ' ' || reference_type || ' ' || "
                 "reference_id, ';' ORDER BY id) FROM stock_movements WHERE reference_id = $1",
                 s),
            "1 stock_out 2.0000 1000.0000>998.0000 shipment " + std::to_string(s) +
                ";2 stock_out 3.0000 1000.0000>997.0000 shipment " + std::to_string(s));

  for (const char* type : {"ecommerce", "pos"}) {
    SCOPED_TRACE(type);
    const int64_t other = NewDO(R"([{"product_id":3,"quantity":2}])");
    pool_->Exec("UPDATE sales_orders SET order_type = $1 WHERE id = $2", std::string(type),
                SalesOrderOf(other));
    const std::string stock = Stock(3);
    const int64_t movements = Id("SELECT count(*) FROM stock_movements");
    ShipLines(other, "3:2");
    EXPECT_EQ(Stock(3), stock);
    EXPECT_EQ(Id("SELECT count(*) FROM stock_movements"), movements);
    EXPECT_EQ(Lines(other), "3:2.00/0.00/0.00");
  }

  // An order that cannot be read takes stock (its row removed past its keys).
  const int64_t orphan = NewDO(R"([{"product_id":3,"quantity":1}])");
  pool_->ExecScript("SET session_replication_role = replica; DELETE FROM sales_orders WHERE id = " +
                    std::to_string(SalesOrderOf(orphan)) +
                    "; SET session_replication_role = origin;");
  const int64_t taken = ShipLines(orphan, "3:1");
  EXPECT_EQ(Stock(3).substr(0, 9), "999.0000/");
  EXPECT_EQ(Id("SELECT count(*) FROM stock_movements WHERE reference_id = " +
               std::to_string(taken)),
            1);
}

TEST_F(Shipments, NegativeStockSwitch) {
  // Off: an equal quantity passes and leaves 0, one unit more is refused.
  auto strict = Build(false);
  pool_->Exec("UPDATE stocks SET quantity = 2 WHERE product_id = 1 AND warehouse_id = 1");
  const int64_t d = NewDO(R"([{"product_id":1,"quantity":5}])");
  EXPECT_EQ(Ship(d, R"({"items":[{"product_id":1,"shipped_quantity":2}]})", strict.get()).status,
            201);
  EXPECT_EQ(Stock(1), "0.0000/3.0000");
  EXPECT_EQ(Ship(d, R"({"items":[{"product_id":1,"shipped_quantity":1}]})", strict.get()).status,
            409);
  EXPECT_EQ(Stock(1), "0.0000/3.0000");

  // On (the default): an empty warehouse gets a row below zero with nothing
  // reserved.
  const int64_t empty = NewDO(R"([{"product_id":2,"quantity":4}])");
  pool_->Exec("UPDATE delivery_orders SET warehouse_id = 2 WHERE id = $1", empty);
  ASSERT_EQ(Stock(2, 2), "none");
  ShipLines(empty, "2:4");
  EXPECT_EQ(Stock(2, 2), "-4.0000/0.0000");
}

// Delivering one shipment, from the delivery order's and the sales order's side.
TEST_F(Shipments, DeliveringAShipment) {
  // The last shipment with nothing remaining completes the delivery order and
  // sets a cash order delivered and settled.
  {
    const int64_t d = NewDO(R"([{"product_id":1,"quantity":5}])", "[Metode: COD]");
    const int64_t so = SalesOrderOf(d);
    const int64_t a = ShipLines(d, "1:2");
    const int64_t b = ShipLines(d, "1:3");
    Answer first = DeliverShipment(a);
    ASSERT_EQ(first.status, 200) << first.raw;
    EXPECT_EQ(first.Data().at("status").as_string(), "delivered");
    EXPECT_EQ(first.Data().at("items").at(0).at("delivered_quantity").as_string(), "2");
    // One of two: delivered, and the order untouched.
    EXPECT_EQ(DOState(d), "delivered 5.00/2.00/0.00");
    EXPECT_EQ(Text("SELECT status || ' ' || paid_amount FROM sales_orders WHERE id = $1", so),
              "invoiced 0.00");
    ASSERT_EQ(DeliverShipment(b).status, 200);
    EXPECT_EQ(DOState(d), "completed 5.00/5.00/0.00");
    EXPECT_EQ(History(d),
              "draft>partially_fulfilled shipment executed;partially_fulfilled>ready shipment "
              "executed;ready>delivered shipment delivered;delivered>completed shipment delivered");
    EXPECT_EQ(Text("SELECT status || ' ' || (paid_amount = total_amount) FROM sales_orders WHERE "
                   "id = $1",
                   so),
              "delivered true");
    EXPECT_EQ(Text("SELECT string_agg(status, ',') FROM invoices WHERE sales_order_id = $1", so),
              "paid");
    // A second delivery of the same shipment.
    Answer again = DeliverShipment(b);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.message, "pengiriman ini sudah selesai atau dibatalkan");
  }
  // Quantity still to ship keeps the delivery order delivered however many
  // shipments are delivered.
  {
    const int64_t d = NewDO(R"([{"product_id":1,"quantity":5}])");
    const int64_t a = ShipLines(d, "1:1");
    const int64_t b = ShipLines(d, "1:1");
    ASSERT_EQ(DeliverShipment(a).status, 200);
    ASSERT_EQ(DeliverShipment(b).status, 200);
    EXPECT_EQ(DOState(d), "delivered 2.00/2.00/3.00");
    EXPECT_EQ(Text("SELECT status FROM sales_orders WHERE id = $1", SalesOrderOf(d)),
              "invoiced");
    // Lines already delivered add nothing.
    const int64_t c = ShipLines(d, "1:3");
    pool_->Exec("UPDATE shipment_items SET delivered_quantity = shipped_quantity WHERE "
                "shipment_id = $1",
                c);
    ASSERT_EQ(DeliverShipment(c).status, 200);
    EXPECT_EQ(DOState(d), "delivered 5.00/2.00/0.00");
  }
  // A completed or cancelled delivery order takes no delivery.
  for (const char* status : {"completed", "cancelled"}) {
    SCOPED_TRACE(status);
    const int64_t d = NewDO(R"([{"product_id":1,"quantity":5}])");
    const int64_t s = ShipLines(d, "1:1");
    SetStatus(d, status);
    const std::string before = Footprint();
    Answer a = DeliverShipment(s);
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(a.message,
              "delivery order tidak dapat menerima pengiriman baru (status sudah selesai, "
              "dibatalkan, atau siap dikirim)");
    EXPECT_EQ(Footprint(), before);
  }
  EXPECT_EQ(DeliverShipment(999999).status, 404);
}

// Completing the whole delivery order.
TEST_F(Shipments, CompletingADeliveryOrder) {
  // Part-shipped lines are booked in full; the shipment keeps what was loaded
  // and no further stock is taken.
  const int64_t d = NewDO("[{\"product_id\":1,\"quantity\":5},{\"product_id\":2,\"quantity\":3}]",
                          "[Metode: COD]");
  const int64_t s = ShipLines(d, "1:2");
  const std::string stock1 = Stock(1), stock2 = Stock(2);
  Answer done = Complete(d, R"({"recipient_name":"ignored"})");
  ASSERT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(done.Data().at("status").as_string(), "completed");
  EXPECT_FALSE(done.Data().as_object().contains("proof_photo_url"));
  EXPECT_FALSE(done.Data().as_object().contains("pod_recipient_name"));
  EXPECT_EQ(DOState(d), "completed 8.00/8.00/0.00");
  EXPECT_EQ(Lines(d), "1:5.00/5.00/0.00,2:3.00/3.00/0.00");
  EXPECT_EQ(Text("SELECT status || ' ' || string_agg(shipped_quantity || '/' || "
                 "delivered_quantity, ',') FROM shipments s JOIN shipment_items i ON "
                 "i.shipment_id = s.id WHERE s.id = $1 GROUP BY s.status",
                 s),
            "delivered 2.00/2.00");
  EXPECT_EQ(Stock(1), stock1);
  EXPECT_EQ(Stock(2), stock2);
  EXPECT_EQ(Text("SELECT string_agg(to_status || ' ' || reason || ' ' || reference_type, ';' "
                 "ORDER BY id) FROM delivery_status_history WHERE delivery_order_id = $1 AND "
                 "to_status = 'completed'",
                 d),
            "completed pesanan diselesaikan oleh admin warehouse delivery_order");
  EXPECT_EQ(Text("SELECT status || ' ' || (paid_amount = total_amount) FROM sales_orders WHERE "
                 "id = $1",
                 SalesOrderOf(d)),
            "delivered true");

  // Already completed: 200 as it was, and a file sent along is not stored.
  const std::string before = Footprint();
  const std::size_t files = StoredFiles();
  Answer again = Complete(d, Form({{"file", kPNG, "a.png", "image/png"}}), kFormType);
  EXPECT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.Data(), done.Data());
  EXPECT_EQ(Footprint(), before);
  EXPECT_EQ(StoredFiles(), files);

  // Nothing shipped, or only cancelled shipments: refused, nothing changes.
  const int64_t none = NewDO(R"([{"product_id":1,"quantity":1}])");
  const int64_t dropped = NewDO(R"([{"product_id":1,"quantity":1}])");
  pool_->Exec("UPDATE shipments SET status = 'cancelled' WHERE id = $1",
              ShipLines(dropped, "1:1"));
  for (int64_t target : {none, dropped}) {
    const std::string was = Footprint();
    Answer a = Complete(target);
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(a.message, "delivery order tidak dapat diselesaikan: belum ada barang yang dikirim");
    EXPECT_EQ(Footprint(), was);
  }
  SetStatus(none, "cancelled");
  EXPECT_EQ(Complete(none).status, 409);
  EXPECT_EQ(Complete(999999).status, 404);
}

// The form of a completion: names, missing boundaries and unreadable forms.
TEST_F(Shipments, CompletionForms) {
  struct Case {
    std::string what;
    std::string body;
    std::string type;
    std::string query;
    int status;
    std::string stored_name;  // "-" for null
  };
  const std::vector<Case> cases = {
      {"json", R"({"recipient_name":"Budi"})", "application/json", "", 200, "-"},
      {"empty", "", "", "", 200, "-"},
      {"form name", Form({{"recipient_name", "  Ibu Sari  "}}), kFormType, "", 200, "Ibu Sari"},
      {"blank name", Form({{"recipient_name", "   "}}), kFormType, "", 200, "-"},
      {"query wins", Form({{"recipient_name", "Form"}}), kFormType, "?recipient_name=%20Query",
       200, "Query"},
      {"no boundary", "garbage", "multipart/form-data", "?recipient_name=Query", 200, "-"},
      {"unreadable", "--nope\r\nbroken", kFormType, "", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t d = NewDO(R"([{"product_id":1,"quantity":1}])");
    ShipLines(d, "1:1");
    const std::string before = Footprint();
    Answer a = Complete(d, c.body, c.type, c.query);
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.status != 200) {
      EXPECT_EQ(a.message, "invalid multipart form");
      EXPECT_EQ(Footprint(), before);
      continue;
    }
    EXPECT_EQ(Text("SELECT COALESCE(recipient_name, '-') || ' ' || COALESCE(proof_photo_url, "
                   "'-') FROM delivery_orders WHERE id = $1",
                   d),
              c.stored_name + " -");
  }
}

// Proof photos through the route: accepted by content whatever the name or
// declared type, stored privately, and readable through the file route.
TEST_F(Shipments, ProofPhotos) {
  struct Case {
    std::string content;
    std::string filename;
    std::string type;
    std::string ext;
  };
  const std::vector<Case> cases = {
      {kJPEG, "photo.png", "image/png", ".jpg"},
      {kPNG, "photo.txt", "text/plain", ".png"},
      {kWebP, "photo", "application/octet-stream", ".webp"},
      {kGIF, "photo.jpg", "image/jpeg", ".gif"},
  };
  const std::string_view key = R"(^/uploads/proof-[0-9a-f]{32}\.(jpg|png|webp|gif)$)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const int64_t d = NewDO(R"([{"product_id":1,"quantity":1}])");
    ShipLines(d, "1:1");
    Answer a = Complete(d,
                        Form({{"recipient_name", "Budi"}, {"file", c.content, c.filename, c.type}}),
                        kFormType);
    ASSERT_EQ(a.status, 200) << a.raw;
    const std::string url(a.Data().at("proof_photo_url").as_string());
    EXPECT_TRUE(textmatch::FullMatch(url, key)) << url;
    EXPECT_TRUE(url.ends_with(c.ext)) << url;
    EXPECT_EQ(a.Data().at("pod_recipient_name").as_string(), "Budi");
    EXPECT_TRUE(fs::exists(dir_ / url.substr(9)));
    // Private: the file route serves it to a reader of delivery orders only.
    for (auto [who, status] : {std::pair{ShipWho::kAdmin, 200}, std::pair{ShipWho::kStaff, 404}}) {
      httpserver::Request req = routecall::NewRequest("GET", url, "");
      req.remote_ip = "127.0.0.9";
      req.headers.Set("Authorization", (*bearers_)(ids_.at(who)));
      httpserver::Response res;
      router_->Handle(req, res);
      EXPECT_EQ(res.status == 0 ? 200 : res.status, status);
    }
  }
  // A text file is refused and the delivery order stays as it was.
  const int64_t d = NewDO(R"([{"product_id":1,"quantity":1}])");
  ShipLines(d, "1:1");
  const std::string before = Footprint();
  Answer text = Complete(d, Form({{"file", "just some words", "photo.jpg", "image/jpeg"}}),
                         kFormType);
  EXPECT_EQ(text.status, 400);
  EXPECT_EQ(text.message, "unsupported file type; allowed: jpeg, png, webp, gif");
  EXPECT_EQ(Footprint(), before);
}

// The two saver failures, through the handler over a service wired without a
// saver and with one that answers outside the uploads path.
TEST_F(Shipments, ProofSaverFailures) {
  const int64_t d = NewDO(R"([{"product_id":1,"quantity":1}])");
  ShipLines(d, "1:1");
  auto kv = std::make_shared<const KVSeq>(pool_);
  auto run = [&](std::shared_ptr<distribution::Service> svc) {
    distribution::Handler h(svc);
    httpserver::Request req = routecall::NewRequest(
        "POST", "/api/v1/delivery-orders/" + std::to_string(d) + "/deliver",
        Form({{"file", kPNG, "a.png", "image/png"}}));
    req.headers.Set("Content-Type", kFormType);
    req.path_params = {{"id", std::to_string(d)}};
    httpserver::Response res;
    h.DeliverDeliveryOrder(req, res);
    return routecall::Read(res);
  };
  auto service = [&] {
    return std::make_shared<distribution::Service>(
        std::make_shared<distribution::Repository>(pool_), SequencePort(kv),
        timeutil::JakartaClock());
  };
  const std::string before = Footprint();
  Answer unwired = run(service());
  EXPECT_EQ(unwired.status, 400);
  EXPECT_EQ(unwired.message, "pod storage is not wired");
  auto elsewhere = service();
  elsewhere->WithPODSaver([](const multipart::File&) { return std::string("/files/x.png"); });
  Answer outside = run(elsewhere);
  EXPECT_EQ(outside.status, 400);
  EXPECT_EQ(outside.message, "pod storage returned a non-uploads URL");
  auto short_url = service();
  short_url->WithPODSaver([](const multipart::File&) { return std::string("/uploads"); });
  EXPECT_EQ(run(short_url).message, "pod storage returned a non-uploads URL");
  EXPECT_EQ(Footprint(), before);
}

// A repeated key replays the first answer and writes nothing more.
TEST_F(Shipments, ARepeatedKeyReplays) {
  const int64_t d = NewDO();
  auto keyed = [&](const std::string& target, const std::string& key, const std::string& body) {
    httpserver::Request req = routecall::NewRequest("POST", target, body);
    req.remote_ip = "127.0.0.9";
    req.headers.Set("Authorization", (*bearers_)(ids_.at(ShipWho::kAdmin)));
    req.headers.Set("Idempotency-Key", key);
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    return routecall::Run(*router_, req);
  };
  const std::string ship = "/api/v1/delivery-orders/" + std::to_string(d) + "/shipments";
  const std::string body = R"({"items":[{"product_id":1,"shipped_quantity":1}]})";
  Answer first = keyed(ship, key_prefix_ + "ship", body);
  ASSERT_EQ(first.status, 201) << first.raw;
  const std::string after = Footprint();
  EXPECT_EQ(keyed(ship, key_prefix_ + "ship", body).raw, first.raw);
  EXPECT_EQ(Footprint(), after);
  const std::string deliver =
      "/api/v1/shipments/" + std::to_string(first.Data().at("id").as_int64()) + "/deliver";
  Answer delivered = keyed(deliver, key_prefix_ + "deliver", "");
  ASSERT_EQ(delivered.status, 200) << delivered.raw;
  const std::string done = Footprint();
  EXPECT_EQ(keyed(deliver, key_prefix_ + "deliver", "").raw, delivered.raw);
  EXPECT_EQ(Footprint(), done);
}

// ---- parallel clients ----

void Together(int n, const std::function<void(int)>& body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < n; ++i) {
    clients.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();
      body(i);
    });
  }
  for (auto& t : clients) t.join();
}

TEST_F(Shipments, ParallelShipmentsOfOneDeliveryOrderNeverShipTooMuch) {
  const int64_t d = NewDO(R"([{"product_id":1,"quantity":5}])");
  std::vector<int> statuses(8);
  Together(8, [&](int i) {
    statuses[i] = Ship(d, R"({"items":[{"product_id":1,"shipped_quantity":1}]})").status;
  });
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{201, 201, 201, 201, 201, 409, 409, 409}));
  EXPECT_EQ(DOState(d), "ready 5.00/0.00/0.00");
  EXPECT_EQ(Stock(1), "995.0000/0.0000");
  EXPECT_EQ(Id("SELECT count(*) FROM stock_movements"), 5);
}

// Shipments of different delivery orders over the same products, listed in
// opposite orders, with negative stock off: no oversell and no deadlock.
TEST_F(Shipments, ParallelShipmentsOverSharedStockNeverOversell) {
  auto strict = Build(false);
  pool_->Exec("UPDATE stocks SET quantity = 6 WHERE warehouse_id = 1 AND product_id IN (1, 2)");
  std::vector<int64_t> dos;
  for (int i = 0; i < 8; ++i) {
    dos.push_back(NewDO(R"([{"product_id":1,"quantity":2},{"product_id":2,"quantity":2}])"));
  }
  std::vector<int> statuses(8);
  Together(8, [&](int i) {
    const std::string body =
        i % 2 == 0
            ? R"({"items":[{"product_id":1,"shipped_quantity":2},{"product_id":2,"shipped_quantity":2}]})"
            : R"({"items":[{"product_id":2,"shipped_quantity":2},{"product_id":1,"shipped_quantity":2}]})";
    statuses[i] = Ship(dos[i], body, strict.get()).status;
  });
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 3);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 5);
  EXPECT_EQ(Stock(1).substr(0, 7), "0.0000/");
  EXPECT_EQ(Stock(2).substr(0, 7), "0.0000/");
  EXPECT_EQ(Id("SELECT count(*) FROM stock_movements"), 6);
  EXPECT_EQ(Id("SELECT count(*) FROM delivery_orders WHERE status = 'ready'"), 3);
}

// A shipment delivery racing the completion of its delivery order, and one
// racing the sales order's own delivered step: each ends consistent, settles
// once, and no deadlock reaches a client.
TEST_F(Shipments, DeliveriesRacingCompletionAndTheSalesStep) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const int64_t d = NewDO(R"([{"product_id":1,"quantity":4}])", "[Metode: COD]");
    const int64_t so = SalesOrderOf(d);
    const int64_t s = ShipLines(d, "1:4");
    const bool sales_step = round % 2 == 1;
    std::vector<Answer> answers(2);
    Together(2, [&](int i) {
      if (i == 0) {
        answers[i] = DeliverShipment(s);
      } else if (sales_step) {
        answers[i] = Call("PATCH", "/api/v1/sales-orders/" + std::to_string(so) + "/status",
                          R"({"status":"delivered"})");
      } else {
        answers[i] = Complete(d);
      }
    });
    for (const Answer& a : answers) {
      EXPECT_LT(a.status, 500) << a.raw;
      EXPECT_EQ(a.raw.find("deadlock"), std::string::npos) << a.raw;
    }
    EXPECT_EQ(DOState(d), "completed 4.00/4.00/0.00");
    EXPECT_EQ(Text("SELECT status FROM shipments WHERE id = $1", s), "delivered");
    EXPECT_EQ(Text("SELECT status || ' ' || paid_amount || '/' || total_amount || ' ' || "
                   "remaining_amount FROM sales_orders WHERE id = $1",
                   so),
              "delivered " +
                  Text("SELECT total_amount || '/' || total_amount FROM sales_orders WHERE id = $1",
                       so) +
                  " 0.00");
    EXPECT_EQ(Text("SELECT string_agg(status || ' ' || (paid_amount = total_amount), ',') FROM "
                   "invoices WHERE sales_order_id = $1",
                   so),
              "paid true");
  }
}

// Shipping and delivering take the sales order, the delivery order, its
// lines, the shipment and its lines in that order (parents first), wait for
// whichever another writer holds and check it again once it is free.
TEST_F(Shipments, WritesWaitForHeldRowsThenCheckThemAgain) {
  enum Row { kSalesOrder, kDeliveryOrder, kDOLine, kShipment, kShipmentLine, kNone };
  enum Request { kShip, kDeliver, kComplete };
  const auto table = [](Row r) {
    switch (r) {
      case kSalesOrder: return "sales_orders";
      case kDeliveryOrder: return "delivery_orders";
      case kDOLine: return "delivery_order_items";
      case kShipment: return "shipments";
      default: return "shipment_items";
    }
  };
  struct Case {
    Request request;
    Row held;     // the row another writer holds
    Row taken;    // a row the request already holds while it waits
    Row free;     // a row it has not taken yet
    Row changed;  // the row the holder changes
    std::string set;
    int status;
    std::string state;  // the delivery order afterwards
  };
  const Case cases[] = {
      {kShip, kSalesOrder, kNone, kDeliveryOrder, kDeliveryOrder, "status = 'cancelled'", 409,
       "cancelled 2.00/0.00/3.00"},
      {kShip, kDOLine, kDeliveryOrder, kNone, kDOLine,
       "shipped_quantity = 5, remaining_quantity = 0", 409, "partially_fulfilled 2.00/0.00/3.00"},
      {kDeliver, kSalesOrder, kNone, kDeliveryOrder, kDeliveryOrder, "status = 'cancelled'", 409,
       "cancelled 2.00/0.00/3.00"},
      {kDeliver, kShipment, kDOLine, kShipmentLine, kShipment, "status = 'cancelled'", 409,
       "partially_fulfilled 2.00/0.00/3.00"},
      {kDeliver, kShipmentLine, kDOLine, kNone, kNone, "", 200, "delivered 2.00/2.00/3.00"},
      {kComplete, kShipmentLine, kDOLine, kNone, kNone, "", 200, "completed 5.00/5.00/0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.request) + " " + table(c.held) + " " + c.set);
    const int64_t d = NewDO(R"([{"product_id":1,"quantity":5}])");
    const int64_t s = ShipLines(d, "1:2");
    const auto id_of = [&](Row r) -> int64_t {
      switch (r) {
        case kSalesOrder: return SalesOrderOf(d);
        case kDeliveryOrder: return d;
        case kDOLine: return Id("SELECT id FROM delivery_order_items WHERE delivery_order_id = " + std::to_string(d));
        case kShipment: return s;
        default: return Id("SELECT id FROM shipment_items WHERE shipment_id = " + std::to_string(s));
      }
    };
    const int64_t held = id_of(c.held);
    auto holder = pool_->Begin();
    holder->Exec(std::string("SELECT 1 FROM ") + table(c.held) + " WHERE id = $1 FOR UPDATE", held);
    bool waited = false;
    const Answer a = testdb::WhileHeld<Answer>(
        *pool_, *holder,
        [&] {
          switch (c.request) {
            case kShip: return Ship(d, R"({"items":[{"product_id":1,"shipped_quantity":1}]})");
            case kDeliver: return DeliverShipment(s);
            default: return Complete(d);
          }
        },
        [&] {
          if (c.taken != kNone) {
            EXPECT_TRUE(testdb::RowLocked(*pool_, table(c.taken), id_of(c.taken)));
          }
          if (c.free != kNone) {
            EXPECT_FALSE(testdb::RowLocked(*pool_, table(c.free), id_of(c.free)));
          }
          if (c.changed != kNone) {
            holder->Exec(std::string("UPDATE ") + table(c.changed) + " SET " + c.set + " WHERE id = $1",
                         id_of(c.changed));
          }
        },
        waited);
    EXPECT_TRUE(waited);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(DOState(d), c.state);
    EXPECT_EQ(Id("SELECT count(*) FROM shipments WHERE delivery_order_id = " + std::to_string(d)), 1);
  }
}

// A till sale locks its stock rows and then draws its numbers. A shipment
// takes every row it will change (the driver's collection sheet of a dispatch
// among them) before its first number: when another writer holds one of them,
// the shipment waits holding no counter, the holder (the row held, then "sm"
// drawn while the shipment waits) goes through, and both commit, neither
// ended as one half of a deadlock and run again.
TEST_F(Shipments, AShipmentWaitingForARowHoldsNoNumber) {
  const int64_t fleet = Id(
      "INSERT INTO fleet (plate_number, vehicle_name) VALUES ('B 9 RCE', 'Van') RETURNING id");
  const int64_t driver_a = TestDriver(*pool_, "Andi"), driver_b = TestDriver(*pool_, "Bayu");
  const auto dispatch_to = [&](int64_t driver) {
    return R"(,"dispatch":{"fleet_id":)" + std::to_string(fleet) + R"(,"driver_id":)" +
           std::to_string(driver) + "}";
  };
  struct Case {
    const char* name;
    std::string held;    // the holder's lock
    std::string first;   // the earlier shipment's dispatch, if any
    std::string second;  // the racing shipment's
  };
  const Case cases[] = {
      {"the stock row", "SELECT 1 FROM stocks WHERE product_id = 1 AND warehouse_id = 1 FOR UPDATE",
       "", ""},
      // Dispatched to a second driver: the sheet that holds the delivery
      // order alone moves to them.
      {"the collection sheet", "SELECT 1 FROM lhpp_groups FOR UPDATE", dispatch_to(driver_a),
       dispatch_to(driver_b)},
  };
  const std::string line = R"({"items":[{"product_id":1,"shipped_quantity":1}])";
  // The counters some other transaction holds, read beside the waiting request.
  const auto held_counters = [&] {
    auto probe = pool_->Begin();
    return std::string(
        probe
            ->QueryRow("SELECT COALESCE(string_agg(prefix, ',' ORDER BY prefix), '') FROM "
                       "document_number_sequences d WHERE NOT EXISTS (SELECT 1 FROM (SELECT "
                       "prefix, doc_date FROM document_number_sequences FOR UPDATE SKIP LOCKED) "
                       "f WHERE f.prefix = d.prefix AND f.doc_date = d.doc_date)")
            .Text(0));
  };
  const date::year_month_day today =
      timeutil::BusinessClock(cfg_.Timezone()).LocalDate(std::chrono::system_clock::now());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t d = NewDO();
    // The counters exist, so that a draw would lock a row the probe sees.
    ASSERT_EQ(Ship(d, line + c.first + "}").status, 201);
    auto holder = pool_->Begin();
    holder->Exec(c.held);
    // Neither side may have been ended as a deadlock and run again.
    const testdb::RetryWatch retries;
    std::string till_number;
    bool waited = false;
    const Answer a = testdb::WhileHeld<Answer>(
        *pool_, *holder, [&] { return Ship(d, line + c.second + "}"); },
        [&] {
          EXPECT_EQ(held_counters(), "");
          till_number = MovementNumber(today, seq::Next(*holder, "sm", today));
        },
        waited);
    EXPECT_EQ(retries.Retries(), std::vector<std::string>{});
    EXPECT_TRUE(waited);
    ASSERT_EQ(a.status, 201) << a.raw;
    ASSERT_FALSE(till_number.empty());
    EXPECT_LT(till_number, Text("SELECT movement_number FROM stock_movements WHERE reference_type "
                                "= 'shipment' AND reference_id = $1",
                                a.Data().at("id").as_int64()));
    if (!c.second.empty()) {
      EXPECT_EQ(Id("SELECT driver_id FROM lhpp_groups"), driver_b);
      EXPECT_EQ(Text("SELECT status FROM shipments WHERE id = $1", a.Data().at("id").as_int64()),
                "in_transit");
    }
  }
}

// ---- cancelled sales orders ----

// Holds the row of `table` in a session of its own, sends the requests one
// after another so that they queue for it in that order, then lets it go.
std::vector<Answer> QueuedBehind(database::Pool& pool, const std::string& table, int64_t id,
                                 const std::vector<std::function<Answer()>>& requests) {
  auto holder = pool.Begin();
  holder->Exec("SELECT 1 FROM " + table + " WHERE id = $1 FOR UPDATE", id);
  std::vector<Answer> out(requests.size());
  std::vector<std::thread> clients;
  {
    const testdb::NestedAcquire holding;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      clients.emplace_back([&, i] { out[i] = requests[i](); });
      testdb::WaitForLockWaiters(pool, {.sessions = static_cast<int64_t>(i + 1), .exactly = true});
    }
    holder->Commit();
  }
  for (auto& t : clients) t.join();
  return out;
}

const std::string kSalesOrderCancelled =
    "sales order sudah dibatalkan: delivery order ini tidak dapat dikirim, didispatch, atau "
    "diselesaikan";

// No goods leave, travel or get signed for on a cancelled sale: every write
// on its delivery order is refused with 409 and leaves nothing, and a sale
// whose goods already left cannot be cancelled.
TEST_F(Shipments, CancelledSalesOrdersMoveNoGoods) {
  const int64_t fleet =
      Id("INSERT INTO fleet (plate_number, vehicle_name) VALUES ('B 2 CNL', 'Van') RETURNING id");
  const std::string dispatch = R"(,"dispatch":{"fleet_id":)" + std::to_string(fleet) + "}";

  // Cancelled through the route before anything shipped.
  const int64_t d = NewDO(R"([{"product_id":1,"quantity":5}])");
  const std::string so = std::to_string(SalesOrderOf(d));
  Answer cancelled = Call("POST", "/api/v1/sales-orders/" + so + "/cancel", "", false);
  ASSERT_EQ(cancelled.status, 200) << cancelled.raw;
  // Cancelled before goods-out refused it: an order cancelled over a shipment
  // still waiting at the warehouse.
  const int64_t loaded = NewDO(R"([{"product_id":1,"quantity":5}])");
  const int64_t waiting = ShipLines(loaded, "1:2");
  pool_->Exec("UPDATE sales_orders SET status = 'cancelled' WHERE id = $1", SalesOrderOf(loaded));

  const std::string one = R"({"items":[{"product_id":1,"shipped_quantity":1}])";
  struct Case {
    std::string what;
    std::function<Answer()> request;
  };
  const std::vector<Case> cases = {
      {"ship", [&] { return Ship(d, one + "}"); }},
      {"ship and dispatch", [&] { return Ship(d, one + dispatch + "}"); }},
      {"ship more", [&] { return Ship(loaded, one + "}"); }},
      {"dispatch",
       [&] {
         return Call("POST", "/api/v1/delivery-orders/" + std::to_string(loaded) + "/dispatch",
                     R"({"shipment_id":)" + std::to_string(waiting) + R"(,"fleet_id":)" +
                         std::to_string(fleet) + "}");
       }},
      {"deliver the shipment", [&] { return DeliverShipment(waiting); }},
      {"complete the delivery order", [&] { return Complete(loaded); }},
  };
  const auto footprint = [&] {
    return Footprint() + "|" +
           std::string(pool_
                           ->QueryRow("SELECT (SELECT count(*) FROM dispatches) || '/' || "
                                      "(SELECT count(*) FROM payments) || '/' || (SELECT "
                                      "count(*) FROM lhpp_group_items)")
                           .Text(0));
  };
  const std::string before = footprint();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = c.request();
    EXPECT_EQ(a.status, 409) << a.raw;
    EXPECT_EQ(a.code, "BUSINESS_RULE_VIOLATION");
    EXPECT_EQ(a.message, kSalesOrderCancelled);
    EXPECT_EQ(footprint(), before);
  }
  EXPECT_EQ(Text("SELECT status FROM delivery_orders WHERE id = $1", loaded),
            "partially_fulfilled");

  // Goods on a shipment: the cancel answers as for a shipped order.
  const int64_t out = NewDO(R"([{"product_id":1,"quantity":5}])");
  ShipLines(out, "1:1");
  const std::string was = footprint();
  Answer refused = Call(
      "POST", "/api/v1/sales-orders/" + std::to_string(SalesOrderOf(out)) + "/cancel", "", false);
  EXPECT_EQ(refused.status, 409) << refused.raw;
  EXPECT_EQ(refused.message, "order cannot be cancelled");
  EXPECT_EQ(footprint(), was);
}

// A cancel and a shipment queued on the sales order: whichever goes first
// stands and the other is refused; never both.
TEST_F(Shipments, CancelRacingAShipmentLetsOneThrough) {
  for (const bool ship_first : {true, false}) {
    SCOPED_TRACE(ship_first ? "shipment first" : "cancel first");
    const int64_t d = NewDO(R"([{"product_id":1,"quantity":5}])");
    const int64_t so = SalesOrderOf(d);
    const std::string stock = Stock(1);
    const std::function<Answer()> ship = [&] {
      return Ship(d, R"({"items":[{"product_id":1,"shipped_quantity":5}]})");
    };
    const std::function<Answer()> cancel = [&] {
      return Call("POST", "/api/v1/sales-orders/" + std::to_string(so) + "/cancel", "", false);
    };
    const std::vector<Answer> a =
        QueuedBehind(*pool_, "sales_orders", so,
                     ship_first ? std::vector{ship, cancel} : std::vector{cancel, ship});
    const Answer& shipped = a[ship_first ? 0 : 1];
    const Answer& cancelled = a[ship_first ? 1 : 0];
    const std::string shipments = std::to_string(
        Id("SELECT count(*) FROM shipments WHERE delivery_order_id = " + std::to_string(d)));
    const std::string so_status = Text("SELECT status FROM sales_orders WHERE id = $1", so);
    if (ship_first) {
      EXPECT_EQ(shipped.status, 201) << shipped.raw;
      EXPECT_EQ(cancelled.status, 409) << cancelled.raw;
      EXPECT_EQ(cancelled.message, "order cannot be cancelled");
      EXPECT_EQ(shipments, "1");
      EXPECT_NE(so_status, "cancelled");
    } else {
      EXPECT_EQ(cancelled.status, 200) << cancelled.raw;
      EXPECT_EQ(shipped.status, 409) << shipped.raw;
      EXPECT_EQ(shipped.message, kSalesOrderCancelled);
      EXPECT_EQ(shipments, "0");
      EXPECT_EQ(so_status, "cancelled");
      // Nothing left the warehouse and the reservation went back.
      EXPECT_EQ(Stock(1), stock.substr(0, stock.find('/')) + "/0.0000");
    }
  }
}

// ---- cash on delivery ----

// A cash-on-delivery order of one line, shipped and dispatched to a driver,
// which files its delivery order on a collection sheet.
struct CODOrder {
  int64_t d = 0, so = 0, shipment = 0, sheet = 0, invoice = 0;
  std::string total;
};

class CashOnDelivery : public Shipments {
 protected:
  CODOrder NewCOD() {
    if (driver_ == 0) {
      driver_ = TestDriver(*pool_, "Dedi");
      fleet_ =
          Id("INSERT INTO fleet (plate_number, vehicle_name) VALUES ('B 3 COD', 'Van') "
             "RETURNING id");
    }
    CODOrder o;
    o.d = NewDO(R"([{"product_id":1,"quantity":4}])", "[Metode: COD]");
    o.so = SalesOrderOf(o.d);
    const Answer a =
        Ship(o.d, R"({"items":[{"product_id":1,"shipped_quantity":4}],)"
                  R"("dispatch":{"fleet_id":)" +
                      std::to_string(fleet_) + R"(,"driver_id":)" + std::to_string(driver_) + "}}");
    EXPECT_EQ(a.status, 201) << a.raw;
    o.shipment = a.Data().at("id").as_int64();
    o.sheet = Id("SELECT group_id FROM lhpp_group_items WHERE delivery_order_id = " +
                 std::to_string(o.d));
    o.invoice = Id("SELECT id FROM invoices WHERE sales_order_id = " + std::to_string(o.so));
    o.total = Text("SELECT total_amount::text FROM invoices WHERE id = $1", o.invoice);
    return o;
  }
  Answer Collect(const CODOrder& o, const std::string& amount) {
    return Call("POST", "/api/v1/lhpp/" + std::to_string(o.sheet) + "/payments",
                R"({"do_id":)" + std::to_string(o.d) + R"(,"amount":")" + amount + "\"}");
  }
  // count amount-sum methods of the invoice's payments.
  std::string Payments(const CODOrder& o) {
    return Text(
        "SELECT count(*) || ' ' || COALESCE(sum(amount), 0) || ' ' || "
        "COALESCE(string_agg(DISTINCT payment_method, ','), '-') FROM payments WHERE "
        "payable_type = 'App\\Models\\Invoice' AND payable_id = $1",
        o.invoice);
  }
  // The invoice and the order, each status paid/remaining.
  std::string Money(const CODOrder& o) {
    return Text(
        "SELECT i.status || ' ' || i.paid_amount || '/' || i.remaining_amount || ' ' || "
        "so.status || ' ' || so.paid_amount || '/' || so.remaining_amount FROM invoices "
        "i JOIN sales_orders so ON so.id = i.sales_order_id WHERE i.id = $1",
        o.invoice);
  }
  std::string Settled(const CODOrder& o) {
    return "paid " + o.total + "/0.00 delivered " + o.total + "/0.00";
  }
  static std::string Field(const json::object& o, const char* key) {
    return o.contains(key) ? std::string(o.at(key).as_string()) : std::string("-");
  }
  json::object Sheet(const CODOrder& o) {
    const Answer a = Call("GET", "/api/v1/lhpp/" + std::to_string(o.sheet), "", false);
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.Data().as_object();
  }
  // The invoice's rows in the undeposited list.
  int Undeposited(const CODOrder& o) {
    const Answer a = Call("GET", "/api/v1/warehouse-deposits/undeposited-payments", "", false);
    EXPECT_EQ(a.status, 200) << a.raw;
    int n = 0;
    if (!a.Data().is_array()) return n;  // an empty list is answered as null
    for (const auto& row : a.Data().as_array()) {
      if (row.at("invoice_id").as_int64() == o.invoice) ++n;
    }
    return n;
  }
  // The sheet, the undeposited list and a deposit all see the one payment,
  // and it is deposited once.
  void SeenAndDepositedOnce(const CODOrder& o) {
    const json::object sheet = Sheet(o);
    EXPECT_EQ(Field(sheet, "total_sisa"), "0");
    EXPECT_EQ(Field(sheet, "status"), "lunas");
    EXPECT_EQ(Field(sheet, "deposit_status"), "belum_disetor");
    EXPECT_EQ(Undeposited(o), 1);
    const int64_t payment =
        Id("SELECT max(id) FROM payments WHERE payable_id = " + std::to_string(o.invoice));
    const std::string body =
        R"({"warehouse_id":1,"payment_ids":[)" + std::to_string(payment) + "]}";
    const Answer first = Call("POST", "/api/v1/warehouse-deposits", body);
    EXPECT_EQ(first.status, 201) << first.raw;
    EXPECT_GE(Call("POST", "/api/v1/warehouse-deposits", body).status, 400);
    EXPECT_EQ(Undeposited(o), 0);
    EXPECT_EQ(Field(Sheet(o), "deposit_status"), "pending");
    EXPECT_EQ(Id("SELECT count(*) FROM payments WHERE deposit_id IS NOT NULL AND payable_id = " +
                 std::to_string(o.invoice)),
              1);
  }

  int64_t driver_ = 0, fleet_ = 0;
};

// The driver's cash is one payment whichever of delivery and collection
// comes first; the invoice is paid once and the order agrees.
TEST_F(CashOnDelivery, TheCashIsOnePaymentWhicheverStepComesFirst) {
  enum Delivery { kShipment, kWholeOrder };
  struct Case {
    std::string what;
    bool collect_first;
    Delivery how;
  };
  const Case cases[] = {
      {"shipment delivered, then collected", false, kShipment},
      {"order completed, then collected", false, kWholeOrder},
      {"collected, then shipment delivered", true, kShipment},
      {"collected, then order completed", true, kWholeOrder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CODOrder o = NewCOD();
    const auto deliver = [&] {
      const Answer a = c.how == kShipment ? DeliverShipment(o.shipment) : Complete(o.d);
      EXPECT_EQ(a.status, 200) << a.raw;
    };
    if (c.collect_first) {
      const Answer a = Collect(o, o.total);
      EXPECT_EQ(a.status, 200) << a.raw;
      deliver();
    } else {
      deliver();
      EXPECT_EQ(Payments(o), "1 " + o.total + " cash");
      // The cash is already in: a second recording is refused, nothing written.
      const Answer again = Collect(o, o.total);
      EXPECT_EQ(again.status, 422) << again.raw;
      EXPECT_EQ(again.message, "nominal melebihi sisa tagihan DO ini");
    }
    EXPECT_EQ(Payments(o), "1 " + o.total + " cash");
    EXPECT_EQ(Money(o), Settled(o));
    SeenAndDepositedOnce(o);
  }

  // Part collected on the road: the delivery records only the rest.
  const CODOrder part = NewCOD();
  ASSERT_EQ(Collect(part, "1000").status, 200);
  ASSERT_EQ(DeliverShipment(part.shipment).status, 200);
  EXPECT_EQ(Payments(part), "2 " + part.total + " cash");
  EXPECT_EQ(Money(part), Settled(part));
  EXPECT_EQ(Text("SELECT string_agg(reference_number || ' ' || notes, ';' ORDER BY id) FROM "
                 "payments WHERE payable_id = $1 AND notes LIKE 'Bayar di tempat%'",
                 part.invoice),
            Text("SELECT do_number || ' Bayar di tempat \u2014 ' || do_number FROM "
                 "delivery_orders WHERE id = $1",
                 part.d));
}

// Delivery and collection queued on the sales order in either order: one
// payment, the invoice paid once, one deposit.
TEST_F(CashOnDelivery, DeliveryRacingCollectionPaysOnce) {
  for (const bool deliver_first : {true, false}) {
    SCOPED_TRACE(deliver_first ? "delivery first" : "collection first");
    const CODOrder o = NewCOD();
    const std::function<Answer()> deliver = [&] { return DeliverShipment(o.shipment); };
    const std::function<Answer()> collect = [&] { return Collect(o, o.total); };
    const std::vector<Answer> a =
        QueuedBehind(*pool_, "sales_orders", o.so,
                     deliver_first ? std::vector{deliver, collect} : std::vector{collect, deliver});
    const Answer& delivered = a[deliver_first ? 0 : 1];
    const Answer& collected = a[deliver_first ? 1 : 0];
    EXPECT_EQ(delivered.status, 200) << delivered.raw;
    if (deliver_first) {
      EXPECT_EQ(collected.status, 422) << collected.raw;
      EXPECT_EQ(collected.message, "invoice is not payable");
    } else {
      EXPECT_EQ(collected.status, 200) << collected.raw;
    }
    EXPECT_EQ(Payments(o), "1 " + o.total + " cash");
    EXPECT_EQ(Money(o), Settled(o));
    SeenAndDepositedOnce(o);
  }
}

}  // namespace
}  // namespace app
