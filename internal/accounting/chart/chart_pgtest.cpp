// The seeded chart of accounts and departments, and the /accounting/accounts
// and /accounting/departments routes through the router with real bearer
// authentication and the seeded role grants.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <map>
#include <set>

#include "internal/accounting/routes.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/testdb.hpp"

namespace accounting {
namespace {

using namespace std::chrono_literals;

// One expected row of the accounts table. parent_id and is_placeholder have no field here because
// the test demands the same of every row: no parent and not a placeholder.
struct SeededAccount {
  const char* code;
  const char* name;
  const char* type;
  const char* normal_balance;
  bool postable;
  bool active;
};

// The full expected chart, 43 rows of which 39 are active. ListFilters repeats these totals, so a
// change to the seed must be made in both places. The balance side is spelled out per row because
// the type alone does not decide it: 120102 is an asset with a credit balance. Names are not
// unique either, as Hutang Bank stands under both 2000 and 210301.
const SeededAccount kChart[] = {
      {"1000.01.01", "Kas Tunai Toko", "asset", "debit", true, true},
      {"1000.01.02", "Kas Kecil Operasional", "asset", "debit", true, true},
      {"1000.02.01", "Kas QRIS", "asset", "debit", true, true},  // the galon depot's
      {"1000.03.01", "Bank BCA Rekening Perusahaan", "asset", "debit", true, true},
      {"1000.03.02", "Bank Mandiri", "asset", "debit", true, true},
      {"1010", "Kas Utama", "asset", "debit", false, false},
      {"1020", "Kas Kecil", "asset", "debit", false, false},
      {"1100", "Bank BCA", "asset", "debit", false, false},
      {"110302", "Piutang Dagang B2B", "asset", "debit", true, true},
      {"110401", "Persediaan Barang Dagang", "asset", "debit", true, true},
      {"110501", "Uang Muka Pembelian", "asset", "debit", true, true},
      {"110601", "Perlengkapan Kantor", "asset", "debit", true, true},
      {"110701", "PPN Masukan", "asset", "debit", true, true},
      {"1110", "Bank Mandiri", "asset", "debit", false, false},
      {"120101", "Aset Tetap Peralatan & Mesin", "asset", "debit", true, true},
      {"120102", "Akumulasi Penyusutan Aset", "asset", "credit", true, true},
      {"120201", "Tanah dan Bangunan", "asset", "debit", true, true},
      {"2000", "Hutang Bank", "liability", "credit", true, true},
      {"2000.02", "Uang Muka Penjualan / Deposit Customer", "liability", "credit", true, true},
      {"210102", "Hutang Dagang Supplier", "liability", "credit", true, true},
      {"210201", "Hutang Pajak", "liability", "credit", true, true},
      {"210301", "Hutang Bank", "liability", "credit", true, true},
      {"211.03", "HUTANG YG BELUM DITAGIH", "liability", "credit", true, true},
      {"3000", "Modal Pemilik", "equity", "credit", true, true},
      {"3000.01", "Modal Pemilik", "equity", "credit", true, true},
      {"3100.01", "Laba Ditahan", "equity", "credit", true, true},
      {"4000", "Pendapatan Penjualan", "revenue", "credit", true, true},
      {"4000.01", "Pendapatan Penjualan Lumbira", "revenue", "credit", true, true},
      {"4000.02", "Pendapatan Depot Galon Air", "revenue", "credit", true, true},
      {"4100", "Pendapatan Lain-lain", "revenue", "credit", true, true},
      {"4100.01", "Pendapatan Bunga Bank", "revenue", "credit", true, true},
      {"500.03", "PEMBELIAN BAHAN PEMBANTU AIR", "expense", "debit", true, true},
      {"5000", "Beban Operasional", "expense", "debit", true, true},
      {"5000.01", "Beban Listrik & Air", "expense", "debit", true, true},
      {"5000.02", "Beban Gaji Karyawan", "expense", "debit", true, true},
      {"5000.03", "Beban ATK & Perlengkapan", "expense", "debit", true, true},
      {"5000.04", "Beban Operasional & Bensin", "expense", "debit", true, true},
      {"5000.05", "Beban Penyusutan Aset", "expense", "debit", true, true},
      {"5000.06", "Beban Perawatan Inventaris", "expense", "debit", true, true},
      {"5100", "Beban Gaji", "expense", "debit", true, true},
      {"5200", "Beban Listrik & Air", "expense", "debit", true, true},
      {"6000", "Aset Kendaraan", "asset", "debit", true, true},
      {"7100.99", "Pendapatan Lain-lain", "revenue", "credit", true, true},
};

// What a test sees of one response: the status, the raw text for failure output, and the parsed
// JSON. body stays JSON null when the response had no text.
struct Answer {
  int status = 0;
  std::string raw;
  boost::json::value body;
  // Gives an empty string when there is no error object, so a success or an empty response can be
  // compared without a throw.
  std::string Message() const {
    if (!body.is_object() || !body.as_object().contains("error")) return "";
    return std::string(body.at("error").at("message").as_string());
  }
  // For answers whose data is one object, as after a create or an update; lists go through Codes.
  // Assert the status first, because at throws when the key is absent.
  const boost::json::object& Data() const { return body.at("data").as_object(); }
  // Keeps the order of the response, which is what lets ListFilters test the sorting.
  std::vector<std::string> Codes() const {
    std::vector<std::string> out;
    for (const auto& r : body.at("data").as_array()) {
      out.emplace_back(r.at("code").as_string());
    }
    return out;
  }
};

// Builds the pool, the services and the routes anew for each test and hands requests straight to
// the router, with no socket in between. User adds a row, Bearer turns its id into a header value,
// and Call sends that value with the request.
class Chart : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip ends SetUp here and the test body does not run. TearDown still does, so it must not
    // rely on members that were never set.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("accounting")));
    // The seeded grants decide, as in the server.
    auth::SetRoleMatrix(auth::LoadRoleMatrix(*pool_));
    // One pool backs authentication, scope loading and the chart, so a user or account that a test
    // writes through pool_ is there for the next request.
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    RouteDeps deps;
    deps.chart = std::make_shared<const ChartHandler>(
        std::make_shared<const ChartService>(std::make_shared<ChartRepository>(pool_)));
    deps.auth = auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))});
    Routes(router_.Root().Sub("/api/v1"), deps);
    // Comes last because User needs pool_ and Bearer needs auth_.
    finance_ = Bearer(User("finance@example.com", "finance"));
  }
  // The role matrix is set through a free function and outlives the fixture; clearing it keeps one
  // test's grants from reaching the next.
  void TearDown() override { auth::SetRoleMatrix({}); }

  // Inserts through the auth code instead of the HTTP API and returns the new id. No test here
  // logs in with a password: Bearer issues the token from the id alone.
  int64_t User(const std::string& email, const std::string& role) {
    auth::CreateUserParams p{"User " + email, email, "$2b$10$notarealhash", role, std::nullopt,
                             true};
    return auth::CreateUser(*pool_, p).id;
  }
  std::string Bearer(int64_t id) { return "Bearer " + auth_->CreateAccessToken(id).token; }

  // Leaving bearer out sends the finance token; an empty string sends no Authorization header at
  // all, which is how the 401 cases are made.
  Answer Call(const std::string& method, const std::string& target, const std::string& body = "",
              std::optional<std::string> bearer = std::nullopt) {
    httpserver::Request req;
    req.method = method;
    req.target = target;
    // The path and the query are filled in by hand: /a?active=true gives path /a and raw_query
    // active=true. Without a question mark find returns npos, and substr then keeps the whole
    // target.
    auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.raw_query = target.substr(q + 1);
    req.request_id = "req-1";
    // The log goes to sink_ in memory, so a test can read back the lines a request wrote.
    req.SetLogger(std::make_shared<logger::Logger>(
        logger::WithRequestID(logger::Logger(logger::Level::Info, sink_), "req-1")));
    req.body = body;
    std::string auth = bearer.value_or(finance_);
    if (!auth.empty()) req.headers.Set("Authorization", auth);
    httpserver::Response res;
    router_.Handle(req, res);
    Answer a;
    // A handler that set no status leaves 0, which counts as 200.
    a.status = res.status == 0 ? 200 : res.status;
    a.raw = res.body;
    if (!res.body.empty()) a.body = boost::json::parse(res.body);
    return a;
  }
  // Ids are assigned by the database, so tests look them up by code instead of writing numbers
  // down.
  int64_t AccountID(const std::string& code) {
    return pool_->QueryRow("SELECT id FROM accounts WHERE code = $1", code).Int64(0);
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<auth::Service> auth_;
  httpserver::Router router_;
  std::string finance_;
  std::shared_ptr<logger::MemorySink> sink_ = std::make_shared<logger::MemorySink>();
};

TEST_F(Chart, SeededAccountsDepartmentsAndGrants) {
  auto rows = pool_->Query(
      "SELECT code, name, type, normal_balance, is_postable, is_active, parent_id IS NULL, "
      "is_placeholder FROM accounts ORDER BY code");
  std::map<std::string, int> by_code;
  // Maps each code to its row index, so the comparison does not depend on how the database's
  // collation orders dots and digits.
  for (int i = 0; i < rows.Rows(); ++i) by_code[rows.String(i, 0)] = i;
  // Equal sizes, together with the check below that each expected code is present, rule out an
  // extra account as well as a missing one.
  ASSERT_EQ(by_code.size(), std::size(kChart));
  for (const auto& want : kChart) {
    SCOPED_TRACE(want.code);
    // Asserted before the lookup, as operator[] would insert a missing code with index 0 and
    // compare the wrong row.
    ASSERT_TRUE(by_code.contains(want.code));
    int i = by_code[want.code];
    EXPECT_EQ(rows.String(i, 1), want.name);
    EXPECT_EQ(rows.String(i, 2), want.type);
    EXPECT_EQ(rows.String(i, 3), want.normal_balance);
    EXPECT_EQ(rows.Bool(i, 4), want.postable);
    EXPECT_EQ(rows.Bool(i, 5), want.active);
    EXPECT_TRUE(rows.Bool(i, 6)) << "no parent";
    EXPECT_FALSE(rows.Bool(i, 7)) << "not a placeholder";
  }
  // The four legacy cash and bank accounts are the retired ones.
  std::set<std::string> retired;
  // Either flag being off counts as retired. This reads kChart, whose flags the loop above has
  // already matched against the database.
  for (const auto& a : kChart) {
    if (!a.active || !a.postable) retired.insert(a.code);
  }
  EXPECT_EQ(retired, (std::set<std::string>{"1010", "1020", "1100", "1110"}));

  auto depts = pool_->Query("SELECT code, is_active FROM accounting_departments ORDER BY code");
  ASSERT_EQ(depts.Rows(), 5);
  std::set<std::string> codes;
  for (int i = 0; i < depts.Rows(); ++i) {
    codes.insert(depts.String(i, 0));
    EXPECT_TRUE(depts.Bool(i, 1));
  }
  for (const char* c : {"DEPOT AIR", "KANTOR PUSAT", "PABRIK", "DEPO"}) {
    EXPECT_TRUE(codes.contains(c)) << c;
  }

  // The maps must be equal, so a role absent from want, such as warehouse, may hold none of these
  // permissions. finance has all six and the other five roles just the two views; the 403 cases of
  // the last test rest on this.
  auto grants = pool_->Query(
      "SELECT role, permission FROM role_permissions WHERE permission LIKE 'accounting.accounts.%' "
      "OR permission LIKE 'accounting.departments.%' ORDER BY 1, 2");
  std::map<std::string, std::set<std::string>> got;
  for (int i = 0; i < grants.Rows(); ++i) got[grants.String(i, 0)].insert(grants.String(i, 1));
  const std::set<std::string> views = {"accounting.accounts.view", "accounting.departments.view"};
  std::map<std::string, std::set<std::string>> want = {
      {"finance",
       {"accounting.accounts.view", "accounting.accounts.create", "accounting.accounts.update",
        "accounting.departments.view", "accounting.departments.create",
        "accounting.departments.update"}},
      {"bm", views}, {"gm", views}, {"spv", views}, {"store_manager", views}, {"sales", views}};
  EXPECT_EQ(got, want);
}

TEST_F(Chart, CreateAccount) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* message;         // on refusal
    const char* normal_balance;  // on success
  };
  // The parent for T4. The JSON literal of that case stops just before the number, and the
  // appended brace closes it.
  const std::string pid = std::to_string(AccountID("5000"));
  // The cases share one database and run in order, so each new account has a code of its own. T1
  // to T4 are accepted and the rest refused, which the row count after the loop depends on.
  const Case cases[] = {
      {"revenue derives credit", R"({"code":"T1","name":"Pendapatan Jasa","type":"revenue"})",
       201, "", "credit"},
      {"expense derives debit", R"({"code":"T2","name":"Beban Sewa","type":"expense"})", 201, "",
       "debit"},
      {"explicit credit on an asset is kept",
       R"({"code":"T3","name":"Cadangan","type":"asset","normal_balance":"credit"})", 201, "",
       "credit"},
      {"with a parent", R"({"code":"T4","name":"Sub","type":"expense","parent_id":)" + pid + "}",
       201, "", "debit"},
      {"capital Debit", R"({"code":"T5","name":"X","type":"asset","normal_balance":"Debit"})",
       400, "validation error: normal_balance harus debit atau credit", ""},
      {"capital Asset", R"({"code":"T6","name":"X","type":"Asset"})", 400,
       "validation error: tipe akun harus asset|liability|equity|revenue|expense", ""},
      {"no type", R"({"code":"T7","name":"X"})", 400,
       "validation error: tipe akun harus asset|liability|equity|revenue|expense", ""},
      {"no name", R"({"code":"T8","type":"asset"})", 400,
       "validation error: kode dan nama akun wajib diisi", ""},
      {"blank code kept as given", R"({"code":"","name":"X","type":"asset"})", 400,
       "validation error: kode dan nama akun wajib diisi", ""},
      {"existing code", R"({"code":"1000.01.01","name":"Kas","type":"asset"})", 409,
       "kode sudah digunakan", ""},
      {"unknown parent", R"({"code":"T9","name":"X","type":"asset","parent_id":999999})", 400,
       "referensi tidak ditemukan", ""},
      {"code beyond its column", R"({"code":"123456789012345678901","name":"X","type":"asset"})",
       400, "One of the submitted values is too long.", ""},
      {"no body", "", 400, "Request body is required.", ""},
      {"flag of the wrong type", R"({"code":"TA","name":"X","type":"asset","is_active":"ya"})",
       400, "Field \"is_active\" has the wrong type.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("POST", "/api/v1/accounting/accounts", c.body);
    // Stops the whole test on a wrong status, since the checks below read either an error or a
    // data object and would look in the wrong place.
    ASSERT_EQ(a.status, c.status) << a.raw;
    if (c.status != 201) {
      EXPECT_EQ(a.Message(), c.message);
      EXPECT_FALSE(a.body.at("error").as_object().contains("details"));
      if (c.status == 500) {
        auto lines = sink_->Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("\"internal_error\""), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find("req-1"), std::string::npos) << lines.back();
      }
      continue;
    }
    const auto& d = a.Data();
    // Without a normal_balance the type decides: T1, revenue, gives credit and T2, expense, gives
    // debit. T3 sends credit for an asset and must get it back.
    EXPECT_EQ(d.at("normal_balance").as_string(), c.normal_balance);
    // Flags not given: postable, not a placeholder, active.
    EXPECT_TRUE(d.at("is_postable").as_bool());
    EXPECT_FALSE(d.at("is_placeholder").as_bool());
    EXPECT_TRUE(d.at("is_active").as_bool());
    EXPECT_EQ(d.at("code").as_string(),
              boost::json::parse(c.body).at("code").as_string());
  }
  // Four rows, T1 to T4: the refused cases must leave nothing behind. This has to run before TB is
  // created, which the pattern would count as a fifth.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM accounts WHERE code LIKE 'T%'").Int64(0), 4);
  // Read from the table because the loop does not look at parent_id in the answer.
  EXPECT_EQ(pool_->QueryRow("SELECT parent_id FROM accounts WHERE code = 'T4'").Int64(0),
            AccountID("5000"));

  Answer flags = Call("POST", "/api/v1/accounting/accounts",
                      R"({"code":"TB","name":"Header","type":"asset","is_postable":false,)"
                      R"("is_placeholder":true,"is_active":false})");
  ASSERT_EQ(flags.status, 201) << flags.raw;
  // The opposite of the defaults checked in the loop, so a handler that ignored the three flags
  // would fail here.
  EXPECT_FALSE(flags.Data().at("is_postable").as_bool());
  EXPECT_TRUE(flags.Data().at("is_placeholder").as_bool());
  EXPECT_FALSE(flags.Data().at("is_active").as_bool());
  EXPECT_TRUE(flags.Data().at("parent_id").is_null());
}

TEST_F(Chart, UpdateReplacesTheWholeAccount) {
  // Starts with both flags off and a parent set, so that a field which resets and a field which
  // survives can be told apart after the update.
  Answer made = Call("POST", "/api/v1/accounting/accounts",
                     R"({"code":"U1","name":"Lama","type":"asset","is_active":false,)"
                     R"("is_postable":false,"parent_id":)" +
                         std::to_string(AccountID("6000")) + "}");
  ASSERT_EQ(made.status, 201) << made.raw;
  const std::string id = std::to_string(made.Data().at("id").as_int64());

  // Code and parent in the body are ignored; flags left out read as their defaults.
  Answer a = Call("PUT", "/api/v1/accounting/accounts/" + id,
                  R"({"code":"ZZ","parent_id":null,"name":"Baru","type":"revenue"})");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.Data().at("code").as_string(), "U1");
  EXPECT_EQ(a.Data().at("parent_id").as_int64(), AccountID("6000"));
  EXPECT_EQ(a.Data().at("name").as_string(), "Baru");
  // Derived again from the new type: the body gives no balance, and revenue yields credit.
  EXPECT_EQ(a.Data().at("normal_balance").as_string(), "credit");
  // This flag and the next were created false, so true shows that leaving a flag out means its
  // default and not the stored value.
  EXPECT_TRUE(a.Data().at("is_active").as_bool());
  EXPECT_TRUE(a.Data().at("is_postable").as_bool());

  struct Case {
    const char* name;
    std::string target;
    std::string body;
    int status;
    const char* message;
  };
  // These pin the order of the checks. The body is validated before the account is looked up, so
  // id 999999 answers 400 with an empty name but 404 with a valid body. A path id that is not a
  // number is answered like an unknown one.
  const Case cases[] = {
      {"invalid body for an unknown id", "/api/v1/accounting/accounts/999999",
       R"({"name":"","type":"asset"})", 400, "validation error: nama akun wajib diisi"},
      {"bad type before the lookup", "/api/v1/accounting/accounts/999999",
       R"({"name":"X","type":"bank"})", 400,
       "validation error: tipe akun harus asset|liability|equity|revenue|expense"},
      {"valid body, id not a number", "/api/v1/accounting/accounts/abc",
       R"({"name":"X","type":"asset"})", 404, "Not found"},
      {"valid body, unknown id", "/api/v1/accounting/accounts/999999",
       R"({"name":"X","type":"asset"})", 404, "Not found"},
      {"bad normal balance", "/api/v1/accounting/accounts/" + id,
       R"({"name":"X","type":"asset","normal_balance":"kredit"})", 400,
       "validation error: normal_balance harus debit atau credit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer r = Call("PUT", c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(r.Message(), c.message);
  }
}

TEST_F(Chart, ListFilters) {
  struct Case {
    const char* query;
    size_t count;
    std::vector<std::string> codes;  // checked when given
  };
  // The counts are of the seed alone, so accounts made by other tests must not be in the database.
  // An empty active filters nothing, and no reads as false. search ignores case, looks at codes
  // and names, and takes % and _ as wildcards: %25 decodes to % and matches all 43, while
  // 1000.0_.01 finds three codes. bank finds seven, of which 1100 and 1110 are inactive, leaving
  // five with active=true.
  const Case cases[] = {
      {"", 43, {}},
      {"?active=", 43, {}},
      {"?active=true", 39, {}},
      {"?active=false", 4, {"1010", "1020", "1100", "1110"}},
      {"?active=no", 4, {"1010", "1020", "1100", "1110"}},
      {"?search=bank", 7, {"1000.03.01", "1000.03.02", "1100", "1110", "2000", "210301", "4100.01"}},
      {"?search=BaNk", 7, {}},
      {"?search=bank&active=true", 5, {}},
      {"?search=%25", 43, {}},
      {"?search=1000.0_.01", 3, {"1000.01.01", "1000.02.01", "1000.03.01"}},
      {"?search=tidak-ada", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Answer a = Call("GET", std::string("/api/v1/accounting/accounts") + c.query);
    ASSERT_EQ(a.status, 200) << a.raw;
    auto codes = a.Codes();
    EXPECT_EQ(codes.size(), c.count);
    // An empty list here means the codes are not compared, so the case with no matches rests on
    // the count above.
    if (!c.codes.empty()) {
      EXPECT_EQ(codes, c.codes);
    }
    // std::string compares bytes, and a dot sorts before a digit: 500.03 must come before 5000,
    // whatever a locale's collation would say.
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  }
  // Lower-case pusat must find KANTOR PUSAT, so departments ignore case as accounts do. The list
  // is not paged, hence a request id in meta but no pagination.
  Answer depts = Call("GET", "/api/v1/accounting/departments?search=pusat");
  ASSERT_EQ(depts.status, 200) << depts.raw;
  EXPECT_EQ(depts.Codes(), std::vector<std::string>{"KANTOR PUSAT"});
  EXPECT_TRUE(depts.body.at("meta").as_object().contains("request_id"));
  EXPECT_FALSE(depts.body.at("meta").as_object().contains("pagination"));
}

TEST_F(Chart, Departments) {
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    int status;
    const char* message;
  };
  // Later steps build on these: GUDANG2, created without is_active, must come out active, or it
  // would also show up in the inactive list below. The two updates of 999999 show that here too
  // the body is validated before the lookup.
  const Case cases[] = {
      {"create without is_active", "POST", "/api/v1/accounting/departments",
       R"({"code":"GUDANG2","name":"Gudang Dua"})", 201, ""},
      {"existing code", "POST", "/api/v1/accounting/departments",
       R"({"code":"KANTOR PUSAT","name":"Lagi"})", 409, "kode sudah digunakan"},
      {"no name", "POST", "/api/v1/accounting/departments", R"({"code":"X"})", 400,
       "validation error: kode dan nama departemen wajib diisi"},
      {"update without a name", "PUT", "/api/v1/accounting/departments/999999",
       R"({"name":""})", 400, "validation error: nama departemen wajib diisi"},
      {"update of an unknown id", "PUT", "/api/v1/accounting/departments/999999",
       R"({"name":"X"})", 404, "Not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.status >= 400) {
      EXPECT_EQ(a.Message(), c.message);
    } else {
      EXPECT_TRUE(a.Data().at("is_active").as_bool());
    }
  }
  const std::string id = std::to_string(
      pool_->QueryRow("SELECT id FROM accounting_departments WHERE code = 'DEPO'").Int64(0));
  Answer off = Call("PUT", "/api/v1/accounting/departments/" + id,
                    R"({"code":"LAIN","name":"Depo Baru","is_active":false})");
  ASSERT_EQ(off.status, 200) << off.raw;
  // The code in the body, LAIN, is ignored and the stored one stays, as with accounts.
  EXPECT_EQ(off.Data().at("code").as_string(), "DEPO");
  EXPECT_FALSE(off.Data().at("is_active").as_bool());
  // Exactly one entry is expected: the seeded departments start active and GUDANG2 was created
  // active, so the update above is the sole reason for a match.
  EXPECT_EQ(Call("GET", "/api/v1/accounting/departments?active=false").Codes(),
            std::vector<std::string>{"DEPO"});
  // Leaving is_active out reactivates.
  Answer on = Call("PUT", "/api/v1/accounting/departments/" + id, R"({"name":"Depo Baru"})");
  EXPECT_TRUE(on.Data().at("is_active").as_bool());
}

TEST_F(Chart, AuthenticationAndPermissionOnEveryRoute) {
  // One user for each side of the check: gm holds the two view permissions, while warehouse holds
  // none of the account or department permissions. Writes that succeed are covered by the other
  // tests, as finance.
  const std::string viewer = Bearer(User("gm@example.com", "gm"));
  const std::string stranger = Bearer(User("wh@example.com", "warehouse"));
  struct Route {
    const char* method;
    const char* target;
    const char* body;
    bool view;
  };
  // view marks the routes for which a view permission is enough. The bodies are complete, so a
  // refusal comes from the caller's rights and not from validation.
  const Route routes[] = {
      {"GET", "/api/v1/accounting/accounts", "", true},
      {"POST", "/api/v1/accounting/accounts", R"({"code":"P1","name":"X","type":"asset"})", false},
      {"PUT", "/api/v1/accounting/accounts/1", R"({"name":"X","type":"asset"})", false},
      {"GET", "/api/v1/accounting/departments", "", true},
      {"POST", "/api/v1/accounting/departments", R"({"code":"P1","name":"X"})", false},
      {"PUT", "/api/v1/accounting/departments/1", R"({"name":"X"})", false},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(std::string(r.method) + " " + r.target);
    // Who is asking is settled before what they may do: with no header the answer is 401, while a
    // known user without the permission gets 403.
    Answer none = Call(r.method, r.target, r.body, "");
    EXPECT_EQ(none.status, 401);
    EXPECT_EQ(none.Message(), "Unauthenticated");
    Answer denied = Call(r.method, r.target, r.body, stranger);
    EXPECT_EQ(denied.status, 403);
    EXPECT_EQ(denied.Message(), "Forbidden");
    Answer gm = Call(r.method, r.target, r.body, viewer);
    // Reads pass and writes stop at 403, so neither P1 row is created and the records with id 1
    // stay as they were.
    EXPECT_EQ(gm.status, r.view ? 200 : 403) << gm.raw;
  }
}

}  // namespace
}  // namespace accounting
