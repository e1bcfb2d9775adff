// The purchase-order list, the print route and the print-once stamp.
#include <atomic>
#include <regex>
#include <thread>

#include "internal/purchasing/testsupport_pg.hpp"

namespace purchasing::testing {
namespace {

using boost::json::array;
using boost::json::object;

// Four orders, ids ascending A < B < C < D:
//   A  PT Sumber Makmur  total 300  expected 2026-02-10
//   B  CV Tani Jaya      total 100  no expected date
//   C  PT Sumber Makmur  total 200  expected 2026-02-07
//   D  CV Tani Jaya      total 300  expected 2026-02-20
class PurchaseOrderList : public PurchasingDB {
 protected:
  void SetUp() override {
    PurchasingDB::SetUp();
    // A skip raised in the base SetUp only ends that function, so it has to be checked here before
    // any order is created.
    if (IsSkipped()) return;
    // Quantity is 1 and no tax is sent, so an order's total equals its price. A null expected date
    // leaves the base body's dates untouched.
    auto order = [&](int64_t supplier, const char* price, const char* expected) {
      return CreateID(BodyWith({Line(product_, "1", price)}, [&](object& o) {
        o["supplier_id"] = supplier;
        if (expected) o["expected_date"] = expected;
      }));
    };
    // Creation order fixes the ids, and the id breaks ties in the sort cases; swapping these calls
    // changes the expected lists.
    a_ = order(supplier_, "300", "2026-02-10");
    b_ = order(other_supplier_, "100", nullptr);
    c_ = order(supplier_, "200", "2026-02-07");
    d_ = order(other_supplier_, "300", "2026-02-20");
  }

  std::vector<int64_t> Ids(const Answer& a) {
    std::vector<int64_t> out;
    if (a.status != 200) return out;
    for (const auto& row : a.Data().as_array()) out.push_back(row.at("id").as_int64());
    return out;
  }
  Answer List(const std::string& query) {
    return Call("GET", "/api/v1/purchase-orders" + (query.empty() ? "" : "?" + query));
  }

  int64_t a_ = 0, b_ = 0, c_ = 0, d_ = 0;
};

TEST_F(PurchaseOrderList, SortKeysAndDirections) {
  struct Case {
    const char* query;
    std::vector<int64_t> want;
  };
  const std::vector<int64_t> newest_first{d_, c_, b_, a_};
  // Keys are trimmed and matched without regard to case; a key that is not sortable, such as id,
  // falls back to newest first whatever the direction. For a sortable key, a missing or unknown
  // direction sorts ascending. Ties go to the higher id both ways: A and D share 300, so
  // descending gives D, A, C, B and ascending B, C, D, A. B has no expected date and comes last in
  // both directions.
  const Case cases[] = {
      {"", newest_first},
      {"sort_by=%20TOTAL_AMOUNT%20&sort_dir=DESC", {d_, a_, c_, b_}},
      {"sort_by=total_amount&sort_dir=asc", {b_, c_, d_, a_}},
      {"sort_by=total_amount&sort_dir=up", {b_, c_, d_, a_}},
      {"sort_by=total_amount", {b_, c_, d_, a_}},
      {"sort_by=id&sort_dir=asc", newest_first},
      {"sort_dir=asc", newest_first},
      {"sort_by=expected_date&sort_dir=asc", {c_, a_, d_, b_}},
      {"sort_by=expected_date&sort_dir=desc", {d_, a_, c_, b_}},
      {"sort_by=supplier_name&sort_dir=asc", {d_, b_, c_, a_}},
      {"sort_by=supplier_name&sort_dir=desc", {c_, a_, d_, b_}},
      {"sort_by=po_number&sort_dir=asc", {a_, b_, c_, d_}},
      {"sort_by=order_date&sort_dir=desc", newest_first},
      {"sort_by=status", newest_first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = List(c.query);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Ids(a), c.want);
  }
}

TEST_F(PurchaseOrderList, Filters) {
  // Moves A out of draft so that the status cases tell orders apart.
  ASSERT_EQ(Call("POST", Path(a_, "/approve")).status, 200);
  const std::string c_number =
      std::string(Call("GET", Path(c_)).Data().at("po_number").as_string());
  std::string lower = c_number;
  // The cast matters because std::tolower is undefined for negative values, which a plain char may
  // hold.
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // Search ignores case and looks at numbers and supplier names. %25 decodes to a percent sign,
  // which appears in no name or number yet finds all four orders: it acts as a wildcard. Supplier
  // ids that are zero, negative or unreadable switch that filter off. In the last case the
  // supplier leaves A and C, and draft removes A.
  const Case cases[] = {
      {"search=" + lower, {c_}},
      {"search=tani", {d_, b_}},
      {"search=SUMBER%20makmur", {c_, a_}},
      {"search=%25", {d_, c_, b_, a_}},
      {"search=nothing-like-this", {}},
      {"status=Draft", {}},
      {"status=draft", {d_, c_, b_}},
      {"status=approved", {a_}},
      {"status=%20draft", {}},  // used exactly as sent
      {"supplier_id=0", {d_, c_, b_, a_}},
      {"supplier_id=-4", {d_, c_, b_, a_}},
      {"supplier_id=abc", {d_, c_, b_, a_}},
      {"supplier_id=" + std::to_string(other_supplier_), {d_, b_}},
      {"supplier_id=" + std::to_string(supplier_) + "&status=draft&search=po", {c_}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = List(c.query);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Ids(a), c.want);
    // The total counts the matches under the filter, not the whole table.
    EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(),
              static_cast<int64_t>(c.want.size()));
  }
}

TEST_F(PurchaseOrderList, Paging) {
  struct Case {
    const char* query;
    int64_t page, per_page, last_page;
    size_t rows;
  };
  // Four orders at 3 per page make 2 pages, with 1 row on the second. Page 9 is echoed as asked
  // with no rows, not pulled back to 2. A per_page outside 1 to 100 becomes 20, and a page that is
  // below 1, unreadable or too large for 64 bits becomes 1.
  const Case cases[] = {
      {"", 1, 20, 1, 4},
      {"per_page=3", 1, 3, 2, 3},
      {"per_page=3&page=2", 2, 3, 2, 1},
      {"per_page=3&page=9", 9, 3, 2, 0},
      {"per_page=0", 1, 20, 1, 4},
      {"per_page=-1", 1, 20, 1, 4},
      {"per_page=101", 1, 20, 1, 4},
      {"per_page=100", 1, 100, 1, 4},
      {"per_page=abc&page=abc", 1, 20, 1, 4},
      {"page=0", 1, 20, 1, 4},
      {"page=-2", 1, 20, 1, 4},
      {"page=99999999999999999999", 1, 20, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = List(c.query);
    ASSERT_EQ(a.status, 200) << a.raw;
    const auto& p = a.body.at("meta").at("pagination");
    EXPECT_EQ(p.at("current_page").as_int64(), c.page);
    EXPECT_EQ(p.at("per_page").as_int64(), c.per_page);
    EXPECT_EQ(p.at("total").as_int64(), 4);
    EXPECT_EQ(p.at("last_page").as_int64(), c.last_page);
    EXPECT_EQ(a.Data().as_array().size(), c.rows);
  }
  // Newest first puts D, C and B on page 1, so A is alone on page 2.
  EXPECT_EQ(Ids(List("per_page=3&page=2")), std::vector<int64_t>{a_});
}

TEST_F(PurchaseOrderList, RowsAndThePrintRoute) {
  // A list row never carries lines, contacts or user names.
  Answer list = List("");
  for (const auto& row : list.Data().as_array()) {
    for (const char* key :
         {"items", "supplier_address", "supplier_phone", "supplier_email", "created_by_name",
          "approved_by_name", "approved_at", "printed_by_name", "printed_at"}) {
      EXPECT_FALSE(row.as_object().contains(key)) << key;
    }
    EXPECT_EQ(row.at("print_count").as_int64(), 0);
    EXPECT_TRUE(row.as_object().contains("supplier_name"));
  }

  // The print route answers the detail and stamps nothing.
  Answer detail = Call("GET", Path(b_));
  for (int i = 0; i < 2; ++i) {
    Answer printed = Call("GET", Path(b_, "/print"));
    ASSERT_EQ(printed.status, 200);
    // Comparing the raw text also catches a changed updated_at or print_count.
    EXPECT_EQ(printed.raw, detail.raw);
  }
  EXPECT_EQ(Count("SELECT print_count FROM purchase_orders WHERE id = $1", b_), 0);
  Answer abc = Call("GET", "/api/v1/purchase-orders/abc/print");
  EXPECT_EQ(abc.status, 404);
  EXPECT_EQ(abc.Message(), "Not found");

  // After a stamp the list shows the time in whole seconds in UTC.
  pool_->Exec(
      "UPDATE purchase_orders SET printed_at = '2026-02-05 10:11:12.654321+07', "
      "print_count = 1 WHERE id = $1",
      b_);
  Answer after = List("");
  for (const auto& row : after.Data().as_array()) {
    if (row.at("id").as_int64() != b_) continue;
    // 10:11:12 at +07 is 03:11:12 in UTC. The fraction .654321 is cut, not rounded, or the second
    // would read 13; the detail below keeps it.
    EXPECT_EQ(row.at("printed_at"), "2026-02-05T03:11:12Z");
    EXPECT_EQ(row.at("print_count").as_int64(), 1);
  }
  EXPECT_EQ(Call("GET", Path(b_)).Data().at("printed_at"), "2026-02-05T03:11:12.654321Z");
}

TEST_F(PurchaseOrderList, PrintOnceStamp) {
  const int64_t wh = User("gudang@po.test", "warehouse");
  // Reads the stamp from the table as one comparable tuple; the time is taken as text so that its
  // microseconds take part in the comparison.
  auto row = [&](int64_t id) {
    auto r = pool_->QueryRow(
        "SELECT print_count, printed_by, printed_at::text FROM purchase_orders WHERE id = $1", id);
    return std::make_tuple(r.Int32(0), r.OptionalInt64(1), r.OptionalString(2));
  };

  PurchaseOrder first = svc_->StampPrint(a_, wh, false);
  EXPECT_EQ(first.print_count, 1);
  EXPECT_EQ(first.printed_by_name, "User gudang@po.test");
  EXPECT_TRUE(first.printed_at.has_value());
  EXPECT_EQ(std::get<1>(row(a_)), wh);
  // Snapshot taken before the refused attempt, to show that the refusal changes neither count,
  // printer nor time.
  const auto stamped = row(a_);

  try {
    svc_->StampPrint(a_, wh, false);
    ADD_FAILURE() << "stamped twice";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrAlreadyPrinted));
    EXPECT_STREQ(e.what(), "PO ini sudah pernah dicetak \u2014 cetak ulang hanya oleh admin/owner");
  }
  EXPECT_EQ(row(a_), stamped);

  // With the flag set a second print is allowed: the count rises to 2 and the new printer replaces
  // the first.
  PurchaseOrder reprint = svc_->StampPrint(a_, admin_id_, true);
  EXPECT_EQ(reprint.print_count, 2);
  EXPECT_EQ(reprint.printed_by_name, "User admin@po.test");
  EXPECT_EQ(std::get<1>(row(a_)), admin_id_);

  // No user: the printer stays null.
  PurchaseOrder nobody = svc_->StampPrint(b_, 0, false);
  EXPECT_EQ(nobody.print_count, 1);
  EXPECT_EQ(nobody.printed_by_name, "");
  EXPECT_EQ(std::get<1>(row(b_)), std::nullopt);

  // The status plays no part; a missing order is told apart.
  ASSERT_EQ(Call("POST", Path(c_, "/cancel")).status, 200);
  EXPECT_EQ(svc_->StampPrint(c_, wh, false).print_count, 1);
  EXPECT_EQ(svc_->StampPrint(d_, wh, false).status, "draft");
  try {
    svc_->StampPrint(999999, wh, true);
    ADD_FAILURE() << "stamped a missing order";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrNotFound));
  }

  // Parallel first prints: exactly one stamps.
  const int64_t fresh = CreateID();
  std::atomic<int> ok{0}, refused{0}, ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      // Each thread reports in and spins until all six are there, so the calls start nearly
      // together.
      ready++;
      while (ready.load() < 6) std::this_thread::yield();
      try {
        svc_->StampPrint(fresh, wh, false);
        ok++;
      } catch (const errors::Error& e) {
        // Any other error is counted nowhere, so the expected 5 refusals would come up short.
        if (errors::Is(e, ErrAlreadyPrinted)) refused++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(refused.load(), 5);
  EXPECT_EQ(std::get<0>(row(fresh)), 1);
}

}  // namespace
}  // namespace purchasing::testing
