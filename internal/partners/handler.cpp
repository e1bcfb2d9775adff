/*
 * Turns HTTP requests about customers, suppliers and a buyer's own profile into calls on one
 * shared service, and writes the results as responses. The mount functions at the end bind each
 * handler method to a route and put authentication and access checks in front of it. A method that
 * takes a body decodes it first and stops if that fails, so the service sees only decoded input.
 * Service calls run inside httpresponse::Guarded. The handler keeps no state of its own beyond the
 * service pointer, and its methods are const.
 */
#include "internal/partners/handler.hpp"

#include <charconv>

#include "internal/auth/context.hpp"
#include "internal/auth/middleware.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/paging/paging.hpp"

namespace partners {
namespace {

using httpserver::Request;
using httpserver::Response;

constexpr int64_t kMaxSearchLimit = 100;

// A decimal integer, or 0 for anything else.
int64_t ParseInt(std::string_view s) {
  // std::from_chars accepts a leading minus but no plus, so one plus is removed first: "+7" gives
  // 7.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed: "12x" stops at the x and gives 0. Empty text and a number too
  // large for 64 bits also give 0, through the error code.
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// A malformed id is not refused here: it becomes 0 and goes to the service like any other id.
int64_t PathID(const Request& req) { return ParseInt(req.PathParam("id")); }

// Takes the id from the authenticated user and never from the path or query, so the profile routes
// act on the caller. Without a user in the request it is 0.
int64_t ActorID(const Request& req) {
  const auth::User* u = auth::UserFrom(req);
  return u ? u->id : 0;
}

// Lets two parameter names serve one filter. The first wins unless it is missing or empty, so
// "?search=&q=abc" searches for abc.
std::string QueryOr(const Request& req, std::string_view first, std::string_view second) {
  std::string v = req.Query(first);
  return v.empty() ? req.Query(second) : v;
}

struct PasswordInput {
  std::string password;
};
// The description lists the member for the generic decoder; a field added to the struct has to be
// added here too.
BOOST_DESCRIBE_STRUCT(PasswordInput, (), (password))

// ---- the profile body ----
// Read by hand: its address pointers refuse 3.0 and 3e0, which the generic
// reader takes as whole numbers.

NullInt ReadNullInt(const jsonx::Object& o, std::string_view key) {
  const boost::json::value* raw = o.Raw(key);
  // An absent key gives a default NullInt; a key that is present, even with null, goes through
  // FromJSON.
  if (raw == nullptr) return {};
  try {
    return NullInt::FromJSON(*raw);
  } catch (const errors::Error&) {
    // Restates the conversion error as a JSON type error, which leaves ReadProfile inside the
    // DecodeJSON call of UpdateMyProfile. Exceptions of other types pass through unchanged.
    throw jsonx::TypeError("");
  }
}

// Builds the input from the root object. Address and website go through FreeText, unlike the other
// text fields. A new profile field needs a line here, because this reader does not use a struct
// description.
ProfileInput ReadProfile(const boost::json::value& v) {
  auto o = jsonx::Object::Root(v);
  ProfileInput in;
  in.name = o.String("name");
  in.contact_person = o.String("contact_person");
  in.phone = o.String("phone");
  in.email = o.String("email");
  in.address = o.FreeText("address");
  in.city = o.String("city");
  in.kecamatan = o.String("kecamatan");
  in.kelurahan = o.String("kelurahan");
  in.desa = o.String("desa");
  in.tax_number = o.String("tax_number");
  in.website = o.FreeText("website");
  in.billing_address_id = ReadNullInt(o, "billing_address_id");
  in.shipping_address_id = ReadNullInt(o, "shipping_address_id");
  return in;
}

// Shared by the customer and supplier lists. Page numbers are passed on without a range check
// here, which is why the list methods report the page and per_page of the returned ListPage and
// not those of the request.
ListFilter ListFilterOf(const Request& req) {
  ListFilter f;
  f.page = paging::ParseInt(req.Query("page"));
  f.per_page = paging::ParseInt(req.Query("per_page"));
  f.search = QueryOr(req, "search", "q");
  f.status = req.Query("status");
  f.customer_type = QueryOr(req, "customer_type", "type");
  f.sort_by = req.Query("sort_by");
  f.sort_dir = req.Query("sort_dir");
  return f;
}

}  // namespace

Handler::Handler(std::shared_ptr<const Service> service) : service_(std::move(service)) {}

// ---- customers ----

void Handler::ListCustomers(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    ListPage p = service_->ListCustomers(ListFilterOf(req));
    httpresponse::OKPaginated(res, 200, req.request_id, p.items, p.page, p.per_page, p.total);
  });
}

// A lighter form of ListCustomers for lookups: always the first page, active customers only, and
// just the items without paging figures. Here "q" takes precedence over "search", the reverse of
// ListFilterOf.
void Handler::SearchCustomers(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    ListFilter f;
    f.page = 1;
    f.per_page = ParseInt(req.Query("limit"));
    // An out-of-range limit falls back to the default and is not clamped: 100 is kept, but 101
    // gives kDefaultPerPage, as do 0, a missing limit and "abc".
    if (f.per_page < 1 || f.per_page > kMaxSearchLimit) f.per_page = kDefaultPerPage;
    f.search = QueryOr(req, "q", "search");
    f.status = "active";
    f.customer_type = QueryOr(req, "customer_type", "type");
    ListPage p = service_->ListCustomers(f);
    httpresponse::OK(res, 200, req.request_id, p.items);
  });
}

void Handler::GetCustomer(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->CustomerByID(PathID(req)));
  });
}

void Handler::CreateCustomer(Request& req, Response& res) const {
  CustomerInput in;
  // Decode receives the response as well, so on failure nothing more is written here and the
  // service is not called.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 201, req.request_id, service_->CreateCustomer(in));
  });
}

void Handler::UpdateCustomer(Request& req, Response& res) const {
  CustomerInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     service_->UpdateCustomer(PathID(req), in, req.Log()));
  });
}

void Handler::DeleteCustomer(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    service_->DeleteCustomer(PathID(req), req.Log());
    // Reached only when the service returns normally; an exception skips it. A 204 carries no
    // body, so OK is not used.
    res.WriteHeader(204);
  });
}

void Handler::ResetCustomerPassword(Request& req, Response& res) const {
  PasswordInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  const std::string& password = in.password;
  httpresponse::Guarded(req, res, [&] {
    service_->ResetCustomerPassword(PathID(req), password, req.Log());
    httpresponse::OK(res, 200, req.request_id, boost::json::object{{"reset", true}});
  });
}

// ---- the buyer's own profile ----

void Handler::MyProfile(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->MyProfile(ActorID(req)));
  });
}

void Handler::UpdateMyProfile(Request& req, Response& res) const {
  ProfileInput in;
  // The callback assigns the input only once ReadProfile has returned, so a failure halfway leaves
  // no partly filled profile.
  if (!httpresponse::DecodeJSON(req, res, [&](const auto& v) { in = ReadProfile(v); })) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->UpdateMyProfile(ActorID(req), in));
  });
}

// ---- suppliers ----

void Handler::ListSuppliers(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    ListPage p = service_->ListSuppliers(ListFilterOf(req));
    httpresponse::OKPaginated(res, 200, req.request_id, p.items, p.page, p.per_page, p.total);
  });
}

void Handler::GetSupplier(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, service_->SupplierByID(PathID(req)));
  });
}

void Handler::CreateSupplier(Request& req, Response& res) const {
  SupplierInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    // The input can be moved because nothing reads it after this call.
    httpresponse::OK(res, 201, req.request_id, service_->CreateSupplier(std::move(in)));
  });
}

void Handler::UpdateSupplier(Request& req, Response& res) const {
  SupplierInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id,
                     service_->UpdateSupplier(PathID(req), std::move(in)));
  });
}

void Handler::DeleteSupplier(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    service_->DeleteSupplier(PathID(req));
    res.WriteHeader(204);
  });
}

// ---- route groups ----

namespace {

// Builds the middleware list common to a whole route group, with authentication ahead of the
// activity log. The log is optional, and an empty one is left out so that no empty function ends
// up in the chain.
std::vector<httpserver::Middleware> GroupChain(httpserver::Middleware authenticated,
                                               httpserver::Middleware activity_log) {
  std::vector<httpserver::Middleware> mws;
  mws.push_back(std::move(authenticated));
  if (activity_log) mws.push_back(std::move(activity_log));
  return mws;
}

// Adapts a member function, fixed at compile time, to the router's callable type. The lambda holds
// its own shared_ptr copy, so the Handler lives as long as any route that uses it.
template <void (Handler::*M)(Request&, Response&) const>
httpserver::Handler Bind(const std::shared_ptr<const Handler>& h) {
  return [h](Request& req, Response& res) { ((*h).*M)(req, res); };
}

}  // namespace

// Registers the customer routes under three kinds of check. Reads and updates go through
// deps.sales_access, called with a permission code to make the middleware; create and delete need
// a plain permission; the /me routes depend on the calling app and ask for no customer permission.
void MountCustomers(httpserver::Group& api, std::shared_ptr<const Handler> h,
                    const CustomerRouteDeps& deps) {
  auto& g = api.Sub("/customers", GroupChain(deps.auth, deps.activity_log));
  const auto& sales = deps.sales_access;
  constexpr const char* kRead = "masterdata.customers.read";
  constexpr const char* kUpdate = "masterdata.customers.update";

  // Static paths first; the router prefers them over {id} in any case.
  g.Get("/search", Bind<&Handler::SearchCustomers>(h), {sales(kRead)});
  g.Get("/me", Bind<&Handler::MyProfile>(h), {auth::RequireApp(std::string(auth::kAppEcommerce))});
  g.Put("/me", Bind<&Handler::UpdateMyProfile>(h),
        {auth::RequireApp(std::string(auth::kAppEcommerce))});

  g.Get("/", Bind<&Handler::ListCustomers>(h), {sales(kRead)});
  g.Post("/", Bind<&Handler::CreateCustomer>(h),
         {auth::RequirePermission("masterdata.customers.create")});
  g.Get("/{id}", Bind<&Handler::GetCustomer>(h), {sales(kRead)});
  g.Put("/{id}", Bind<&Handler::UpdateCustomer>(h), {sales(kUpdate)});
  g.Delete("/{id}", Bind<&Handler::DeleteCustomer>(h),
           {auth::RequirePermission("masterdata.customers.delete")});
  // The guard claims the key before the access check runs. Customers belong to
  // no store, so a store-bound caller could otherwise take over any buyer.
  g.Post("/{id}/reset-password", Bind<&Handler::ResetCustomerPassword>(h),
         {deps.idempotency, sales(kUpdate), auth::RequirePlatformWide()});
}

// Registers the supplier routes, each behind a plain permission; the sales access check of the
// customer routes plays no part here. The middlewares arrive by value and are used once, so they
// are moved into the group.
void MountSuppliers(httpserver::Group& api, std::shared_ptr<const Handler> h,
                    httpserver::Middleware authenticated, httpserver::Middleware activity_log) {
  auto& g = api.Sub("/suppliers", GroupChain(std::move(authenticated), std::move(activity_log)));
  g.Get("/", Bind<&Handler::ListSuppliers>(h),
        {auth::RequirePermission("masterdata.suppliers.view")});
  g.Get("/{id}", Bind<&Handler::GetSupplier>(h),
        {auth::RequirePermission("masterdata.suppliers.view")});
  g.Post("/", Bind<&Handler::CreateSupplier>(h),
         {auth::RequirePermission("masterdata.suppliers.create")});
  g.Put("/{id}", Bind<&Handler::UpdateSupplier>(h),
        {auth::RequirePermission("masterdata.suppliers.update")});
  g.Delete("/{id}", Bind<&Handler::DeleteSupplier>(h),
           {auth::RequirePermission("masterdata.suppliers.delete")});
}

}  // namespace partners
