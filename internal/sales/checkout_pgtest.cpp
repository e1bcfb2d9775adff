// Storefront checkout placement and the buyer's payment against a real
// database.
#include "internal/sales/testsupport_storefront.hpp"

namespace sales::storefronttest {
namespace {

using BuyerPayment = Storefront;

}  // namespace
}  // namespace sales::storefronttest
