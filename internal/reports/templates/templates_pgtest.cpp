// Print templates against a freshly migrated database: the seeded layouts and
// their migration steps, the store's rules, the routes with real bearer
// authentication, and parallel duplications and activations.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/queries.hpp"
#include "internal/auth/repository.hpp"
#include "internal/auth/scope.hpp"
#include "internal/auth/service.hpp"
#include "internal/migrations/migrations.hpp"
#include "internal/reports/templates/errors.hpp"
#include "internal/reports/templates/handler.hpp"
#include "tests/support/routecall.hpp"
#include "tests/support/locks.hpp"
#include "tests/support/testdb.hpp"
#include "tests/support/textmatch.hpp"

namespace templates {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Must match the path that SetUp mounts in two steps, "/api/v1" and then "/reports"; the
// definitions routes sit beside it and are spelled out where they are used.
constexpr const char* kBase = "/api/v1/reports/templates";

// GoogleTest builds a new fixture for each test, so every test gets its own database, router and
// users. That is why tests may archive seeded rows or count them exactly without depending on the
// order they run in.
class TemplatesDB : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so the null
    // pool_ and svc_ are not touched.
    if (testdb::AdminURL().empty()) GTEST_SKIP() << "TEST_DATABASE_URL is not set";
    pool_ = std::shared_ptr<database::Pool>(database::New(testdb::FreshDatabase("templates")));
    repo_ = std::make_shared<Repository>(PoolOver(pool_));
    auto svc = std::make_shared<Service>(repo_);
    // Definitions are registered through the local non-const pointer, because svc_ points to a
    // const Service. CreateTemplate refuses a report code without a definition, so this has to
    // come before any test creates a draft.
    svc->RegisterDefaultDefinitions();
    svc_ = svc;
    auth_ = std::make_shared<auth::Service>(std::make_shared<auth::Repository>(pool_),
                                            timeutil::BusinessClock(nullptr), 24h);
    // The middleware is attached to the "/reports" group before Routes adds to it, so requests
    // sent with Call pass bearer authentication and the scope loader before they reach the
    // handler.
    auto& reports = router_.Root().Sub("/api/v1").Sub(
        "/reports",
        {auth::Middleware(auth_, {auth::ScopeMiddleware(auth::StoreScopeLoader(pool_))})});
    Routes(reports, std::make_shared<const Handler>(svc_));
    admin_ = User("admin", "admin");
    // The only permission granted here is viewing. RoutesReadAndWrite relies on this user reading
    // with 200 and being refused with 403 on each write route.
    viewer_ = User("viewer", "employee", R"({"system.reports.view": true})");
  }

  // The name also forms the e-mail address. The password hash is a dummy, since requests carry
  // tokens made by bearers_ and no test logs in with a password. Without overrides an employee has
  // no right to read reports, which the "nobody" user shows.
  int64_t User(const std::string& name, const std::string& role,
               std::optional<std::string> overrides = std::nullopt) {
    auth::CreateUserParams p{name, name + "@templates.test", "$2b$10$notarealhash", role,
                             std::move(overrides), true};
    return auth::CreateUser(*pool_, p).id;
  }

  // Runs the request through router_ inside the process, without a network listener. The content
  // type is set only when there is a body, so a case with an empty body also goes out without that
  // header.
  routecall::Answer Call(const std::string& method, const std::string& target, int64_t user,
                         const std::string& body = "") {
    httpserver::Request req = routecall::NewRequest(method, target, body);
    req.headers.Set("Authorization", bearers_(user));
    if (!body.empty()) req.headers.Set("Content-Type", "application/json");
    return routecall::Run(router_, req);
  }

  int64_t IdOf(const std::string& code, int version) {
    return pool_
        ->QueryRow("SELECT id FROM report_templates WHERE report_code = $1 AND version = $2", code,
                   version)
        .Int64(0);
  }
  // status, is_default, updated_at (text) of a row.
  std::string State(int64_t id) {
    // The parts are joined into one string so a single comparison covers them. Including
    // updated_at exposes a write that leaves status and default as they were, which is how the
    // tests prove that a call changed nothing.
    auto r = pool_->QueryRow(
        "SELECT status || '/' || is_default::text || '/' || updated_at::text FROM "
        "report_templates WHERE id = $1",
        id);
    return r.String(0);
  }
  // The code must have a registered definition, or CreateTemplate throws. The service picks the
  // version, so two calls in a row for one code give consecutive versions.
  ReportTemplate Draft(const std::string& code) {
    CreateTemplateInput in;
    in.report_code = code;
    in.template_data = RawJSON{R"({"bands": []})"};
    return svc_->CreateTemplate(admin_, in);
  }
  std::string Script(std::string_view version) {
    for (const auto& f : migrations::Carried()) {
      // A match at position 0 means "starts with". Callers pass the number with its underscore, as
      // in "000069_", so the prefix covers the whole number of the migration.
      if (f.name.rfind(version, 0) == 0) return f.content;
    }
    // ADD_FAILURE does not stop the test. The caller goes on with an empty script, but the test is
    // already marked as failed.
    ADD_FAILURE() << "no carried migration " << version;
    return {};
  }

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<Repository> repo_;
  // Pointer to const: after SetUp the tests can use the service but cannot register further
  // definitions through it.
  std::shared_ptr<const Service> svc_;
  std::shared_ptr<auth::Service> auth_;
  httpserver::Router router_;
  // The lambda captures this and reads auth_ only when a token is requested. It can therefore be
  // built with the fixture, while auth_ is still null, as long as no Call happens before SetUp has
  // filled it.
  routecall::Bearers bearers_{
      [this](int64_t user) { return auth_->CreateAccessToken(user).token; }};
  int64_t admin_ = 0, viewer_ = 0;
};

// ---------------------------------------------------------------- seeded rows

// The placeholder paths of a content: "{{a.b}}", "{{formatCurrency(a.b, "IDR")}}".
std::vector<std::string> Paths(const std::string& content) {
  // The lazy group followed by \s* leaves trailing blanks out of the capture, and [^}] keeps a
  // match from running past the closing braces into the next placeholder.
  constexpr std::string_view kPlaceholder = R"(\{\{\s*([^}]*?)\s*\}\})";
  // Accepts formatCurrency and formatNumber with one path and, optionally, "IDR" as second
  // argument. Any other call is not unwrapped: its whole text stays as the path and then shows up
  // in CheckLayout as unresolved.
  constexpr std::string_view kCall =
      R"(format(?:Currency|Number)\(\s*([A-Za-z0-9_.]+)\s*(?:,\s*"IDR"\s*)?\))";
  std::vector<std::string> out;
  for (const auto& placeholder : textmatch::SearchAll(content, kPlaceholder)) {
    std::string inner = placeholder[1];
    // For {{formatCurrency(totals.rounding, "IDR")}} the placeholder capture is the whole call,
    // and this reduces it to totals.rounding. A plain {{company.name}} does not match and stays as
    // it is.
    if (const auto m = textmatch::Match(inner, kCall)) inner = (*m)[1];
    out.push_back(inner);
  }
  return out;
}

// Walks one object key per dot-separated part and answers a pointer into root, so root must
// outlive the result. A missing key, or a parent that is not an object, gives nullptr. A key that
// is present with a JSON null still gives a valid pointer, so it counts as resolved.
const json::value* Resolve(const json::value& root, const std::string& path) {
  const json::value* cur = &root;
  std::stringstream ss(path);
  std::string key;
  while (std::getline(ss, key, '.')) {
    if (!cur->is_object() || !cur->as_object().contains(key)) return nullptr;
    cur = &cur->as_object().at(key);
  }
  return cur;
}

bool HexColour(const json::value& v) {
  // The type check comes first because as_string throws on other kinds. Exactly six digits are
  // required, so a short form such as "#fff" fails.
  return v.is_string() && textmatch::FullMatch(std::string(v.as_string()), "#[0-9A-Fa-f]{6}");
}

// Checks one seeded row's layout against its own sample data; answers every
// placeholder path, detail-band paths as written (item.x).
void CheckLayout(const std::string& code, int version, const json::value& lay,
                 const json::value& sample, std::set<std::string>& paths) {
  SCOPED_TRACE(code + " v" + std::to_string(version));
  EXPECT_EQ(lay.at("version"), "1.0");
  const auto& page = lay.at("page").as_object();
  const auto& margins = page.at("margins").as_object();
  // The usable width is the sheet less both side margins: portrait with 20 on each side leaves 595
  // - 40 = 555. Components are later held to x + width within this value, so their x counts from
  // the left margin and not from the sheet's edge.
  const double paper = page.at("orientation") == "landscape" ? 842 : 595;
  double width = paper - margins.at("left").to_number<double>() -
                 margins.at("right").to_number<double>();
  // These two codes are held to a fixed width, whatever their page orientation and margins say.
  if (code == "pos-receipt" || code == "shift-print") width = 260;
  const auto& bands = lay.at("bands").as_array();
  // Header, detail, footer, and optionally the page footer with the page numbers.
  EXPECT_TRUE(bands.size() == 3 || bands.size() == 4) << bands.size();
  // The expectation above does not stop the function, and kinds has only four entries, so a longer
  // list of bands would index past its end. Returning here, like a failed ASSERT further down,
  // leaves only this function; the calling test goes on to the next row.
  if (bands.size() != 3 && bands.size() != 4) return;
  const char* kinds[] = {"header", "detail", "footer", "pageFooter"};
  for (size_t b = 0; b < bands.size(); ++b) {
    const auto& band = bands[b].as_object();
    EXPECT_EQ(band.at("type"), kinds[b]);
    const double height = band.at("height").to_number<double>();
    // if_contains answers nullptr for a missing key, so binding also serves below as the flag for
    // whether the detail band repeats over a list.
    const json::value* binding = band.if_contains("dataBinding");
    if (b == 1) {
      EXPECT_EQ(band.at("iteratorName"), "item");
      // The shift printout has no list of rows, so a binding would be wrong there. Placeholders in
      // its detail band are therefore resolved from the root of the sample, as in the header and
      // footer.
      if (code == "shift-print") {
        EXPECT_EQ(binding, nullptr);
      } else {
        ASSERT_NE(binding, nullptr);
        EXPECT_TRUE(*binding == "items" || *binding == "rows") << *binding;
      }
    }
    for (const auto& cv : band.at("components").as_array()) {
      const auto& c = cv.as_object();
      const auto& p = c.at("position").as_object();
      const double x = p.at("x").to_number<double>(), y = p.at("y").to_number<double>();
      const double w = p.at("width").to_number<double>(), h = p.at("height").to_number<double>();
      const std::string content(c.at("content").as_string());
      EXPECT_EQ(c.at("type"), "text") << content;
      // Touching the edge is allowed: x = 500 with width 55 fits a usable width of 555 exactly.
      // The height is that of the band, so a component may not reach into the next band.
      EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= width && y + h <= height)
          << kinds[b] << ": " << content << " at " << x << "," << y << " " << w << "x" << h;
      const double size = c.at("fontSize").to_number<double>();
      EXPECT_TRUE(size >= 7 && size <= 18) << content;
      EXPECT_TRUE(HexColour(c.at("color"))) << content;
      for (const std::string& path : Paths(content)) {
        if (path == "pageNumber" || path == "pageCount") continue;  // the engine's own
        // Recorded before it is resolved and with any "item." prefix kept, because the
        // seeded-layout test looks row fields up under that prefixed form.
        paths.insert(path);
        const json::value* found = nullptr;
        // In a bound detail band "item.qty" is looked up as "qty" in the first sample row;
        // substr(5) drops the five characters of "item.". An empty sample list, or a path without
        // that prefix, ends the check. A field that only later rows carry would count as
        // unresolved.
        if (b == 1 && binding) {
          const json::value* list = Resolve(sample, std::string(binding->as_string()));
          ASSERT_TRUE(list && list->is_array() && !list->as_array().empty()) << content;
          ASSERT_EQ(path.rfind("item.", 0), 0u) << path;
          found = Resolve(list->as_array()[0], path.substr(5));
        } else {
          found = Resolve(sample, path);
        }
        EXPECT_NE(found, nullptr) << "unresolved " << path;
      }
    }
  }
}

// What the layout in force of each code addresses: paths outside the rows,
// then the fields of each row.
struct Addressed {
  // The version GetActiveTemplate must answer for the code. CheckLayout's paths are kept for
  // comparison only when they come from this version.
  int version;
  // Both lists are separated by blanks and split by Words. They are a minimum: a layout that
  // addresses further paths still passes.
  const char* outside;
  // Field names without the "item." prefix, which the test adds. Empty for shift-print, whose
  // detail band has no rows.
  const char* row;
};
// Built once on the first call and then shared by reference. A new layout version put in force
// needs its version and paths changed here, or the seeded-layout test fails.
const std::map<std::string, Addressed>& InForce() {
  static const std::map<std::string, Addressed> m = {
      {"invoice-print",
       {2,
        "company.name company.address company.phone invoice.number invoice.date invoice.due_date "
        "invoice.so_number customer.name customer.address customer.phone totals.subtotal "
        "totals.discount_amount totals.tax_amount totals.shipping_cost totals.rounding "
        "totals.grand_total totals.paid_amount totals.remaining_amount meta.notes meta.printed_by",
        "product_code product_name quantity unit unit_price discount subtotal"}},
      {"po-print",
       {3,
        "company.name company.address company.phone po.number po.order_date po.status_label "
        "po.expected_date po.due_date supplier.name supplier.address supplier.phone "
        "warehouse.name meta.created_by meta.notes meta.approved_by totals.subtotal "
        "totals.discount_amount totals.tax_amount totals.rounding totals.grand_total",
        "product_code product_name quantity unit unit_price discount subtotal"}},
      {"do-print",
       {3,
        "company.name company.address company.phone delivery_order.number "
        "delivery_order.so_number delivery_order.date customer.name customer.shipping_address "
        "customer.recipient_name customer.phone warehouse.name totals.grand_total meta.notes "
        "meta.driver_name meta.dispatcher",
        "product_code product_name quantity_requested unit quantity_shipped unit_price subtotal"}},
      {"receipt-print",
       {1,
        "company.name company.address company.phone receipt.number receipt.po_number "
        "receipt.received_date receipt.supplier_name receipt.warehouse_name receipt.received_by "
        "meta.notes meta.received_by",
        "product_code product_name quantity_ordered quantity_received batch_number"}},
      {"sales-by-product",
       {1,
        "filters.date_from filters.date_to filters.printed_by filters.printed_at total.qty "
        "total.omset total.retur_amount",
        "product_code product_name category_name qty unit omset retur_qty retur_amount"}},
      {"sales-by-customer",
       {1,
        "filters.date_from filters.date_to filters.printed_by filters.printed_at total.orders "
        "total.qty total.omset total.profit",
        "customer_name orders qty omset discount hpp profit"}},
      {"stock-summary",
       {1, "filters.date filters.printed_by filters.printed_at total.total_qty total.total_value",
        "product_code product_name category_name stock_qty unit cost_price stock_value"}},
      {"receivables-aging",
       {1,
        "filters.date filters.printed_by filters.printed_at total.current total.b30 total.b60 "
        "total.over90 total.remaining",
        "invoice_number customer_name invoice_date due_date current b30 b60 over90 remaining"}},
      {"payables-aging",
       {1,
        "filters.date filters.printed_by filters.printed_at total.current total.b30 total.b60 "
        "total.over90 total.remaining",
        "po_number supplier_name order_date due_date current b30 b60 over90 remaining"}},
      {"profit-loss",
       {1,
        "filters.period filters.printed_by filters.printed_at total.revenue total.cogs "
        "total.gross_profit total.opex total.net_profit",
        "section code name amount"}},
      {"balance-sheet",
       {1,
        "filters.period filters.date filters.printed_by filters.printed_at total.assets "
        "total.liabilities_equity",
        "section code name amount"}},
      {"cashflow-statement",
       {1,
        "filters.period filters.printed_by filters.printed_at total.beginning_cash "
        "total.net_cash_flow total.ending_cash",
        "section kode uraian total_amount"}},
      {"voucher-print",
       {1,
        "voucher.number voucher.date voucher.account voucher.payee totals.amount meta.notes "
        "meta.created_by",
        "description amount"}},
      {"lhpp-print",
       {3, "lhpp.number lhpp.date driver.name fleet.name fleet.plate_number totals.tagihan totals.sisa",
        "do_number customer_name shipping_address tagihan sisa"}},
      {"pos-receipt",
       {1,
        "receipt.number receipt.date receipt.cashier receipt.payment_method totals.total "
        "totals.paid totals.change",
        "name qty price subtotal"}},
      {"shift-print",
       {1,
        "shift.cashier_name shift.register_name shift.start_time shift.end_time "
        "shift.initial_cash shift.cash_sales shift.non_cash_sales shift.transaction_count "
        "shift.actual_cash shift.cash_difference",
        ""}},
      {"b2b-order",
       {1,
        "so_number order_date status customer_name shipping_address warehouse_name subtotal "
        "discount_amount shipping_cost tax_amount total_amount notes printed_at",
        "product_code product_name quantity unit_price subtotal"}},
      {"transaction-list",
       {1, "filters.context filters.printed_by filters.printed_at total.item_qty total.total",
        "number date customer_name cashier_name item_qty payment status total"}},
      {"shift-list",
       {1,
        "filters.search filters.printed_by filters.printed_at total.opening_cash total.cash_in "
        "total.cash_out",
        "shift_name cashier_name status opened_at closed_at opening_cash cash_in cash_out"}},
      {"stock-valuation",
       {1, "filters.date filters.printed_by filters.printed_at total.qty total.value",
        "product_code product_name warehouse qty avg_cost value sell_price"}},
      {"stock-movements",
       {1, "filters.date_from filters.date_to filters.printed_by filters.printed_at total.qty",
        "date number type product_code product_name qty after reference"}},
      {"stock-card",
       {1, "filters.product_id filters.date_from filters.date_to filters.printed_by filters.printed_at",
        "date number type in out balance reference"}},
      {"consolidated-report",
       {1,
        "filters.year filters.total_branches filters.revenue filters.net_profit "
        "filters.printed_by filters.printed_at total.total_orders total.order_value "
        "total.outstanding",
        "code name order_count order_value outstanding activity"}},
      {"trial-balance",
       {1, "filters.date_from filters.date_to filters.printed_by filters.printed_at total.debit total.credit",
        "account_code account_name account_type debit credit"}},
      {"purchases-by-supplier",
       {1,
        "filters.date_from filters.date_to filters.printed_by filters.printed_at total.orders "
        "total.qty total.total total.paid total.remaining",
        "supplier_name orders qty total paid remaining"}},
      {"purchases-by-product",
       {1,
        "filters.date_from filters.date_to filters.printed_by filters.printed_at total.qty "
        "total.received total.total",
        "product_code product_name qty received total"}},
      {"sales-summary",
       {1, "filters.period filters.printed_by filters.printed_at total.total_revenue",
        "section label value_total"}},
  };
  return m;
}

// Extraction with >> skips runs of blanks, so an empty list gives no words and the loops over it
// check nothing.
std::vector<std::string> Words(const char* s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string w; ss >> w;) out.push_back(w);
  return out;
}

TEST_F(TemplatesDB, SeededLayoutsAreCompleteAndTheHighestActiveVersionIsInForce) {
  auto res = pool_->Query(
      "SELECT report_code, version, status, is_default, template_data::text, sample_data::text "
      "FROM report_templates ORDER BY report_code, version");
  // 27 codes have 34 rows between them: invoice-print has two versions, po-print, do-print and
  // lhpp-print three each, and the other 23 codes one, so 2 + 9 + 23 = 34. A migration that seeds
  // another row must raise this number.
  ASSERT_EQ(res.Rows(), 34);
  std::map<std::string, int> highest;
  std::map<std::string, std::set<std::string>> in_force_paths;
  for (int r = 0; r < res.Rows(); ++r) {
    const std::string code = res.String(r, 0);
    const int version = res.Int32(r, 1);
    EXPECT_EQ(res.String(r, 2), "active") << code << " v" << version;
    // operator[] starts a new code at 0, so its first version always wins the comparison.
    highest[code] = std::max(highest[code], version);
    ASSERT_FALSE(res.IsNull(r, 5)) << code;
    std::set<std::string> paths;
    CheckLayout(code, version, json::parse(res.String(r, 4)), json::parse(res.String(r, 5)),
                paths);
    // Older versions get the same layout checks, but their paths are dropped. Otherwise a field
    // found only in an old layout could hide its absence from the one in force.
    if (InForce().count(code) && InForce().at(code).version == version) {
      in_force_paths[code] = std::move(paths);
    }
  }
  ASSERT_EQ(highest.size(), 27u);
  // This needs a second pass, because highest is final only after all rows have been read.
  for (int r = 0; r < res.Rows(); ++r) {
    // Only the newest version of a code is its default; the older stay active.
    EXPECT_EQ(res.Bool(r, 3), res.Int32(r, 1) == highest[res.String(r, 0)])
        << res.String(r, 0) << " v" << res.Int32(r, 1);
  }
  for (const auto& [code, want] : InForce()) {
    SCOPED_TRACE(code);
    EXPECT_EQ(svc_->GetActiveTemplate(code).version, want.version);
    // If the expected version was not among the rows, operator[] creates an empty set here and
    // each wanted path is reported as missing, instead of the lookup throwing.
    const auto& got = in_force_paths[code];
    for (const std::string& p : Words(want.outside)) EXPECT_TRUE(got.count(p)) << p;
    for (const std::string& f : Words(want.row)) EXPECT_TRUE(got.count("item." + f)) << f;
  }
  // The invoice and the purchase order in force print their rounding line
  // (label and amount) only when there is a rounding.
  for (const char* code : {"invoice-print", "po-print"}) {
    // Counts the matches as well as checking them. If the label or the amount vanished from the
    // layout, the condition below would never be tested and the loop alone would pass.
    int conditional = 0;
    const json::value layout = json::parse(svc_->GetActiveTemplate(code).template_data.text);
    for (const auto& band : layout.at("bands").as_array()) {
      for (const auto& c : band.at("components").as_array()) {
        const json::value& content = c.at("content");
        if (content == "Pembulatan" || content == "{{formatCurrency(totals.rounding, \"IDR\")}}") {
          // A component without printWhen is compared as a JSON null, which gives a readable
          // failure instead of dereferencing a null pointer.
          EXPECT_EQ(c.as_object().if_contains("printWhen") ? *c.as_object().if_contains("printWhen")
                                                             : json::value(),
                    "totals.rounding")
              << code << ": " << content;
          ++conditional;
        }
      }
    }
    EXPECT_EQ(conditional, 2) << code;
  }
  // The collection sheet in force leaves the paid column blank in its rows
  // and in its total row.
  const json::value lhpp =
      json::parse(svc_->GetActiveTemplate("lhpp-print").template_data.text);
  int blanks = 0;
  for (const auto& band : lhpp.at("bands").as_array()) {
    // The comparison yields a bool that adds 0 or 1. One blank cell in the row band and one in the
    // total row make the 2 expected below.
    for (const auto& c : band.at("components").as_array()) blanks += c.at("content") == "";
  }
  EXPECT_EQ(blanks, 2);
}

TEST_F(TemplatesDB, RerunningTheOrderAndShiftStepReplacesItsRows) {
  // Each column checked afterwards is first set to a value the migration step must overwrite, so a
  // step that merely skipped existing rows would be caught.
  pool_->Exec(
      "UPDATE report_templates SET name = 'changed', template_data = '{}', sample_data = NULL, "
      "status = 'draft', is_default = false "
      "WHERE report_code IN ('b2b-order', 'transaction-list', 'shift-list')");
  pool_->ExecScript(Script("000069_"));
  auto res = pool_->Query(
      "SELECT report_code, name, status, is_default, template_data::text, sample_data IS NULL "
      "FROM report_templates WHERE report_code IN ('b2b-order', 'transaction-list', "
      "'shift-list')");
  // Still one row for each of the three codes, so the step replaced the rows and did not add
  // versions beside them.
  ASSERT_EQ(res.Rows(), 3);
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(res.String(r, 0));
    EXPECT_NE(res.String(r, 1), "changed");
    EXPECT_EQ(res.String(r, 2), "active");
    EXPECT_TRUE(res.Bool(r, 3));
    EXPECT_NE(res.String(r, 4), "{}");
    EXPECT_FALSE(res.Bool(r, 5));
  }
}

TEST_F(TemplatesDB, RerunningTheLaterStepsKeepsRowsAndNamesMissingIterators) {
  const char* kCodes =
      "('stock-valuation', 'stock-movements', 'stock-card', 'consolidated-report', "
      "'trial-balance', 'purchases-by-supplier', 'purchases-by-product', 'sales-summary')";
  // The opposite of the previous test: these values mark the rows, and running the later steps
  // again must leave every one of them in place.
  pool_->Exec(std::string("UPDATE report_templates SET name = 'kept', template_data = "
                          "'{\"kept\": true}', status = 'review' WHERE report_code IN ") +
              kCodes);
  // A version made by a user whose detail band lacks an iterator, and one with
  // an empty iterator name.
  const int64_t user_made = pool_->QueryRow(
      "INSERT INTO report_templates (report_code, version, name, template_data) VALUES "
      "('lhpp-print', 9, 'mine', '{\"bands\": [{\"type\": \"header\"}, {\"type\": \"detail\", "
      "\"dataBinding\": \"items\"}, {\"type\": \"footer\"}]}') RETURNING id").Int64(0);
  const int64_t empty_name = pool_->QueryRow(
      "INSERT INTO report_templates (report_code, version, name, template_data) VALUES "
      "('lhpp-print', 10, 'mine too', '{\"bands\": [{\"type\": \"header\"}, {\"type\": "
      "\"detail\", \"iteratorName\": \"\"}]}') RETURNING id").Int64(0);
  // The control case: its second band is a footer, so a step that filled in iterators by position
  // and not by band type would be noticed.
  const int64_t other_band = pool_->QueryRow(
      "INSERT INTO report_templates (report_code, version, name, template_data) VALUES "
      "('lhpp-print', 11, 'not a detail', '{\"bands\": [{\"type\": \"header\"}, {\"type\": "
      "\"footer\"}]}') RETURNING id").Int64(0);
  for (const char* v : {"000160_", "000161_", "000162_"}) pool_->ExecScript(Script(v));

  auto res = pool_->Query(std::string("SELECT name, status, template_data::text FROM "
                                      "report_templates WHERE report_code IN ") + kCodes);
  ASSERT_EQ(res.Rows(), 8);
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(res.String(r, 0), "kept");
    EXPECT_EQ(res.String(r, 1), "review");
    EXPECT_EQ(res.String(r, 2), R"({"kept": true})");
  }
  auto iterator = [&](int64_t id) {
    auto r = pool_->QueryRow(
        "SELECT COALESCE(template_data -> 'bands' -> 1 ->> 'iteratorName', '<none>') FROM "
        "report_templates WHERE id = $1",
        id);
    return r.String(0);
  };
  EXPECT_EQ(iterator(user_made), "item");
  // An empty iterator name is treated like a missing one and filled in.
  EXPECT_EQ(iterator(empty_name), "item");
  EXPECT_EQ(iterator(other_band), "<none>");
}

// ---------------------------------------------------------------- the store

TEST_F(TemplatesDB, StoreRules) {
  const int64_t lhpp1 = IdOf("lhpp-print", 1), lhpp2 = IdOf("lhpp-print", 2),
                lhpp3 = IdOf("lhpp-print", 3);
  const int64_t invoice = IdOf("invoice-print", 1);

  // Activating the version in force, or an older one still active, changes nothing.
  for (int64_t id : {invoice, lhpp3, lhpp1}) {
    const std::string before = State(id);
    // Gives an unwanted write a clearly later updated_at, so that the comparison of State would
    // show it.
    std::this_thread::sleep_for(5ms);
    repo_->Activate(id, admin_);
    EXPECT_EQ(State(id), before) << id;
  }
  EXPECT_EQ(svc_->GetActiveTemplate("lhpp-print").version, 3);

  // A draft v4 activated archives every active version and takes the default.
  const ReportTemplate v4 = Draft("lhpp-print");
  EXPECT_EQ(v4.version, 4);
  EXPECT_EQ(v4.status, "draft");
  EXPECT_FALSE(v4.is_default);
  repo_->Activate(v4.id, admin_);
  // "archived/false/" is 15 characters long (8 + 1 + 5 + 1). The cut drops the timestamp, which
  // the activation is expected to change.
  for (int64_t id : {lhpp1, lhpp2, lhpp3}) EXPECT_EQ(State(id).substr(0, 15), "archived/false/");
  const ReportTemplate now = svc_->GetActiveTemplate("lhpp-print");
  EXPECT_EQ(now.id, v4.id);
  EXPECT_TRUE(now.is_default);
  EXPECT_EQ(now.updated_by, admin_);

  // Duplicating v3 while v5 is the highest stores v6 under v3's name.
  EXPECT_EQ(Draft("lhpp-print").version, 5);
  const ReportTemplate copy = repo_->Duplicate(lhpp3, viewer_);
  EXPECT_EQ(copy.version, 6);
  // The copy keeps the source's full name, including its own brackets, and appends its new
  // version, here " (v6 Draft)".
  EXPECT_EQ(copy.name, "Laporan Harian Penagihan Piutang - LHPP (A4 Portrait) (v6 Draft)");
  EXPECT_EQ(copy.status, "draft");
  EXPECT_FALSE(copy.is_default);
  EXPECT_EQ(copy.created_by, viewer_);
  // Both rows are read back from the table, so the documents are compared in the same stored form
  // and the check covers what was saved, not only what Duplicate answered.
  const ReportTemplate src = repo_->GetByID(lhpp3), stored = repo_->GetByID(copy.id);
  EXPECT_EQ(stored.template_data.text, src.template_data.text);
  EXPECT_EQ(stored.sample_data->text, src.sample_data->text);
  EXPECT_EQ(stored.description, src.description);

  // No active row: no version in force, drafts notwithstanding.
  pool_->Exec("UPDATE report_templates SET status = 'archived' WHERE report_code = 'stock-card'");
  Draft("stock-card");
  // Fails the test if nothing is thrown. The try block below repeats the call only to inspect
  // which error it is, and would pass silently on its own if there were none.
  EXPECT_THROW(svc_->GetActiveTemplate("stock-card"), errors::Error);
  try {
    svc_->GetActiveTemplate("stock-card");
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrNotFound));
  }
  EXPECT_TRUE(svc_->ListTemplates("", "review").empty());
}

TEST_F(TemplatesDB, CreationDefaultsAndUpdates) {
  // Without a name or sample: the definition's name, and its sample if any.
  CreateTemplateInput in;
  in.report_code = "stock-card";
  // The repeated key and the unsorted order are deliberate. JSONB keeps the last value of a
  // repeated key and orders the keys, so "b": 1 is lost and "a" comes first in the stored text
  // checked below.
  in.template_data = RawJSON{R"({"b": 1, "a": 2, "b": 3})"};
  ReportTemplate card = svc_->CreateTemplate(std::nullopt, in);
  // The definition's name with " Custom" appended.
  EXPECT_EQ(card.name, "Kartu Stok Persediaan Custom");
  EXPECT_FALSE(card.sample_data);
  EXPECT_FALSE(card.created_by);
  // The answer carries the document as sent; reads return what JSONB keeps.
  EXPECT_EQ(card.template_data.text, R"({"b": 1, "a": 2, "b": 3})");
  EXPECT_EQ(repo_->GetByID(card.id).template_data.text, R"({"a": 2, "b": 3})");
  EXPECT_FALSE(repo_->GetByID(card.id).sample_data);

  in.report_code = "invoice-print";
  ReportTemplate inv = svc_->CreateTemplate(admin_, in);
  ASSERT_TRUE(inv.sample_data);
  // Parsed before comparing, since JSONB may change spacing and key order while the value stays
  // the same.
  EXPECT_EQ(json::parse(repo_->GetByID(inv.id).sample_data->text),
            json::parse(svc_->Definition("invoice-print")->sample_data->text));
  // A null document is given: stored as the JSON null, the definition's sample unused.
  in.template_data = RawJSON{"null"};
  in.sample_data = RawJSON{"null"};
  inv = svc_->CreateTemplate(admin_, in);
  EXPECT_EQ(repo_->GetByID(inv.id).template_data.text, "null");
  EXPECT_EQ(repo_->GetByID(inv.id).sample_data->text, "null");

  // Refusals, in their order.
  struct Refusal {
    std::string code;
    std::optional<RawJSON> data;
    const char* text;
  };
  // The first two cases each break two rules, so the message shows which check runs first: an
  // empty code, then missing template data, then an unregistered code. b2b-order without data is
  // refused for its data, and only with data for its code. Both b2b-order and shift-list have
  // seeded layouts but no definition.
  for (const Refusal& r :
       {Refusal{"", std::nullopt, "invalid or unregistered report code"},
        Refusal{"b2b-order", std::nullopt, "template data cannot be empty"},
        Refusal{"b2b-order", RawJSON{"{}"}, "invalid or unregistered report code: b2b-order"},
        Refusal{"shift-list", RawJSON{"{}"}, "invalid or unregistered report code: shift-list"}}) {
    CreateTemplateInput bad;
    bad.report_code = r.code;
    bad.template_data = r.data;
    try {
      svc_->CreateTemplate(admin_, bad);
      ADD_FAILURE() << r.code << " was created";
    } catch (const errors::Error& e) {
      EXPECT_EQ(std::string(e.what()), r.text);
    }
  }

  // An empty name changes only updated_by and updated_at; an empty description empties it.
  const ReportTemplate before = repo_->GetByID(card.id);
  // Lets the clock move on, since updated_at must be strictly later afterwards.
  std::this_thread::sleep_for(5ms);
  UpdateTemplateInput up;
  up.name = "";
  ReportTemplate after = svc_->UpdateTemplate(card.id, up, viewer_);
  EXPECT_EQ(after.name, before.name);
  EXPECT_EQ(after.template_data.text, before.template_data.text);
  EXPECT_EQ(after.status, before.status);
  EXPECT_EQ(after.updated_by, viewer_);
  EXPECT_GT(after.updated_at, before.updated_at);
  // Clears the name, so the next update carries a description and nothing else.
  up = {};
  up.description = "catatan";
  EXPECT_EQ(svc_->UpdateTemplate(card.id, up, viewer_).description, "catatan");
  up.description = "";
  EXPECT_EQ(svc_->UpdateTemplate(card.id, up, viewer_).description, "");

  // Archived by update: no other row takes over, and later updates are refused.
  const int64_t in_force = svc_->GetActiveTemplate("stock-card").id;
  up = {};
  up.status = "archived";
  EXPECT_EQ(svc_->UpdateTemplate(card.id, up, admin_).status, "archived");
  EXPECT_EQ(svc_->GetActiveTemplate("stock-card").id, in_force);
  // Even an update that would only move the row out of the archive is refused. Activating it is
  // the way back, as the routes test shows.
  up.status = "draft";
  try {
    svc_->UpdateTemplate(card.id, up, admin_);
    ADD_FAILURE() << "an archived row was updated";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrArchived));
  }
  EXPECT_EQ(repo_->GetByID(card.id).status, "archived");
}

// ---------------------------------------------------------------- the routes

TEST_F(TemplatesDB, RoutesAnswerTheirErrors) {
  const int64_t archived = Draft("stock-card").id;
  // Set directly in SQL, so the case does not depend on the update route that it goes on to test.
  pool_->Exec("UPDATE report_templates SET status = 'archived' WHERE id = $1", archived);
  const std::string before = State(archived);
  // Too long for the status to be stored. The cases using it expect a 400 with a readable message,
  // for creation and for update alike.
  const std::string tooLong(21, 's');
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
    const char* code;
    std::string message;
  };
  const std::string arch = std::string(kBase) + "/" + std::to_string(archived);
  // Ids that are not numbers, or are below 1, are invalid (400). One with twenty digits, beyond
  // the int64 maximum of 9223372036854775807, is merely not found (404). The archived row appears
  // twice: an empty body gives 400 and a valid one 409, so the body is checked before the archived
  // status is reported.
  const Case cases[] = {
      {"GET", std::string(kBase) + "/abc", "", 400, "VALIDATION_ERROR", "Invalid template ID"},
      {"GET", std::string(kBase) + "/0", "", 400, "VALIDATION_ERROR", "Invalid template ID"},
      {"PUT", std::string(kBase) + "/-3", "{}", 400, "VALIDATION_ERROR", "Invalid template ID"},
      {"POST", std::string(kBase) + "/x/activate", "", 400, "VALIDATION_ERROR",
       "Invalid template ID"},
      {"POST", std::string(kBase) + "/x/duplicate", "", 400, "VALIDATION_ERROR",
       "Invalid template ID"},
      {"GET", std::string(kBase) + "/99999999", "", 404, "NOT_FOUND", "Template not found"},
      {"GET", std::string(kBase) + "/99999999999999999999", "", 404, "NOT_FOUND",
       "Template not found"},
      {"PUT", std::string(kBase) + "/99999999", "{}", 404, "NOT_FOUND", "Template not found"},
      {"POST", std::string(kBase) + "/99999999/activate", "", 404, "NOT_FOUND",
       "Template not found"},
      {"POST", std::string(kBase) + "/99999999/duplicate", "", 404, "NOT_FOUND",
       "Template not found"},
      {"POST", kBase, "", 400, "VALIDATION_ERROR", "Invalid request body"},
      {"POST", kBase, "[1]", 400, "VALIDATION_ERROR", "Invalid request body"},
      {"PUT", arch, "", 400, "VALIDATION_ERROR", "Invalid request body"},
      {"POST", kBase, R"({"report_code":"b2b-order","template_data":{}})", 400,
       "VALIDATION_ERROR", "invalid or unregistered report code: b2b-order"},
      {"POST", kBase, R"({"template_data":{}})", 400, "VALIDATION_ERROR",
       "invalid or unregistered report code"},
      {"POST", kBase, R"({"report_code":"stock-card"})", 400, "VALIDATION_ERROR",
       "template data cannot be empty"},
      {"POST", kBase, R"({"report_code":"stock-card","template_data":{},"status":")" + tooLong +
       R"("})", 400, "VALIDATION_ERROR", "One of the submitted values is too long."},
      {"PUT", std::string(kBase) + "/" + std::to_string(IdOf("stock-card", 1)),
       R"({"status":")" + tooLong + R"("})", 400, "VALIDATION_ERROR",
       "One of the submitted values is too long."},
      {"PUT", arch, R"({"name":"x"})", 409, "CONFLICT", "Archived template cannot be modified"},
      {"GET", "/api/v1/reports/definitions/unknown", "", 404, "NOT_FOUND",
       "Report definition not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
    const auto a = Call(c.method, c.target, admin_, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.message, c.message);
  }
  // None of the refused requests touched the archived row, not even its updated_at.
  EXPECT_EQ(State(archived), before);

  // An archived row can still be activated and copied.
  auto a = Call("POST", arch + "/activate", admin_);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(json::serialize(a.Data()),
            R"({"activated":true,"id":)" + std::to_string(archived) + "}");
  EXPECT_EQ(svc_->GetActiveTemplate("stock-card").id, archived);
  // The activation just made it active, so it is archived again to test copying from that state.
  pool_->Exec("UPDATE report_templates SET status = 'archived' WHERE id = $1", archived);
  a = Call("POST", arch + "/duplicate", admin_);
  ASSERT_EQ(a.status, 201) << a.raw;
  EXPECT_EQ(a.Data().at("status"), "draft");
  // The seeded row is version 1 and the archived draft version 2, so the copy becomes 3.
  EXPECT_EQ(a.Data().at("version"), 3);
}

TEST_F(TemplatesDB, RoutesReadAndWrite) {
  // The status arrives as " active " after decoding and still has to match, so blanks around a
  // filter value are ignored. The list comes newest version first.
  auto a = Call("GET", std::string(kBase) + "?status=%20active%20&report_code=lhpp-print", admin_);
  ASSERT_EQ(a.status, 200) << a.raw;
  std::vector<int64_t> versions;
  for (const auto& t : a.Data().as_array()) versions.push_back(t.at("version").as_int64());
  EXPECT_EQ(versions, (std::vector<int64_t>{3, 2, 1}));
  a = Call("GET", std::string(kBase) + "?status=review", admin_);
  // The ten characters of {"data":[] show that an empty result is sent as an empty array and not
  // as null.
  EXPECT_EQ(a.raw.substr(0, 10), R"({"data":[])");
  a = Call("GET", "/api/v1/reports/definitions", viewer_);
  ASSERT_EQ(a.status, 200) << a.raw;
  // Fewer than the 27 codes with seeded layouts, since some of those, such as b2b-order, have no
  // definition.
  EXPECT_EQ(a.Data().as_array().size(), 24u);

  // The create answer echoes the documents; the seeded rows have no author.
  a = Call("POST", kBase, admin_,
           R"({"report_code":"sales-summary","name":"Ringkasan","template_data":{"z":1,"a":[1.0]},"sample_data":{"k":"<b>"}})");
  ASSERT_EQ(a.status, 201) << a.raw;
  EXPECT_NE(a.raw.find(R"("template_data":{"z":1,"a":[1.0]},"sample_data":{"k":"\u003cb\u003e"})"),
            std::string::npos)
      << a.raw;
  EXPECT_EQ(a.Data().at("created_by"), admin_);
  const int64_t id = a.Data().at("id").as_int64();
  a = Call("GET", std::string(kBase) + "/" + std::to_string(IdOf("sales-summary", 1)), viewer_);
  ASSERT_EQ(a.status, 200) << a.raw;
  // Without an author the field is left out of the answer altogether, not sent as null.
  EXPECT_FALSE(a.Data().as_object().contains("created_by"));
  EXPECT_TRUE(a.Data().as_object().contains("sample_data"));
  // A null document at update leaves it as it is.
  a = Call("PUT", std::string(kBase) + "/" + std::to_string(id), admin_,
           R"({"template_data":null,"status":"review"})");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.Data().at("status"), "review");
  // Now the document comes from the table, so "a" precedes "z", unlike in the creation answer
  // above.
  EXPECT_NE(a.raw.find(R"("template_data":{"a":[1.0],"z":1})"), std::string::npos) << a.raw;

  // Reading alone is not enough to write.
  const std::string one = std::string(kBase) + "/" + std::to_string(id);
  // The body would be valid for a creation, so a 403 comes from the missing permission and not
  // from the input.
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"POST", kBase}, {"PUT", one}, {"POST", one + "/activate"},
           {"POST", one + "/duplicate"}}) {
    a = Call(method, target, viewer_, R"({"report_code":"stock-card","template_data":{}})");
    EXPECT_EQ(a.status, 403) << method << " " << target;
    EXPECT_EQ(a.message, "Forbidden");
  }
  EXPECT_EQ(Call("GET", one, viewer_).status, 200);
  const int64_t nobody = User("nobody", "employee");
  EXPECT_EQ(Call("GET", one, nobody).status, 403);
  EXPECT_EQ(Call("GET", "/api/v1/reports/definitions/stock-card", nobody).status, 403);
}

// ---------------------------------------------------------------- concurrency

TEST_F(TemplatesDB, ParallelDuplicationsStoreDistinctVersionsOrRefuse) {
  const int64_t src = IdOf("po-print", 2);
  constexpr int kClients = 8;
  // Sized in advance, so each thread writes its own element and the vector never reallocates. No
  // lock is needed, and the results are read only after the joins.
  std::vector<routecall::Answer> answers(kClients);
  std::vector<std::thread> clients;
  Call("GET", kBase, admin_);  // the bearer made before the race
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because the loop goes on changing it. The rest may be captured by
    // reference, since all threads are joined before those variables go away.
    clients.emplace_back([&, i] {
      answers[i] = Call("POST", std::string(kBase) + "/" + std::to_string(src) + "/duplicate",
                        admin_);
    });
  }
  for (auto& t : clients) t.join();
  std::set<int64_t> versions;
  int created = 0;
  for (const auto& a : answers) {
    if (a.status == 201) {
      ++created;
      versions.insert(a.Data().at("version").as_int64());
    } else {
      // Requests that pick the same next version collide, and the loser must get this plain
      // refusal, not a server error or a second row with the same version.
      EXPECT_EQ(a.status, 400) << a.raw;
      EXPECT_EQ(a.message, "A record with this value already exists.");
    }
  }
  // How many succeed depends on timing, so only the lower bound is fixed. The checks below tie the
  // rest to that number.
  EXPECT_GE(created, 1);
  EXPECT_EQ(versions.size(), static_cast<size_t>(created));
  // Three seeded versions plus one row for each 201, so a refused request left nothing behind.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM report_templates WHERE report_code = "
                            "'po-print'").Int64(0),
            3 + created);
}

TEST_F(TemplatesDB, ParallelActivationsLeaveTheHighestInForce) {
  // do-print has three seeded versions, so the declarators, evaluated from left to right, create
  // versions 4 and 5.
  const ReportTemplate low = Draft("do-print"), high = Draft("do-print");
  Call("GET", kBase, admin_);  // the bearer made before the race
  // Hold the active rows so that both activations are inside their
  // transactions at once, then let them go.
  auto hold = pool_->Begin();
  hold->Query(
      "SELECT id FROM report_templates WHERE report_code = 'do-print' AND status = 'active' "
      "FOR UPDATE");
  routecall::Answer first, second;
  std::thread a([&] {
    first = Call("POST", std::string(kBase) + "/" + std::to_string(low.id) + "/activate", admin_);
  });
  std::thread b([&] {
    second = Call("POST", std::string(kBase) + "/" + std::to_string(high.id) + "/activate", admin_);
  });
  // Commits only once two sessions are waiting for a lock. Without this wait, one activation could
  // finish before the other had started and nothing would overlap.
  testdb::WaitForLockWaiters(*pool_, {.sessions = 2});
  // Has to come before the joins: the threads are waiting for the locks this transaction holds, so
  // joining first would never return.
  hold->Commit();
  a.join();
  b.join();
  EXPECT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(second.status, 200) << second.raw;
  // Must hold whichever activation got through first, since the highest active version is the one
  // in force.
  EXPECT_EQ(svc_->GetActiveTemplate("do-print").id, high.id);
  // The three seeded versions are archived and both drafts stay active. Run one after the other,
  // the later activation would have archived the earlier and left a single active row, so the 2
  // also shows that they overlapped.
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM report_templates WHERE report_code = "
                            "'do-print' AND status = 'active'").Int64(0),
            2);
}

}  // namespace
}  // namespace templates
