// The partners service and repository against a fresh, fully migrated
// database: code allocation, list filters, the login-user consequences of
// deactivating, deleting and resetting a customer, suppliers and the buyer's
// profile.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/auth/password.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/partners/loginhooks.hpp"
#include "internal/partners/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/jsonx/describe.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/testdb.hpp"

namespace partners {
namespace {

using namespace std::chrono_literals;

// as_string throws on a null or a number, so a field answered with the wrong type fails the test
// instead of reading as empty text.
std::string Str(const boost::json::value& v) { return std::string(v.as_string()); }
// A record as its answer shows it.
template <class T>
boost::json::object J(const T& record) {
  // Writing the record out and parsing it again applies the JSONRules of its type, so a null phone
  // reads as "" for a customer but stays null for a profile.
  return boost::json::parse(jsonx::ToJSON(record)).as_object();
}

// Fixture that gives every test its own database. The partners service, the auth service and the
// raw SQL of the tests share one pool, so a row written by one is seen by the others, and codes
// and totals do not depend on which tests ran before.
class PartnersDB : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the null pool_ and
    // services are not touched.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("partners")));
    store_ = std::make_shared<Repository>(pool_);
    service_ = NewService(DeactivateCustomerUser());
    // The auth service works on the same database, so the access tokens it issues are the rows the
    // partners hooks have to delete.
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
  }

  // Only the deactivation hook varies; store, counter and password reset hook stay the same. A
  // service with a failing hook can thus be tried first and the regular one afterwards on the same
  // rows.
  std::shared_ptr<Service> NewService(CustomerDeactivatedHook on_deactivated) {
    auto pool = pool_;
    return std::make_shared<Service>(
        store_,
        [pool](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
          // Draws on the caller's transaction when one is given and on the pool otherwise. A
          // number drawn on the pool stays used even if the insert that wanted it fails later.
          return seq::Next(tx ? *tx : *pool, key, bucket);
        },
        CustomerLoginHooks{std::move(on_deactivated), PurgeCustomerTokens()});
  }

  // The starting password differs from the one the reset test sets, so a successful check there
  // proves that the stored hash was replaced.
  int64_t AddUser(const std::string& email, bool active = true) {
    auth::CreateUserParams p{"User " + email, email,        auth::HashPassword("Old-secret-1"),
                             "buyer",         std::nullopt, active};
    return auth::CreateUser(*pool_, p).id;
  }
  // CustomerInput has no field for the login user, so the tests write the link straight into the
  // table.
  void Link(int64_t customer_id, int64_t user_id) {
    pool_->Exec("UPDATE customers SET user_id = $2 WHERE id = $1", customer_id, user_id);
  }
  int64_t Tokens(int64_t user_id) {
    return pool_
        ->QueryRow("SELECT count(*) FROM personal_access_tokens WHERE tokenable_id = $1", user_id)
        .Int64(0);
  }
  bool UserActive(int64_t user_id) {
    return pool_->QueryRow("SELECT is_active FROM users WHERE id = $1", user_id).Bool(0);
  }
  // Looks up by prefix alone and ignores doc_date, which relies on a partner prefix having a
  // single counter row.
  int64_t Counter(const std::string& key) {
    return pool_->QueryRow("SELECT counter FROM document_number_sequences WHERE prefix = $1", key)
        .Int64(0);
  }
  // Active unless asked otherwise, while a bare CustomerInput is inactive. Everything else keeps
  // its zero value, so passing this to an update also clears phone, credit limit and payment
  // terms.
  CustomerInput Customer(const std::string& name, bool active = true) {
    CustomerInput in;
    in.name = name;
    in.is_active = active;
    return in;
  }
  int64_t CreateCustomer(const std::string& name, bool active = true) {
    return J(service_->CreateCustomer(Customer(name, active))).at("id").as_int64();
  }

  // Turns the outcome into text so that one comparison covers both mistakes: a wrong message and
  // no exception at all. An exception not derived from std::exception passes through and fails the
  // test.
  template <class F>
  std::string ErrorOf(F&& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  logger::Logger log_{logger::Level::Error, std::make_shared<logger::MemorySink>()};
  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Repository> store_;
  std::shared_ptr<Service> service_;
  std::shared_ptr<auth::Service> auth_;
};

// The row comes with the migrations, not from the fixture. The list tests below count on it:
// CUS-000 turns up in their results and adds one to their totals.
TEST_F(PartnersDB, SeedsTheWalkInCustomer) {
  auto r = pool_->QueryRow(
      "SELECT name, customer_type, credit_limit::text, payment_terms, is_active, deleted_at IS "
      "NULL "
      "FROM customers WHERE code = 'CUS-000'");
  EXPECT_EQ(r.String(0), "Pelanggan Umum");
  EXPECT_EQ(r.String(1), "retail");
  EXPECT_EQ(r.String(2), "0.00");
  EXPECT_EQ(r.Int32(3), 0);
  EXPECT_TRUE(r.Bool(4));
  EXPECT_TRUE(r.Bool(5));
}

TEST_F(PartnersDB, CustomerCodesSkipTakenCodesAndNeverReuseADrawnNumber) {
  // Written by other paths: one live, one stamped as deleted.
  pool_->ExecScript(
      "INSERT INTO customers (code, name) VALUES ('CUS-001', 'A'), ('CUS-002', 'B'); "
      "UPDATE customers SET deleted_at = now() WHERE code = 'CUS-002'");
  // Numbers 1 and 2 are drawn and found taken, the second by a customer already stamped as
  // deleted, so 3 is the first free one and the counter stops there.
  EXPECT_EQ(Str(J(service_->CreateCustomer(Customer("Toko Satu"))).at("code")), "CUS-003");
  EXPECT_EQ(Counter("CUS"), 3);

  // A create the database refuses still uses up its number.
  EXPECT_NE(ErrorOf([&] { service_->CreateCustomer(Customer(std::string(256, 'x'))); }),
            "(no error)");
  // Number 4 went to the refused name of 256 characters, so this customer gets 5.
  EXPECT_EQ(Str(J(service_->CreateCustomer(Customer("Toko Dua"))).at("code")), "CUS-005");

  // Past 999 the counter takes a fourth digit.
  pool_->Exec("UPDATE document_number_sequences SET counter = 999 WHERE prefix = 'CUS'");
  EXPECT_EQ(Str(J(service_->CreateCustomer(Customer("Toko Besar"))).at("code")), "CUS-1000");

  // Suppliers: SUP-005 exists, the counter stands at 4.
  pool_->ExecScript(
      "INSERT INTO suppliers (code, name) VALUES ('SUP-005', 'Lama'); "
      "INSERT INTO document_number_sequences (prefix, doc_date, counter) "
      "VALUES ('SUP', '2000-01-01', 4)");
  SupplierInput s;
  s.name = "Pemasok";
  // The counter moves from 4 to 5, SUP-005 is taken, and the next draw gives 6. That the row dated
  // 2000-01-01 is continued shows that the supplier counter does not start over with the current
  // day.
  EXPECT_EQ(Str(J(service_->CreateSupplier(s)).at("code")), "SUP-006");
}

TEST_F(PartnersDB, CodeAllocationGivesUpAfterAHundredTakenCodes) {
  // SUP-001 to SUP-100 are all taken and the counter of a fresh database starts at 1, so each of
  // the hundred draws meets a used code. One row fewer and the last attempt would succeed.
  pool_->Exec(
      "INSERT INTO suppliers (code, name) "
      "SELECT 'SUP-' || lpad(n::text, 3, '0'), 'S' FROM generate_series(1, 100) n");
  EXPECT_EQ(ErrorOf([&] { service_->NextCode("SUP"); }),
            "failed to allocate unique SUP code after 100 attempts");
  // A failing counter names its prefix.
  Service broken(
      store_,
      [](std::string_view, date::year_month_day, database::DBTX*) -> int64_t {
        throw errors::Text("redis down");
      },
      CustomerLoginHooks{DeactivateCustomerUser(), PurgeCustomerTokens()});
  EXPECT_EQ(ErrorOf([&] { broken.NextCode("CUS"); }), "CUS code sequence: redis down");
}

TEST_F(PartnersDB, CreateAndUpdateApplyTheCustomerRules) {
  struct Case {
    const char* name;
    CustomerInput in;
    const char* error;
  };
  // Spaces only: the name is not empty as sent and has to be refused on its trimmed form.
  CustomerInput blank = Customer("   ");
  CustomerInput vip = Customer("Toko");
  vip.customer_type = "vip";
  CustomerInput negative = Customer("Toko");
  negative.credit_limit = decimal::Decimal::Parse("-0.01");
  const Case cases[] = {
      {"blank name", blank, "name is required"},
      {"unknown type", vip, "customer_type must be one of retail, wholesale, distributor"},
      {"negative credit limit", negative, "credit_limit must not be negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { service_->CreateCustomer(c.in); }), c.error);
  }

  CustomerInput in = Customer("  Toko Maju  ");
  in.phone = " 0812 ";
  in.customer_type = "wholesale";
  in.credit_limit = decimal::Decimal::Parse("1500000.005");
  in.payment_terms = 14;
  auto created = J(service_->CreateCustomer(in));
  EXPECT_EQ(Str(created.at("name")), "Toko Maju");
  // Only the name is trimmed; the other texts are stored as they were sent.
  EXPECT_EQ(Str(created.at("phone")), " 0812 ");
  // Amounts are rounded to two decimals with halves going up: 1500000.005 becomes 1500000.01,
  // where rounding halves to the even digit would give 1500000.00.
  EXPECT_EQ(Str(created.at("credit_limit")), "1500000.01");
  EXPECT_EQ(Str(created.at("customer_type")), "wholesale");
  int64_t id = created.at("id").as_int64();
  // Comparing the whole record shows that the create answers with what was stored, the rounded
  // amount included, and not with the input.
  EXPECT_EQ(J(service_->CustomerByID(id)), created);

  // A bare body: type kept, everything else replaced (and so deactivated).
  auto updated = J(service_->UpdateCustomer(id, Customer("Toko Maju", false), log_));
  EXPECT_EQ(Str(updated.at("customer_type")), "wholesale");
  // The answer drops trailing zeros, so a zero limit reads "0" here, while the column cast to text
  // in the walk-in test reads "0.00".
  EXPECT_EQ(Str(updated.at("credit_limit")), "0");
  EXPECT_EQ(updated.at("payment_terms").as_int64(), 0);
  EXPECT_EQ(Str(updated.at("phone")), "");
  EXPECT_FALSE(updated.at("is_active").as_bool());
  EXPECT_EQ(ErrorOf([&] { service_->UpdateCustomer(9999, Customer("X"), log_); }), "not found");
}

TEST_F(PartnersDB, DeactivatingACustomerSignsOutItsLoginInTheSameTransaction) {
  int64_t id = CreateCustomer("Toko");
  int64_t user = AddUser("buyer@example.com");
  Link(id, user);
  // Two tokens, so that a sign-out that removes just one of them would be noticed.
  auth_->CreateAccessToken(user);
  auth_->CreateAccessToken(user);

  // A failing consequence leaves the customer as it was.
  auto failing = NewService([](database::DBTX&, const logger::Logger&, int64_t) {
    throw errors::Text("identity store unavailable");
  });
  // The hook runs on the transaction of the update, so its exception also undoes the customer's
  // own change, and the customer still reads as active afterwards.
  EXPECT_EQ(ErrorOf([&] { failing->UpdateCustomer(id, Customer("Toko", false), log_); }),
            "identity store unavailable");
  EXPECT_TRUE(J(service_->CustomerByID(id)).at("is_active").as_bool());
  EXPECT_TRUE(UserActive(user));

  // Repeating the change now completes all of it.
  service_->UpdateCustomer(id, Customer("Toko", false), log_);
  EXPECT_FALSE(J(service_->CustomerByID(id)).at("is_active").as_bool());
  EXPECT_FALSE(UserActive(user));
  EXPECT_EQ(Tokens(user), 0);

  // Reactivating the customer leaves the login user alone.
  service_->UpdateCustomer(id, Customer("Toko", true), log_);
  EXPECT_FALSE(UserActive(user));
}

TEST_F(PartnersDB, DeletingACustomerAndDeactivatingItsLoginNeverEndHalfDone) {
  int64_t id = CreateCustomer("Toko", false);  // inactive customers are deleted the same way
  int64_t user = AddUser("buyer@example.com");
  Link(id, user);
  auth_->CreateAccessToken(user);

  // The hook above throws before writing anything; this one lets the real hook finish and throws
  // after it. User and tokens are then already changed inside the transaction, and only a rollback
  // can bring them back.
  auto failing = NewService([](database::DBTX& tx, const logger::Logger& log, int64_t cid) {
    DeactivateCustomerUser()(tx, log, cid);  // the user is already written inactive here
    throw errors::Text("token store unavailable");
  });
  EXPECT_EQ(ErrorOf([&] { failing->DeleteCustomer(id, log_); }), "token store unavailable");
  EXPECT_NO_THROW(service_->CustomerByID(id));
  EXPECT_TRUE(UserActive(user));
  // The token deletion had run as well, so a count of 1 shows that it was undone together with the
  // user's deactivation.
  EXPECT_EQ(Tokens(user), 1);

  // The retry does both.
  service_->DeleteCustomer(id, log_);
  EXPECT_EQ(ErrorOf([&] { service_->CustomerByID(id); }), "not found");
  EXPECT_FALSE(UserActive(user));
  EXPECT_EQ(Tokens(user), 0);
  EXPECT_EQ(ErrorOf([&] { service_->DeleteCustomer(id, log_); }), "not found");

  // A customer without login is simply stamped.
  int64_t plain = CreateCustomer("Tanpa Login");
  // With no linked user the hook returns at once, so the absence of a login does not stop the
  // delete.
  EXPECT_NO_THROW(service_->DeleteCustomer(plain, log_));
}

TEST_F(PartnersDB, PasswordResetFollowsThePasswordRules) {
  int64_t with_login = CreateCustomer("Toko");
  int64_t user = AddUser("buyer@example.com");
  Link(with_login, user);
  int64_t without_login = CreateCustomer("Tanpa Login");
  int64_t inactive_login = CreateCustomer("Nonaktif");
  Link(inactive_login, AddUser("off@example.com", false));

  struct Case {
    const char* name;
    int64_t customer;
    const char* password;
    const char* error;
  };
  // The password is judged before the customer is looked up: 9999 gets the length error with a
  // 7-byte password and "not found" with a good one. PASSWORD123 and abcdefghij are long enough,
  // so they are refused by the later rule and not by length.
  const Case cases[] = {
      {"7 bytes, even for a missing customer", 9999, "Abcde1!",
       "password must be at least 8 characters"},
      {"on the common list in any case", with_login, "PASSWORD123",
       "password is too common or too simple to be allowed"},
      {"one character class", with_login, "abcdefghij",
       "password is too common or too simple to be allowed"},
      {"no such customer", 9999, "Str0ng-pass", "not found"},
      {"customer without login user", without_login, "Str0ng-pass", "not found"},
      {"inactive login user", inactive_login, "Str0ng-pass",
       "akun login customer ini sedang nonaktif \xE2\x80\x94 aktifkan dulu sebelum reset password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { service_->ResetCustomerPassword(c.customer, c.password, log_); }),
              c.error);
  }

  // Issued only after the refused resets, so the count of zero at the end is the work of the
  // successful one.
  auth_->CreateAccessToken(user);
  service_->ResetCustomerPassword(with_login, "Str0ng-pass", log_);
  auto hash = pool_->QueryRow("SELECT password FROM users WHERE id = $1", user).String(0);
  EXPECT_TRUE(auth::CheckPassword(hash, "Str0ng-pass"));
  EXPECT_EQ(Tokens(user), 0);
}

TEST_F(PartnersDB, ListFiltersSortsAndPages) {
  pool_->ExecScript(
      "INSERT INTO customers (code, name, city, customer_type, is_active, credit_limit) VALUES "
      "('CUS-001', 'Budi Jaya', 'Bandung', 'retail', true, 100), "
      "('CUS-002', 'Andi Makmur', 'Jakarta', 'wholesale', true, 300), "
      "('CUS-003', 'Citra 100%', 'Bandung', 'distributor', false, 200), "
      "('CUS-010', 'Dewi', NULL, 'retail', true, 0), "
      "('CUS-011', 'Deleted', 'Bandung', 'retail', true, 0); "
      "UPDATE customers SET deleted_at = now() WHERE code = 'CUS-011'");
  // Returns the codes in answer order, so each comparison checks both which rows match and how
  // they are sorted.
  auto codes = [&](ListFilter f) {
    ListPage<CustomerRow> p = service_->ListCustomers(std::move(f));
    std::vector<std::string> out;
    for (const auto& v : p.items) out.push_back(v.code);
    return out;
  };
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    ListFilter f;
    V want;
  };
  // The direction counts as descending only when it is exactly "desc"; with "DESC" the limits run
  // 0, 0, 100, 200, 300, and the two zeros are ordered by code. PostgreSQL puts nulls last when
  // ascending, so CUS-010, which has no city, follows Jakarta. Page 2 of size 2 skips CUS-000 and
  // CUS-001. CUS-011 is deleted and matches nowhere, not even the "%" search.
  const Case cases[] = {
      {"everything live, by code", {}, V{"CUS-000", "CUS-001", "CUS-002", "CUS-003", "CUS-010"}},
      {"search cus-00, case-insensitive, code or name",
       {.search = "cus-00"},
       V{"CUS-000", "CUS-001", "CUS-002", "CUS-003"}},
      {"search in names", {.search = "MAKMUR"}, V{"CUS-002"}},
      {"a percent sign is a wildcard",
       {.search = "%"},
       V{"CUS-000", "CUS-001", "CUS-002", "CUS-003", "CUS-010"}},
      {"inactive", {.status = "inactive"}, V{"CUS-003"}},
      {"type", {.customer_type = "retail"}, V{"CUS-000", "CUS-001", "CUS-010"}},
      {"unknown type matches nothing", {.customer_type = "vip"}, V{}},
      {"name descending",
       {.sort_by = "name", .sort_dir = "desc"},
       V{"CUS-000", "CUS-010", "CUS-003", "CUS-001", "CUS-002"}},
      {"DESC is not desc",
       {.sort_by = "credit_limit", .sort_dir = "DESC"},
       V{"CUS-000", "CUS-010", "CUS-001", "CUS-003", "CUS-002"}},
      {"unknown key orders by code",
       {.sort_by = "phone", .sort_dir = "desc"},
       V{"CUS-000", "CUS-001", "CUS-002", "CUS-003", "CUS-010"}},
      {"city with the code as tie-break",
       {.status = "active", .sort_by = "city"},
       V{"CUS-001", "CUS-002", "CUS-000", "CUS-010"}},
      {"second page of two", {.page = 2, .per_page = 2}, V{"CUS-002", "CUS-003"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codes(c.f), c.want);
  }

  // Values out of range fall back to the defaults and are not cut to the nearest limit: page -3
  // becomes 1 and 1001 per page becomes 20, while 500 is kept. The total of 5 is the four live
  // rows above plus the walk-in customer.
  ListPage<CustomerRow> p = service_->ListCustomers({.page = -3, .per_page = 1001});
  EXPECT_EQ(p.page, 1);
  EXPECT_EQ(p.per_page, 20);
  EXPECT_EQ(p.total, 5);
  EXPECT_EQ(service_->ListCustomers({.per_page = 500}).per_page, 500);
  // An unknown status is an error, unlike an unknown customer type, which just matches nothing.
  // The comparison is exact, so "Active" is refused too.
  EXPECT_EQ(ErrorOf([&] { service_->ListCustomers({.status = "archived"}); }),
            "status must be active or inactive");
  EXPECT_EQ(ErrorOf([&] { service_->ListCustomers({.status = "Active"}); }),
            "status must be active or inactive");
}

TEST_F(PartnersDB, CreditLimitOrdersAsAnAmount) {
  // As text "1000.00" would come before "900.00".
  pool_->ExecScript(
      "INSERT INTO customers (code, name, customer_type, is_active, credit_limit) VALUES "
      "('CUS-101', 'A', 'retail', true, 900), ('CUS-102', 'B', 'retail', true, 1000), "
      "('CUS-103', 'C', 'retail', true, 95.5); "
      "INSERT INTO suppliers (code, name, is_active, credit_limit) VALUES "
      "('SUP-101', 'A', true, 900), ('SUP-102', 'B', true, 1000), ('SUP-103', 'C', true, 95.5)");
  using V = std::vector<std::string>;
  // Neither expected order is the plain code order 101, 102, 103, so a sort key that was ignored
  // would fail in both directions.
  for (const char* dir : {"asc", "desc"}) {
    SCOPED_TRACE(dir);
    const bool desc = std::string_view(dir) == "desc";
    // The search text "-10" matches the codes 101 to 103 of both prefixes and leaves out the
    // walk-in customer CUS-000, so one filter serves both lists.
    ListFilter f{.search = "-10", .sort_by = "credit_limit", .sort_dir = dir};
    V customers, suppliers;
    for (const auto& c : service_->ListCustomers(f).items) customers.push_back(c.code);
    for (const auto& s : service_->ListSuppliers(f).items) suppliers.push_back(s.code);
    // Ascending by amount is 95.5, 900, 1000, hence 103, 101, 102. Sorted as text, 95.50 would
    // come last.
    const V want_customers = desc ? V{"CUS-102", "CUS-101", "CUS-103"}
                                  : V{"CUS-103", "CUS-101", "CUS-102"};
    const V want_suppliers = desc ? V{"SUP-102", "SUP-101", "SUP-103"}
                                  : V{"SUP-103", "SUP-101", "SUP-102"};
    EXPECT_EQ(customers, want_customers);
    EXPECT_EQ(suppliers, want_suppliers);
  }
}

TEST_F(PartnersDB, SupplierLifecycle) {
  SupplierInput in;
  in.name = "  PT Sumber  ";
  in.city = " Bogor ";
  // Terms that are not positive become 30 for a supplier: -5 here, and the 0 of the update further
  // down. A customer keeps 0.
  in.payment_terms = -5;
  // A tie in the third decimal: 2500000.125 is stored as 2500000.13, where rounding halves to the
  // even digit would give 2500000.12.
  in.credit_limit = decimal::Decimal::Parse("2500000.125");
  auto created = J(service_->CreateSupplier(in));
  int64_t id = created.at("id").as_int64();
  EXPECT_EQ(Str(created.at("code")), "SUP-001");
  EXPECT_EQ(Str(created.at("name")), "PT Sumber");
  EXPECT_EQ(Str(created.at("city")), " Bogor ");
  EXPECT_EQ(created.at("payment_terms").as_int64(), 30);
  EXPECT_EQ(Str(created.at("credit_limit")), "2500000.13");
  EXPECT_FALSE(created.at("is_active").as_bool());
  EXPECT_EQ(J(service_->SupplierByID(id)), created);
  // Read from the table because the supplier answer shows null and "" alike and could not tell
  // which one was stored.
  auto stored = pool_->QueryRow("SELECT phone, bank_account FROM suppliers WHERE id = $1", id);
  EXPECT_EQ(stored.String(0), "");  // written as empty text, never null
  EXPECT_EQ(stored.String(1), "");

  SupplierInput blank;
  blank.name = "   ";
  EXPECT_EQ(ErrorOf([&] { service_->CreateSupplier(blank); }), "name is required");
  EXPECT_EQ(ErrorOf([&] { service_->UpdateSupplier(id, blank); }), "name is required");

  // The update replaces the whole record: city is not set here, so " Bogor " is gone afterwards,
  // while the code is not part of the input and stays.
  SupplierInput change;
  change.name = "PT Sumber Baru";
  change.bank_name = "BCA";
  change.is_active = true;
  auto updated = J(service_->UpdateSupplier(id, change));
  EXPECT_EQ(Str(updated.at("code")), "SUP-001");
  EXPECT_EQ(Str(updated.at("bank_name")), "BCA");
  EXPECT_EQ(Str(updated.at("city")), "");
  EXPECT_EQ(updated.at("payment_terms").as_int64(), 30);
  EXPECT_TRUE(updated.at("is_active").as_bool());

  SupplierInput other;
  other.name = "CV_Lain";
  service_->CreateSupplier(other);
  EXPECT_EQ(service_->ListSuppliers({.search = "_"}).total, 2);  // "_" matches any character
  // The one match is CV_Lain, created with is_active left at false; the first supplier was
  // switched on by the update.
  EXPECT_EQ(service_->ListSuppliers({.status = "inactive"}).total, 1);
  EXPECT_EQ(service_->ListSuppliers({.per_page = 101}).per_page, 20);
  // The supplier list has a lower ceiling than the customer list: 100 is the largest size kept and
  // 101 already falls back to 20, while customers may ask for 500.
  EXPECT_EQ(service_->ListSuppliers({.per_page = 100}).per_page, 100);

  service_->DeleteSupplier(id);
  EXPECT_EQ(ErrorOf([&] { service_->DeleteSupplier(id); }), "not found");
  EXPECT_EQ(ErrorOf([&] { service_->SupplierByID(id); }), "not found");
  EXPECT_EQ(ErrorOf([&] { service_->UpdateSupplier(id, change); }), "not found");
  // SUP-001 is deleted and SUP-002 went to CV_Lain, so the counter goes on to 3; a deleted
  // supplier does not free its code.
  EXPECT_EQ(Str(J(service_->CreateSupplier(change)).at("code")), "SUP-003");
  EXPECT_EQ(service_->ListSuppliers({}).total, 2);
}

TEST_F(PartnersDB, ProfileIsAPartialUpdateWithTriStatePointersToOwnAddresses) {
  int64_t buyer = AddUser("buyer@example.com");
  int64_t other = AddUser("other@example.com");
  int64_t customer = CreateCustomer("PT Pembeli");
  Link(customer, buyer);
  auto address = [&](int64_t user) {
    return pool_
        ->QueryRow(
            "INSERT INTO buyer_addresses (user_id, label, contact_name, line1) "
            "VALUES ($1, 'Kantor', 'Ana', 'Jl. Mawar 1') RETURNING id",
            user)
        .Int64(0);
  };
  int64_t own1 = address(buyer);
  int64_t own2 = address(buyer);
  int64_t foreign = address(other);

  // This user has a login but no linked customer, and the profile is read from the customer.
  EXPECT_EQ(ErrorOf([&] { service_->MyProfile(other); }), "not found");
  auto before = J(service_->MyProfile(buyer));
  EXPECT_TRUE(before.at("website").is_null());
  EXPECT_EQ(Str(before.at("phone")), "");  // the create wrote an empty text

  ProfileInput set;
  set.website = "https://pembeli.example";
  // The braces fill present, valid and value in that order: {true, true, id} sets the pointer,
  // {true, false, 0} clears it, and a default {} leaves it as it is.
  set.billing_address_id = {true, true, own1};
  set.shipping_address_id = {true, true, own2};
  auto p = J(service_->UpdateMyProfile(buyer, set));
  // The name was not in the body, so it keeps its value; the profile update differs here from the
  // customer update, which replaces everything.
  EXPECT_EQ(Str(p.at("name")), "PT Pembeli");
  EXPECT_EQ(Str(p.at("website")), "https://pembeli.example");
  EXPECT_EQ(p.at("billing_address_id").as_int64(), own1);
  EXPECT_EQ(p.at("shipping_address_id").as_int64(), own2);

  ProfileInput clear_billing;  // shipping absent: kept
  clear_billing.billing_address_id = {true, false, 0};
  p = J(service_->UpdateMyProfile(buyer, clear_billing));
  EXPECT_TRUE(p.at("billing_address_id").is_null());
  EXPECT_EQ(p.at("shipping_address_id").as_int64(), own2);
  EXPECT_EQ(Str(p.at("website")), "https://pembeli.example");

  // Another buyer's address, or one that does not exist: refused, nothing written.
  for (int64_t bad : {foreign, int64_t{999999}}) {
    ProfileInput steal;
    // A valid change sent along with the bad address; the name read back after the loop shows that
    // it was not written either.
    steal.name = "Renamed";
    steal.shipping_address_id = {true, true, bad};
    EXPECT_EQ(ErrorOf([&] { service_->UpdateMyProfile(buyer, steal); }),
              "validation failed: shipping_address_id must be one of your saved addresses");
    // Back to absent, so that the second attempt carries only the billing address and the error
    // has to name that field.
    steal.shipping_address_id = {};
    steal.billing_address_id = {true, true, bad};
    EXPECT_EQ(ErrorOf([&] { service_->UpdateMyProfile(buyer, steal); }),
              "validation failed: billing_address_id must be one of your saved addresses");
  }
  EXPECT_EQ(Str(J(service_->MyProfile(buyer)).at("name")), "PT Pembeli");

  ProfileInput blank;
  blank.name = "   ";
  try {
    service_->UpdateMyProfile(buyer, blank);
    ADD_FAILURE() << "accepted";
  } catch (const errors::Error& e) {
    EXPECT_STREQ(e.what(), "validation failed: name tidak boleh kosong");
    // The message carries added text, so the kind is checked separately: callers can recognise a
    // validation error without comparing its wording.
    EXPECT_TRUE(errors::Is(e, ErrValidation));
  }

  // Deleting the chosen address clears the pointer.
  pool_->Exec("DELETE FROM buyer_addresses WHERE id = $1", own2);
  // The address was deleted with plain SQL, so no call to UpdateMyProfile can have cleared the
  // pointer.
  EXPECT_TRUE(J(service_->MyProfile(buyer)).at("shipping_address_id").is_null());

  // A deleted customer has no profile.
  service_->DeleteCustomer(customer, log_);
  // The body changes nothing and the link to the user is still set, yet the call fails, because
  // the update first needs a live customer.
  EXPECT_EQ(ErrorOf([&] { service_->UpdateMyProfile(buyer, ProfileInput{}); }), "not found");
}

}  // namespace
}  // namespace partners
