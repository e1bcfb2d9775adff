// The rendering proxy against the stand-in engine, with resolver ports given
// in process; the database-backed resolvers are exercised by the server's
// wiring tests.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <ctime>

#include "internal/auth/context.hpp"
#include "internal/reportproxy/proxy.hpp"
#include "pkg/database/pgerror.hpp"
#include "tests/fakes/renderengine/renderengine.hpp"
#include "tests/fakes/silent/silent.hpp"
#include "tests/support/routecall.hpp"
#include "pkg/fiber/spawn.hpp"
#include "pkg/httpserver/stream.hpp"
#include "pkg/trace/trace.hpp"

#include <boost/asio/io_context.hpp>
#include <thread>
#include <tuple>

namespace reportproxy {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The detail band sits at index 1 and names no iterator, so a test can see the handler add one
// there. The header band before it is what makes that index 1 and not 0.
constexpr const char* kLayout =
    R"({"bands":[{"type":"header","height":30,"components":[{"x":0,"y":0,"text":"{{customer.name}}"}]},)"
    R"({"type":"detail","dataBinding":"items","height":20,"components":[{"x":0,"y":0,"text":"{{item.product_name}}"}]}]})";
// Already names its iterator, so nothing has to be added to it. The space after "detail", matters:
// parsing and writing the layout again would drop it, and the byte-for-byte check would notice.
constexpr const char* kNamedLayout =
    R"({"bands":[{"type":"detail", "iteratorName":"row","dataBinding":"rows","components":[]}]})";

// Builds an active user with the fixed id 7 whose permission map holds just the given grants, each
// set to true. A permission left out of the list is therefore missing from the map, which is how
// the 403 cases come about.
auth::User Staff(std::string role, std::vector<std::string> grants) {
  auth::User u;
  u.id = 7;
  u.name = "Budi";
  u.role = std::move(role);
  auth::PermissionMap m;
  for (auto& g : grants) m[g] = true;
  u.permissions = m;
  u.is_active = true;
  return u;
}

// Ids whose read fails in the database rather than finding nothing.
constexpr int64_t kConnectionLost = 901;
constexpr int64_t kStatementTimeout = 902;
// Returns normally for other ids, so a resolver calls it first and then goes on with its own
// lookup. Called after the lookup's id check, it would never run for 901 or 902: those ids would
// be reported as not found, which is a different answer.
void ThrowFault(int64_t id) {
  if (id == kConnectionLost) throw errors::Error(&database::ErrConnection, "server closed");
  if (id == kStatementTimeout) {
    throw errors::Wrap("invoice", database::PgError({.severity = "ERROR",
                                                      .code = "57014",
                                                      .message = "canceling statement"}));
  }
}

// Runs the handler behind a real router against one engine shared by the whole suite, while router
// and handler are rebuilt for each test. What the engine was told to answer outlives a test, so
// tests that need plain rendering begin with Script("[]").
class Proxy : public ::testing::Test {
 public:
  static void SetUpTestSuite() { engine_ = new renderengine::Engine(); }
  static void TearDownTestSuite() { delete engine_; }

  void SetUp() override { Mount(engine_->URL()); }

  // Replaces router and handler, so a test can call it again to change the engine's address or the
  // deadlines. The resolvers read the fixture's fields when they are called, except that
  // with_customers_ is read here: changing it takes effect at the next Mount. An empty base gives
  // a handler without an engine.
  void Mount(const std::string& base, Deadlines d = {30000ms, 3000ms}) {
    router_ = std::make_unique<httpserver::Router>();
    auto h = std::make_shared<Handler>(base, Company{"PT Contoh", "Jl. Merdeka 1", "021-555"}, d);
    // The order of these checks decides the outcome. A missing invoice template wins over layout_,
    // and layout_ wins over the built-in layouts. The empty string stands for "no active
    // template", which the handler answers with 404.
    h->SetTemplateResolver([this](const std::string& code) {
      asked_ = code;
      if (code == "invoice-print" && !invoice_template_) return std::string();
      if (!layout_.empty()) return layout_;
      if (code == "profit-loss") return std::string(kNamedLayout);
      return std::string(kLayout);
    });
    // Knows two invoices: 12 belongs to customer 5, the fixture's default customer, and 13 to
    // customer 6, so 13 serves as somebody else's invoice.
    h->SetInvoiceResolver([](int64_t id) {
      ThrowFault(id);
      // A plain "not found" must stay distinct from the errors of ThrowFault. Staff get a
      // placeholder or their own data printed for it, while a database fault refuses the print.
      if (id != 12 && id != 13) throw errors::Text("invoice not found");
      finance::Invoice inv;
      inv.id = id;
      inv.invoice_number = "INV-" + std::to_string(id);
      inv.customer_id = id == 12 ? 5 : 6;
      // Below 1 on purpose, so the printed subtotal has to come from the lines. The total of
      // 1000.9 does not match the two lines of 700.7 either, which leaves a difference for the
      // rounding line to show.
      inv.subtotal = decimal::Decimal::Parse("0.5");
      inv.total_amount = decimal::Decimal::Parse("1000.9");
      finance::InvoiceItem it;
      it.product_name = "Air";
      it.quantity = decimal::Decimal::Parse("2.5");
      it.subtotal = decimal::Decimal::Parse("700.7");
      inv.items = {it, it};
      return finance::InvoicePrint{inv, {}, {}};
    });
    // Leaving the resolver unset differs from one that finds nobody: the first is answered 502,
    // the second 404.
    if (with_customers_) {
      // Ignores the user id and answers from the fixture, so a test picks the buyer's customer by
      // setting customer_. Zero gives a lookup marked as not found, and customer_fails_ makes it
      // throw, which ends in a 500.
      h->SetCustomerResolver([this](int64_t) -> CustomerLookup {
        if (customer_fails_) throw std::runtime_error("db down");
        return {customer_, customer_ > 0};
      });
    }
    // Delivery order 21 exists and carries neither facts nor line amounts, so its subtotals have
    // to be worked out from the lines themselves.
    h->SetDOResolver([](int64_t id) {
      ThrowFault(id);
      if (id != 21) throw errors::Text("delivery order not found");
      distribution::DeliveryOrder d;
      d.id = id;
      d.do_number = "DO-202603-000021";
      d.do_date = date::year{2026} / 3 / 5;
      d.status = "in_transit";
      d.customer_name = "Toko";
      auto line = [](const char* requested, const char* shipped, const char* price,
                     const char* subtotal) {
        distribution::DeliveryOrderItem it;
        it.requested_quantity = decimal::Decimal::Parse(requested);
        it.shipped_quantity = decimal::Decimal::Parse(shipped);
        it.unit_price = decimal::Decimal::Parse(price);
        it.subtotal = decimal::Decimal::Parse(subtotal);
        return it;
      };
      // One line for each way to a subtotal: nothing shipped, so 3 requested x 2.5 = 7.5; partly
      // shipped, so 2 x 1000.5 = 2001 and not 4 x 1000.5; no price, so 0; and a stored 10.25 that
      // wins over 2.5 x 4 = 10.
      d.items = {line("3", "0", "2.5", "0"), line("4", "2", "1000.5", "0"),
                 line("1", "1", "0", "0"), line("2.5", "2.5", "4", "10.25")};
      return distribution::DeliveryOrderPrint{d, {}, {}};
    });
    // Kept beside the router so that a test can still set a render gate on the handler after
    // mounting.
    handler_ = h;
    auto& g = router_->Root().Sub("/api/v1").Sub("/reports");
    Routes(g, handler_);
  }

  // Sends a request through the router in process and returns the finished answer. The user
  // defaults to user_; a test passes another one to check permissions.
  routecall::Answer Call(const std::string& method, const std::string& target,
                         const std::string& body = "", std::optional<auth::User> user = {}) {
    httpserver::Request req = routecall::NewRequest(method, "/api/v1/reports" + target, body);
    auth::ToContext(req, user ? *user : user_, 1);
    httpserver::Response res;
    router_->Handle(req, res);
    // A rendered document is not in res.body when Handle returns; it is produced afterwards.
    // Without draining first, a.raw would be empty for a successful render.
    routecall::Drain(req, res);
    // Documents are not JSON; only JSON answers are read as such.
    if (res.headers.Get("Content-Type").rfind("application/json", 0) == 0)
      return routecall::Read(res);
    routecall::Answer a;
    // A handler that sets no status leaves it at 0, which counts as 200 here so that tests can
    // compare with the status a client would see.
    a.status = res.status == 0 ? 200 : res.status;
    a.raw = res.body;
    return a;
  }

  // Searches the engine's log from the end, because calls to other paths such as /health may be
  // logged after the render. The result is a copy and stays valid when the local log is gone. With
  // no render logged, the test fails and an empty object comes back, so a following at() throws.
  json::object LastRender() {
    const json::value got = engine_->Received();
    for (auto it = got.as_array().rbegin(); it != got.as_array().rend(); ++it)
      if (it->at("path") == "/render") return it->as_object();
    ADD_FAILURE() << "no render received";
    return {};
  }
  // The log keeps the request body as text, so it is parsed a second time to reach the data
  // member.
  json::value LastData() { return json::parse(LastRender().at("body").as_string()).at("data"); }

  static renderengine::Engine* engine_;
  std::unique_ptr<httpserver::Router> router_;
  std::shared_ptr<Handler> handler_;
  // Holds the permissions for the invoice, report, order and buyer templates used below but none
  // for stock-card, which the "no permission" case relies on.
  auth::User user_ = Staff("finance", {"fakturisasi.invoices.view", "finance.reports.view",
                                       "cart.checkout", "sales.pos.create",
                                       "purchasing.purchase-orders.view",
                                       "distribution.delivery-orders.view"});
  // Affects the code invoice-print alone. Buyer invoices feel it too, because they are printed
  // through that template.
  bool invoice_template_ = true;
  // Matches the owner of invoice 12. Zero or less makes the lookup report no customer.
  int64_t customer_ = 5;
  bool customer_fails_ = false;
  bool with_customers_ = true;
  // The code last passed to the template resolver, which may differ from the code in the request.
  std::string asked_;
  std::string layout_;  // the layout of every code when set
};
renderengine::Engine* Proxy::engine_ = nullptr;

// Checks one refusal per case, from the body and the template code through permission,
// configuration and ownership to the engine's own failures. Status, code and message are all
// compared, since several cases share a status and differ in the text.
TEST_F(Proxy, RenderRefusalsInOrder) {
  struct Case {
    const char* name;
    std::string method, target, body;
    // Runs after the fixture has been reset and just before the call, so it can change a single
    // condition. It gets the fixture as an argument because the lambdas capture nothing; engine_
    // is static and needs no capture.
    std::function<void(Proxy&)> setup;
    int status;
    std::string code, message;
  };
  // An empty POST body is not a decoding error: it counts as no template given. The
  // missing-template message names buyer-invoice as requested, although the lookup asks for
  // invoice-print. Of the engine's failures, a 503 is passed on as 503, while a 404, a 500, an
  // empty 200, a refused or a dropped connection all become 502.
  const std::vector<Case> cases = {
      {"undecodable body", "POST", "/render", "{", {}, 400, "VALIDATION_ERROR", "Invalid request body"},
      {"template of the wrong type", "POST", "/render", R"({"template":3})", {}, 400, "VALIDATION_ERROR", "Invalid request body"},
      {"no code", "POST", "/render", "", {}, 400, "VALIDATION_ERROR", "Unknown template or format"},
      {"docx", "GET", "/render?template=invoice-print&format=docx", "", {}, 400, "VALIDATION_ERROR", "Unknown template or format"},
      {"unknown code", "GET", "/render?template=nope", "", {}, 404, "NOT_FOUND", "Unknown report template"},
      {"no permission", "GET", "/render?template=stock-card", "", {}, 403, "FORBIDDEN", "Forbidden"},
      {"not configured", "GET", "/render?template=invoice-print", "", [](Proxy& p) { p.Mount(""); }, 502, "INTERNAL_ERROR", "Quireleaf service not configured"},
      {"no active template", "GET", "/render?template=buyer-invoice", "", [](Proxy& p) { p.invoice_template_ = false; }, 404, "NOT_FOUND", "Active template not found for buyer-invoice"},
      {"no customer resolver", "GET", "/render?template=buyer-invoice&id=12", "", [](Proxy& p) { p.with_customers_ = false; p.Mount(engine_->URL()); }, 502, "INTERNAL_ERROR", "Customer resolver not configured"},
      {"failing customer lookup", "GET", "/render?template=buyer-invoice&id=12", "", [](Proxy& p) { p.customer_fails_ = true; }, 500, "INTERNAL_ERROR", "Unable to resolve customer"},
      {"no customer", "GET", "/render?template=buyer-invoice&id=12", "", [](Proxy& p) { p.customer_ = 0; }, 404, "NOT_FOUND", "Invoice not found"},
      {"another's invoice", "GET", "/render?template=buyer-invoice&id=13", "", {}, 404, "NOT_FOUND", "Invoice not found"},
      {"engine refused", "GET", "/render?template=invoice-print", "", [](Proxy& p) { p.Mount("http://127.0.0.1:" + std::to_string(silent::ClosedPort())); }, 502, "INTERNAL_ERROR", "Quireleaf render failed"},
      {"engine 404", "GET", "/render?template=invoice-print", "", [](Proxy&) { engine_->Script(R"([{"status":404}])"); }, 502, "INTERNAL_ERROR", "Quireleaf render failed"},
      {"engine 500", "GET", "/render?template=invoice-print", "", [](Proxy&) { engine_->Script(R"([{"status":500,"body":"boom"}])"); }, 502, "INTERNAL_ERROR", "Quireleaf render failed"},
      {"engine busy", "GET", "/render?template=invoice-print", "", [](Proxy&) { engine_->Script(R"([{"status":503,"body":"render engine busy"}])"); }, 503, "INTERNAL_ERROR", "Quireleaf render engine busy"},
      {"engine empty 200", "GET", "/render?template=invoice-print", "", [](Proxy&) { engine_->Script(R"([{"status":200,"body":""}])"); }, 502, "INTERNAL_ERROR", "Quireleaf render failed"},
      {"engine drops", "GET", "/render?template=invoice-print", "", [](Proxy&) { engine_->Script(R"([{"drop":true}])"); }, 502, "INTERNAL_ERROR", "Quireleaf render failed"},
  };
  for (const Case& c : cases) {
    // Must come before SetUp, because Mount reads this flag while building the handler. The fields
    // reset after SetUp are read at call time, so their place matters less.
    with_customers_ = true;
    SetUp();
    invoice_template_ = true;
    customer_ = 5;
    customer_fails_ = false;
    // Drops a reply scripted by an earlier case, which could otherwise answer this one.
    engine_->Script("[]");
    if (c.setup) c.setup(*this);
    const auto a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.code, c.code) << c.name;
    EXPECT_EQ(a.message, c.message) << c.name;
  }
}

TEST_F(Proxy, HangingEngineEndsAtTheDeadline) {
  silent::Server hang;
  // Both deadlines are cut to 300 ms so that the render and the health check below each end
  // quickly instead of after 30 s and 3 s.
  Mount("http://127.0.0.1:" + std::to_string(hang.Port()), {300ms, 300ms});
  // Not served in time: a gateway time-out, not a failed render.
  auto a = Call("GET", "/render?template=invoice-print");
  EXPECT_EQ(a.status, 504);
  EXPECT_EQ(a.message, "Quireleaf render timed out");
  // The same silence gives a different status here: the health check reports the engine as
  // unavailable with 503, where the render reports a time-out with 504.
  EXPECT_EQ(Call("GET", "/health").status, 503);
}

TEST_F(Proxy, BusyEngineIsABusyAnswer) {
  // The engine had no worker for it in time: the client may ask again.
  engine_->Script(R"([{"status":503,"body":"render engine busy"}])");
  // Goes to the router directly, because the check is on a response header and the Answer that
  // Call builds for a document carries status and body alone.
  httpserver::Request req =
      routecall::NewRequest("GET", "/api/v1/reports/render?template=invoice-print&format=html", "");
  auth::ToContext(req, user_, 1);
  httpserver::Response res;
  router_->Handle(req, res);
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.headers.Get("Retry-After"), "5");
}

TEST_F(Proxy, WhatTheEngineReceives) {
  engine_->Script("[]");
  // Puts one value in the query and others in the body, to see which of them reach the engine. The
  // data has just rows, so the orderId looked for below could only have come from the query.
  auto a = Call("POST", "/render?orderId=9",
                R"({"template":"profit-loss","format":"html","data":{"rows":[]},"options":{"x":1}})");
  ASSERT_EQ(a.status, 200) << a.raw;
  json::object got = LastRender();
  const std::string body(got.at("body").as_string());
  // Members in the order data, format, template; a layout that names its
  // iterator arrives byte for byte; the query stays out of body data.
  EXPECT_EQ(body.rfind("{\"data\":", 0), 0u) << body;
  // The brace directly after the layout closes the whole request, so nothing, such as the caller's
  // options, follows the template. Comparing text rather than parsed JSON is what shows the
  // layout's bytes were kept.
  EXPECT_NE(body.find(std::string(",\"format\":\"html\",\"template\":") + kNamedLayout + "}"),
            std::string::npos)
      << body;
  EXPECT_EQ(json::parse(body).at("data").as_object().count("orderId"), 0u);
  const json::object& headers = got.at("headers").as_object();
  EXPECT_EQ(headers.at("content-type"), "application/json");
  // Neither the caller's credentials nor a request id header is expected in the call to the
  // engine.
  EXPECT_FALSE(headers.contains("authorization"));
  EXPECT_FALSE(headers.contains("x-request-id"));

  // Without an iterator name the detail band gets "item"; GET query data.
  a = Call("GET", "/render?template=balance-sheet&format=html&id=12&foo=1");
  ASSERT_EQ(a.status, 200);
  const json::value sent = json::parse(LastRender().at("body").as_string());
  // Index 1 is the detail band of kLayout; the header band is at 0.
  EXPECT_EQ(sent.at("template").at("bands").at(1).at("iteratorName"), "item");
  // A GET carries no data, yet the layout's bindings need something to run over, so rows arrives
  // as an empty array rather than being absent.
  EXPECT_EQ(sent.at("data").at("rows"), json::array());
}

// A component with printWhen is drawn only when its value is there and not
// zero: the rounding line of a document without rounding is left out.
TEST_F(Proxy, ARoundingLinePrintsOnlyWhenThereIsARounding) {
  engine_->Script("[]");
  struct Case {
    const char* name;
    const char* rounding;  // JSON, or null for none
    bool printed;
  };
  // Zero is judged by value and not by spelling, so the text "0.00" hides the line just as the
  // number 0 does. A negative value is a rounding too and must print.
  const Case cases[] = {
      {"zero", "0", false},         {"zero as text", "\"0.00\"", false}, {"none", nullptr, false},
      {"blank", "\"\"", false},   {"positive", "150", true},         {"negative", "-25", true},
  };
  for (const Case& c : cases) {
    // Overrides the layout for each code. The first text depends on totals.rounding; the second
    // has no condition and shows that the document was drawn at all.
    layout_ =
        R"({"bands":[{"type":"footer","height":40,"components":[)"
        R"({"type":"text","position":{"x":0,"y":0,"width":120,"height":14},"content":"Pembulatan","printWhen":"totals.rounding"},)"
        R"({"type":"text","position":{"x":0,"y":20,"width":120,"height":14},"content":"Grand Total"}]}]})";
    // A null pointer leaves the member out completely, giving {} instead of {"rounding":null}. The
    // case "none" is therefore about an absent value.
    const std::string totals = c.rounding ? std::string(R"({"rounding":)") + c.rounding + "}" : "{}";
    const auto a = Call("POST", "/render?template=balance-sheet",
                        R"({"format":"html","data":{"totals":)" + totals + "}}");
    ASSERT_EQ(a.status, 200) << c.name << " " << a.raw;
    EXPECT_EQ(a.raw.find("Pembulatan") != std::string::npos, c.printed) << c.name;
    // Without this check an empty document would pass as a hidden rounding line.
    EXPECT_NE(a.raw.find("Grand Total"), std::string::npos) << c.name;
  }
}

// The engine's work joins the trace of the request that asked for it, though
// the render runs on a thread of its own: a span of its own under the
// request's, and the request's tracestate.
TEST_F(Proxy, TheRenderCarriesTheRequestsTraceContext) {
  // Clears earlier scripts so the render succeeds and its headers can be read from the log.
  engine_->Script("[]");
  trace::Context in;
  ASSERT_TRUE(trace::Parse("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", &in));
  trace::Request req(in);
  req.SetState("congo=t61rcWkgMzE");
  {
    // The trace is current just inside this block, so the call has to happen here. The log can be
    // read after the scope has ended.
    trace::Scope scope(&req);
    ASSERT_EQ(Call("GET", "/render?template=balance-sheet&format=html").status, 200);
  }
  const json::object render = LastRender();
  const json::object& headers = render.at("headers").as_object();
  ASSERT_TRUE(headers.contains("traceparent"));
  trace::Context sent;
  // Parsing the header checks its form as well as its content; the ids are compared next.
  ASSERT_TRUE(trace::Parse(headers.at("traceparent").as_string(), &sent));
  EXPECT_EQ(sent.TraceID(), in.TraceID());
  // Compared with the request's own span, not with the caller's: an engine call that merely
  // repeated the request's context would fail here.
  EXPECT_NE(sent.SpanID(), req.context().SpanID());
  EXPECT_EQ(headers.at("tracestate"), "congo=t61rcWkgMzE");
}

TEST_F(Proxy, InvoiceQueryDataAndAnswers) {
  engine_->Script("[]");
  // The format is given in capitals to show that its case does not matter.
  auto a = Call("GET", "/render?template=invoice-print&format=PDF&id=12");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.raw.rfind("%PDF-", 0), 0u);
  // The invoice record shaped: "Customer #" without a stored name, whole
  // rupiah, the quantity as stored.
  const json::value d = LastData();
  EXPECT_EQ(d.at("customer").at("name"), "Customer #5");
  EXPECT_EQ(d.at("items").at(0).at("quantity"), "2.5");
  // Each line is rounded before adding: 700.7 becomes 701, and 701 + 701 = 1402. Rounding the sum
  // 1401.4 instead would print 1401, which would not match the lines on the page.
  EXPECT_EQ(d.at("totals").at("subtotal"), 1402);  // from the lines when below 1
  EXPECT_EQ(d.at("totals").at("grand_total"), 1001);
  // The total 1000.9 rounds to 1001, and 1001 - 1402 = -401, so the printed figures still add up.
  EXPECT_EQ(d.at("totals").at("rounding"), -401);  // what the lines do not account for
  EXPECT_EQ(d.at("company").at("name"), "PT Contoh");

  // An unknown id prints the placeholder; data holding `invoice` keeps its notes.
  a = Call("POST", "/render?template=invoice-print",
           R"({"data":{"id":99,"invoice":{"number":"X"},"notes":"n","customer_name":"Y"}})");
  ASSERT_EQ(a.status, 200);
  const json::value p = LastData();
  // Neither the number "X" nor the name "Y" is printed: for an id that finds nothing, the caller's
  // data contributes its notes while the invoice itself is the placeholder.
  EXPECT_EQ(p.at("invoice").at("number"), "INV-PREVIEW");
  EXPECT_EQ(p.at("customer").at("name"), "Pelanggan Umum");
  EXPECT_EQ(p.at("totals").at("grand_total"), 0);
  EXPECT_EQ(p.at("meta").at("notes"), "n");

  // The buyer's own invoice, through the invoice-print template.
  a = Call("GET", "/render?template=buyer-invoice&invoice_id=12&format=html");
  EXPECT_EQ(a.status, 200);
  // The buyer's code has no template of its own to look up. The request passed the ownership check
  // because the user's customer 5 also owns invoice 12.
  EXPECT_EQ(asked_, "invoice-print");
}

// A source read that fails is answered as a server failure (a lost database as
// the outage it is, 503): nothing goes to
// the engine, and above all no print made from the caller's data, which for a
// buyer's invoice would skip the ownership check.
TEST_F(Proxy, AFailedReadRefusesThePrint) {
  engine_->Script("[]");
  // A body that could well be printed if the handler fell back to the caller's data. With it in
  // the request, a refusal shows that no such fallback took place.
  const std::string other_buyer =
      R"({"data":{"invoice":{"number":"INV-13"},"customer_name":"Another buyer"}})";
  struct Case {
    const char* name;
    std::string method, target, body;
    int status;
  };
  // The lost connection gives 503 and the cancelled statement 500, so the status depends on the
  // kind of fault. For a buyer, a missing invoice and another customer's invoice both give 404,
  // which does not reveal that the second one exists.
  const Case cases[] = {
      {"buyer, connection lost", "POST",
       "/render?template=buyer-invoice&format=html&invoice_id=" + std::to_string(kConnectionLost),
       other_buyer, 503},
      {"buyer, statement timeout", "POST",
       "/render?template=buyer-invoice&format=html&invoice_id=" +
           std::to_string(kStatementTimeout),
       other_buyer, 500},
      {"buyer, no such invoice", "POST", "/render?template=buyer-invoice&format=html&invoice_id=99",
       other_buyer, 404},
      {"buyer, another buyer's invoice", "GET",
       "/render?template=buyer-invoice&format=html&invoice_id=13", "", 404},
      {"staff invoice, connection lost", "POST",
       "/render?template=invoice-print&format=html&id=" + std::to_string(kConnectionLost),
       other_buyer, 503},
      {"delivery order, connection lost", "POST",
       "/render?template=do-print&format=html&id=" + std::to_string(kConnectionLost),
       R"({"data":{"do_number":"DO-X"}})", 503},
  };
  for (const auto& c : cases) {
    // Counted before each call, as the log may already hold entries. An unchanged count afterwards
    // shows that the refusal came before any call to the engine.
    const size_t sent = engine_->Received().as_array().size();
    auto a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    EXPECT_EQ(engine_->Received().as_array().size(), sent) << c.name;
  }
}

TEST_F(Proxy, DeliveryOrders) {
  engine_->Script("[]");
  auto a = Call("GET", "/render?template=do-print&format=html&delivery_order_id=21");
  ASSERT_EQ(a.status, 200) << a.raw;
  json::value d = LastData();
  // Compares the whole object, so an extra or missing member fails too. The order number is an
  // empty string because the resolver gave no facts.
  EXPECT_EQ(d.at("delivery_order"),
            json::parse(R"({"id":21,"number":"DO-202603-000021","so_number":"",)"
                        R"("date":"2026-03-05","status":"in_transit"})"));
  EXPECT_EQ(d.at("customer").at("recipient_name"), "Toko");
  EXPECT_EQ(d.at("company").at("name"), "PT Contoh");
  // Without a stored subtotal: price times shipped, else requested; no price, 0.
  const json::array& items = d.at("items").as_array();
  // The sizes and values below follow the four lines of the resolver in order.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].at("subtotal"), 7.5);
  EXPECT_EQ(items[1].at("subtotal"), 2001);
  EXPECT_EQ(items[2].at("subtotal"), 0);
  EXPECT_EQ(items[3].at("subtotal"), 10.25);
  EXPECT_EQ(items[3].at("quantity_requested"), "2.5");
  EXPECT_EQ(items[1].at("unit_price"), 1000.5);
  // 7.5 + 2001 + 0 + 10.25 = 2018.75. Unlike the invoice, a delivery order keeps its fractions and
  // does not round to whole rupiah.
  EXPECT_EQ(d.at("totals"), json::parse(R"({"subtotal":2018.75,"grand_total":2018.75})"));

  // Data already in the engine's shape goes unchanged, whatever the query's id.
  const std::string sent = R"({"delivery_order":{"number":"X"},"items":[1]})";
  a = Call("POST", "/render?template=do-print&format=html&id=21", R"({"data":)" + sent + "}");
  ASSERT_EQ(a.status, 200);
  // Order 21 does exist, so equality with the sent data shows that the stored record was not used.
  // The item 1 is not even an object, which shaping could not have left as it is.
  EXPECT_EQ(LastData(), json::parse(sent));
  // An unknown id falls back to the caller's data.
  a = Call("POST", "/render?template=do-print&format=html&id=22",
           R"({"data":{"do_number":"DO-X"}})");
  ASSERT_EQ(a.status, 200);
  // For staff, an unknown delivery order is no refusal: the caller's flat do_number is moved into
  // the shape the engine expects.
  EXPECT_EQ(LastData().at("delivery_order").at("number"), "DO-X");
}

TEST_F(Proxy, AnswerHeadersAndFileNames) {
  auto a = Call("GET", "/render?template=invoice-print&format=PDF&id=12");
  ASSERT_EQ(a.status, 200);
  // Builds the request by hand, as the headers are needed and Call does not return them for
  // documents.
  httpserver::Request req = routecall::NewRequest("GET", "/api/v1/reports/render?template=invoice-print&format=html", "");
  auth::ToContext(req, user_, 1);
  httpserver::Response res;
  router_->Handle(req, res);
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
  // HTML is shown as a page and so gets no file name; the PDF below gets one made from the
  // template code.
  EXPECT_FALSE(res.headers.Has("Content-Disposition"));
  httpserver::Request pdf = routecall::NewRequest("GET", "/api/v1/reports/render?template=invoice-print&format=pdf", "");
  auth::ToContext(pdf, user_, 1);
  httpserver::Response pres;
  router_->Handle(pdf, pres);
  EXPECT_EQ(pres.headers.Get("Content-Type"), "application/pdf");
  EXPECT_EQ(pres.headers.Get("Content-Disposition"), "inline; filename=\"invoice-print.pdf\"");

  // Letters, digits, underscore and hyphen stay. Replacement goes by character and not by byte:
  // the two-byte character gives one underscore, and the three-byte and four-byte ones together
  // give two. An empty name becomes "report", so a file name is never blank.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"invoice-print", "invoice-print"}, {"a b/c.d", "a_b_c_d"}, {"fakt\xC3\xBCr", "fakt_r"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "__"}, {"", "report"}, {"A_z-9", "A_z-9"}};
  for (const auto& [in, want] : names) EXPECT_EQ(SanitizeFilename(in), want) << in;
}

TEST_F(Proxy, PreviewAndHealth) {
  // This user may preview a layout but holds no grant for the report itself, so the same report
  // code succeeds on /preview and is refused with 403 on /render.
  const auth::User viewer = Staff("employee", {"system.reports.view"});
  auto a = Call("POST", "/preview", std::string(R"({"report_code":"profit-loss","template":)") + kLayout +
                    R"(,"data":{"customer":{"name":"<b>&"}}})",
                viewer);
  ASSERT_EQ(a.status, 200) << a.raw;
  // The name in the data contains markup characters and must appear escaped in the document, or it
  // would be read as HTML.
  EXPECT_NE(a.raw.find("&lt;b&gt;&amp;"), std::string::npos) << a.raw;
  EXPECT_EQ(Call("GET", "/render?template=profit-loss", "", viewer).status, 403);
  // Without a template there is nothing to preview, and the stored layout of the report code is
  // not used in its place.
  EXPECT_EQ(Call("POST", "/preview", R"({"report_code":"profit-loss"})", viewer).message,
            "Unknown report code, template, or format");

  a = Call("GET", "/health");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Data(), json::parse(R"({"ok":true,"quireleaf":"up"})"));
  engine_->Script(R"([{"path":"/health","status":404}])");
  // A 404 from the engine's health path still counts as up, since the engine did answer.
  EXPECT_EQ(Call("GET", "/health").status, 200);
  Mount("");
  a = Call("GET", "/health");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.Data().at("quireleaf"), "down");
  // An empty object passes as a template, so the request gets as far as the check for a configured
  // engine.
  EXPECT_EQ(Call("POST", "/preview", R"({"report_code":"profit-loss","template":{}})").message,
            "Quireleaf service not configured");
}

// Renders past the gate wait their turn before reading their body; one whose
// request deadline passes first is answered 503 with the shared text and never
// reaches the engine, and the next goes through once a place is free.
TEST_F(Proxy, RendersBeyondTheGateWaitUntilTheirDeadline) {
  // One place is enough to block the renders, because the test takes it itself.
  auto gate = std::make_shared<fiber::Gate>(1);
  handler_->SetRenderGate(gate);
  engine_->Script("[]");
  // Occupies the single place until the Leave further down. While it is held, each render has to
  // queue.
  ASSERT_TRUE(gate->TryEnter());
  // Both routes that render go through the same gate, so each is tried once while it is full.
  for (const auto& [method, target, body] :
       {std::tuple<std::string, std::string, std::string>{"GET", "/render?template=invoice-print&id=12", ""},
        {"POST", "/preview", std::string(R"({"report_code":"profit-loss","template":)") + kLayout + "}"}}) {
    SCOPED_TRACE(target);
    routecall::Answer late;
    boost::asio::io_context loop(1);
    // The deadline belongs to the fiber, so the call has to run inside one to have a limit of 200
    // ms. It writes to late by reference, which is sound because loop.run() below returns after
    // the fiber is done.
    fiber::Spawn(loop.get_executor(), [&] { late = Call(method, target, body); },
                 fiber::Clock::now() + 200ms);
    loop.run();
    EXPECT_EQ(late.status, 503) << late.raw;
    EXPECT_EQ(late.code, "INTERNAL_ERROR");
    EXPECT_EQ(late.message, "Something went wrong");
  }
  // The engine is shared with earlier tests that did render, so in a full run this relies on
  // Script("[]") having emptied the log as well as the replies.
  EXPECT_TRUE(engine_->Received().as_array().empty());

  // Written by the client thread, so it may be read only after the join.
  routecall::Answer waited;
  std::thread client([&] { waited = Call("GET", "/render?template=invoice-print&id=12"); });
  // Gives the client time to arrive at the gate before the log is checked for a render that should
  // not have started.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(engine_->Received().as_array().empty());
  // Has to come before the join: the client is waiting for this place and could not finish
  // otherwise.
  gate->Leave();
  client.join();
  ASSERT_EQ(waited.status, 200) << waited.raw;
  EXPECT_FALSE(waited.raw.empty());
  // The place is given back once the engine is done.
  bool free = false;
  // The place may come free a moment after the answer is complete, so this polls for up to 100 x
  // 20 ms = 2 s. A successful TryEnter takes the place, which is itself the proof that it was
  // free.
  for (int i = 0; i < 100 && !(free = gate->TryEnter()); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(free);
}

// A large document goes on to the client as the engine sends it, never held
// whole; a client that leaves midway ends the engine call and frees its place.
TEST_F(Proxy, DocumentsStreamAndALeavingClientFreesItsPlace) {
  // With a single place, a render that kept it would block the next round of the loop and be
  // noticed.
  auto gate = std::make_shared<fiber::Gate>(1);
  handler_->SetRenderGate(gate);
  // 3 x 1,048,576 bytes, which is more than two pieces of the largest size accepted below. A
  // client that stops at the second piece therefore leaves in the middle. The letter x needs no
  // escaping inside the JSON script.
  const std::string big(3 << 20, 'x');
  const std::string script = R"([{"path":"/render","status":200,"body":")" + big + R"("}])";
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "leaves" : "reads all");
    engine_->Script(script);
    httpserver::Request req =
        routecall::NewRequest("GET", "/api/v1/reports/render?template=invoice-print&id=12", "");
    auth::ToContext(req, user_, 1);
    httpserver::Response res;
    // The answer is not drained as in Call, because this test reads the stream itself and decides
    // when to stop.
    router_->Handle(req, res);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_TRUE(res.body.empty());
    // The body is fetched from the request and not from the response, whose body stays empty when
    // a document is streamed.
    httpserver::BodyProducer produce = httpserver::TakeBodyStream(req);
    ASSERT_TRUE(produce);
    std::string got;
    int pieces = 0;
    // Hands over the document piece by piece; returning false tells the producer that the client
    // has gone.
    produce([&](std::string_view bytes) {
      got.append(bytes);
      EXPECT_LE(bytes.size(), size_t{1} << 20);
      // A client that reads to the end always returns true. One that leaves returns true for the
      // first piece (1 < 2) and false for the second (2 < 2 fails).
      return !leaves || ++pieces < 2;
    });
    // Destroys the producer and whatever it holds, as happens when a connection ends. The gate is
    // checked after this.
    produce = nullptr;
    if (!leaves) {
      EXPECT_EQ(got, big);
    }
    bool free = false;
    // Polls for up to 150 x 20 ms = 3 s, as the engine call may take a moment to end.
    for (int i = 0; i < 150 && !(free = gate->TryEnter()); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(free);
    // Gives back the place that the successful TryEnter has just taken, or the second round could
    // not render.
    gate->Leave();
  }
}

// A query of the given parameters.
Query query(std::map<std::string, std::string> m) {
  // The lambda owns its map, so the query stays usable after the caller's temporary map is gone.
  return [m = std::move(m)](std::string_view k) -> std::optional<std::string> {
    // The map is keyed by std::string and cannot be searched with a string_view, hence the copy of
    // the key.
    auto it = m.find(std::string(k));
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

// The order of the key list decides, first over the query and then over the data. An id must be
// positive: invoice_id=0 is passed over for id=4, and -1 for 7.9, which is cut to 7. Text counts
// if it is a number throughout, so "12" gives 12 and "12a" gives nothing. Zero means no id was
// found, also for data that is not an object.
TEST(Shapers, IdKeysQueryFirstThenData) {
  struct Case {
    std::map<std::string, std::string> q;
    const char* data;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {{{"id", "5"}, {"invoice_id", "9"}}, "{}", 9},
      {{{"invoice_id", "0"}, {"id", "4"}}, "{}", 4},
      {{{"invoice_id", "x"}}, R"({"invoiceId":"8"})", 8},
      {{}, R"({"invoice_id":-1,"id":7.9})", 7},
      {{}, R"({"id":"12"})", 12},
      {{}, R"({"id":"12a"})", 0},
      {{}, "[1]", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindID(query(c.q), json::parse(c.data), {"invoice_id", "invoiceId", "id"}), c.want)
        << c.data;
}

// A caller's numeric quantity is printed cut to a whole number but multiplied in full: 2.5 shows
// as "2" while the subtotal is 2.5 x 10 = 25. A quantity given as text counts as 0, and the item 7
// is dropped because it is not an object.
TEST(Shapers, CallerQuantitiesAndFallbacks) {
  const Company co{"N", "A", "P"};
  json::object d = json::parse(
      R"({"items":[{"quantity":2.5,"unit_price":10},{"quantity":"3","unit_price":5},7]})").as_object();
  const json::object inv = ShapeInvoiceMap(d, co, "Budi");
  EXPECT_EQ(inv.at("items").as_array().size(), 2u);
  EXPECT_EQ(inv.at("items").at(0).at("quantity"), "2");
  EXPECT_EQ(inv.at("items").at(0).at("subtotal"), 25);
  EXPECT_EQ(inv.at("items").at(1).at("quantity"), "0");
  EXPECT_EQ(inv.at("items").at(1).at("subtotal"), 0);
  EXPECT_EQ(inv.at("totals").at("grand_total"), 25);
  // The member is present with a null value, so a layout can refer to it even when the caller sent
  // no notes.
  EXPECT_EQ(inv.at("meta").at("notes"), nullptr);

  const json::object dlv = ShapeDOMap(
      json::parse(R"({"items":[{"requested_quantity":4,"unit_price":2.5}]})").as_object(), co, "Budi");
  // Without a shipped quantity the requested 4 is taken, and 4 x 2.5 = 10.
  EXPECT_EQ(dlv.at("items").at(0).at("quantity_shipped"), "4");
  EXPECT_EQ(dlv.at("items").at(0).at("subtotal"), 10);
  EXPECT_EQ(dlv.at("meta").at("dispatcher"), "Budi");
}

// The three documents a company sends state what the database holds: the
// stored customer, warehouse, address, units and quantities, the line
// discounts, and totals that add up on the page.
namespace {
decimal::Decimal D(const char* s) { return decimal::Decimal::Parse(s); }
// Throws when the value is a floating-point number, so reading a total through it also checks that
// it was written as a whole number.
int64_t I(const json::value& v) { return v.as_int64(); }
// subtotal - discount + tax + shipping + rounding = grand; paid + remaining = grand.
void ExpectTotalsAddUp(const json::value& t) {
  // Works on the printed, already rounded figures, because a reader adds up what is on the page
  // and not the stored decimals.
  EXPECT_EQ(I(t.at("subtotal")) - I(t.at("discount_amount")) + I(t.at("tax_amount")) +
                I(t.at("shipping_cost")) + I(t.at("rounding")),
            I(t.at("grand_total")))
      << t;
  EXPECT_EQ(I(t.at("paid_amount")) + I(t.at("remaining_amount")), I(t.at("grand_total"))) << t;
}
}  // namespace

// Takes one invoice through three states: without figures of its own, with them, and without the
// customer's contact details.
TEST(Shapers, InvoiceStatesItsOrder) {
  const Company co{"PT Contoh", "Jl. Merdeka 1", "021-555"};
  finance::InvoicePrint doc;
  finance::Invoice& inv = doc.invoice;
  inv.id = 4;
  inv.invoice_number = "INV-1";
  inv.sales_order_id = 9;
  inv.customer_id = 3;
  inv.total_amount = D("102110.14");
  inv.paid_amount = D("10000");
  inv.remaining_amount = D("92110.14");
  // 2.5 x 18750.50 = 46876.25, less the line discount of 1000, gives the stored 45876.25. The copy
  // below keeps the price but has no discount: 3 x 18750.50 = 56251.50.
  finance::InvoiceItem a;
  a.id = 70;
  a.product_name = "Air Galon";
  a.quantity = D("2.5");
  a.unit_price = D("18750.50");
  a.discount_amount = D("1000");
  a.subtotal = D("45876.25");
  finance::InvoiceItem b = a;
  b.id = 71;
  b.quantity = D("3.000");
  b.discount_amount = D("0");
  b.subtotal = D("56251.50");
  inv.items = {a, b};
  // Filled by position, so the order matters: customer name, address, phone, order number, then
  // the order's subtotal, discount, tax and shipping. The subtotal 102127.75 is the sum of both
  // lines.
  doc.facts = {"福星 №5 Toko", "Jl. Pasar 12", "0812-1", "SO-9", D("102127.75"), D("10000"),
               D("10982.39"), D("0")};
  // Units are matched to the lines by line id, here 70 and 71.
  doc.units = {{70, "gln"}, {71, "dus"}};

  // Stored before it carried the order's figures: the order's are printed.
  json::object d = ShapeInvoiceData(doc, co, "Budi");
  EXPECT_EQ(d.at("customer"), json::parse(R"({"id":3,"name":"福星 №5 Toko",)"
                                          R"("address":"Jl. Pasar 12","phone":"0812-1"})"));
  EXPECT_EQ(d.at("invoice").at("so_number"), "SO-9");
  const json::array& items = d.at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  // Prices and amounts are rounded to whole rupiah, with a half going up: 18750.50 becomes 18751.
  // The quantity keeps its fraction.
  EXPECT_EQ(items[0], json::parse(R"({"product_code":"","product_name":"Air Galon",)"
                                  R"("quantity":"2.5","unit":"gln","unit_price":18751,)"
                                  R"("discount":1000,"subtotal":45876})"));
  // Stored as 3.000; trailing zeros are not printed.
  EXPECT_EQ(items[1].at("quantity"), "3");
  EXPECT_EQ(items[1].at("unit"), "dus");
  const json::value& t = d.at("totals");
  EXPECT_EQ(t.at("subtotal"), 102128);
  EXPECT_EQ(t.at("discount_amount"), 10000);
  EXPECT_EQ(t.at("tax_amount"), 10982);
  EXPECT_EQ(t.at("shipping_cost"), 0);
  EXPECT_EQ(t.at("grand_total"), 102110);
  EXPECT_EQ(t.at("remaining_amount"), 92110);
  ExpectTotalsAddUp(t);

  // Its own stored figures win once it carries them, with shipping beside.
  inv.subtotal = D("90000");
  inv.tax_amount = D("9900");
  doc.facts.order_shipping = D("12500.5");
  doc.facts.order_discount = D("300");
  // Assigning d replaces the object that items and t refer to, so both are unusable from here on
  // and the checks below read from d again.
  d = ShapeInvoiceData(doc, co, "Budi");
  EXPECT_EQ(d.at("totals").at("subtotal"), 90000);
  EXPECT_EQ(d.at("totals").at("tax_amount"), 9900);
  // 12500.5 rounds up to 12501. Shipping comes from the order even now that subtotal and tax are
  // the invoice's own.
  EXPECT_EQ(d.at("totals").at("shipping_cost"), 12501);
  ExpectTotalsAddUp(d.at("totals"));

  // Nothing stored for the customer's contact: a dash, never a made-up address.
  doc.facts.customer_address.clear();
  doc.facts.customer_phone.clear();
  d = ShapeInvoiceData(doc, co, "Budi");
  EXPECT_EQ(d.at("customer").at("address"), "-");
  EXPECT_EQ(d.at("customer").at("phone"), "-");
}

TEST(Shapers, DeliveryOrderStatesItsDelivery) {
  const Company co{"PT Contoh", "Jl. Merdeka 1", "021-555"};
  distribution::DeliveryOrderPrint doc;
  distribution::DeliveryOrder& o = doc.order;
  o.id = 5;
  o.do_number = "DO-5";
  o.customer_name = "Toko";
  o.recipient_name = "Bu Ani";
  o.notes = "Lewat pintu samping";
  distribution::DeliveryOrderItem it;
  it.id = 80;
  it.requested_quantity = D("2.5");
  it.shipped_quantity = D("2.50");
  it.unit_price = D("18750.5");
  // 2.5 x 18750.5; the amount in doc.lines is lower by a discount of 1000.
  it.subtotal = D("46876.25");  // price times quantity, before the discount
  o.items = {it};
  // By position: warehouse name, shipping address, phone and driver. The empty driver is what
  // leads to the signature line below.
  doc.facts = {"Toko Pusat - Gudang", "Jl. Kenanga 3", "0813-2", ""};
  // Joined to the order's line by id 80, and its amount takes precedence over the line's stored
  // subtotal.
  doc.lines = {{80, "gln", D("45876.25")}};

  json::object d = ShapeDOData(doc, co, "Budi");
  EXPECT_EQ(d.at("warehouse").at("name"), "Toko Pusat - Gudang");
  EXPECT_EQ(d.at("customer"), json::parse(R"({"name":"Toko","shipping_address":"Jl. Kenanga 3",)"
                                          R"("recipient_name":"Bu Ani","phone":"0813-2"})"));
  const json::value& line = d.at("items").at(0);
  EXPECT_EQ(line.at("quantity_requested"), "2.5");
  EXPECT_EQ(line.at("quantity_shipped"), "2.5");
  EXPECT_EQ(line.at("unit"), "gln");
  EXPECT_EQ(line.at("subtotal"), 45876.25);  // the invoice's line amount
  // Added up from the amounts printed on the lines, so it follows the discounted figure and not
  // the stored 46876.25.
  EXPECT_EQ(d.at("totals").at("grand_total"), 45876.25);
  EXPECT_EQ(d.at("meta").at("notes"), "Lewat pintu samping");
  // No driver known: a line to sign on, nobody's name.
  EXPECT_EQ(d.at("meta").at("driver_name"), "(______________________)");
  doc.facts.driver_name = "Pak Joko";
  EXPECT_EQ(ShapeDOData(doc, co, "Budi").at("meta").at("driver_name"), "Pak Joko");
}

TEST(Shapers, PurchaseOrderCanBeChecked) {
  const Company co{"PT Contoh", "Jl. Merdeka 1", "021-555"};
  purchasing::PurchaseOrder po;
  po.po_number = "PO-1";
  po.status = "draft";
  po.order_date = date::year{2026} / 3 / 5;
  po.expected_date = date::year{2026} / 3 / 12;
  // The line before its discount: 7.5 x 15000.1 = 112500.75. With the other figures, 112500.75 -
  // 2500 + 12100.08 = 122100.83.
  po.subtotal = D("112500.75");
  po.discount_amount = D("2500");
  po.tax_amount = D("12100.08");
  po.total_amount = D("122100.83");
  purchasing::POItem it;
  it.quantity = D("7.5");
  it.unit_price = D("15000.1");
  it.discount = D("500");
  it.subtotal = D("112000.75");
  it.unit_symbol = "krt";
  po.items = {it};

  json::object d = ShapePOData(po, co, "Budi");
  EXPECT_EQ(d.at("items").at(0).at("quantity"), "7.5");
  EXPECT_EQ(d.at("items").at(0).at("discount"), 500);
  EXPECT_EQ(d.at("items").at(0).at("unit"), "krt");
  EXPECT_EQ(d.at("po").at("expected_date"), "2026-03-12");
  // No due date was set, and an unset date prints as a dash.
  EXPECT_EQ(d.at("po").at("due_date"), "-");
  EXPECT_EQ(d.at("po").at("status_label"), "Draf");
  EXPECT_EQ(d.at("totals").at("discount_amount"), 2500);
  EXPECT_EQ(d.at("totals").at("tax_amount"), 12100);
  // Rounded, the figures are 112501 - 2500 + 12100 = 122101, the same as the rounded total, so no
  // rounding amount is needed here.
  ExpectTotalsAddUp(d.at("totals"));
  // Nobody approved it: nobody's name under the approval.
  EXPECT_EQ(d.at("meta").at("approved_by"), "(______________________)");
  po.approved_by_name = "Bu Sari";
  po.status = "approved";
  d = ShapePOData(po, co, "Budi");
  EXPECT_EQ(d.at("meta").at("approved_by"), "Bu Sari");
  EXPECT_EQ(d.at("po").at("status_label"), "Disetujui");
}

TEST(Normalisation, Analytical) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Data that is not an object is not refused: the report gets empty rows and totals, so its
  // layout can still be rendered.
  json::object o = ResolveAnalyticalData(query({}), json::parse("[1,2]"), "Budi");
  EXPECT_EQ(o.at("rows"), json::array());
  EXPECT_EQ(o.at("total"), json::object());
  EXPECT_EQ(o.at("filters").at("printed_by"), "Budi");

  o = ResolveAnalyticalData(query({{"year", "2025"}}), json::parse(R"({
      "filters":{"printed_by":"-"},
      "rows":[{"omset":" 1500000.50 ","hpp":"1.500.000","unit":"","category_name":null},3],
      "total":{"x":"7","y":"a"}})"), "Budi");
  // A dash counts as no name, so the current user's name takes its place; the real name "Ani"
  // further down is kept.
  EXPECT_EQ(o.at("filters").at("printed_by"), "Budi");
  EXPECT_EQ(o.at("filters").at("period"), "2025");
  // Text is turned into a number when it reads as one after trimming. "1.500.000", with its
  // grouping dots, does not and stays as it was.
  EXPECT_EQ(o.at("rows").at(0).at("omset"), 1500000.5);
  EXPECT_EQ(o.at("rows").at(0).at("hpp"), "1.500.000");
  // Empty text and null both take the default for their column, while a row that is not an object,
  // such as 3, passes through untouched.
  EXPECT_EQ(o.at("rows").at(0).at("unit"), "Pcs");
  EXPECT_EQ(o.at("rows").at(0).at("category_name"), "Umum");
  EXPECT_EQ(o.at("rows").at(1), 3);
  EXPECT_EQ(o.at("total").at("x"), 7);
  EXPECT_EQ(o.at("total").at("y"), "a");

  o = ResolveAnalyticalData(query({{"year", "2025"}, {"period", "Q1"}}),
                            json::parse(R"({"filters":{"printed_by":"Ani"},"rows":null})"), "Budi");
  EXPECT_EQ(o.at("filters").at("printed_by"), "Ani");
  // A period given in the query goes before the year.
  EXPECT_EQ(o.at("filters").at("period"), "Q1");
  // A member that is present but null is kept; the empty array is a default for absent rows.
  EXPECT_TRUE(o.at("rows").is_null());
}

TEST(Normalisation, Slips) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  json::object o = ResolveSlipData("pos-receipt", json::parse(R"({"total":15000.9})"), "Budi");
  // Slip amounts are cut and not rounded, so 15000.9 prints as 15000. With no payment given, the
  // total counts as paid and the change is 0.
  EXPECT_EQ(o.at("totals"), json::parse(R"({"total":15000,"paid":15000,"change":0})"));
  EXPECT_EQ(o.at("receipt").at("number"), "TRX-PREVIEW");
  o = ResolveSlipData("pos-receipt",
                      json::parse(R"({"receipt":{},"total":1,"amount_paid":"20000","change":"4999.99"})"),
                      "Budi");
  // Payment and change sent as text are read as numbers, and 4999.99 is cut to 4999. An empty
  // receipt member does not stop the shaping.
  EXPECT_EQ(o.at("totals"), json::parse(R"({"total":1,"paid":20000,"change":4999})"));

  o = ResolveSlipData("shift-print", json::parse(R"({"opened_at":"2025-03-05T06:30:00Z","closed_at":"soon"})"), "Budi");
  // The time zone is set to UTC above, so the hour stays 06:30. Text that is no time, such as
  // "soon", is printed as it came.
  EXPECT_EQ(o.at("shift").at("start_time"), "05/03/2025 06:30");
  EXPECT_EQ(o.at("shift").at("end_time"), "soon");
  o = ResolveSlipData("shift-print", json::parse("{}"), "Budi");
  // Without an opening time the shift is shown as starting at 08:00. The search covers the time
  // alone and leaves the date open.
  EXPECT_NE(o.at("shift").at("start_time").as_string().find(" 08:00"), std::string::npos);

  o = ResolveSlipData("voucher-print", json::parse(R"({"amount":"50","totals":{"amount":1,"x":2}})"), "Budi");
  // The totals are built anew from the top-level amount, so the caller's own totals, with the
  // amount 1 and the extra x, are gone.
  EXPECT_EQ(o.at("totals"), json::parse(R"({"amount":50})"));
  EXPECT_EQ(o.at("voucher").at("payee"), "-");

  const json::value lhpp = json::parse(R"({"lhpp":{"number":"L1"}})");
  // Data that already has the lhpp member is in its final shape and comes back unchanged.
  EXPECT_EQ(json::value(ResolveSlipData("lhpp-print", lhpp, "Budi")), lhpp);
  o = ResolveSlipData("b2b-order", json::parse(R"({"status":null})"), "Budi");
  // As with rows above, a null that was sent stays null, while the absent customer name is filled
  // with the user's.
  EXPECT_TRUE(o.at("status").is_null());
  EXPECT_EQ(o.at("customer_name"), "Budi");
}

}  // namespace
}  // namespace reportproxy
