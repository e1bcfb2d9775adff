/*
 * Adapts the sales, pricing and push services to the callbacks the cart service works with, and
 * assembles the cart from them. BuildCart plugs in both closures: CartLinePricer turns a user id
 * and cart lines into prices, and CartOrderPlacer turns a checkout into a sales order on the
 * caller's transaction. The mapping functions between them only reshape data and touch no
 * database. Both closures own what they captured, so they can outlive the function that built
 * them. MountCart then publishes the routes from the APIDeps.
 */
#include "cmd/server/cart_wiring.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

#include "cmd/server/routes.hpp"
#include "internal/auth/model.hpp"
#include "internal/pricing/pricing.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/storefront/service.hpp"
#include "pkg/database/database.hpp"

namespace app {

cart::LinePricer CartLinePricer(CartCustomerLookup customer_of,
                                std::shared_ptr<const pricing::Service> pricing) {
  return [customer_of = std::move(customer_of), pricing = std::move(pricing)](
             int64_t user_id, const std::vector<cart::PlacedItem>& items) {
    int64_t customer_id = 0;
    try {
      customer_id = customer_of(user_id);
    } catch (const std::exception& e) {
      // Only a missing customer becomes an empty result; another error goes on to the caller, so
      // an outage is not mistaken for an unpriced cart. The vector type is spelled out because
      // both returns of the lambda must agree on it.
      if (errors::Is(e, sales::ErrNotFound)) return std::vector<cart::PricedCartLine>{};
      throw;
    }
    std::vector<pricing::Request> asked;
    asked.reserve(items.size());
    for (const cart::PlacedItem& i : items) {
      // The same customer id goes on each request, since the requests are all that ResolveAll is
      // told about the buyer.
      asked.push_back({i.product_id, std::nullopt, i.quantity, customer_id});
    }
    std::vector<cart::PricedCartLine> out;
    for (const pricing::Resolved& r : pricing->ResolveAll(nullptr, asked)) {
      out.push_back({r.product_id, r.membership_discount_amount, r.final_subtotal});
    }
    return out;
  };
}

std::vector<sales::CheckoutItemInput> MapPlacedItems(const std::vector<cart::PlacedItem>& items) {
  std::vector<sales::CheckoutItemInput> out;
  out.reserve(items.size());
  for (const cart::PlacedItem& i : items) out.push_back({i.product_id, std::nullopt, i.quantity});
  return out;
}

cart::PlacedOrder ToPlacedOrder(const sales::SalesOrder& o) {
  cart::PlacedOrder p;
  p.id = o.id;
  p.so_number = o.so_number;
  p.customer_id = o.customer_id;
  p.status = o.status;
  p.order_type = o.order_type;
  p.subtotal = o.subtotal;
  p.tax_amount = o.tax_amount;
  p.discount_amount = o.discount_amount;
  p.shipping_cost = o.shipping_cost;
  p.total_amount = o.total_amount;
  p.paid_amount = o.paid_amount;
  p.remaining_amount = o.remaining_amount;
  p.notes = o.notes;
  for (const sales::SOItem& i : o.items) {
    // The braces fill the cart's line by position, so the order here must follow the member order
    // of that type.
    p.items.push_back(
        {i.id, i.product_id, i.quantity, i.unit_price, i.membership_discount_amount, i.subtotal});
  }
  return p;
}

std::optional<std::string> CheckoutNotes(const std::string& method,
                                         const std::optional<std::string>& notes) {
  // With no method the optional passes through as it came: an absent note stays absent and an
  // empty one stays empty. With a method the result holds text even without notes, so "transfer"
  // alone gives "[Metode: transfer]".
  if (method.empty()) return notes;
  std::string out = "[Metode: " + method + "]";
  if (notes && !notes->empty()) out += " " + *notes;
  return out;
}

push::Payload NewOrderNotice(const sales::SalesOrder& order) {
  // The amount is printed with no decimals, so a total of 1000.50 reads Rp 1001.
  return push::Notice("Pesanan Baru Masuk: " + order.so_number,
                      "Pesanan baru senilai Rp " + order.total_amount.StringFixed(0) +
                          " telah dibuat. Silakan periksa dashboard.",
                      "/distribution/customer-orders");
}

const std::vector<std::string>& NewOrderRoles() {
  // Built once on first use and handed out by reference for the rest of the process.
  static const std::vector<std::string> roles{"admin",         "owner", "warehouse",
                                              "store_manager", "spv",   "sales"};
  return roles;
}

cart::OrderPlacer CartOrderPlacer(std::shared_ptr<const sales::storefront::Service> sales,
                                  std::shared_ptr<const push::Service> push) {
  return [sales = std::move(sales), push = std::move(push)](
             database::DBTX& tx, int64_t user_id, const std::string& user_name,
             const std::string& user_email, const cart::CheckoutInput& in,
             const std::vector<cart::PlacedItem>& items) {
    sales::CheckoutInput checkout;
    checkout.user_id = user_id;
    checkout.name = user_name;
    checkout.email = user_email;
    checkout.warehouse_id = in.warehouse_id;
    checkout.payment_method = in.payment_method;
    checkout.shipping_address = in.shipping_address;
    checkout.notes = CheckoutNotes(in.payment_method, in.notes);
    checkout.items = MapPlacedItems(items);
    checkout.voucher_code = in.voucher_code;

    // The stock movements are recorded as the buyer's.
    auto buyer = std::make_shared<auth::User>();
    buyer->id = user_id;
    buyer->name = user_name;
    buyer->email = user_email;
    sales::Context ctx;
    ctx.user = buyer;
    // Runs on the caller's transaction. A throw here leaves before the notice is queued, so a
    // refused checkout tells nobody.
    const sales::SalesOrder order = sales->PlaceCheckoutInTx(ctx, tx, checkout);

    // Queued on the sender pool, never awaited: a slow or failing push
    // service cannot reach the buyer.
    if (push) push->SendToRolesLater(NewOrderRoles(), NewOrderNotice(order));
    return ToPlacedOrder(order);
  };
}

BuiltCart BuildCart(std::shared_ptr<database::Pool> pool, CartCustomerLookup customer_of,
                    std::shared_ptr<const pricing::Service> pricing,
                    std::shared_ptr<const sales::storefront::Service> sales,
                    std::shared_ptr<const push::Service> push) {
  BuiltCart built;
  built.service = std::make_shared<cart::Service>(
      std::make_shared<cart::Repository>(pool), CartOrderPlacer(std::move(sales), std::move(push)));
  // The pricer is set before the handler is given the service; handler and BuiltCart share this
  // one object.
  built.service->WithLinePricer(CartLinePricer(std::move(customer_of), std::move(pricing)));
  built.handler = std::make_shared<const cart::Handler>(built.service);
  return built;
}

void MountCart(httpserver::Group& api, const APIDeps& d) {
  // Without a cart no /cart route is mounted; without a foundation the routes get a null guard.
  if (!d.cart) return;
  cart::Routes(api, {d.cart, d.auth, d.foundation ? d.foundation->idempotency : nullptr});
}

}  // namespace app
