// The sales-person lookup against the real employees and users tables.
#include "cmd/server/employee_lookup.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "internal/hr/service.hpp"
#include "pkg/database/database.hpp"
#include "tests/support/testdb.hpp"

namespace app {
namespace {

class SalesEmployees : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("sales_emp")));
    repo_ = std::make_shared<hr::Repository>(pool_);
    lookup_ = SalesEmployeeLookup(repo_, pool_);
  }

  int64_t User(const std::string& email, const std::string& role, bool active = true) {
    return pool_
        ->QueryRow("INSERT INTO users (name, email, password, role, is_active) "
                   "VALUES ('User ' || $1, $1, 'x', $2, $3) RETURNING id",
                   email, role, active)
        .Int64(0);
  }
  int64_t Employee(const std::string& number, std::optional<int64_t> user_id,
                   std::optional<std::string> email, bool deleted = false) {
    return pool_
        ->QueryRow("INSERT INTO employees (employee_number, user_id, name, email, deleted_at) "
                   "VALUES ($1, $2, $1, $3, CASE WHEN $4 THEN now() END) RETURNING id",
                   number, user_id, email, deleted)
        .Int64(0);
  }
  std::optional<int64_t> LinkOf(int64_t employee_id) {
    return pool_->QueryRow("SELECT user_id FROM employees WHERE id = $1", employee_id)
        .OptionalInt64(0);
  }
  int64_t Lookup(int64_t user_id) { return lookup_(sales::Context{}, user_id); }
  // Sales tracking's answer: the id, or none for "employee record required".
  static std::optional<int64_t> Tracked(const salestracking::EmployeeLookup& lookup,
                                        int64_t user_id) {
    try {
      return lookup(user_id);
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, salestracking::ErrEmployeeRequired)) << e.what();
      return std::nullopt;
    }
  }
  int64_t CountEmployees() { return pool_->QueryRow("SELECT count(*) FROM employees").Int64(0); }
  static std::string Number(int64_t user_id) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "EMP-SALES-%04lld", static_cast<long long>(user_id));
    return buf;
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<hr::Repository> repo_;
  sales::EmployeeLookup lookup_;
};

TEST_F(SalesEmployees, LinkedEmployeeWinsOverEmail) {
  const int64_t user = User("rina@example.com", "sales");
  const int64_t by_email = Employee("EMP-001", std::nullopt, "rina@example.com");
  const int64_t linked = Employee("EMP-002", user, "other@example.com");
  EXPECT_EQ(Lookup(user), linked);
  EXPECT_EQ(LinkOf(by_email), std::nullopt);  // nothing linked on the way
  EXPECT_EQ(CountEmployees(), 2);
}

TEST_F(SalesEmployees, MatchedByEmailAndLinked) {
  const int64_t user = User("budi@example.com", "sales");
  const int64_t other_user = User("andi@example.com", "sales");
  // A deleted employee is never matched, even with the lowest id.
  Employee("EMP-001", std::nullopt, "budi@example.com", /*deleted=*/true);
  const int64_t first = Employee("EMP-002", std::nullopt, "  Budi@Example.COM ");
  const int64_t second = Employee("EMP-003", std::nullopt, "budi@example.com");
  EXPECT_EQ(Lookup(user), first);
  EXPECT_EQ(LinkOf(first), user);
  EXPECT_EQ(LinkOf(second), std::nullopt);  // only the answered one is linked
  EXPECT_EQ(Lookup(user), first);           // now through the link

  // An employee of that e-mail already linked to another user is answered
  // and keeps its link.
  const int64_t andi = Employee("EMP-004", other_user, "ANDI@example.com");
  const int64_t third = User("Andi@Example.com ", "sales");
  EXPECT_EQ(Lookup(third), andi);
  EXPECT_EQ(LinkOf(andi), other_user);
}

TEST_F(SalesEmployees, CreatedFromTheUser) {
  struct Case {
    const char* email;
    const char* role;
    bool active;
    const char* position;
  };
  const Case cases[] = {
      {"sari@example.com", "sales", true, "Sales Representative"},
      {"admin2@example.com", "admin", true, "admin"},
      {"gone@example.com", "sales", false, "Sales Representative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    const int64_t user = User(c.email, c.role, c.active);
    const int64_t id = Lookup(user);
    auto r = pool_->QueryRow(
        "SELECT employee_number, user_id, name, email, department, position, employment_type, "
        "job_level, basic_salary::text, is_active, nik IS NULL, allowance::text, "
        "leave_balance::text, leave_used::text FROM employees WHERE id = $1",
        id);
    EXPECT_EQ(r.String(0), Number(user));
    EXPECT_EQ(r.Int64(1), user);
    EXPECT_EQ(r.String(2), std::string("User ") + c.email);
    EXPECT_EQ(r.String(3), c.email);
    EXPECT_EQ(r.String(4), "sales");
    EXPECT_EQ(r.String(5), c.position);
    EXPECT_EQ(r.String(6), "permanent");
    EXPECT_EQ(r.String(7), "staff");
    EXPECT_EQ(r.String(8), "0.00");
    EXPECT_EQ(r.Bool(9), c.active);
    EXPECT_TRUE(r.Bool(10));
    EXPECT_EQ(r.String(11), "0.00");
    EXPECT_EQ(r.String(12), "12");
    EXPECT_EQ(r.String(13), "0");
    EXPECT_EQ(Lookup(user), id);  // linked from now on
  }
  // The numbers take nothing from the employee-number counter.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM document_number_sequences WHERE prefix = 'emp'")
                .Int64(0),
            0);
}

TEST_F(SalesEmployees, FailuresAnswerNotFound) {
  auto not_found = [&](const sales::EmployeeLookup& lookup, int64_t user_id) {
    try {
      lookup(sales::Context{}, user_id);
    } catch (const errors::Error& e) {
      return errors::Is(e, hr::ErrNotFound);
    }
    return false;
  };
  // No such user.
  EXPECT_TRUE(not_found(lookup_, 999999));
  // The linked employee is deleted and already holds the number the lookup
  // would create: the insert fails and the order goes without a sales person.
  const int64_t user = User("lost@example.com", "sales");
  Employee(Number(user), user, "elsewhere@example.com", /*deleted=*/true);
  EXPECT_TRUE(not_found(lookup_, user));
  // Without a pool only a linked employee is found.
  const int64_t unlinked = User("nopool@example.com", "sales");
  Employee("EMP-009", std::nullopt, "nopool@example.com");
  EXPECT_TRUE(not_found(SalesEmployeeLookup(repo_, nullptr), unlinked));
  EXPECT_EQ(CountEmployees(), 2);
}

// Sales tracking's lookup reads only: the link, else an e-mail equal but for
// capitals (not blanks), the lowest id first; else "employee record required".
TEST_F(SalesEmployees, TrackingLookupReadsOnly) {
  auto tracking = EmployeeLookup(repo_, pool_);
  auto found = [&](int64_t user) { return Tracked(tracking, user); };
  const int64_t linked_user = User("rina@example.com", "sales");
  Employee("EMP-001", std::nullopt, "rina@example.com");
  const int64_t linked = Employee("EMP-002", linked_user, "other@example.com");
  EXPECT_EQ(found(linked_user), linked);

  const int64_t caps = User("budi@example.com", "sales");
  Employee("EMP-003", std::nullopt, "budi@example.com", /*deleted=*/true);
  const int64_t lower = Employee("EMP-004", std::nullopt, "BUDI@Example.com");
  Employee("EMP-005", std::nullopt, "budi@example.com");
  EXPECT_EQ(found(caps), lower);
  EXPECT_EQ(LinkOf(lower), std::nullopt);  // nothing linked

  const int64_t blanks = User("sari@example.com", "sales");
  Employee("EMP-006", std::nullopt, " sari@example.com ");
  EXPECT_EQ(found(blanks), std::nullopt);  // the sales lookup would find and link it
  const int64_t gone = User("gone@example.com", "sales");
  Employee("EMP-007", gone, "gone@example.com", /*deleted=*/true);
  EXPECT_EQ(found(gone), std::nullopt);
  EXPECT_EQ(CountEmployees(), 7);
}

// A handle whose every statement fails, as a lost database would.
class FailingDB : public database::DBTX {
 public:
  database::Result Run(std::string_view, std::span<const database::Param>) override {
    throw errors::Text("connection lost");
  }
  void ExecScript(std::string_view) override { throw errors::Text("connection lost"); }
};

// The HR operations' own lookup (the link alone) beside sales tracking's
// (the link, else an e-mail equal but for capitals), over one set of
// fixtures; the last column contrasts the order-entry lookup.
TEST_F(SalesEmployees, HROwnAndTrackingLookupsAsOneTable) {
  const hr::Service hr_service(repo_, nullptr, timeutil::BusinessClock(nullptr),
                               hr::PoolTxOpener(pool_));
  auto tracking = EmployeeLookup(repo_, pool_);
  auto by_user = [&](int64_t user) -> std::optional<int64_t> {
    try {
      return hr_service.EmployeeByUser(user).id;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, hr::ErrEmployeeRequired)) << e.what();
      return std::nullopt;
    }
  };

  const int64_t linked_user = User("rina@example.com", "sales");
  Employee("EMP-001", std::nullopt, "rina@example.com");
  const int64_t linked = Employee("EMP-002", linked_user, "other@example.com");

  const int64_t gone = User("gone@example.com", "sales");
  Employee("EMP-003", gone, "gone@example.com", /*deleted=*/true);

  const int64_t caps = User("budi@example.com", "sales");
  const int64_t caps_low = Employee("EMP-004", std::nullopt, "BUDI@Example.com");
  Employee("EMP-005", std::nullopt, "budi@example.com");

  const int64_t blanks = User("sari@example.com", "sales");
  const int64_t padded = Employee("EMP-006", std::nullopt, " sari@example.com ");

  const int64_t other_user = User("andi.other@example.com", "sales");
  const int64_t taken_user = User("andi@example.com", "sales");
  const int64_t taken = Employee("EMP-007", other_user, "Andi@Example.com");

  struct Case {
    const char* name;
    int64_t user;
    std::optional<int64_t> hr, tracking;
  };
  const Case cases[] = {
      {"a linked live employee wins over e-mail", linked_user, linked, linked},
      {"a deleted link and no other match", gone, std::nullopt, std::nullopt},
      {"capitals only: the lowest id, nothing linked", caps, std::nullopt, caps_low},
      {"blanks around the e-mail", blanks, std::nullopt, std::nullopt},
      {"a match linked to another user", taken_user, std::nullopt, taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(by_user(c.user), c.hr);
    EXPECT_EQ(Tracked(tracking, c.user), c.tracking);
  }
  EXPECT_EQ(LinkOf(caps_low), std::nullopt);
  EXPECT_EQ(LinkOf(taken), other_user);
  // The contrast: order entry trims, so it finds the padded one and links it.
  EXPECT_EQ(Lookup(blanks), padded);
  EXPECT_EQ(LinkOf(padded), blanks);

  // A failing e-mail statement is thrown as what it is, never read as "no employee".
  try {
    EmployeeLookup(repo_, std::make_shared<FailingDB>())(caps);
    ADD_FAILURE() << "a failed match answered";
  } catch (const errors::Error& e) {
    EXPECT_FALSE(errors::Is(e, salestracking::ErrEmployeeRequired)) << e.what();
    EXPECT_EQ(std::string(e.what()), "connection lost");
  }
}

}  // namespace
}  // namespace app
