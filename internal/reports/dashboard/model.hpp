#pragma once
// The stock summary and the chart lists of the dashboard.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/reports/dashboard_model.hpp"

namespace reports {

// The stock summary: value of the non-negative quantities and the products
// that hold any.
struct StockSummaryFigures {
  Decimal value;
  int64_t products = 0;
};

struct CategorySale {
  std::string label;
  double value = 0;
};
BOOST_DESCRIBE_STRUCT(CategorySale, (), (label, value))

struct RecentOrder {
  int64_t id = 0;
  std::string so_number;
  std::string customer_name;
  std::string status;
  Decimal total_amount;
  std::string order_date;  // YYYY-MM-DD
};
BOOST_DESCRIBE_STRUCT(RecentOrder, (),
                      (id, so_number, customer_name, status, total_amount, order_date))

struct ProductStockValue {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string category;
  std::string unit;
  Decimal quantity;
  Decimal hpp;
  Decimal stock_value;
};
BOOST_DESCRIBE_STRUCT(ProductStockValue, (),
                      (id, code, name, category, unit, quantity, hpp, stock_value))

struct PendingInvoice {
  int64_t id = 0;
  std::string invoice_number;
  std::string customer_name;
  std::string due_date;  // "" without one
  Decimal remaining_amount;
  bool is_overdue = false;
};
BOOST_DESCRIBE_STRUCT(PendingInvoice, (),
                      (id, invoice_number, customer_name, due_date, remaining_amount, is_overdue))

struct ActivePO {
  int64_t id = 0;
  std::string po_number;
  std::string supplier_name;
  std::string order_date;
  Decimal total_amount;
  Decimal remaining_amount;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(ActivePO, (),
                      (id, po_number, supplier_name, order_date, total_amount, remaining_amount,
                       status))

// The chart lists beyond the figures; never answered as such.
struct ChartsExtras {
  std::vector<double> CashflowIncome = std::vector<double>(12, 0.0);
  std::vector<double> CashflowExpense = std::vector<double>(12, 0.0);
  std::vector<CategorySale> CategorySales;
  std::vector<NameUnits> TopProducts;
  std::vector<RecentOrder> RecentOrders;
  std::vector<RecentOrder> ActiveOrders;
  std::vector<RecentOrder> TodaySales;
  std::vector<LowStockProduct> LowStock;
  std::vector<ProductStockValue> StockValueProducts;
  std::vector<PendingInvoice> PendingInvoices;
  std::vector<ActivePO> ActivePOs;
  // The lists left empty because their read failed: "name: cause", for the
  // caller's log.
  std::vector<std::string> Failed;
};

}  // namespace reports
