// The photo of the received goods, attached to an order before delivery.
#include <string>

#include "internal/auth/model.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/returns/service.hpp"
#include "internal/sales/rules.hpp"
#include "internal/sales/text.hpp"

namespace sales::returns {
namespace {

constexpr std::string_view kUploadPrefix = "/uploads/";
const char* const kNotUploaded = "proof must be an uploaded file under /uploads/";

// Only a path the upload route could have answered: no way out of the
// upload folder and nothing a page could misread around the path.
bool UploadedPath(std::string_view url) {
  if (!url.starts_with(kUploadPrefix)) return false;
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '\\' || c == ' ') return false;
  }
  std::string_view rest = url;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool CanAttachAnyOrder(std::string_view role) {
  return role == auth::kRoleWarehouse || role == auth::kRoleAdmin || role == auth::kRoleOwner ||
         role == auth::kRoleStoreManager || role == auth::kRoleCashier;
}

bool BuyerRole(std::string_view role) {
  return role == auth::kRoleBuyer || role == "customer" || role == "b2b_client";
}

}  // namespace

SalesOrder Service::AttachReceivedProof(const Context& ctx, int64_t order_id,
                                        std::string_view url) {
  if (!ctx.user) throw errors::New(ErrNotFound);
  const std::string_view trimmed = TrimSpace(url);
  if (trimmed.empty()) throw errors::Text("proof url is required");
  if (!UploadedPath(trimmed)) throw errors::Text(kNotUploaded);
  {
    auto tx = store_->Begin();
    const GetSalesOrderByIDRow order = store_->OrderByIDForUpdate(*tx, order_id);
    CheckStoreScope(ctx, order.store_id);
    const std::string_view role = ctx.user->role;
    if (BuyerRole(role)) {
      // Whatever their application access, buyers attach only to their own orders.
      int64_t own = 0;
      try {
        own = store_->CustomerByUserID(tx.get(), ctx.user->id);
      } catch (const std::exception&) {
        throw errors::New(ErrNotFound);
      }
      if (own != order.customer_id) throw errors::New(ErrNotFound);
    } else if (!CanAttachAnyOrder(role)) {
      throw errors::New(ErrNotFound);
    }
    if (order.status == kStatusDelivered || order.status == kStatusCancelled) {
      throw errors::New(ErrInvalidStatus);
    }
    store_->SetReceivedProofURL(tx.get(), order_id, std::string(trimmed));
    tx->Commit();
  }
  return orders_->Get(ctx, order_id);
}

}  // namespace sales::returns
