#include "internal/reportproxy/proxy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "pkg/httpclient/httpclient.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/stream.hpp"
#include "pkg/httpresponse/failure.hpp"

namespace reportproxy {
namespace json = boost::json;
using httpserver::Request;
using httpserver::Response;

namespace {

enum class Prep { Invoice, BuyerInvoice, PO, DO, GR, Slip, Analytical };

struct ReportCode {
  std::string_view code;
  std::string_view permission;
  Prep prep;
};

constexpr std::array<ReportCode, 28> kReportCodes = {{
    {"invoice-print", "fakturisasi.invoices.view", Prep::Invoice},
    {"buyer-invoice", "cart.checkout", Prep::BuyerInvoice},
    {"po-print", "purchasing.purchase-orders.view", Prep::PO},
    {"do-print", "distribution.delivery-orders.view", Prep::DO},
    {"receipt-print", "purchasing.goods-receipts.view", Prep::GR},
    {"b2b-order", "cart.checkout", Prep::Slip},
    {"pos-receipt", "sales.pos.create", Prep::Slip},
    {"shift-print", "cashier.shifts.view", Prep::Slip},
    {"lhpp-print", "distribution.delivery-orders.view", Prep::Slip},
    {"voucher-print", "purchasing.vouchers.view", Prep::Slip},
    {"sales-by-customer", "sales.reports.view", Prep::Analytical},
    {"sales-by-product", "sales.reports.view", Prep::Analytical},
    {"sales-summary", "sales.reports.view", Prep::Analytical},
    {"transaction-list", "sales.sales-orders.view", Prep::Analytical},
    {"shift-list", "cashier.shifts.view", Prep::Analytical},
    {"balance-sheet", "finance.reports.view", Prep::Analytical},
    {"profit-loss", "finance.reports.view", Prep::Analytical},
    {"cashflow-statement", "finance.reports.view", Prep::Analytical},
    {"trial-balance", "finance.reports.view", Prep::Analytical},
    {"consolidated-report", "finance.reports.view", Prep::Analytical},
    {"receivables-aging", "finance.reports.view", Prep::Analytical},
    {"payables-aging", "finance.reports.view", Prep::Analytical},
    {"purchases-by-product", "finance.reports.view", Prep::Analytical},
    {"purchases-by-supplier", "finance.reports.view", Prep::Analytical},
    {"stock-card", "inventory.stock.view", Prep::Analytical},
    {"stock-movements", "inventory.stock.view", Prep::Analytical},
    {"stock-summary", "inventory.stock.view", Prep::Analytical},
    {"stock-valuation", "inventory.stock.view", Prep::Analytical},
}};

const ReportCode* FindCode(std::string_view code) {
  for (const ReportCode& r : kReportCodes)
    if (r.code == code) return &r;
  return nullptr;
}

std::string_view ContentType(std::string_view format) {
  if (format == "pdf") return "application/pdf";
  if (format == "html") return "text/html; charset=utf-8";
  return {};
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void Fail(const Request& req, Response& res, int status, httpresponse::ErrorCode code,
          std::string_view message) {
  httpresponse::Error(res, status, req.request_id, code, message);
  // Busy, not broken: the client may ask again shortly.
  if (status == 503) res.headers.Set("Retry-After", "5");
}

// The first value of a parameter, even when empty.
Query FirstValue(const Request& req) {
  return [&req](std::string_view name) { return req.QueryOpt(name); };
}

// The first non-empty value of a parameter.
Query FirstNonEmpty(const Request& req) {
  return [&req](std::string_view name) -> std::optional<std::string> {
    for (std::string& v : req.QueryAll(name))
      if (!v.empty()) return std::move(v);
    return std::nullopt;
  };
}

// A decoded request body; members of the wrong type refuse the body.
struct Body {
  std::string code;
  std::string format;
  std::optional<json::value> data;
  std::optional<json::value> layout;  // preview only
};

std::optional<Body> DecodeBody(const std::string& raw, std::string_view code_key, bool preview) {
  Body b;
  if (raw.find_first_not_of(" \t\r\n") == std::string::npos) return b;
  boost::system::error_code ec;
  json::value v = json::parse(raw, ec);
  if (ec || !v.is_object()) return std::nullopt;
  json::object& o = v.get_object();
  auto text = [&o](std::string_view key, std::string& out) {
    const json::value* m = o.if_contains(key);
    if (!m || m->is_null()) return true;
    if (!m->is_string()) return false;
    out = std::string(m->get_string());
    return true;
  };
  if (!text(code_key, b.code) || !text("format", b.format)) return std::nullopt;
  if (!preview) {
    if (const json::value* opt = o.if_contains("options"); opt && !opt->is_null() && !opt->is_object())
      return std::nullopt;
  }
  if (json::value* d = o.if_contains("data")) b.data = std::move(*d);
  if (preview) {
    if (json::value* t = o.if_contains("template")) b.layout = std::move(*t);
  }
  return b;
}

}  // namespace

std::string SanitizeFilename(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (std::isalnum(c) || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // One "_" per code point; a stray continuation byte counts as one.
    size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    size_t j = 1;
    while (j < len && i + j < s.size() && (static_cast<unsigned char>(s[i + j]) & 0xC0) == 0x80) ++j;
    out.push_back('_');
    i += j;
  }
  return out.empty() ? "report" : out;
}

std::string EnsureDetailIteratorName(std::string_view layout) {
  boost::system::error_code ec;
  json::value v = json::parse(layout, ec);
  if (ec || !v.is_object()) return std::string(layout);
  json::value* bands = v.get_object().if_contains("bands");
  if (!bands || !bands->is_array()) return std::string(layout);
  bool changed = false;
  for (json::value& b : bands->get_array()) {
    if (!b.is_object()) continue;
    json::object& band = b.get_object();
    const json::value* type = band.if_contains("type");
    if (!type || !type->is_string() || type->get_string() != "detail") continue;
    const json::value* it = band.if_contains("iteratorName");
    if (it && it->is_string() && !it->get_string().empty()) continue;
    band["iteratorName"] = "item";
    changed = true;
  }
  if (!changed) return std::string(layout);
  return json::serialize(v);
}

std::optional<json::object> QueryData(const Query& q) {
  json::object out;
  for (std::string_view k : {"orderId", "saleId", "id", "invoice_id", "invoiceId"})
    if (auto v = q(k)) out[k] = *v;
  if (out.empty()) return std::nullopt;
  return out;
}

// What of the engine's answer may wait between the engine and the client.
constexpr size_t kRelayBytes = 256 << 10;

// The engine's answer on its way: the thread that reads it from the engine
// hands the bytes over as they come, waiting while kRelayBytes are not yet
// taken; the request takes them as the client reads.
class EngineAnswer {
 public:
  // ---- the engine's side ----
  // False once the request no longer wants the answer.
  bool Push(long status, std::string_view bytes) {
    std::unique_lock lk(mu_);
    room_.wait(lk, [&] { return gone_ || queued_.size() < kRelayBytes; });
    if (gone_) return false;
    status_ = status;
    queued_.append(bytes);
    WakeLocked();
    return true;
  }
  void Finish(long status, bool failed, bool timed_out = false) {
    std::lock_guard lk(mu_);
    if (status != 0) status_ = status;
    failed_ = failed;
    timed_out_ = timed_out;
    ended_ = true;
    WakeLocked();
  }

  // ---- the request's side ----
  // Whether the engine answered a document: a 2xx status and at least one
  // byte. Waits for its first bytes or its end.
  bool Usable() {
    WaitAny();
    std::lock_guard lk(mu_);
    return status_ >= 200 && status_ <= 299 && !queued_.empty() && !(ended_ && failed_);
  }
  // Why an unusable answer is: 504 when the engine did not answer in time,
  // 503 when it said it is busy, else 502.
  int RefusalStatus() {
    std::lock_guard lk(mu_);
    if (queued_.empty() && timed_out_) return 504;
    if (status_ == 503) return 503;
    return 502;
  }
  // Moves what has arrived into out; false once all was taken. Throws when
  // the engine failed before the end of its answer.
  bool Take(std::string& out) {
    WaitAny();
    std::lock_guard lk(mu_);
    out.clear();
    if (!queued_.empty()) {
      out.swap(queued_);
      room_.notify_all();
      return true;
    }
    if (failed_) throw std::runtime_error("quireleaf answer cut short");
    return false;
  }
  // The client is gone or the answer is refused: the engine call ends.
  void Abandon() {
    std::lock_guard lk(mu_);
    gone_ = true;
    room_.notify_all();
  }
  bool Gone() {
    std::lock_guard lk(mu_);
    return gone_;
  }

 private:
  void WaitAny() {
    while (true) {
      std::shared_ptr<fiber::Signal> wake;
      {
        std::lock_guard lk(mu_);
        if (!queued_.empty() || ended_) return;
        wake = waiter_ = std::make_shared<fiber::Signal>();
      }
      wake->Wait();
    }
  }
  void WakeLocked() {
    if (waiter_) waiter_->Notify();
    waiter_.reset();
  }

  std::mutex mu_;
  std::condition_variable room_;
  std::string queued_;
  long status_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool timed_out_ = false;
  bool gone_ = false;
  std::shared_ptr<fiber::Signal> waiter_;
};

namespace {

// A render's place at the engine, taken by the route's gate before the body
// is read and handed to the handler on the request.
struct Turn {
  std::shared_ptr<fiber::GatePass> place;
};
const char kTurnKey = 0;

// A read that failed in the database (or anywhere outside its domain's own
// verdicts such as "not found"): the print is refused, never made from the
// caller's data instead.
bool ReadFailed(const std::exception& e) { return httpresponse::IsDatabaseFailure(e); }

// Abandons the answer when the last holder lets go, so an answer nobody
// sends (a HEAD request, a client gone before its body) ends the engine call.
struct AnswerHold {
  AnswerHold() = default;
  AnswerHold(const AnswerHold&) = delete;
  AnswerHold& operator=(const AnswerHold&) = delete;
  std::shared_ptr<EngineAnswer> answer;
  ~AnswerHold() {
    if (answer) answer->Abandon();
  }
};

}  // namespace

Handler::Handler(std::string base_url, Company company, Deadlines deadlines)
    : base_url_(std::move(base_url)),
      company_(std::move(company)),
      deadlines_(deadlines),
      gate_(std::make_shared<fiber::Gate>(kDefaultRendersAtOnce)) {}

std::shared_ptr<fiber::GatePass> Handler::WaitTurn() const {
  auto place = std::make_shared<fiber::GatePass>(*gate_, fiber::Deadline());
  if (!*place) return nullptr;
  return place;
}

std::shared_ptr<fiber::GatePass> Handler::TakeTurn(Request& req) const {
  if (Turn* t = req.Value<Turn>(&kTurnKey); t && t->place) return std::move(t->place);
  return WaitTurn();
}

std::shared_ptr<EngineAnswer> Handler::OpenEngine(std::string_view layout, const json::value& data,
                                                  std::string_view format,
                                                  std::shared_ptr<fiber::GatePass> place) const {
  std::string body = "{\"data\":";
  body += json::serialize(data);
  body += ",\"format\":";
  body += json::serialize(json::value(format));
  body += ",\"template\":";
  body += EnsureDetailIteratorName(layout);
  body += '}';
  auto answer = std::make_shared<EngineAnswer>();
  httpclient::Request req;
  req.method = "POST";
  req.url = base_url_ + "/render";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  req.timeout = deadlines_.render;
  req.on_body = [answer](long status, std::string_view bytes) {
    return answer->Push(status, bytes);
  };
  req.abandoned = [answer] { return answer->Gone(); };
  // Its own thread: it may wait for a slow client, which no shared pool
  // thread should. The place in the gate goes with it.
  std::thread([answer, req = std::move(req), gate = gate_, place = std::move(place)]() mutable {
    long status = 0;
    bool failed = false;
    bool timed_out = false;
    try {
      status = httpclient::RoundTrip(req).status;
    } catch (const httpclient::Error& e) {
      failed = true;
      timed_out = e.timed_out;
    } catch (const std::exception&) {
      failed = true;
    }
    req = {};  // the request body, before the place is given back
    answer->Finish(status, failed, timed_out);
    place.reset();  // while the gate is still held here
  }).detach();
  return answer;
}

std::shared_ptr<EngineAnswer> Handler::Open(Request& req, std::string_view layout,
                                            const json::value& data, std::string_view format,
                                            std::shared_ptr<fiber::GatePass> place) const {
  try {
    return OpenEngine(layout, data, format, std::move(place));
  } catch (const std::exception& e) {
    // No thread for the call: answered below as a failed render.
    req.Log().Error("report_engine_start_failed", {{"err", json::string(e.what())}});
    return nullptr;
  }
}

void Handler::Answer(Request& req, Response& res, std::shared_ptr<EngineAnswer> answer,
                     std::string_view format, std::string_view code, bool named) const {
  auto hold = std::make_shared<AnswerHold>();
  hold->answer = std::move(answer);
  if (!hold->answer) return Fail(req, res, 502, httpresponse::kInternalError, "Quireleaf render failed");
  if (!hold->answer->Usable()) {
    switch (hold->answer->RefusalStatus()) {
      case 504:
        return Fail(req, res, 504, httpresponse::kInternalError, "Quireleaf render timed out");
      case 503:
        return Fail(req, res, 503, httpresponse::kInternalError, "Quireleaf render engine busy");
      default:
        return Fail(req, res, 502, httpresponse::kInternalError, "Quireleaf render failed");
    }
  }
  res.status = 200;
  res.headers.Set("Content-Type", ContentType(format));
  if (named)
    res.headers.Set("Content-Disposition",
                    "inline; filename=\"" + SanitizeFilename(code) + ".pdf\"");
  // The document goes on as the engine sends it; an engine that fails
  // midway cuts the answer short.
  httpserver::StreamBody(req, [hold](const httpserver::BodyWriter& write) {
    std::string piece;
    while (hold->answer->Take(piece)) {
      if (!write(piece)) return;
    }
  });
}

void Handler::Health(Request& req, Response& res) const {
  bool up = false;
  if (!base_url_.empty()) {
    try {
      httpclient::Request r;
      r.url = base_url_ + "/health";
      r.timeout = deadlines_.health;
      r.max_answer_bytes = 1 << 20;
      up = httpclient::RoundTrip(r).status < 500;
    } catch (const std::exception&) {
      up = false;
    }
  }
  httpresponse::OK(res, up ? 200 : 503, req.request_id,
                   json::object{{"ok", up}, {"quireleaf", up ? "up" : "down"}});
}

void Handler::Preview(Request& req, Response& res) const {
  // Its turn, taken by the route before the body was read.
  std::shared_ptr<fiber::GatePass> place = TakeTurn(req);
  if (!place)
    return Fail(req, res, 503, httpresponse::kInternalError, httpresponse::kSomethingWentWrong);
  const std::optional<Body> body = DecodeBody(req.body, "report_code", true);
  if (!body) return Fail(req, res, 400, httpresponse::kValidationError, "Invalid request body");
  std::string code = req.Query("report_code");
  if (code.empty()) code = body->code;
  std::string format = req.Query("format");
  if (format.empty()) format = body->format;
  if (format.empty()) format = "html";
  format = Lower(format);
  if (code.empty() || !body->layout || ContentType(format).empty())
    return Fail(req, res, 400, httpresponse::kValidationError,
                "Unknown report code, template, or format");
  const ReportCode* rc = FindCode(code);
  if (!rc) return Fail(req, res, 404, httpresponse::kNotFound, "Unknown report template");
  const auth::User* user = auth::UserFrom(req);
  if (!user)
    return Fail(req, res, 401, httpresponse::kAuthenticationRequired, "Unauthenticated");
  if (!user->Can(rc->permission) && !user->Can("system.reports.view"))
    return Fail(req, res, 403, httpresponse::kForbidden, "Forbidden");
  if (base_url_.empty())
    return Fail(req, res, 502, httpresponse::kInternalError, "Quireleaf service not configured");
  const json::value data = body->data ? *body->data : json::value(json::object());
  std::shared_ptr<EngineAnswer> answer = Open(req, json::serialize(*body->layout), data, format,
                                                std::move(place));
  Answer(req, res, std::move(answer), format, code, false);
}

void Handler::Render(Request& req, Response& res) const {
  // Its turn, taken by the route before the body was read.
  std::shared_ptr<fiber::GatePass> place = TakeTurn(req);
  if (!place)
    return Fail(req, res, 503, httpresponse::kInternalError, httpresponse::kSomethingWentWrong);
  Body body;
  if (req.method != "GET") {
    std::optional<Body> decoded = DecodeBody(req.body, "template", false);
    if (!decoded) return Fail(req, res, 400, httpresponse::kValidationError, "Invalid request body");
    body = std::move(*decoded);
  }
  std::string code = req.Query("template");
  if (code.empty()) code = body.code;
  std::string format = req.Query("format");
  if (format.empty()) format = body.format;
  if (format.empty()) format = "pdf";
  format = Lower(format);
  if (code.empty() || ContentType(format).empty())
    return Fail(req, res, 400, httpresponse::kValidationError, "Unknown template or format");
  const ReportCode* rc = FindCode(code);
  if (!rc) return Fail(req, res, 404, httpresponse::kNotFound, "Unknown report template");
  const auth::User* user = auth::UserFrom(req);
  if (!user)
    return Fail(req, res, 401, httpresponse::kAuthenticationRequired, "Unauthenticated");
  if (!user->Can(rc->permission)) return Fail(req, res, 403, httpresponse::kForbidden, "Forbidden");

  const Query first_set = FirstNonEmpty(req);
  json::value data = json::object();
  if (body.data) {
    data = std::move(*body.data);
  } else if (auto q = QueryData(first_set)) {
    data = std::move(*q);
  }
  if (base_url_.empty())
    return Fail(req, res, 502, httpresponse::kInternalError, "Quireleaf service not configured");
  if (!templates_)
    return Fail(req, res, 502, httpresponse::kInternalError,
                "Report template service not configured");
  std::string layout;
  try {
    layout = templates_(rc->prep == Prep::BuyerInvoice ? "invoice-print" : std::string(code));
  } catch (const std::exception& e) {
    if (ReadFailed(e)) return httpresponse::Internal(res, req.request_id, req.Log(), e);
    layout.clear();  // no active template of that code
  }
  if (layout.empty())
    return Fail(req, res, 404, httpresponse::kNotFound, "Active template not found for " + code);

  const std::string& name = user->name;
  // A source read that failed is answered as the failure it is.
  try {
    switch (rc->prep) {
      case Prep::Invoice:
      case Prep::BuyerInvoice: {
        int64_t customer = 0;
        if (rc->prep == Prep::BuyerInvoice) {
          if (!customers_)
            return Fail(req, res, 502, httpresponse::kInternalError,
                        "Customer resolver not configured");
          CustomerLookup found;
          try {
            found = customers_(user->id);
          } catch (const std::exception& e) {
            req.Log().Error("report_customer_read_failed", {{"err", json::string(e.what())}});
            return Fail(req, res, 500, httpresponse::kInternalError, "Unable to resolve customer");
          }
          if (!found.found || found.id <= 0)
            return Fail(req, res, 404, httpresponse::kNotFound, "Invoice not found");
          customer = found.id;
        }
        std::optional<json::value> shaped = ResolveInvoice(first_set, data, name, customer);
        if (!shaped) return Fail(req, res, 404, httpresponse::kNotFound, "Invoice not found");
        data = std::move(*shaped);
        break;
      }
      case Prep::PO: {
        const int64_t id = FindID(first_set, data, {"orderId", "order_id", "po_id", "id"});
        if (id > 0 && stamper_) {
          const bool reprint = user->role == "admin" || user->role == "owner";
          try {
            data = ShapePOData(stamper_(id, user->id, reprint), company_, name);
          } catch (const std::exception& e) {
            if (refusal_ && refusal_(e))
              return Fail(req, res, 409, httpresponse::kBusinessRuleViolation, e.what());
            if (ReadFailed(e)) throw;
            return Fail(req, res, 404, httpresponse::kNotFound, "PO not found");
          }
        } else if (id > 0 && orders_) {
          try {
            data = ShapePOData(orders_(id), company_, name);
          } catch (const std::exception& e) {
            // No such order: the caller's data is printed as sent.
            if (ReadFailed(e)) throw;
          }
        } else if (data.is_object()) {
          data = ShapePOMap(data.get_object(), company_, name);
        }
        break;
      }
      case Prep::DO: {
        if (data.is_object() && data.get_object().contains("delivery_order")) break;
        const int64_t id = FindID(first_set, data, {"do_id", "delivery_order_id", "id"});
        bool done = false;
        if (id > 0 && deliveries_) {
          try {
            data = ShapeDOData(deliveries_(id), company_, name);
            done = true;
          } catch (const std::exception& e) {
            // No such delivery order: the caller's data is printed as sent.
            if (ReadFailed(e)) throw;
          }
        }
        if (!done && data.is_object()) data = ShapeDOMap(data.get_object(), company_, name);
        break;
      }
      case Prep::GR: {
        if (data.is_object() && data.get_object().contains("receipt")) break;
        const int64_t id = FindID(first_set, data, {"receipt_id", "goods_receipt_id", "id"});
        bool done = false;
        if (id > 0 && receipts_) {
          try {
            data = ShapeGRData(receipts_(id), company_, name);
            done = true;
          } catch (const std::exception& e) {
            // No such receipt: the caller's data is printed as sent.
            if (ReadFailed(e)) throw;
          }
        }
        if (!done && data.is_object()) data = ShapeGRMap(data.get_object(), company_, name);
        break;
      }
      case Prep::Slip:
        data = ResolveSlipData(code, std::move(data), name);
        break;
      case Prep::Analytical:
        data = ResolveAnalyticalData(FirstValue(req), std::move(data), name);
        break;
    }
  } catch (const std::exception& e) {
    return httpresponse::Internal(res, req.request_id, req.Log(), e);
  }

  std::shared_ptr<EngineAnswer> answer = Open(req, layout, data, format, std::move(place));
  Answer(req, res, std::move(answer), format, code, format == "pdf");
}

std::optional<json::value> Handler::ResolveInvoice(const Query& q, const json::value& data,
                                                   std::string_view printed_by,
                                                   int64_t customer) const {
  const int64_t id = FindID(q, data, {"invoice_id", "invoiceId", "id"});
  if (id > 0 && invoices_) {
    std::optional<finance::InvoicePrint> inv;
    try {
      inv = invoices_(id);
    } catch (const std::exception& e) {
      // A failed read is answered as one; a buyer's print never goes on
      // without the ownership check, so an invoice it cannot read is none.
      if (ReadFailed(e)) throw;
      if (customer > 0) return std::nullopt;
    }
    if (inv) {
      if (customer > 0 && inv->invoice.customer_id != customer) return std::nullopt;
      return ShapeInvoiceData(*inv, company_, printed_by);
    }
  }
  if (!data.is_object()) return data;
  const json::object& o = data.get_object();
  if (o.contains("invoice")) {
    json::object notes_only;
    if (const json::value* n = o.if_contains("notes")) notes_only["notes"] = *n;
    return ShapeInvoiceMap(notes_only, company_, printed_by);
  }
  return ShapeInvoiceMap(o, company_, printed_by);
}

void Routes(httpserver::Group& reports, std::shared_ptr<const Handler> h) {
  reports.Get("/health", [h](Request& req, Response& res) { h->Health(req, res); });
  // A gate: the turn is waited for on the header section, so the bodies of
  // the renders that wait are not read yet.
  const httpserver::Gate turn([h](Request& req) -> httpserver::Gate::Verdict {
    std::shared_ptr<fiber::GatePass> place = h->WaitTurn();
    if (!place) {
      return {true, [](Request& q, Response& r, const httpserver::Handler&) {
                Fail(q, r, 503, httpresponse::kInternalError, httpresponse::kSomethingWentWrong);
              }};
    }
    req.SetValue(&kTurnKey, std::make_shared<Turn>(Turn{std::move(place)}));
    return {false, [](Request& q, Response& r, const httpserver::Handler& next) { next(q, r); }};
  });
  for (const char* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    reports.Handle(method, "/render", [h](Request& req, Response& res) { h->Render(req, res); },
                   {turn});
    reports.Handle(method, "/preview", [h](Request& req, Response& res) { h->Preview(req, res); },
                   {turn});
  }
}

}  // namespace reportproxy
