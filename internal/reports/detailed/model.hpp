#pragma once
// The filters and rows of the detailed reports. Rows are filled straight from
// their statements, whose columns carry the answer's names and texts.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/reports/model.hpp"

namespace reports {

// ---- filters of the detailed reports ----

// Store ids: nullopt means no store restriction; a list (possibly empty)
// keeps only orders of those stores.
struct BreakdownFilter {
  int64_t Page = 1;
  int64_t PerPage = 15;
  std::string Search;
  std::string DateFrom;
  std::string DateTo;
  std::optional<std::vector<int64_t>> StoreIDs;
};

struct AgingFilter {
  int64_t Page = 1;
  int64_t PerPage = 15;
  std::string Search;
};

// Warehouse ids: nullopt means every warehouse.
struct StockValuationFilter {
  int64_t Page = 1;
  int64_t PerPage = 15;
  std::string Search;
  std::optional<std::vector<int64_t>> WarehouseIDs;
};

struct StockMovementsFilter {
  int64_t Page = 1;
  int64_t PerPage = 15;
  std::string Search;
  std::string DateFrom;
  std::string DateTo;
  std::optional<std::vector<int64_t>> WarehouseIDs;
};

struct StockCardFilter {
  int64_t ProductID = 0;
  int64_t WarehouseID = 0;  // 0: every warehouse
  std::string DateFrom;
  std::string DateTo;
  std::optional<std::vector<int64_t>> WarehouseIDs;
};

// ---- rows of the detailed reports ----

struct SalesByCustomerRow {
  std::string customer_code;
  std::string customer_name;
  int64_t orders = 0;
  Decimal qty;
  Decimal omset;
  Decimal discount;
  Decimal hpp;
  Decimal profit;
};
BOOST_DESCRIBE_STRUCT(SalesByCustomerRow, (),
                      (customer_code, customer_name, orders, qty, omset, discount, hpp, profit))

struct SalesByProductRow {
  std::string product_code;
  std::string product_name;
  Decimal qty;
  Decimal omset;
  Decimal retur_qty;
  Decimal retur_amount;
};
BOOST_DESCRIBE_STRUCT(SalesByProductRow, (),
                      (product_code, product_name, qty, omset, retur_qty, retur_amount))

struct PurchasesBySupplierRow {
  std::string supplier_name;
  int64_t orders = 0;
  Decimal qty;
  Decimal total;
  Decimal paid;
  Decimal remaining;
};
BOOST_DESCRIBE_STRUCT(PurchasesBySupplierRow, (),
                      (supplier_name, orders, qty, total, paid, remaining))

struct PurchasesByProductRow {
  std::string product_code;
  std::string product_name;
  Decimal qty;
  Decimal received;
  Decimal total;
};
BOOST_DESCRIBE_STRUCT(PurchasesByProductRow, (),
                      (product_code, product_name, qty, received, total))

// bucket: not_due, 1_30, 31_60, 61_90 or over_90.
struct AgingRow {
  std::string number;
  std::string party;
  std::string bill_date;
  int64_t age_days = 0;
  std::string bucket;
  Decimal total;
  Decimal remaining;
};
BOOST_DESCRIBE_STRUCT(AgingRow, (), (number, party, bill_date, age_days, bucket, total, remaining))

struct StockValuationRow {
  std::string product_code;
  std::string product_name;
  int64_t warehouse_id = 0;
  Decimal qty;
  Decimal avg_cost;
  Decimal value;
  Decimal sell_price;
};
BOOST_DESCRIBE_STRUCT(StockValuationRow, (),
                      (product_code, product_name, warehouse_id, qty, avg_cost, value, sell_price))

struct StockMovementRow {
  std::string date;
  std::string number;
  std::string type;
  std::string product_code;
  std::string product_name;
  Decimal qty;
  Decimal after;
  std::string reference;
};
BOOST_DESCRIBE_STRUCT(StockMovementRow, (),
                      (date, number, type, product_code, product_name, qty, after, reference))

struct StockCardRow {
  std::string date;
  std::string number;
  std::string type;
  Decimal in;
  Decimal out;
  Decimal balance;
  std::string reference;
};
BOOST_DESCRIBE_STRUCT(StockCardRow, (), (date, number, type, in, out, balance, reference))

// A page of a list report and the count of every matching row.
template <class Row>
struct PageOf {
  std::vector<Row> rows;
  int64_t total = 0;
};

}  // namespace reports
