#pragma once
// The rendering proxy: /render, /preview and /health of the /reports group.
// Prints documents and reports through the outside rendering engine; the
// data of live documents comes from resolver ports, the rest is completed
// from what the caller sends.
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/distribution/model.hpp"
#include "internal/finance/model.hpp"
#include "internal/purchasing/model.hpp"
#include "internal/purchasing/payables_model.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/httpserver/router.hpp"

namespace auth {
struct User;
}

namespace reportproxy {

// The company block printed on every document.
struct Company {
  std::string name;
  std::string address;
  std::string phone;
};

// Each port throws on failure; a template resolver's empty layout counts as
// no template.
using TemplateResolver = std::function<std::string(const std::string& report_code)>;
using InvoiceResolver = std::function<finance::InvoicePrint(int64_t id)>;
using POResolver = std::function<purchasing::PurchaseOrder(int64_t id)>;
using POStamper =
    std::function<purchasing::PurchaseOrder(int64_t id, int64_t user_id, bool allow_reprint)>;
using GRResolver = std::function<purchasing::GoodsReceipt(int64_t id)>;
using DOResolver = std::function<distribution::DeliveryOrderPrint(int64_t id)>;
struct CustomerLookup {
  int64_t id = 0;
  bool found = false;
};
using CustomerResolver = std::function<CustomerLookup(int64_t user_id)>;
// Tells a refused reprint apart from the stamper's other failures.
using IsReprintRefusal = std::function<bool(const std::exception&)>;

// A query parameter's value, or nullopt when absent.
using Query = std::function<std::optional<std::string>(std::string_view name)>;

struct Deadlines {
  std::chrono::milliseconds render{30000};
  std::chrono::milliseconds health{3000};
};

// Renders in flight at the engine unless configured otherwise.
inline constexpr int kDefaultRendersAtOnce = 4;

// The engine's answer on its way to the client (defined in proxy.cpp).
class EngineAnswer;

class Handler {
 public:
  // base_url without trailing "/"; empty means not configured.
  Handler(std::string base_url, Company company, Deadlines deadlines = {});

  void SetTemplateResolver(TemplateResolver r) { templates_ = std::move(r); }
  void SetInvoiceResolver(InvoiceResolver r) { invoices_ = std::move(r); }
  // The stamper, when given, is used in place of the plain read.
  void SetPOResolver(POResolver r, POStamper stamper = {}, IsReprintRefusal refusal = {}) {
    orders_ = std::move(r);
    stamper_ = std::move(stamper);
    refusal_ = std::move(refusal);
  }
  void SetDOResolver(DOResolver r) { deliveries_ = std::move(r); }
  void SetGRResolver(GRResolver r) { receipts_ = std::move(r); }
  void SetCustomerResolver(CustomerResolver r) { customers_ = std::move(r); }
  // At most the gate's places of renders and previews run at once, from
  // reading their body to the engine's last byte; the others wait in order
  // until their request's deadline.
  void SetRenderGate(std::shared_ptr<fiber::Gate> gate) { gate_ = std::move(gate); }

  // A place at the engine, waited for in order until the request's deadline;
  // null when it passed first.
  std::shared_ptr<fiber::GatePass> WaitTurn() const;

  void Render(httpserver::Request& req, httpserver::Response& res) const;
  void Preview(httpserver::Request& req, httpserver::Response& res) const;
  void Health(httpserver::Request& req, httpserver::Response& res) const;

 private:
  // The place the route's gate took for the request, else one waited for now.
  std::shared_ptr<fiber::GatePass> TakeTurn(httpserver::Request& req) const;
  // Starts the engine call, which holds the place until the engine is done;
  // throws when it cannot start.
  // OpenEngine, with a failure to start logged and given as null.
  std::shared_ptr<EngineAnswer> Open(httpserver::Request& req, std::string_view layout,
                                     const boost::json::value& data, std::string_view format,
                                     std::shared_ptr<fiber::GatePass> place) const;
  std::shared_ptr<EngineAnswer> OpenEngine(std::string_view layout, const boost::json::value& data,
                                           std::string_view format,
                                           std::shared_ptr<fiber::GatePass> place) const;
  // Answers the engine's document as it arrives, or 502 when the engine
  // failed or sent nothing.
  void Answer(httpserver::Request& req, httpserver::Response& res,
              std::shared_ptr<EngineAnswer> answer, std::string_view format,
              std::string_view code, bool attachment_name) const;

  // The invoice document; nullopt when the invoice belongs to another
  // customer than the one given (0 places no restriction).
  std::optional<boost::json::value> ResolveInvoice(const Query& q, const boost::json::value& data,
                                                   std::string_view printed_by,
                                                   int64_t customer) const;

  std::string base_url_;
  Company company_;
  Deadlines deadlines_;
  TemplateResolver templates_;
  InvoiceResolver invoices_;
  POResolver orders_;
  POStamper stamper_;
  IsReprintRefusal refusal_;
  DOResolver deliveries_;
  GRResolver receipts_;
  CustomerResolver customers_;
  std::shared_ptr<fiber::Gate> gate_;
};

// /health, /render and /preview (every method for the last two) under the
// /reports group, behind the group's authentication alone.
void Routes(httpserver::Group& reports, std::shared_ptr<const Handler> h);

// ---- pure steps, exposed for tests ----

// Characters outside A-Z, a-z, 0-9, "-" and "_" become "_"; empty → "report".
std::string SanitizeFilename(std::string_view s);
// Detail bands without a usable iteratorName get "item"; unchanged bytes
// otherwise.
std::string EnsureDetailIteratorName(std::string_view layout);
// The query's id parameters as a JSON object of texts, or nullopt.
std::optional<boost::json::object> QueryData(const Query& q);
// The document id under the kind's keys: query first, then data; 0 when none.
int64_t FindID(const Query& q, const boost::json::value& data,
               std::initializer_list<std::string_view> keys);

// Printed dates: the process's local clock and zone.
std::string FormatDate(std::chrono::system_clock::time_point t);
std::string FormatTimestamp(std::chrono::system_clock::time_point t);
// Now, and today plus some days, in those forms.
std::string PrintedNow();
std::string PrintedToday(int plus_days = 0);

// Shapers; they never change their input.
// Quantities as stored; amounts in whole rupiah (halves away from zero),
// totals that add up.
boost::json::object ShapeInvoiceData(const finance::InvoicePrint& inv, const Company& c,
                                     std::string_view printed_by);
boost::json::object ShapeInvoiceMap(const boost::json::object& d, const Company& c,
                                    std::string_view printed_by);
boost::json::object ShapePOData(const purchasing::PurchaseOrder& po, const Company& c,
                                std::string_view printed_by);
boost::json::object ShapePOMap(const boost::json::object& d, const Company& c,
                               std::string_view printed_by);
// Delivery-order amounts keep their fraction; a line without a stored
// subtotal is priced from what was shipped, else what was requested.
boost::json::object ShapeDOData(const distribution::DeliveryOrderPrint& d, const Company& c,
                                std::string_view printed_by);
boost::json::object ShapeDOMap(const boost::json::object& d, const Company& c,
                               std::string_view printed_by);
boost::json::object ShapeGRData(const purchasing::GoodsReceipt& gr, const Company& c,
                                std::string_view printed_by);
boost::json::object ShapeGRMap(const boost::json::object& d, const Company& c,
                               std::string_view printed_by);

// Completion of caller data for analytical reports and slips.
boost::json::object ResolveAnalyticalData(const Query& q, boost::json::value data,
                                          std::string_view printed_by);
boost::json::object ResolveSlipData(std::string_view code, boost::json::value data,
                                    std::string_view printed_by);
// A whole number as a JSON integer, any other as a double.
boost::json::value JSONNumber(double d);
int64_t ToNumber(const boost::json::value* v);
std::string FormatIDTime(const boost::json::value* v, const std::string& fallback);

}  // namespace reportproxy
