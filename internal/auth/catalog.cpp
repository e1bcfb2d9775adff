/*
 * Holds the permission keys, grouped for display, and decides whether a given key is known. The
 * table in BuildView is the one source: Catalog turns it into the grouped view on first use, and
 * CatalogKeys flattens that view into a sorted set. IsKnownPermission asks the set first and
 * KeysUnder second, and FirstUnknownKey applies it to a whole list. View and set are built once
 * and then shared read-only, so a change to the table takes effect in both.
 */
#include "internal/auth/catalog.hpp"

#include <algorithm>

#include "internal/auth/matrix.hpp"

namespace auth {
namespace {

// Raw form of one group, used while the view is built. The pointers refer to string literals,
// which live as long as the program.
struct GroupDef {
  const char* label;
  std::vector<const char*> keys;
};

// The screens' grouping; a group may mix prefixes and a prefix may span groups.
CatalogView BuildView() {
  // Groups and keys reach the view in the order written here. The group cannot be worked out from
  // a key's prefix: masterdata.memberships.read belongs to Keanggotaan while
  // masterdata.products.read belongs to Master Data, and sales keys are spread over three groups.
  // Keys have two to four parts, as in cart.add and masterdata.products.units.create, so code must
  // not count on a fixed depth. One key may also begin another: hr.leaves.store stands beside
  // hr.leaves.store.any, and both are entries in their own right.
  const std::vector<GroupDef> groups = {
      {"Sistem — Pengguna, Peran & Toko",
       {"system.users.view", "system.users.create", "system.users.update", "system.users.delete",
        "system.roles.view", "system.roles.create", "system.roles.update", "system.roles.delete",
        "system.activity-logs.view", "system.activity-logs.delete", "system.stores.view",
        "system.stores.create", "system.stores.update", "system.stores.delete",
        "system.settings.view", "system.settings.manage", "system.notifications.send",
        "system.reports.view", "system.reports.manage"}},
      {"Master Data",
       {"masterdata.products.read",
        "masterdata.products.create",
        "masterdata.products.update",
        "masterdata.products.delete",
        "masterdata.products.units.create",
        "masterdata.products.units.update",
        "masterdata.products.units.delete",
        "masterdata.products.barcodes.create",
        "masterdata.products.barcodes.delete",
        "masterdata.categories.read",
        "masterdata.categories.create",
        "masterdata.categories.update",
        "masterdata.categories.delete",
        "masterdata.units.read",
        "masterdata.units.create",
        "masterdata.units.update",
        "masterdata.units.delete",
        "masterdata.brands.read",
        "masterdata.brands.create",
        "masterdata.brands.update",
        "masterdata.brands.delete",
        "masterdata.customers.read",
        "masterdata.customers.create",
        "masterdata.customers.update",
        "masterdata.customers.delete",
        "masterdata.suppliers.view",
        "masterdata.suppliers.create",
        "masterdata.suppliers.update",
        "masterdata.suppliers.delete"}},
      {"Keanggotaan",
       {"masterdata.memberships.read", "masterdata.memberships.lookup",
        "masterdata.memberships.create", "masterdata.memberships.manage",
        "masterdata.memberships.tiers.manage"}},
      {"Inventory & Purchasing",
       {"inventory.stock.view",
        "inventory.movements.view",
        "inventory.stock-in.create",
        "inventory.stock-out.create",
        "inventory.cost.view",
        "inventory.opnames.view",
        "inventory.opnames.create",
        "inventory.opnames.update",
        "inventory.opnames.finalize",
        "inventory.transfers.view",
        "inventory.transfers.create",
        "inventory.warehouses.view",
        "inventory.warehouses.create",
        "inventory.warehouses.update",
        "inventory.warehouses.delete",
        "purchasing.purchase-orders.view",
        "purchasing.purchase-orders.create",
        "purchasing.purchase-orders.update",
        "purchasing.purchase-orders.delete",
        "purchasing.purchase-orders.approve",
        "purchasing.purchase-orders.cancel",
        "purchasing.purchase-orders.pay",
        "purchasing.debts.export",
        "purchasing.goods-receipts.view",
        "purchasing.goods-receipts.create",
        "purchasing.vouchers.view",
        "purchasing.vouchers.create",
        "purchasing.vouchers.update"}},
      {"Sales & Finance",
       {"sales.sales-orders.view",
        "sales.sales-orders.create",
        "sales.sales-orders.update",
        "sales.sales-orders.delete",
        "sales.sales-orders.confirm",
        "sales.sales-orders.cancel",
        "sales.sales-vouchers.view",
        "sales.sales-vouchers.create",
        "sales.sales-vouchers.update",
        "sales.sales-vouchers.delete",
        "sales.sales-vouchers.validate",
        "sales.targets.view",
        "sales.targets.manage",
        "fakturisasi.invoices.view",
        "fakturisasi.invoices.create",
        "fakturisasi.invoices.delete",
        "fakturisasi.invoices.pay",
        "fakturisasi.payments.view",
        "fakturisasi.payments.verify",
        "fakturisasi.receivables.export",
        "sales.lhpp.view",
        "sales.lhpp.pay",
        "sales.lhpp.merge",
        "finance.accounts.view",
        "finance.cash-accounts.view",
        "finance.cash-accounts.create",
        "finance.cashflows.view",
        "finance.cashflows.create",
        "finance.cashflows.update",
        "finance.cashflows.delete",
        "finance.cashflows.export",
        "finance.payment-vouchers.view",
        "finance.payment-vouchers.create",
        "finance.payment-vouchers.post",
        "finance.payment-vouchers.void"}},
      {"HR & Tracking",
       {"hr.employees.view",
        "hr.employees.create",
        "hr.employees.update",
        "hr.employees.delete",
        "hr.attendance.view",
        "hr.attendance.create",
        "hr.leaves.view",
        "hr.leaves.store",
        "hr.leaves.approve",
        "hr.leaves.store.any",
        "hr.payrolls.view",
        "hr.payrolls.generate",
        "hr.payrolls.approve",
        "hr.payrolls.pay",
        "hr.performances.view",
        "hr.performances.create",
        "hr.performances.update",
        "hr.performances.delete",
        "hr.clockin",
        "hr.clockout",
        "sales_tracking.visits.view",
        "sales_tracking.visits.create",
        "sales_tracking.visits.create.billing",
        "sales_tracking.visits.create.routine",
        "sales_tracking.visits.view_own",
        "sales_tracking.visits.checkin",
        "sales_tracking.visits.checkout",
        "sales_tracking.activities.view",
        "sales_tracking.activities.create",
        "sales_tracking.locations.view",
        "sales_tracking.locations.ping",
        "sales_tracking.routes.view",
        "sales_tracking.routes.create"}},
      {"Kasir & Galon (POS)",
       {"sales.pos.create", "cashier.shifts.view", "cashier.shifts.open", "cashier.shifts.close",
        "cashier.shifts.drawer", "sales.returns.create", "sales.returns.view",
        "galon.transactions.view", "galon.transactions.create", "galon.transactions.complete",
        "galon.transactions.cancel", "galon.transactions.return"}},
      {"Akuntansi", {"accounting.accounts.view",      "accounting.accounts.create",
                     "accounting.accounts.update",    "accounting.departments.view",
                     "accounting.departments.create", "accounting.departments.update",
                     "accounting.journals.view",      "accounting.journals.create",
                     "accounting.journals.update",    "accounting.journals.delete",
                     "accounting.journals.post",      "accounting.journals.void",
                     "accounting.journals.reverse",   "accounting.ledger.view",
                     "accounting.periods.view",       "accounting.periods.preview",
                     "accounting.periods.validate",   "accounting.periods.close",
                     "accounting.periods.reopen",     "accounting.advances.view",
                     "accounting.advances.create",    "accounting.advances.allocate",
                     "accounting.advances.refund"}},
      {"Distribusi",
       {"distribution.packing-orders.view", "distribution.packing-orders.update",
        "distribution.delivery-orders.view", "distribution.delivery-orders.create",
        "distribution.dispatches.create", "distribution.fleet.view", "distribution.fleet.create",
        "distribution.shipments.view", "distribution.shipments.create",
        "distribution.shipments.deliver", "distribution.tracking.lookup",
        "distribution.tracking.record", "distribution.warehouse.view",
        "distribution.warehouse.create", "distribution.warehouse.receive"}},
      {"Dasbor & Laporan",
       {"dashboard.view", "dashboard.pos.view", "dashboard.widgets.manage", "sales.reports.view",
        "finance.reports.view"}},
      {"Keranjang", {"cart.add", "cart.checkout"}},
      {"Layanan Bantuan & Tiket Kendala",
       {"support.tickets.view", "support.tickets.create", "support.tickets.manage"}},
  };
  CatalogView view;
  for (const auto& g : groups) {
    CatalogGroup group{g.label, {}};
    // Both initialisers are the key itself, so a single key has no wording of its own; the group
    // label is the one separate text.
    for (const char* k : g.keys) group.keys.push_back(CatalogKey{k, k});
    // Moving hands over the filled key list without copying it; group is not used again in this
    // pass.
    view.groups.push_back(std::move(group));
  }
  return view;
}

}  // namespace

const CatalogView& Catalog() {
  // Built on the first call; C++ makes concurrent first callers wait until it is complete. The
  // object then stays in place until the program exits, so callers may keep the reference.
  static const CatalogView view = BuildView();
  return view;
}

// The transparent comparator std::less<> is what lets IsKnownPermission search with a string_view
// without building a std::string; with the default comparator that find would not compile.
const std::set<std::string, std::less<>>& CatalogKeys() {
  // The first call also builds the catalog through Catalog(). The dependency has to stay one-way:
  // if BuildView called CatalogKeys, a static would be entered again during its own
  // initialisation, which is undefined behaviour.
  static const std::set<std::string, std::less<>> keys = [] {
    std::set<std::string, std::less<>> s;
    for (const auto& g : Catalog().groups) {
      // The set drops repeats, so a key placed in two groups would appear twice in the view but
      // once here.
      for (const auto& k : g.keys) s.insert(k.key);
    }
    return s;
  }();
  return keys;
}

bool IsKnownPermission(std::string_view key) {
  const auto& keys = CatalogKeys();
  // An exact entry settles it: cart.add is in the set and returns true here. The bare cart is not
  // an entry, so its answer depends on KeysUnder.
  if (keys.find(key) != keys.end()) return true;
  auto [first, last] = KeysUnder(key);
  // The two iterators bound a range, and a single element in it is enough for the key to count as
  // known.
  return first != last;
}

std::string FirstUnknownKey(const std::vector<std::string>& keys) {
  // Works on a copy, so the caller's list keeps its order.
  std::vector<std::string> sorted = keys;
  // Sorting makes the reported key independent of the input order: if a.x and b.x are both
  // unknown, a.x is returned whichever came first. The same bad list therefore gives the same
  // answer each time.
  std::sort(sorted.begin(), sorted.end());
  for (const auto& k : sorted) {
    if (!IsKnownPermission(k)) return k;
  }
  // Reached when no key was rejected, which includes an empty list, so callers read an empty
  // result as nothing unknown.
  return {};
}

}  // namespace auth
