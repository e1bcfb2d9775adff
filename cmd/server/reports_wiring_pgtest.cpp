// The rendering proxy as the server wires it, over the real purchasing,
// finance and distribution services and the template store, printing
// through the stand-in engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "cmd/server/distribution_wiring.hpp"
#include "cmd/server/finance_wiring.hpp"
#include "cmd/server/kvseq.hpp"
#include "cmd/server/reports_wiring.hpp"
#include "cmd/server/router_test_users.hpp"
#include "internal/sales/store.hpp"
#include "pkg/storage/storage.hpp"
#include "pkg/logger/logger.hpp"
#include "internal/purchasing/testsupport_pg.hpp"
#include "internal/reportproxy/proxy.hpp"
#include "internal/reports/templates/handler.hpp"
#include "pkg/config/config.hpp"
#include "tests/fakes/renderengine/renderengine.hpp"
#include "tests/fakes/silent/silent.hpp"
#include "tests/support/routecall.hpp"

namespace app {
namespace {

// Fixture that sends requests straight into the router, with the proxy mounted over a real
// database and one purchase order ready to print. Tests check both sides of a print: the answer to
// the caller, and what reached the engine or the print_count column.
class ReportProxy : public purchasing::testing::PurchasingDB {
 protected:
  // One engine serves the whole suite, so its record of requests may still hold those of earlier
  // tests; LastData therefore searches from the newest.
  static void SetUpTestSuite() { engine_ = new renderengine::Engine(); }
  static void TearDownTestSuite() { delete engine_; }

  void SetUp() override {
    PurchasingDB::SetUp();
    // A skip inside the base SetUp only leaves that function, so this one has to stop by itself
    // before it uses pool_.
    if (IsSkipped()) return;
    templates_ = BuildReportTemplates(pool_);
    auto kv = std::make_shared<const KVSeq>(pool_);
    auto sales = std::make_shared<sales::Repository>(pool_);
    finance_ = BuildFinance(pool_, kv, timeutil::JakartaClock(), sales,
                            storage::Local::New(::testing::TempDir()))
                   .service;
    // Comes after BuildFinance, because the views passed in here are built over finance_.
    delivery_ = BuildDistribution(pool_, kv, timeutil::JakartaClock(), sales, {},
                                  BuildLHPPViews(pool_, kv, finance_, nullptr).service)
                    .service;
    Mount(engine_->URL());
    // The order is created through its route rather than by SQL, so it passes through the
    // purchasing code before it is printed. A failed creation stops here, before the id is read
    // from the answer.
    const auto a = Call("POST", "/api/v1/purchase-orders", Body());
    ASSERT_EQ(a.status, 201) << a.raw;
    po_ = a.body.at("data").at("id").as_int64();
    clerk_ = Bearer(Staff("clerk"));
  }

  // Each call mounts a fresh proxy under a new numbered prefix, /api/v1/reports1 and then
  // /api/v1/reports2, since the router already holds the earlier routes. Reports() names the
  // latest, so requests after a second Mount go to the new engine address.
  void Mount(const std::string& url) {
    config::Config cfg;
    cfg.QuireleafURL = url;
    cfg.CompanyName = "PT Uji";
    reports_ = &router_.Root().Sub("/api/v1").Sub(
        "/reports" + std::to_string(++mounts_),
        {auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))})});
    // The sources are given by position and must follow the field order of ReportSources. The null
    // is the sales store, so no customer resolver is set, and the omitted last field leaves goods
    // receipts unset as well.
    reportproxy::Routes(
        *reports_, BuildReportProxy(cfg, {templates_, finance_, svc_, nullptr, delivery_, log_}));
  }
  std::string Reports() const { return "/api/v1/reports" + std::to_string(mounts_); }

  // The single permission is enough to print an order for the first time, but not to reprint it.
  int64_t Staff(const std::string& name) {
    return TestUser(*pool_, name + "@po.test", "employee",
                    R"({"purchasing.purchase-orders.view": true})", name);
  }
  // Reads the column directly, so the tests see the stamp as stored and not as a service reports
  // it.
  int PrintCount() {
    return static_cast<int>(
        pool_->QueryRow("SELECT print_count FROM purchase_orders WHERE id = $1", po_).Int64(0));
  }
  // Documents are not JSON: only error answers are read as such.
  purchasing::testing::Answer Print(const std::string& bearer, int64_t id = 0) {
    // An id of 0 stands for the fixture's own order, so Print(clerk_) asks for po_.
    return Render(bearer, "template=po-print&format=html&id=" + std::to_string(id ? id : po_));
  }
  purchasing::testing::Answer Render(const std::string& bearer, const std::string& query) {
    httpserver::Request req;
    req.method = "GET";
    req.target = req.path = Reports() + "/render";
    req.raw_query = query;
    req.request_id = "req-1";
    req.headers.Set("Authorization", bearer);
    httpserver::Response res;
    router_.Handle(req, res);
    routecall::Drain(req, res);  // the document comes as the engine sends it
    purchasing::testing::Answer a;
    // A status of 0 means that none was set, which counts as 200.
    a.status = res.status == 0 ? 200 : res.status;
    a.raw = res.body;
    if (a.status != 200 && !res.body.empty()) a.body = boost::json::parse(res.body);
    return a;
  }

  // The data the engine received with the last render.
  boost::json::value LastData() {
    // Walks from the newest request back and skips those to other paths. The recorded body is JSON
    // held as a string, so it is parsed a second time to reach its data.
    const boost::json::value got = engine_->Received();
    for (auto it = got.as_array().rbegin(); it != got.as_array().rend(); ++it)
      if (it->at("path") == "/render")
        return boost::json::parse(it->at("body").as_string()).at("data");
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and a null value returned.
    ADD_FAILURE() << "no render received";
    return {};
  }

  static renderengine::Engine* engine_;
  std::shared_ptr<const templates::Handler> templates_;
  std::shared_ptr<const finance::InvoiceService> finance_;
  std::shared_ptr<const distribution::Service> delivery_;
  // The proxy needs a logger to get its delivery-order resolver at all; the memory sink keeps the
  // messages inside the process.
  std::shared_ptr<const logger::Logger> log_ = std::make_shared<const logger::Logger>(
      logger::Level::Error, std::make_shared<logger::MemorySink>());
  httpserver::Group* reports_ = nullptr;
  int mounts_ = 0;
  int64_t po_ = 0;
  std::string clerk_;
};
renderengine::Engine* ReportProxy::engine_ = nullptr;

// The count goes from 1 to 2 across three prints of the order, which also shows that the refused
// one in the middle added nothing.
TEST_F(ReportProxy, PrintOnceThenOnlyAdministratorsReprint) {
  auto a = Print(clerk_);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(PrintCount(), 1);
  a = Print(clerk_);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body.at("error").at("message"),
            "PO ini sudah pernah dicetak \xE2\x80\x94 cetak ulang hanya oleh admin/owner");
  EXPECT_EQ(Print(admin_).status, 200);
  EXPECT_EQ(PrintCount(), 2);
  // Far enough above the only order the fixture creates to match none.
  a = Print(admin_, po_ + 1000);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body.at("error").at("message"), "PO not found");
}

// The count is 1 although no document came back: the order is stamped before the engine is asked,
// and a failed render does not undo it.
TEST_F(ReportProxy, StampStaysWhenTheEngineIsDown) {
  // Nothing listens on this port, so the proxy's connection is refused.
  Mount("http://127.0.0.1:" + std::to_string(silent::ClosedPort()));
  const auto a = Print(clerk_);
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(PrintCount(), 1);
}

TEST_F(ReportProxy, TwoFirstPrintsAtOnceStampOnce) {
  // The second user is created before the threads start, so that only the two prints race.
  const std::string other = Bearer(Staff("clerk2"));
  purchasing::testing::Answer first, second;
  std::thread t1([&] { first = Print(clerk_); });
  std::thread t2([&] { second = Print(other); });
  t1.join();
  t2.join();
  // Either thread may win, so the statuses are compared without regard to order. Both threads are
  // joined first, which makes the answers they wrote ready to read.
  std::multiset<int> statuses{first.status, second.status};
  EXPECT_EQ(statuses, (std::multiset<int>{200, 409}));
  EXPECT_EQ(PrintCount(), 1);
}

// An invoice and a delivery order of one sales order, read by id through
// the real services; an unknown id prints the placeholder.
TEST_F(ReportProxy, InvoicesAndDeliveryOrdersFromTheirServices) {
  // The figures are chosen to tell the sources apart: 2.5 at 2000.40 makes a subtotal of 5001,
  // while the invoice total is 5001.90. The contact person is left NULL to exercise the fallback
  // for the recipient's name.
  pool_->ExecScript(R"sql(
    INSERT INTO customers (id, code, name, contact_person) VALUES (901, 'C901', 'Toko Sinar', NULL);
    INSERT INTO sales_orders (id, so_number, customer_id, warehouse_id, order_date, status,
                              subtotal, total_amount, remaining_amount, shipping_address)
      SELECT 901, 'SO-901', 901, min(id), '2026-03-01', 'confirmed', 5001, 5001, 5001, 'Jl. Pasar 2'
      FROM warehouses;
    INSERT INTO sales_order_items (sales_order_id, product_id, quantity, unit_price, subtotal)
      SELECT 901, min(id), 2.5, 2000.40, 5001 FROM products WHERE is_active;
    INSERT INTO invoices (id, invoice_number, sales_order_id, customer_id, invoice_date, due_date,
                          subtotal, tax_amount, total_amount, remaining_amount, notes)
      VALUES (901, 'INV-901', 901, 901, '2026-03-02', '2026-03-16', 5001, 0, 5001.90, 5001.90, 'n');
    INSERT INTO delivery_orders (id, do_number, sales_order_id, customer_id, warehouse_id, do_date,
                                 status, requested_quantity, remaining_quantity)
      SELECT 901, 'DO-202603-000901', 901, 901, warehouse_id, '2026-03-03', 'in_transit', 2.5, 2.5
      FROM sales_orders WHERE id = 901;
    INSERT INTO delivery_order_items (delivery_order_id, product_id, requested_quantity,
                                      remaining_quantity)
      SELECT 901, product_id, 2.5, 2.5 FROM sales_order_items WHERE sales_order_id = 901;
  )sql");
  auto a = Render(admin_, "template=invoice-print&format=pdf&id=901");
  ASSERT_EQ(a.status, 200) << a.raw;
  boost::json::value d = LastData();
  EXPECT_EQ(d.at("invoice").at("number"), "INV-901");
  // The customer as stored, the quantity as stored, the total to the nearest rupiah.
  EXPECT_EQ(d.at("customer").at("name"), "Toko Sinar");
  EXPECT_EQ(d.at("items").at(0).at("quantity"), "2.5");
  // 5001.90 rounds up to 5002; reading the subtotal, or cutting off the fraction, would give 5001.
  EXPECT_EQ(d.at("totals").at("grand_total"), 5002);
  EXPECT_EQ(d.at("meta").at("notes"), "n");
  EXPECT_EQ(d.at("company").at("name"), "PT Uji");

  // Unlike an unknown purchase order, which answers 404, an unknown invoice still renders with
  // status 200.
  ASSERT_EQ(Render(admin_, "template=invoice-print&format=html&id=9999").status, 200);
  d = LastData();
  EXPECT_EQ(d.at("invoice").at("number"), "INV-PREVIEW");
  EXPECT_EQ(d.at("customer").at("name"), "Pelanggan Umum");
  EXPECT_EQ(d.at("totals").at("grand_total"), 0);
  EXPECT_EQ(d.at("items"), boost::json::array());

  a = Render(admin_, "template=do-print&format=pdf&do_id=901");
  ASSERT_EQ(a.status, 200) << a.raw;
  d = LastData();
  EXPECT_EQ(d.at("delivery_order").at("id"), 901);
  EXPECT_EQ(d.at("delivery_order").at("number"), "DO-202603-000901");
  EXPECT_EQ(d.at("delivery_order").at("so_number"), "SO-901");
  EXPECT_EQ(d.at("delivery_order").at("date"), "2026-03-03");
  EXPECT_EQ(d.at("customer").at("shipping_address"), "Jl. Pasar 2");
  // The customer has no contact person, so the customer's name stands in.
  EXPECT_EQ(d.at("customer").at("recipient_name"), "Toko Sinar");
  EXPECT_EQ(d.at("items").at(0).at("quantity_requested"), "2.5");
  // The unit price is not rounded as the invoice total is: 2.5 times 2000.4 gives exactly the 5001
  // expected below.
  EXPECT_EQ(d.at("items").at(0).at("unit_price"), 2000.4);
  // Nothing shipped yet: priced on the requested quantity, fraction kept.
  EXPECT_EQ(d.at("items").at(0).at("subtotal"), 5001);
  EXPECT_EQ(d.at("totals").at("grand_total"), 5001);

  ASSERT_EQ(Render(admin_, "template=do-print&format=html&id=9999").status, 200);
  EXPECT_EQ(LastData().at("delivery_order").at("number"), "DO-PREVIEW");
}

TEST_F(ReportProxy, EverySeededTemplateRendersItsSample) {
  // DISTINCT ON keeps the first row of each code, and the descending version makes that the
  // highest active one: with versions 1 and 3 active, 3 is rendered. A template without sample
  // data gets an empty object.
  auto rows = pool_->Query(
      "SELECT DISTINCT ON (report_code) report_code, COALESCE(sample_data::text, '{}') "
      "FROM report_templates WHERE status = 'active' ORDER BY report_code, version DESC");
  // Without this, an empty table would let the test pass with nothing rendered.
  ASSERT_GT(rows.Rows(), 0);
  // The qpdf check is optional: where the tool is not installed, only the header of each PDF is
  // tested.
  const bool have_qpdf = std::system("command -v qpdf >/dev/null 2>&1") == 0;
  for (int i = 0; i < rows.Rows(); ++i) {
    const std::string code = rows.String(i, 0);
    // The sample is already JSON text and goes in unquoted. The code is not escaped, so it must
    // hold no quote or backslash.
    const std::string body = "{\"template\":\"" + code + "\",\"data\":" + rows.String(i, 1) + "}";
    for (const char* format : {"pdf", "html"}) {
      SCOPED_TRACE(code + " " + format);
      // Built by hand because Render sends a GET without a body, while the sample data has to be
      // posted.
      httpserver::Request req;
      req.method = "POST";
      req.target = req.path = Reports() + "/render";
      req.raw_query = std::string("format=") + format;
      req.request_id = "req-1";
      req.body = body;
      req.headers.Set("Authorization", admin_);
      httpserver::Response res;
      router_.Handle(req, res);
      routecall::Drain(req, res);
      ASSERT_EQ(res.status, 200) << res.body;
      if (std::string_view(format) == "pdf") {
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        ASSERT_EQ(res.body.rfind("%PDF-", 0), 0u);
        if (have_qpdf) {
          const std::string path = ::testing::TempDir() + "/render-" + code + ".pdf";
          // The temporary stream closes at the end of this statement, so the file is complete
          // before qpdf opens it.
          std::ofstream(path, std::ios::binary) << res.body;
          // EXPECT rather than ASSERT, so that a failed check still goes on to remove the file.
          EXPECT_EQ(std::system(("qpdf --check " + path + " >/dev/null 2>&1").c_str()), 0);
          std::remove(path.c_str());
        }
      }
    }
  }
}

}  // namespace
}  // namespace app
