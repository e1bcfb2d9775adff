// The frame's pure rules: date checks, sort keys, amounts, document numbers
// and the error answers.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/purchasing/handler.hpp"
#include "pkg/database/pgerror.hpp"

namespace purchasing {
namespace {

using decimal::Decimal;

// Checks these functions as the service header declares them. Accepted text must be a real day in
// the exact ten-character form: "2026-2-05" names a real day but is refused for its missing zero,
// and "2026-02-29" has the right form but is refused because 2026 is not a leap year.
TEST(PurchasingDates, ValidateDate) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2026-02-28", true},
      {"2028-02-29", true},
      {"2026-02-29", false},
      {"2026-2-05", false},
      {"2026-02-05T00:00:00Z", false},
      {"2026-13-01", false},
      {"", false},
      {" 2026-02-05", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_NO_THROW(ValidateDate("order_date", c.text));
    } else {
      // The catch compares the whole message, which must carry the field name passed in;
      // ADD_FAILURE records the case and lets the loop go on.
      try {
        ValidateDate("order_date", c.text);
        ADD_FAILURE() << "accepted";
      } catch (const errors::Error& e) {
        EXPECT_STREQ(e.what(), "order_date must be YYYY-MM-DD");
      }
    }
  }
  // Null and empty are both "not given" for an optional date, while "x" is given and wrong.
  EXPECT_NO_THROW(ValidateOptionalDate("due_date", std::nullopt));
  EXPECT_NO_THROW(ValidateOptionalDate("due_date", std::string()));
  EXPECT_THROW(ValidateOptionalDate("due_date", std::string("x")), errors::Error);
  EXPECT_EQ(DatePtrOrNil(std::string("2026-02-05")), "2026-02-05");
  EXPECT_EQ(DatePtrOrNil(std::string("")), std::nullopt);
  // DatePtrOrNil cannot report an error, so an impossible day and a missing one look the same to
  // its caller.
  EXPECT_EQ(DatePtrOrNil(std::string("2026-02-30")), std::nullopt);
  EXPECT_EQ(DatePtrOrNil(std::nullopt), std::nullopt);
}

// Key and direction are judged separately: an empty key with "desc" still yields the direction.
// Case and surrounding blanks are forgiven, but the rest must match in full, so "descending" is
// not taken for "desc", and a listed word is of no use with other text behind it. "id" is refused
// because it is not among the order list's keys.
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

// Only the tax is rounded; the subtotal keeps its fraction. In the first case 11 percent of
// 152501.5 is 16775.165, so the tax is 16775 and the total 152501.5 - 1000 + 16775 = 168276.5. A
// tax of 5.5 becomes 6 and one of 4.4 becomes 4. A discount of 500 on 100 plus 10 tax would leave
// -390, which is held at 0.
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
    // Amounts are parsed from text so that the expected values are exact decimals, with no binary
    // floating point in between.
    Totals t = ComputeTotals(Decimal::Parse(c.subtotal), Decimal::Parse(c.tax_percent),
                             Decimal::Parse(c.discount));
    EXPECT_EQ(t.tax_amount, Decimal::Parse(c.tax));
    EXPECT_EQ(t.total_amount, Decimal::Parse(c.total));
  }
}

// A store without data for tests of rules that need no database. Products, suppliers and
// warehouses are all said to exist, so a refusal must come from the input itself and not from a
// failed lookup. Reading an order throws ErrNotFound, and the writes do nothing.
class NoStore : public Store {
 public:
  void ApproveOrder(database::DBTX&, int64_t, std::optional<int64_t>) override {}
  // A null transaction: code that goes on to use it fails, which shows up a path that should have
  // stopped earlier.
  std::unique_ptr<Tx> Begin() override { return nullptr; }
  void CreateItem(database::DBTX&, const ItemParams&) override {}
  int64_t CreateOrder(database::DBTX&, const OrderParams&) override { return 0; }
  void DeleteItems(database::DBTX&, int64_t) override {}
  void DeleteOrder(database::DBTX&, int64_t) override {}
  std::vector<POItem> ItemsByOrder(int64_t) override { return {}; }
  std::vector<POItem> ItemsByOrderForUpdate(database::DBTX&, int64_t) override { return {}; }
  ListPage ListOrders(const POFilter&, const ListOrder&) override { return {}; }
  OrderRow OrderByID(int64_t) override { throw errors::Error(ErrNotFound); }
  OrderCore OrderByIDForUpdate(database::DBTX&, int64_t) override {
    throw errors::Error(ErrNotFound);
  }
  bool ProductExists(int64_t) override { return true; }
  int64_t PurchaseOrderSupplierID(database::DBTX&, int64_t) override { return 0; }
  void SetOrderStatus(database::DBTX&, int64_t, std::string_view) override {}
  int64_t StampPrint(std::optional<int64_t>, int64_t, bool) override { return 0; }
  bool SupplierExists(int64_t) override { return true; }
  void UpdateOrder(database::DBTX&, const OrderParams&) override {}
  bool WarehouseExists(int64_t) override { return true; }
  void AddReceived(database::DBTX&, int64_t, const Decimal&) override {}
  GRCreated CreateGR(database::DBTX&, const GRParams&) override { return {}; }
  int64_t CreateGRItem(database::DBTX&, const GRItemParams&) override { return 0; }
  void ReceiveStock(database::DBTX&, int64_t, int64_t, const Decimal&, int64_t, int64_t,
                    std::optional<int64_t>) override {}
  std::vector<int64_t> WarehousesForStores(database::DBTX&, const std::vector<int64_t>&) override {
    return {};
  }
  GRRow GRByID(int64_t) override { return {}; }
  std::vector<GRItemRow> GRItems(int64_t) override { return {}; }
  GRPage ListGRs(int64_t, int64_t, const std::string&) override { return {}; }
  int64_t CreateVoucher(database::DBTX&, const VoucherRow&) override { return 0; }
  VoucherRow VoucherByID(int64_t) override { return {}; }
  VoucherRow VoucherByIDForUpdate(database::DBTX&, int64_t) override { return {}; }
  void UpdateVoucher(database::DBTX&, const VoucherRow&) override {}
  void UpdateVoucherStatus(database::DBTX&, int64_t, std::string_view) override {}
  void UpdateVoucherStatusAny(database::DBTX&, int64_t, std::string_view) override {}
  void MarkVoucherPrinted(database::DBTX&, int64_t, std::optional<int64_t>) override {}
  std::pair<std::vector<VoucherRow>, int64_t> ListVouchers(const VoucherFilter&) override {
    return {};
  }
  DebtPage ListDebts(const DebtFilter&, const ListOrder&) override { return {}; }
};

// A number carries the local day of drawing, but its counter belongs to the month. The sequence
// here only counts upwards and records what it was asked for, so the month rule is checked through
// the recorded buckets and not through the counter values.
TEST(PurchasingNumbers, DayOfDrawingAndMonthlyCounter) {
  std::vector<date::year_month_day> buckets;
  std::vector<std::string> keys;
  int64_t next = 1;
  // Captures by reference, so the test sees the recorded calls and can change the next counter
  // between draws.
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
  // The clock reads the local variable by reference: moving now forward also moves the time the
  // service sees, although the service was given loc by value.
  loc.SetClock([&] { return now; });
  Service svc(std::make_shared<NoStore>(), seq, loc);
  EXPECT_EQ(svc.POCode(), "PO-20261203-0001");
  // Seventeen days on it is 19 December 23:30 UTC, already the 20th in Jakarta. The month is the
  // same, so the counter goes on to 2.
  now += std::chrono::hours(24 * 17);
  EXPECT_EQ(svc.POCode(), "PO-20261220-0002");
  // A counter beyond four digits must be printed whole; cutting it could repeat an earlier number.
  next = 12345;
  EXPECT_EQ(svc.Code("gr", "GR"), "GR-20261220-12345");
  EXPECT_EQ(keys, (std::vector<std::string>{"po", "po", "gr"}));
  // Draws on the 3rd and the 20th share one bucket, the first day of the month.
  for (const auto& b : buckets) EXPECT_EQ(b, date::year{2026} / 12 / 1);

  // A sequence that fails must not yield a number: the error goes on to the caller with the
  // document prefix in front and the cause kept behind it.
  Service failing(
      std::make_shared<NoStore>(),
      [](std::string_view, date::year_month_day, database::DBTX*) -> int64_t {
        throw errors::Text("seq po: connection refused");
      },
      loc);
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
  // Captured by reference and raised on each draw, so a single draw would show in the final check.
  int draws = 0;
  Service svc(
      std::make_shared<NoStore>(),
      [&](std::string_view, date::year_month_day, database::DBTX*) -> int64_t { return ++draws; },
      timeutil::BusinessClock(nullptr));
  POInput in;
  // The header is filled in so that its checks do not refuse the order first; the refusal then has
  // to come from the lines.
  in.supplier_id = 1;
  in.warehouse_id = 1;
  in.order_date = "2026-02-05";
  // None of the three lines is usable: two have 0 as their first value and the middle one has a
  // zero decimal. Create must treat them as if no line had been sent.
  in.items = {
      {0, Decimal::FromInt(5), {}, {}}, {7, Decimal(), {}, {}}, {0, Decimal::FromInt(-1), {}, {}}};
  try {
    svc.Create(in);
    ADD_FAILURE() << "created";
  } catch (const errors::Error& e) {
    // Compares the kind of the error rather than its text, so added context would not break the
    // test.
    EXPECT_TRUE(errors::Is(e, ErrItemsRequired));
  }
  // A list that is empty from the start is refused like one whose lines all drop out.
  in.items.clear();
  EXPECT_THROW(svc.Create(in), errors::Error);
  // A drawn counter is not given back, so drawing before the checks would leave a gap in the
  // numbers for each refused order.
  EXPECT_EQ(draws, 0);
}

// Not found answers with a fixed message even when wrapped, so "load order" is not shown, while a
// wrapped conflict keeps its "pay: " prefix. Plain text errors count as bad input and reach the
// client word for word.
TEST(PurchasingErrors, Answers) {
  struct Case {
    const char* name;
    errors::Error err;
    int status;
    const char* code;
    const char* message;
  } cases[] = {
      {"not found", errors::Error(ErrNotFound), 404, "NOT_FOUND", "Not found"},
      {"wrapped not found", errors::Wrap("load order", errors::Error(ErrNotFound)), 404,
       "NOT_FOUND", "Not found"},
      {"not draft", errors::Error(ErrNotDraft), 409, "BUSINESS_RULE_VIOLATION", "po is not draft"},
      {"wrapped conflict", errors::Wrap("pay", errors::Error(ErrPaymentExceedsDebt)), 409,
       "BUSINESS_RULE_VIOLATION", "pay: Jumlah pembayaran melebihi sisa hutang"},
      {"debt not open", errors::Error(ErrDebtNotOpen), 409, "BUSINESS_RULE_VIOLATION",
       "po belum disetujui \u2014 hutang belum ada"},
      {"items", errors::Error(ErrItemsRequired), 400, "VALIDATION_ERROR", "items are required"},
      {"supplier", errors::Error(ErrSupplierRequired), 400, "VALIDATION_ERROR",
       "supplier is required"},
      {"plain", errors::Text("tax_percent must be 0-100"), 400, "VALIDATION_ERROR",
       "tax_percent must be 0-100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httpserver::Request req;
    req.request_id = "r1";
    httpserver::Response res;
    // The error is passed in directly, without being thrown, so this checks the mapping alone.
    RespondErr(req, res, c.err);
    EXPECT_EQ(res.status, c.status);
    // Parsing throws on anything but valid JSON, which fails the test as well.
    auto body = boost::json::parse(res.body);
    EXPECT_EQ(body.at("error").at("code").as_string(), c.code);
    EXPECT_EQ(body.at("error").at("message").as_string(), c.message);
  }
}

// Bad ids do not raise an error here: they become 0, and numbers too long for 64 bits become the
// largest or smallest value. Negative numbers pass through unchanged, so it is left to the later
// lookup to find no such order.
TEST(PurchasingPaths, PathID) {
  struct Case {
    const char* text;
    int64_t id;
  } cases[] = {{"42", 42},
               {"+7", 7},
               {"-3", -3},
               {"abc", 0},
               {"12abc", 0},
               {"99999999999999999999", INT64_MAX},
               {"-99999999999999999999", INT64_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    httpserver::Request req;
    req.path_params.emplace_back("id", c.text);
    EXPECT_EQ(PathID(req), c.id);
  }
}

}  // namespace
}  // namespace purchasing
