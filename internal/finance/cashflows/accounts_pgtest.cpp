// Cash and bank accounts and the plain chart list over a real database,
// behind the real router with token authentication and permission checks.
#include "internal/finance/cashflows/pgtest_fixture.hpp"

namespace finance::cashtesting {
namespace {

// Sets up two users who differ in permissions, so the same calls can be checked as allowed and as
// refused.
class HardeningDB : public CashDB {
 protected:
  void SetUp() override {
    CashDB::SetUp();
    // A skip in the base SetUp only returns from that function, so this one must stop by itself
    // before it creates users.
    if (IsSkipped()) return;
    clerk_ = User("clerk@hardening.test",
                  R"({"finance.cash-accounts.view": true, "finance.cash-accounts.create": true,
                      "finance.accounts.view": true})");
    // May view cash accounts but neither create them nor read the chart, which makes the 403
    // answers below come from the permission and not from a missing login.
    nobody_ = User("nobody@hardening.test", R"({"finance.cash-accounts.view": true})");
  }
  // Counts in the table directly, independent of the list endpoint, to show whether a request
  // stored anything.
  int64_t CashAccounts() {
    return pool_->QueryRow("SELECT count(*) FROM cash_accounts").Int64(0);
  }
  int64_t clerk_ = 0, nobody_ = 0;
};

TEST_F(HardeningDB, CashAccountListOrderAndActiveFilter) {
  using V = std::vector<std::string>;
  // The order the statement promises: type first, so bank precedes cash, then name within each
  // type.
  const V seeded{"Bank BCA", "Bank Mandiri", "Kas Kecil", "Kas Utama"};
  struct Case {
    const char* query;
    V names;  // empty: data is null
  };
  // Only the exact text "true" selects active accounts, and an empty value means no filter. Other
  // texts select the inactive ones, and as the seeded accounts are all active, those cases find no
  // rows.
  const Case cases[] = {
      {"", seeded}, {"?active=", seeded}, {"?active=true", seeded},
      {"?active=TRUE", {}}, {"?active=1", {}}, {"?active=yes", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", std::string("/cash-accounts") + c.query, clerk_);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(Column(a, "name"), c.names);
    if (c.names.empty()) {
      // Checked apart from the names, because an empty array would also give no names.
      EXPECT_TRUE(a.body.at("data").is_null());
    }
  }
  // The seeded bank rows carry their bank fields; the tills none.
  Answer all = Call("GET", "/cash-accounts", clerk_);
  // Positions 0 and 3 rest on the order checked above: Bank BCA comes first and Kas Utama last.
  const auto& bca = all.body.at("data").as_array().at(0).as_object();
  EXPECT_EQ(bca.at("account_type").as_string(), "bank");
  EXPECT_EQ(bca.at("bank_name").as_string(), "BCA");
  EXPECT_EQ(bca.at("bank_account_number").as_string(), "0000000000");
  EXPECT_EQ(bca.at("is_active").as_bool(), true);
  EXPECT_TRUE(all.body.at("data").as_array().at(3).at("bank_name").is_null());
  EXPECT_FALSE(all.body.at("meta").as_object().contains("pagination"));
}

TEST_F(HardeningDB, CreateCashAccountRules) {
  struct Case {
    const char* name;
    // No value means a request without a body, which is a different case from a body that is not
    // JSON.
    std::optional<std::string> body;
    int status;
    std::string message;  // empty on success
  };
  const std::string refused = "name and account_type (cash|bank) are required";
  // Covers three layers of refusal: the decoder (wrong JSON type, bad or absent body), the
  // handler's own rule (empty name, unknown type), and the database (duplicate or overlong
  // values). The 101 and 51 character values pass the first two and fail only on insert.
  const Case cases[] = {
      {"duplicate name", R"({"name": "Kas Utama", "account_type": "cash"})", 400,
       "A record with this value already exists."},
      {"trailing blank is another name", R"({"name": "Kas Utama ", "account_type": "cash"})", 201,
       ""},
      {"capital type", R"({"name": "Kas Toko", "account_type": "Cash"})", 400, refused},
      {"empty name", R"({"name": "", "account_type": "bank"})", 400, refused},
      {"missing type", R"({"name": "Kas Toko"})", 400, refused},
      {"null name", R"({"name": null, "account_type": "cash"})", 400, refused},
      {"blank name is a name", R"({"name": "   ", "account_type": "bank"})", 201, ""},
      {"numeric name", R"({"name": 12, "account_type": "cash"})", 400, "invalid JSON body"},
      {"not JSON", "{name", 400, "invalid JSON body"},
      {"no body", std::nullopt, 400, "invalid JSON body"},
      {"name too long", R"({"name": ")" + std::string(101, 'x') + R"(", "account_type": "cash"})",
       400, "One of the submitted values is too long."},
      {"account number too long",
       R"({"name": "Bank X", "account_type": "bank", "bank_account_number": ")" +
           std::string(51, '9') + R"("})",
       400, "One of the submitted values is too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, since the successful ones add rows that stay for the cases after
    // them.
    const int64_t before = CashAccounts();
    Answer a = Call("POST", "/cash-accounts", clerk_, c.body);
    EXPECT_EQ(a.status, c.status);
    if (c.message.empty()) {
      EXPECT_EQ(CashAccounts(), before + 1);
    } else {
      EXPECT_EQ(a.Message(), c.message);
      // The code is the same for all refusals, even those raised by the database; only the message
      // tells them apart.
      EXPECT_EQ(a.body.at("error").at("code").as_string(), "VALIDATION_ERROR");
      EXPECT_EQ(CashAccounts(), before);
    }
  }
}

TEST_F(HardeningDB, CreatedAccountAnswerAndPermission) {
  // The unknown field "extra" must be ignored, not refused.
  Answer a = Call("POST", "/cash-accounts", clerk_,
                  R"({"name": "Kas Toko 2", "account_type": "cash", "extra": [1]})");
  ASSERT_EQ(a.status, 201);
  const auto& d = a.body.at("data").as_object();
  EXPECT_GT(d.at("id").as_int64(), 0);
  EXPECT_EQ(d.at("name").as_string(), "Kas Toko 2");
  EXPECT_EQ(d.at("account_type").as_string(), "cash");
  EXPECT_TRUE(d.at("bank_name").is_null());
  EXPECT_TRUE(d.at("bank_account_number").is_null());
  EXPECT_EQ(d.at("is_active").as_bool(), true);
  EXPECT_EQ(d.at("created_by").as_int64(), clerk_);
  EXPECT_TRUE(d.at("created_at").is_string());
  EXPECT_TRUE(d.at("updated_at").is_string());
  {
    // The recorded requests are read under their mutex; the inner block releases it before the
    // next calls are made.
    std::lock_guard lock(mu_);
    EXPECT_EQ(logged_.back(), "POST /api/v1/cash-accounts");
  }

  const int64_t before = CashAccounts();
  Answer refused = Call("POST", "/cash-accounts", nobody_,
                        R"({"name": "Kas Lain", "account_type": "cash"})");
  // The row count after it shows that the refusal came before the insert.
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Message(), "Forbidden");
  EXPECT_EQ(CashAccounts(), before);
  // User id 0 gets 401, not logged in, as opposed to 403 for a known user who lacks the
  // permission.
  EXPECT_EQ(Call("GET", "/cash-accounts", 0).status, 401);
  EXPECT_EQ(Call("GET", "/accounts", nobody_).status, 403);
}

TEST_F(HardeningDB, ChartListInCodeOrderWithActiveFilter) {
  Answer all = Call("GET", "/accounts", clerk_);
  ASSERT_EQ(all.status, 200);
  const auto codes = Column(all, "code");
  ASSERT_FALSE(codes.empty());
  // std::string compares byte by byte, which is the order the "C" collation gives, so the check
  // holds whatever the database's own collation.
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  // A code that is not found gets the list's size as its position, so a missing left-hand code
  // fails the comparisons below.
  auto at = [&](const std::string& code) {
    return std::find(codes.begin(), codes.end(), code) - codes.begin();
  };
  EXPECT_LT(at("1000.01.01"), at("1010"));
  EXPECT_LT(at("110302"), at("120101"));
  // Kept in code order, because the last check compares the inactive list with it element by
  // element.
  const std::vector<std::string> retired{"1010", "1020", "1100", "1110"};
  for (const auto& row : all.body.at("data").as_array()) {
    const std::string code(row.at("code").as_string());
    const bool is_retired = std::find(retired.begin(), retired.end(), code) != retired.end();
    EXPECT_EQ(row.at("is_active").as_bool(), !is_retired) << code;
    EXPECT_TRUE(row.at("type").is_string());
  }

  const auto active = Column(Call("GET", "/accounts?active=true", clerk_), "code");
  // Active and retired codes together must make up the whole chart, so the filter neither loses
  // nor repeats an account.
  EXPECT_EQ(active.size() + retired.size(), codes.size());
  for (const auto& code : retired) {
    EXPECT_EQ(std::find(active.begin(), active.end(), code), active.end()) << code;
  }
  // "1" is not "true", so it selects the inactive accounts, here exactly the retired codes.
  EXPECT_EQ(Column(Call("GET", "/accounts?active=1", clerk_), "code"), retired);
}

}  // namespace
}  // namespace finance::cashtesting
