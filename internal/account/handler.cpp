/*
 * Serves the signed-in buyer's address book over HTTP by translating between requests and the
 * service. Each handler first takes the buyer's id from the request, then decodes a body where one
 * is expected, calls the service with that id and writes the result. Exceptions from those service
 * calls meet in one function that maps them to error answers. A step that fails before the service
 * has already written its answer, so the handler just returns.
 */
#include "internal/account/handler.hpp"

#include <boost/describe/class.hpp>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/logger/logger.hpp"

namespace account {
namespace {

// The data of a successful delete, which has no address left to return. The description below lets
// the response writer list its member by name.
struct Deleted {
  bool deleted = true;
};
BOOST_DESCRIBE_STRUCT(Deleted, (), (deleted))

// The buyer's id; answers 401 and returns nullopt when the request has no user.
std::optional<int64_t> BuyerID(const httpserver::Request& req, httpserver::Response& res) {
  const auth::User* user = auth::UserFrom(req);
  if (!user) {
    auth::WriteUnauthenticated(req, res);
    return std::nullopt;
  }
  return user->id;
}

// Turns a service exception into an answer: 400 for an invalid address, 404 for one not found and
// an internal error for the rest. The 400 passes on e.what(), which names the broken rule; the 404
// uses the fixed text, so details added to the exception stay out of the answer.
void Fail(const httpserver::Request& req, httpserver::Response& res, const std::exception& e) {
  if (errors::Is(e, ErrInvalidAddress)) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, e.what());
  } else if (errors::Is(e, ErrAddressNotFound)) {
    httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, ErrAddressNotFound.text);
  } else {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

}  // namespace

Handler::Handler(std::shared_ptr<const Service> service) : service_(std::move(service)) {}

std::shared_ptr<Handler> NewHandler(std::shared_ptr<const Service> service) {
  return std::make_shared<Handler>(std::move(service));
}

void Handler::List(httpserver::Request& req, httpserver::Response& res) const {
  auto uid = BuyerID(req, res);
  if (!uid) return;
  try {
    httpresponse::OK(res, 200, req.request_id, service_->List(*uid, &req.Log()));
  } catch (const std::exception& e) {
    Fail(req, res, e);
  }
}

void Handler::Create(httpserver::Request& req, httpserver::Response& res) const {
  auto uid = BuyerID(req, res);
  if (!uid) return;
  AddressInput in;
  // Decode has already answered when it returns false, so writing again here would spoil the
  // response.
  if (!httpresponse::Decode(req, res, in)) return;
  try {
    httpresponse::OK(res, 201, req.request_id, service_->Create(*uid, in));
  } catch (const std::exception& e) {
    Fail(req, res, e);
  }
}

void Handler::Update(httpserver::Request& req, httpserver::Response& res) const {
  auto uid = BuyerID(req, res);
  if (!uid) return;
  // A malformed id is not refused at this point. It goes to the service with the buyer's id and
  // ends as a 404 there, so a bad body is reported before a bad id.
  const int64_t id = ParseID(req.PathParam("id"));
  AddressInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  try {
    httpresponse::OK(res, 200, req.request_id, service_->Update(*uid, id, in));
  } catch (const std::exception& e) {
    Fail(req, res, e);
  }
}

void Handler::Delete(httpserver::Request& req, httpserver::Response& res) const {
  auto uid = BuyerID(req, res);
  if (!uid) return;
  try {
    // The service gets the buyer's id with the address id, so an address of another buyer counts
    // as not found.
    service_->Delete(*uid, ParseID(req.PathParam("id")));
    httpresponse::OK(res, 200, req.request_id, Deleted{});
  } catch (const std::exception& e) {
    Fail(req, res, e);
  }
}

// The handlers capture the shared pointer by value, so the routes keep the handler alive. The
// group must already carry authentication, or every request ends in 401.
void Routes(httpserver::Group& g, std::shared_ptr<const Handler> h,
            const httpserver::Middleware& idempotency) {
  std::vector<httpserver::Middleware> guarded;
  // An empty middleware is left out, since calling an empty std::function throws. When present, it
  // guards POST and PUT.
  if (idempotency) guarded.push_back(idempotency);
  g.Get("/", [h](httpserver::Request& q, httpserver::Response& r) { h->List(q, r); });
  g.Post(
      "/", [h](httpserver::Request& q, httpserver::Response& r) { h->Create(q, r); }, guarded);
  g.Put(
      "/{id}", [h](httpserver::Request& q, httpserver::Response& r) { h->Update(q, r); }, guarded);
  g.Delete("/{id}", [h](httpserver::Request& q, httpserver::Response& r) { h->Delete(q, r); });
}

}  // namespace account
