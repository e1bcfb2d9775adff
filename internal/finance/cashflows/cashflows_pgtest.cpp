// The cash-flow book over a real database: field checks, store scope and
// binding, entry numbers, the contract guard on generated entries and locked
// months, reversal (also two at once) and the list with its summary.
#include <future>

#include "internal/finance/cashflows/pgtest_fixture.hpp"

namespace finance::cashtesting {
namespace {

// Fixture for the cash-flow routes. Its four users hold the same permissions and differ only in
// membership: none, store A, store B, or both. Any difference between their answers therefore
// comes from store scope. Entries are made through Create when the route itself is tested, and
// through Insert when a test needs generated entries or chosen dates.
class Cashflows : public CashDB {
 protected:
  void SetUp() override {
    CashDB::SetUp();
    if (IsSkipped()) return;
    const char* all = R"({"finance.cashflows.view": true, "finance.cashflows.create": true,
                          "finance.cashflows.update": true, "finance.cashflows.delete": true})";
    admin_ = User("admin@cash.test", all);
    store_a_ = Store("A");
    store_b_ = Store("B");
    cashier_a_ = User("a@cash.test", all);
    Member(cashier_a_, store_a_);
    cashier_b_ = User("b@cash.test", all);
    Member(cashier_b_, store_b_);
    both_ = User("both@cash.test", all);
    Member(both_, store_a_);
    Member(both_, store_b_);
    kas_ = CashAccount("Kas Utama");
  }
  // A create body; `extra` is spliced in before the closing brace.
  std::string Body(const std::string& date = "2026-08-10", const std::string& amount = "\"150\"",
                   const std::string& extra = "") {
    // The amount goes in as raw JSON, so the caller decides between a string ("\"150\"") and a
    // number ("5"). A non-empty extra has to begin with a comma, since it follows account_id
    // directly.
    return R"({"type": "income", "category": "sales", "transaction_date": ")" + date +
           R"(", "amount": )" + amount + R"(, "description": "till", "account_id": )" +
           std::to_string(kas_) + extra + "}";
  }
  Answer Create(int64_t user, const std::string& body) {
    return Call("POST", "/cashflows", user, body);
  }
  // Reads one column straight from the table, to check what was stored apart from what was
  // answered. The column name is joined into the SQL and must be a literal from the test; the id
  // is bound. NULL comes back as "<null>", which keeps it apart from an empty string.
  std::string Column(int64_t id, const char* column) {
    auto r = pool_->Query(std::string("SELECT ") + column + "::text FROM cashflows WHERE id = $1",
                          id);
    return r.IsNull(0, 0) ? "<null>" : std::string(r.Text(0, 0));
  }
  int64_t admin_ = 0, cashier_a_ = 0, cashier_b_ = 0, both_ = 0;
  int64_t store_a_ = 0, store_b_ = 0, kas_ = 0;
};

TEST_F(Cashflows, CreateChecksInOrderAndAnswersAsSent) {
  const std::string kas = std::to_string(kas_);
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;
  };
  // Several bodies break more than one rule, which fixes the order of the checks: type, category,
  // amount, date, account. The first has a bad type, a bad category and a zero amount, and must be
  // answered for its type. The later cases pass those field checks and fail on a missing
  // reference, a text that is too long or a number out of range, yet still get a 400 with a plain
  // message.
  const Case cases[] = {
      {"type first", R"({"type": "Income", "category": "x", "amount": 0})", 400,
       "type must be income or expense"},
      {"category", R"({"type": "income", "category": "Sales", "amount": 0})", 400,
       "category must be sales, purchase, salary, operational, asset or other"},
      {"missing amount", R"({"type": "income", "category": "sales"})", 400,
       "amount must be > 0"},
      {"negative amount", R"({"type": "expense", "category": "other", "amount": "-1"})", 400,
       "amount must be > 0"},
      {"date required", R"({"type": "expense", "category": "other", "amount": 5})", 400,
       "transaction_date is required"},
      {"date valid", Body("2026-02-30"), 400,
       "transaction_date: date must use YYYY-MM-DD format"},
      {"account required",
       R"({"type": "income", "category": "asset", "amount": 5, "transaction_date": "2026-08-01"})",
       400, "cash/bank account is required"},
      {"flow type", Body("2026-08-10", "5", R"(, "flow_type": "Operating")"), 400,
       "flow_type must be operating, investing or financing"},
      {"unknown cash account",
       R"({"type": "income", "category": "sales", "amount": 5, "transaction_date": "2026-08-01",
           "account_id": 999999})",
       400, "A referenced record does not exist."},
      {"unknown chart account", Body("2026-08-10", "5", R"(, "counterpart_account_id": 999999)"),
       400, "A referenced record does not exist."},
      {"method too long",
       Body("2026-08-10", "5", R"(, "payment_method": ")" + std::string(31, 'm') + "\""), 400,
       "One of the submitted values is too long."},
      {"amount beyond the column", Body("2026-08-10", "\"12345678901234\""), 400,
       "One of the submitted numbers is out of range."},
      {"not JSON", "{", 400, "Request body is not in the expected format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Create(admin_, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.Code(), "VALIDATION_ERROR");
    EXPECT_EQ(a.Message(), c.message);
  }
  // None of the refused bodies may leave a row behind, including those that passed the field
  // checks.
  EXPECT_EQ(Count(), 0);

  // Recorded: category asset, an empty flow type as none, the date as sent and
  // the amount as the row keeps it (two places, rounded once as it is read).
  Answer a = Create(admin_, R"({"type": "expense", "category": "asset", "amount": "100.005",
                               "transaction_date": "2026-08-03", "account_id": )" +
                                kas + R"(, "flow_type": "", "payment_method": "transfer",
                               "attachment_key": "k/1.pdf", "attachment_size": 12})");
  ASSERT_EQ(a.status, 201) << a.raw;
  const auto& d = a.Data();
  // 100.005 rounds up to 100.01, and the answer must already show the rounded value that the
  // column holds.
  EXPECT_EQ(a.Text("amount"), "100.01");
  EXPECT_EQ(a.Text("transaction_date"), "2026-08-03");
  EXPECT_EQ(a.Text("category"), "asset");
  EXPECT_TRUE(d.at("flow_type").is_null());
  EXPECT_EQ(d.at("account_id").as_int64(), kas_);
  EXPECT_EQ(a.Text("payment_method"), "transfer");
  EXPECT_EQ(d.at("attachment_size").as_int64(), 12);
  // These keys must be present and null: at() throws on a missing key, so dropping one from the
  // answer fails the test too.
  for (const char* key : {"reference_type", "reference_id", "reversal_of", "created_by",
                          "attachment_uploaded_by", "attachment_uploaded_at", "store_id",
                          "description", "counterpart_account_id"}) {
    EXPECT_TRUE(d.at(key).is_null()) << key;
  }
  EXPECT_EQ(Column(a.ID(), "amount"), "100.01");
  EXPECT_EQ(Column(a.ID(), "flow_type"), "<null>");
  // The row does have an upload time although the creation answer shows it as null. The answer
  // follows what was sent, not a second read of the row.
  EXPECT_NE(Column(a.ID(), "attachment_uploaded_at"), "<null>");

  // A read fills the book columns only.
  Answer got = Call("GET", "/cashflows/" + std::to_string(a.ID()), admin_);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.Text("amount"), "100.01");
  // The row has an account and a payment method, but a read answers null for both. The number of
  // keys still matches the creation answer, so both answers keep one shape.
  EXPECT_TRUE(got.Data().at("account_id").is_null());
  EXPECT_TRUE(got.Data().at("payment_method").is_null());
  EXPECT_EQ(got.Data().size(), d.size());
}

TEST_F(Cashflows, NumbersCountPerMonthWithTheDayOfRecording) {
  auto number = [&](const Answer& a) { return a.Text("transaction_number"); };
  // The transaction date is in June but the number carries 15 August, the day on the test's clock.
  // Back-dating an entry does not move it into another month's count.
  Answer first = Create(admin_, Body("2026-06-30"));
  ASSERT_EQ(first.status, 201) << first.raw;
  EXPECT_EQ(number(first), "CF-20260815-0001");
  // A failure after the draw gives its number back.
  EXPECT_EQ(Create(admin_, Body("2026-08-10", "5", R"(, "counterpart_account_id": -4)")).status,
            400);
  now_.store(Jakarta(2026, 8, 31, 23));
  EXPECT_EQ(number(Create(admin_, Body())), "CF-20260831-0002");
  // Midnight on 1 September in Jakarta is still 17:00 on 31 August in UTC. The expected 0001
  // therefore shows that both the printed day and the monthly restart follow Jakarta time.
  now_.store(Jakarta(2026, 9, 1, 0));
  EXPECT_EQ(number(Create(admin_, Body())), "CF-20260901-0001");
}

TEST_F(Cashflows, StoreBindingAndReadingScope) {
  // The store comes from the caller's membership, not from the body: none gives a company-level
  // entry, one gives that store. With two stores there is no single one to bind to, so the create
  // is refused with 403.
  Answer company = Create(admin_, Body());
  Answer till_a = Create(cashier_a_, Body());
  ASSERT_EQ(company.status, 201);
  ASSERT_EQ(till_a.status, 201);
  EXPECT_TRUE(company.Data().at("store_id").is_null());
  EXPECT_EQ(till_a.Data().at("store_id").as_int64(), store_a_);
  Answer several = Create(both_, Body());
  EXPECT_EQ(several.status, 403);
  EXPECT_EQ(several.Message(), "Forbidden");
  // Only the two accepted entries exist; the listing totals further down rely on this count.
  EXPECT_EQ(Count(), 2);

  const std::string a_path = "/cashflows/" + std::to_string(till_a.ID());
  const std::string c_path = "/cashflows/" + std::to_string(company.ID());
  struct Case {
    const char* name;
    int64_t user;
    std::string path;
    int get;
  };
  // An entry out of scope answers 404, the same as one that does not exist, so the caller cannot
  // tell the two apart.
  const Case cases[] = {
      {"other store", cashier_b_, a_path, 404},
      {"company-level for a scoped user", cashier_a_, c_path, 404},
      {"own store", cashier_a_, a_path, 200},
      {"one of two stores", both_, a_path, 200},
      {"unscoped sees all", admin_, a_path, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call("GET", c.path, c.user).status, c.get);
    // Writes are tried only where the entry is out of scope. On a visible entry the PUT or DELETE
    // would succeed and change the rows that the later cases and totals depend on. The valid
    // default body makes sure the 404 does not stem from a failed field check.
    if (c.get == 404) {
      EXPECT_EQ(Call("PUT", c.path, c.user, Body()).status, 404);
      EXPECT_EQ(Call("DELETE", c.path, c.user).status, 404);
      EXPECT_EQ(Call("POST", c.path + "/reverse", c.user, "{}").status, 404);
    }
  }
  // Returns the total count and the income sum from one listing, to show that both are scoped
  // alike. The administrator gets 2 entries and 300, cashier A one entry and 150, cashier B
  // nothing and "0".
  auto listed = [&](int64_t user) {
    Answer l = Call("GET", "/cashflows", user);
    EXPECT_EQ(l.status, 200);
    return std::make_pair(l.body.at("meta").at("pagination").at("total").as_int64(),
                          std::string(l.body.at("meta").at("summary").at("income").as_string()));
  };
  EXPECT_EQ(listed(admin_), std::make_pair(int64_t{2}, std::string("300")));
  EXPECT_EQ(listed(cashier_a_), std::make_pair(int64_t{1}, std::string("150")));
  EXPECT_EQ(listed(cashier_b_), std::make_pair(int64_t{0}, std::string("0")));
  // An id that is not a number is answered as an unknown entry, not as a validation error.
  EXPECT_EQ(Call("GET", "/cashflows/abc", admin_).status, 404);
}

TEST_F(Cashflows, UpdateAndDeleteOfManualAndGeneratedEntries) {
  Answer manual = Create(admin_, Body());
  const std::string m_path = "/cashflows/" + std::to_string(manual.ID());
  // A PUT without description clears it and ignores the create-only keys.
  Answer upd = Call("PUT", m_path, admin_,
                    R"({"type": "expense", "category": "other", "transaction_date": "2026-08-11",
                        "amount": 90, "flow_type": "nonsense"})");
  ASSERT_EQ(upd.status, 200) << upd.raw;
  EXPECT_EQ(upd.Text("type"), "expense");
  EXPECT_EQ(upd.Text("amount"), "90");
  EXPECT_TRUE(upd.Data().at("description").is_null());
  // The PUT sent no account_id, and the stored one stays. This differs from description, which is
  // cleared when left out.
  EXPECT_EQ(Column(manual.ID(), "account_id"), std::to_string(kas_));
  // An update runs the same field checks as a create: the type is valid here, so the missing
  // category is the first thing reported.
  EXPECT_EQ(Call("PUT", m_path, admin_, R"({"type": "income"})").Message(),
            "category must be sales, purchase, salary, operational, asset or other");

  // Having a reference is what makes an entry generated. Its type, category, date and text may
  // still be edited, but its amount and reference are fixed and it cannot be deleted.
  const int64_t generated = Insert({.amount = "100", .reference_type = "galon", .reference_id = 7});
  const std::string g_path = "/cashflows/" + std::to_string(generated);
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string message;
  };
  // Amounts are compared by value, so "100.00" equals the stored 100 and passes, while a
  // difference of one hundredth is refused.
  const Case cases[] = {
      {"same amount in another form, new type, category, date and text",
       R"({"type": "expense", "category": "other", "transaction_date": "2026-08-12",
           "amount": "100.00", "description": "fixed"})",
       200, ""},
      {"another amount",
       R"({"type": "expense", "category": "other", "transaction_date": "2026-08-12",
           "amount": "100.01"})",
       409, "generated cashflow is immutable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("PUT", g_path, admin_, c.body);
    EXPECT_EQ(a.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(a.Code(), "BUSINESS_RULE_VIOLATION");
      EXPECT_EQ(a.Message(), c.message);
    }
  }
  // The refused second PUT had no description and would have cleared this one. Finding "fixed"
  // shows that nothing of that request was applied.
  EXPECT_EQ(Column(generated, "description"), "fixed");
  EXPECT_EQ(Column(generated, "reference_type"), "galon");
  // The reference cannot change by any writer.
  EXPECT_THROW(pool_->Exec("UPDATE cashflows SET reference_id = 8 WHERE id = $1", generated),
               std::exception);
  Answer del = Call("DELETE", g_path, admin_);
  EXPECT_EQ(del.status, 409);
  EXPECT_EQ(del.Message(), "generated cashflow is immutable");

  Answer gone = Call("DELETE", m_path, admin_);
  EXPECT_EQ(gone.status, 204);
  EXPECT_TRUE(gone.raw.empty());
  // The first delete removed the row, so repeating it finds nothing and answers 404.
  EXPECT_EQ(Call("DELETE", m_path, admin_).status, 404);
}

TEST_F(Cashflows, ReversalRules) {
  const int64_t manual = Insert({});
  const int64_t generated = Insert({.type = "income",
                                    .category = "salary",
                                    .date = "2026-07-20",
                                    .amount = "150.00",
                                    .store = store_a_,
                                    .reference_type = "payroll",
                                    .reference_id = 42});
  // Read up front because the reversal's description must quote the number of the original, not
  // that of the new entry.
  const std::string number = Column(generated, "transaction_number");
  auto reverse = [&](int64_t id, int64_t user, const std::optional<std::string>& body) {
    return Call("POST", "/cashflows/" + std::to_string(id) + "/reverse", user, body);
  };

  // A missing body is refused, while "{}" is accepted and means no reason was given.
  Answer no_body = reverse(generated, admin_, std::nullopt);
  EXPECT_EQ(no_body.status, 400);
  EXPECT_EQ(no_body.Message(), "Request body is required.");
  Answer of_manual = reverse(manual, admin_, "{}");
  EXPECT_EQ(of_manual.status, 409);
  EXPECT_EQ(of_manual.Message(), "only generated cashflows can be reversed");

  // A user of two stores may reverse; the mirror is company-level.
  Answer r = reverse(generated, both_, R"({"reason": "double entry"})");
  ASSERT_EQ(r.status, 201) << r.raw;
  // The mirror swaps income for expense and keeps the category, date, amount and reference, so the
  // pair cancels out within the month of the original.
  EXPECT_EQ(r.Text("type"), "expense");
  EXPECT_EQ(r.Text("category"), "salary");
  EXPECT_EQ(r.Text("transaction_date"), "2026-07-20");
  EXPECT_EQ(r.Text("amount"), "150");
  EXPECT_EQ(r.Text("reference_type"), "payroll");
  EXPECT_EQ(r.Data().at("reference_id").as_int64(), 42);
  EXPECT_EQ(r.Data().at("reversal_of").as_int64(), generated);
  EXPECT_EQ(r.Text("description"), "Reversal of " + number + ": double entry");
  EXPECT_TRUE(r.Data().at("store_id").is_null());
  // The mirror takes the first number of the month: the inserted rows and the two refused
  // reversals used none from this series.
  EXPECT_EQ(r.Text("transaction_number"), "CF-20260815-0001");
  EXPECT_EQ(Column(generated, "type"), "income");

  // Neither half of the pair can be reversed again. For the mirror this matters because it carries
  // the payroll reference and would otherwise pass as a generated entry.
  for (int64_t id : {generated, r.ID()}) {
    Answer again = reverse(id, admin_, "{}");
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.Code(), "VALIDATION_ERROR");
    EXPECT_EQ(again.Message(), "cashflow already reversed");
  }
  // Without a reason the description is the number alone.
  const int64_t other = Insert({.reference_type = "galon", .reference_id = 1});
  Answer plain = reverse(other, admin_, R"({"reason": ""})");
  ASSERT_EQ(plain.status, 201);
  EXPECT_EQ(plain.Text("description"), "Reversal of " + Column(other, "transaction_number"));
  // The unique index holds whatever the writer.
  EXPECT_THROW(pool_->Exec("UPDATE cashflows SET reversal_of = $1 WHERE id = $2", generated,
                           manual),
               std::exception);
}

// Both requests may read the entry before either has written its mirror. One must then win with
// 201 and the other get the ordinary 400, not a server error from the unique index. Each round
// uses a fresh entry, and repeating it gives the race more chances to appear.
TEST_F(Cashflows, TwoReversalsAtOnceOneWins) {
  for (int round = 0; round < 3; ++round) {
    const int64_t id = Insert({.reference_type = "galon", .reference_id = round + 1});
    const std::string path = "/cashflows/" + std::to_string(id) + "/reverse";
    auto go = [&] { return Call("POST", path, admin_, "{}"); };
    // The explicit launch policy forces a thread for each call. Without it the library may put the
    // work off until get(), and the two requests would run one after the other.
    auto f1 = std::async(std::launch::async, go);
    auto f2 = std::async(std::launch::async, go);
    std::vector<int> statuses{f1.get().status, f2.get().status};
    // Either thread may win, so the statuses are sorted before they are compared.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{201, 400}));
    EXPECT_EQ(Count("reversal_of = " + std::to_string(id)), 1);
  }
}

TEST_F(Cashflows, LockedMonthsRefuseEveryWrite) {
  // The rows go in before July is locked, so the cases meet entries that were already there when
  // the month closed.
  const int64_t july_manual = Insert({.date = "2026-07-10"});
  const int64_t july_generated =
      Insert({.date = "2026-07-11", .reference_type = "galon", .reference_id = 3});
  const int64_t august = Insert({.date = "2026-08-02"});
  Period(2026, 7, "locked");
  Period(2026, 8, "open");

  const std::string locked = "accounting period is locked";
  auto path = [](int64_t id) { return "/cashflows/" + std::to_string(id); };
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::optional<std::string> body;
  };
  // An update has to check two months, the one the entry leaves and the one it enters. Moving a
  // July entry to 12 August fails on the old date, moving the August entry to 1 July on the new
  // one. The reversal is refused because it takes the original's July date, although it would be
  // recorded in August.
  const Case cases[] = {
      {"insert", "POST", "/cashflows", Body("2026-07-31")},
      {"update inside", "PUT", path(july_manual), Body("2026-07-12")},
      {"update out of", "PUT", path(july_manual), Body("2026-08-12")},
      {"update into", "PUT", path(august), Body("2026-07-01")},
      {"delete", "DELETE", path(july_manual), std::nullopt},
      {"reversal dated in it", "POST", path(july_generated) + "/reverse", "{}"},
  };
  const int64_t before = Count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call(c.method, c.target, admin_, c.body);
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(a.Code(), "BUSINESS_RULE_VIOLATION");
    EXPECT_EQ(a.Message(), locked);
  }
  EXPECT_EQ(Count(), before);
  // The refused move into July must leave the date as it was; an unchanged row count alone would
  // not show that.
  EXPECT_EQ(Column(august, "transaction_date"), "2026-08-02");

  // Reopened, or without a row: writable again.
  Period(2026, 7, "reopened");
  // Shows that the lock follows the current status of the period: the same update that got 409
  // above now passes. May has no period row at all and counts as open.
  EXPECT_EQ(Call("PUT", path(july_manual), admin_, Body("2026-07-12")).status, 200);
  EXPECT_EQ(Create(admin_, Body("2026-05-05")).status, 201);
  EXPECT_EQ(Call("POST", path(july_generated) + "/reverse", admin_, "{}").status, 201);
}

TEST_F(Cashflows, ListFiltersPagesAndSummary) {
  // Five incomes of the default 100 on 1 to 5 August give 500. The expense of 40.50 shares 3
  // August with one of them, so a range of that single day finds two rows.
  for (int i = 0; i < 5; ++i) Insert({.date = "2026-08-0" + std::to_string(i + 1)});
  Insert({.type = "expense", .category = "operational", .date = "2026-08-03", .amount = "40.50"});
  struct Case {
    std::string query;
    int64_t rows;
    int64_t total;
    std::string income;
    std::string expense;
    int64_t per_page = 20;
  };
  // Total and summary cover all rows that match the filter, not just the page: page 2 of 4 shows
  // two rows but still reports 6 and 500, and page 9 is empty with the same sums. A per_page of
  // 500 is cut to 100, while 0 or text falls back to 20 and a negative page to the first. An
  // unknown type matches nothing and is not an error.
  const Case cases[] = {
      {"", 6, 6, "500", "40.5"},
      {"?type=income", 5, 5, "500", "0"},
      {"?type=transfer", 0, 0, "0", "0"},
      {"?type=%FF", 0, 0, "0", "0"},
      {"?category=sales%00x", 0, 0, "0", "0"},
      {"?category=operational", 1, 1, "0", "40.5"},
      {"?date_from=2026-08-03&date_to=2026-08-03", 2, 2, "100", "40.5"},
      {"?per_page=500", 6, 6, "500", "40.5", 100},
      {"?per_page=0", 6, 6, "500", "40.5"},
      {"?per_page=x&page=-1", 6, 6, "500", "40.5"},
      {"?per_page=4&page=2", 2, 6, "500", "40.5", 4},
      {"?page=9", 0, 6, "500", "40.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", "/cashflows" + c.query, admin_);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(static_cast<int64_t>(a.body.at("data").as_array().size()), c.rows);
    const auto& meta = a.body.at("meta").as_object();
    EXPECT_EQ(meta.at("pagination").at("total").as_int64(), c.total);
    EXPECT_EQ(meta.at("pagination").at("per_page").as_int64(), c.per_page);
    EXPECT_EQ(meta.at("summary").at("income").as_string(), c.income);
    EXPECT_EQ(meta.at("summary").at("expense").as_string(), c.expense);
  }
  // Newest first.
  auto ids = Call("GET", "/cashflows", admin_).body.at("data").as_array();
  EXPECT_GT(ids.at(0).at("id").as_int64(), ids.at(1).at("id").as_int64());

  // Unlike the balance routes, the list refuses bad dates. A reversed range and a day missing from
  // the calendar, such as 30 February, both get a message naming the parameter.
  Answer range = Call("GET", "/cashflows?date_from=2026-08-04&date_to=2026-08-03", admin_);
  EXPECT_EQ(range.status, 400);
  EXPECT_EQ(range.Message(),
            "date_from must not be after date_to: date must use YYYY-MM-DD format");
  EXPECT_EQ(Call("GET", "/cashflows?date_to=2026-02-30", admin_).Message(),
            "date_to: date must use YYYY-MM-DD format");
}

// The viewer belongs to no store and so can see the entry, and the bodies sent are valid. That
// leaves the missing permission as the reason for each 403. A request without a user gets 401
// instead.
TEST_F(Cashflows, PermissionsPerRoute) {
  const int64_t viewer = User("viewer@cash.test", R"({"finance.cashflows.view": true})");
  const int64_t id = Insert({});
  EXPECT_EQ(Call("GET", "/cashflows", viewer).status, 200);
  EXPECT_EQ(Call("GET", "/cashflows", 0).status, 401);
  EXPECT_EQ(Create(viewer, Body()).status, 403);
  EXPECT_EQ(Call("PUT", "/cashflows/" + std::to_string(id), viewer, Body()).status, 403);
  EXPECT_EQ(Call("DELETE", "/cashflows/" + std::to_string(id), viewer).status, 403);
  EXPECT_EQ(Call("POST", "/cashflows/" + std::to_string(id) + "/reverse", viewer, "{}").status,
            403);
  // The one inserted entry is still there and no other was added, so the refusals came before any
  // write.
  EXPECT_EQ(Count(), 1);
}

}  // namespace
}  // namespace finance::cashtesting
