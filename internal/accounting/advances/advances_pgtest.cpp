// Customer deposits and supplier advances through their routes: the posted
// journals, the status rules, the refusals, the list, atomicity in a locked
// month, the balances they leave, and parallel movements.
#include <set>
#include <thread>

#include "internal/accounting/periods_http_pgtest.hpp"

namespace accounting::testing {
namespace {

// Every journal of a movement: exactly one, posted, two lines, balanced.
constexpr std::string_view kMovementJournalFaults =
    "SELECT count(*) FROM advance_transactions t "
    "LEFT JOIN journal_entries e ON e.id = t.journal_entry_id "
    "LEFT JOIN LATERAL (SELECT count(*) AS n, coalesce(sum(debit), 0) AS d, "
    "coalesce(sum(credit), 0) AS c FROM journal_lines WHERE journal_entry_id = e.id) l ON true "
    "WHERE e.id IS NULL OR e.status <> 'posted' OR l.n <> 2 OR l.d <> l.c OR l.d <> t.amount "
    "OR e.total_debit <> t.amount";

// Fixture for the advance routes: SetUp leaves one customer and one supplier in the database, and
// the tests then act over HTTP through Call while checking stored rows directly through pool_.
// Deposit and Prepay build the receipt body for the two types, and Move posts a later allocation
// or refund against an advance that already exists. Lines and State turn journals and rows into
// text, so that one string comparison covers many columns.
class Advances : public AccountingHTTP {
 protected:
  void SetUp() override {
    AccountingHTTP::SetUp();
    // A skip in the base SetUp only returns from that function, so this one has to stop by itself
    // before it uses the pool.
    if (IsSkipped()) return;
    customer_ = pool_->QueryRow("INSERT INTO customers (code, name) VALUES ('C-1', 'Budi Santoso') "
                                "RETURNING id")
                    .Int64(0);
    supplier_ = pool_->QueryRow("INSERT INTO suppliers (code, name) VALUES ('S-1', 'PT Sumber Air') "
                                "RETURNING id")
                    .Int64(0);
  }

  Answer Receive(json::object body) { return Call("POST", "/advances", json::serialize(body)); }
  // An empty date leaves advance_date out of the body altogether instead of sending an empty
  // string, so the default date of the route is exercised.
  Answer Deposit(const std::string& amount, const std::string& date = "") {
    json::object o{{"type", "sales"}, {"amount", amount}, {"customer_id", customer_}};
    if (!date.empty()) o["advance_date"] = date;
    return Receive(o);
  }
  // The status is not checked here; callers either compare it or take the ID straight from the
  // answer.
  Answer Prepay(const std::string& amount) {
    return Receive({{"type", "purchase"}, {"amount", amount}, {"supplier_id", supplier_}});
  }
  // Uses EXPECT because a gtest ASSERT cannot return from a function with a result. On failure the
  // caller gets 0 and the reason is already reported.
  int64_t NewDeposit(const std::string& amount) {
    Answer a = Deposit(amount);
    EXPECT_EQ(a.status, 201) << a.Message();
    return a.status == 201 ? a.ID() : 0;
  }
  // The action is the last path segment, "allocate" or "refund". The query is appended as it
  // stands, so it must bring its own "?".
  Answer Move(int64_t id, const std::string& action, json::object body,
              const std::string& query = "") {
    return Call("POST", "/advances/" + std::to_string(id) + "/" + action + query,
                json::serialize(body));
  }
  // "code:debit:credit|..." of a journal's lines in line order.
  std::string Lines(int64_t journal_id) {
    // The amounts are the text of the numeric columns and keep two decimals, as in
    // "2000.02:0.00:500000.00". Ordering by line id makes the order of the lines part of what is
    // compared.
    return std::string(pool_
                           ->QueryRow("SELECT string_agg(a.code || ':' || l.debit || ':' || "
                                      "l.credit, '|' ORDER BY l.id) FROM journal_lines l "
                                      "JOIN accounts a ON a.id = l.account_id "
                                      "WHERE l.journal_entry_id = $1",
                                      journal_id)
                           .String(0));
  }
  // Stored state of an advance and the number of journals: unchanged by a refusal.
  std::string State(int64_t id) {
    // Casting the whole row to text makes a change in any column visible. The two counts cover the
    // complete tables, so a stray transaction or journal shows even when it belongs to no advance.
    return std::string(
        pool_
            ->QueryRow("SELECT a::text || '#' || (SELECT count(*) FROM advance_transactions) || "
                       "'#' || (SELECT count(*) FROM journal_entries) FROM advances a "
                       "WHERE id = $1",
                       id)
            .String(0));
  }

  int64_t customer_ = 0;
  int64_t supplier_ = 0;
};

TEST_F(Advances, ReceiptsPostTheirJournals) {
  Answer dp = Deposit("500000", "2026-05-14");
  ASSERT_EQ(dp.status, 201) << dp.Message();
  // The advance takes the first DP number and its journal the second, because customer deposit
  // journals draw from the same DP counter.
  EXPECT_EQ(dp.Str("advance_number"), "DP-20260514-0001");
  EXPECT_EQ(dp.Str("status"), "received");
  // The JSON amounts carry no trailing zeros, while the same amount read from a journal line is
  // 500000.00. Expected strings differ between the two for that reason.
  EXPECT_EQ(dp.Str("remaining_amount"), "500000");
  EXPECT_EQ(dp.Str("remainder"), "500000");
  EXPECT_EQ(dp.Str("allocated"), "0");
  EXPECT_EQ(dp.Str("date"), "2026-05-14");
  EXPECT_EQ(dp.Str("advance_date"), "2026-05-14");
  EXPECT_EQ(dp.Str("customer_name"), "Budi Santoso");
  EXPECT_EQ(dp.Str("supplier_name"), "");
  EXPECT_TRUE(dp.Data().at("supplier_id").is_null());
  const json::array& txns = dp.Data().at("transactions").as_array();
  ASSERT_EQ(txns.size(), 1u);
  EXPECT_EQ(txns[0].at("txn_type").as_string(), "receipt");
  // The transaction refers to the journal's number, and the journal refers in turn to the
  // advance's number, which the next query checks.
  EXPECT_EQ(txns[0].at("reference").as_string(), "DP-20260514-0002");
  const int64_t journal = txns[0].at("journal_entry_id").as_int64();
  // The final "true" says that source_id is null: a receipt's journal does not name its advance by
  // id. The link runs the other way, through journal_entry_id on the advance, whereas allocation
  // and refund journals do carry the id.
  EXPECT_EQ(Text("SELECT journal_number || ' ' || journal_type || ' ' || status || ' ' || "
                 "entry_date || ' ' || reference || ' ' || description || ' ' || source_type "
                 "|| ' ' || (source_id IS NULL) FROM journal_entries WHERE id = " +
                 std::to_string(journal)),
            "DP-20260514-0002 customer_deposit_receipt posted 2026-05-14 DP-20260514-0001 "
            "Penerimaan deposit customer DP-20260514-0001 advance true");
  // Money comes in: the cash account, 1000.01.01 when none is given, is debited and the deposit
  // liability 2000.02 is credited.
  EXPECT_EQ(Lines(journal), "1000.01.01:500000.00:0.00|2000.02:0.00:500000.00");
  EXPECT_EQ(Count("SELECT journal_entry_id FROM advances WHERE id = " + std::to_string(dp.ID())),
            journal);

  // A supplier advance with every optional field filled in. The amount has one decimal to show
  // that it is stored as 750.50, and the cash account differs from the default.
  Answer sa = Receive({{"type", "purchase"},
                       {"amount", "750.5"},
                       {"supplier_id", supplier_},
                       {"advance_date", "2026-05-20"},
                       {"cash_account_code", "1000.03.01"},
                       {"notes", "DP galon"}});
  ASSERT_EQ(sa.status, 201) << sa.Message();
  // The DP counter runs on from the 14th to the 20th: the deposit and its journal used 0001 and
  // 0002, so this advance gets 0003.
  EXPECT_EQ(sa.Str("advance_number"), "DP-20260520-0003");
  EXPECT_EQ(sa.Str("supplier_name"), "PT Sumber Air");
  EXPECT_EQ(sa.Str("notes"), "DP galon");
  const json::object& receipt = sa.Data().at("transactions").as_array()[0].as_object();
  // The journal of a supplier advance is numbered in the JU series, which is still unused, so it
  // starts at 0001 and leaves the DP counter alone.
  EXPECT_EQ(receipt.at("reference").as_string(), "JU-20260520-0001");
  EXPECT_EQ(receipt.at("notes").as_string(), "DP galon");
  // The mirror image of a deposit: the prepayment asset 110501 is debited and the chosen cash
  // account is credited.
  EXPECT_EQ(Lines(receipt.at("journal_entry_id").as_int64()),
            "110501:750.50:0.00|1000.03.01:0.00:750.50");
}

TEST_F(Advances, MovementsSetTheStatus) {
  struct Step {
    const char* action;
    const char* amount;
    const char* status;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* allocated;
    const char* refunded;
  };
  // Each case uses up 100 in full. Once nothing remains, a single refund among the steps decides
  // for "refunded", even where most was allocated, as with 60 allocated and 40 refunded. Before
  // that, a refund of 50 alone already gives "partially_allocated".
  const Case cases[] = {
      {"allocate the rest", {{"allocate", "100", "allocated"}}, "100", "0"},
      {"refund in halves",
       {{"refund", "50", "partially_allocated"}, {"refund", "50", "refunded"}},
       "0",
       "100"},
      {"allocate then refund the rest",
       {{"allocate", "60", "partially_allocated"}, {"refund", "40", "refunded"}},
       "60",
       "40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh deposit per case keeps the amounts of one case from reaching the next.
    const int64_t id = NewDeposit("100");
    for (const Step& s : c.steps) {
      Answer a = Move(id, s.action, {{"amount", s.amount}});
      ASSERT_EQ(a.status, 200) << a.Message();
      EXPECT_EQ(a.Str("status"), s.status);
    }
    Answer done = Call("GET", "/advances/" + std::to_string(id));
    EXPECT_EQ(done.Str("allocated_amount"), c.allocated);
    EXPECT_EQ(done.Str("refunded_amount"), c.refunded);
    EXPECT_EQ(done.Str("remaining_amount"), "0");
    // The receipt is itself the first transaction, hence one more than the number of steps.
    EXPECT_EQ(done.Data().at("transactions").as_array().size(), c.steps.size() + 1);
    // Nothing is left to move, however little.
    const std::string before = State(id);
    // 0.01 is the smallest amount the columns can hold, so these attempts show that the limit is
    // exact for both kinds of movement.
    for (const char* action : {"allocate", "refund"}) {
      Answer more = Move(id, action, {{"amount", "0.01"}});
      EXPECT_EQ(more.status, 409);
      EXPECT_EQ(more.Message(), "jumlah melebihi sisa deposit");
    }
    // The refused attempts must leave the row as it was and add neither a transaction nor a
    // journal.
    EXPECT_EQ(State(id), before);
  }
}

TEST_F(Advances, MovementJournalsAndReferences) {
  // The deposit is large enough for the three allocations of 10 and the refund of 5 that follow,
  // so none of them meets the limit.
  const int64_t dp = NewDeposit("1000");
  struct Case {
    const char* name;
    json::object body;
    const char* reference;
    const char* invoice;
    const char* po;
  };
  // The reference is taken from the invoice first, then from the purchase order, and falls back to
  // the advance's own number; nullptr stands for that fallback. Both ids are stored even when only
  // the invoice shows in the reference.
  const Case cases[] = {
      {"invoice and order", {{"amount", "10"}, {"invoice_id", 7}, {"purchase_order_id", 9}},
       "INV-7", "7", "9"},
      {"order", {{"amount", "10"}, {"purchase_order_id", 9}}, "PO-9", "", "9"},
      {"neither", {{"amount", "10"}}, nullptr, "", ""},
  };
  const std::string number = Call("GET", "/advances/" + std::to_string(dp)).Str("advance_number");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Move(dp, "allocate", c.body);
    ASSERT_EQ(a.status, 200) << a.Message();
    // The answer lists transactions oldest first, so the allocation just made is the last one.
    const json::object& t = a.Data().at("transactions").as_array().back().as_object();
    EXPECT_EQ(t.at("reference").as_string(), c.reference ? c.reference : number);
    EXPECT_EQ(t.at("notes").as_string(), "");
    // Reads the newest transaction in the whole table, which is the right one only because this
    // test makes its movements one after another.
    EXPECT_EQ(Text("SELECT coalesce(invoice_id::text, '') || '/' || "
                   "coalesce(purchase_order_id::text, '') FROM advance_transactions "
                   "ORDER BY id DESC LIMIT 1"),
              std::string(c.invoice) + "/" + c.po);
  }
  // Journal of each kind of movement: type, description, source and lines.
  const int64_t sa = Prepay("1000").ID();
  // The supplier advance gets one movement of each kind, with different amounts so that their
  // journals cannot be mistaken for each other. The refund also names a cash account other than
  // the default.
  ASSERT_EQ(Move(sa, "allocate", {{"amount", "30"}}).status, 200);
  ASSERT_EQ(Move(sa, "refund", {{"amount", "20"}, {"cash_account_code", "1000.01.02"}}).status,
            200);
  ASSERT_EQ(Move(dp, "refund", {{"amount", "5"}}).status, 200);
  struct Journal {
    int64_t advance;
    const char* source;
    const char* type;
    const char* prefix;
    const char* description;
    const char* lines;
  };
  // Allocation and refund bodies carry no date, so their journals are expected on the current day.
  const std::string today = Today();
  // An allocation moves the amount between the advance's account and the receivable or payable,
  // while a refund moves it to or from cash. For a deposit, 2000.02 is debited both times because
  // the liability shrinks; for a supplier advance, 110501 is credited both times because the asset
  // shrinks.
  const Journal journals[] = {
      {dp, "advance_allocation", "customer_deposit_usage", "DK", "Alokasi deposit %s ke piutang",
       "2000.02:10.00:0.00|110302:0.00:10.00"},
      {sa, "advance_allocation", "general", "JU", "Alokasi uang muka pembelian %s ke hutang",
       "210102:30.00:0.00|110501:0.00:30.00"},
      {sa, "advance_refund", "general", "JU", "Refund uang muka pembelian %s",
       "1000.01.02:20.00:0.00|110501:0.00:20.00"},
      {dp, "advance_refund", "customer_deposit_usage", "DK", "Refund deposit %s",
       "2000.02:5.00:0.00|1000.01.01:0.00:5.00"},
  };
  for (const Journal& j : journals) {
    SCOPED_TRACE(j.description);
    const std::string adv_number =
        Call("GET", "/advances/" + std::to_string(j.advance)).Str("advance_number");
    std::string description = j.description;
    description.replace(description.find("%s"), 2, adv_number);
    // The three allocations of the deposit share source, advance and description, so ordering by
    // id with a limit of one picks the first. They are all for 10, and the expected lines fit any
    // of them.
    auto r = pool_->Query(
        "SELECT id, journal_type, journal_number, entry_date::text, reference, status "
        "FROM journal_entries WHERE source_type = $1 AND source_id = $2 AND description = $3 "
        "ORDER BY id LIMIT 1",
        std::string(j.source), j.advance, description);
    ASSERT_EQ(r.Rows(), 1);
    EXPECT_EQ(r.String(0, 1), j.type);
    EXPECT_TRUE(r.String(0, 2).starts_with(std::string(j.prefix) + "-")) << r.String(0, 2);
    EXPECT_EQ(r.String(0, 3), today);
    // The journal refers to the advance even where the transaction refers to an invoice: the first
    // allocation has INV-7 on its transaction and the advance number here.
    EXPECT_EQ(r.String(0, 4), adv_number);
    EXPECT_EQ(r.String(0, 5), "posted");
    EXPECT_EQ(Lines(r.Int64(0, 0)), j.lines);
  }
  // Covers the receipts as well, since they too are rows of advance_transactions.
  EXPECT_EQ(Count(std::string(kMovementJournalFaults)), 0);
}

TEST_F(Advances, Refusals) {
  // A header account, which may not be posted to. The cases that send cash account 1000 need it to
  // exist, or they would be refused as unknown instead.
  pool_->Exec("INSERT INTO accounts (code, name, type, is_postable) "
              "VALUES ('1000', 'Kas dan Setara Kas', 'asset', false)");
  // The target of the allocate and refund cases. With 100 left, 100.01 exceeds it by a single
  // cent.
  const int64_t dp = NewDeposit("100");
  const std::string id = std::to_string(dp);
  struct Case {
    const char* name;
    std::string path;
    json::object body;
    int status;
    const char* message;  // nullptr: not compared
  };
  const json::value cust = customer_;
  const json::value supp = supplier_;
  // The path is appended to /advances, so an empty one is a new receipt and the others are
  // movements on an existing id. A mismatched type, an id that does not exist and one that is not
  // a number all answer 404 alike.
  const Case cases[] = {
      {"type", "", {{"type", "loan"}, {"amount", "1"}, {"customer_id", cust}}, 400,
       "validation error: type harus sales atau purchase"},
      {"zero amount", "", {{"type", "sales"}, {"amount", "0"}, {"customer_id", cust}}, 400,
       "validation error: jumlah harus lebih dari 0"},
      {"negative amount", "", {{"type", "sales"}, {"amount", "-5"}, {"customer_id", cust}}, 400,
       "validation error: jumlah harus lebih dari 0"},
      {"no customer", "", {{"type", "sales"}, {"amount", "1"}, {"supplier_id", supp}}, 400,
       "validation error: customer_id wajib diisi untuk deposit customer"},
      {"no supplier", "", {{"type", "purchase"}, {"amount", "1"}, {"supplier_id", 0}}, 400,
       "validation error: supplier_id wajib diisi untuk uang muka pembelian"},
      {"bad date", "",
       {{"type", "sales"}, {"amount", "1"}, {"customer_id", cust}, {"advance_date", "14-05-2026"}},
       400, "tanggal harus menggunakan format YYYY-MM-DD: advance_date 14-05-2026"},
      {"header cash account", "",
       {{"type", "sales"}, {"amount", "1"}, {"customer_id", cust}, {"cash_account_code", "1000"}},
       400, "validation error: akun 1000 adalah header (tidak dapat diposting)"},
      {"unknown cash account", "",
       {{"type", "sales"}, {"amount", "1"}, {"customer_id", cust}, {"cash_account_code", "9.9"}},
       400, "validation error: akun 9.9 tidak ditemukan di COA"},
      {"unknown customer", "", {{"type", "sales"}, {"amount", "1"}, {"customer_id", 999999}}, 400,
       nullptr},
      {"party of the other kind", "",
       {{"type", "sales"}, {"amount", "1"}, {"customer_id", cust}, {"supplier_id", supp}}, 400,
       "One of the submitted values is not allowed."},
      {"notes beyond 10,000 characters", "",
       {{"type", "sales"}, {"amount", "1"}, {"customer_id", cust},
        {"notes", std::string(10001, 'x')}},
       400, "One of the submitted values is too long."},
      // Rounded to the column's cent before any check: no amount at all.
      {"amount below a cent", "", {{"type", "sales"}, {"amount", "0.004"}, {"customer_id", cust}},
       400, "validation error: jumlah harus lebih dari 0"},
      {"allocate zero", "/" + id + "/allocate", {{"amount", "0"}}, 400,
       "validation error: jumlah alokasi harus lebih dari 0"},
      {"refund zero", "/" + id + "/refund", {{"amount", "0"}}, 400,
       "validation error: jumlah refund harus lebih dari 0"},
      {"allocate beyond the rest", "/" + id + "/allocate", {{"amount", "100.01"}}, 409,
       "jumlah melebihi sisa deposit"},
      {"refund to a header", "/" + id + "/refund", {{"amount", "1"}, {"cash_account_code", "1000"}},
       400, "validation error: akun 1000 adalah header (tidak dapat diposting)"},
      {"refund to an unknown account", "/" + id + "/refund",
       {{"amount", "1"}, {"cash_account_code", "9.9"}}, 400,
       "validation error: akun 9.9 tidak ditemukan di COA"},
      {"allocate as the other type", "/" + id + "/allocate?type=purchase", {{"amount", "1"}},
       404, "Not found"},
      {"refund as the other type", "/" + id + "/refund?type=purchase", {{"amount", "1"}}, 404,
       "Not found"},
      {"allocate nothing there", "/999999/allocate", {{"amount", "1"}}, 404, "Not found"},
      {"unreadable id", "/abc/refund", {{"amount", "1"}}, 404, "Not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The snapshot is taken anew for each case and includes the counters of the number sequences.
    // A refusal that had drawn a document number would show here, even with no row left behind.
    const std::string before = State(dp) + Text("SELECT count(*) FROM advances") +
                               Text("SELECT coalesce(string_agg(counter::text, ',' ORDER BY prefix, doc_date), '') FROM "
                                    "document_number_sequences");
    Answer a = Call("POST", "/advances" + c.path, json::serialize(c.body));
    EXPECT_EQ(a.status, c.status) << a.Message();
    // For the unknown customer only the status is fixed, not the wording.
    if (c.message) {
      EXPECT_EQ(a.Message(), c.message);
    }
    const std::string after = State(dp) + Text("SELECT count(*) FROM advances") +
                              Text("SELECT coalesce(string_agg(counter::text, ',' ORDER BY prefix, doc_date), '') FROM "
                                   "document_number_sequences");
    EXPECT_EQ(after, before);
  }
  // The type in the query narrows a read in the same way as a movement: the wrong type hides the
  // advance, the right one changes nothing.
  EXPECT_EQ(Call("GET", "/advances/" + id + "?type=purchase").status, 404);
  EXPECT_EQ(Call("GET", "/advances/" + id + "?type=sales").status, 200);

  // Without the drawer account in the chart: an operator's fault, told in the log only.
  pool_->Exec("UPDATE accounts SET code = 'gone' WHERE code = '1000.01.01'");
  // The code was renamed rather than the row deleted, so the lines of the first deposit keep their
  // account. This deposit names no cash account and therefore needs the default one.
  Answer missing = Deposit("1");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.Message(), "Something went wrong");
  std::string log;
  // The lines are joined because the message may be in any of them; the caller's answer stays
  // general.
  for (const std::string& line : sink_->Lines()) log += line;
  EXPECT_NE(log.find("akun sistem belum tersedia di COA: 1000.01.01 (jalankan migrasi "
                               "000050)"),
            std::string::npos);
}

TEST_F(Advances, ListFiltersAndPages) {
  // One advance in each situation: an untouched deposit, a fully allocated one and a supplier
  // prepayment. Lists come newest first, so the full result is prepaid, used, open.
  const int64_t open = NewDeposit("100");
  const int64_t used = NewDeposit("50");
  ASSERT_EQ(Move(used, "allocate", {{"amount", "50"}}).status, 200);
  const int64_t prepaid = Prepay("70").ID();
  // This customer has no advance, so searching for the name must find nothing although the name
  // exists.
  pool_->Exec("INSERT INTO customers (code, name) VALUES ('C-2', 'Sari')");
  struct Case {
    std::string query;
    int status;
    std::vector<int64_t> ids;
    int64_t page, per_page;
  };
  const std::string number = Call("GET", "/advances/" + std::to_string(prepaid)).Str("advance_number");
  // "open" means received and "used" means allocated. Search ignores case and matches the party's
  // name or part of the advance number; substr(3) drops "DP-". Sizes of 0, 101 or "x" fall back to
  // 20 and pages of 0 or "y" to 1. With two per page, page 2 holds only the third row.
  const Case cases[] = {
      {"", 200, {prepaid, used, open}, 1, 20},
      {"?status=open", 200, {prepaid, open}, 1, 20},
      {"?status=received", 200, {prepaid, open}, 1, 20},
      {"?status=open&type=sales", 200, {open}, 1, 20},
      {"?status=used", 200, {used}, 1, 20},
      {"?status=partial", 200, {}, 1, 20},
      {"?type=purchase", 200, {prepaid}, 1, 20},
      {"?type=loan", 400, {}, 0, 0},
      {"?search=budi", 200, {used, open}, 1, 20},
      {"?search=SUMBER", 200, {prepaid}, 1, 20},
      {"?search=sari", 200, {}, 1, 20},
      {"?search=" + number.substr(3), 200, {prepaid}, 1, 20},
      {"?per_page=0", 200, {prepaid, used, open}, 1, 20},
      {"?per_page=101&page=0", 200, {prepaid, used, open}, 1, 20},
      {"?per_page=2&page=2", 200, {open}, 2, 2},
      {"?per_page=x&page=y", 200, {prepaid, used, open}, 1, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", "/advances" + c.query);
    ASSERT_EQ(a.status, c.status) << a.Message();
    // A refused query has neither list nor pagination to read, so the case ends with its message.
    if (c.status != 200) {
      EXPECT_EQ(a.Message(), "validation error: type harus sales atau purchase");
      continue;
    }
    std::vector<int64_t> ids;
    for (const auto& v : a.List()) {
      ids.push_back(v.at("id").as_int64());
      // Transactions belong to the answer for a single advance and are left out of list rows.
      EXPECT_FALSE(v.as_object().contains("transactions"));
    }
    EXPECT_EQ(ids, c.ids);
    const json::object& p = a.body.at("meta").at("pagination").as_object();
    EXPECT_EQ(p.at("current_page").as_int64(), c.page);
    EXPECT_EQ(p.at("per_page").as_int64(), c.per_page);
  }
}

TEST_F(Advances, LockedMonthRefusesTheReceiptWhole) {
  // The month must be locked before the deposit is dated into it; the default date would fall in
  // another month.
  Period(2026, 4, "locked");
  // The third count is of sequence rows: the first number of a month would add one, so it shows
  // whether the refusal also undid the numbering.
  const std::string before = Text("SELECT count(*) || '/' || (SELECT count(*) FROM "
                                  "journal_entries) || '/' || (SELECT count(*) FROM "
                                  "document_number_sequences) FROM advances");
  Answer a = Deposit("100", "2026-04-30");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.Message(), "accounting period is locked");
  EXPECT_EQ(Text("SELECT count(*) || '/' || (SELECT count(*) FROM journal_entries) || '/' || "
                 "(SELECT count(*) FROM document_number_sequences) FROM advances"),
            before);
  // The next month takes the first number: none was consumed.
  Period(2026, 4, "reopened");
  EXPECT_EQ(Deposit("100", "2026-04-30").Str("advance_number"), "DP-20260430-0001");
}

TEST_F(Advances, BalancesFollowTheRemainingAmounts) {
  std::vector<int64_t> deposits, prepaid;
  // The movements below leave 0, 250 and 40 of the deposits, and 180 and 0 of the prepayments.
  // They mix full, partial and untouched advances of both types.
  for (const char* amount : {"100", "250.75", "40"}) deposits.push_back(NewDeposit(amount));
  for (const char* amount : {"300", "90.10"}) prepaid.push_back(Prepay(amount).ID());
  ASSERT_EQ(Move(deposits[0], "allocate", {{"amount", "60"}}).status, 200);
  ASSERT_EQ(Move(deposits[0], "refund", {{"amount", "40"}}).status, 200);
  ASSERT_EQ(Move(deposits[1], "refund", {{"amount", "0.75"}}).status, 200);
  ASSERT_EQ(Move(prepaid[0], "allocate", {{"amount", "120"}}).status, 200);
  ASSERT_EQ(Move(prepaid[1], "refund", {{"amount", "90.10"}}).status, 200);
  struct Case {
    const char* account;
    const char* type;
    const char* sign;  // the account's natural side
  };
  // The balance is taken on the side where each account grows: credit for the deposit liability,
  // debit for the prepayment asset. Both come out positive and can be compared with the remaining
  // amounts as text.
  for (const Case& c : {Case{"2000.02", "sales", "credit - debit"},
                        Case{"110501", "purchase", "debit - credit"}}) {
    SCOPED_TRACE(c.account);
    // Sums the posted lines of the account alone, independently of the advances table, so a
    // movement that updated one without the other would make the two differ.
    const std::string balance = Text(
        std::string("SELECT coalesce(sum(") + c.sign +
        "), 0)::text FROM journal_lines l JOIN journal_entries e ON e.id = l.journal_entry_id "
        "JOIN accounts a ON a.id = l.account_id WHERE e.status = 'posted' AND a.code = '" +
        c.account + "'");
    const std::string remaining =
        Text(std::string("SELECT coalesce(sum(amount - allocated_amount - refunded_amount), "
                         "0)::text FROM advances WHERE advance_type = '") +
             c.type + "'");
    EXPECT_EQ(balance, remaining);
  }
  // A fixed figure, because two sums that were wrong in the same way would still agree: 0 + 250 +
  // 40 = 290.
  EXPECT_EQ(Text("SELECT coalesce(sum(amount - allocated_amount - refunded_amount), 0)::text "
                 "FROM advances WHERE advance_type = 'sales'"),
            "290.00");
  EXPECT_EQ(Count(std::string(kMovementJournalFaults)), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM advances WHERE amount - allocated_amount - "
                  "refunded_amount < 0"),
            0);
}

TEST_F(Advances, ParallelAllocationsNeverOverdraw) {
  // Ten requests of 20 ask for 200 in total against a deposit of 100, so exactly five can succeed
  // whatever their order.
  const int64_t id = NewDeposit("100");
  std::atomic<int> ok{0}, exceeded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      Answer a = Move(id, "allocate", {{"amount", "20"}});
      if (a.status == 200) ++ok;
      // Counts only the proper refusal. A request that failed for another reason, such as a
      // database conflict, would land in neither counter and break the totals below.
      if (a.status == 409 && a.Message() == "jumlah melebihi sisa deposit") ++exceeded;
    });
  }
  // The counters and the stored state are read only after every thread has finished.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 5);
  EXPECT_EQ(exceeded.load(), 5);
  Answer a = Call("GET", "/advances/" + std::to_string(id));
  EXPECT_EQ(a.Str("remaining_amount"), "0");
  EXPECT_EQ(a.Str("status"), "allocated");
  // One journal for each successful allocation; the five refusals must leave none.
  EXPECT_EQ(Count("SELECT count(*) FROM journal_entries WHERE source_type = 'advance_allocation'"),
            5);
  EXPECT_EQ(Count(std::string(kMovementJournalFaults)), 0);
}

// Ten deposits on one date compete for the same counter. Each needs two numbers, one for the
// advance and one for its journal, and no other receipt may slip in between them.
TEST_F(Advances, ParallelReceiptsNumberInPairs) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      if (Deposit("10", "2026-06-10").status == 201) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  // The later checks count on all ten rows, so a failed receipt ends the test here.
  ASSERT_EQ(ok.load(), 10);
  std::set<std::string> numbers;
  auto r = pool_->Query(
      "SELECT a.advance_number, e.journal_number FROM advances a "
      "JOIN journal_entries e ON e.id = a.journal_entry_id ORDER BY a.id");
  ASSERT_EQ(r.Rows(), 10);
  for (int i = 0; i < r.Rows(); ++i) {
    const std::string adv(r.String(i, 0)), jr(r.String(i, 1));
    numbers.insert(adv);
    numbers.insert(jr);
    // The journal's number directly follows its advance's.
    ASSERT_EQ(adv.size(), jr.size());
    // "DP-20260610-" is 12 characters long, so substr(12) leaves the counter. An advance ending in
    // 0007 must have a journal ending in 0008.
    EXPECT_EQ(std::stoi(jr.substr(12)), std::stoi(adv.substr(12)) + 1) << adv << " " << jr;
  }
  // Twenty different numbers of which the highest is 0020 leave no room for a gap. Taking the last
  // element of the set works because the counters are padded to equal width and sort as text in
  // numeric order.
  EXPECT_EQ(numbers.size(), 20u);
  EXPECT_EQ(*numbers.rbegin(), "DP-20260610-0020");
}

}  // namespace
}  // namespace accounting::testing
