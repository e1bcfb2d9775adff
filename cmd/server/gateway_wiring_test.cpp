// The gateway wiring: settings from the configuration, and the galon depot's
// QRIS port over the sales gateway calls, against the fake gateway.
#include "cmd/server/gateway_wiring.hpp"

#include <gtest/gtest.h>

#include "internal/galon/errors.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/gateway/service.hpp"
#include "tests/fakes/midtrans/fake_midtrans.hpp"

namespace app {
namespace {

constexpr const char* kGatewayKey = "SB-Mid-server-galon";

// Covers the values that are derived as well as those copied: trailing slashes on a base URL, even
// two, are dropped before the path is added, and the origins begin with the shop's own, followed
// by the configured ones without "*".
TEST(MidtransSettings, FromTheConfiguration) {
  config::Config cfg;
  cfg.MidtransServerKey = kGatewayKey;
  cfg.MidtransSnapBaseURL = "http://127.0.0.1:9/snap/v1/transactions";
  cfg.MidtransCoreBaseURL = "http://127.0.0.1:9/v2";
  cfg.B2BBaseURL = "https://shop.test/";
  cfg.PublicAPIBaseURL = "https://api.test//";
  cfg.CORSOrigins = {"*", "http://localhost:3000"};
  const sales::MidtransConfig m = MidtransSettings(cfg);
  EXPECT_EQ(m.ServerKey, kGatewayKey);
  EXPECT_EQ(m.SnapBaseURL, cfg.MidtransSnapBaseURL);
  EXPECT_EQ(m.CoreBaseURL, cfg.MidtransCoreBaseURL);
  EXPECT_EQ(m.FinishURL, "https://shop.test/checkout/confirmation");
  EXPECT_EQ(m.NotificationURL, "https://api.test/api/v1/midtrans/notifications");
  EXPECT_EQ(m.AllowedReturnOrigins,
            (std::vector<std::string>{"https://shop.test", "http://localhost:3000"}));
}

class GalonQRIS : public ::testing::Test {
 protected:
  // The core gets a null first argument and an empty Seq, so tests on this fixture can only use
  // service calls that need neither.
  void SetUp() override {
    service_ = std::make_shared<sales::gateway::Service>(
        std::make_shared<const sales::Core>(nullptr, sales::Seq{}, timeutil::JakartaClock()));
    sales::MidtransConfig cfg;
    cfg.ServerKey = kGatewayKey;
    cfg.CoreBaseURL = fake_.CoreURL();
    cfg.NotificationURL = "https://api.test/api/v1/midtrans/notifications";
    service_->WithMidtrans(cfg);
  }
  // Declared before service_ and therefore destroyed after it, so the fake outlives the fixture's
  // hold on the service that calls it.
  fakemidtrans::Server fake_{kGatewayKey};
  std::shared_ptr<sales::gateway::Service> service_;
};

// The depot charges its transaction number for quantity x price + deposit
// and polls the outcome; both pass through unchanged.
TEST_F(GalonQRIS, ChargesAndChecksThroughTheSalesGateway) {
  const GalonQRISAdapter port = GalonQRISOverSales(service_);
  const QRISResult r = port.ChargeQRIS({}, "GLN-202405-0001", decimal::Decimal::FromInt(6000));
  EXPECT_FALSE(r.transaction_id.empty());
  EXPECT_EQ(r.qr_url, fake_.BaseURL() + "/v2/qris/" + r.transaction_id + "/qr-code");
  EXPECT_FALSE(r.qr_string.empty());
  // The expected instant is 2025-01-02 08:04:05 UTC, which a clock in Jakarta (UTC+7) shows as
  // 15:04:05.
  EXPECT_EQ(r.expires_at, date::sys_days(date::year(2025) / 1 / 2) + std::chrono::hours(8) +
                              std::chrono::minutes(4) + std::chrono::seconds(5));
  auto charges = fake_.RequestsTo("/v2/charge");
  // An assert, because the next line indexes the vector and must not run if no request was
  // recorded.
  ASSERT_EQ(charges.size(), 1u);
  EXPECT_TRUE(charges[0].authorized);

  QRISStatus pending = port.CheckQRISStatus({}, "GLN-202405-0001");
  EXPECT_EQ(pending.action, "ignored");
  EXPECT_EQ(pending.transaction_id, r.transaction_id);
  // The order reference ties the scripted status to the charge. A settlement must come out as
  // "settled" and a cancel as "failed", where the untouched charge above gave "ignored".
  fake_.SetStatus("GLN-202405-0001", {{"transaction_status", "settlement"},
                                      {"transaction_id", r.transaction_id},
                                      {"gross_amount", "6000.00"}});
  EXPECT_EQ(port.CheckQRISStatus({}, "GLN-202405-0001").action, "settled");
  fake_.SetStatus("GLN-202405-0001",
                  {{"transaction_status", "cancel"}, {"gross_amount", "6000.00"}});
  EXPECT_EQ(port.CheckQRISStatus({}, "GLN-202405-0001").action, "failed");
}

// What sales answers no differently from any failure passes unchanged; a
// sales value with an answer of its own (the gateway switched off, 503 in
// sales) becomes galon's ErrQRISRefused with the same text, which galon
// answers as it always did.
TEST_F(GalonQRIS, ErrorsPassUnchangedOrAsGalonsOwn) {
  const GalonQRISAdapter port = GalonQRISOverSales(service_);
  std::string text;
  // Returns the first listed kind that the error matches, and nullptr both when nothing is thrown
  // and when the error is none of the three. The sales kinds are tried before galon's, so an error
  // still recognisable as ErrGatewayDisabled would be reported as that and fail the checks at the
  // end.
  auto kind_of = [&text](auto&& fn) -> const errors::Kind* {
    try {
      fn();
    } catch (const std::exception& e) {
      text = e.what();
      for (const errors::Kind* k :
           {&sales::ErrSnapRefUnknown, &sales::ErrGatewayDisabled, &galon::ErrQRISRefused}) {
        if (errors::Is(e, *k)) return k;
      }
    }
    return nullptr;
  };
  EXPECT_EQ(kind_of([&] { port.CheckQRISStatus({}, "GLN-NEVER-CHARGED"); }),
            &sales::ErrSnapRefUnknown);
  // The HTTP status is 200 and the refusal sits in the body's status_code, so the error text has
  // to come from status_message.
  fake_.ScriptCharge([](const boost::json::object&) {
    return std::optional(
        fakemidtrans::Answer{200, R"({"status_code":"500","status_message":"down"})"});
  });
  try {
    port.ChargeQRIS({}, "GLN-2", decimal::Decimal::FromInt(1));
    // Records a failure without throwing, so the catch below cannot swallow it.
    ADD_FAILURE() << "the refusal passes through";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "down");
  }
  // An empty configuration switches the gateway off on the service the port already holds; the
  // port need not be built again.
  service_->WithMidtrans({});
  const std::string disabled = errors::Error(sales::ErrGatewayDisabled).what();
  EXPECT_EQ(kind_of([&] { port.ChargeQRIS({}, "GLN-3", decimal::Decimal::FromInt(1)); }),
            &galon::ErrQRISRefused);
  EXPECT_EQ(text, disabled);
  EXPECT_EQ(kind_of([&] { port.CheckQRISStatus({}, "GLN-3"); }), &galon::ErrQRISRefused);
  EXPECT_EQ(text, disabled);
}

}  // namespace
}  // namespace app
