// The route table as the composition root builds it, over a fresh database and
// the real Redis: every route of the foundation and of identity and
// administration exists with its method and its guards, and the generic
// limiter stands in front of the whole /api/v1 group.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>
#include <openssl/rand.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <filesystem>

#include "cmd/server/app.hpp"
#include "cmd/server/router_test_config.hpp"
#include "cmd/server/router_test_users.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/middleware/idempotency.hpp"
#include "pkg/redis/redis.hpp"
#include "tests/support/testdb.hpp"
#include "tests/support/clock.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

enum class Who { kNobody, kAdmin, kStaff, kBuyer, kForged };

// How a route is guarded, and which signed-in user it refuses.
enum class Guard {
  kPublic,    // answers without a token
  kOptional,  // answers without a token, refuses a bad one
  kSignedIn,  // any valid token
  kGuarded,   // a token, then a check that `refused` fails with `message`
};

struct Route {
  const char* method;
  const char* path;
  Guard guard;
  Who refused = Who::kNobody;
  const char* message = "";
  // Mounted by this table already. A pending route must still answer 404, so
  // that wiring it without updating this table fails here.
  bool wired = true;
};

constexpr const char* kForbidden = "Forbidden";
constexpr const char* kAppRequired = "Forbidden: application access required";
constexpr const char* kRoleUnauthorized = "Forbidden: role unauthorized";

// Every route of the foundation and of identity and administration under
// /api/v1, and the foundation's routes outside it.
const Route kRoutes[] = {
    {"GET", "/health", Guard::kPublic},
    {"GET", "/ready", Guard::kPublic},
    {"GET", "/docs", Guard::kPublic},
    {"HEAD", "/docs", Guard::kPublic},
    {"GET", "/docs/index.html", Guard::kPublic},
    {"GET", "/docs/assets/swagger-ui.css", Guard::kPublic},
    {"HEAD", "/docs/assets/swagger-ui-bundle.js", Guard::kPublic},
    {"GET", "/openapi.yaml", Guard::kPublic},
    {"HEAD", "/openapi.yaml", Guard::kPublic},
    {"OPTIONS", "/openapi.yaml", Guard::kPublic},
    {"GET", "/api/v1/docs", Guard::kPublic},
    {"HEAD", "/api/v1/docs", Guard::kPublic},
    {"GET", "/api/v1/docs/index.html", Guard::kPublic},
    {"GET", "/api/v1/openapi.yaml", Guard::kPublic},
    {"HEAD", "/api/v1/openapi.yaml", Guard::kPublic},
    {"OPTIONS", "/api/v1/openapi.yaml", Guard::kPublic},
    {"GET", "/uploads/missing.png", Guard::kOptional},
    {"POST", "/api/v1/uploads", Guard::kSignedIn},

    // Buyers' addresses: the storefront only.
    {"GET", "/api/v1/account/addresses", Guard::kGuarded, Who::kStaff, kAppRequired},
    {"POST", "/api/v1/account/addresses", Guard::kGuarded, Who::kStaff, kAppRequired},
    {"PUT", "/api/v1/account/addresses/1", Guard::kGuarded, Who::kStaff, kAppRequired},
    {"DELETE", "/api/v1/account/addresses/1", Guard::kGuarded, Who::kStaff, kAppRequired},

    // Settings.
    {"GET", "/api/v1/settings", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/settings", Guard::kGuarded, Who::kStaff, kForbidden},

    // The notification list: back office and tills, not the storefront.
    {"GET", "/api/v1/notifications", Guard::kGuarded, Who::kBuyer, kAppRequired},
    // Push: the key is public; any signed-in user registers endpoints and tests.
    {"GET", "/api/v1/notifications/vapid-key", Guard::kPublic},
    {"POST", "/api/v1/notifications/push-subscriptions", Guard::kSignedIn},
    {"DELETE", "/api/v1/notifications/push-subscriptions", Guard::kSignedIn},
    {"POST", "/api/v1/notifications/push-test", Guard::kSignedIn},

    // Support tickets.
    {"GET", "/api/v1/tickets", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/tickets", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/tickets/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PATCH", "/api/v1/tickets/1", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"POST", "/api/v1/tickets/1/comments", Guard::kGuarded, Who::kStaff, kForbidden},

    // Sign-in flows.
    {"POST", "/api/v1/auth/login", Guard::kPublic},
    {"POST", "/api/v1/auth/register", Guard::kPublic},
    {"POST", "/api/v1/auth/verify-email", Guard::kPublic},
    {"POST", "/api/v1/auth/resend-verification", Guard::kPublic},
    {"POST", "/api/v1/auth/forgot-password", Guard::kPublic},
    {"POST", "/api/v1/auth/reset-password", Guard::kPublic},
    {"POST", "/api/v1/auth/logout", Guard::kSignedIn},
    {"GET", "/api/v1/auth/me", Guard::kSignedIn},
    {"PUT", "/api/v1/auth/me", Guard::kSignedIn},

    // Administration.
    {"GET", "/api/v1/users", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/users", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/users/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/users/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"DELETE", "/api/v1/users/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/users/1/toggle", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/roles", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/roles", Guard::kGuarded, Who::kStaff, kRoleUnauthorized},
    {"PUT", "/api/v1/roles/1", Guard::kGuarded, Who::kStaff, kRoleUnauthorized},
    {"DELETE", "/api/v1/roles/1", Guard::kGuarded, Who::kStaff, kRoleUnauthorized},
    {"GET", "/api/v1/role-permissions", Guard::kGuarded, Who::kStaff, kRoleUnauthorized},
    {"PUT", "/api/v1/role-permissions", Guard::kGuarded, Who::kStaff, kRoleUnauthorized},
    {"GET", "/api/v1/permissions", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/stores", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/stores", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/stores/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/stores/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"DELETE", "/api/v1/stores/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/stores/1/users", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/stores/1/users", Guard::kGuarded, Who::kStaff, kForbidden},
    {"DELETE", "/api/v1/stores/1/users/2", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/activity-logs", Guard::kGuarded, Who::kStaff, kForbidden},
    {"DELETE", "/api/v1/activity-logs", Guard::kGuarded, Who::kStaff, kForbidden},

    // Sales order reads: the buyer's own views need storefront access; the
    // back-office single order refuses a plain buyer.
    {"GET", "/api/v1/sales-orders/me", Guard::kGuarded, Who::kStaff, kAppRequired},
    {"GET", "/api/v1/sales-orders/me/summary", Guard::kGuarded, Who::kStaff, kAppRequired},
    {"GET", "/api/v1/sales-orders/me/1", Guard::kGuarded, Who::kStaff, kAppRequired},
    {"GET", "/api/v1/sales-orders", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-orders/supervisors", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-orders/for-return", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-orders/for-pickup", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-orders/1", Guard::kGuarded, Who::kBuyer, kForbidden},
    // Sales order writes (POST /sales-orders has the idempotency guard first:
    // see SalesOrderCreateClaimsTheKeyBeforeItsCheck).
    {"PUT", "/api/v1/sales-orders/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"DELETE", "/api/v1/sales-orders/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/sales-orders/1/confirm", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/sales-orders/1/cancel", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/sales-orders/1/notes", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PATCH", "/api/v1/sales-orders/1/status", Guard::kGuarded, Who::kStaff, kForbidden},
    // Sales returns (the create route claims its key before its check) and the
    // received-goods proof, whose rules are the service's own.
    {"GET", "/api/v1/returns/me", Guard::kGuarded, Who::kStaff, kAppRequired},
    {"GET", "/api/v1/returns", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"GET", "/api/v1/returns/1", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"PATCH", "/api/v1/sales-orders/1/received-proof", Guard::kSignedIn},
    // Storefront payment and payment-status polls (the pay route claims its
    // key first: see StorefrontPaymentRoutes).
    {"GET", "/api/v1/sales-orders/1/payment-status", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-orders/payment-reconciliation", Guard::kGuarded, Who::kStaff,
     kForbidden},
    {"GET", "/api/v1/pos/1/payment-status", Guard::kGuarded, Who::kStaff, kForbidden},

    // Sales vouchers: each route's own permission, no application check.
    {"GET", "/api/v1/sales-vouchers", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/sales-vouchers", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/sales-vouchers/validate", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-vouchers/by-number/VCH-1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-vouchers/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/sales-vouchers/1/status", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/sales-vouchers/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"DELETE", "/api/v1/sales-vouchers/1", Guard::kGuarded, Who::kStaff, kForbidden},
    // The till: pos or erp users only, before the idempotency guard (see
    // POSRoutesClaimTheKeyBeforeTheirCheck).
    {"POST", "/api/v1/pos", Guard::kGuarded, Who::kBuyer, kAppRequired},
    {"POST", "/api/v1/pos/1/void", Guard::kGuarded, Who::kBuyer, kAppRequired},
    {"POST", "/api/v1/pos/1/pay", Guard::kGuarded, Who::kBuyer, kAppRequired},

    // Accounting: the chart of accounts and the departments.
    {"GET", "/api/v1/accounting/accounts", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/accounting/accounts", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/accounting/accounts/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/accounting/departments", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/accounting/departments", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/accounting/departments/1", Guard::kGuarded, Who::kStaff, kForbidden},
    // Journals; the writes but delete claim the key first (tested with the journals).
    {"GET", "/api/v1/accounting/journals", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/accounting/journals/by-source", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/accounting/journals/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"DELETE", "/api/v1/accounting/journals/1", Guard::kGuarded, Who::kStaff, kForbidden},
    // Deposits and advances, and the accounting periods (their writes claim the key first).
    {"GET", "/api/v1/accounting/advances", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/accounting/advances/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/accounting/periods", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/accounting/periods/2026/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/accounting/periods/2026/1/preview", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/accounting/periods/2026/1/validate", Guard::kGuarded, Who::kStaff,
     kForbidden},
    {"GET", "/api/v1/accounting/periods/2026/1/history", Guard::kGuarded, Who::kStaff, kForbidden},
    // The ledger, and the trial balance in the reports group.
    {"GET", "/api/v1/accounting/ledger", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/trial-balance", Guard::kGuarded, Who::kStaff, kForbidden},
    // The detailed reports and the receivables, debts and cash-flow exports.
    {"GET", "/api/v1/reports/receivables", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/debts", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/cashflow", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/sales-by-customer", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/sales-by-product", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/purchases-by-supplier", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/purchases-by-product", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/receivables-aging", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/payables-aging", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/stock-valuation", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/stock-movements", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/stock-card", Guard::kGuarded, Who::kStaff, kForbidden},
    // The sales, stock, invoicing and summary reports; the analytics refuse a
    // back-office user by application before any permission (see
    // ReportRoutesAnswerTheirHolders).
    {"GET", "/api/v1/reports/sales", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/stock", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/fakturisasi", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/summary", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/analytics", Guard::kGuarded, Who::kStaff, kAppRequired},
    // The financial statements.
    {"GET", "/api/v1/reports/profit-loss", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/balance-sheet", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/cashflow-statement", Guard::kGuarded, Who::kStaff, kForbidden},
    // The dashboards.
    {"GET", "/api/v1/dashboard/kpis", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/dashboard/charts", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/dashboard/pos", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/dashboard/outlet", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/dashboard/widgets/policy", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/dashboard/widgets/policy/gm", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/dashboard/widgets/preferences", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/dashboard/widgets/preferences", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/dashboard/widgets/preferences/reset", Guard::kGuarded, Who::kStaff, kForbidden},
    // Print templates and the built-in report definitions.
    {"GET", "/api/v1/reports/templates", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/reports/templates", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/templates/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/reports/templates/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/reports/templates/1/activate", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/reports/templates/1/duplicate", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/definitions", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/reports/definitions/invoice-print", Guard::kGuarded, Who::kStaff,
     kForbidden},
    // The rendering proxy: authentication alone; each report code brings its
    // own permission inside the handler.
    {"GET", "/api/v1/reports/health", Guard::kSignedIn},
    {"GET", "/api/v1/reports/render", Guard::kSignedIn},
    {"POST", "/api/v1/reports/render", Guard::kSignedIn},
    {"GET", "/api/v1/reports/preview", Guard::kSignedIn},
    {"POST", "/api/v1/reports/preview", Guard::kSignedIn},
    // Memberships and the tier catalogue; buyers hold only the read code (the
    // accrue route claims its key before its check).
    {"GET", "/api/v1/memberships", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"GET", "/api/v1/memberships/me", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/memberships/tiers", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/memberships/tiers/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/memberships/tiers/1/config-history", Guard::kGuarded, Who::kStaff,
     kForbidden},
    {"POST", "/api/v1/memberships/tiers", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"PUT", "/api/v1/memberships/tiers/1", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"GET", "/api/v1/memberships/by-customer/1", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"GET", "/api/v1/memberships/by-number/MBR-1", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"GET", "/api/v1/memberships/1", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"GET", "/api/v1/memberships/1/tier-history", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"POST", "/api/v1/memberships", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"PUT", "/api/v1/memberships/1", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"GET", "/api/v1/members", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"GET", "/api/v1/members/1", Guard::kGuarded, Who::kBuyer, kForbidden},

    // Invoices and payments (the two payment routes have the idempotency guard
    // first: see PaymentRoutesClaimTheKeyBeforeTheirCheck).
    {"POST", "/api/v1/invoices", Guard::kGuarded, Who::kStaff, kForbidden},
    // Invoice reads and deletion, receivables, the payment lists and proofs
    // (verification claims its key first, as the payment routes do).
    {"GET", "/api/v1/invoices", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/invoices/receivables", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/invoices/me", Guard::kGuarded, Who::kStaff, kAppRequired},
    {"GET", "/api/v1/invoices/me/1/print", Guard::kGuarded, Who::kStaff, kAppRequired},
    {"GET", "/api/v1/invoices/receivables/me", Guard::kGuarded, Who::kStaff, kAppRequired},
    {"GET", "/api/v1/invoices/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/invoices/1/print", Guard::kGuarded, Who::kStaff, kForbidden},
    {"DELETE", "/api/v1/invoices/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/payments", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/payments/me", Guard::kGuarded, Who::kStaff, kAppRequired},
    {"POST", "/api/v1/payments/1/proof", Guard::kSignedIn},

    // Purchase orders.
    {"GET", "/api/v1/purchase-orders", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/purchase-orders", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/purchase-orders/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/purchase-orders/1/print", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/purchase-orders/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"DELETE", "/api/v1/purchase-orders/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/purchase-orders/1/approve", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/purchase-orders/1/cancel", Guard::kGuarded, Who::kStaff, kForbidden},

    // Purchase requisitions (the two writes claim their key before their check:
    // see RequisitionWritesClaimTheKeyBeforeTheirCheck).
    {"GET", "/api/v1/purchase-requisitions", Guard::kGuarded, Who::kBuyer, kForbidden},
    {"GET", "/api/v1/purchase-requisitions/1", Guard::kGuarded, Who::kBuyer, kForbidden},
    // Supplier debts (the payment route is in PaymentRoutesClaimTheKeyBeforeTheirCheck),
    // goods receipts and purchase vouchers.
    {"GET", "/api/v1/purchase-orders/debts", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/goods-receipts", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/goods-receipts", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/goods-receipts/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/vouchers", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/vouchers", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/vouchers/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/vouchers/1/print", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/vouchers/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/vouchers/1/status", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PATCH", "/api/v1/vouchers/1/status", Guard::kGuarded, Who::kStaff, kForbidden},

    // Sales force tracking: the own route list needs a sign-in only; the ping
    // route has the tracking limiter before its check.
    {"GET", "/api/v1/sales-tracking/visits/me", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-tracking/visits", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/sales-tracking/visits", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-tracking/visits/sales-employees", Guard::kGuarded, Who::kStaff,
     kForbidden},
    {"GET", "/api/v1/sales-tracking/visits/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/sales-tracking/visits/1/checkin", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/sales-tracking/visits/1/checkout", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-tracking/activities", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/sales-tracking/activities", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-tracking/routes/me", Guard::kSignedIn},
    {"GET", "/api/v1/sales-tracking/routes", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/sales-tracking/routes", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/sales-tracking/locations/ping", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-tracking/locations/current", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-tracking/locations", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-tracking/livemap", Guard::kGuarded, Who::kStaff, kForbidden},
    // Sales targets.
    {"GET", "/api/v1/sales-targets", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/sales-targets/summary", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/sales-targets", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/sales-targets/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"DELETE", "/api/v1/sales-targets/1", Guard::kGuarded, Who::kStaff, kForbidden},
    // Employees.
    {"GET", "/api/v1/employees", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/employees", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/employees/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/employees/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"DELETE", "/api/v1/employees/1", Guard::kGuarded, Who::kStaff, kForbidden},
    // Attendance, leaves, payrolls and appraisals: the "me" lists need a sign-in only.
    {"GET", "/api/v1/hr/attendance/me", Guard::kSignedIn},
    {"POST", "/api/v1/hr/attendance/clock-in", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/hr/attendance/clock-out", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/hr/attendance", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/hr/attendance/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/hr/attendance", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/hr/leaves/me", Guard::kSignedIn},
    {"POST", "/api/v1/hr/leaves", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/hr/leaves", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/hr/leaves/1/approve", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/hr/leaves/1/reject", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/hr/payrolls/me", Guard::kSignedIn},
    {"GET", "/api/v1/hr/payrolls", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/hr/payrolls/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/hr/payrolls", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/hr/payrolls/1/approve", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/hr/payrolls/1/pay", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/hr/performances", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/hr/performances", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/hr/performances/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"PUT", "/api/v1/hr/performances/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"DELETE", "/api/v1/hr/performances/1", Guard::kGuarded, Who::kStaff, kForbidden},
    // Delivery orders: the buyer's own list by application, the rest by permission.
    {"GET", "/api/v1/delivery-orders", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/delivery-orders", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/delivery-orders/me", Guard::kGuarded, Who::kStaff, kAppRequired},
    {"GET", "/api/v1/delivery-orders/1", Guard::kGuarded, Who::kStaff, kForbidden},
    // Shipments and delivery claim their key before their check: see
    // ShipmentWritesClaimTheKeyBeforeTheirCheck.
    {"POST", "/api/v1/delivery-orders/1/shipments", Guard::kSignedIn},
    {"POST", "/api/v1/delivery-orders/1/deliver", Guard::kSignedIn},
    {"POST", "/api/v1/shipments/1/deliver", Guard::kSignedIn},
    // Fleet and the driver picker (the keyed writes: see
    // DistributionWritesClaimTheKeyBeforeTheirCheck).
    {"GET", "/api/v1/fleet", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/fleet", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/fleet/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/distribution/drivers", Guard::kGuarded, Who::kStaff, kForbidden},
    // Warehouse deposits (the receipt claims its key before its check: see
    // DepositReceiptClaimsTheKeyBeforeItsCheck).
    {"GET", "/api/v1/warehouse-deposits", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/warehouse-deposits", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/warehouse-deposits/undeposited-payments", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/warehouse-deposits/1", Guard::kGuarded, Who::kStaff, kForbidden},
    // Tracking, the latest position and the map (recording claims its key
    // before its check: see TrackingEventsClaimTheKeyBeforeTheirCheck).
    {"GET", "/api/v1/shipments/1/tracking", Guard::kGuarded, Who::kStaff, kForbidden},
    {"POST", "/api/v1/shipments/1/tracking/events", Guard::kSignedIn},
    {"GET", "/api/v1/shipments/1/tracking/latest", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/tracking/lookup", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/distribution/map", Guard::kGuarded, Who::kStaff, kForbidden},
    // Routing and geocoding.
    {"GET", "/api/v1/geo/route", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/geo/geocode", Guard::kGuarded, Who::kStaff, kForbidden},
    // Collection sheets (their writes claim their key before their check: see
    // SheetWritesClaimTheKeyBeforeTheirCheck).
    {"GET", "/api/v1/lhpp", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/lhpp/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/lhpp/groups/1/history", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/lhpp/sales", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/lhpp/sales/me", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/lhpp/sales/1", Guard::kGuarded, Who::kStaff, kForbidden},
    // The galon depot's reads (its writes claim their key before their check:
    // see GalonWritesClaimTheKeyBeforeTheirCheck).
    {"GET", "/api/v1/galon", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/galon/services", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/galon/status", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/galon/units", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/galon/by-code/GL-1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/galon/by-code/GL-1/info", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/galon/1", Guard::kGuarded, Who::kStaff, kForbidden},
    {"GET", "/api/v1/galon/1/payment-status", Guard::kGuarded, Who::kStaff, kForbidden},
};

struct RouteAnswer {
  int status = 0;
  std::string body;
  std::string code;     // error code, when the body is an error
  std::string message;  // error message
  boost::json::value json;
};

// The router's own answer for a path or method without a route, as opposed to
// a handler's 404 for a missing record.
bool RouterMiss(const RouteAnswer& a) {
  return (a.status == 404 && a.message == "Not found") || a.status == 405;
}

class RouteTable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    if (testdb::RedisURL().empty()) GTEST_SKIP() << "TEST_REDIS_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("routes")));
    redis_ = std::shared_ptr<redis::Client>(redis::New(testdb::RedisURL()));
    dir_ = fs::temp_directory_path() / ("routes-test-" + std::to_string(::getpid()));
    cfg_ = app::RouterTestConfig(dir_.string());
    peer_ = RandomPeer();

    auth::Service tokens(std::make_shared<auth::Repository>(pool_),
                         timeutil::BusinessClock(nullptr), std::chrono::hours(1));
    auto add = [&](const char* email, const char* role) {
      const int64_t id = TestUser(*pool_, email, role);
      return "Bearer " + tokens.CreateAccessToken(id).token;
    };
    bearer_[Who::kAdmin] = add("admin@routes.test", "admin");
    // A back-office user whose role holds no grant at all.
    bearer_[Who::kStaff] = add("staff@routes.test", "route_test_nothing");
    bearer_[Who::kBuyer] = add("buyer@routes.test", "buyer");
    bearer_[Who::kForged] = "Bearer not-a-token-of-ours";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string RandomPeer() {
    unsigned char r[6];
    RAND_bytes(r, sizeof r);
    char buf[64];
    std::snprintf(buf, sizeof buf, "2001:db8:%x%x:%x%x:%x%x::1", r[0], r[1], r[2], r[3], r[4],
                  r[5]);
    return buf;
  }

  std::shared_ptr<const httpserver::Router> Build() {
    return BuildRouter(
        Resources{pool_, redis_, cfg_,
                  std::make_shared<logger::Logger>(logger::Level::Error,
                                                   std::make_shared<logger::MemorySink>())});
  }

  RouteAnswer Call(const httpserver::Router& r, const std::string& method, const std::string& path,
              Who who = Who::kNobody, const std::string& body = {},
              const std::string& idempotency_key = {}) {
    httpserver::Request req;
    req.method = method;
    req.path = req.target = path;
    req.remote_ip = peer_;
    if (who != Who::kNobody) req.headers.Set("Authorization", bearer_[who]);
    if (!idempotency_key.empty()) req.headers.Set("Idempotency-Key", idempotency_key);
    req.body = body;
    httpserver::Response res;
    r.Handle(req, res);
    RouteAnswer a{res.status == 0 ? 200 : res.status, res.body, "", "", nullptr};
    boost::system::error_code ec;
    a.json = boost::json::parse(res.body, ec);
    if (!ec && a.json.is_object() && a.json.as_object().contains("error")) {
      a.code = std::string(a.json.at("error").at("code").as_string());
      a.message = std::string(a.json.at("error").at("message").as_string());
    }
    return a;
  }

  // A write whose idempotency guard runs before its check: the key is
  // required first, a refusal is claimed and replayed, and past the check
  // the handler gives its own answer.
  struct KeyedWrite {
    const char* path;
    const char* body;
    int admin_status;
  };
  template <size_t N>
  void ExpectKeyBeforeCheck(const httpserver::Router& router, const std::string& prefix,
                            const KeyedWrite (&cases)[N]) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      // Redis outlives the test database.
      const std::string key = prefix + peer_ + c.path;
      EXPECT_EQ(Call(router, "POST", c.path).status, 401);
      auto keyless = Call(router, "POST", c.path, Who::kStaff, c.body);
      EXPECT_EQ(keyless.status, 422);
      EXPECT_EQ(keyless.message, "Idempotency-Key header is required");
      auto first = Call(router, "POST", c.path, Who::kStaff, c.body, key);
      EXPECT_EQ(first.status, 403);
      EXPECT_EQ(first.message, kForbidden);
      EXPECT_EQ(Call(router, "POST", c.path, Who::kStaff, c.body, key).body, first.body);
      EXPECT_EQ(Call(router, "POST", c.path, Who::kAdmin, c.body, key + "-admin").status,
                c.admin_status);
    }
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<redis::Client> redis_;
  config::Config cfg_;
  fs::path dir_;
  std::string peer_;
  std::map<Who, std::string> bearer_;
};

TEST_F(RouteTable, EveryRouteExistsWithItsGuards) {
  auto router = Build();
  std::vector<std::string> pending;
  for (const auto& rt : kRoutes) {
    const std::string name = std::string(rt.method) + " " + rt.path;
    SCOPED_TRACE(name);
    auto anonymous = Call(*router, rt.method, rt.path);
    if (!rt.wired) {
      pending.push_back(name);
      EXPECT_TRUE(RouterMiss(anonymous)) << "wired: mark it so in the table";
      continue;
    }
    if (rt.guard == Guard::kPublic || rt.guard == Guard::kOptional) {
      EXPECT_FALSE(RouterMiss(anonymous)) << anonymous.body;
      EXPECT_NE(anonymous.status, 401);
      if (rt.guard == Guard::kOptional) {
        auto bad = Call(*router, rt.method, rt.path, Who::kForged);
        EXPECT_EQ(bad.status, 401);
      }
      continue;
    }
    // Authentication comes before any other check.
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.code, "AUTHENTICATION_REQUIRED");
    EXPECT_EQ(anonymous.message, "Unauthenticated");
    if (rt.guard == Guard::kGuarded) {
      auto refused = Call(*router, rt.method, rt.path, rt.refused);
      EXPECT_EQ(refused.status, 403);
      EXPECT_EQ(refused.code, "FORBIDDEN");
      EXPECT_EQ(refused.message, rt.message);
    }
  }
  if (!pending.empty()) {
    std::string list;
    for (const auto& p : pending) list += "\n  " + p;
    std::cout << "Routes not wired yet:" << list << "\n";
  }
}

TEST_F(RouteTable, OtherMethodsAreNotRoutes) {
  auto router = Build();
  const std::pair<const char*, const char*> cases[] = {
      {"PATCH", "/api/v1/settings"},
      {"POST", "/api/v1/settings"},
      {"DELETE", "/api/v1/notifications"},
      {"PATCH", "/api/v1/account/addresses/1"},
      {"GET", "/api/v1/account/addresses/1"},
      {"GET", "/api/v1/uploads"},
      {"POST", "/health"},
  };
  for (const auto& [method, path] : cases) {
    SCOPED_TRACE(std::string(method) + " " + path);
    auto a = Call(*router, method, path, Who::kAdmin);
    EXPECT_EQ(a.status, 405);
  }
  EXPECT_EQ(Call(*router, "GET", "/api/v1/no-such-group", Who::kAdmin).status, 404);
}

TEST_F(RouteTable, AllowedUsersReachTheHandlers) {
  auto router = Build();
  // The bell for a back-office user who may see none of the kinds: nothing.
  auto bell = Call(*router, "GET", "/api/v1/notifications", Who::kStaff);
  EXPECT_EQ(bell.status, 200) << bell.body;
  EXPECT_TRUE(bell.json.at("data").is_null());

  // Settings: a round trip, and a bad payload refused.
  auto put = Call(*router, "PUT", "/api/v1/settings", Who::kAdmin,
                  R"({"store":{"tagline":"Grosir & Eceran"}})");
  ASSERT_EQ(put.status, 200) << put.body;
  auto got = Call(*router, "GET", "/api/v1/settings", Who::kAdmin);
  EXPECT_EQ(got.json.at("data").at("store").at("tagline").as_string(), "Grosir & Eceran");
  EXPECT_EQ(got.json.at("data"), put.json.at("data"));
  auto bad =
      Call(*router, "PUT", "/api/v1/settings", Who::kAdmin, R"({"galon":{"hargaIsi":6000}})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.code, "VALIDATION_ERROR");
  EXPECT_EQ(Call(*router, "GET", "/api/v1/settings", Who::kAdmin).json.at("data"),
            put.json.at("data"));

  // Addresses: the storefront buyer, with the idempotency guard on writes.
  EXPECT_EQ(Call(*router, "GET", "/api/v1/account/addresses", Who::kBuyer).status, 200);
  const std::string body = R"({"label":"Rumah","line1":"Jl. Anggrek 1"})";
  // Keys of their own: stored answers outlive the database of an earlier run.
  const std::string key1 = testdb::UniquePrefix() + "addr-1";
  const std::string key2 = testdb::UniquePrefix() + "addr-2";
  auto no_key = Call(*router, "POST", "/api/v1/account/addresses", Who::kBuyer, body);
  EXPECT_EQ(no_key.status, 422) << no_key.body;
  auto first = Call(*router, "POST", "/api/v1/account/addresses", Who::kBuyer, body, key1);
  ASSERT_EQ(first.status, 201) << first.body;
  auto again = Call(*router, "POST", "/api/v1/account/addresses", Who::kBuyer, body, key1);
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.json.at("data"), first.json.at("data"));  // replayed, not created twice
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM buyer_addresses").Int64(0), 1);
  const std::string id = std::to_string(first.json.at("data").at("id").as_int64());
  EXPECT_EQ(Call(*router, "PUT", "/api/v1/account/addresses/" + id, Who::kBuyer,
                 R"({"line1":"Jl. Anggrek 2"})", key2)
                .status,
            200);
  EXPECT_EQ(Call(*router, "DELETE", "/api/v1/account/addresses/" + id, Who::kBuyer).status, 200);

  // The settings group writes the activity log; the address book does not.
  EXPECT_EQ(
      pool_->QueryRow("SELECT count(*) FROM activity_logs WHERE module = 'settings'").Int64(0), 1);
  EXPECT_EQ(
      pool_->QueryRow("SELECT count(*) FROM activity_logs WHERE module LIKE 'account%'").Int64(0),
      0);

  // Uploads: any signed-in user reaches the handler.
  EXPECT_EQ(Call(*router, "POST", "/api/v1/uploads", Who::kBuyer).status, 400);
}

TEST_F(RouteTable, GenericLimiterCoversTheWholeAPIGroup) {
  cfg_.RateLimitGenericPerMin = 3;
  auto router = Build();
  // The window is a calendar minute: a run that straddles two minutes is
  // repeated once with a fresh client address.
  for (int attempt = 0; attempt < 2; ++attempt) {
    peer_ = RandomPeer();
    const auto start = testdb::ClockMinute();
    // Three requests of any kind under /api/v1 use the budget up...
    std::vector<int> statuses;
    statuses.push_back(Call(*router, "GET", "/api/v1/docs").status);
    statuses.push_back(Call(*router, "GET", "/api/v1/settings").status);
    statuses.push_back(Call(*router, "GET", "/api/v1/notifications", Who::kStaff).status);
    // ...while requests outside it are not counted.
    const int health = Call(*router, "GET", "/health").status;
    const int docs = Call(*router, "GET", "/docs").status;
    // Then every route of the group is refused, before authentication.
    std::vector<RouteAnswer> refused = {
        Call(*router, "GET", "/api/v1/openapi.yaml"),
        Call(*router, "POST", "/api/v1/uploads"),
        Call(*router, "GET", "/api/v1/account/addresses", Who::kBuyer),
        Call(*router, "PUT", "/api/v1/settings", Who::kAdmin, "{}"),
    };
    if (testdb::ClockMinute() != start && attempt == 0) continue;
    EXPECT_EQ(statuses, (std::vector<int>{200, 401, 200}));
    EXPECT_EQ(health, 200);
    EXPECT_EQ(docs, 200);
    for (const auto& a : refused) {
      EXPECT_EQ(a.status, 429);
      EXPECT_EQ(a.code, "RATE_LIMITED");
    }
    // Another client has its own budget.
    peer_ = RandomPeer();
    EXPECT_EQ(Call(*router, "GET", "/api/v1/docs").status, 200);
    break;
  }
}

TEST_F(RouteTable, WithoutADatabaseOnlyTheFrameAnswers) {
  auto router =
      BuildRouter(Resources{nullptr, nullptr, cfg_,
                            std::make_shared<logger::Logger>(
                                logger::Level::Error, std::make_shared<logger::MemorySink>())});
  EXPECT_EQ(Call(*router, "GET", "/health").status, 200);
  EXPECT_EQ(Call(*router, "GET", "/docs").status, 200);
  EXPECT_EQ(Call(*router, "GET", "/api/v1/settings", Who::kAdmin).status, 404);
  EXPECT_EQ(Call(*router, "GET", "/api/v1/docs").status, 404);
  EXPECT_EQ(Call(*router, "GET", "/uploads/x.png").status, 404);
}

// The operations of docs/openapi.yaml, line by line: `operation` with each path
// and method, then `line` with each line inside that operation.
using OperationFn = std::function<void(const std::string& path, const std::string& method)>;
using LineFn = std::function<void(const std::string& path, const std::string& method,
                                  const std::string& line)>;
bool WalkDocumentedOperations(const OperationFn& operation, const LineFn& line_of = {}) {
  std::ifstream in("docs/openapi.yaml");
  if (!in.good()) return false;
  std::string line, path, method;
  while (std::getline(in, line)) {
    if (line.rfind("  /", 0) == 0 && line.size() > 3 && line.back() == ':') {
      path = line.substr(2, line.size() - 3);
      if (path.size() > 1 && path.front() == '"') path = path.substr(1, path.size() - 2);
      method.clear();
    } else if (!path.empty() && line.rfind("    ", 0) == 0 && line.size() > 4 && line[4] != ' ') {
      method = line.substr(4, line.find(':') - 4);
      operation(path, method);
    } else if (!line.empty() && line[0] != ' ') {
      path.clear();
      method.clear();
    } else if (!method.empty() && line_of) {
      line_of(path, method, line);
    }
  }
  return true;
}

// A mounted route as the document writes it: lower-case method; a group root
// answers with and without its slash, a wildcard under its base path, and the
// reference routes again under the API prefix, each documented once.
std::pair<std::string, std::string> DocumentedOperation(const httpserver::Router::RouteInfo& r) {
  std::string method = r.method;
  std::transform(method.begin(), method.end(), method.begin(), ::tolower);
  std::string path = r.pattern;
  if (path.size() > 2 && path.substr(path.size() - 2) == "/*") path.resize(path.size() - 2);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  for (const char* again : {"/api/v1/docs", "/api/v1/openapi.yaml"}) {
    if (path == again) path = path.substr(7);
  }
  return {path, method};
}

// Every route the server mounts is documented with its method in docs/openapi.yaml.
TEST_F(RouteTable, EveryMountedRouteIsDocumented) {
  auto router = Build();
  std::set<std::pair<std::string, std::string>> documented;
  ASSERT_TRUE(WalkDocumentedOperations(
      [&](const std::string& path, const std::string& method) { documented.insert({path, method}); }));
  std::vector<std::string> missing;
  for (const auto& r : router->Routes()) {
    if (!documented.count(DocumentedOperation(r))) missing.push_back(r.method + " " + r.pattern);
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

// Every route the router mounts with the idempotency guard declares the
// Idempotency-Key header as required in docs/openapi.yaml, in the inline form
// the document uses: `- {name: Idempotency-Key, in: header, required: true, ...}`.
TEST_F(RouteTable, EveryGuardedRouteDeclaresTheIdempotencyKey) {
  auto router = Build();
  // Operations that declare the header.
  std::set<std::pair<std::string, std::string>> declared;
  ASSERT_TRUE(WalkDocumentedOperations(
      [](const std::string&, const std::string&) {},
      [&](const std::string& path, const std::string& method, const std::string& line) {
        if (line.find("{name: Idempotency-Key, in: header, required: true") != std::string::npos) {
          declared.insert({path, method});
        }
      }));
  int guarded = 0;
  std::vector<std::string> undeclared;
  for (const auto& r : router->Routes()) {
    const bool has_guard = std::any_of(r.middleware.begin(), r.middleware.end(), [](const auto& m) {
      return m.template target<middleware::IdempotencyGuard>() != nullptr;
    });
    if (!has_guard) continue;
    ++guarded;
    if (!declared.count(DocumentedOperation(r))) {
      undeclared.push_back(r.method + " " + DocumentedOperation(r).first);
    }
  }
  // The guard is found at all: a wrapper that hid its type would pass every route.
  EXPECT_GT(guarded, 50);
  EXPECT_TRUE(undeclared.empty()) << undeclared.size() << " routes: "
                                  << ::testing::PrintToString(undeclared);
}

// Every operation's `security` in docs/openapi.yaml is what the route enforces:
// a route that answers 401 without a token declares the bearer scheme only; one
// that serves without a token but refuses a forged one declares it optional
// (`[{}, {bearerAuth: []}]`); one that ignores the token declares none (`[]`)
// or a scheme of its own (the gateway sweep's token).
TEST_F(RouteTable, EveryOperationDeclaresTheSecurityItsRouteEnforces) {
  auto router = Build();
  // Each operation's security, as written on its line (the block form is the bearer's).
  std::map<std::pair<std::string, std::string>, std::string> declared;
  ASSERT_TRUE(WalkDocumentedOperations(
      [](const std::string&, const std::string&) {},
      [&](const std::string& path, const std::string& method, const std::string& line) {
        if (line.rfind("      security:", 0) != 0) return;
        std::string value = line.substr(15);
        value.erase(0, value.find_first_not_of(' '));
        declared[{path, method}] = value.empty() ? "[{bearerAuth: []}]" : value;
      }));
  const std::string bearer = "[{bearerAuth: []}]", optional = "[{}, {bearerAuth: []}]";
  std::vector<std::string> wrong;
  for (const auto& r : router->Routes()) {
    const auto op = DocumentedOperation(r);
    auto it = declared.find(op);
    if (it == declared.end()) continue;  // EveryMountedRouteIsDocumented
    // A request for the route: every parameter 1, the wildcard one segment.
    std::string target = r.pattern;
    for (auto open = target.find('{'); open != std::string::npos; open = target.find('{')) {
      target.replace(open, target.find('}', open) - open + 1, "1");
    }
    if (target.size() > 1 && target.back() == '*') target.back() = 'x';
    auto anonymous = Call(*router, r.method, target);
    auto forged = Call(*router, r.method, target, Who::kForged);
    const bool needs_token = anonymous.status == 401 &&
                             (anonymous.code == "AUTHENTICATION_REQUIRED" || r.method == "HEAD");
    const bool reads_token = !needs_token && forged.status == 401;
    const std::string& got = it->second;
    const bool ok = needs_token    ? got == bearer
                    : reads_token ? got == optional
                                  : got.find("bearerAuth") == std::string::npos;
    if (!ok) {
      wrong.push_back(r.method + " " + op.first + ": " + got + ", answers " +
                      std::to_string(anonymous.status) + " without a token and " +
                      std::to_string(forged.status) + " with a forged one");
    }
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " operations:\n"
                             << ::testing::PrintToString(wrong);
}

// A product with a unit and category, and two warehouses, for the write routes below.
struct Fixture {
  int64_t product = 0, warehouse = 0, other_warehouse = 0;
};
Fixture AddStockFixture(database::Pool& pool) {
  Fixture f;
  int64_t category =
      pool.QueryRow("INSERT INTO categories (name) VALUES ('Fixture') RETURNING id").Int64(0);
  int64_t unit = pool.QueryRow("INSERT INTO units (name) VALUES ('pcs') RETURNING id").Int64(0);
  f.product = pool.QueryRow(
                      "INSERT INTO products (code, name, category_id, unit_id) "
                      "VALUES ('FIX-1', 'Fixture', $1, $2) RETURNING id",
                      category, unit)
                  .Int64(0);
  f.warehouse =
      pool.QueryRow("INSERT INTO warehouses (code, name) VALUES ('WF1', 'W1') RETURNING id")
          .Int64(0);
  f.other_warehouse =
      pool.QueryRow("INSERT INTO warehouses (code, name) VALUES ('WF2', 'W2') RETURNING id")
          .Int64(0);
  pool.Exec("INSERT INTO stocks (product_id, warehouse_id, quantity) VALUES ($1, $2, 5)",
            f.product, f.warehouse);
  return f;
}

std::string Quoted(const std::string& text) {
  std::string out;
  jsonx::WriteString(text, out);
  return out;
}

// Free text that no column bounds: 10,000 characters pass (counted as
// characters, not bytes), one more gets the answer of a value too long for
// its column, and nothing is written.
TEST_F(RouteTable, FreeTextIsHeldToTenThousandCharacters) {
  auto router = Build();
  const Fixture f = AddStockFixture(*pool_);
  const std::string p = std::to_string(f.product), w = std::to_string(f.warehouse),
                    w2 = std::to_string(f.other_warehouse);
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    Who who;
    bool keyed;                                      // behind the idempotency guard
    std::function<std::string(int, const std::string&)> body;  // (attempt, quoted text)
    std::string state;                                  // SQL that changes with a write
  };
  const Case cases[] = {
      {"movement notes", "POST", "/api/v1/inventory/stock-in", Who::kAdmin, true,
       [&](int, const std::string& t) {
         return R"({"product_id":)" + p + R"(,"warehouse_id":)" + w +
                R"(,"quantity":"1","notes":)" + t + "}";
       },
       "SELECT count(*) FROM stock_movements"},
      {"transfer notes", "POST", "/api/v1/inventory/transfers", Who::kAdmin, false,
       [&](int, const std::string& t) {
         return R"({"from_warehouse_id":)" + w + R"(,"to_warehouse_id":)" + w2 +
                R"(,"transfer_date":"2026-01-05","notes":)" + t + R"(,"items":[{"product_id":)" +
                p + R"(,"quantity_requested":"1"}]})";
       },
       "SELECT count(*) FROM stock_transfers"},
      {"count notes", "POST", "/api/v1/inventory/opnames", Who::kAdmin, false,
       [&](int, const std::string& t) {
         return R"({"warehouse_id":)" + w2 + R"(,"opname_date":"2026-01-05","notes":)" + t + "}";
       },
       "SELECT count(*) FROM stock_opnames"},
      {"category description", "POST", "/api/v1/categories", Who::kAdmin, false,
       [](int i, const std::string& t) {
         return R"({"name":"Cat )" + std::to_string(i) + R"(","description":)" + t + "}";
       },
       "SELECT count(*) FROM categories"},
      {"brand name", "POST", "/api/v1/brands", Who::kAdmin, false,
       [](int, const std::string& t) { return R"({"name":)" + t + "}"; },
       "SELECT count(*) FROM brands"},
      {"customer address", "POST", "/api/v1/customers", Who::kAdmin, false,
       [](int, const std::string& t) { return R"({"name":"Toko","address":)" + t + "}"; },
       "SELECT count(*) FROM customers"},
      {"supplier address", "POST", "/api/v1/suppliers", Who::kAdmin, false,
       [](int, const std::string& t) { return R"({"name":"Pabrik","address":)" + t + "}"; },
       "SELECT count(*) FROM suppliers"},
      {"warehouse address", "POST", "/api/v1/warehouses", Who::kAdmin, false,
       [](int i, const std::string& t) {
         return R"({"name":"Gudang )" + std::to_string(i) + R"(","address":)" + t + "}";
       },
       "SELECT count(*) FROM warehouses"},
      {"store address", "POST", "/api/v1/stores", Who::kAdmin, false,
       [](int i, const std::string& t) {
         return R"({"code":"FT)" + std::to_string(i) + R"(","name":"Toko","address":)" + t + "}";
       },
       "SELECT count(*) FROM stores"},
      {"settings text", "PUT", "/api/v1/settings", Who::kAdmin, false,
       [](int, const std::string& t) { return R"({"store":{"tagline":)" + t + "}}"; },
       "SELECT COALESCE(max(length(value->'store'->>'tagline')), 0) FROM app_settings"},
      {"address line", "POST", "/api/v1/account/addresses", Who::kBuyer, true,
       [](int, const std::string& t) { return R"({"label":"Rumah","line1":)" + t + "}"; },
       "SELECT count(*) FROM buyer_addresses"},
  };
  // Two-byte characters: 10,000 of them are 20,000 bytes.
  std::string fits;
  for (int i = 0; i < 10000; ++i) fits += "\xC3\xA9";
  const std::string over = std::string(10001, 'x');
  int attempt = 0;
  for (const auto& c : cases) {
    auto state = [&] { return pool_->QueryRow(c.state).Int64(0); };
    auto send = [&](const std::string& text) {
      ++attempt;
      std::string key = c.keyed ? testdb::UniquePrefix() + "ft-" + std::to_string(attempt) : "";
      return Call(*router, c.method, c.path, c.who, c.body(attempt, Quoted(text)), key);
    };
    int64_t before = state();
    RouteAnswer refused = send(over);
    EXPECT_EQ(refused.status, 400) << c.name << ": " << refused.body;
    EXPECT_EQ(refused.code, "VALIDATION_ERROR") << c.name;
    EXPECT_EQ(refused.message, "One of the submitted values is too long.") << c.name;
    EXPECT_EQ(state(), before) << c.name;
    RouteAnswer kept = send(fits);
    EXPECT_TRUE(kept.status == 200 || kept.status == 201) << c.name << ": " << kept.body;
    EXPECT_NE(state(), before) << c.name;
  }

  // A unique text longer than its index can hold gets the same answer, not a 500.
  std::string random(5000, '0');
  unsigned char bytes[2500];
  RAND_bytes(bytes, sizeof bytes);
  for (size_t i = 0; i < sizeof bytes; ++i) {
    random[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
    random[2 * i + 1] = "0123456789abcdef"[bytes[i] & 15];
  }
  RouteAnswer barcode = Call(*router, "POST", "/api/v1/products/" + p + "/barcodes", Who::kAdmin,
                        R"({"barcode":")" + random + "\"}");
  EXPECT_EQ(barcode.status, 400) << barcode.body;
  EXPECT_EQ(barcode.message, "One of the submitted values is too long.");
}

// A positive amount is judged as its column keeps it: one that rounds to 0 at
// the stored scale is refused like 0, one that rounds up is kept as rounded.
TEST_F(RouteTable, PositiveAmountsAreJudgedAtTheStoredScale) {
  auto router = Build();
  const Fixture f = AddStockFixture(*pool_);
  const std::string p = std::to_string(f.product), w = std::to_string(f.warehouse),
                    w2 = std::to_string(f.other_warehouse);
  int64_t unit = pool_->QueryRow("INSERT INTO units (name) VALUES ('box') RETURNING id").Int64(0);
  auto stock = [&](const char* route, const std::string& quantity) {
    return std::make_pair(
        "/api/v1/inventory/" + std::string(route),
        R"({"product_id":)" + p + R"(,"warehouse_id":)" + w + R"(,"quantity":)" + quantity + "}");
  };
  auto config = [&](const std::string& factor, const std::string& min_purchase) {
    return std::make_pair("/api/v1/products/" + p + "/units",
                          R"({"unit_id":)" + std::to_string(unit) + R"(,"conversion_factor":)" +
                              factor + R"(,"min_purchase":)" + min_purchase +
                              R"(,"is_base":false,"is_active":true})");
  };
  auto transfer = [&](const std::string& quantity) {
    return std::make_pair("/api/v1/inventory/transfers",
                          R"({"from_warehouse_id":)" + w + R"(,"to_warehouse_id":)" + w2 +
                              R"(,"transfer_date":"2026-01-05","items":[{"product_id":)" + p +
                              R"(,"quantity_requested":)" + quantity + "}]}");
  };
  struct Case {
    const char* name;
    std::pair<std::string, std::string> route;  // path, body
    int status;
    std::string message;  // of a refusal; the kept quantity of a stock movement
  };
  const Case cases[] = {
      {"stock-in below the scale", stock("stock-in", R"("0.00001")"), 400,
       "quantity must be greater than 0"},
      {"stock-in as a tiny number", stock("stock-in", "1e-7"), 400,
       "quantity must be greater than 0"},
      {"stock-in just under half a unit", stock("stock-in", R"("0.000049")"), 400,
       "quantity must be greater than 0"},
      {"stock-in rounding up", stock("stock-in", R"("0.00005")"), 201, "0.0001"},
      {"stock-out below the scale", stock("stock-out", R"("0.00004")"), 400,
       "quantity must be greater than 0"},
      {"stock-out rounding up", stock("stock-out", R"("0.00005")"), 201, "0.0001"},
      {"transfer below the scale", transfer(R"("0.00001")"), 400,
       "items require unique active products and positive quantities with at most four "
       "decimals"},
      {"unit factor below the scale", config(R"("0.00001")", "1"), 422,
       "conversion_factor must be greater than 0"},
      {"minimum purchase below the scale", config("2", "0.00004"), 422,
       "min_purchase must be greater than 0"},
  };
  int attempt = 0;
  for (const auto& c : cases) {
    const std::string key = testdb::UniquePrefix() + "scale-" + std::to_string(++attempt);
    int64_t movements = pool_->QueryRow("SELECT count(*) FROM stock_movements").Int64(0);
    RouteAnswer a = Call(*router, "POST", c.route.first, Who::kAdmin, c.route.second, key);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    if (c.status >= 400) {
      EXPECT_EQ(a.message, c.message) << c.name;
      EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM stock_movements").Int64(0), movements)
          << c.name;
    } else {
      EXPECT_EQ(a.json.at("data").at("quantity").as_string(), c.message) << c.name;
    }
  }
  // Neither refused configuration was stored.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM product_units WHERE unit_id = $1", unit).Int64(0),
            0);
}
// The fixed segments of /sales-orders answer with their own handlers, never
// with the single order, even where an order carries that text as its number;
// buyers reach only their own orders, and only through /me/{id}.
TEST_F(RouteTable, SalesOrderReadRoutesKeepTheirSegmentsAndTheirBuyers) {
  auto router = Build();
  const int64_t walk_in =
      pool_->QueryRow("SELECT id FROM customers WHERE code = 'CUS-000'").Int64(0);
  const int64_t buyer_user =
      pool_->QueryRow("SELECT id FROM users WHERE email = 'buyer@routes.test'").Int64(0);
  pool_->Exec("UPDATE users SET application_access = 'ecommerce' WHERE id = $1", buyer_user);
  const int64_t own_customer =
      pool_
          ->QueryRow(
              "INSERT INTO customers (code, name, user_id) VALUES ('C-B', 'Beli', $1) "
              "RETURNING id",
              buyer_user)
          .Int64(0);
  auto order = [&](const std::string& number, int64_t customer) {
    return std::to_string(
        pool_
            ->QueryRow("INSERT INTO sales_orders (so_number, customer_id, order_date, order_type) "
                       "VALUES ($1, $2, CURRENT_DATE, 'ecommerce') RETURNING id",
                       number, customer)
            .Int64(0));
  };
  for (const char* number : {"me", "supervisors", "for-return", "for-pickup"})
    order(number, walk_in);
  const std::string own = order("EC-OWN", own_customer);
  const std::string foreign = order("EC-FOREIGN", walk_in);
  const std::string base = "/api/v1/sales-orders/";

  // The number lookup would find "for-return": only its case tells the routes apart.
  auto by_number = Call(*router, "GET", base + "FOR-RETURN", Who::kAdmin);
  ASSERT_EQ(by_number.status, 200) << by_number.body;
  EXPECT_EQ(by_number.json.at("data").at("so_number").as_string(), "for-return");

  auto supervisors = Call(*router, "GET", base + "supervisors", Who::kAdmin);
  ASSERT_EQ(supervisors.status, 200) << supervisors.body;
  EXPECT_TRUE(supervisors.json.at("data").at(0).as_object().contains("role_label"));
  auto for_return = Call(*router, "GET", base + "for-return", Who::kAdmin);
  EXPECT_EQ(for_return.status, 404);  // no number asked
  auto for_pickup = Call(*router, "GET", base + "for-pickup", Who::kAdmin);
  ASSERT_EQ(for_pickup.status, 200) << for_pickup.body;
  EXPECT_TRUE(for_pickup.json.at("meta").as_object().contains("pagination"));
  EXPECT_TRUE(for_pickup.json.at("data").as_array().empty());
  auto me = Call(*router, "GET", base + "me", Who::kAdmin);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_TRUE(me.json.at("data").as_array().empty());  // the administrator has no customer
  auto summary = Call(*router, "GET", base + "me/summary", Who::kAdmin);
  ASSERT_EQ(summary.status, 200);
  EXPECT_EQ(summary.json.at("data").at("pending").as_int64(), 0);
  auto list = Call(*router, "GET", "/api/v1/sales-orders", Who::kAdmin);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.json.at("meta").at("pagination").at("total").as_int64(), 6);
  EXPECT_EQ(list.json.at("meta").at("summary").at("today_count").as_int64(), 6);

  // A plain buyer: its own order through /me only.
  EXPECT_EQ(Call(*router, "GET", base + "me/" + own, Who::kBuyer).status, 200);
  EXPECT_EQ(Call(*router, "GET", base + "me/EC-OWN", Who::kBuyer).status, 200);
  for (const std::string& id : {foreign, std::string("EC-FOREIGN"), std::string("me")}) {
    auto a = Call(*router, "GET", base + "me/" + id, Who::kBuyer);
    EXPECT_EQ(a.status, 404) << id;
    EXPECT_EQ(a.message, "Not found");
  }
  auto back_office = Call(*router, "GET", base + own, Who::kBuyer);
  EXPECT_EQ(back_office.status, 403);
  EXPECT_EQ(back_office.message, "Forbidden");
  auto mine = Call(*router, "GET", base + "me", Who::kBuyer);
  ASSERT_EQ(mine.status, 200);
  ASSERT_EQ(mine.json.at("data").as_array().size(), 1u);
  EXPECT_EQ(mine.json.at("data").at(0).at("so_number").as_string(), "EC-OWN");

  // Without a linked customer even the own order is missing.
  pool_->Exec("UPDATE customers SET user_id = NULL WHERE id = $1", own_customer);
  EXPECT_EQ(Call(*router, "GET", base + "me/" + own, Who::kBuyer).status, 404);

  // A buyer whose customer administers the storefront is not held to its own
  // orders (platform access, which tokens never give a buyer, is covered
  // beside the handler).
  pool_->Exec("UPDATE customers SET user_id = $1, is_ecommerce_admin = true WHERE id = $2",
              buyer_user, own_customer);
  EXPECT_EQ(Call(*router, "GET", base + foreign, Who::kBuyer).status, 200);
  EXPECT_EQ(Call(*router, "GET", base + "me/" + foreign, Who::kBuyer).status, 200);
}

// The idempotency guard stands before the create check: a request the check
// refuses is still claimed, answered and replayed.
TEST_F(RouteTable, SalesOrderCreateClaimsTheKeyBeforeItsCheck) {
  auto router = Build();
  // Redis outlives the test database: a key of this run only.
  const std::string key = "create-" + peer_;
  const std::string body = R"({"items":[{"product_id":1,"quantity":1}]})";
  auto keyless = Call(*router, "POST", "/api/v1/sales-orders", Who::kStaff, body);
  EXPECT_EQ(keyless.status, 422);
  EXPECT_EQ(keyless.message, "Idempotency-Key header is required");
  auto first = Call(*router, "POST", "/api/v1/sales-orders", Who::kStaff, body, key);
  EXPECT_EQ(first.status, 403);
  EXPECT_EQ(first.message, kForbidden);
  auto replay = Call(*router, "POST", "/api/v1/sales-orders", Who::kStaff, body, key);
  EXPECT_EQ(replay.status, 403);
  EXPECT_EQ(replay.body, first.body);
  auto other = Call(*router, "POST", "/api/v1/sales-orders", Who::kStaff, "{}", key);
  EXPECT_EQ(other.status, 409);
}

TEST_F(RouteTable, PaymentRoutesClaimTheKeyBeforeTheirCheck) {
  auto router = Build();
  for (const char* path : {"/api/v1/invoices/1/pay", "/api/v1/payments/1/partial",
                           "/api/v1/purchase-orders/1/pay"}) {
    SCOPED_TRACE(path);
    const std::string key = std::string("pay-") + peer_;  // Redis outlives the test database
    const std::string body = R"({"amount":10,"payment_method":"cash","reference_number":"R-1"})";
    EXPECT_EQ(Call(*router, "POST", path).status, 401);
    auto keyless = Call(*router, "POST", path, Who::kStaff, body);
    EXPECT_EQ(keyless.status, 422);
    EXPECT_EQ(keyless.message, "Idempotency-Key header is required");
    auto first = Call(*router, "POST", path, Who::kStaff, body, key);
    EXPECT_EQ(first.status, 403);
    EXPECT_EQ(first.message, kForbidden);
    auto replay = Call(*router, "POST", path, Who::kStaff, body, key);
    EXPECT_EQ(replay.body, first.body);
    // An administrator reaches the handler: nothing to pay.
    EXPECT_EQ(Call(*router, "POST", path, Who::kAdmin, body, key + "-admin").status, 404);
  }
}

TEST_F(RouteTable, ShipmentWritesClaimTheKeyBeforeTheirCheck) {
  auto router = Build();
  const KeyedWrite cases[] = {
      {"/api/v1/delivery-orders/1/shipments", R"({"items":[]})", 400},
      {"/api/v1/delivery-orders/1/deliver", "", 404},
      {"/api/v1/shipments/1/deliver", "", 404},
  };
  ExpectKeyBeforeCheck(*router, "shp-", cases);
}

TEST_F(RouteTable, RequisitionWritesClaimTheKeyBeforeTheirCheck) {
  auto router = Build();
  const KeyedWrite cases[] = {
      {"/api/v1/purchase-requisitions", R"({"store_id":0,"items":[]})", 400},
      {"/api/v1/purchase-requisitions/1/review", R"({"action":"reject"})", 409},
  };
  ExpectKeyBeforeCheck(*router, "req-", cases);
}

TEST_F(RouteTable, DepositReceiptClaimsTheKeyBeforeItsCheck) {
  auto router = Build();
  const KeyedWrite cases[] = {{"/api/v1/warehouse-deposits/1/receive", "", 404}};
  ExpectKeyBeforeCheck(*router, "wd-", cases);
}

TEST_F(RouteTable, TrackingEventsClaimTheKeyBeforeTheirCheck) {
  auto router = Build();
  const KeyedWrite cases[] = {
      {"/api/v1/shipments/1/tracking/events", R"({"status":"pending","source":"manual"})", 404},
  };
  ExpectKeyBeforeCheck(*router, "trk-", cases);
}

TEST_F(RouteTable, SheetWritesClaimTheKeyBeforeTheirCheck) {
  auto router = Build();
  const KeyedWrite cases[] = {
      {"/api/v1/lhpp/1/payments", R"({"do_id":1,"amount":"1"})", 404},
      {"/api/v1/lhpp/sales/1/payments", R"({"invoice_id":1,"amount":"1"})", 404},
      {"/api/v1/lhpp/groups/merge", R"({"group_ids":[1,1]})", 422},
      {"/api/v1/lhpp/groups/1/assign", R"({"assignee_id":null})", 404},
      {"/api/v1/lhpp/groups/1/split", R"({"do_ids":[1]})", 404},
      {"/api/v1/lhpp/groups/1/void", "", 404},
  };
  ExpectKeyBeforeCheck(*router, "lhpp-", cases);
  // The driver change, the one PATCH of the group.
  const std::string path = "/api/v1/lhpp/groups/1";
  const std::string body = R"({"driver_id":1})";
  EXPECT_EQ(Call(*router, "PATCH", path).status, 401);
  EXPECT_EQ(Call(*router, "PATCH", path, Who::kStaff, body).status, 422);
  EXPECT_EQ(Call(*router, "PATCH", path, Who::kStaff, body, "lhpp-" + peer_ + "patch").status,
            403);
  EXPECT_EQ(
      Call(*router, "PATCH", path, Who::kAdmin, body, "lhpp-" + peer_ + "patch-admin").status,
      404);
}

TEST_F(RouteTable, GalonWritesClaimTheKeyBeforeTheirCheck) {
  auto router = Build();
  const KeyedWrite cases[] = {
      {"/api/v1/galon", R"({"type":"soda"})", 400},
      {"/api/v1/galon/1/qris", "", 404},
      {"/api/v1/galon/1/complete", "", 404},
      {"/api/v1/galon/1/cancel", "", 404},
      {"/api/v1/galon/1/return", "", 404},
  };
  ExpectKeyBeforeCheck(*router, "galon-", cases);
}

TEST_F(RouteTable, DistributionWritesClaimTheKeyBeforeTheirCheck) {
  auto router = Build();
  const KeyedWrite cases[] = {
      {"/api/v1/delivery-orders/1/dispatch", R"({"shipment_id":1,"fleet_id":1})", 404},
      {"/api/v1/distribution/drivers", R"({"name":" "})", 400},
  };
  ExpectKeyBeforeCheck(*router, "dist-", cases);
}

// Finance decides about proofs in the built server: a file that a payment
// names is private even without the "proof-" prefix, and storefront
// administrators reach the payment list through the sales-access check.
TEST_F(RouteTable, FinanceGuardsProofsAndPaymentLists) {
  auto router = Build();
  fs::create_directories(dir_);
  for (const char* name : {"slip.png", "product.png"}) {
    std::ofstream(dir_ / name) << "\x89PNG\r\n\x1a\n";
  }
  pool_->Exec(
      "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, amount, "
      "payment_method, proof_url) VALUES ('PAY-R', 'galon', 1, DATE '2027-01-01', 1, 'cash', "
      "'/uploads/slip.png')");
  EXPECT_EQ(Call(*router, "GET", "/uploads/slip.png").status, 404);
  EXPECT_EQ(Call(*router, "GET", "/uploads/slip.png", Who::kBuyer).status, 404);
  EXPECT_EQ(Call(*router, "GET", "/uploads/slip.png", Who::kAdmin).status, 200);
  EXPECT_EQ(Call(*router, "GET", "/uploads/product.png").status, 200);

  auth::Service tokens(std::make_shared<auth::Repository>(pool_),
                       timeutil::BusinessClock(nullptr), std::chrono::hours(1));
  const int64_t user =
      TestUser(*pool_, "shopadmin@routes.test", "buyer", std::nullopt, "Shop admin");
  pool_->Exec(
      "INSERT INTO customers (code, name, user_id, is_ecommerce_admin) VALUES ('ADM', 'Shop', "
      "$1, true)",
      user);
  httpserver::Request req;
  req.method = "GET";
  req.path = req.target = "/api/v1/payments";
  req.remote_ip = peer_;
  req.headers.Set("Authorization", "Bearer " + tokens.CreateAccessToken(user).token);
  httpserver::Response res;
  router->Handle(req, res);
  EXPECT_EQ(res.status == 0 ? 200 : res.status, 200) << res.body;
  EXPECT_EQ(boost::json::parse(res.body).at("meta").at("pagination").at("total").as_int64(), 1);
}

// A return refused by its check is claimed and replayed like any other.
TEST_F(RouteTable, ReturnCreateClaimsTheKeyBeforeItsCheck) {
  auto router = Build();
  const std::string key = "return-" + peer_;  // Redis outlives the test database
  const std::string body = R"({"sales_order_id":1,"items":[{"sales_order_item_id":1,"quantity":1}]})";
  EXPECT_EQ(Call(*router, "POST", "/api/v1/returns").status, 401);
  auto keyless = Call(*router, "POST", "/api/v1/returns", Who::kStaff, body);
  EXPECT_EQ(keyless.status, 422);
  auto first = Call(*router, "POST", "/api/v1/returns", Who::kStaff, body, key);
  EXPECT_EQ(first.status, 403);
  EXPECT_EQ(first.message, kForbidden);
  EXPECT_EQ(Call(*router, "POST", "/api/v1/returns", Who::kStaff, body, key).body, first.body);
  // A buyer passes the check and meets the order lookup: there is no order.
  EXPECT_EQ(Call(*router, "POST", "/api/v1/returns", Who::kBuyer, body, key + "-b").status, 404);
}

// The till's writes claim the key before their check: a back-office user
// without the grant, or without the admin role for the void, is refused, and
// the refusal is replayed.
TEST_F(RouteTable, POSRoutesClaimTheKeyBeforeTheirCheck) {
  auto router = Build();
  const struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"/api/v1/pos", kForbidden},
      {"/api/v1/pos/1/void", kRoleUnauthorized},
      {"/api/v1/pos/1/pay", kForbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string key = std::string("pos-") + peer_;  // Redis outlives the test database
    EXPECT_EQ(Call(*router, "POST", c.path, Who::kStaff, R"({"reason":"x"})").status, 422);
    auto first = Call(*router, "POST", c.path, Who::kStaff, R"({"reason":"x"})", key);
    EXPECT_EQ(first.status, 403);
    EXPECT_EQ(first.message, c.message);
    EXPECT_EQ(Call(*router, "POST", c.path, Who::kStaff, R"({"reason":"x"})", key).body,
              first.body);
  }
}

// A checkout sent again with its key is one sale.
TEST_F(RouteTable, POSCheckoutWithOneKeyMakesOneSale) {
  auto router = Build();
  const Fixture f = AddStockFixture(*pool_);
  const int64_t admin =
      pool_->QueryRow("SELECT id FROM users WHERE email = 'admin@routes.test'").Int64(0);
  const int64_t store = pool_->QueryRow(
                                 "INSERT INTO stores (code, name, warehouse_id) VALUES ('S1', "
                                 "'S1', $1) RETURNING id",
                                 f.warehouse)
                            .Int64(0);
  pool_->Exec("INSERT INTO store_users (store_id, user_id) VALUES ($1, $2)", store, admin);
  const int64_t shift = pool_->QueryRow(
                                 "INSERT INTO cashier_shifts (shift_number, cashier_id, store_id) "
                                 "VALUES ('SHF-R', $1, $2) RETURNING id",
                                 admin, store)
                            .Int64(0);
  const std::string body = R"({"payment_method":"cash","store_id":)" + std::to_string(store) +
                           R"(,"shift_id":)" + std::to_string(shift) +
                           R"(,"items":[{"product_id":)" + std::to_string(f.product) +
                           R"(,"quantity":1}]})";
  const std::string key = "one-sale-" + peer_;
  auto first = Call(*router, "POST", "/api/v1/pos", Who::kAdmin, body, key);
  ASSERT_EQ(first.status, 201) << first.body;
  auto again = Call(*router, "POST", "/api/v1/pos", Who::kAdmin, body, key);
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM sales_orders").Int64(0), 1);
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM stock_movements").Int64(0), 1);
}

// The pay route claims its key before its application check; the sweep
// group is missing without a sweep token (the webhook stays), and with one
// the key is required before the token is looked at.
TEST_F(RouteTable, StorefrontPaymentRoutes) {
  {
    auto router = Build();
    const std::string key = "buyer-pay-" + peer_;  // Redis outlives the test database
    EXPECT_EQ(Call(*router, "POST", "/api/v1/sales-orders/1/pay", Who::kStaff, "{}").status, 422);
    auto first = Call(*router, "POST", "/api/v1/sales-orders/1/pay", Who::kStaff, "{}", key);
    EXPECT_EQ(first.status, 403);
    EXPECT_EQ(first.message, kAppRequired);

    for (const char* path : {"/api/v1/midtrans/sweep", "/api/v1/midtrans/other"}) {
      SCOPED_TRACE(path);
      auto a = Call(*router, "POST", path, Who::kNobody, "{}", "sweep-" + peer_);
      EXPECT_EQ(a.status, 404);
      EXPECT_EQ(a.message, "Not found");
    }
    EXPECT_NE(Call(*router, "POST", "/api/v1/midtrans/notifications", Who::kNobody, "{}").status,
              404);
  }
  cfg_.MidtransSweepToken = "route-sweep-token";
  auto router = Build();
  auto keyless = Call(*router, "POST", "/api/v1/midtrans/sweep", Who::kNobody, "{}");
  EXPECT_EQ(keyless.status, 422);
  EXPECT_EQ(keyless.message, "Idempotency-Key header is required");
  auto wrong = Call(*router, "POST", "/api/v1/midtrans/sweep", Who::kNobody, "{}",
                    "sweep-wrong-" + peer_);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.message, "Unauthenticated");
}

// One idempotency key sent by many clients at once: one order, and every
// answer the same (the claim's replay or the conflict of a request still
// running, never a second order).
TEST_F(RouteTable, SalesOrderCreateWithOneKeyMakesOneOrder) {
  auto router = Build();
  const Fixture f = AddStockFixture(*pool_);
  const std::string key = "one-order-" + peer_;  // Redis outlives the test database
  const std::string body = R"({"warehouse_id":)" + std::to_string(f.warehouse) +
                           R"(,"items":[{"product_id":)" + std::to_string(f.product) +
                           R"(,"quantity":"1"}]})";
  std::vector<RouteAnswer> answers(50);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < answers.size(); ++i) {
    clients.emplace_back([&, i] {
      answers[i] = Call(*router, "POST", "/api/v1/sales-orders", Who::kAdmin, body, key);
    });
  }
  for (auto& t : clients) t.join();
  std::string created;
  for (const auto& a : answers) {
    if (a.status == 201) {
      if (created.empty()) created = a.body;
      EXPECT_EQ(a.body, created);
    } else {
      EXPECT_EQ(a.status, 409) << a.body;
      EXPECT_EQ(a.message, "concurrent request in progress");
    }
  }
  EXPECT_FALSE(created.empty());
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM sales_orders").Int64(0), 1);
  EXPECT_EQ(pool_->QueryRow("SELECT reserved_quantity::text FROM stocks WHERE product_id = $1",
                            f.product)
                .Text(0),
            "1.0000");
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// The report group past its checks: each report answers a user who holds
// just its permission, the analytics only platform users and storefront
// administrators, and the rendering routes any signed-in user.
TEST_F(RouteTable, ReportRoutesAnswerTheirHolders) {
  auto router = Build();
  auth::Service tokens(std::make_shared<auth::Repository>(pool_),
                       timeutil::BusinessClock(nullptr), std::chrono::hours(1));
  const auto user = [&](const std::string& name, const char* role,
                        std::optional<std::string> grants) {
    const int64_t id = TestUser(*pool_, name + "@routes.test", role, std::move(grants), name);
    return std::pair{id, "Bearer " + tokens.CreateAccessToken(id).token};
  };
  const auto get = [&](const std::string& path, const std::string& bearer,
                       const char* method = "GET") {
    httpserver::Request req;
    req.method = method;
    req.path = req.target = "/api/v1/reports" + path;
    req.remote_ip = peer_;
    req.headers.Set("Authorization", bearer);
    httpserver::Response res;
    router->Handle(req, res);
    RouteAnswer a{res.status == 0 ? 200 : res.status, res.body, "", "", nullptr};
    boost::system::error_code ec;
    a.json = boost::json::parse(res.body, ec);
    if (!ec && a.json.is_object() && a.json.as_object().contains("error")) {
      a.message = std::string(a.json.at("error").at("message").as_string());
    }
    return a;
  };

  const std::pair<const char*, const char*> holders[] = {
      {"/sales", "sales.reports.view"},
      {"/stock", "inventory.stock.view"},
      {"/fakturisasi", "fakturisasi.invoices.view"},
      {"/summary", "finance.reports.view"},
      {"/trial-balance", "finance.reports.view"},
      {"/profit-loss", "finance.reports.view"},
      {"/balance-sheet", "finance.reports.view"},
      {"/cashflow-statement", "finance.reports.view"},
  };
  for (const auto& [path, code] : holders) {
    SCOPED_TRACE(path);
    const auto holder =
        user(std::string("holder") + (path + 1), "employee", std::string(R"({")") + code + R"(": true})");
    const RouteAnswer a = get(path, holder.second);
    EXPECT_EQ(a.status, 200) << a.body;
  }

  // Sales reports alone: the three sales reports, nothing else.
  const auto seller = user("seller", "employee", R"({"sales.reports.view": true})");
  for (const char* path : {"/sales", "/sales-by-customer", "/sales-by-product"}) {
    EXPECT_EQ(get(path, seller.second).status, 200) << path;
  }
  for (const char* path : {"/summary", "/stock", "/analytics", "/profit-loss"}) {
    const RouteAnswer a = get(path, seller.second);
    EXPECT_EQ(a.status, 403) << path;
  }

  // Finance reports on the back office: the summary, but the analytics only
  // for platform users, whatever the permission.
  const auto finance = user("finance", "employee", R"({"finance.reports.view": true})");
  EXPECT_EQ(get("/summary", finance.second).status, 200);
  RouteAnswer a = get("/analytics", finance.second);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.message, kAppRequired);
  EXPECT_EQ(get("/analytics", bearer_[Who::kAdmin]).status, 200);

  // A buyer whose customer administers the storefront: the analytics only.
  const auto shop = user("shopadmin", "buyer", std::nullopt);
  pool_->Exec(
      "INSERT INTO customers (code, name, user_id, is_ecommerce_admin) "
      "VALUES ('SHOP', 'Shop', $1, true)",
      shop.first);
  a = get("/analytics", shop.second);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(a.json.at("data").at("kpis").is_object());
  a = get("/summary", shop.second);
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.message, kForbidden);
  // An ordinary buyer fails the application gate.
  a = get("/analytics", bearer_[Who::kBuyer]);
  EXPECT_EQ(a.status, 403);

  // Rendering answers every method; the engine's health GET only.
  for (const char* method : {"PUT", "PATCH", "DELETE"}) {
    for (const char* path : {"/render", "/preview"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      const RouteAnswer r = get(path, bearer_[Who::kStaff], method);
      EXPECT_FALSE(RouterMiss(r)) << r.body;
      EXPECT_NE(r.status, 401);
      EXPECT_NE(r.status, 403);
    }
  }
  EXPECT_EQ(get("/health", bearer_[Who::kStaff], "POST").status, 405);
}

}  // namespace
}  // namespace app
