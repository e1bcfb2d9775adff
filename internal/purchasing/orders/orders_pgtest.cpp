// Purchase orders through their routes: amounts, input checks, numbering,
// lifecycle, concurrency, the detail's shape and the seeded grants.
#include <atomic>
#include <set>
#include <thread>

#include "internal/purchasing/testsupport_pg.hpp"

namespace purchasing::testing {
namespace {

using boost::json::array;
using boost::json::object;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class PurchaseOrders : public PurchasingDB {};

// Each case creates an order and reads it back with a second request, so the amounts checked are
// the stored ones, not just those of the create answer.
TEST_F(PurchaseOrders, AmountsAsReadBack) {
  struct Case {
    const char* name;
    array items;
    // Edits the header of the body; null for a case that needs no edit.
    std::function<void(object&)> header;
    std::vector<const char*> line_subtotals;
    const char* subtotal;
    const char* tax;
    const char* total;
  };
  // A line subtotal is quantity times price less discount: 10 x 15000 - 5000 = 145000 and 3 x
  // 2500.50 = 7501.5. Tax is taken on the subtotal before the order discount and rounded to a
  // whole number: 11% of 152501.5 is 16775.165, so 16775. The total is 152501.5 + 16775 - 1000 =
  // 168276.5. Neither a line nor the total drops below 0: 100 - 150 gives 0, and so does 100 + 10
  // - 500.
  const Case cases[] = {
      {"two lines with a line discount, 11% and an order discount",
       {Line(product_, "10", "15000", "5000"), Line(unitless_, "3", "2500.50")},
       [](object& o) {
         o["tax_percent"] = 11;
         o["discount_amount"] = "1000";
       },
       {"145000", "7501.5"},
       "152501.5",
       "16775",
       "168276.5"},
      {"5.5 of tax rounds up",
       {Line(product_, "1", "50")},
       [](object& o) { o["tax_percent"] = "11"; },
       {"50"},
       "50",
       "6",
       "56"},
      {"4.4 of tax rounds down",
       {Line(product_, "1", "40")},
       [](object& o) { o["tax_percent"] = 11; },
       {"40"},
       "40",
       "4",
       "44"},
      {"a line discount above its amount",
       {Line(product_, "1", "100", "150"), Line(product_, "1", "50")},
       nullptr,
       {"0", "50"},
       "50",
       "0",
       "50"},
      {"an order discount above subtotal and tax",
       {Line(product_, "1", "100")},
       [](object& o) {
         o["tax_percent"] = 10;
         o["discount_amount"] = 500;
       },
       {"100"},
       "100",
       "10",
       "0"},
      {"tax of 100 percent",
       {Line(product_, "1", "100")},
       [](object& o) { o["tax_percent"] = 100; },
       {"100"},
       "100",
       "100",
       "200"},
      {"no tax_percent", {Line(product_, "1.5", "100")}, nullptr, {"150"}, "150", "0", "150"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t id = CreateID(BodyWith(c.items, c.header));
    Answer a = Call("GET", Path(id));
    ASSERT_EQ(a.status, 200) << a.raw;
    const auto& d = a.Data();
    // Amounts are answered as strings without trailing zeros, hence 7501.5 and not 7501.50.
    EXPECT_EQ(d.at("subtotal"), c.subtotal);
    EXPECT_EQ(d.at("tax_amount"), c.tax);
    EXPECT_EQ(d.at("total_amount"), c.total);
    EXPECT_EQ(d.at("remaining_amount"), c.total);
    EXPECT_EQ(d.at("paid_amount"), "0");
    EXPECT_EQ(d.at("status"), "draft");
    // Stops the test on a wrong count, since the loop below indexes the answer by the expected
    // lines.
    ASSERT_EQ(d.at("items").as_array().size(), c.line_subtotals.size());
    for (size_t i = 0; i < c.line_subtotals.size(); ++i) {
      EXPECT_EQ(d.at("items").at(i).at("subtotal"), c.line_subtotals[i]);
      EXPECT_EQ(d.at("items").at(i).at("received_quantity"), "0");
    }
  }
}

// Bodies with two faults pin the order of the checks: supplier before warehouse, warehouse before
// dates, dates before tax, and the header before the lines. One message comes back, that of the
// check that fails first.
TEST_F(PurchaseOrders, HeaderChecksInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(object&)> edit;
    int status;
    const char* message;
  };
  const int64_t missing = 999999;
  // An unknown or deleted supplier gets the same message as none, while an unknown warehouse has
  // its own. Inactive suppliers and warehouses are accepted. Dates must exist and have the exact
  // form: 2026-02-29 fails where 2028-02-29 passes, for only 2028 is a leap year. The base body
  // orders on 2026-02-05, so an expected date of 02-04 is too early and 02-05 just allowed.
  const Case cases[] = {
      {"supplier 0", [](object& o) { o["supplier_id"] = 0; }, 400, "supplier is required"},
      {"no supplier key", [](object& o) { o.erase("supplier_id"); }, 400, "supplier is required"},
      {"unknown supplier", [&](object& o) { o["supplier_id"] = missing; }, 400,
       "supplier is required"},
      {"deleted supplier", [&](object& o) { o["supplier_id"] = deleted_supplier_; }, 400,
       "supplier is required"},
      {"supplier before warehouse",
       [](object& o) {
         o["supplier_id"] = 0;
         o["warehouse_id"] = 0;
       },
       400, "supplier is required"},
      {"warehouse 0", [](object& o) { o["warehouse_id"] = 0; }, 400, "warehouse is required"},
      {"unknown warehouse", [&](object& o) { o["warehouse_id"] = missing; }, 400,
       "warehouse not found"},
      {"warehouse before the date",
       [](object& o) {
         o["warehouse_id"] = 0;
         o.erase("order_date");
       },
       400, "warehouse is required"},
      {"no order date", [](object& o) { o.erase("order_date"); }, 400, "order_date is required"},
      {"29 February 2026", [](object& o) { o["order_date"] = "2026-02-29"; }, 400,
       "order_date must be YYYY-MM-DD"},
      {"one-digit month", [](object& o) { o["order_date"] = "2026-2-05"; }, 400,
       "order_date must be YYYY-MM-DD"},
      {"a full timestamp", [](object& o) { o["order_date"] = "2026-02-05T00:00:00Z"; }, 400,
       "order_date must be YYYY-MM-DD"},
      {"bad expected date", [](object& o) { o["expected_date"] = "05-02-2026"; }, 400,
       "expected_date must be YYYY-MM-DD"},
      {"bad due date", [](object& o) { o["due_date"] = "2026-02-30"; }, 400,
       "due_date must be YYYY-MM-DD"},
      {"expected a day before the order", [](object& o) { o["expected_date"] = "2026-02-04"; }, 400,
       "expected_date must be >= order_date"},
      {"tax 100.01", [](object& o) { o["tax_percent"] = "100.01"; }, 400,
       "tax_percent must be 0-100"},
      {"tax -0.5", [](object& o) { o["tax_percent"] = -0.5; }, 400, "tax_percent must be 0-100"},
      {"date before tax",
       [](object& o) {
         o["tax_percent"] = 101;
         o["due_date"] = "x";
       },
       400, "due_date must be YYYY-MM-DD"},
      {"negative order discount", [](object& o) { o["discount_amount"] = "-1"; }, 400,
       "discount_amount must be >= 0"},
      {"header before lines",
       [](object& o) {
         o["discount_amount"] = "-1";
         o["items"] = array{};
       },
       400, "discount_amount must be >= 0"},
      // Accepted.
      {"29 February 2028", [](object& o) { o["order_date"] = "2028-02-29"; }, 201, ""},
      {"inactive supplier", [&](object& o) { o["supplier_id"] = other_supplier_; }, 201, ""},
      {"inactive warehouse", [&](object& o) { o["warehouse_id"] = inactive_warehouse_; }, 201, ""},
      {"expected equals order date", [](object& o) { o["expected_date"] = "2026-02-05"; }, 201, ""},
      {"empty and null optional dates",
       [](object& o) {
         o["expected_date"] = "";
         o["due_date"] = nullptr;
       },
       201, ""},
  };
  // Five cases are accepted. Only the one with an expected date equal to the order date stores an
  // optional date, which leaves 4 orders with both dates null for the count after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Create(Body(c.edit));
    EXPECT_EQ(a.status, c.status) << a.raw;
    // A success carries no message, so accepted cases compare against empty text.
    EXPECT_EQ(a.Message(), c.message);
  }
  // An empty expected date is stored as null.
  EXPECT_EQ(pool_
                ->QueryRow("SELECT count(*) FROM purchase_orders WHERE expected_date IS NULL "
                           "AND due_date IS NULL")
                .Int64(0),
            4);
}

TEST_F(PurchaseOrders, LineRules) {
  struct Case {
    const char* name;
    array items;
    int status;
    const char* message;
    size_t lines;  // kept on success
  };
  // Lines with product 0 or quantity 0 are dropped before they are checked, so product 0 with
  // quantity -1 passes unnoticed while a real product with -1 is refused. A quantity of 0.0005 is
  // not taken as 0: it fails the minimum of 0.001. A body whose lines are all dropped is answered
  // like one that has none. The same product may appear twice and keeps two lines. An unknown or
  // deleted product answers 404, unlike an unknown supplier, which answers 400.
  const Case cases[] = {
      {"product 0 and quantity 0 are skipped",
       {Line(0, "5"), Line(product_, "0"), Line(0, "-1"), Line(product_, "1")},
       201,
       "",
       1},
      {"a quantity of 0.001", {Line(product_, "0.001")}, 201, "", 1},
      {"an inactive product without a unit", {Line(unitless_, "1")}, 201, "", 1},
      {"the same product twice", {Line(product_, "1"), Line(product_, "2")}, 201, "", 2},
      {"quantity 0.0005", {Line(product_, "0.0005")}, 400, "quantity must be >= 0.001", 0},
      {"quantity -1", {Line(product_, "-1")}, 400, "quantity must be >= 0.001", 0},
      {"negative price", {Line(product_, "1", "-1")}, 400, "unit_price must be >= 0", 0},
      {"negative discount", {Line(product_, "1", "1", "-0.01")}, 400, "discount must be >= 0", 0},
      {"a deleted product",
       {Line(product_, "1"), Line(deleted_product_, "1")},
       404,
       "Not found",
       0},
      {"an unknown product", {Line(999999, "1")}, 404, "Not found", 0},
      {"a line amount beyond any number",
       {Line(product_, "99999999999999999999", "99999999999999999999")},
       400,
       "One of the submitted numbers is out of range.",
       0},
      {"nothing usable", {Line(0, "1"), Line(product_, "0")}, 400, "items are required", 0},
      {"no lines at all", {}, 400, "items are required", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = Count("SELECT count(*) FROM purchase_orders WHERE id > $1", 0);
    Answer a = Create(BodyWith(c.items));
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Message(), c.message);
    if (a.status == 201) {
      EXPECT_EQ(a.Data().at("items").as_array().size(), c.lines);
    } else {
      // A refused create leaves no order behind, even when a good line came before the bad one.
      EXPECT_EQ(Count("SELECT count(*) FROM purchase_orders WHERE id > $1", 0), before);
    }
  }
  // Refused lines drew no number: the four orders above took 1 to 4.
  EXPECT_EQ(
      pool_->QueryRow("SELECT counter FROM document_number_sequences WHERE prefix = 'po'").Int64(0),
      4);
}

TEST_F(PurchaseOrders, Numbering) {
  // A busy January does not carry into February.
  pool_->Exec(
      "INSERT INTO document_number_sequences (prefix, doc_date, counter) "
      "VALUES ('po', '2026-01-01', 57)");
  // Counters are kept per month under its first day, so January's 57 plays no part and February
  // starts at 1.
  EXPECT_EQ(Create(Body()).Data().at("po_number"), "PO-20260205-0001");
  // A failure after the draw leaves a gap.
  Answer too_big = Create(BodyWith({Line(product_, "1", "99999999999999")}));
  // The price has 14 digits and is refused only after number 2 was drawn; the draw is not taken
  // back, so the next order gets 0003.
  EXPECT_EQ(too_big.status, 400);
  EXPECT_EQ(too_big.Message(), "One of the submitted numbers is out of range.");
  EXPECT_EQ(Create(Body()).Data().at("po_number"), "PO-20260205-0003");
  // The printed day is the day of drawing; the counter runs per month.
  SetNow(date::sys_days{date::year{2026} / 2 / 28} + 23h);
  // The body still says 2026-02-05, so the day in the number comes from the clock and not from
  // order_date. Within February the counter goes on from 3 to 4.
  EXPECT_EQ(Create(Body()).Data().at("po_number"), "PO-20260228-0004");
  SetNow(date::sys_days{date::year{2026} / 3 / 1});
  EXPECT_EQ(Create(Body()).Data().at("po_number"), "PO-20260301-0001");

  // Concurrent creates.
  POInput in;
  // Calls the service directly, without JSON or routes, so the input is filled by hand and
  // created_by stays null.
  in.supplier_id = supplier_;
  in.warehouse_id = warehouse_;
  in.order_date = "2026-03-01";
  in.items = {{product_, decimal::Decimal::FromInt(1), decimal::Decimal::FromInt(5), {}}};
  std::vector<std::string> numbers(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < numbers.size(); ++i) {
    // i is copied because the loop moves on, and each thread writes its own preallocated slot, so
    // no lock is needed. The slots are read only after all threads are joined.
    threads.emplace_back([&, i] { numbers[i] = svc_->Create(in).po_number; });
  }
  for (auto& t : threads) t.join();
  // A set drops duplicates, so equal sizes mean that eight concurrent creates drew eight different
  // numbers.
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), numbers.size());
}

TEST_F(PurchaseOrders, UpdateReplacesTheWholeDraft) {
  const std::string wh = RoleBearer("warehouse");
  const int64_t wh_id =
      pool_->QueryRow("SELECT id FROM users WHERE email = 'warehouse@po.test'").Int64(0);
  Answer created = Call("POST", "/api/v1/purchase-orders",
                        BodyWith({Line(product_, "2", "100"), Line(unitless_, "1", "50")},
                                 [&](object& o) {
                                   o["notes"] = "pertama";
                                   o["created_by"] = admin_id_;  // never read from a body
                                 }),
                        wh);
  ASSERT_EQ(created.status, 201) << created.raw;
  const int64_t id = created.ID();
  // Kept to show later that an update writes new line rows rather than changing these.
  std::set<int64_t> old_lines;
  for (const auto& l : created.Data().at("items").as_array())
    old_lines.insert(l.at("id").as_int64());
  pool_->Exec("UPDATE purchase_order_items SET received_quantity = 1 WHERE purchase_order_id = $1",
              id);
  // Received quantity and paid amount are set by SQL, as no request in this test receives goods or
  // pays. The update below loses the first with the old lines and keeps the second.
  pool_->Exec("UPDATE purchase_orders SET paid_amount = 30 WHERE id = $1", id);

  Answer updated = Call("PUT", Path(id), BodyWith({Line(unitless_, "4", "25")}, [&](object& o) {
                          o["supplier_id"] = other_supplier_;
                          o["order_date"] = "2026-02-06";
                          o["expected_date"] = "2026-02-10";
                          o["tax_percent"] = 10;
                        }));
  ASSERT_EQ(updated.status, 200) << updated.raw;
  const auto& d = updated.Data();
  EXPECT_EQ(d.at("po_number"), created.Data().at("po_number"));
  // Another user sends the update, yet the creator stays the one who made the order.
  EXPECT_EQ(d.at("created_by").as_int64(), wh_id);
  EXPECT_EQ(d.at("created_by_name"), "User warehouse@po.test");
  EXPECT_EQ(d.at("status"), "draft");
  EXPECT_EQ(d.at("supplier_id").as_int64(), other_supplier_);
  EXPECT_EQ(d.at("order_date"), "2026-02-06");
  EXPECT_EQ(d.at("expected_date"), "2026-02-10");
  EXPECT_TRUE(d.at("notes").is_null());  // absent notes become null
  // 4 x 25 = 100, plus 10% tax is 110; less the 30 already paid, 80 remains.
  EXPECT_EQ(d.at("subtotal"), "100");
  EXPECT_EQ(d.at("total_amount"), "110");
  EXPECT_EQ(d.at("paid_amount"), "30");
  EXPECT_EQ(d.at("remaining_amount"), "80");
  ASSERT_EQ(d.at("items").as_array().size(), 1u);
  // The line id is new: the old lines are replaced by fresh rows, which is why the received
  // quantity is back at 0.
  EXPECT_FALSE(old_lines.count(d.at("items").at(0).at("id").as_int64()));
  EXPECT_EQ(d.at("items").at(0).at("received_quantity"), "0");
  EXPECT_EQ(Count("SELECT count(*) FROM purchase_order_items WHERE purchase_order_id = $1", id), 1);

  // Paid above the new total leaves nothing remaining.
  pool_->Exec("UPDATE purchase_orders SET paid_amount = 5000 WHERE id = $1", id);
  // The base body totals 2000 against 5000 paid; the remainder stops at 0 instead of going to
  // -3000.
  EXPECT_EQ(Call("PUT", Path(id), Body()).Data().at("remaining_amount"), "0");

  struct Case {
    const char* name;
    std::string target;
    std::string body;
    int status;
    const char* message;
  };
  Answer approved = Call("POST", Path(id, "/approve"));
  ASSERT_EQ(approved.status, 200);
  // Input is checked before the order's status, so a bad line or header on an approved order
  // answers 400, not 409. Only valid input gets as far as the draft check.
  const Case cases[] = {
      {"an approved order", Path(id), Body(), 409, "po is not draft"},
      {"a bad line is answered first", Path(id), BodyWith({Line(product_, "-1")}), 400,
       "quantity must be >= 0.001"},
      {"a bad header is answered first", Path(id), Body([](object& o) { o["supplier_id"] = 0; }),
       400, "supplier is required"},
      {"a missing order", Path(999999), Body(), 404, "Not found"},
      {"an id that is no number", "/api/v1/purchase-orders/abc", Body(), 404, "Not found"},
      {"no body", Path(id), "", 400, "Request body is required."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("PUT", c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Message(), c.message);
  }
}

TEST_F(PurchaseOrders, ApproveCancelDelete) {
  // Approve: name and time of the approver; a second approval is refused.
  const int64_t a1 = CreateID();
  Answer approved = Call("POST", Path(a1, "/approve"));
  ASSERT_EQ(approved.status, 200) << approved.raw;
  EXPECT_EQ(approved.Data().at("status"), "approved");
  EXPECT_EQ(approved.Data().at("approved_by_name"), "User admin@po.test");
  EXPECT_TRUE(approved.Data().at("approved_at").is_string());
  // The approver's id is not part of the answer, so it is read from the table.
  EXPECT_EQ(Count("SELECT approved_by FROM purchase_orders WHERE id = $1", a1), admin_id_);
  Answer again = Call("POST", Path(a1, "/approve"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.Message(), "po is not draft");

  // Cancel by status; received quantities and the debt stay.
  auto with_status = [&](const char* status) {
    // Creates a draft and forces the status by SQL, because no request in this test leads to
    // partial, sent, paid or received. The amounts 500 and 1500 add up to the base body's 2000.
    int64_t id = CreateID();
    pool_->Exec(
        "UPDATE purchase_orders SET status = $2, paid_amount = 500, "
        "remaining_amount = 1500 WHERE id = $1",
        id, std::string(status));
    pool_->Exec(
        "UPDATE purchase_order_items SET received_quantity = 1 "
        "WHERE purchase_order_id = $1",
        id);
    return id;
  };
  struct Cancel {
    const char* status;
    int answer;
  };
  // Of the statuses tried, only received and cancelled are refused; a paid order can still be
  // cancelled, and a second cancel cannot succeed.
  for (const Cancel& c :
       {Cancel{"draft", 200}, Cancel{"approved", 200}, Cancel{"partial", 200}, Cancel{"sent", 200},
        Cancel{"paid", 200}, Cancel{"received", 409}, Cancel{"cancelled", 409}}) {
    SCOPED_TRACE(c.status);
    const int64_t id = with_status(c.status);
    Answer a = Call("POST", Path(id, "/cancel"));
    EXPECT_EQ(a.status, c.answer) << a.raw;
    if (c.answer == 200) {
      EXPECT_EQ(a.Data().at("status"), "cancelled");
      EXPECT_EQ(a.Data().at("paid_amount"), "500");
      EXPECT_EQ(a.Data().at("remaining_amount"), "1500");
      EXPECT_EQ(a.Data().at("items").at(0).at("received_quantity"), "1");
    } else {
      EXPECT_EQ(a.Message(), "po cannot be cancelled");
      EXPECT_EQ(pool_->QueryRow("SELECT status FROM purchase_orders WHERE id = $1", id).String(0),
                c.status);
    }
  }

  // Delete: a draft goes with its lines; anything else stays.
  const int64_t draft = CreateID();
  Answer deleted = Call("DELETE", Path(draft));
  EXPECT_EQ(deleted.status, 204);
  EXPECT_TRUE(deleted.raw.empty());
  EXPECT_EQ(Count("SELECT count(*) FROM purchase_order_items WHERE purchase_order_id = $1", draft),
            0);
  EXPECT_EQ(Call("GET", Path(draft)).status, 404);

  const int64_t named = CreateID();
  // The voucher refers to this draft, so the delete is refused even though the status alone would
  // allow it.
  pool_->Exec("INSERT INTO vouchers (voucher_number, po_id) VALUES ('PV-1', $1)", named);
  struct Case {
    const char* name;
    std::string target;
    int status;
    const char* message;
  };
  // The missing order reuses the id of the draft deleted above, so this also shows that a second
  // delete answers 404.
  const Case cases[] = {
      {"an approved order", Path(a1), 409, "po is not draft"},
      {"a draft a voucher names", Path(named), 400, "A referenced record does not exist."},
      {"a missing order", Path(draft), 404, "Not found"},
      {"an id that is no number", "/api/v1/purchase-orders/abc", 404, "Not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("DELETE", c.target);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.Message(), c.message);
  }
  // The line is still there after the refused delete: lines and order go together or not at all.
  EXPECT_EQ(Count("SELECT count(*) FROM purchase_order_items WHERE purchase_order_id = $1", named),
            1);
  EXPECT_EQ(Call("POST", Path(999999, "/approve")).status, 404);
  EXPECT_EQ(Call("POST", Path(999999, "/cancel")).status, 404);
}

// Two requests on one draft at once, several rounds.
TEST_F(PurchaseOrders, ConcurrentChangesOfOneDraft) {
  // Runs two requests on their own threads and returns both answers in argument order, whichever
  // finished first.
  auto race = [&](std::function<Answer()> a, std::function<Answer()> b) {
    Answer ra, rb;
    std::atomic<int> ready{0};
    // Each thread counts itself in and spins until both are there, so that the requests overlap as
    // closely as possible; without this the first could finish before the second starts.
    auto go = [&](std::function<Answer()>& f, Answer& out) {
      ready++;
      while (ready.load() < 2) std::this_thread::yield();
      out = f();
    };
    std::thread ta([&] { go(a, ra); });
    std::thread tb([&] { go(b, rb); });
    ta.join();
    tb.join();
    return std::make_pair(ra, rb);
  };
  // Which request comes first varies, so the checks allow either outcome, and repeated rounds give
  // both a chance to occur.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Two approvals: exactly one wins.
    int64_t id = CreateID();
    // Takes id by value, since the variable is given a new order for each race.
    auto approve = [&, id] { return Call("POST", Path(id, "/approve")); };
    auto [x, y] = race(approve, approve);
    // Each comparison counts as 0 or 1, so a sum of 1 means one success; the next line asks for
    // exactly one refusal.
    EXPECT_EQ((x.status == 200) + (y.status == 200), 1);
    EXPECT_EQ((x.Message() == "po is not draft") + (y.Message() == "po is not draft"), 1);

    // Approval against update: the update either lands before (and the
    // approved order carries it) or sees the approval.
    id = CreateID();
    auto update = [&, id] { return Call("PUT", Path(id), BodyWith({Line(product_, "3", "7")})); };
    auto [ap, up] = race([&, id] { return Call("POST", Path(id, "/approve")); }, update);
    // The approval succeeds in either order, because an update leaves the order a draft.
    EXPECT_EQ(ap.status, 200) << ap.raw;
    if (up.status == 200) {
      // 3 x 7 = 21 comes from the updated line; an order the update never reached still has the
      // base body's 2000.
      EXPECT_EQ(Call("GET", Path(id)).Data().at("subtotal"), "21");
    } else {
      EXPECT_EQ(up.status, 409);
      EXPECT_EQ(up.Message(), "po is not draft");
      EXPECT_EQ(Call("GET", Path(id)).Data().at("subtotal"), "2000");
    }
    EXPECT_EQ(Call("GET", Path(id)).Data().at("status"), "approved");

    // Approval against delete: one of them wins, the other sees it.
    id = CreateID();
    auto [ap2, del] = race([&, id] { return Call("POST", Path(id, "/approve")); },
                           [&, id] { return Call("DELETE", Path(id)); });
    // Deleted first, the order is missing for the approval, so 404; approved first, it is no
    // longer a draft for the delete, so 409.
    if (del.status == 204) {
      EXPECT_EQ(ap2.status, 404);
      EXPECT_EQ(Call("GET", Path(id)).status, 404);
    } else {
      EXPECT_EQ(ap2.status, 200);
      EXPECT_EQ(del.status, 409);
      EXPECT_EQ(del.Message(), "po is not draft");
    }
  }
}

TEST_F(PurchaseOrders, DetailShape) {
  Answer created = Create(
      BodyWith({Line(unitless_, "1"), Line(product_, "2")}, [](object& o) { o["notes"] = ""; }));
  ASSERT_EQ(created.status, 201) << created.raw;
  const int64_t id = created.ID();
  Answer a = Call("GET", Path(id));
  ASSERT_EQ(a.status, 200);
  std::vector<std::string> keys;
  // Keys are collected in the order sent, so moving a described field fails the comparison just as
  // adding or losing one does. The null expected_date and due_date stay as keys, while empty
  // fields with an omit rule, such as supplier_phone and approved_at, are left out.
  for (const auto& kv : a.Data().as_object()) keys.emplace_back(kv.key());
  // No phone for this supplier; not approved and never printed.
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "po_number",
                                            "supplier_id",
                                            "warehouse_id",
                                            "created_by",
                                            "order_date",
                                            "expected_date",
                                            "due_date",
                                            "status",
                                            "subtotal",
                                            "tax_amount",
                                            "discount_amount",
                                            "total_amount",
                                            "paid_amount",
                                            "remaining_amount",
                                            "notes",
                                            "items",
                                            "supplier_name",
                                            "warehouse_name",
                                            "supplier_address",
                                            "supplier_email",
                                            "created_by_name",
                                            "created_at",
                                            "updated_at",
                                            "print_count"}));
  const auto& d = a.Data();
  EXPECT_EQ(d.at("notes"), "");  // empty text is kept as empty text
  EXPECT_TRUE(d.at("expected_date").is_null());
  EXPECT_EQ(d.at("supplier_name"), "PT Sumber Makmur");
  EXPECT_EQ(d.at("warehouse_name"), "Gudang Utama");
  EXPECT_EQ(d.at("print_count").as_int64(), 0);
  const auto& items = d.at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  // Lines come back in id order, which here is the order sent: the product without a unit is at
  // index 0.
  EXPECT_LT(items[0].at("id").as_int64(), items[1].at("id").as_int64());
  EXPECT_EQ(items[0].at("product_code"), "PRD-2");
  EXPECT_FALSE(items[0].as_object().contains("unit_symbol"));  // a product without a unit
  EXPECT_EQ(items[1].at("product_name"), "Beras 5kg");
  EXPECT_EQ(items[1].at("unit_symbol"), "pcs");
  EXPECT_EQ(items[1].at("quantity"), "2");

  // A supplier with a phone; an order without lines has no items key.
  int64_t bare = pool_
                     ->QueryRow(
                         "INSERT INTO purchase_orders (po_number, supplier_id, warehouse_id, "
                         "order_date) VALUES ('PO-X', $1, $2, '2026-02-01') RETURNING id",
                         other_supplier_, warehouse_)
                     .Int64(0);
  // This order was inserted by SQL because create refuses a body without lines. Its created_by is
  // null and still answered, while the empty created_by_name is left out.
  Answer b = Call("GET", Path(bare));
  EXPECT_EQ(b.Data().at("supplier_phone"), "0812");
  EXPECT_FALSE(b.Data().as_object().contains("items"));
  EXPECT_FALSE(b.Data().as_object().contains("created_by_name"));
  EXPECT_TRUE(b.Data().at("created_by").is_null());

  Answer abc = Call("GET", "/api/v1/purchase-orders/abc");
  EXPECT_EQ(abc.status, 404);
  EXPECT_EQ(abc.body.at("error").at("code"), "NOT_FOUND");
  EXPECT_EQ(abc.Message(), "Not found");
}

// The grants as seeded: only finance_head approves, besides administrators
// and owners, who pass every check.
TEST_F(PurchaseOrders, SeededGrants) {
  struct RouteCase {
    const char* method;
    std::string target;
    std::set<std::string> roles;  // besides admin and owner
  };
  const std::set<std::string> writers{"warehouse", "gm", "bm"};
  // Order 999999 does not exist and no body is sent, so an allowed call ends in some answer other
  // than 403 without changing an order.
  const RouteCase routes[] = {
      {"GET", "/api/v1/purchase-orders", {"warehouse", "gm", "bm", "finance_head", "finance"}},
      {"GET", Path(999999), {"warehouse", "gm", "bm", "finance_head", "finance"}},
      {"GET", Path(999999, "/print"), {"warehouse", "gm", "bm", "finance_head", "finance"}},
      {"POST", "/api/v1/purchase-orders", writers},
      {"PUT", Path(999999), writers},
      {"DELETE", Path(999999), writers},
      {"POST", Path(999999, "/cancel"), writers},
      {"POST", Path(999999, "/approve"), {"finance_head"}},
  };
  // spv, sales, cashier and store_manager appear in no route's set, so every route listed refuses
  // them.
  const char* roles[] = {"owner",   "warehouse", "gm",    "bm",      "finance_head",
                         "finance", "spv",       "sales", "cashier", "store_manager"};
  for (const char* role : roles) {
    const std::string bearer = RoleBearer(role);
    for (const auto& r : routes) {
      SCOPED_TRACE(std::string(role) + " " + r.method + " " + r.target);
      // The owner is in no set either, as it passes without a grant.
      const bool allowed = std::string(role) == "owner" || r.roles.count(role) > 0;
      Answer a = Call(r.method, r.target, "", bearer);
      if (allowed) {
        // Allowed means only that the permission check let the call through; updating without a
        // body or reading order 999999 still fails afterwards.
        EXPECT_NE(a.status, 403) << a.raw;
      } else {
        EXPECT_EQ(a.status, 403) << a.raw;
        EXPECT_EQ(a.Message(), "Forbidden");
      }
    }
  }
  // A token that is not accepted gives 401; 403 is for a known user who lacks the grant.
  Answer anonymous = Call("GET", "/api/v1/purchase-orders", "", "Bearer nope");
  EXPECT_EQ(anonymous.status, 401);
}

}  // namespace
}  // namespace purchasing::testing
