#pragma once
// The storefront cart as the composition root builds it: its line pricer over
// the sales customer lookup and pricing, its order placer over the sales
// storefront checkout with the staff's new-order push notice, and the /cart
// routes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/cart/handler.hpp"
#include "internal/push/push.hpp"
#include "internal/sales/storefront/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace database {
class Pool;
}
namespace pricing {
class Service;
}

namespace app {

struct APIDeps;

// The customer id of a user; throws sales::ErrNotFound when the user has none.
using CartCustomerLookup = std::function<int64_t(int64_t user_id)>;

// Prices the cart's lines for the buyer's customer record; a buyer without one
// gets no lines and no error.
cart::LinePricer CartLinePricer(CartCustomerLookup customer_of,
                                std::shared_ptr<const pricing::Service> pricing);

// One storefront checkout line per cart line, in order, in the base unit.
std::vector<sales::CheckoutItemInput> MapPlacedItems(const std::vector<cart::PlacedItem>& items);
// The placed order as the cart answers and stores it.
cart::PlacedOrder ToPlacedOrder(const sales::SalesOrder& order);
// The order's notes: "[Metode: <method>]" ahead of the buyer's own notes when
// a method is given; the buyer's notes alone otherwise.
std::optional<std::string> CheckoutNotes(const std::string& method,
                                         const std::optional<std::string>& notes);
// The staff's notice of a new storefront order.
push::Payload NewOrderNotice(const sales::SalesOrder& order);
// The roles told of a new storefront order.
const std::vector<std::string>& NewOrderRoles();

// Places the order through the sales storefront checkout on the cart's
// transaction, then queues the new-order notice on the push sender pool; the
// request never waits for it. push may be empty: no notice.
cart::OrderPlacer CartOrderPlacer(std::shared_ptr<const sales::storefront::Service> sales,
                                  std::shared_ptr<const push::Service> push);

struct BuiltCart {
  std::shared_ptr<cart::Service> service;
  std::shared_ptr<const cart::Handler> handler;
};
BuiltCart BuildCart(std::shared_ptr<database::Pool> pool, CartCustomerLookup customer_of,
                    std::shared_ptr<const pricing::Service> pricing,
                    std::shared_ptr<const sales::storefront::Service> sales,
                    std::shared_ptr<const push::Service> push);

// /cart behind authentication and the ecommerce check; the guard on checkout.
void MountCart(httpserver::Group& api, const APIDeps& d);

}  // namespace app
