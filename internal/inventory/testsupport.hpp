/*
 * Gives each inventory test its own database and writes rows straight into it, so that products,
 * warehouses and stock exist without going through the service under test. SetUp opens the pool
 * first; the row helpers and the service work on it, and products also need the category and unit
 * made there. Caller builds its context in memory, so a test must itself keep the user id and role
 * in step with the row from UserRow. The free functions turn exceptions and HTTP replies into
 * values that a test can compare.
 */
#pragma once
// Test fixture of the inventory tests: a fresh migrated database with a small
// catalogue, warehouses, stores and users, and the service over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "internal/auth/matrix.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/queries.hpp"
#include "internal/inventory/ledger/repository.hpp"
#include "internal/inventory/ledger/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/testdb.hpp"

namespace inventory::testing {

inline decimal::Decimal D(std::string_view s) { return decimal::Decimal::Parse(s); }

// Today's business day as YYYYMMDD, the date piece of the daily numbers.
inline std::string TodayCompact() {
  std::string s = timeutil::BusinessClock::FormatDate(timeutil::JakartaClock().Today());
  // std::remove only moves the kept characters forward and returns the new end; erase then cuts
  // the leftover tail, so 2025-03-09 becomes 20250309.
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

// Runs fn and returns the text of what it throws ("" when nothing).
template <class F>
std::string Failure(F&& fn) {
  // Only exceptions derived from std::exception become text; others pass through to the caller.
  // One with an empty text looks the same as no exception.
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// An HTTP answer: status, raw body and the body parsed when there is one.
struct Answer {
  int status = 0;
  std::string raw;
  // Stays JSON null when the reply had no body.
  boost::json::value body;
  std::string Message() const {
    // Any reply without an error key gives "". Once the key is there, its value is taken to be an
    // object with a string message.
    if (!body.is_object() || !body.as_object().contains("error")) return "";
    return std::string(body.at("error").at("message").as_string());
  }
  // Refers into body, so the Answer must outlive the returned object.
  const boost::json::object& Data() const { return body.at("data").as_object(); }
};

inline Answer ReadAnswer(int status, const std::string& body) {
  Answer a;
  a.status = status;
  a.raw = body;
  // An empty text is not valid JSON and would make parse throw, so it is skipped.
  if (!body.empty()) a.body = boost::json::parse(body);
  return a;
}

inline Seq PoolSeq(std::shared_ptr<database::Pool> pool) {
  // The lambda keeps its own shared_ptr, so the pool lives as long as the returned function. With
  // a transaction the number is drawn on it, otherwise on the pool.
  return [pool](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
    return seq::Next(tx ? *tx : *pool, key, bucket);
  };
}
inline SeqBlock PoolSeqBlock(std::shared_ptr<database::Pool> pool) {
  return [pool](std::string_view key, date::year_month_day bucket, int64_t count,
                database::DBTX* tx) {
    return seq::NextBlock(tx ? *tx : *pool, key, bucket, count);
  };
}

class DBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function only. A derived SetUp goes on running and must check
    // IsSkipped, because pool_ is still null then.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("inventory")));
    auth::SetRoleMatrix({});  // only administrators and per-user overrides grant anything
    // The category and unit come first because Product puts their ids in its rows.
    category_ =
        pool_->QueryRow("INSERT INTO categories (name) VALUES ('Minuman') RETURNING id").Int64(0);
    unit_ = pool_->QueryRow("INSERT INTO units (name, symbol) VALUES ('Botol', 'btl') RETURNING id")
                .Int64(0);
    service_ = NewService(true);
  }
  // GoogleTest calls this after a skipped SetUp too, so it must not use pool_. The role matrix
  // outlives the fixture object, and clearing it keeps one test's grants out of the next.
  void TearDown() override { auth::SetRoleMatrix({}); }

  // Each call gives a separate service over the same pool, so a test can put one that forbids
  // negative stock beside service_, which allows it, and both work on the same rows.
  std::shared_ptr<Service> NewService(bool allow_negative) {
    auto s = std::make_shared<Service>(std::make_shared<Repository>(pool_), PoolSeqBlock(pool_),
                                       timeutil::BusinessClock(timeutil::JakartaZone()));
    s->WithAllowNegativeStock(allow_negative);
    return s;
  }

  int64_t Product(const std::string& code, const std::string& min_stock = "0",
                  const std::string& purchase_price = "0", bool with_category = true) {
    // Amounts travel as text and are cast to numeric in the database, so they never pass through
    // floating point. Without a category the column is set to NULL.
    return pool_
        ->QueryRow(
            "INSERT INTO products (code, name, category_id, unit_id, min_stock, purchase_price) "
            "VALUES ($1::text, 'Produk ' || $1::text, $2, $3, $4::numeric, $5::numeric) RETURNING "
            "id",
            code, with_category ? std::optional<int64_t>(category_) : std::nullopt, unit_,
            min_stock, purchase_price)
        .Int64(0);
  }
  int64_t Warehouse(const std::string& code, bool active = true) {
    return pool_
        ->QueryRow(
            "INSERT INTO warehouses (code, name, is_active) VALUES ($1::text, 'Gudang ' || "
            "$1::text, $2) "
            "RETURNING id",
            code, active)
        .Int64(0);
  }
  int64_t Store(const std::string& code, int64_t warehouse, bool active = true) {
    return pool_
        ->QueryRow(
            "INSERT INTO stores (code, name, warehouse_id, is_active) VALUES ($1::text, $1::text, "
            "$2, $3) "
            "RETURNING id",
            code, warehouse, active)
        .Int64(0);
  }
  // A warehouse that an active store names.
  int64_t Outlet(const std::string& code) {
    // Outlet("A") makes warehouse A and store S-A, and returns the id of the warehouse, not of the
    // store.
    int64_t w = Warehouse(code);
    Store("S-" + code, w);
    return w;
  }
  int64_t UserRow(const std::string& email, const std::string& role,
                  std::optional<std::string> perms = std::nullopt) {
    auth::CreateUserParams p{"User " + email,  email, "$2b$10$notarealhash", role,
                             std::move(perms), true};
    return auth::CreateUser(*pool_, p).id;
  }
  void Member(int64_t store, int64_t user) {
    // This row does not change a context made by Caller, which takes its store ids as an argument.
    pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store, user);
  }
  void SetStock(int64_t product, int64_t warehouse, const std::string& qty,
                const std::string& reserved = "0") {
    // An existing row has both amounts overwritten, not added to. After quantity 10 with 3
    // reserved, a call with only "4" leaves quantity 4 and 0 reserved.
    pool_->Exec(
        "INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity) "
        "VALUES ($1, $2, $3::numeric, $4::numeric) ON CONFLICT (product_id, warehouse_id) "
        "DO UPDATE SET quantity = EXCLUDED.quantity, reserved_quantity = "
        "EXCLUDED.reserved_quantity",
        product, warehouse, qty, reserved);
  }
  std::optional<std::string> Quantity(int64_t product, int64_t warehouse) {
    auto res = pool_->Query(
        "SELECT quantity::text FROM stocks WHERE product_id = $1 AND warehouse_id = $2", product,
        warehouse);
    // No stock row gives nullopt, which a test can tell from a row that holds zero.
    if (res.Rows() == 0) return std::nullopt;
    return decimal::Decimal::Parse(res.Text(0, 0)).String();
  }
  int64_t Count(std::string_view sql) { return pool_->QueryRow(sql).Int64(0); }

  // A caller with the role and per-user overrides; store_ids restricts it.
  Context Caller(int64_t user_id, const std::string& role,
                 std::optional<std::string> perms = std::nullopt,
                 std::optional<std::vector<int64_t>> store_ids = std::nullopt) {
    auth::User u;
    u.id = user_id;
    u.role = role;
    u.permissions = auth::ParsePermissions(perms);
    u.is_active = true;
    Context ctx;
    ctx.user = std::make_shared<const auth::User>(std::move(u));
    // No list stays unset, which is kept apart from an empty list.
    ctx.store_ids = std::move(store_ids);
    return ctx;
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Service> service_;
  int64_t category_ = 0;
  int64_t unit_ = 0;
};

// DBTest with an administrator and its caller context.
class AdminDBTest : public DBTest {
 protected:
  void SetUp() override {
    DBTest::SetUp();
    // After a skip in the base class there is no pool, and UserRow would dereference a null
    // pointer.
    if (IsSkipped()) return;
    admin_id_ = UserRow("admin@example.com", "admin");
    admin_ = Caller(admin_id_, "admin");
  }

  int64_t admin_id_ = 0;
  Context admin_;
};

}  // namespace inventory::testing
