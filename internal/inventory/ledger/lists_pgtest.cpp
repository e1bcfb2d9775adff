// The stock list and the movement list through their handlers, with the
// signed-in user and the store scope put on the request as authentication
// would.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/auth/context.hpp"
#include "internal/auth/scope.hpp"
#include "internal/inventory/ledger/handler.hpp"
#include "internal/inventory/testsupport.hpp"

namespace inventory {
namespace {

using testing::DBTest;

// Holds one handler answer: the status and the parsed JSON body. The tests read the body with
// at(), which throws on a missing key, so an answer of the wrong shape fails the test instead of
// being passed over.
struct ListAnswer {
  int status = 0;
  boost::json::value body;
  // Keeps the order of the page, so comparing the result checks the sorting as well as which
  // products were let in. An answer without "data" makes at() throw, which is why tests assert the
  // status first.
  std::vector<std::string> Codes() const {  // product codes of a stock page
    std::vector<std::string> out;
    for (const auto& l : body.at("data").as_array()) {
      out.emplace_back(l.at("product_code").as_string());
    }
    return out;
  }
};

// Drives both list handlers directly, without a server or routing. Get builds the request, adds
// the user and the store scope, calls one handler and parses what it wrote; the derived fixtures
// supply the rows.
class Lists : public DBTest {
 protected:
  void SetUp() override {
    DBTest::SetUp();
    // A skip inside DBTest::SetUp returns from that function only, so each derived SetUp has to
    // check again before it touches the service or the database.
    if (IsSkipped()) return;
    handler_ = std::make_shared<Handler>(service_);
  }

  // As user (role, overrides), optionally restricted to stores.
  ListAnswer Get(bool stock, const std::string& query, int64_t user_id, const std::string& role,
             std::optional<std::string> perms = std::nullopt,
             std::optional<std::vector<int64_t>> stores = std::nullopt) {
    // An absent perms goes to Caller as no override of the role. For stores, absent and empty
    // differ: absent leaves the caller unrestricted, while an empty list restricts the caller to
    // no outlet at all.
    httpserver::Request req;
    req.method = "GET";
    req.raw_query = query;
    req.request_id = "req-1";
    Context c = Caller(user_id, role, std::move(perms));
    // The const cast is there because the user from Caller's context is read-only, while the
    // request takes a pointer to a plain User. User and scope must both be on the request before
    // the handler runs.
    auth::ToContext(req, std::const_pointer_cast<auth::User>(c.user), 0);
    auth::WithStoreScope(req, auth::NewStoreScope(std::move(stores)));
    httpserver::Response res;
    if (stock) {
      handler_->ListStock(req, res);
    } else {
      handler_->ListMovements(req, res);
    }
    ListAnswer a;
    a.status = res.status;
    // Parsing throws when the body is not JSON, so error answers must be JSON too for a test to
    // get as far as its own checks.
    a.body = boost::json::parse(res.body);
    return a;
  }

  std::shared_ptr<Handler> handler_;
};

// Seeds two real outlets, WA and WB, and three warehouses that each miss one part of the outlet
// rule, with products chosen for the edge cases of the low-stock and cost rules. The expected
// totals in the tests depend on these exact rows.
class StockList : public Lists {
 protected:
  void SetUp() override {
    Lists::SetUp();
    if (IsSkipped()) return;
    wa_ = Outlet("WA");
    wb_ = Outlet("WB");
    Store("S-WB2", wb_);    // a second active store names WB
    wc_ = Warehouse("WC");  // central: no store
    wi_ = Warehouse("WI", false);
    Store("S-WI", wi_);  // active store, inactive warehouse
    ws_ = Warehouse("WS");
    Store("S-WS", ws_, false);  // only an inactive store names it

    // The arguments after the code are the minimum stock and the purchase price. P-AIR has minimum
    // 5 and price 1000, so its 7 pieces over all outlets are not low, but the 3 in WA alone are.
    air_ = Product("P-AIR", "5", "1000");
    beras_ = Product("P-BERAS", "0", "250.50");
    kosong_ = Product("P-KOSONG", "0", "10");
    int64_t gone = Product("P-GONE");
    pool_->Exec("UPDATE products SET deleted_at = now() WHERE id = $1", gone);
    Product("P-NOCAT", "0", "99", false);
    // An inactive product stays in the list, unlike a deleted one. Its minimum of -1 lets the
    // tests tell "zero stock" from "low stock", since 0 is above -1.
    int64_t off = Product("P-OFF", "-1", "1");
    pool_->Exec("UPDATE products SET is_active = false WHERE id = $1", off);

    // Only the 3 in WA and the 4 in WB may count for P-AIR. The 100, 50 and 60 in the other
    // warehouses are large so that a broken outlet rule shows up at once in the total of 7.
    SetStock(air_, wa_, "3");
    SetStock(air_, wb_, "4", "1");
    SetStock(air_, wc_, "100");
    SetStock(air_, wi_, "50");
    SetStock(air_, ws_, "60");
    // A negative row reads differently in the two views: it adds 0 to the total over all outlets,
    // but shows as -3 when WA is listed alone.
    SetStock(beras_, wa_, "-3");
    SetStock(gone, wa_, "9");

    admin_id_ = UserRow("admin@example.com", "admin");
    clerk_id_ = UserRow("clerk@example.com", "warehouse");
    // Outlet("WB") also made the store S-WB. The clerk's scope is built from this store id, not
    // from the warehouse id.
    clerk_store_ = pool_->QueryRow("SELECT id FROM stores WHERE code = 'S-WB'").Int64(0);
  }
  ListAnswer Admin(const std::string& q) { return Get(true, q, admin_id_, "admin"); }
  // A clerk bound to store S-WB who may view stock but not costs, so answers come from warehouse
  // WB and carry no price keys.
  ListAnswer Clerk(const std::string& q) {
    return Get(true, q, clerk_id_, "warehouse", R"({"inventory.stock.view": true})",
               std::vector<int64_t>{clerk_store_});
  }
  // Returns a reference into the given answer, so the answer must be kept in a variable for as
  // long as the line is used.
  const boost::json::object& Line(const ListAnswer& a, const std::string& code) {
    for (const auto& l : a.body.at("data").as_array()) {
      if (l.at("product_code") == code.c_str()) return l.as_object();
    }
    ADD_FAILURE() << "no line " << code;
    // A static empty object gives the failure path something valid to return. A later at() on it
    // throws, which ends the test after the recorded failure.
    static const boost::json::object kNone;
    return kNone;
  }

  int64_t wa_ = 0, wb_ = 0, wc_ = 0, wi_ = 0, ws_ = 0;
  int64_t air_ = 0, beras_ = 0, kosong_ = 0;
  int64_t admin_id_ = 0, clerk_id_ = 0, clerk_store_ = 0;
};

TEST_F(StockList, AllOutletsCountsOutletRowsOnceWithCostFields) {
  ListAnswer a = Admin("");
  ASSERT_EQ(a.status, 200) << boost::json::serialize(a.body);
  // Name order; deleted products and products without a category are left out.
  EXPECT_EQ(a.Codes(), (std::vector<std::string>{"P-AIR", "P-BERAS", "P-KOSONG", "P-OFF"}));
  const auto& air = Line(a, "P-AIR");
  EXPECT_EQ(air.at("quantity"), "7");  // WA and WB only, WB once
  EXPECT_EQ(air.at("reserved_quantity"), "1");
  EXPECT_EQ(air.at("unit_symbol"), "btl");
  EXPECT_EQ(air.at("category_name"), "Minuman");
  EXPECT_EQ(air.at("is_low_stock"), false);
  EXPECT_EQ(air.at("purchase_price"), "1000");
  EXPECT_EQ(air.at("hpp"), "1000");
  // Quantity times purchase price: 7 x 1000.
  EXPECT_EQ(air.at("value"), "7000");
  EXPECT_EQ(air.at("outlets").as_array().size(), 2u);
  // The breakdown has no fixed order, so each entry is matched by its warehouse id and not by its
  // position.
  for (const auto& ol : air.at("outlets").as_array()) {
    if (ol.at("warehouse_id") == wb_) {
      EXPECT_EQ(ol.at("warehouse_name"), "Gudang WB");
      EXPECT_EQ(ol.at("quantity"), "4");
      EXPECT_EQ(ol.at("reserved_quantity"), "1");
    } else {
      EXPECT_EQ(ol.at("warehouse_id"), wa_);
    }
  }
  const auto& beras = Line(a, "P-BERAS");
  EXPECT_EQ(beras.at("quantity"), "0");  // a negative row counts as zero
  EXPECT_EQ(beras.at("outlets").at(0).at("quantity"), "-3");
  EXPECT_EQ(beras.at("is_low_stock"), true);
  EXPECT_EQ(beras.at("value"), "0");
  const auto& kosong = Line(a, "P-KOSONG");
  // P-KOSONG has no stock row anywhere: the quantity falls back to 0, the outlets key is left out,
  // and 0 <= 0 makes it low.
  EXPECT_EQ(kosong.at("quantity"), "0");
  EXPECT_FALSE(kosong.contains("outlets"));
  EXPECT_EQ(kosong.at("is_low_stock"), true);
  EXPECT_EQ(Line(a, "P-OFF").at("is_active"), false);
  EXPECT_EQ(Line(a, "P-OFF").at("is_low_stock"), false);  // 0 > -1

  // Comparing the serialized text checks the key order and the number types along with the values.
  EXPECT_EQ(boost::json::serialize(a.body.at("meta").at("pagination")),
            R"({"current_page":1,"per_page":20,"total":4,"last_page":1})");
  // The summary also counts the product without a category.
  EXPECT_EQ(boost::json::serialize(a.body.at("meta").at("summary")),
            R"({"total_products":5,"total_qty":"7","total_value":"7000","low_stock":4})");

  // Without inventory.cost.view: no cost keys anywhere.
  ListAnswer plain = Get(true, "", clerk_id_, "warehouse", R"({"inventory.stock.view": true})");
  for (const auto& l : plain.body.at("data").as_array()) {
    for (const char* key : {"purchase_price", "hpp", "value"}) {
      EXPECT_FALSE(l.as_object().contains(key)) << key;
    }
  }
  EXPECT_FALSE(plain.body.at("meta").at("summary").as_object().contains("total_value"));
  ListAnswer cost = Get(true, "", clerk_id_, "warehouse",
                    R"({"inventory.stock.view": true, "inventory.cost.view": true})");
  EXPECT_EQ(Line(cost, "P-AIR").at("hpp"), "1000");
}

// With one warehouse asked for, quantities are neither summed nor raised to zero, and each line
// carries exactly one outlet entry, made up with zeros where no stock row exists.
TEST_F(StockList, SingleWarehouseShowsRowsAsStored) {
  ListAnswer a = Admin("warehouse_id=" + std::to_string(wa_));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.Codes(), (std::vector<std::string>{"P-AIR", "P-BERAS", "P-KOSONG", "P-OFF"}));
  EXPECT_EQ(Line(a, "P-AIR").at("quantity"), "3");
  EXPECT_EQ(Line(a, "P-BERAS").at("quantity"), "-3");
  const auto& kosong = Line(a, "P-KOSONG");
  EXPECT_EQ(boost::json::serialize(kosong.at("outlets")),
            R"([{"warehouse_id":)" + std::to_string(wa_) +
                R"(,"warehouse_name":"Gudang WA","quantity":"0","reserved_quantity":"0"}])");
  // The quantity is 3 + (-3) = 0, yet the value is 3 x 1000 - 3 x 250.50 = 2248.5. All five
  // products are low: P-AIR with 3 <= 5, P-BERAS with -3 <= 0, and the other three for want of a
  // row.
  EXPECT_EQ(boost::json::serialize(a.body.at("meta").at("summary")),
            R"({"total_products":5,"total_qty":"0","total_value":"2248.5","low_stock":5})");

  // Warehouses that are no outlet give nothing, with zeros in the summary.
  for (int64_t w : {wc_, wi_, ws_, int64_t{999999}}) {
    SCOPED_TRACE(w);
    ListAnswer none = Admin("warehouse_id=" + std::to_string(w));
    EXPECT_EQ(none.body.at("data").as_array().size(), 0u);
    EXPECT_EQ(none.body.at("meta").at("pagination").at("total"), 0);
    EXPECT_EQ(boost::json::serialize(none.body.at("meta").at("summary")),
              R"({"total_products":0,"total_qty":"0","total_value":"0","low_stock":0})");
  }
}

TEST_F(StockList, RestrictedCallersSeeOneOwnWarehouse) {
  ListAnswer own = Clerk("");
  EXPECT_EQ(Line(own, "P-AIR").at("quantity"), "4");  // WB, the clerk's only outlet
  EXPECT_EQ(Line(own, "P-AIR").at("outlets").as_array().size(), 1u);
  // Asking for a warehouse outside the scope gives an empty page, not the clerk's own rows. The
  // summary has no total_value because the clerk lacks the cost permission.
  ListAnswer other = Clerk("warehouse_id=" + std::to_string(wa_));
  EXPECT_EQ(other.body.at("data").as_array().size(), 0u);
  EXPECT_EQ(boost::json::serialize(other.body.at("meta").at("summary")),
            R"({"total_products":0,"total_qty":"0","low_stock":0})");
  // Every membership inactive: restricted to nothing.
  ListAnswer nothing = Get(true, "", clerk_id_, "warehouse", R"({"inventory.stock.view": true})",
                       std::vector<int64_t>{});
  EXPECT_EQ(nothing.body.at("meta").at("pagination").at("total"), 0);
}

TEST_F(StockList, FiltersPagingAndSort) {
  // The twin gets P-AIR's name but a higher id, so wherever the sort value and the name are equal
  // only the id tie-breaker decides.
  int64_t twin = Product("P-TWIN");
  pool_->Exec("UPDATE products SET name = 'Produk P-AIR' WHERE id = $1", twin);
  struct Case {
    const char* query;
    std::vector<std::string> codes;
    int64_t per_page;
  };
  // Only low_stock=1 turns the filter on; "true" is ignored. sort_by wins over the combined sort
  // parameter, the direction is trimmed and case-blind, and an unknown one such as "down" means
  // ascending. Sizes above 1000 are cut to 1000, sizes below 1 become 20, and a negative page is
  // the first page. With qty:desc P-AIR leads with 7 and the rest, all at 0, follow by name.
  const Case cases[] = {
      // Same name: higher id first.
      {"", {"P-TWIN", "P-AIR", "P-BERAS", "P-KOSONG", "P-OFF"}, 20},
      // No outlet row counts as low for the filter, whatever min_stock says.
      {"low_stock=1", {"P-TWIN", "P-BERAS", "P-KOSONG", "P-OFF"}, 20},
      {"low_stock=true", {"P-TWIN", "P-AIR", "P-BERAS", "P-KOSONG", "P-OFF"}, 20},
      {"search=beR", {"P-BERAS"}, 20},
      {"sort=qty:desc", {"P-AIR", "P-TWIN", "P-BERAS", "P-KOSONG", "P-OFF"}, 20},
      {"sort=qty:desc&sort_by=name&sort_dir=%20DESC%20",
       {"P-OFF", "P-KOSONG", "P-BERAS", "P-TWIN", "P-AIR"},
       20},
      {"sort_by=code&sort_dir=down", {"P-AIR", "P-BERAS", "P-KOSONG", "P-OFF", "P-TWIN"}, 20},
      {"sort_by=hpp&sort_dir=desc", {"P-AIR", "P-BERAS", "P-KOSONG", "P-OFF", "P-TWIN"}, 20},
      {"sort_by=is_low_stock&sort_dir=desc",
       {"P-TWIN", "P-BERAS", "P-KOSONG", "P-AIR", "P-OFF"},
       20},
      {"per_page=2&page=2", {"P-BERAS", "P-KOSONG"}, 2},
      {"per_page=5000", {"P-TWIN", "P-AIR", "P-BERAS", "P-KOSONG", "P-OFF"}, 1000},
      {"per_page=0", {"P-TWIN", "P-AIR", "P-BERAS", "P-KOSONG", "P-OFF"}, 20},
      {"per_page=-4&page=-1", {"P-TWIN", "P-AIR", "P-BERAS", "P-KOSONG", "P-OFF"}, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ListAnswer a = Admin(c.query);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.Codes(), c.codes);
    EXPECT_EQ(a.body.at("meta").at("pagination").at("per_page"), c.per_page);
  }
  // hpp without the cost permission sorts by name, keeping the direction.
  ListAnswer plain = Get(true, "sort_by=hpp&sort_dir=desc", clerk_id_, "warehouse",
                     R"({"inventory.stock.view": true})");
  // P-TWIN stays ahead of P-AIR although the names now run backwards, since the id tie-breaker
  // does not follow the direction.
  EXPECT_EQ(plain.Codes(),
            (std::vector<std::string>{"P-OFF", "P-KOSONG", "P-BERAS", "P-TWIN", "P-AIR"}));
  // The low-stock count follows the same admission as the page.
  EXPECT_EQ(Admin("low_stock=1").body.at("meta").at("pagination").at("total"), 4);
}

// ---- movements ----

class MovementList : public Lists {
 protected:
  void SetUp() override {
    Lists::SetUp();
    if (IsSkipped()) return;
    w1_ = Outlet("W1");
    w2_ = Outlet("W2");
    p_ = Product("P-1");
    q_ = Product("P-2");
    admin_id_ = UserRow("admin@example.com", "admin");
    // Times in UTC; Asia/Jakarta is seven hours ahead.
    Add("SM-A", p_, w1_, "stock_in", "0", "10", "2024-03-01 10:00:00+00", std::nullopt, {}, "");
    Add("SM-B", p_, w1_, "stock_out", "10", "6", "2024-03-01 23:30:00+00", "shipment", 42, "");
    Add("SM-C", q_, w2_, "transfer_in", "0", "5", "2024-03-02 12:00:00+00", "stock_transfer", 7,
        "kiriman 42 dus");
    Add("SM-D", q_, w2_, "opname", "5", "5", "2024-03-03 01:00:00+00", "stock_opname", 3, "");
  }
  // Inserts straight into the table, because the tests need a chosen created_at. Empty notes are
  // stored as NULL.
  void Add(const std::string& number, int64_t p, int64_t w, const std::string& type,
           const std::string& before, const std::string& after, const std::string& at,
           std::optional<std::string> ref_type, std::optional<int64_t> ref_id,
           const std::string& notes) {
    // The stored quantity is the size of the change without its sign: 10 to 6 gives 4. Before and
    // after carry the direction.
    auto qty = (decimal::Decimal::Parse(after) - decimal::Decimal::Parse(before)).Abs();
    pool_->Exec(
        "INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, "
        "quantity, quantity_before, quantity_after, reference_type, reference_id, notes, "
        "created_at) VALUES ($1, $2, $3, $4, $5::numeric, $6::numeric, $7::numeric, $8, $9, "
        "NULLIF($10, ''), $11::timestamptz)",
        number, p, w, type, qty.String(), before, after, ref_type, ref_id, notes, at);
  }
  ListAnswer Admin(const std::string& q) { return Get(false, q, admin_id_, "admin"); }
  static std::vector<std::string> Numbers(const ListAnswer& a) {
    std::vector<std::string> out;
    for (const auto& m : a.body.at("data").as_array()) {
      out.emplace_back(m.at("movement_number").as_string());
    }
    return out;
  }

  int64_t w1_ = 0, w2_ = 0, p_ = 0, q_ = 0, admin_id_ = 0;
};

TEST_F(MovementList, FiltersByJakartaDaysAndSearches) {
  struct Case {
    const char* query;
    std::vector<std::string> numbers;
  };
  // A Jakarta day starts at 17:00 UTC the day before. So date_to=2024-03-01 ends at 17:00 UTC on
  // the 1st, which keeps SM-A (10:00) and drops SM-B (23:30). A reversed range is empty, not an
  // error, and product_id=0 means no filter. Text matches part of a field in any case, while a
  // reference id must match whole.
  const Case cases[] = {
      {"", {"SM-D", "SM-C", "SM-B", "SM-A"}},
      // 23:30 UTC on the 1st is the 2nd in Jakarta.
      {"date_from=2024-03-02", {"SM-D", "SM-C", "SM-B"}},
      {"date_to=2024-03-01", {"SM-A"}},
      {"date_from=2024-03-02&date_to=2024-03-02", {"SM-C", "SM-B"}},
      {"date_from=2024-03-03&date_to=2024-03-01", {}},
      {"product_id=0&type=stock_out", {"SM-B"}},
      {"type=nonsense", {}},
      {"search=42", {"SM-C", "SM-B"}},  // notes, and reference id 42
      {"q=stock_transfer", {"SM-C"}},
      {"search=sm-a", {"SM-A"}},
      {"search=produk%20p-2", {"SM-D", "SM-C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ListAnswer a = Admin(c.query);
    ASSERT_EQ(a.status, 200) << boost::json::serialize(a.body);
    EXPECT_EQ(Numbers(a), c.numbers);
    // The total comes from a count query of its own, so this checks that it filters just as the
    // page does.
    EXPECT_EQ(a.body.at("meta").at("pagination").at("total"),
              static_cast<int64_t>(c.numbers.size()));
  }
  ListAnswer by_product =
      Admin("product_id=" + std::to_string(p_) + "&warehouse_id=" + std::to_string(w1_));
  EXPECT_EQ(Numbers(by_product), (std::vector<std::string>{"SM-B", "SM-A"}));
}

TEST_F(MovementList, RowsAndSummary) {
  ListAnswer a = Admin("per_page=2");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(Numbers(a), (std::vector<std::string>{"SM-D", "SM-C"}));
  const auto& d = a.body.at("data").at(0).as_object();
  EXPECT_EQ(d.at("direction"), "in");  // equal quantities list as in
  EXPECT_EQ(d.at("product_name"), "Produk P-2");
  EXPECT_EQ(d.at("product_code"), "P-2");
  EXPECT_EQ(d.at("warehouse_name"), "Gudang W2");
  EXPECT_EQ(d.at("created_at"), "2024-03-03T01:00:00Z");
  EXPECT_TRUE(d.at("notes").is_null());
  // Index 2 in the newest-first order is SM-B, which went from 10 to 6.
  EXPECT_EQ(Admin("").body.at("data").at(2).at("direction"), "out");
  // Totals over every matching movement, not just the page.
  EXPECT_EQ(boost::json::serialize(a.body.at("meta").at("summary")),
            R"({"total_in":"15","total_out":"4","total":4})");
  EXPECT_EQ(boost::json::serialize(a.body.at("meta").at("pagination")),
            R"({"current_page":1,"per_page":2,"total":4,"last_page":2})");
  // Here a size above the limit of 100 falls back to 20, unlike the stock list, which cuts a large
  // size down to its own limit.
  for (const char* q : {"per_page=101", "per_page=0", "per_page=x"}) {
    EXPECT_EQ(Admin(q).body.at("meta").at("pagination").at("per_page"), 20) << q;
  }
  EXPECT_EQ(Admin("per_page=100").body.at("meta").at("pagination").at("per_page"), 100);
}

TEST_F(MovementList, ImpossibleDatesAnswer400) {
  struct Case {
    const char* query;
    const char* message;
  };
  // The date must exist in the calendar, as 30 February and 29 February 2023 do not, and must have
  // two-digit month and day. The message names the parameter at fault.
  const Case cases[] = {
      {"date_from=2024-02-30", "date_from must be YYYY-MM-DD"},
      {"date_to=2023-02-29", "date_to must be YYYY-MM-DD"},
      {"date_from=2024-3-1", "date_from must be YYYY-MM-DD"},
      {"date_from=yesterday", "date_from must be YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ListAnswer a = Admin(c.query);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body.at("error").at("code"), "VALIDATION_ERROR");
    EXPECT_EQ(a.body.at("error").at("message"), c.message);
  }
  // 2024 is a leap year, so the check does not simply refuse every 29 February.
  EXPECT_EQ(Admin("date_from=2024-02-29").status, 200);
}

TEST_F(MovementList, RestrictedCallersSeeTheirOutletsOnly) {
  int64_t clerk = UserRow("clerk@example.com", "warehouse");
  const std::string perms = R"({"inventory.movements.view": true})";
  int64_t s1 = pool_->QueryRow("SELECT id FROM stores WHERE code = 'S-W1'").Int64(0);
  ListAnswer own = Get(false, "", clerk, "warehouse", perms, std::vector<int64_t>{s1});
  EXPECT_EQ(Numbers(own), (std::vector<std::string>{"SM-B", "SM-A"}));
  // Only the W1 movements count: SM-A brought 10 in and SM-B took 4 out. The scope narrows the
  // summary as well as the page.
  EXPECT_EQ(boost::json::serialize(own.body.at("meta").at("summary")),
            R"({"total_in":"10","total_out":"4","total":2})");
  const std::string zeros = R"({"total_in":"0","total_out":"0","total":0})";
  ListAnswer outside = Get(false, "warehouse_id=" + std::to_string(w2_), clerk, "warehouse", perms,
                       std::vector<int64_t>{s1});
  // A warehouse outside the scope answers 200 with nothing in it, not 403, and the summary still
  // has all its keys with zeros.
  EXPECT_EQ(outside.status, 200);
  EXPECT_EQ(Numbers(outside), std::vector<std::string>{});
  EXPECT_EQ(boost::json::serialize(outside.body.at("meta").at("summary")), zeros);
  ListAnswer none = Get(false, "", clerk, "warehouse", perms, std::vector<int64_t>{});
  EXPECT_EQ(none.body.at("meta").at("pagination").at("total"), 0);
  EXPECT_EQ(boost::json::serialize(none.body.at("meta").at("summary")), zeros);
}

}  // namespace
}  // namespace inventory
