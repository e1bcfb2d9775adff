// Payment-status polls and the sweep of open gateway invoices against a real
// database and a fake gateway on loopback.
#include <barrier>
#include <functional>
#include <thread>

#include "internal/sales/testsupport_storefront.hpp"

namespace sales::storefronttest {
namespace {

using PaymentStatusPoll = Storefront;

// What one poll answers for each invoice state and gateway script, how many
// status calls it made and whether it booked a payment.
TEST_F(PaymentStatusPoll, AnswersPerInvoiceAndGateway) {
  // One row of the table. A row with an invoice status gets a fresh order and invoice, and its two
  // scripts decide what the fake gateway says for the stored and for the canonical id.
  struct Case {
    const char* name;
    std::optional<std::string> invoice_status;  // none: no invoice
    std::optional<std::string> ref;             // the stored gateway id
    // Scripts of the stored and the canonical id: "" unknown, "slow" a time-out,
    // else a transaction status (with "/fraud").
    std::string stored_script, canonical_script;
    int status;
    std::string payment_status;  // or the error text
    // Requests whose path holds the status prefix, so a row with 0 shows that the answer came from
    // the database alone.
    size_t calls;
    int64_t payments;
  };
  // A settlement or an accepted capture under the stored id ends the poll after one call. Other
  // answers, an expiry, a challenge, an unknown id or a time-out, lead on to the canonical id and
  // make it two. In "expiry then time-out" the second call's time-out becomes the answer and the
  // expiry is not reported as "failed". The paid and the cancelled row have a settlement waiting
  // at the gateway, and their 0 calls show that it is not asked for.
  const std::vector<Case> cases = {
      {"no invoice", std::nullopt, std::nullopt, "", "", 200, "not_attempted", 0, 0},
      {"paid invoice", "paid", "LB-x", "settlement", "", 200, "settled", 0, 0},
      {"open without id", "unpaid", std::nullopt, "", "", 200, "not_attempted", 0, 0},
      {"open with blank id", "unpaid", "", "", "", 200, "not_attempted", 0, 0},
      {"stored unknown, canonical pending", "unpaid", "LB-s", "", "pending", 200, "pending", 2, 0},
      {"both unknown", "unpaid", "LB-s", "", "", 200, "pending", 2, 0},
      {"stored expired", "partial", "LB-s", "expire", "", 200, "failed", 2, 0},
      {"time-out then settlement", "unpaid", "LB-s", "slow", "settlement", 200, "settled", 2, 1},
      {"expiry then time-out", "unpaid", "LB-s", "expire", "slow", 400,
       "payment gateway request timed out", 2, 0},
      {"capture accepted", "unpaid", "LB-s", "capture/accept", "", 200, "settled", 1, 1},
      {"capture challenged", "unpaid", "LB-s", "capture/challenge", "", 200, "pending", 2, 0},
      {"cancelled invoice", "cancelled", "LB-s", "settlement", "", 200, "written-off", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one database and one fake, so payments and recorded requests are cleared
    // before the counts at the end of the loop can be held against this row alone.
    pool_->Exec("DELETE FROM payments");
    fake_->ClearRequests();
    const int64_t order = Order({.status = "confirmed"});
    std::string canonical;
    if (c.invoice_status) {
      std::optional<std::string> ref = c.ref;
      // The order id makes the gateway id unique to the row: for order 7, "LB-s" becomes "LB-s-7".
      // Scripts set for one row therefore do not answer for the next. A blank id stays blank, as
      // that is the case under test.
      if (ref && !ref->empty()) *ref += "-" + std::to_string(order);
      const int64_t inv = MakeInvoice({.order = order,
                                       .status = *c.invoice_status,
                                       .remaining = *c.invoice_status == "paid" ? "0" : "10000",
                                       .snap_ref = ref});
      canonical = Canonical(inv, order);
      // An empty script returns without telling the fake about the id, which is how an id comes to
      // be unknown there.
      const auto script = [&](const std::string& id, const std::string& s) {
        if (s.empty()) return;
        // The slow answer is a settlement for the right amount, so a poll that waited for it would
        // book a payment and fail the row. The two seconds must stay longer than the service's
        // gateway timeout.
        if (s == "slow") {
          fake_->SetStatus(id, Status("settlement", "10000.00"));
          fake_->SetStatusDelay(id, 2s);
          return;
        }
        // "capture/accept" splits into status "capture" and fraud "accept". Without a slash,
        // substr(0, npos) takes the whole string, and the fraud part has to be guarded because
        // npos + 1 wraps to 0 and would repeat the status there.
        const auto slash = s.find('/');
        fake_->SetStatus(id, Status(s.substr(0, slash), "10000.00", "txn-" + id,
                                    slash == std::string::npos ? "" : s.substr(slash + 1)));
      };
      if (ref && !ref->empty()) script(*ref, c.stored_script);
      script(canonical, c.canonical_script);
    }
    const Answer a = Poll(admin_, order);
    ASSERT_EQ(a.status, c.status) << json::serialize(a.body);
    if (c.status == 200) {
      EXPECT_EQ(a.Data("payment_status"), c.payment_status);
      // The order moves to "invoiced" just when this poll books the payment. An invoice that was
      // paid beforehand reads "settled" and still leaves the order "confirmed".
      EXPECT_EQ(a.Data("order_status"), c.payments > 0 ? "invoiced" : "confirmed");
    } else {
      EXPECT_EQ(a.message, c.payment_status);
    }
    EXPECT_EQ(fake_->RequestsTo("/v2/").size(), c.calls);
    EXPECT_EQ(Payments(), c.payments);
  }
}

// The amount booked is the invoice's own; the gateway's gross only has to
// match it in whole units. Once booked, the next poll reads the invoice paid.
TEST_F(PaymentStatusPoll, SettlementBooksTheInvoiceAmount) {
  // The fraction is what matters here: a gross of 101.00 against 100.40 differs in whole units and
  // is refused, while 100.00 agrees with it (100 and 100) and is accepted.
  const int64_t order = Order({.status = "confirmed", .total = "100.40"});
  const int64_t inv = MakeInvoice({.order = order, .total = "100.40", .remaining = "100.40",
                                   .snap_ref = "LB-a"});
  fake_->SetStatus("LB-a", Status("settlement", "101.00", "txn-a"));
  Answer a = Poll(admin_, order);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.message, "gross_amount does not match invoice total: provider 101, invoice 100.4");
  EXPECT_EQ(Payments(), 0);

  // The same transaction is scripted again with another gross, which also shows that the refused
  // poll left the invoice open for a later one.
  fake_->SetStatus("LB-a", Status("settlement", "100.00", "txn-a"));
  a = Poll(admin_, order);
  ASSERT_EQ(a.status, 200) << json::serialize(a.body);
  EXPECT_EQ(a.Data("order_status"), "invoiced");
  EXPECT_EQ(a.Data("payment_status"), "settled");
  // The payment holds 100.40, the invoice's figure, although the gateway reported 100.00.
  // Otherwise 0.40 would remain open on the invoice.
  EXPECT_EQ(Text("SELECT amount || ' ' || payment_method || ' ' || gateway_txn_id FROM payments"),
            "100.40 transfer txn-a");
  EXPECT_EQ(Text("SELECT status FROM invoices WHERE id = " + std::to_string(inv)), "paid");
  EXPECT_EQ(Confirmed(), std::vector<int64_t>{order});

  // Moving the order on by hand tells a status read from the row apart from a fixed "invoiced" for
  // settled invoices.
  pool_->Exec("UPDATE sales_orders SET status = 'picking' WHERE id = $1", order);
  fake_->ClearRequests();
  a = Poll(admin_, order);
  EXPECT_EQ(a.Data("payment_status"), "settled");
  EXPECT_EQ(a.Data("order_status"), "picking");
  // With the invoice paid, the poll answers from the database, so the gateway sees no request at
  // all.
  EXPECT_TRUE(fake_->Requests().empty());
}

// An overdue invoice is probed, but the settlement changes no row: nothing is
// booked and the order's status is answered as it stands under the lock.
TEST_F(PaymentStatusPoll, OverdueInvoiceSettlesNothing) {
  const int64_t order = Order({.status = "confirmed"});
  MakeInvoice({.order = order, .status = "overdue", .snap_ref = "LB-o"});
  fake_->SetStatus("LB-o", Status("settlement", "10000.00"));
  const Answer a = Poll(admin_, order);
  ASSERT_EQ(a.status, 200) << json::serialize(a.body);
  // The payment status repeats what the gateway said, while the order status and the payment count
  // below show what was changed here. For an overdue invoice the two differ, so "settled" in the
  // answer does not prove a booking.
  EXPECT_EQ(a.Data("payment_status"), "settled");
  EXPECT_EQ(a.Data("order_status"), "confirmed");
  EXPECT_EQ(Payments(), 0);
  EXPECT_TRUE(Confirmed().empty());
}

// Who may poll which order: an order the caller may not see answers like a
// missing one before its type is told.
TEST_F(PaymentStatusPoll, CallerRights) {
  // Both callers are limited to other_store_. The first keeps the admin's user and narrows the
  // stores, which shows that the store list counts even for that user.
  const Caller scoped{admin_.user, std::vector<int64_t>{other_store_}};
  const Caller cashier_other{As("cashier", "pos").user, std::vector<int64_t>{other_store_}};
  struct Case {
    const char* name;
    OrderSpec order;
    Caller who;
    bool pos_route;
    int status;
    std::string message;
  };
  // Rows that break two rules at once fix the order of the checks. A storefront order of another
  // store polled on the POS route answers 404, and just the same order inside the caller's store
  // gets the 400 about its type. Swapping the checks would tell an outsider that the order exists.
  const std::vector<Case> cases = {
      {"own order", {}, buyer_, false, 200, ""},
      {"another buyer's order", {}, other_buyer_, false, 404, "Not found"},
      {"another buyer's pos order", {.type = "pos"}, other_buyer_, false, 404, "Not found"},
      {"staff outside the store", {.store = store_}, scoped, false, 404, "Not found"},
      {"staff outside the store, pos type", {.type = "pos", .store = store_}, scoped, false, 404,
       "Not found"},
      {"staff inside the store", {.store = other_store_}, scoped, false, 200, ""},
      {"pos order on the order route", {.type = "pos"}, admin_, false, 400,
       "order type does not support online payment"},
      {"pos poll of another store", {.type = "pos", .store = store_}, cashier_other, true, 404,
       "Not found"},
      {"pos poll of a storefront order", {.type = "ecommerce", .store = other_store_},
       cashier_other, true, 400, "order is not a POS order"},
      {"pos poll of another store's storefront order", {.type = "ecommerce", .store = store_},
       cashier_other, true, 404, "Not found"},
      {"missing order", {}, admin_, false, 404, "Not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t order = Order(c.order);
    // An order is still created and its id then shifted by 1000, far past the handful of rows this
    // test inserts. The name is compared as std::string because == on two char pointers would
    // compare addresses.
    if (std::string(c.name) == "missing order") order += 1000;
    const Answer a = c.pos_route ? PollPOS(c.who, order) : Poll(c.who, order);
    EXPECT_EQ(a.status, c.status) << json::serialize(a.body);
    if (c.status != 200) {
      EXPECT_EQ(a.message, c.message);
    }
  }
  // None of these orders has an invoice, so the rows that answer 200 have nothing to ask the
  // gateway about either.
  EXPECT_TRUE(fake_->Requests().empty());
}

// A settlement found for a till sale whose shift has closed is refused by the
// payment's shift pre-check and books nothing.
TEST_F(PaymentStatusPoll, ClosedShiftRefusesTheSettlement) {
  const Caller cashier = As("cashier", "pos");
  const int64_t shift = Id("INSERT INTO cashier_shifts (shift_number, cashier_id, store_id) "
                           "VALUES ('SHF-1', " + std::to_string(cashier.user->id) + ", " +
                           std::to_string(store_) + ") RETURNING id");
  // The order and its invoice are made while the shift is still as inserted, and the shift is
  // closed afterwards, as when a customer pays after the till has been closed.
  const int64_t order = Order({.type = "pos", .store = store_, .shift = shift});
  MakeInvoice({.order = order, .snap_ref = "LB-p"});
  pool_->Exec("UPDATE cashier_shifts SET status = 'closed', closed_at = now() WHERE id = $1",
              shift);
  fake_->SetStatus("LB-p", Status("settlement", "10000.00", "txn-p", "", "qris"));
  // The poll is made by the admin and not by the cashier, so the 409 comes from the state of the
  // shift and not from the caller's rights.
  const Answer a = PollPOS(admin_, order);
  EXPECT_EQ(a.status, 409) << json::serialize(a.body);
  EXPECT_EQ(a.message, "invalid order status: cashier shift is closed");
  EXPECT_EQ(Payments(), 0);
}

// The order has no invoice, which in the first test answers 200 with "not_attempted". Here the
// answer is 503, so the check for a usable gateway comes before the invoice is looked at.
TEST_F(PaymentStatusPoll, GatewayDisabled) {
  handler_ = std::make_shared<Handler>(NewService(""));
  const Answer a = Poll(admin_, Order({}));
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.message, "Payment gateway is unavailable");
}

// ---- the sweep ----

using SnapSweep = Storefront;

// The token is accepted bare or after exactly "Bearer " with one space, and the comparison minds
// case. A second space is left as part of the token, so "Bearer  sweep-secret" fails.
TEST_F(SnapSweep, TokenCheck) {
  struct Case {
    const char* name;
    std::string authorization;
    int status;
  };
  const std::vector<Case> cases = {
      {"bearer scheme", "Bearer sweep-secret", 200},
      {"bare token", "sweep-secret", 200},
      {"lower-case scheme", "bearer sweep-secret", 401},
      {"missing", "", 401},
      {"wrong", "Bearer sweep-secreT", 401},
      {"padded", "Bearer  sweep-secret", 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink for each row keeps a refusal logged for an earlier row from satisfying the log
    // checks below.
    log_ = std::make_shared<logger::MemorySink>();
    const Answer a = Sweep(c.authorization);
    EXPECT_EQ(a.status, c.status) << json::serialize(a.body);
    if (c.status == 401) {
      EXPECT_EQ(a.code, "AUTHENTICATION_REQUIRED");
      EXPECT_EQ(a.message, "Unauthenticated");
      // The caller gets the same code and message for a missing and for a wrong token, so the log
      // is where a refused sweep can be recognised, by its event name and route.
      EXPECT_TRUE(Logged("snap_sweep_token_refused"));
      EXPECT_TRUE(Logged("/api/v1/midtrans/sweep"));
    }
  }

  // No token configured: the route is as good as missing.
  service_->WithSnapSweepToken("");
  EXPECT_EQ(Sweep("Bearer sweep-secret").status, 404);
}

// 55 open invoices are more than the cap of 50 and more than the 51 asked for in one row, so a
// count of 50 can come from the limit alone and not from running out of invoices.
TEST_F(SnapSweep, LimitsOfAPass) {
  for (int i = 0; i < 55; ++i) {
    MakeInvoice({.order = Order({}), .snap_ref = "LB-u" + std::to_string(i)});
  }
  struct Case {
    std::string body;
    int64_t candidates;
  };
  // A limit within range is used as it is. Zero, a negative number, one above 50 and a body that
  // is not JSON all end at 50, and none of them is refused with an error.
  const std::vector<Case> cases = {
      {R"({"limit":0})", 50}, {R"({"limit":-3})", 50}, {R"({"limit":51})", 50},
      {R"({"limit":10})", 10}, {"not json", 50},      {"", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Unknown ids are stamped: clear the throttle so every pass sees them all.
    pool_->Exec("UPDATE invoices SET snap_last_checked_at = NULL");
    const Answer a = Sweep("Bearer sweep-secret", c.body);
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    EXPECT_EQ(a.data().at("candidates").as_int64(), c.candidates);
    // No status is scripted for these ids, so each candidate must end as an unknown one and the
    // two counts agree.
    EXPECT_EQ(a.data().at("unknown_ref").as_int64(), c.candidates);
  }
}

// Every outcome of a candidate with its counter and stranded flag; stamps
// only where a probe found nothing or booked the settlement.
TEST_F(SnapSweep, OutcomesOfOnePass) {
  // One candidate with its gateway script and whether the pass should leave a check time on its
  // invoice.
  struct Cand {
    const char* name;
    std::string ref;       // stored gateway id
    std::string script;    // settlement gross, "pending", "" unknown, "mismatch"
    std::string updated;   // SQL for updated_at
    bool stamped;
  };
  // The ages run from 6 down to 2 hours, which keeps these candidates inside the sweep's window
  // and fixes their order in the pass, oldest change first.
  const std::vector<Cand> cands = {
      {"settled", "LB-s", "settlement", "now() - interval '6 hours'", true},
      {"pending", "LB-p", "pending", "now() - interval '5 hours'", true},
      {"blank id", " ", "", "now() - interval '4 hours'", false},
      {"unknown", "LB-u", "", "now() - interval '3 hours'", true},
      {"mismatch", "LB-m", "mismatch", "now() - interval '2 hours'", false},
  };
  std::vector<int64_t> invoices;
  for (const Cand& c : cands) {
    const int64_t order = Order({});
    invoices.push_back(MakeInvoice({.order = order, .snap_ref = c.ref, .updated = c.updated}));
    if (c.script == "settlement") {
      fake_->SetStatus(c.ref, Status("settlement", "10000.00", "txn-sweep"));
    } else if (c.script == "pending") {
      // The pending answer is put under the canonical id while the stored one stays unknown, so
      // this candidate counts as pending only if the sweep tries both ids.
      fake_->SetStatus(Canonical(invoices.back(), order), Status("pending", "10000.00"));
    } else if (c.script == "mismatch") {
      fake_->SetStatus(c.ref, Status("settlement", "9000.00", "txn-m"));
    }
  }
  // Throttled, out of the window, or of a cancelled order: no candidates.
  MakeInvoice({.order = Order({}), .snap_ref = "LB-t", .checked = "now() - interval '9 minutes'"});
  // Checked 11 minutes ago, this one is due again, while the one above at 9 minutes is still held
  // back. The pair brackets the throttle from both sides. At 7 hours it is also older than the
  // table's candidates.
  const int64_t due =
      MakeInvoice({.order = Order({}), .snap_ref = "LB-d", .updated = "now() - interval '7 hours'",
                   .checked = "now() - interval '11 minutes'"});
  // One minute past twelve hours puts this invoice just outside the sweep's window and into the
  // stranded report.
  const int64_t aged = MakeInvoice({.order = Order({}), .snap_ref = "LB-old",
                                    .updated = "now() - interval '12 hours 1 minute'"});
  MakeInvoice({.order = Order({.status = "cancelled"}), .snap_ref = "LB-c"});

  // Set up before the sweep so that it holds the lines written during the pass.
  const ProcessLog process_log;
  const Answer a = Sweep("sweep-secret");
  ASSERT_EQ(a.status, 200) << json::serialize(a.body);
  const json::object& r = a.data().as_object();
  EXPECT_TRUE(process_log.Has({"snap_sweep_candidate_failed", "\"outcome\":\"amount_mismatch\"",
                               "gross_amount does not match invoice total: sweeper 9000, "
                               "invoice 10000"}));
  // The five of the table and LB-d. The counters below add up to the same six: 1 settled, 1
  // pending, 1 not attempted, 2 unknown and 1 mismatch.
  EXPECT_EQ(r.at("candidates").as_int64(), 6);
  EXPECT_EQ(r.at("settled").as_int64(), 1);
  EXPECT_EQ(r.at("pending").as_int64(), 1);
  EXPECT_EQ(r.at("not_attempted").as_int64(), 1);
  EXPECT_EQ(r.at("unknown_ref").as_int64(), 2);  // LB-u and the throttled-out LB-d
  EXPECT_EQ(r.at("amount_mismatch").as_int64(), 1);
  EXPECT_EQ(r.at("hard_errors").as_int64(), 0);
  // LB-d is the oldest change and was left open.
  EXPECT_EQ(std::string(r.at("stranded_oldest").as_string()), NumberOf(due));
  EXPECT_TRUE(r.at("duration_ms").is_int64());

  for (size_t i = 0; i < cands.size(); ++i) {
    SCOPED_TRACE(cands[i].name);
    // The stamp is what the throttle reads. The blank id and the mismatch stay without one, so the
    // next pass takes them up at once instead of waiting.
    EXPECT_EQ(Text("SELECT (snap_last_checked_at IS NOT NULL)::text FROM invoices WHERE id = " +
                   std::to_string(invoices[i])),
              cands[i].stamped ? "true" : "false");
  }
  EXPECT_EQ(Text("SELECT amount || ' ' || notes FROM payments"), "10000.00 Midtrans txn-sweep");
  EXPECT_EQ(Confirmed().size(), 1u);

  // Out of the window, the aged invoice is left to the stranded report.
  const Answer report = Stranded("");
  ASSERT_EQ(report.data().as_array().size(), 1u);
  EXPECT_EQ(std::string(report.data().at(0).at("invoice_number").as_string()), NumberOf(aged));

  // The mismatch is tried again on the next pass; the stamped ones are not.
  fake_->ClearRequests();
  // The settled invoice is now paid, the pending one, LB-u and LB-d were stamped a moment ago, and
  // LB-t is still within its throttle, which leaves two.
  const Answer again = Sweep("sweep-secret");
  EXPECT_EQ(again.data().at("candidates").as_int64(), 2);  // the mismatch and the blank id
  EXPECT_EQ(again.data().at("amount_mismatch").as_int64(), 1);
}

// The repository with a step run right after the sweep has listed its
// candidates and before it locks the first one.
class ListingHook : public Repository {
 public:
  using Repository::Repository;
  // The list is read first and returned unchanged after the hook has run, so the sweep works from
  // rows that the hook may have altered or deleted.
  std::vector<SnapSweepCandidate> ListSnapSweepCandidates(int32_t limit) override {
    std::vector<SnapSweepCandidate> out = Repository::ListSnapSweepCandidates(limit);
    // Calling an empty std::function throws, so a repository without a hook must skip the call.
    if (after_listing) after_listing();
    return out;
  }
  std::function<void()> after_listing;
};

// What changed between the listing and the lock decides the outcome without
// a gateway call; none of these is left stranded, so stranded_oldest names
// the first stranded candidate in pass order, not the first candidate.
TEST_F(SnapSweep, ChangesAfterTheListing) {
  // The order matters: the service is built on repo_, so the hooked repository has to be in place
  // first, and the handler must be rebuilt because the old one still holds the old service.
  auto hooked = std::make_shared<ListingHook>(pool_);
  repo_ = hooked;
  service_ = NewService(kKey);
  handler_ = std::make_shared<Handler>(service_);
  const ProcessLog process_log;
  struct Cand {
    const char* name;
    std::vector<std::string> after_listing;  // $o the order, $i the invoice
    std::string counter;
    std::string ref;  // the stored gateway id; none: one of its own
  };
  // For the replaced invoice the order has an open invoice again, but under a new id. The
  // candidate is still counted as skipped, so a pass does not move over to an invoice that it did
  // not list.
  const std::vector<Cand> cands = {
      {"order cancelled",
       {"UPDATE sales_orders SET status = 'cancelled' WHERE id = $o",
        "UPDATE invoices SET status = 'cancelled', remaining_amount = 0 WHERE id = $i"},
       "written_off"},
      {"paid meanwhile",
       {"UPDATE invoices SET status = 'paid', paid_amount = total_amount, remaining_amount = 0 "
        "WHERE id = $i"},
       "already_settled"},
      {"invoice gone", {"DELETE FROM invoices WHERE id = $i"}, "skipped"},
      {"invoice replaced",
       {"DELETE FROM invoices WHERE id = $i",
        "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, "
        "due_date, status, total_amount, paid_amount, remaining_amount, snap_order_ref) SELECT "
        "'INV-NEW-' || id, id, customer_id, CURRENT_DATE, CURRENT_DATE, 'unpaid', 10000, 0, "
        "10000, 'LB-new' FROM sales_orders WHERE id = $o"},
       "skipped"},
      {"order gone",
       {"DELETE FROM invoices WHERE id = $i", "DELETE FROM sales_orders WHERE id = $o"},
       "skipped"},
      {"probe timed out", {}, "hard_errors", "LB-slow"},
      {"blank id", {}, "not_attempted", " "},
  };
  std::vector<std::string> statements;
  std::vector<int64_t> invoices;
  for (size_t i = 0; i < cands.size(); ++i) {
    const int64_t order = Order({});
    // Oldest change first: the pass takes them in this order.
    invoices.push_back(MakeInvoice(
        {.order = order,
         .snap_ref = cands[i].ref.empty() ? "LB-c" + std::to_string(i) : cands[i].ref,
         .updated = "now() - interval '" + std::to_string(10 - i) + " hours'"}));
    // Taken by value, because the marks are replaced in place and the table is const.
    for (std::string sql : cands[i].after_listing) {
      for (const auto& [mark, id] : {std::pair{std::string("$o"), order},
                                     std::pair{std::string("$i"), invoices.back()}}) {
        // The search starts from the beginning after each replacement, since a statement may hold
        // a mark more than once. It ends because the digits put in contain no mark.
        for (size_t at; (at = sql.find(mark)) != std::string::npos;) {
          sql.replace(at, mark.size(), std::to_string(id));
        }
      }
      statements.push_back(std::move(sql));
    }
  }
  fake_->SetStatus("LB-slow", Status("settlement", "10000.00"));
  fake_->SetStatusDelay("LB-slow", 2s);
  // The statements of all the candidates run together, before the first one is locked. They are
  // captured by reference and must outlive the sweep below.
  hooked->after_listing = [&] {
    for (const std::string& sql : statements) pool_->Exec(sql);
  };

  const Answer a = Sweep("Bearer sweep-secret");
  ASSERT_EQ(a.status, 200) << json::serialize(a.body);
  const json::object& r = a.data().as_object();
  // The count is taken from the listing, so it stays at seven although three of the listed
  // invoices no longer exist. The outcomes below add up to it: 1 + 1 + 3 + 1 + 1.
  EXPECT_EQ(r.at("candidates").as_int64(), static_cast<int64_t>(cands.size()));
  for (const char* k : {"settled", "pending", "unknown_ref", "amount_mismatch"}) {
    EXPECT_EQ(r.at(k).as_int64(), 0) << k;
  }
  EXPECT_EQ(r.at("written_off").as_int64(), 1);
  EXPECT_EQ(r.at("already_settled").as_int64(), 1);
  EXPECT_EQ(r.at("skipped").as_int64(), 3);
  EXPECT_EQ(r.at("hard_errors").as_int64(), 1);
  EXPECT_EQ(r.at("not_attempted").as_int64(), 1);
  // Index 5 is the timed-out candidate. The five older ones were closed or removed, and the blank
  // id at index 6 is also left open but changed an hour later.
  EXPECT_EQ(std::string(r.at("stranded_oldest").as_string()), NumberOf(invoices[5]));
  // Only the timed-out candidate asked the gateway, for both of its ids.
  EXPECT_EQ(fake_->RequestsTo("/v2/").size(), 2u);
  EXPECT_EQ(Payments(), 0);
  EXPECT_TRUE(process_log.Has(
      {"\"msg\":\"snap_capture_on_written_off_invoice\"",
       "\"invoice_status\":\"cancelled\"", "\"invoice_number\":\"" + NumberOf(invoices[0])}));
  EXPECT_TRUE(process_log.Has({"snap_sweep_candidate_failed", "\"outcome\":\"hard_error\"",
                               "payment gateway request timed out"}));
  // Nothing was stamped: every one of them is tried again if still open.
  EXPECT_EQ(Id("SELECT count(*) FROM invoices WHERE snap_last_checked_at IS NOT NULL"), 0);
}

// Each answer takes 300 ms and the pass may last 100 ms, so the time is up before the first probe
// returns and the later candidates are left for another pass. The answer is still a 200.
TEST_F(SnapSweep, DeadlineStopsBetweenCandidates) {
  for (int i = 0; i < 3; ++i) {
    const std::string ref = "LB-slow" + std::to_string(i);
    MakeInvoice({.order = Order({}), .snap_ref = ref});
    fake_->SetStatus(ref, Status("pending", "10000.00"));
    fake_->SetStatusDelay(ref, 300ms);
  }
  // The gateway timeout is raised well above the 300 ms delay, so the pass is cut short by its own
  // deadline and not by failing probes.
  service_->WithGatewayTimeout(2000ms);
  service_->WithSweepDeadline(100ms);
  const Answer a = Sweep("sweep-secret");
  ASSERT_EQ(a.status, 200) << json::serialize(a.body);
  const json::object& r = a.data().as_object();
  EXPECT_EQ(r.at("candidates").as_int64(), 3);
  int64_t handled = 0;
  // The sum runs over the nine outcome counters. It is held to less than three and not to an exact
  // number, because how many candidates get in before the deadline depends on timing.
  for (const char* k : {"settled", "already_settled", "written_off", "not_attempted", "pending",
                        "unknown_ref", "hard_errors", "amount_mismatch", "skipped"}) {
    handled += r.at(k).as_int64();
  }
  EXPECT_LT(handled, 3);
}

TEST_F(SnapSweep, RefusalsOfThePass) {
  // The token is the right one, so the 503 comes from the gateway check and not from the token
  // check.
  handler_ = std::make_shared<Handler>(NewService(""));
  EXPECT_EQ(Sweep("sweep-secret").status, 503);

  handler_ = std::make_shared<Handler>(service_);
  // Renaming the column makes the listing query fail in the database. The caller gets a general
  // message, and the log holds the event.
  pool_->Exec("ALTER TABLE invoices RENAME COLUMN snap_last_checked_at TO checked_gone");
  const Answer a = Sweep("sweep-secret");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.message, "Something went wrong");
  EXPECT_TRUE(Logged("snap_sweep_start_failed"));
}

// ---- the stranded report ----

TEST_F(SnapSweep, StrandedReport) {
  // The rows are made in the order the report should give them: the oldest change first, then two
  // that share a time.
  const int64_t first_order = Order({});
  const int64_t a = MakeInvoice({.order = first_order, .snap_ref = "LB-1",
                                 .updated = "now() - interval '20 hours'"});
  const int64_t tie_order = Order({});
  // Cutting to the second gives this row and the next the same time, though their inserts see
  // different values of now(). The tie then falls to the one made first. Should the second turn
  // between the inserts, this row is the older one and the order still holds.
  const int64_t b = MakeInvoice({.order = tie_order, .snap_ref = "LB-2",
                                 .updated = "date_trunc('second', now()) - interval '13 hours'"});
  const int64_t c = MakeInvoice({.order = Order({}), .snap_ref = "LB-3",
                                 .updated = "date_trunc('second', now()) - interval '13 hours'"});
  // Four invoices that must stay out, each for one reason: changed too recently, already paid,
  // without a stored gateway id, and belonging to an order of type "regular".
  MakeInvoice({.order = Order({}), .snap_ref = "LB-young"});
  MakeInvoice({.order = Order({}), .status = "paid", .snap_ref = "LB-paid",
               .updated = "now() - interval '20 hours'"});
  MakeInvoice({.order = Order({}), .updated = "now() - interval '20 hours'"});
  MakeInvoice({.order = Order({.type = "regular"}), .snap_ref = "LB-r",
               .updated = "now() - interval '20 hours'"});

  Answer r = Stranded("");
  ASSERT_EQ(r.status, 200) << json::serialize(r.body);
  const json::array& rows = r.data().as_array();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::string(rows[0].at("invoice_number").as_string()), NumberOf(a));
  EXPECT_EQ(std::string(rows[1].at("invoice_number").as_string()), NumberOf(b));
  EXPECT_EQ(std::string(rows[2].at("invoice_number").as_string()), NumberOf(c));
  // The canonical id is put together from the invoice number and the order id: invoice INV-5 of
  // order 7 gives "LB-INV-5-7".
  EXPECT_EQ(std::string(rows[0].at("canonical_ref").as_string()),
            "LB-" + NumberOf(a) + "-" + std::to_string(first_order));
  EXPECT_EQ(std::string(rows[0].at("customer").as_string()), "Beli");
  EXPECT_EQ(std::string(rows[0].at("order_status").as_string()), "confirmed");
  EXPECT_FALSE(rows[0].as_object().contains("sales_order_id"));

  // 205 more rows on top of the three above make 208, enough to tell the cap of 200 from the
  // number of rows there are.
  pool_->Exec(
      "INSERT INTO sales_orders (so_number, customer_id, order_date, status, order_type, "
      "subtotal, total_amount, paid_amount, remaining_amount) SELECT 'SO-M-' || g, $1, "
      "CURRENT_DATE, 'confirmed', 'ecommerce', 1, 1, 0, 1 FROM generate_series(1, 205) g",
      customer_);
  pool_->Exec(
      "INSERT INTO invoices (invoice_number, sales_order_id, customer_id, invoice_date, due_date, "
      "status, total_amount, paid_amount, remaining_amount, snap_order_ref, updated_at) SELECT "
      "'INV-M-' || so.id, so.id, so.customer_id, CURRENT_DATE, CURRENT_DATE, 'unpaid', 1, 0, 1, "
      "'LB-M-' || so.id, now() - interval '14 hours' FROM sales_orders so WHERE so_number LIKE "
      "'SO-M-%'");
  struct Case {
    std::string limit;
    size_t rows;
  };
  // A limit that is too large is cut to 200, whereas one that is not a number or is zero falls
  // back to 50. The sweep differs here, as its cap and its fallback are both 50.
  for (const Case& k : std::vector<Case>{{"500", 200}, {"abc", 50}, {"0", 50}, {"7", 7}}) {
    SCOPED_TRACE(k.limit);
    // The earlier rows reference points into the answer replaced here, so it must not be read from
    // this point on.
    r = Stranded(k.limit);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.data().as_array().size(), k.rows);
  }
}

// ---- races ----

// A poll, a notification and a sweep over one settled transaction book one
// payment between them.
TEST_F(SnapSweep, RacingSettlementsBookOnce) {
  // Which thread gets there first is left to chance, so the race is run three times with a new
  // order and transaction each time.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int64_t order = Order({});
    const std::string ref = "LB-race" + std::to_string(round);
    MakeInvoice({.order = order, .snap_ref = ref});
    fake_->SetStatus(ref, Status("settlement", "10000.00", "txn-race" + std::to_string(round)));
    // Payments of earlier rounds stay in the table, so the round is judged by the difference.
    const int64_t before = Payments();
    fakemidtrans::Notification n;
    // The notification carries the same gateway id and transaction id that the poll and the sweeps
    // will find, so the four threads compete for one payment.
    n.order_id = ref;
    n.transaction_id = "txn-race" + std::to_string(round);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { Poll(admin_, order); });
    threads.emplace_back([&] {
      auto req = NewRequest({}, "", fakemidtrans::NotificationBody(n, kKey), "POST");
      httpserver::Response res;
      handler_->MidtransNotification(req, res);
    });
    threads.emplace_back([&] { Sweep("sweep-secret"); });
    threads.emplace_back([&] { Sweep("sweep-secret"); });
    // The threads use this round's variables by reference, and the count is final just when the
    // last of them is done.
    for (auto& t : threads) t.join();
    EXPECT_EQ(Payments() - before, 1);
  }
}

// Passes started at once by the scheduler, each with a key of its own through
// the route's guard: each gateway transaction is booked once between them.
TEST_F(SnapSweep, ParallelPassesBookOncePerTransaction) {
  const std::optional<middleware::Idempotency> guard = Guard();
  if (!guard) GTEST_SKIP() << "TEST_REDIS_URL is not set";
  constexpr int kInvoices = 6;
  for (int i = 0; i < kInvoices; ++i) {
    const std::string ref = "LB-par" + std::to_string(i);
    MakeInvoice({.order = Order({}), .snap_ref = ref});
    fake_->SetStatus(ref, Status("settlement", "10000.00", "txn-par" + std::to_string(i)));
  }
  constexpr int kPasses = 3;
  // Sized in advance so that each thread writes to its own element. Growing the vector from the
  // threads would be a data race.
  std::vector<Answer> answers(kPasses);
  std::barrier start(kPasses);
  std::vector<std::thread> passes;
  for (int i = 0; i < kPasses; ++i) {
    passes.emplace_back([&, i] {
      auto req = NewRequest({}, "", "", "POST");
      req.headers.Add("Authorization", "Bearer sweep-secret");
      // The request and the key are prepared before the barrier, so that what follows it starts as
      // closely together as possible.
      const std::string key = NewKey();
      start.arrive_and_wait();
      answers[i] = Guarded(*guard, req, "/api/v1/midtrans/sweep", key,
                           [this](httpserver::Request& q, httpserver::Response& res) {
                             handler_->SweepSnapInvoices(q, res);
                           });
    });
  }
  for (auto& t : passes) t.join();
  int64_t settled = 0;
  for (const Answer& a : answers) {
    ASSERT_EQ(a.status, 200) << json::serialize(a.body);
    const json::object& r = a.data().as_object();
    settled += r.at("settled").as_int64();
    // A pass that lists late may find fewer than six candidates, because another has booked some
    // by then. Its outcomes are therefore compared with its own count, and just the sum over the
    // passes with kInvoices.
    EXPECT_EQ(r.at("settled").as_int64() + r.at("already_settled").as_int64(),
              r.at("candidates").as_int64())
        << json::serialize(a.body);
  }
  EXPECT_EQ(settled, kInvoices);
  // Both counts are needed: a transaction booked twice would give "7 6", and one that was missed
  // "5 5".
  EXPECT_EQ(Text("SELECT count(*) || ' ' || count(DISTINCT gateway_txn_id) FROM payments"),
            std::to_string(kInvoices) + " " + std::to_string(kInvoices));
  EXPECT_EQ(Id("SELECT count(*) FROM invoices WHERE status = 'paid'"), kInvoices);
  EXPECT_EQ(Confirmed().size(), static_cast<size_t>(kInvoices));
}

}  // namespace
}  // namespace sales::storefronttest
