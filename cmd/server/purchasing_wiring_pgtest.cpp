// Purchasing's two journals over the real accounting service: the draft
// accrual of a goods receipt, the posted disbursement of a supplier payment,
// refusals that leave nothing behind, and the ledger after a few of each.
#include <gtest/gtest.h>

#include "cmd/server/accounting_wiring.hpp"
#include "cmd/server/purchasing_wiring.hpp"
#include "internal/accounting/journals/service.hpp"
#include "internal/purchasing/testsupport_pg.hpp"
#include "pkg/logger/logger.hpp"

namespace app {
namespace {

using boost::json::array;
using boost::json::object;
using decimal::Decimal;
using PurchasingAnswer = purchasing::testing::Answer;

// Runs purchasing requests through the router with real accounting journals installed, then reads
// the results back from the database. The helpers go from order to receipt, voucher and payment;
// State and Journals take the before and after pictures that the refusal tests compare.
class PurchasingJournals : public purchasing::testing::PurchasingDB {
 protected:
  void SetUp() override {
    PurchasingDB::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the wiring
    // below would still run on a fixture that was never completed.
    if (IsSkipped()) return;
    // Accounting shares the pool with purchasing, which lets a payment's transaction carry the
    // journal too, and lets the tests query both sides.
    accounting_ = BuildAccounting(pool_, std::make_shared<const KVSeq>(pool_),
                                  timeutil::BusinessClock(timeutil::JakartaZone()));
    InstallPurchasingJournals(*payables_, accounting_.journals);
  }

  // Hands a request straight to the router, with no socket between. An empty bearer means the
  // administrator's.
  PurchasingAnswer Send(const std::string& method, const std::string& target, const std::string& body,
              const std::string& bearer = "") {
    httpserver::Request req;
    req.method = method;
    req.target = target;
    // Path and target are the same because no target used here carries a query string.
    req.path = target;
    req.request_id = "req-1";
    req.body = body;
    // Request logs go to the memory sink, where the accrual test looks for its warning.
    req.SetLogger(std::make_shared<logger::Logger>(logger::Level::Info, sink_));
    req.headers.Set("Authorization", bearer.empty() ? admin_ : bearer);
    httpserver::Response res;
    router_.Handle(req, res);
    PurchasingAnswer a;
    // A status of 0 means the handler set none, which counts as 200.
    a.status = res.status == 0 ? 200 : res.status;
    a.raw = res.body;
    // Parsing an empty body would throw, so the answer's body stays at its default then.
    if (!res.body.empty()) a.body = boost::json::parse(res.body);
    return a;
  }
  // The edit callback changes the order's body before it is created, for example to add a tax
  // percent. The order is approved through the API as well, so that it can be received and paid.
  int64_t ApprovedOrder(array items, const std::function<void(object&)>& edit = {}) {
    int64_t id = CreateID(BodyWith(std::move(items), edit));
    EXPECT_EQ(Call("POST", Path(id, "/approve")).status, 200);
    return id;
  }
  PurchasingAnswer Receive(int64_t order, const char* received, const char* rejected,
                 const std::string& department = "") {
    object line{{"product_id", product_},
                {"quantity_received", received},
                {"quantity_rejected", rejected}};
    // The received date is fixed. The accrual takes it as its entry date, and the locked month
    // test closes February 2026 because of it.
    object o{{"purchase_order_id", order},
             {"warehouse_id", warehouse_},
             {"received_date", "2026-02-06"},
             {"department_code", department},
             {"items", array{line}}};
    return Send("POST", "/api/v1/goods-receipts", boost::json::serialize(o));
  }
  PurchasingAnswer Pay(int64_t order, const std::string& amount, std::optional<int64_t> voucher = {},
             const std::string& bearer = "") {
    object o{{"amount", amount}};
    // Without a voucher the field is left out of the body altogether, not sent as null.
    if (voucher) o["voucher_id"] = *voucher;
    return Send("POST", Path(order, "/pay"), boost::json::serialize(o), bearer);
  }
  int64_t Voucher(const std::string& cash_account) {
    PurchasingAnswer a = Send("POST", "/api/v1/vouchers",
                    boost::json::serialize(object{{"cash_account_code", cash_account}}));
    EXPECT_EQ(a.status, 201) << a.raw;
    // The id is read only from a 201 answer; on failure the test is already marked failed and 0 is
    // returned.
    return a.status == 201 ? a.ID() : 0;
  }
  // The condition refers to the argument as $1 and must match exactly one journal. Otherwise the
  // check fails and an empty journal comes back, so the caller's comparisons fail instead of
  // reading a row that is not there.
  accounting::Journal JournalWhere(const std::string& where, const std::string& arg) {
    auto r = pool_->Query("SELECT id FROM journal_entries WHERE " + where, arg);
    EXPECT_EQ(r.Rows(), 1) << where << " " << arg;
    if (r.Rows() != 1) return {};
    return accounting_.journals->GetJournal(accounting::Context{}, r.Int64(0, 0));
  }
  // Counts drafts and posted journals alike, so a draft left behind by a refused payment shows up
  // too.
  int64_t Journals() { return pool_->QueryRow("SELECT count(*) FROM journal_entries").Int64(0); }
  // Joins the status, amounts and update times of an order and a voucher into one string. With
  // updated_at included, a write that ends on the same amounts but moves the time is still
  // noticed.
  std::string State(int64_t order, int64_t voucher) {
    auto o = pool_->QueryRow(
        "SELECT status || paid_amount::text || remaining_amount::text || updated_at::text "
        "FROM purchase_orders WHERE id = $1",
        order);
    auto v = pool_->QueryRow("SELECT status || updated_at::text FROM vouchers WHERE id = $1",
                             voucher);
    return o.String(0) + "/" + v.String(0);
  }

  BuiltAccounting accounting_;
  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
};

// Receives part of an order and checks the draft journal against the receipt, then repeats it with
// a department accounting does not know.
TEST_F(PurchasingJournals, ReceiptLeavesADraftAccrual) {
  struct Case {
    const char* name;
    bool taxed;
    const char* department;
    std::vector<std::string> accounts;
    const char* total;
    const char* department_code;
  };
  // Each order has 10 units at 1000, of which 3 are received and 1 is rejected. The accrual is 3 x
  // 1000 = 3000, so the rejected unit is not taken off. With 11 percent tax, 330 is added on
  // account 110701, giving 3330 on both sides.
  const Case cases[] = {
      {"no tax, default department", false, "", {"500.03", "211.03"}, "3000", "KANTOR PUSAT"},
      {"tax, the department sent", true, "KANTOR PUSAT", {"500.03", "110701", "211.03"}, "3330",
       "KANTOR PUSAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t order = ApprovedOrder({Line(product_, "10", "1000")}, [&](object& o) {
      if (c.taxed) o["tax_percent"] = 11;
    });
    PurchasingAnswer a = Receive(order, "3", "1", c.department);
    ASSERT_EQ(a.status, 201) << a.raw;
    const std::string gr_number(a.Data().at("gr_number").as_string());
    accounting::Journal j = JournalWhere(
        "source_type = 'goods_receipt' AND source_id = $1::bigint", std::to_string(a.ID()));
    // The answer must name the very journal that was stored for this receipt.
    EXPECT_EQ(a.Data().at("journal_number").as_string(), j.journal_number);
    EXPECT_EQ(j.status, "draft");
    EXPECT_EQ(j.journal_type, "general");
    EXPECT_EQ(j.entry_date, "2026-02-06");
    EXPECT_EQ(j.reference, gr_number);
    const std::string po = pool_->QueryRow("SELECT po_number FROM purchase_orders WHERE id = $1",
                                           order)
                               .String(0);
    EXPECT_EQ(j.description, "Penerimaan " + gr_number + " dari " + po);
    std::vector<std::string> accounts;
    for (const auto& l : j.lines) {
      accounts.push_back(l.account_code);
      EXPECT_EQ(l.department_code, c.department_code);
    }
    // Comparing whole vectors checks the order of the lines as well as their accounts: the tax
    // line stands between the expense and the liability.
    EXPECT_EQ(accounts, c.accounts);
    EXPECT_EQ(j.total_debit, j.total_credit);
    EXPECT_EQ(j.total_credit.String(), c.total);
  }

  // Accounting refuses an unknown department: the receipt stands, unjournalled.
  int64_t order = ApprovedOrder({Line(product_, "10", "1000")});
  // Counted after the order is approved, so that only the receipt can change the number.
  const int64_t journals = Journals();
  PurchasingAnswer refused = Receive(order, "2", "0", "NO-SUCH-DEPT");
  ASSERT_EQ(refused.status, 201) << refused.raw;
  EXPECT_FALSE(refused.Data().as_object().contains("journal_number"));
  EXPECT_EQ(Journals(), journals);
  // The receipt itself must have been kept: the order line shows the 2 units, printed with the
  // column's four decimals.
  EXPECT_EQ(pool_->QueryRow("SELECT received_quantity::text FROM purchase_order_items "
                            "WHERE purchase_order_id = $1",
                            order)
                .String(0),
            "2.0000");
  bool warned = false;
  // The sink holds the lines of the whole test, including the two good receipts. Since each
  // matching line must name the refused receipt, a warning about an earlier one would fail here as
  // well.
  for (const auto& line : sink_->Lines()) {
    auto v = boost::json::parse(line);
    if (v.at("msg") != "payable_accrual_draft_failed") continue;
    warned = true;
    EXPECT_EQ(v.at("gr"), refused.Data().at("gr_number"));
    EXPECT_EQ(v.at("user").as_int64(), admin_id_);
    EXPECT_FALSE(v.at("error").as_string().empty());
  }
  EXPECT_TRUE(warned);
}

// Pays 250 of a 1000 order and follows the voucher's cash account to the journal type and the
// credited account. The debit goes to 210102 in each case.
TEST_F(PurchasingJournals, PaymentPostsADisbursement) {
  struct Case {
    const char* name;
    const char* cash_account;  // nullptr: no voucher
    const char* type;
    const char* credited;
  };
  // The bank voucher's own account is credited and makes the journal a bank disbursement. The till
  // voucher gives the same result as no voucher: the credit goes to 1000.01.02, not to the
  // 1000.01.01 it names.
  const Case cases[] = {
      {"no voucher", nullptr, "cash_disbursement", "1000.01.02"},
      {"bank voucher", "1000.03.01", "bank_disbursement", "1000.03.01"},
      {"till voucher", "1000.01.01", "cash_disbursement", "1000.01.02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t order = ApprovedOrder({Line(product_, "1", "1000")});
    std::optional<int64_t> voucher;
    if (c.cash_account) voucher = Voucher(c.cash_account);
    PurchasingAnswer a = Pay(order, "250", voucher);
    ASSERT_EQ(a.status, 200) << a.raw;
    // The description is the search key for the journal. It holds the order number, and the
    // voucher number if there is one, so each case finds its own entry.
    std::string description = "Pembayaran hutang PO " + std::string(a.Data().at("po_number").as_string());
    if (voucher) {
      description += " (Voucher " +
                     pool_->QueryRow("SELECT voucher_number FROM vouchers WHERE id = $1", *voucher)
                         .String(0) +
                     ")";
    }
    accounting::Journal j = JournalWhere("description = $1", description);
    EXPECT_EQ(j.status, "posted");
    EXPECT_EQ(j.journal_type, c.type);
    // An assertion, because the checks below index both lines.
    ASSERT_EQ(j.lines.size(), 2u);
    EXPECT_EQ(j.lines[0].account_code, "210102");
    EXPECT_EQ(j.lines[0].debit.String(), "250");
    EXPECT_EQ(j.lines[1].account_code, c.credited);
    EXPECT_EQ(j.lines[1].credit.String(), "250");
    for (const auto& l : j.lines) EXPECT_EQ(l.department_code, "KANTOR PUSAT");
  }
}

// Two payments that accounting refuses for different reasons, an unknown account and an ambiguous
// store scope. Each must leave the order, the voucher and the journals as they were.
TEST_F(PurchasingJournals, RefusedPaymentJournalStoresNothing) {
  int64_t order = ApprovedOrder({Line(product_, "1", "1000")});
  const int64_t unknown_account = Voucher("9999.99.99");
  const int64_t spare = Voucher("");
  int64_t scoped = User("two-stores@po.test", "warehouse");
  for (const char* code : {"S1", "S2"}) {
    int64_t store = pool_->QueryRow("INSERT INTO stores (code, name, warehouse_id) "
                                    "VALUES ($1, $1, $2) RETURNING id",
                                    code, warehouse_)
                        .Int64(0);
    // Two rows for one user give the payer a scope of two stores, the situation the second case
    // needs.
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store, scoped);
  }
  struct Case {
    const char* name;
    int64_t voucher;
    std::string bearer;
  };
  const Case cases[] = {
      {"a cash code naming no account", unknown_account, ""},
      {"a payer scoped to two stores", spare, Bearer(scoped)},
  };
  // Both cases pay the same order, which works because a refused payment leaves its whole debt
  // open.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = State(order, c.voucher);
    const int64_t journals = Journals();
    PurchasingAnswer a = Pay(order, "100", c.voucher, c.bearer);
    EXPECT_EQ(a.status, 400) << a.raw;
    // The prefix shows that the refusal came from posting the journal and not from an earlier
    // check of the payment.
    EXPECT_TRUE(a.Message().starts_with("posting jurnal pembayaran hutang: ")) << a.Message();
    EXPECT_EQ(State(order, c.voucher), before);
    EXPECT_EQ(Journals(), journals);  // neither a draft nor a posted one
  }
}

// A closed month: the payment (journal dated today) is refused whole, the
// receipt (journal dated its received date) stands without its accrual; both
// are accepted again once the month is reopened.
TEST_F(PurchasingJournals, LockedMonthRefusesPaymentsAndSkipsAccruals) {
  // Uses the same zone as the clock given to accounting. At 18:00 UTC on 31 January it is already
  // 1 February in Jakarta, so a UTC date could lock the wrong month.
  const date::year_month_day today = timeutil::BusinessClock(timeutil::JakartaZone()).Today();
  // An upsert, so the same helper first locks a month and later reopens it on the same row.
  auto set_period = [&](int year, unsigned month, const std::string& status) {
    pool_->Exec("INSERT INTO accounting_periods (period_year, period_month, status) "
                "VALUES ($1::int, $2::int, $3) ON CONFLICT (period_year, period_month) "
                "DO UPDATE SET status = EXCLUDED.status",
                year, static_cast<int>(month), status);
  };
  // Payments and receipts fall in different months, so both are set. Should today be in February
  // 2026, the second call just writes the same row again.
  auto lock_all = [&](const std::string& status) {
    set_period(static_cast<int>(today.year()), static_cast<unsigned>(today.month()), status);
    set_period(2026, 2, status);  // the receipts' date
  };
  const int64_t order = ApprovedOrder({Line(product_, "10", "1000")});
  const int64_t voucher = Voucher("");
  lock_all("locked");
  // Lists every number sequence with its counter in a fixed order, so two readings can be compared
  // as text. string_agg gives NULL over no rows, which coalesce turns into an empty string.
  auto counters = [&] {
    return pool_->QueryRow("SELECT coalesce(string_agg(prefix || counter, ',' ORDER BY prefix), '') "
                           "FROM document_number_sequences")
        .String(0);
  };
  // Taken after the voucher was created, since that may draw a number itself. From here on an
  // unchanged string means the refused payment used up no document number.
  const std::string before = State(order, voucher) + counters();
  const int64_t journals = Journals();
  PurchasingAnswer pay = Pay(order, "100", voucher);
  EXPECT_EQ(pay.status, 400) << pay.raw;
  EXPECT_EQ(pay.Message(), "posting jurnal pembayaran hutang: accounting period is locked");
  EXPECT_EQ(State(order, voucher) + counters(), before);
  EXPECT_EQ(Journals(), journals);

  PurchasingAnswer receipt = Receive(order, "2", "0");
  ASSERT_EQ(receipt.status, 201) << receipt.raw;
  // The receipt is accepted, and the missing field is how the answer shows that no accrual was
  // made.
  EXPECT_FALSE(receipt.Data().as_object().contains("journal_number"));
  EXPECT_EQ(Journals(), journals);

  lock_all("reopened");
  EXPECT_EQ(Pay(order, "100", voucher).status, 200);
  PurchasingAnswer again = Receive(order, "2", "0");
  ASSERT_EQ(again.status, 201) << again.raw;
  EXPECT_TRUE(again.Data().as_object().contains("journal_number"));
  // One journal for the payment and one for the second receipt. The receipt taken while the month
  // was locked gets no accrual afterwards.
  EXPECT_EQ(Journals(), journals + 2);
}

// A payment whose commit fails after its journal was posted leaves neither.
TEST_F(PurchasingJournals, UncommittedPaymentLeavesNoJournal) {
  const int64_t order = ApprovedOrder({Line(product_, "10", "1000")});
  const int64_t voucher = Voucher("");
  // Raises only when the paid amount grows, so other updates of an order still commit.
  pool_->Exec(
      "CREATE FUNCTION test_fail_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.paid_amount > OLD.paid_amount THEN RAISE EXCEPTION 'injected'; END IF; "
      "RETURN NEW; END $$");
  // A deferred constraint trigger runs at commit, not at the UPDATE. The payment's statements, its
  // journal included, therefore succeed first and the failure comes at the last possible moment.
  pool_->Exec(
      "CREATE CONSTRAINT TRIGGER test_fail_commit AFTER UPDATE ON purchase_orders "
      "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION test_fail_commit()");
  const std::string before = State(order, voucher);
  const int64_t journals = Journals();
  PurchasingAnswer a = Pay(order, "100", voucher);
  // Only success is ruled out; which error status is answered does not matter to this test.
  EXPECT_NE(a.status, 200) << a.raw;
  EXPECT_EQ(State(order, voucher), before);
  EXPECT_EQ(Journals(), journals);
}

// Mixes partial receipts with good and refused payments on two orders, then checks the ledger with
// totals taken directly from the tables.
TEST_F(PurchasingJournals, LedgerAfterReceiptsAndPayments) {
  int64_t a = ApprovedOrder({Line(product_, "10", "1000")}, [](object& o) { o["tax_percent"] = 11; });
  int64_t b = ApprovedOrder({Line(product_, "4", "2500")});
  ASSERT_EQ(Receive(a, "4", "1").status, 201);
  ASSERT_EQ(Receive(a, "5", "0").status, 201);
  ASSERT_EQ(Receive(b, "4", "0").status, 201);
  Decimal paid;
  // Order a is worth 10 x 1000 plus 11 percent, 11100, and order b 4 x 2500 = 10000. The 99999999
  // exceeds what a owes, and the 1 comes after b is fully paid, so both are refused. That leaves
  // 3000 + 10000 + 2000.50 = 15000.50 in three payments.
  for (auto [order, amount] : std::vector<std::pair<int64_t, const char*>>{
           {a, "3000"}, {b, "10000"}, {a, "99999999"}, {b, "1"}, {a, "2000.50"}}) {
    // Adds only what the API accepted, so the ledger is compared with the answers the payer was
    // given.
    if (Pay(order, amount).status == 200) paid += Decimal::Parse(amount);
  }
  EXPECT_EQ(paid, Decimal::Parse("15000.5"));
  // Drafts are left out, so the sum covers posted debits to the payables account, which here come
  // from payments alone.
  EXPECT_EQ(pool_->QueryRow("SELECT COALESCE(sum(l.debit), 0)::text FROM journal_lines l "
                            "JOIN journal_entries e ON e.id = l.journal_entry_id "
                            "JOIN accounts ac ON ac.id = l.account_id "
                            "WHERE ac.code = '210102' AND e.status = 'posted'")
                .String(0),
            "15000.50");
  // One posted, balanced journal per successful payment.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM journal_entries WHERE status = 'posted' "
                            "AND description LIKE 'Pembayaran hutang PO %'")
                .Int64(0),
            3);
  // At most one accrual per receipt.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM (SELECT source_id FROM journal_entries "
                            "WHERE source_type = 'goods_receipt' GROUP BY source_id "
                            "HAVING count(*) > 1) d")
                .Int64(0),
            0);
  // Every journal's totals are its lines' sums; a posted one balances.
  EXPECT_EQ(pool_->QueryRow(
                    "SELECT count(*) FROM journal_entries e WHERE e.total_debit <> "
                    "(SELECT COALESCE(sum(debit), 0) FROM journal_lines WHERE journal_entry_id = e.id) "
                    "OR e.total_credit <> "
                    "(SELECT COALESCE(sum(credit), 0) FROM journal_lines WHERE journal_entry_id = e.id) "
                    "OR (e.status = 'posted' AND e.total_debit <> e.total_credit)")
                .Int64(0),
            0);
}

}  // namespace
}  // namespace app
