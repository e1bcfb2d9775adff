/*
 * Maps the module name of an activity log entry to the table and column that hold a readable name,
 * and builds the query that reads it. Both lookups copy from one constant table, and LabelQuery
 * turns a source from it into SQL.
 */
#include "internal/system/labels.hpp"

#include <array>

namespace sysadmin {
namespace {

// Views onto string literals, which lets the whole table be a compile-time constant.
struct Entry {
  std::string_view module;
  std::string_view table;
  std::string_view column;
};

// Table and column become part of a statement: only these fixed names.
// A module whose table a later subsystem brings (fleet) is asked for only
// when a row of that module is on the page.
constexpr std::array<Entry, 22> kSources{{
    {"users", "users", "name"},
    {"products", "products", "name"},
    {"customers", "customers", "name"},
    {"suppliers", "suppliers", "name"},
    {"stores", "stores", "name"},
    {"warehouses", "warehouses", "name"},
    {"employees", "employees", "name"},
    {"sales-orders", "sales_orders", "so_number"},
    {"purchase-orders", "purchase_orders", "po_number"},
    {"delivery-orders", "delivery_orders", "do_number"},
    {"shipments", "shipments", "shipment_number"},
    {"invoices", "invoices", "invoice_number"},
    {"galon", "products", "name"},
    {"memberships", "memberships", "member_number"},
    {"cashier/shifts", "cashier_shifts", "shift_number"},
    {"pos", "sales_orders", "so_number"},
    {"sales-returns", "sales_returns", "return_number"},
    {"sales-vouchers", "sales_vouchers", "voucher_number"},
    {"vouchers", "vouchers", "voucher_number"},
    {"cashflows", "cashflows", "transaction_number"},
    {"fleets", "fleet", "plate_number"},
    {"distribution/drivers", "employees", "name"},
}};

}  // namespace

std::optional<LabelSource> LabelSourceFor(std::string_view module) {
  for (const Entry& e : kSources) {
    // The match is exact and on the whole name: "cashier/shifts" finds a source, "cashier" alone
    // does not.
    if (e.module == module) return LabelSource{std::string(e.table), std::string(e.column)};
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, LabelSource>> LabelSources() {
  std::vector<std::pair<std::string, LabelSource>> out;
  out.reserve(kSources.size());
  for (const Entry& e : kSources) {
    out.emplace_back(std::string(e.module), LabelSource{std::string(e.table), std::string(e.column)});
  }
  return out;
}

std::string LabelQuery(const LabelSource& source) {
  // Identifiers cannot be bound as parameters, so they are joined in unescaped; a source must
  // therefore come from the fixed table. Only the ids travel as $1. The cast gives every label the
  // same type whatever its column holds.
  return "SELECT id, \"" + source.column + "\"::text AS label FROM \"" + source.table +
         "\" WHERE id = ANY($1::bigint[])";
}

}  // namespace sysadmin
