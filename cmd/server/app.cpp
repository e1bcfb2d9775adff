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

std::shared_ptr<const httpserver::Router> BuildRouter(const Resources& res) {
  auto router = std::make_shared<httpserver::Router>();
  const auto& cfg = res.cfg;

  // 1-2. The global chain and what answers with or without a database.
  auto& root = StartRouter(*router, res);
  // The heavy reads' lane, on the standby of REPORTS_DATABASE_URL when set.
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

  // 3. Health-only mode.
  if (!res.pool) return router;

  // 4. Identity: every authenticated group installs this one middleware, which
  //    also loads the caller's store scope.
  auto identity = std::make_shared<auth::Repository>(res.pool);
  auto auth_service =
      std::make_shared<const auth::Service>(identity, timeutil::BusinessClock(cfg.Timezone()),
                                            std::chrono::hours(cfg.EffectiveTokenTTLHours()));
  httpserver::Middleware authenticated =
      auth::Middleware(auth_service, {auth::ScopeMiddleware(auth::StoreScopeLoader(res.pool))});
  httpserver::Middleware optional_auth = auth::OptionalMiddleware(auth_service);

  // 5. One mailer for the sign-in flows and the support tickets: SMTP
  //    when a host is configured, otherwise the log.
  std::shared_ptr<const mailer::Mailer> mail = mailer::New(cfg, res.log);

  // The sign-in flows (/auth) with the store and customer resolvers of the
  // account summary.
  AuthDeps account_deps;
  account_deps.pool = res.pool;
  account_deps.tokens = auth_service;
  account_deps.mailer = mail;
  account_deps.storefront_url = cfg.B2BBaseURL;
  const AuthHandlers sign_in = BuildAuth(account_deps);

  // 20 (built early: the activity log shares its client address). The shared
  //    guards and the upload routes. Who may read a payment proof is finance's
  //    to say: its authorizer is installed once finance is built.
  FoundationInputs fin;
  fin.cfg = &cfg;
  fin.redis = res.redis;
  fin.pool = res.pool;
  fin.store = res.store ? res.store : storage::Local::New(cfg.UploadDir);
  fin.user_id = SignedInUserID();
  fin.caller = SignedInCaller();
  fin.token_authenticator = UploadTokenAuthenticator(auth_service);
  const Foundation foundation = BuildFoundation(fin);

  // 16. Administration, with the token revoker of password changes and the
  //     notification list computed from live data on each request.
  auto admin = std::make_shared<sysadmin::UserService>(
      std::make_shared<sysadmin::UserRepository>(res.pool));
  auto store_admin = std::make_shared<sysadmin::StoreService>(
      std::make_shared<sysadmin::StoreRepository>(res.pool));
  auto activity_store = std::make_shared<sysadmin::ActivityRepository>(res.pool);
  admin->WithTokenRevoker(RevokeUserTokens(identity, res.log));
  auto notices = std::make_shared<notifications::Service>();
  notices->WithProvider(notifications::NewProvider(res.pool));

  // 17. The role matrix: loaded now, rebuilt here after each committed grant,
  //     revoke, role rename or role delete, and after any other process's
  //     (the shared-state watch below).
  sysadmin::MatrixChangeHook reload_matrix = ReloadRoleMatrix(res.pool, res.log);
  reload_matrix();
  admin->SetOnMatrixChange(reload_matrix);

  // 18. Buyers' addresses.
  auto addresses = account::NewHandler(
      std::make_shared<account::Service>(std::make_shared<account::Repository>(res.pool)));

  // 19. The activity log, writing through its repository.
  httpserver::Middleware activity_log = sysadmin::ActivityLogMiddleware(
      activity_store, foundation.client_ip, sysadmin::DefaultSkipList());

  // Catalog and partners draw their codes from the shared counter table.
  auto kv_seq = std::make_shared<const KVSeq>(res.pool);
  auto catalog_handler = catalog::Build(
      res.pool,
      catalog::SeqFrom([kv_seq](std::string_view key, date::year_month_day bucket,
                                database::DBTX* tx) { return kv_seq->Sequence(key, bucket, tx); }),
      timeutil::BusinessClock(cfg.Timezone()));
  auto partners_service = std::make_shared<partners::Service>(
      std::make_shared<partners::Repository>(res.pool),
      [kv_seq](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
        return kv_seq->Sequence(key, bucket, tx);
      });
  partners_service->WithOnCustomerDeactivated(partners::DeactivateCustomerUser())
      .WithOnCustomerPasswordReset(partners::PurgeCustomerTokens());

  // Memberships, loyalty points and the tier catalogue.
  const membership::Built memberships =
      BuildMemberships(res.pool, kv_seq, timeutil::BusinessClock(cfg.Timezone()));

  // Line pricing with both membership hooks. Its sales port is what the sales
  // service installs with WithPricing; nothing prices lines before that.
  const BuiltPricing pricing = BuildPricing(res.pool);

  // Warehouses and the stock ledger.
  auto seq_port = [kv_seq](std::string_view key, date::year_month_day bucket, database::DBTX* tx) {
    return kv_seq->Sequence(key, bucket, tx);
  };
  auto warehouses_handler =
      warehouses::Build(res.pool, seq_port, timeutil::BusinessClock(cfg.Timezone()));
  inventory::Built inventory =
      inventory::Build(res.pool, SequenceBlockPort(kv_seq), timeutil::BusinessClock(cfg.Timezone()),
                       cfg.AllowNegativeStock);
  // Stock counts; their adjustment journal is installed with accounting below.
  // Counts and transfers change stock through the ledger's writer.
  inventory::BuiltOpnames opnames =
      inventory::BuildOpnames(res.pool, inventory.service, inventory.store, seq_port,
                              timeutil::BusinessClock(cfg.Timezone()));
  inventory::BuiltTransfers transfers = inventory::BuildTransfers(
      inventory.service, inventory.store, seq_port, timeutil::BusinessClock(cfg.Timezone()));

  // Sales: the shared rules every flow holds, built and configured once here
  // (the shared counters, the business clock, the negative-stock switch
  // inventory also received and the pricing port); the handlers hold
  // storefront buyers to the customer of their user.
  auto sales_store = std::make_shared<sales::Repository>(res.pool);
  auto sales_vouchers =
      BuildSalesVouchers(sales_store, kv_seq, timeutil::BusinessClock(cfg.Timezone()));
  std::shared_ptr<sales::Core> sales_core =
      BuildSalesCore(sales_store, kv_seq, timeutil::BusinessClock(cfg.Timezone()),
                     cfg.AllowNegativeStock, pricing.sales_prices, sales_vouchers);
  const sales::CustomerResolver sales_customers =
      [resolve = CustomerByUserResolver(
           [sales_store](int64_t user_id) {
             return sales_store->CustomerByUserID(nullptr, user_id);
           },
           sales::ErrNotFound)](const sales::Context& ctx,
                                int64_t user_id) -> std::optional<int64_t> {
        const CustomerMatch match = resolve(CallContext{ctx.user ? ctx.user->id : 0}, user_id);
        if (!match.found) return std::nullopt;
        return match.id;
      };
  // The order flow: entry, approval and the reads every other flow uses.
  auto sales_orders = std::make_shared<sales::orders::Service>(sales_core);
  auto sales_handler = std::make_shared<sales::orders::Handler>(sales_orders);
  sales_handler->WithCustomerResolver(sales_customers);
  // Fulfilment reads its orders back, and its status route approves and
  // cancels, through the order flow.
  auto sales_fulfilment = std::make_shared<sales::fulfilment::Service>(sales_core, sales_orders);
  auto fulfilment_handler =
      std::make_shared<sales::fulfilment::Handler>(sales_fulfilment, sales_orders);
  fulfilment_handler->WithCustomerResolver(sales_customers);
  // The payment gateway over the same shared rules.
  auto sales_gateway = std::make_shared<sales::gateway::Service>(sales_core);
  // The till reads its sales back through the order flow and charges QRIS
  // through the gateway.
  auto sales_pos = std::make_shared<sales::pos::Service>(sales_core, sales_orders, sales_gateway);
  if (metered) {
    auto checkout_gate = std::make_shared<fiber::Gate>(sales::pos::kCheckoutsAtOnce);
    sales_pos->WithCheckoutGate(checkout_gate);
    ExposeGate("till_checkout", checkout_gate);
  }
  // The storefront checkout reads its orders back through the order flow.
  auto sales_storefront = std::make_shared<sales::storefront::Service>(sales_core, sales_orders);
  // Returns and the received-goods proof read orders through the order flow.
  auto sales_returns = std::make_shared<sales::returns::Service>(
      sales_store, SalesSeq(kv_seq), timeutil::BusinessClock(cfg.Timezone()), sales_orders);
  auto returns_handler = std::make_shared<sales::returns::Handler>(sales_returns);
  returns_handler->WithCustomerResolver(sales_customers);
  // Finance: invoices and payments over the shared counters.
  const BuiltFinance finance =
      BuildFinance(res.pool, kv_seq, timeutil::BusinessClock(cfg.Timezone()), sales_store, fin.store);
  foundation.uploads->WithProofAuthorizer(FinanceProofAuthorizer(finance.service));
  // Distribution: delivery orders over the shared counters; shipments take
  // their stock out through the ledger and keep proofs in the upload store.
  // Collection sheets: filed by dispatch, paid through finance, their cash
  // followed into the warehouse deposits.
  const BuiltDeposits deposits_built =
      BuildDeposits(res.pool, kv_seq, timeutil::BusinessClock(cfg.Timezone()));
  const BuiltLHPP sheets =
      BuildLHPPViews(res.pool, kv_seq, finance.service, deposits_built.service);
  const BuiltDistribution delivery = BuildDistribution(
      res.pool, kv_seq, timeutil::BusinessClock(cfg.Timezone()), sales_store,
      {cfg.AllowNegativeStock,
       ShipmentLedgerOverInventory(kv_seq, cfg.TimezoneName(), inventory.service), fin.store},
      sheets.service);
  // A cancelled pos or storefront order puts its stock back through the ledger.
  InstallCancelLedger(*sales_orders, kv_seq, cfg.TimezoneName(), inventory.service);
  // A return's good goods go back on hand through the return ledger.
  InstallReturnLedger(*sales_returns, kv_seq, cfg.TimezoneName(), inventory.service);
  // A till sale takes its stock out through the ledger.
  InstallPOSLedger(*sales_pos, kv_seq, cfg.TimezoneName());
  InstallCancelLedger(*sales_pos, kv_seq, cfg.TimezoneName(), inventory.service);
  // A storefront checkout takes its stock out through the same ledger.
  InstallPOSLedger(*sales_storefront, kv_seq, cfg.TimezoneName(), inventory.service);
  // The confirm hook: invoice, delivery order and points. Finance, distribution
  // and membership install their ports when they land; until then each step is
  // skipped (the points unclaimed, so the replay credits them later). The
  // replay runs once, shortly after start, as background work that shut-down
  // stops between two orders.
  {
    CascadeDeps cascade;
    cascade.sales = sales_orders;
    cascade.pool = res.pool;
    cascade.membership = MembershipCascadePort(memberships.service);
    // A till sale that earns no points is stored settled by the same rule.
    sales_pos->WithNoPointsRule(NoPointsOnConfirm(cascade.membership));
    cascade.create_invoice = FinanceInvoicePort(finance.service);
    cascade.invoice_takes = &finance::InvoiceService::Invoiceable;
    cascade.create_delivery_order = DistributionDeliveryOrderPort(delivery.service);
    // The till writes the delivery order the hook would make in its own commit.
    sales_pos->WithSaleDelivery(SaleDeliveryOverDistribution(delivery.service));
    sales::ConfirmHook on_confirm = OrderConfirmCascade(std::move(cascade));
    // Once, on the rules every flow shares: approval, the till, the
    // storefront payment and the gateway settlement all run it.
    sales_core->WithOnConfirm(on_confirm);
    if (res.background) {
      StartConfirmCascadeBackfill(*res.background, res.pool, std::move(on_confirm),
                                  SleepFor(std::chrono::seconds(2)));
    }
  }
  // The sales person of an order: the employee of the signed-in user, found
  // or made on a connection of its own.
  sales_orders->WithEmployeeLookup(
      SalesEmployeeLookup(std::make_shared<hr::Repository>(res.pool), res.pool));

  // Cashier shifts; their repository is also the sales till's shift guard and refund drawer.
  auto cashier_handler =
      BuildCashier(res.pool, kv_seq, timeutil::BusinessClock(cfg.Timezone()), *sales_pos,
                   sales_returns.get());

  // Purchasing: purchase orders and payables over the shared counters and the
  // business clock; the journal hooks wait for accounting.
  const BuiltPurchasing purchasing_built =
      BuildPurchasing(res.pool, kv_seq, timeutil::BusinessClock(cfg.Timezone()));

  // The payment gateway: its settings, and the notification webhook on the
  // root router (global middleware only) at the gateway's two older paths.
  sales_gateway->WithMidtrans(MidtransSettings(cfg));
  sales_gateway->WithSnapSweepToken(cfg.MidtransSweepToken);
  auto gateway_handler = std::make_shared<const sales::gateway::Handler>(sales_gateway);
  MountMidtransNotifications(root, gateway_handler,
                             {"/midtrans/notifications", "/api/midtrans/notifications"});

  // 21. Files outside the API prefix, with optional authentication.
  MountFileRoute(root, foundation, optional_auth);

  // 22. The API group, last.
  APIDeps api;
  api.cfg = &cfg;
  api.pool = res.pool;
  api.foundation = &foundation;
  api.auth = authenticated;
  api.optional_auth = optional_auth;
  api.activity_log = activity_log;
  api.sign_in = sign_in;
  api.administration = {
      sysadmin::RoutesOf(sysadmin::UserHandler(admin)),
      sysadmin::RoutesOf(sysadmin::StoreHandler(store_admin)),
      sysadmin::RoutesOf(sysadmin::ActivityHandler(
          std::make_shared<const sysadmin::ActivityService>(activity_store)))};
  api.addresses = addresses;
  api.notifications = std::make_shared<const notifications::Handler>(notices);
  api.catalog = catalog_handler;
  api.partners = std::make_shared<const partners::Handler>(partners_service);
  api.warehouses = warehouses_handler;
  api.inventory = inventory.handler;
  api.opnames = opnames.handler;
  api.transfers = transfers.handler;
  api.sales = sales_handler;
  api.fulfilment = fulfilment_handler;
  api.pos = std::make_shared<const sales::pos::Handler>(sales_pos);
  api.gateway = gateway_handler;
  api.storefront = std::make_shared<const sales::storefront::Handler>(sales_storefront);
  api.sales_returns = returns_handler;
  api.sales_vouchers = std::make_shared<sales::vouchers::Handler>(sales_vouchers);
  const BuiltAccounting accounting_built =
      BuildAccounting(res.pool, kv_seq, timeutil::BusinessClock(cfg.Timezone()));
  api.accounting = accounting_built.handlers;
  // The ledger and the trial balance read over the heavy reads' lane.
  api.reports.lane = lane;
  api.accounting.ledger = BuildLedger(lane->pool());
  // Reports: the trial balance and the print templates with their built-in
  // definitions.
  api.reports.accounting = api.accounting.ledger;
  api.reports.templates = BuildReportTemplates(res.pool);
  api.reports.proxy = BuildReportProxy(
      cfg, {api.reports.templates, finance.service, purchasing_built.orders, sales_store,
            delivery.service, res.log, purchasing_built.payables});
  // The report features, each shared by its requests, with the dashboard
  // cache when Redis is there.
  BuildReportFeatures(api.reports, res.pool, timeutil::BusinessClock(cfg.Timezone()),
                      res.redis ? cache::New(res.redis) : nullptr);
  InstallOpnameJournal(*opnames.service, accounting_built.journals);
  InstallPurchasingJournals(*purchasing_built.payables, accounting_built.journals);
  // The settings document, built before the galon depot that prices from it.
  api.settings = settings::NewHandler(res.pool);
  // The galon depot: prices from the settings, the sale journal through
  // accounting inside the completion's transaction, QRIS over the sales gateway.
  {
    GalonInputs galon_in;
    galon_in.pool = res.pool;
    galon_in.seq = kv_seq;
    galon_in.loc = timeutil::BusinessClock(cfg.Timezone());
    galon_in.prices = GalonPriceList(api.settings);
    galon_in.accounting = accounting_built.journals;
    galon_in.qris = std::make_shared<const GalonQRISAdapter>(GalonQRISOverSales(sales_gateway));
    api.galon = BuildGalon(galon_in).handler;
    CheckGalonAccounts(*res.pool, *res.log);
  }
  if (res.background) StartIdempotencyCleanup(*res.background, res.pool, cfg, res.log);
  // Each process follows the changes that any process makes to what it
  // keeps in memory: the role matrix and the settings document.
  if (res.background) {
    SharedStateWatch watch;
    watch.db = res.pool->config();
    watch.interval = std::chrono::seconds(cfg.SharedStateCheckSeconds);
    watch.log = res.log;
    watch.states.push_back({"role_matrix", [log = res.log](database::DBTX& db) {
                              return auth::ReloadRoleMatrix(db, log ? *log : *logger::Default());
                            }});
    watch.states.push_back(
        {"settings", [doc = api.settings](database::DBTX& db) { return doc->Reload(db); }});
    StartSharedStateWatch(*res.background, std::move(watch));
  }
  api.memberships = memberships.handler;
  api.cashier = cashier_handler;
  api.finance = finance.handlers;
  api.purchasing = purchasing_built.handlers;
  // Push: one service for the cart's new-order notice, the order-status
  // notices installed on fulfilment, and the /notifications routes.
  std::shared_ptr<const push::Service> push_service = BuildPush(cfg, res.pool, res.log);
  sales_fulfilment->WithOnStatusChange(OrderStatusPushNotifier(push_service, res.pool));
  api.push = std::make_shared<const push::Handler>(push_service);
  // Support tickets with their e-mail notices through the shared mailer.
  api.tickets = BuildTickets(cfg, res.pool, mail, res.log);
  api.distribution = delivery.handler;
  api.hr = BuildHR(res.pool, kv_seq, timeutil::BusinessClock(cfg.Timezone()),
                   accounting_built.journals)
               .handler;
  // Warehouse deposits, numbered by the monthly counter on the pool.
  api.deposits = deposits_built.handler;
  api.lhpp = sheets.handler;
  api.tracking = BuildTracking(res.pool, res.redis);
  api.geo = BuildGeo(cfg);
  // The storefront cart: priced for the buyer's customer, checked out through
  // the sales storefront checkout, the staff told by push.
  api.cart = BuildCart(
                 res.pool,
                 [sales_store](int64_t user_id) {
                   return sales_store->CustomerByUserID(nullptr, user_id);
                 },
                 pricing.service, sales_storefront, push_service)
                 .handler;
  MountAPI(root, api);
  return router;
}

}  // namespace app
