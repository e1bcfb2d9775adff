// The status route: one entry for approval, cancellation and the fulfilment
// steps, each behind the handler's own check before the service's rules.
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/sales/fulfilment/handler.hpp"

namespace sales::fulfilment {
namespace {

// Turns one status request into a single call: approval_->Confirm, approval_->Cancel or
// service_->AdvanceFulfillment. The body is decoded first, then the order is loaded for this
// caller, and only then does the cleaned-up status pick a branch. Each branch has its own role
// check before the call, and a stage that refuses ends the request there. The order id handed on
// comes from the loaded order, not from the path text.
constexpr std::string_view kConfirmForbidden =
    "hanya atasan (SPV/BM/GM) yang dapat menyetujui sales order";
constexpr std::string_view kWarehouseCannotCancel = "warehouse role cannot cancel sales orders";
constexpr std::string_view kFulfilmentForbidden =
    "Hanya staf gudang, kasir, atau superadmin yang berhak memproses pengemasan dan penyelesaian "
    "pengiriman pesanan";
constexpr std::string_view kUnknownStatus =
    "status must be confirmed, picking, shipped, delivered or cancelled";

// Trims by narrowing the view, so the text is copied once, after the blanks are gone: " Shipped "
// becomes "shipped". Blank input gives an empty string.
std::string Normalize(std::string_view s) {
  // The cast matters: std::isspace is undefined for a negative char, which a non-ASCII byte can
  // be.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Two tiers: the first group may set any fulfilment status, the second only delivered. A cashier
// therefore passes for delivered and fails for picking, unless the packing permission lets them
// through the first test.
bool MayFulfil(const auth::User* u, std::string_view target) {
  if (u == nullptr) return false;
  const std::string_view role = u->role;
  if (role == auth::kRoleWarehouse || role == auth::kRoleAdmin || role == auth::kRoleOwner ||
      u->Can("distribution.packing-orders.update")) {
    return true;
  }
  if (target != kStatusDelivered) return false;
  // Receipt by the storefront buyer (this role only), hand-over at the counter.
  return (role == auth::kRoleBuyer && u->CanAccessApp(auth::kAppEcommerce)) ||
         role == auth::kRoleCashier || role == auth::kRoleStoreManager;
}

void Forbidden(const httpserver::Request& req, httpserver::Response& res, std::string_view msg) {
  httpresponse::Error(res, 403, req.request_id, httpresponse::kForbidden, msg);
}

}  // namespace

Handler::Handler(std::shared_ptr<const Service> service,
                 std::shared_ptr<const OrderApproval> approval)
    : service_(std::move(service)), approval_(std::move(approval)) {}

Handler& Handler::WithCustomerResolver(CustomerResolver resolver) {
  customer_resolver_ = std::move(resolver);
  return *this;
}

void Handler::UpdateSalesOrderStatus(const httpserver::Request& req,
                                     httpserver::Response& res) const {
  SOStatusInput in;
  if (!Decode(req, res, in)) return;
  const std::string status = Normalize(in.status);
  // Loaded before the status is judged, so a caller without access to the order gets that answer
  // before any role refusal or unknown-status error.
  const std::optional<SalesOrder> owned =
      LoadOwnedOrder(service_->Orders(), customer_resolver_, req, res);
  if (!owned) return;
  // The path may name the order by its number: act on the order it resolved
  // to, which the caller has just been shown to see and own.
  const int64_t id = owned->id;
  const auth::User* user = auth::UserFrom(req);
  Guarded(req, res, [&] {
    const Context ctx = ContextFrom(req);
    // Both spellings lead to the same approval, as "canceled" does for cancellation below.
    if (status == kStatusConfirmed || status == "approved") {
      if (user == nullptr || !user->Can("sales.sales-orders.confirm")) {
        Forbidden(req, res, kConfirmForbidden);
        return;
      }
      httpresponse::OK(res, 200, req.request_id, approval_->Confirm(ctx, id));
    } else if (status == kStatusCancelled || status == "canceled") {
      if (user != nullptr && user->role == auth::kRoleWarehouse) {
        Forbidden(req, res, kWarehouseCannotCancel);
        return;
      }
      httpresponse::OK(res, 200, req.request_id, approval_->Cancel(ctx, id));
    } else if (status == kStatusPicking || status == kStatusShipped ||
               status == kStatusDelivered) {
      if (!MayFulfil(user, status)) {
        Forbidden(req, res, kFulfilmentForbidden);
        return;
      }
      // The status has matched one of the three constants exactly by now, so the service never
      // receives an alias or stray blanks from here.
      httpresponse::OK(res, 200, req.request_id, service_->AdvanceFulfillment(ctx, id, status));
    } else {
      httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                          kUnknownStatus);
    }
  });
}

}  // namespace sales::fulfilment
