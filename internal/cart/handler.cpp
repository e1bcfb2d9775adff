/*
 * Turns /cart requests into calls on the cart service and puts the results in the response. A
 * handler settles the caller first, then the path id, then the body, and returns as soon as one of
 * these has written its refusal, so the service sees parsed input. The service call runs inside
 * Guarded, where a thrown cart error becomes its HTTP answer. Routes binds the handlers to their
 * paths and adds the idempotency guard to checkout.
 */
#include "internal/cart/handler.hpp"

#include <boost/json/value.hpp>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "internal/auth/model.hpp"
#include "internal/pricing/pricing.hpp"
#include "internal/sales/errors.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace cart {
namespace {

using httpserver::Request;
using httpserver::Response;

constexpr std::string_view kInvalidBody = "invalid request body";
constexpr std::string_view kInvalidProductID = "invalid product id";

// A base-10 signed 64-bit integer, "+" accepted; none for anything else.
std::optional<int64_t> ParseProductID(std::string_view text) {
  // from_chars takes no leading plus, so it is removed by hand: "+7" parses as 7.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this, "+-7" would lose its plus and pass as -7.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so "1x" reads 1 and is refused by the
  // end check; a number beyond 64 bits is refused through ec. Zero and negatives pass.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Reads the body leniently: unknown members ignored, absent ones left at
// their defaults. Anything that is not such a body answers 400.
template <class F>
bool ReadBody(const Request& req, Response& res, F&& fill) {
  try {
    // The shared reader: it refuses NUL in any text, which the database would cut.
    const boost::json::value v = httpresponse::ParseBody(req);
    // Filling inside the try gives a member of the wrong type, such as "sku": 5, the same 400 as
    // broken JSON. The parsed value dies with this call, so fill must copy out what it needs.
    fill(jsonx::Object::Root(v));
    return true;
  } catch (const std::exception&) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, kInvalidBody);
    return false;
  }
}

// Cart lines hold four places.
constexpr int32_t kCartQuantityScale = 4;

// Rounding comes before the service sees the amount: 1.23456 becomes 1.2346, and 0.00001 becomes
// 0, which is then refused as not greater than 0. A missing quantity is read as zero and meets the
// same refusal.
Decimal QuantityOf(const jsonx::Object& o) {
  return jsonx::RoundToScale(jsonx::ReadDecimal(o, "quantity").value_or(Decimal()),
                             kCartQuantityScale);
}

// The signed-in user; answers 401 and gives nullptr without one.
const auth::User* Caller(const Request& req, Response& res) {
  const auth::User* u = auth::UserFrom(req);
  if (u == nullptr) auth::WriteUnauthenticated(req, res);
  return u;
}

}  // namespace

void Handler::GetCart(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (!u) return;
  httpresponse::Guarded(req, res, httpresponse::Unanswered::kServerFault, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->GetCart(u->id));
  });
}

void Handler::AddItem(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (!u) return;
  std::string sku;
  Decimal quantity;
  if (!ReadBody(req, res, [&](const jsonx::Object& o) {
        sku = o.String("sku").value_or("");
        quantity = QuantityOf(o);
      })) {
    return;
  }
  httpresponse::Guarded(req, res, httpresponse::Unanswered::kServerFault, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->AddItem(u->id, sku, quantity));
  });
}

void Handler::UpdateQuantity(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (!u) return;
  // The id is checked before the body, so a request wrong in both is told about the id. It names
  // the product, not the cart line.
  const std::optional<int64_t> product_id = ParseProductID(req.PathParam("id"));
  if (!product_id) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        kInvalidProductID);
    return;
  }
  Decimal quantity;
  if (!ReadBody(req, res, [&](const jsonx::Object& o) { quantity = QuantityOf(o); })) return;
  httpresponse::Guarded(req, res, httpresponse::Unanswered::kServerFault, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     service_->UpdateQuantity(u->id, *product_id, quantity));
  });
}

void Handler::RemoveItem(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (!u) return;
  const std::optional<int64_t> product_id = ParseProductID(req.PathParam("id"));
  if (!product_id) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        kInvalidProductID);
    return;
  }
  httpresponse::Guarded(req, res, httpresponse::Unanswered::kServerFault, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->RemoveItem(u->id, *product_id));
  });
}

void Handler::ClearCart(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (!u) return;
  httpresponse::Guarded(req, res, httpresponse::Unanswered::kServerFault, [&] {
    service_->ClearCart(u->id);
    // Set after the service returns; if ClearCart throws, Guarded writes the answer instead.
    res.status = 204;
  });
}

void Handler::Checkout(Request& req, Response& res) const {
  const auth::User* u = Caller(req, res);
  if (!u) return;
  CheckoutInput in;
  if (!ReadBody(req, res, [&](const jsonx::Object& o) {
        in.warehouse_id = o.Int("warehouse_id").value_or(0);
        in.payment_method = o.String("payment_method").value_or("");
        // The three optional texts stay unset when absent, because the fingerprint tells null from
        // an empty text.
        in.shipping_address = o.String("shipping_address");
        in.notes = o.String("notes");
        in.voucher_code = o.String("voucher_code");
      })) {
    return;
  }
  in.idempotency_key = std::string(req.headers.Get("Idempotency-Key"));
  httpresponse::Guarded(req, res, httpresponse::Unanswered::kServerFault, [&] {
    CheckoutAnswer answer{service_->Checkout(u->id, u->name, u->email, in)};
    httpresponse::OK(res, 201, req.request_id, answer);
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  // The lambdas hold their own shared_ptr copies, so the handler outlives the RouteDeps it came
  // from.
  auto h = d.handler;
  auto& g = api.Sub("/cart", {d.auth, auth::RequireApp(std::string(auth::kAppEcommerce))});
  g.Get("/", [h](Request& q, Response& r) { h->GetCart(q, r); });
  g.Delete("/", [h](Request& q, Response& r) { h->ClearCart(q, r); });
  g.Post("/items", [h](Request& q, Response& r) { h->AddItem(q, r); });
  g.Patch("/items/{id}", [h](Request& q, Response& r) { h->UpdateQuantity(q, r); });
  g.Delete("/items/{id}", [h](Request& q, Response& r) { h->RemoveItem(q, r); });
  std::vector<httpserver::Middleware> guard;
  // An unset guard is left out of the chain instead of being added as an empty middleware.
  if (d.idempotency) guard.push_back(d.idempotency);
  g.Post(
      "/checkout", [h](Request& q, Response& r) { h->Checkout(q, r); }, guard);
}

}  // namespace cart
