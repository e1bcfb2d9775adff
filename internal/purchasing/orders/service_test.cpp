// The orders' pure rules: sort keys, amounts and document numbers.
#include <gtest/gtest.h>

#include "internal/purchasing/orders/service.hpp"

namespace purchasing {
namespace {

using decimal::Decimal;

// Blanks at either end, a tab included, and letter case are dropped before the match. What remains
// must equal a known word in full, so "descending" and the key with more text behind it give
// nullopt. The two parameters are judged apart: an empty sort key still leaves "desc" standing.
TEST(PurchasingSort, KeysAndDirections) {
  struct Case {
    const char* by;
    const char* dir;
    std::optional<std::string> want_by;
    std::optional<std::string> want_dir;
  } cases[] = {
      {" TOTAL_AMOUNT ", "DESC", "total_amount", "desc"},
      {"supplier_name", " asc\t", "supplier_name", "asc"},
      {"id", "descending", std::nullopt, std::nullopt},
      {"", "desc", std::nullopt, "desc"},
      {"po_number;drop table x", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.by) + "/" + c.dir);
    EXPECT_EQ(SortByOrNil(c.by, OrderSortKeys()), c.want_by);
    EXPECT_EQ(SortDirOrNil(c.dir), c.want_dir);
  }
}

// The tax is rounded half up to a whole amount, then the total is subtotal plus tax less discount,
// with 0 as its floor. For the first case 152501.5 x 11% is 16775.165, so the tax is 16775 and the
// total 152501.5 + 16775 - 1000 = 168276.5. At 50 the tax of 5.5 becomes 6, at 40 the 4.4 becomes
// 4, and 100 + 10 - 500 ends at 0.
TEST(PurchasingAmounts, TaxIsWholeAndTotalNeverNegative) {
  struct Case {
    const char* subtotal;
    const char* tax_percent;
    const char* discount;
    const char* tax;
    const char* total;
  } cases[] = {
      {"152501.5", "11", "1000", "16775", "168276.5"},
      {"50", "11", "0", "6", "56"},
      {"40", "11", "0", "4", "44"},
      {"100", "100", "0", "100", "200"},
      {"100", "0", "0", "0", "100"},
      {"100", "10", "500", "10", "0"},
      // The rate is carried to 16 places before the tax is rounded.
      {"3", "33.33333333333333333", "0", "1", "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.subtotal) + " at " + c.tax_percent);
    Totals t = ComputeTotals(Decimal::Parse(c.subtotal), Decimal::Parse(c.tax_percent),
                             Decimal::Parse(c.discount));
    EXPECT_EQ(t.tax_amount, Decimal::Parse(c.tax));
    EXPECT_EQ(t.total_amount, Decimal::Parse(c.total));
  }
}

// The existence checks answer true, so supplier, warehouse and product pass and a refusal must
// come from the input itself. Lookups by id throw ErrNotFound, and Begin hands back a null
// transaction that cannot be worked with.
class NoStore : public OrderStore {
 public:
  void ApproveOrder(database::DBTX&, int64_t, std::optional<int64_t>) override {}
  std::unique_ptr<Tx> Begin() override { return nullptr; }
  void CreateItem(database::DBTX&, const ItemParams&) override {}
  int64_t CreateOrder(database::DBTX&, const OrderParams&) override { return 0; }
  void DeleteItems(database::DBTX&, int64_t) override {}
  void DeleteOrder(database::DBTX&, int64_t) override {}
  std::vector<POItem> ItemsByOrder(int64_t) override { return {}; }
  ListPage ListOrders(const POFilter&, const ListOrder&) override { return {}; }
  OrderRow OrderByID(int64_t) override { throw errors::Error(ErrNotFound); }
  OrderCore OrderByIDForUpdate(database::DBTX&, int64_t) override {
    throw errors::Error(ErrNotFound);
  }
  bool ProductExists(int64_t) override { return true; }
  void SetOrderStatus(database::DBTX&, int64_t, std::string_view) override {}
  int64_t StampPrint(std::optional<int64_t>, int64_t, bool) override { return 0; }
  bool SupplierExists(int64_t) override { return true; }
  void UpdateOrder(database::DBTX&, const OrderParams&) override {}
  bool WarehouseExists(int64_t) override { return true; }
};

TEST(PurchasingNumbers, DayOfDrawingAndMonthlyCounter) {
  std::vector<date::year_month_day> buckets;
  std::vector<std::string> keys;
  int64_t next = 1;
  Seq seq = [&](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
    EXPECT_EQ(tx, nullptr);  // drawn on a statement of its own
    keys.emplace_back(key);
    buckets.push_back(bucket);
    return next++;
  };
  // 23:30 UTC on 2 December is 3 December in Jakarta.
  timeutil::BusinessClock loc(timeutil::JakartaZone());
  timeutil::TimePoint now =
      date::sys_days{date::year{2026} / 12 / 2} + std::chrono::hours(23) + std::chrono::minutes(30);
  // The lambda reads now by reference, so moving now forward also moves the time seen by the
  // service, although the service takes the clock by value.
  loc.SetClock([&] { return now; });
  OrderService svc(std::make_shared<NoStore>(), seq, loc);
  EXPECT_EQ(svc.POCode(), "PO-20261203-0001");
  // Seventeen days on from 3 December is the 20th. The counter goes on to 2 because the bucket is
  // still 1 December: the printed day changes, the counting period does not.
  now += std::chrono::hours(24 * 17);
  EXPECT_EQ(svc.POCode(), "PO-20261220-0002");
  // Four digits are a minimum width, not a limit: 12345 is printed whole.
  next = 12345;
  EXPECT_EQ(svc.Code("gr", "GR"), "GR-20261220-12345");
  EXPECT_EQ(keys, (std::vector<std::string>{"po", "po", "gr"}));
  for (const auto& b : buckets) EXPECT_EQ(b, date::year{2026} / 12 / 1);

  OrderService failing(
      std::make_shared<NoStore>(),
      [](std::string_view, date::year_month_day, database::DBTX*) -> int64_t {
        throw errors::Text("seq po: connection refused");
      },
      loc);
  // The sequence's own text must survive behind the prefix that names the document kind.
  try {
    failing.POCode();
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_STREQ(e.what(), "PO number sequence: seq po: connection refused");
  }
}

// Before any number is drawn or any transaction opened: the store above
// would fail a Begin, and the counter below must stay untouched.
TEST(PurchasingNumbers, RefusedInputDrawsNothing) {
  int draws = 0;
  OrderService svc(
      std::make_shared<NoStore>(),
      [&](std::string_view, date::year_month_day, database::DBTX*) -> int64_t { return ++draws; },
      timeutil::BusinessClock(nullptr));
  POInput in;
  in.supplier_id = 1;
  in.warehouse_id = 1;
  in.order_date = "2026-02-05";
  // None of these lines pairs an id with a positive quantity, so Create finds no usable line and
  // refuses the order as if the list were empty.
  in.items = {
      {0, Decimal::FromInt(5), {}, {}}, {7, Decimal(), {}, {}}, {0, Decimal::FromInt(-1), {}, {}}};
  try {
    svc.Create(in);
    ADD_FAILURE() << "created";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrItemsRequired));
  }
  in.items.clear();
  EXPECT_THROW(svc.Create(in), errors::Error);
  EXPECT_EQ(draws, 0);
}

}  // namespace
}  // namespace purchasing
