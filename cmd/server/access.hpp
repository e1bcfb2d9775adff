#pragma once
// The route table's composite checks live with the access policy.
#include "internal/access/access.hpp"

namespace app {

using accesspolicy::CustomerEcommerceAdminTest;
using accesspolicy::EcommerceAdminTest;
using accesspolicy::RequireOrderCancelAccess;
using accesspolicy::RequireOrderPaymentAccess;
using accesspolicy::RequireOrderStatusAccess;
using accesspolicy::RequireReportAccess;
using accesspolicy::RequireSalesAccess;

}  // namespace app
