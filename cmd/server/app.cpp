#include "cmd/server/app.hpp"

#include "cmd/server/accounting_wiring.hpp"
#include "cmd/server/auth_wiring.hpp"
#include "cmd/server/background.hpp"
#include "cmd/server/kvseq.hpp"
#include "internal/catalog/routes.hpp"
#include "internal/finance/invoices/service.hpp"
#include "internal/inventory/counts/handler.hpp"
#include "internal/inventory/ledger/handler.hpp"
#include "internal/inventory/transfers/handler.hpp"
#include "internal/partners/handler.hpp"
#include "internal/partners/loginhooks.hpp"
#include "internal/partners/repository.hpp"
#include "internal/partners/service.hpp"
#include "internal/sales/fulfilment/handler.hpp"
#include "internal/sales/gateway/handler.hpp"
#include "internal/sales/orders/handler.hpp"
#include "internal/sales/pos/handler.hpp"
#include "internal/sales/storefront/handler.hpp"
#include "internal/sales/store.hpp"
#include "internal/sales/returns/handler.hpp"
#include "internal/sales/vouchers/handler.hpp"
#include "internal/warehouses/handler.hpp"

#include "cmd/server/adapters_identity.hpp"
#include "cmd/server/business_adapters.hpp"
#include "cmd/server/cart_wiring.hpp"
#include "cmd/server/cashier_wiring.hpp"
#include "cmd/server/confirm_cascade.hpp"
#include "cmd/server/deposits_wiring.hpp"
#include "cmd/server/distribution_wiring.hpp"
#include "cmd/server/employee_lookup.hpp"
#include "cmd/server/finance_wiring.hpp"
#include "cmd/server/foundation_routes.hpp"
#include "cmd/server/galon_wiring.hpp"
#include "cmd/server/gateway_wiring.hpp"
#include "cmd/server/hr_wiring.hpp"
#include "cmd/server/metrics_wiring.hpp"
#include "cmd/server/membership_wiring.hpp"
#include "cmd/server/pos_wiring.hpp"
#include "cmd/server/purchasing_wiring.hpp"
#include "cmd/server/push_wiring.hpp"
#include "cmd/server/report_lane.hpp"
#include "cmd/server/reports_wiring.hpp"
#include "cmd/server/returns_wiring.hpp"
#include "cmd/server/routes.hpp"
#include "cmd/server/sales_wiring.hpp"
#include "cmd/server/shared_state.hpp"
#include "cmd/server/tickets_wiring.hpp"
#include "cmd/server/tracking_wiring.hpp"
#include "cmd/server/upload_identity.hpp"
#include "internal/account/handler.hpp"
#include "internal/auth/matrix.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/service.hpp"
#include "internal/dbmigrate/dbmigrate.hpp"
#include "internal/health/health.hpp"
#include "internal/mailer/mailer.hpp"
#include "internal/notifications/notifications.hpp"
#include "internal/settings/settings.hpp"
#include "internal/system/activity/handler.hpp"
#include "internal/system/activity/middleware.hpp"
#include "internal/system/http.hpp"
#include "internal/system/stores/handler.hpp"
#include "internal/system/users/handler.hpp"
#include "pkg/cache/cache.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/middleware/inputcheck.hpp"
#include "pkg/middleware/clientip.hpp"
#include "pkg/middleware/metrics.hpp"
#include "pkg/middleware/middleware.hpp"
#include "pkg/redis/redis.hpp"
#include "pkg/storage/storage.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace app {

namespace {

// A batch small enough to hold its locks briefly; batches follow until the
// backlog is gone.
constexpr int64_t kCleanupBatch = 1000;
constexpr auto kCleanupEvery = std::chrono::minutes(10);
constexpr auto kCleanupFirst = std::chrono::seconds(30);

// Deletes the idempotency records older than IDEMPOTENCY_TTL_HOURS, a bounded
// batch at a time, soon after start and then every few minutes.
void StartIdempotencyCleanup(BackgroundTasks& tasks, std::shared_ptr<database::Pool> pool,
                             const config::Config& cfg, std::shared_ptr<const logger::Logger> log) {
  // As the guard's lifetime: 24 hours unless set.
  const int64_t ttl_hours = cfg.IdempotencyTTLHours > 0
                                ? std::min<int64_t>(cfg.IdempotencyTTLHours, 24 * 365 * 100)
                                : 24;
  tasks.Start([pool = std::move(pool), log = std::move(log),
               age = std::chrono::seconds(ttl_hours * 3600)](std::stop_token stop) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kCleanupFirst);
    while (SleepUnlessStopped(wait, stop)) {
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(kCleanupEvery);
      try {
        int64_t deleted = 0;
        do {
          deleted = middleware::DeleteExpiredIdemRecords(*pool, age, kCleanupBatch);
        } while (deleted == kCleanupBatch && !stop.stop_requested());
      } catch (const std::exception& e) {
        if (log) log->Warn("idempotency_cleanup", {{"err", boost::json::string(e.what())}});
      }
    }
  });
}

}  // namespace

void Migrate(database::Pool& pool, const logger::Logger& log) { dbmigrate::Run(pool, log); }

namespace {

// The global chain, outermost first; the edge check of every value's text
// and of a body's size in values comes last, right before the routes. Then
// the liveness probe, which answers in every mode.
httpserver::Group& StartRouter(httpserver::Router& router, const Resources& res) {
  const auto& cfg = res.cfg;
  // Outermost, so that the duration covers every layer and every answer.
  if (!cfg.MetricsAddr.empty()) router.Use(middleware::RequestMetrics);
  router.Use(middleware::RequestID);
  router.Use(middleware::Logging(
      res.log, {.lines = middleware::ParseAccessLines(cfg.AccessLog).value_or(middleware::AccessLines::kAll),
                .slow_after = std::chrono::milliseconds(std::max<int64_t>(cfg.SlowRequestMs, 0)),
                .client_ip = middleware::NewClientIPFunc(cfg.TrustedProxies),
                .user_id = SignedInUserID()}));
  router.Use(middleware::Recovery);
  router.Use(middleware::SecurityHeaders);
  router.Use(middleware::BodyLimit(cfg.BodySizeLimitBytes));
  router.Use(middleware::CORS(cfg.CORSOrigins));
  router.Use(middleware::InputCheck);
  auto& root = router.Root();
  root.Get("/health", health::Liveness(cfg.AppEnv.empty() ? "unknown" : cfg.AppEnv), {},
           {.inline_handler = true});
  return root;
}

}  // namespace

std::shared_ptr<const httpserver::Router> BuildWaitingRouter(const Resources& res) {
  auto router = std::make_shared<httpserver::Router>();
  auto& root = StartRouter(*router, res);
  // Not ready while the database is away, nor once it answers until the
  // migrations have run and the routes are built.
  root.Get("/ready", health::Readiness(
                        {res.pool, res.redis, [] { return false; }, {}, res.cfg.ReadyRequiresRedis}));
  MountDocs(root, res.cfg.OpenAPIPath);
  // Every other path, the API's routes among them, is refused as an outage
  // (never 404: the route may well exist) until the real table replaces this one.
  const httpserver::Handler refuse = [](httpserver::Request& req, httpserver::Response& res) {
    httpresponse::Outage(res, req.request_id, errors::Error(database::ErrConnection));
  };
  for (const char* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    root.Handle(method, "/*", refuse, {}, {.inline_handler = true});
  }
  return router;
}

namespace {

// ---- the domains, in the order BuildRouter wires them ----

// The readiness probe with what it watches (the schema, the reports
// replica), the metrics' sources, and the reference pages. The heavy reads'
// lane, on the standby of REPORTS_DATABASE_URL when set; none without a pool.
std::shared_ptr<const ReportLane> MountProbes(httpserver::Group& root, const Resources& res) {
  const auto& cfg = res.cfg;
  std::shared_ptr<const ReportLane> lane;
  if (res.pool) {
    lane = std::make_shared<const ReportLane>(res.pool, ReportLaneSettingsOf(cfg),
                                              cfg.ReportsDatabaseURL, res.log);
  }
  health::Dependencies ready{res.pool, res.redis, {}, {}, cfg.ReadyRequiresRedis};
  if (res.pool) {
    auto schema = std::make_shared<dbmigrate::SchemaCheck>(res.pool, res.log, dbmigrate::RequiredObjects());
    ready.SchemaComplete = [schema] { return schema->Complete(); };
  }
  if (lane) ready.ReportsReplica = [lane] { return lane->ReplicaState(); };
  const bool metered = !cfg.MetricsAddr.empty();
  if (metered) {
    if (res.pool) ExposePool("main", res.pool);
    if (res.redis) ExposeRedis(res.redis);
  }
  if (metered && lane) {
    ExposePool("report", lane->pool());
    ExposeGate("report_lane_long", lane->long_gate());
    ExposeGate("report_lane_short", lane->short_gate());
    ExposeStandby([weak = std::weak_ptr<const ReportLane>(lane)]() -> std::optional<database::StandbyStatus> {
      const auto l = weak.lock();
      return l ? l->ReplicaStatus() : std::nullopt;
    });
  }
  root.Get("/ready", health::Readiness(std::move(ready)));
  MountDocs(root, cfg.OpenAPIPath);
  MountDocsViewer(root, cfg.DocsViewerDir);
  return lane;
}

// What every domain below is built over.
struct Shared {
  const Resources& res;
  const config::Config& cfg;
  std::shared_ptr<const KVSeq> seq;  // the shared counter table
  bool metered = false;              // METRICS_ADDR set
  timeutil::BusinessClock Clock() const { return timeutil::BusinessClock(cfg.Timezone()); }
  SeqPort Seq() const { return SequencePort(seq); }
};

// Identity: every authenticated group installs one middleware, which also
// loads the caller's store scope; one mailer for the sign-in flows and the
// support tickets (SMTP when a host is configured, otherwise the log).
struct Identity {
  std::shared_ptr<auth::Repository> users;
  std::shared_ptr<const auth::Service> tokens;
  httpserver::Middleware authenticated;
  httpserver::Middleware optional_auth;
  std::shared_ptr<const mailer::Mailer> mail;
  AuthHandlers sign_in;  // the /auth flows with the account summary's resolvers
};

Identity BuildIdentity(const Shared& s) {
  Identity id;
  id.users = std::make_shared<auth::Repository>(s.res.pool);
  id.tokens = std::make_shared<const auth::Service>(
      id.users, s.Clock(), std::chrono::hours(s.cfg.EffectiveTokenTTLHours()));
  id.authenticated =
      auth::Middleware(id.tokens, {auth::ScopeMiddleware(auth::StoreScopeLoader(s.res.pool))});
  id.optional_auth = auth::OptionalMiddleware(id.tokens);
  id.mail = mailer::New(s.cfg, s.res.log);
  AuthDeps account;
  account.pool = s.res.pool;
  account.tokens = id.tokens;
  account.mailer = id.mail;
  account.storefront_url = s.cfg.B2BBaseURL;
  id.sign_in = BuildAuth(account);
  return id;
}

// The shared guards and the upload routes (built early: the activity log
// shares their client address). Who may read a payment proof is finance's
// to say: its authorizer is installed once finance is built.
Foundation BuildGuards(const Shared& s, const Identity& id,
                       std::shared_ptr<storage::Store> uploads) {
  FoundationInputs in;
  in.cfg = &s.cfg;
  in.redis = s.res.redis;
  in.pool = s.res.pool;
  in.store = std::move(uploads);
  in.user_id = SignedInUserID();
  in.caller = SignedInCaller();
  in.token_authenticator = UploadTokenAuthenticator(id.tokens);
  return BuildFoundation(in);
}

// Administration (users with the token revoker of password changes, stores,
// the activity log), the role matrix, the notification bell computed from
// live data on each request, and the buyers' addresses.
struct Administration {
  std::vector<std::function<void(httpserver::Group&)>> routes;
  httpserver::Middleware activity_log;
  std::shared_ptr<const notifications::Handler> notifications;
  std::shared_ptr<const account::Handler> addresses;
};

Administration BuildAdministration(const Shared& s, const Identity& id, const Foundation& guards) {
  const auto& pool = s.res.pool;
  // The role matrix: loaded now, rebuilt here after each committed grant,
  // revoke, role rename or role delete, and after any other process's (the
  // shared-state watch).
  sysadmin::MatrixChangeHook reload_matrix = ReloadRoleMatrix(pool, s.res.log);
  reload_matrix();
  auto users = std::make_shared<sysadmin::UserService>(
      std::make_shared<sysadmin::UserRepository>(pool),
      sysadmin::UserHooks{RevokeUserTokens(id.users, s.res.log), reload_matrix});
  auto stores = std::make_shared<sysadmin::StoreService>(
      std::make_shared<sysadmin::StoreRepository>(pool));
  auto activity = std::make_shared<sysadmin::ActivityRepository>(pool);
  auto notices = std::make_shared<notifications::Service>(notifications::NewProvider(pool));

  Administration a;
  a.addresses = account::NewHandler(
      std::make_shared<account::Service>(std::make_shared<account::Repository>(pool)));
  a.activity_log =
      sysadmin::ActivityLogMiddleware(activity, guards.client_ip, sysadmin::DefaultSkipList());
  a.routes = {sysadmin::RoutesOf(sysadmin::UserHandler(users)),
              sysadmin::RoutesOf(sysadmin::StoreHandler(stores)),
              sysadmin::RoutesOf(sysadmin::ActivityHandler(
                  std::make_shared<const sysadmin::ActivityService>(activity)))};
  a.notifications = std::make_shared<const notifications::Handler>(notices);
  return a;
}

// Catalog, partners, memberships and line pricing; warehouses and the
// stock: the ledger, counts and transfers (which change stock through the
// ledger's writer). The codes come from the shared counter table.
struct Goods {
  std::shared_ptr<const catalog::Handler> catalog;
  std::shared_ptr<const partners::Handler> partners;
  membership::Built memberships;
  // Its sales port is what the sales core prices lines with.
  BuiltPricing pricing;
  std::shared_ptr<const warehouses::Handler> warehouses;
  inventory::Built inventory;
  // Their adjustment journal is installed with accounting.
  inventory::BuiltOpnames opnames;
  inventory::BuiltTransfers transfers;
};

Goods BuildGoods(const Shared& s) {
  const auto& pool = s.res.pool;
  Goods g;
  g.catalog = catalog::Build(pool, catalog::SeqFrom(s.Seq()), s.Clock());
  auto partners_service = std::make_shared<partners::Service>(
      std::make_shared<partners::Repository>(pool), s.Seq(),
      partners::CustomerLoginHooks{partners::DeactivateCustomerUser(),
                                   partners::PurgeCustomerTokens()});
  g.partners = std::make_shared<const partners::Handler>(partners_service);
  g.memberships = BuildMemberships(pool, s.seq, s.Clock());
  g.pricing = BuildPricing(pool);
  g.warehouses = warehouses::Build(pool, s.Seq(), s.Clock());
  g.inventory =
      inventory::Build(pool, SequenceBlockPort(s.seq), s.Clock(), s.cfg.AllowNegativeStock);
  g.opnames = inventory::BuildOpnames(pool, g.inventory.service, g.inventory.store, s.Seq(),
                                      s.Clock());
  g.transfers =
      inventory::BuildTransfers(g.inventory.service, g.inventory.store, s.Seq(), s.Clock());
  return g;
}

// Sales: the shared rules every flow holds, built once (the shared
// counters, the business clock, the negative-stock switch inventory also
// received and the pricing port), and its flows over them; the handlers
// hold storefront buyers to the customer of their user.
struct SalesFlows {
  std::shared_ptr<sales::Repository> store;
  std::shared_ptr<sales::vouchers::Service> vouchers;
  std::shared_ptr<sales::Core> core;
  // The order flow: entry, approval and the reads every other flow uses.
  std::shared_ptr<sales::orders::Service> orders;
  std::shared_ptr<sales::orders::Handler> orders_handler;
  std::shared_ptr<sales::fulfilment::Service> fulfilment;
  std::shared_ptr<sales::fulfilment::Handler> fulfilment_handler;
  std::shared_ptr<sales::gateway::Service> gateway;
  std::shared_ptr<sales::pos::Service> pos;
  std::shared_ptr<sales::storefront::Service> storefront;
  std::shared_ptr<sales::returns::Service> returns;
  std::shared_ptr<sales::returns::Handler> returns_handler;
};

sales::CustomerResolver SalesCustomers(std::shared_ptr<sales::Repository> store) {
  return [resolve = CustomerByUserResolver(
              [store](int64_t user_id) { return store->CustomerByUserID(nullptr, user_id); },
              sales::ErrNotFound)](const sales::Context& ctx,
                                   int64_t user_id) -> std::optional<int64_t> {
    const CustomerMatch match = resolve(CallContext{ctx.user ? ctx.user->id : 0}, user_id);
    if (!match.found) return std::nullopt;
    return match.id;
  };
}

SalesFlows BuildSales(const Shared& s, const Goods& goods, const BuiltCashier& cashier) {
  SalesFlows x;
  x.store = std::make_shared<sales::Repository>(s.res.pool);
  x.vouchers = BuildSalesVouchers(x.store, s.seq, s.Clock());
  x.core = BuildSalesCore(x.store, s.seq, s.Clock(), s.cfg.AllowNegativeStock,
                          goods.pricing.sales_prices, x.vouchers);
  const sales::CustomerResolver customers = SalesCustomers(x.store);
  x.orders = std::make_shared<sales::orders::Service>(x.core);
  x.orders_handler = std::make_shared<sales::orders::Handler>(x.orders);
  x.orders_handler->WithCustomerResolver(customers);
  // Fulfilment reads its orders back, and its status route approves and
  // cancels, through the order flow.
  x.fulfilment = std::make_shared<sales::fulfilment::Service>(x.core, x.orders);
  x.fulfilment_handler = std::make_shared<sales::fulfilment::Handler>(x.fulfilment, x.orders);
  x.fulfilment_handler->WithCustomerResolver(customers);
  x.gateway = std::make_shared<sales::gateway::Service>(x.core);
  // The till reads its sales back through the order flow, charges QRIS
  // through the gateway and holds each sale to its cashier's open shift.
  x.pos = std::make_shared<sales::pos::Service>(x.core, x.orders, x.gateway,
                                                TillPortsOf(cashier));
  if (s.metered) {
    auto checkout_gate = std::make_shared<fiber::Gate>(sales::pos::kCheckoutsAtOnce);
    x.pos->WithCheckoutGate(checkout_gate);
    ExposeGate("till_checkout", checkout_gate);
  }
  x.storefront = std::make_shared<sales::storefront::Service>(x.core, x.orders);
  // Returns and the received-goods proof read orders through the order flow;
  // a cash refund leaves the till's drawer.
  x.returns = std::make_shared<sales::returns::Service>(x.store, SalesSeq(s.seq), s.Clock(),
                                                        x.orders, cashier.till);
  x.returns_handler = std::make_shared<sales::returns::Handler>(x.returns);
  x.returns_handler->WithCustomerResolver(customers);
  return x;
}

// Finance (invoices and payments), warehouse deposits, collection sheets
// (filed by dispatch, paid through finance, their cash followed into the
// deposits) and distribution (delivery orders; shipments take their stock
// out through the ledger and keep proofs in the upload store).
struct Money {
  BuiltFinance finance;
  BuiltDeposits deposits;
  BuiltLHPP sheets;
  BuiltDistribution delivery;
};

Money BuildMoney(const Shared& s, const Goods& goods, const SalesFlows& flows,
                 const Foundation& guards, std::shared_ptr<storage::Store> uploads) {
  const auto& pool = s.res.pool;
  Money m;
  m.finance = BuildFinance(pool, s.seq, s.Clock(), flows.store, uploads);
  guards.uploads->WithProofAuthorizer(FinanceProofAuthorizer(m.finance.service));
  m.deposits = BuildDeposits(pool, s.seq, s.Clock());
  m.sheets = BuildLHPPViews(pool, s.seq, m.finance.service, m.deposits.service);
  m.delivery = BuildDistribution(
      pool, s.seq, s.Clock(), flows.store,
      {s.cfg.AllowNegativeStock,
       ShipmentLedgerOverInventory(s.seq, s.cfg.TimezoneName(), goods.inventory.service),
       std::move(uploads)},
      m.sheets.service);
  return m;
}

// Each sales flow's stock movements through the inventory ledger: a
// cancelled pos or storefront order's stock back, a return's good goods
// back on hand, a till sale's and a storefront checkout's stock out, a
// till void's stock back.
void WireSalesLedgers(const Shared& s, const Goods& goods, const SalesFlows& flows) {
  const std::string tz = s.cfg.TimezoneName();
  InstallCancelLedger(*flows.orders, s.seq, tz, goods.inventory.service);
  InstallReturnLedger(*flows.returns, s.seq, tz, goods.inventory.service);
  InstallPOSLedger(*flows.pos, s.seq, tz);
  InstallCancelLedger(*flows.pos, s.seq, tz, goods.inventory.service);
  InstallPOSLedger(*flows.storefront, s.seq, tz, goods.inventory.service);
}

// The confirm hook: invoice, delivery order and points, once on the rules
// every flow shares (approval, the till, the storefront payment and the
// gateway settlement all run it). The replay runs once, shortly after
// start, as background work that shut-down stops between two orders. The
// sales person of an order: the employee of the signed-in user, found or
// made on a connection of its own.
void WireConfirmCascade(const Shared& s, const Goods& goods, const SalesFlows& flows,
                        const Money& money) {
  CascadeDeps cascade;
  cascade.sales = flows.orders;
  cascade.pool = s.res.pool;
  cascade.membership = MembershipCascadePort(goods.memberships.service);
  // A till sale that earns no points is stored settled by the same rule.
  flows.pos->WithNoPointsRule(NoPointsOnConfirm(cascade.membership));
  cascade.create_invoice = FinanceInvoicePort(money.finance.service);
  cascade.invoice_takes = &finance::InvoiceService::Invoiceable;
  cascade.create_delivery_order = DistributionDeliveryOrderPort(money.delivery.service);
  // The till writes the delivery order the hook would make in its own commit.
  flows.pos->WithSaleDelivery(SaleDeliveryOverDistribution(money.delivery.service));
  sales::ConfirmHook on_confirm = OrderConfirmCascade(std::move(cascade));
  flows.core->WithOnConfirm(on_confirm);
  if (s.res.background) {
    StartConfirmCascadeBackfill(*s.res.background, s.res.pool, std::move(on_confirm),
                                SleepFor(std::chrono::seconds(2)));
  }
  flows.orders->WithEmployeeLookup(
      SalesEmployeeLookup(std::make_shared<hr::Repository>(s.res.pool), s.res.pool));
}

// The payment gateway's settings, and its notification webhook on the root
// router (global middleware only) at the gateway's two older paths.
std::shared_ptr<const sales::gateway::Handler> MountGateway(httpserver::Group& root,
                                                            const Shared& s,
                                                            const SalesFlows& flows) {
  flows.gateway->WithMidtrans(MidtransSettings(s.cfg));
  flows.gateway->WithSnapSweepToken(s.cfg.MidtransSweepToken);
  auto handler = std::make_shared<const sales::gateway::Handler>(flows.gateway);
  MountMidtransNotifications(root, handler,
                             {"/midtrans/notifications", "/api/midtrans/notifications"});
  return handler;
}

// Each process follows the changes that any process makes to what it keeps
// in memory: the role matrix and the settings document. Old idempotency
// records are deleted in batches.
void StartSharedWork(const Shared& s, const std::shared_ptr<settings::Handler>& settings) {
  if (!s.res.background) return;
  StartIdempotencyCleanup(*s.res.background, s.res.pool, s.cfg, s.res.log);
  SharedStateWatch watch;
  watch.db = s.res.pool->config();
  watch.interval = std::chrono::seconds(s.cfg.SharedStateCheckSeconds);
  watch.log = s.res.log;
  watch.states.push_back({"role_matrix", [log = s.res.log](database::DBTX& db) {
                            return auth::ReloadRoleMatrix(db, log ? *log : *logger::Default());
                          }});
  watch.states.push_back(
      {"settings", [doc = settings](database::DBTX& db) { return doc->Reload(db); }});
  StartSharedStateWatch(*s.res.background, std::move(watch));
}

// Accounting (the chart, departments and journals; the ledger and the trial
// balance over the heavy reads' lane), the reports (the print templates with
// their built-in definitions, the rendering proxy and the report features,
// each shared by its requests, with the dashboard cache when Redis is
// there), and the journals that counts and purchasing post.
void BuildBooks(APIDeps& api, const Shared& s, const std::shared_ptr<const ReportLane>& lane,
                const BuiltAccounting& accounting, const Goods& goods, const SalesFlows& flows,
                const Money& money, const BuiltPurchasing& purchasing) {
  api.accounting = accounting.handlers;
  api.reports.lane = lane;
  api.accounting.ledger = BuildLedger(lane->pool());
  api.reports.accounting = api.accounting.ledger;
  api.reports.templates = BuildReportTemplates(s.res.pool);
  api.reports.proxy = BuildReportProxy(
      s.cfg, {api.reports.templates, money.finance.service, purchasing.orders, flows.store,
              money.delivery.service, s.res.log, purchasing.payables});
  BuildReportFeatures(api.reports, s.res.pool, s.Clock(),
                      s.res.redis ? cache::New(s.res.redis) : nullptr);
  InstallOpnameJournal(*goods.opnames.service, accounting.journals);
  InstallPurchasingJournals(*purchasing.payables, accounting.journals);
}

// The galon depot: prices from the settings document, the sale journal
// through accounting inside the completion's transaction, QRIS over the
// sales gateway.
std::shared_ptr<const galon::Handler> BuildGalonDepot(
    const Shared& s, const std::shared_ptr<settings::Handler>& settings,
    const BuiltAccounting& accounting, const SalesFlows& flows) {
  GalonInputs in;
  in.pool = s.res.pool;
  in.seq = s.seq;
  in.loc = s.Clock();
  in.prices = GalonPriceList(settings);
  in.accounting = accounting.journals;
  in.qris = std::make_shared<const GalonQRISAdapter>(GalonQRISOverSales(flows.gateway));
  auto handler = BuildGalon(in).handler;
  CheckGalonAccounts(*s.res.pool, *s.res.log);
  return handler;
}

}  // namespace

std::shared_ptr<const httpserver::Router> BuildRouter(const Resources& res) {
  auto router = std::make_shared<httpserver::Router>();
  const auto& cfg = res.cfg;
  // 1-2. The global chain and what answers with or without a database.
  auto& root = StartRouter(*router, res);
  const std::shared_ptr<const ReportLane> lane = MountProbes(root, res);
  // 3. Health-only mode.
  if (!res.pool) return router;

  const Shared s{res, cfg, std::make_shared<const KVSeq>(res.pool), !cfg.MetricsAddr.empty()};
  const Identity id = BuildIdentity(s);
  const std::shared_ptr<storage::Store> uploads =
      res.store ? res.store : storage::Local::New(cfg.UploadDir);
  const Foundation guards = BuildGuards(s, id, uploads);
  const Administration admin = BuildAdministration(s, id, guards);
  const Goods goods = BuildGoods(s);
  // Cashier shifts; their repository is also the till's shift guard and the
  // refund drawer of the till and of returns.
  const BuiltCashier cashier = BuildCashier(res.pool, s.seq, s.Clock());
  const SalesFlows flows = BuildSales(s, goods, cashier);
  const Money money = BuildMoney(s, goods, flows, guards, uploads);
  WireSalesLedgers(s, goods, flows);
  WireConfirmCascade(s, goods, flows, money);
  // Purchase orders and payables; their journals wait for accounting.
  const BuiltPurchasing purchasing = BuildPurchasing(res.pool, s.seq, s.Clock());
  auto gateway = MountGateway(root, s, flows);
  // Files outside the API prefix, with optional authentication.
  MountFileRoute(root, guards, id.optional_auth);

  // The API group, last.
  APIDeps api;
  api.cfg = &cfg;
  api.pool = res.pool;
  api.foundation = &guards;
  api.auth = id.authenticated;
  api.optional_auth = id.optional_auth;
  api.activity_log = admin.activity_log;
  api.sign_in = id.sign_in;
  api.administration = admin.routes;
  api.addresses = admin.addresses;
  api.notifications = admin.notifications;
  api.catalog = goods.catalog;
  api.partners = goods.partners;
  api.warehouses = goods.warehouses;
  api.inventory = goods.inventory.handler;
  api.opnames = goods.opnames.handler;
  api.transfers = goods.transfers.handler;
  api.sales = flows.orders_handler;
  api.fulfilment = flows.fulfilment_handler;
  api.pos = std::make_shared<const sales::pos::Handler>(flows.pos);
  api.gateway = gateway;
  api.storefront = std::make_shared<const sales::storefront::Handler>(flows.storefront);
  api.sales_returns = flows.returns_handler;
  api.sales_vouchers = std::make_shared<sales::vouchers::Handler>(flows.vouchers);
  const BuiltAccounting accounting = BuildAccounting(res.pool, s.seq, s.Clock());
  BuildBooks(api, s, lane, accounting, goods, flows, money, purchasing);
  // The settings document, built before the galon depot that prices from it.
  api.settings = settings::NewHandler(res.pool);
  api.galon = BuildGalonDepot(s, api.settings, accounting, flows);
  StartSharedWork(s, api.settings);
  api.memberships = goods.memberships.handler;
  api.cashier = cashier.handler;
  api.finance = money.finance.handlers;
  api.purchasing = purchasing.handlers;
  // Push: one service for the cart's new-order notice, the order-status
  // notices of fulfilment, and the /notifications routes.
  std::shared_ptr<const push::Service> push_service = BuildPush(cfg, res.pool, res.log);
  flows.fulfilment->WithOnStatusChange(OrderStatusPushNotifier(push_service, res.pool));
  api.push = std::make_shared<const push::Handler>(push_service);
  // Support tickets with their e-mail notices through the shared mailer.
  api.tickets = BuildTickets(cfg, res.pool, id.mail, res.log);
  api.distribution = money.delivery.handler;
  api.hr = BuildHR(res.pool, s.seq, s.Clock(), accounting.journals).handler;
  api.deposits = money.deposits.handler;
  api.lhpp = money.sheets.handler;
  api.tracking = BuildTracking(res.pool, res.redis);
  api.geo = BuildGeo(cfg);
  // The storefront cart: priced for the buyer's customer, checked out through
  // the sales storefront checkout, the staff told by push.
  api.cart = BuildCart(
                 res.pool,
                 [store = flows.store](int64_t user_id) {
                   return store->CustomerByUserID(nullptr, user_id);
                 },
                 goods.pricing.service, flows.storefront, push_service)
                 .handler;
  MountAPI(root, api);
  return router;
}

}  // namespace app
