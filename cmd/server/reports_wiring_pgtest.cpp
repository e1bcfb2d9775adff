// The rendering proxy as the server wires it, over the real purchasing
// service and template store, printing through the stand-in engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "cmd/server/reports_wiring.hpp"
#include "internal/purchasing/testsupport_pg.hpp"
#include "internal/reportproxy/proxy.hpp"
#include "internal/reports/templates/handler.hpp"
#include "pkg/config/config.hpp"
#include "tests/fakes/renderengine/renderengine.hpp"
#include "tests/fakes/silent/silent.hpp"

namespace app {
namespace {

class ReportProxy : public purchasing::testing::PurchasingDB {
 protected:
  static void SetUpTestSuite() { engine_ = new renderengine::Engine(); }
  static void TearDownTestSuite() { delete engine_; }

  void SetUp() override {
    PurchasingDB::SetUp();
    if (IsSkipped()) return;
    templates_ = BuildReportTemplates(pool_);
    Mount(engine_->URL());
    const auto a = Call("POST", "/api/v1/purchase-orders", Body());
    ASSERT_EQ(a.status, 201) << a.raw;
    po_ = a.body.at("data").at("id").as_int64();
    clerk_ = Bearer(Staff("clerk"));
  }

  void Mount(const std::string& url) {
    config::Config cfg;
    cfg.QuireleafURL = url;
    cfg.CompanyName = "PT Uji";
    reports_ = &router_.Root().Sub("/api/v1").Sub(
        "/reports" + std::to_string(++mounts_),
        {auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))})});
    reportproxy::Routes(*reports_, BuildReportProxy(cfg, {templates_, nullptr, svc_, nullptr}));
  }
  std::string Reports() const { return "/api/v1/reports" + std::to_string(mounts_); }

  int64_t Staff(const std::string& name) {
    auth::CreateUserParams p{name, name + "@po.test", "$2b$10$notarealhash", "employee",
                             R"({"purchasing.purchase-orders.view": true})", true};
    return auth::CreateUser(*pool_, p).id;
  }
  int PrintCount() {
    return static_cast<int>(
        pool_->QueryRow("SELECT print_count FROM purchase_orders WHERE id = $1", po_).Int64(0));
  }
  // Documents are not JSON: only error answers are read as such.
  purchasing::testing::Answer Print(const std::string& bearer, int64_t id = 0) {
    httpserver::Request req;
    req.method = "GET";
    req.target = req.path = Reports() + "/render";
    req.raw_query = "template=po-print&format=html&id=" + std::to_string(id ? id : po_);
    req.request_id = "req-1";
    req.headers.Set("Authorization", bearer);
    httpserver::Response res;
    router_.Handle(req, res);
    purchasing::testing::Answer a;
    a.status = res.status == 0 ? 200 : res.status;
    a.raw = res.body;
    if (a.status != 200 && !res.body.empty()) a.body = boost::json::parse(res.body);
    return a;
  }

  static renderengine::Engine* engine_;
  std::shared_ptr<const templates::Handler> templates_;
  httpserver::Group* reports_ = nullptr;
  int mounts_ = 0;
  int64_t po_ = 0;
  std::string clerk_;
};
renderengine::Engine* ReportProxy::engine_ = nullptr;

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
  a = Print(admin_, po_ + 1000);
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body.at("error").at("message"), "PO not found");
}

TEST_F(ReportProxy, StampStaysWhenTheEngineIsDown) {
  Mount("http://127.0.0.1:" + std::to_string(silent::ClosedPort()));
  const auto a = Print(clerk_);
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(PrintCount(), 1);
}

TEST_F(ReportProxy, TwoFirstPrintsAtOnceStampOnce) {
  const std::string other = Bearer(Staff("clerk2"));
  purchasing::testing::Answer first, second;
  std::thread t1([&] { first = Print(clerk_); });
  std::thread t2([&] { second = Print(other); });
  t1.join();
  t2.join();
  std::multiset<int> statuses{first.status, second.status};
  EXPECT_EQ(statuses, (std::multiset<int>{200, 409}));
  EXPECT_EQ(PrintCount(), 1);
}

TEST_F(ReportProxy, EverySeededTemplateRendersItsSample) {
  auto rows = pool_->Query(
      "SELECT DISTINCT ON (report_code) report_code, COALESCE(sample_data::text, '{}') "
      "FROM report_templates WHERE status = 'active' ORDER BY report_code, version DESC");
  ASSERT_GT(rows.Rows(), 0);
  const bool have_qpdf = std::system("command -v qpdf >/dev/null 2>&1") == 0;
  for (int i = 0; i < rows.Rows(); ++i) {
    const std::string code = rows.String(i, 0);
    const std::string body = "{\"template\":\"" + code + "\",\"data\":" + rows.String(i, 1) + "}";
    for (const char* format : {"pdf", "html"}) {
      SCOPED_TRACE(code + " " + format);
      httpserver::Request req;
      req.method = "POST";
      req.target = req.path = Reports() + "/render";
      req.raw_query = std::string("format=") + format;
      req.request_id = "req-1";
      req.body = body;
      req.headers.Set("Authorization", admin_);
      httpserver::Response res;
      router_.Handle(req, res);
      ASSERT_EQ(res.status, 200) << res.body;
      if (std::string_view(format) == "pdf") {
        ASSERT_EQ(res.body.rfind("%PDF-", 0), 0u);
        if (have_qpdf) {
          const std::string path = ::testing::TempDir() + "/render-" + code + ".pdf";
          std::ofstream(path, std::ios::binary) << res.body;
          EXPECT_EQ(std::system(("qpdf --check " + path + " >/dev/null 2>&1").c_str()), 0);
          std::remove(path.c_str());
        }
      }
    }
  }
}

}  // namespace
}  // namespace app
