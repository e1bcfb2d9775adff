// The read side of sales orders: the back-office list with its summary, the
// single order, the return and pickup lookups, the approver picker and the
// buyer's own orders, with the visibility rules every order read applies.
#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/rules.hpp"
#include "internal/sales/orders/service.hpp"
#include "internal/sales/store.hpp"
#include "internal/sales/text.hpp"
#include "pkg/paging/paging.hpp"

namespace sales {

SOSort NormalizeSOSort(std::string_view key, std::string_view dir) {
  static constexpr std::pair<std::string_view, std::string_view> kColumns[] = {
      {"code", "so_number"},
      {"number", "so_number"},
      {"so_number", "so_number"},
      {"date", "order_date"},
      {"order_date", "order_date"},
      {"sales", "sales_name"},
      {"sales_name", "sales_name"},
      {"total", "total_amount"},
      {"amount", "total_amount"},
      {"total_amount", "total_amount"},
      {"status", "status"},
      {"customer", "customer_name"},
      {"customer_name", "customer_name"},
      {"created_at", "created_at"},
  };
  SOSort out;
  const std::string k = Lower(TrimSpace(key));
  for (const auto& [name, column] : kColumns) {
    if (name == k) out.column = std::string(column);
  }
  out.dir = Lower(TrimSpace(dir)) == "desc" ? "desc" : "asc";
  return out;
}

}  // namespace sales

namespace sales::orders {
namespace {

// Above this many rows the payment-status filter does not look.
constexpr int64_t kPaymentStatusScan = 100'000;

bool SameNumber(std::string_view stored, std::string_view asked) {
  return Lower(TrimSpace(stored)) == Lower(asked);
}

std::string_view RoleOf(const Context& ctx) {
  return ctx.user ? std::string_view(ctx.user->role) : std::string_view();
}

std::string_view AccessOf(const Context& ctx) {
  return ctx.user ? std::string_view(ctx.user->application_access) : std::string_view();
}

bool IsWarehouseCaller(const Context& ctx) { return RoleOf(ctx) == auth::kRoleWarehouse; }

bool Unapproved(std::string_view status) {
  return status == kStatusDraft || status == kStatusPendingApproval;
}

// The user's live customer; none when there is none.
std::optional<int64_t> CustomerOf(Store& store, int64_t user_id) {
  try {
    return store.CustomerByUserID(nullptr, user_id);
  } catch (const std::exception& e) {
    if (errors::Is(e, ErrNotFound)) return std::nullopt;
    throw;
  }
}

std::string_view RoleLabel(std::string_view role) {
  if (role == "bm" || role == "branch_manager") return "Branch Manager";
  if (role == "gm" || role == "general_manager") return "General Manager";
  if (role == "spv" || role == "supervisor_sales") return "Supervisor Sales";
  if (role == "admin") return "Administrator";
  if (role == "owner") return "Owner";
  return "";
}

std::vector<SalesOrder> FromListRows(const std::vector<ListSalesOrdersRow>& rows) {
  std::vector<SalesOrder> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(OrderFromListRow(row));
  return out;
}

}  // namespace

namespace {

void ApplySupervisor(SalesOrder& o, const std::map<int64_t, OrderSupervisor>& found) {
  auto it = found.find(o.id);
  if (it == found.end()) return;
  o.supervisor_id = it->second.id;
  o.supervisor_name = it->second.name;
}

}  // namespace

void Service::AttachSupervisors(std::vector<SalesOrder>& orders) const {
  if (orders.empty()) return;
  std::vector<int64_t> ids;
  ids.reserve(orders.size());
  for (const auto& o : orders) ids.push_back(o.id);
  const auto found = store_->SupervisorsByOrders(ids);
  for (auto& o : orders) ApplySupervisor(o, found);
}

OrderListPage Service::List(const Context& ctx, SOFilter f) const {
  const SOSort sort = NormalizeSOSort(f.sort_by, f.sort_dir);
  f.sort_by = sort.column;
  f.sort_dir = sort.dir;
  if (!f.date_from.empty() && !DateOrNil(f.date_from)) {
    throw errors::Text("date_from must be YYYY-MM-DD");
  }
  if (!f.date_to.empty() && !DateOrNil(f.date_to)) {
    throw errors::Text("date_to must be YYYY-MM-DD");
  }
  if (f.page <= 0) f.page = 1;
  if (f.per_page < 1 || f.per_page > 100) f.per_page = 20;
  OrderListPage out;
  out.page = f.page;
  out.per_page = f.per_page;

  // A buyer role sees its own customer's orders, whatever the query asked.
  if (RoleOf(ctx) == auth::kRoleBuyer) {
    const auto customer = CustomerOf(*store_, ctx.user->id);
    if (!customer) return out;
    f.customer_id = *customer;
  }
  if (ctx.store_ids) f.allowed_store_ids = ctx.store_ids;
  if (IsWarehouseCaller(ctx)) {
    if (Unapproved(f.status)) return out;
    f.exclude_unapproved = true;
  }

  if (f.payment_status.empty()) {
    OrderPage page = store_->ListOrders(f);
    out.orders = FromListRows(page.rows);
    out.total = page.total;
    AttachSupervisors(out.orders);
    return out;
  }

  // The payment status is derived, so it is filtered after the read.
  SOFilter all = f;
  all.page = 1;
  all.per_page = kPaymentStatusScan;
  std::vector<SalesOrder> kept;
  for (const auto& row : store_->ListOrders(all).rows) {
    SalesOrder o = OrderFromListRow(row);
    if (o.payment_status == f.payment_status) kept.push_back(std::move(o));
  }
  out.total = static_cast<int64_t>(kept.size());
  const int64_t offset = paging::Offset(f.page, f.per_page);
  if (offset < out.total) {
    const int64_t end = std::min(out.total, offset + f.per_page);
    out.orders.assign(std::make_move_iterator(kept.begin() + offset),
                      std::make_move_iterator(kept.begin() + end));
  }
  AttachSupervisors(out.orders);
  return out;
}

SalesOrdersSummary Service::ListSummary(const Context& ctx) const {
  std::optional<std::vector<int64_t>> allowed = ctx.store_ids;
  // The storage counts every order for an empty list. Store ids are positive,
  // so a list of 0 alone keeps exactly the orders without a store.
  if (allowed && allowed->empty()) allowed = std::vector<int64_t>{0};
  return store_->SalesOrdersSummary(allowed);
}

SalesOrder Service::Get(const Context& ctx, int64_t id) const {
  // The four reads in one round trip where the store can; one by one else,
  // the lines and the rest only once the caller may see the order.
  std::optional<OrderDetailReads> all = store_->OrderDetail(id);
  if (all && !all->row) throw errors::Error(ErrNotFound);
  const GetSalesOrderByIDRow row = all ? std::move(*all->row) : store_->OrderByID(id);
  // A plain buyer is held to its own orders by the handler instead.
  if (!IsBuyerCaller(RoleOf(ctx), AccessOf(ctx))) core_->CheckScope(ctx, row.store_id);
  SalesOrder order = OrderFromRow(row);
  if (IsWarehouseCaller(ctx) && Unapproved(order.status)) throw errors::New(ErrNotFound);
  for (const auto& line : all ? std::move(all->items) : store_->ItemsByOrder(id)) {
    order.items.push_back(ItemFromRow(line));
  }
  ApplySupervisor(order, all ? std::move(all->supervisors) : store_->SupervisorsByOrders({id}));
  if (all) {
    if (all->invoice) order.invoice = std::move(*all->invoice);
    return order;
  }
  try {
    order.invoice = store_->OrderInvoiceForRead(id);
  } catch (const errors::Error& e) {
    // An order without an invoice is shown without it; one that cannot be
    // read fails the read.
    if (!errors::Is(e, ErrNotFound)) throw;
  }
  return order;
}

SalesOrder Service::ForReturnLookup(const Context& ctx, std::string_view number) const {
  number = TrimSpace(number);
  if (number.empty()) throw errors::New(ErrNotFound);
  SOFilter f;
  f.number = std::string(number);
  f.page = 1;
  f.per_page = 10;
  const OrderListPage hits = List(ctx, f);
  auto it = std::find_if(hits.orders.begin(), hits.orders.end(),
                         [&](const SalesOrder& o) { return SameNumber(o.so_number, number); });
  if (it == hits.orders.end()) throw errors::New(ErrNotFound);
  const bool own_buyer = RoleOf(ctx) == auth::kRoleBuyer && AccessOf(ctx) != auth::kAppPlatform &&
                         AccessOf(ctx) != auth::kAppEcommerceAdmin;
  if (!own_buyer) core_->CheckScope(ctx, it->store_id);
  SalesOrder order = Get(ctx, it->id);
  // A failed read fails the lookup: every line returned 0 would invite a
  // second return of the same goods.
  const std::map<int64_t, Decimal> returned = store_->ReturnedQtyByOrder(order.id);
  for (auto& line : order.items) {
    auto r = returned.find(line.id);
    line.returned_qty = r == returned.end() ? Decimal{} : r->second;
  }
  return order;
}

OrderListPage Service::ForPickupLookup(const Context& ctx, std::string_view number,
                                       std::string_view search, std::string_view status,
                                       int64_t page, int64_t per_page) const {
  SOFilter f;
  f.pickup_only = true;
  if (number.empty()) {
    f.search = std::string(search);
  } else {
    f.number = std::string(number);
  }
  f.status = std::string(status);
  f.page = page <= 0 ? 1 : page;
  f.per_page = per_page < 1 || per_page > 100 ? 20 : per_page;
  if (number.empty() && search.empty()) f.order_type = std::string(kOrderTypeEcommerce);
  OrderListPage out = List(ctx, f);
  if (!number.empty()) {
    std::erase_if(out.orders,
                  [&](const SalesOrder& o) { return !SameNumber(o.so_number, number); });
    out.total = static_cast<int64_t>(out.orders.size());
  }
  for (auto& o : out.orders) {
    for (const auto& line : store_->ItemsByOrder(o.id)) o.items.push_back(ItemFromRow(line));
  }
  return out;
}

std::vector<SupervisorOption> Service::ListSupervisors() const {
  std::vector<SupervisorOption> options = store_->ListSupervisors();
  for (auto& o : options) o.role_label = std::string(RoleLabel(o.role));
  return options;
}

OrderListPage Service::MyOrders(const Context&, int64_t user_id, const MyOrdersFilter& mine) const {
  OrderListPage out;
  out.page = mine.page <= 0 ? 1 : mine.page;
  out.per_page = mine.per_page < 1 || mine.per_page > 500 ? 20 : mine.per_page;
  const auto customer = CustomerOf(*store_, user_id);
  if (!customer) return out;
  // No store scope, role rule or sort: the storefront list is the customer's.
  SOFilter f;
  f.page = out.page;
  f.per_page = out.per_page;
  f.customer_id = *customer;
  f.order_type = std::string(kOrderTypeEcommerce);
  f.status = mine.status;
  OrderPage page = store_->ListOrders(f);
  out.orders = FromListRows(page.rows);
  out.total = page.total;
  return out;
}

OrdersSummary Service::MyOrdersSummary(const Context&, int64_t user_id) const {
  const auto customer = CustomerOf(*store_, user_id);
  if (!customer) return OrdersSummary{};
  return store_->MyOrdersSummary(*customer);
}

}  // namespace sales::orders
