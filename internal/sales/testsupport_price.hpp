#pragma once
// Fixture of the numbering, pricing and stock tests: a fresh migrated
// database, a few rows to work on and the shared sales rules over it.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/sales/core.hpp"
#include "internal/sales/store.hpp"
#include "internal/sales/testsupport_checks.hpp"
#include "pkg/database/database.hpp"
#include "pkg/seq/seq.hpp"
#include "tests/support/testdb.hpp"

namespace sales::price_testing {

using test_checks::D;
using test_checks::Failure;

class PriceDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("salesprice")));
    unit_ = pool_->QueryRow("INSERT INTO units (name, symbol) VALUES ('Botol', 'btl') RETURNING id")
                .Int64(0);
  }

  // The shared rules as the composition root builds them, with the sequence
  // on the caller's handle (or the pool) and the business clock.
  std::shared_ptr<Core> NewService(bool allow_negative,
                                      timeutil::BusinessClock clock = timeutil::JakartaClock()) {
    auto pool = pool_;
    Seq seq = [pool](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
      return seq::Next(tx ? *tx : *pool, key, bucket);
    };
    auto s = std::make_shared<Core>(std::make_shared<Repository>(pool_), std::move(seq),
                                    std::move(clock));
    s->WithAllowNegativeStock(allow_negative);
    return s;
  }

  int64_t Product(const std::string& code, const std::string& price = "1000") {
    return pool_
        ->QueryRow(
            "INSERT INTO products (code, name, unit_id, selling_price) "
            "VALUES ($1::text, 'Produk ' || $1::text, $2, $3::numeric) RETURNING id",
            code, unit_, price)
        .Int64(0);
  }
  int64_t Warehouse(const std::string& code) {
    return pool_
        ->QueryRow(
            "INSERT INTO warehouses (code, name, is_active) VALUES ($1::text, 'Gudang ' || "
            "$1::text, true) RETURNING id",
            code)
        .Int64(0);
  }
  void SetStock(int64_t product, int64_t warehouse, const std::string& qty,
                const std::string& reserved) {
    pool_->Exec(
        "INSERT INTO stocks (product_id, warehouse_id, quantity, reserved_quantity) "
        "VALUES ($1, $2, $3::numeric, $4::numeric)",
        product, warehouse, qty, reserved);
  }
  // On hand and reserved; none when the pair has no row.
  std::optional<std::pair<decimal::Decimal, decimal::Decimal>> Stock(int64_t product,
                                                                     int64_t warehouse) {
    auto res = pool_->Query(
        "SELECT quantity::text, reserved_quantity::text FROM stocks "
        "WHERE product_id = $1 AND warehouse_id = $2",
        product, warehouse);
    if (res.Rows() == 0) return std::nullopt;
    return std::make_pair(D(res.Text(0, 0)), D(res.Text(0, 1)));
  }
  int64_t Count(const std::string& sql) { return pool_->QueryRow(sql).Int64(0); }

  std::shared_ptr<database::Pool> pool_;
  int64_t unit_ = 0;
};

}  // namespace sales::price_testing
