/*
 * Puts the catalogue's endpoints on the router and builds the objects that answer them. Where
 * reads need no sign-in, they hang directly on the path's group, while writes hang on a nested
 * group that adds authentication, with one permission for each route. Required dependencies are
 * tested while mounting, so a wiring mistake throws std::invalid_argument at that point rather
 * than surfacing in a request. Build produces the handler that RouteDeps must carry, so it has to
 * run before the mounting functions.
 */
#include "internal/catalog/routes.hpp"

#include <stdexcept>

#include "internal/auth/middleware.hpp"
#include "internal/catalog/store.hpp"
#include "pkg/database/database.hpp"

namespace catalog {
namespace {

using Method = void (Handler::*)(httpserver::Request&, httpserver::Response&) const;

// The lambda holds its own shared_ptr copy, so the handler lives as long as any route that refers
// to it.
httpserver::Handler Bind(const std::shared_ptr<const Handler>& h, Method m) {
  return [h, m](httpserver::Request& req, httpserver::Response& res) { ((*h).*m)(req, res); };
}

// Gives the one-element middleware list that a write route adds to those of its group.
std::vector<httpserver::Middleware> Permission(const char* code) {
  return {auth::RequirePermission(code)};
}

// Authentication then, when it is wired, the activity log. Routes are never
// mounted without their authentication.
std::vector<httpserver::Middleware> Authenticated(const RouteDeps& d) {
  if (!d.auth) throw std::invalid_argument("catalog routes: authentication middleware missing");
  // Authentication goes first in the list, because the activity log records the signed-in user.
  std::vector<httpserver::Middleware> out{d.auth};
  if (d.activity_log) out.push_back(d.activity_log);
  return out;
}

// Called before any Bind, whose lambda would otherwise store a null pointer and dereference it
// only when a request arrives.
void RequireHandler(const RouteDeps& d) {
  if (!d.handler) throw std::invalid_argument("catalog routes: handler missing");
}

}  // namespace

void MountCategories(httpserver::Group& api, const RouteDeps& d) {
  RequireHandler(d);
  auto& g = api.Sub("/categories");
  g.Get("/", Bind(d.handler, &Handler::ListCategories));
  g.Get("/{id}", Bind(d.handler, &Handler::GetCategory));
  // The empty prefix keeps the /categories path but opens a separate group, so authentication
  // applies to the writes below and not to the two reads above.
  auto& w = g.Sub("", Authenticated(d));
  w.Post("/", Bind(d.handler, &Handler::CreateCategory),
         Permission("masterdata.categories.create"));
  w.Put("/{id}", Bind(d.handler, &Handler::UpdateCategory),
        Permission("masterdata.categories.update"));
  w.Delete("/{id}", Bind(d.handler, &Handler::DeleteCategory),
           Permission("masterdata.categories.delete"));
}

void MountUnits(httpserver::Group& api, const RouteDeps& d) {
  RequireHandler(d);
  // Authentication sits on the group itself, so the list needs a signed-in user too, though no
  // permission.
  auto& g = api.Sub("/units", Authenticated(d));
  g.Get("/", Bind(d.handler, &Handler::ListUnits));
  g.Post("/", Bind(d.handler, &Handler::CreateUnit), Permission("masterdata.units.create"));
  g.Put("/{id}", Bind(d.handler, &Handler::UpdateUnit), Permission("masterdata.units.update"));
  g.Delete("/{id}", Bind(d.handler, &Handler::DeleteUnit), Permission("masterdata.units.delete"));
}

void MountBrands(httpserver::Group& api, const RouteDeps& d) {
  RequireHandler(d);
  auto& g = api.Sub("/brands");
  g.Get("/", Bind(d.handler, &Handler::ListBrands));
  g.Get("/{id}", Bind(d.handler, &Handler::GetBrand));
  auto& w = g.Sub("", Authenticated(d));
  w.Post("/", Bind(d.handler, &Handler::CreateBrand), Permission("masterdata.brands.create"));
  w.Put("/{id}", Bind(d.handler, &Handler::UpdateBrand), Permission("masterdata.brands.update"));
  w.Delete("/{id}", Bind(d.handler, &Handler::DeleteBrand), Permission("masterdata.brands.delete"));
}

void MountProducts(httpserver::Group& api, const RouteDeps& d) {
  RequireHandler(d);
  // Needed besides the auth member that Authenticated checks, because the reads of this group rely
  // on it.
  if (!d.optional_auth) {
    throw std::invalid_argument("catalog routes: optional authentication middleware missing");
  }
  auto& g = api.Sub("/products", {d.optional_auth});
  g.Get("/", Bind(d.handler, &Handler::ListProducts));
  g.Get("/{id}", Bind(d.handler, &Handler::GetProduct));
  g.Get("/{id}/units", Bind(d.handler, &Handler::ListProductUnits));
  g.Get("/{id}/barcodes", Bind(d.handler, &Handler::ListProductBarcodes));

  // Nested under the group with optional authentication, so a write passes that first and then the
  // required one, which turns anonymous callers away.
  auto& w = g.Sub("", Authenticated(d));
  w.Post("/", Bind(d.handler, &Handler::CreateProduct), Permission("masterdata.products.create"));
  w.Put("/{id}", Bind(d.handler, &Handler::UpdateProduct),
        Permission("masterdata.products.update"));
  w.Delete("/{id}", Bind(d.handler, &Handler::DeleteProduct),
           Permission("masterdata.products.delete"));
  w.Post("/{id}/units", Bind(d.handler, &Handler::CreateProductUnit),
         Permission("masterdata.products.units.create"));
  // Both ids are in the path: {id} is the product and {unitConfigID} the configuration row.
  w.Put("/{id}/units/{unitConfigID}", Bind(d.handler, &Handler::UpdateProductUnit),
        Permission("masterdata.products.units.update"));
  w.Delete("/{id}/units/{unitConfigID}", Bind(d.handler, &Handler::DeleteProductUnit),
           Permission("masterdata.products.units.delete"));
  w.Post("/{id}/barcodes", Bind(d.handler, &Handler::CreateProductBarcode),
         Permission("masterdata.products.barcodes.create"));
  w.Delete("/{id}/barcodes/{barcodeID}", Bind(d.handler, &Handler::DeleteProductBarcode),
           Permission("masterdata.products.barcodes.delete"));
}

// Needs nothing but the handler, as the route is mounted straight on the API group without
// authentication of its own.
void MountBarcodeLookup(httpserver::Group& api, const RouteDeps& d) {
  RequireHandler(d);
  api.Get("/barcodes/lookup", Bind(d.handler, &Handler::LookupBarcode));
}

// An exception stops the sequence midway: with optional_auth missing, categories, units and brands
// are already mounted when MountProducts throws.
void Routes(httpserver::Group& api, const RouteDeps& deps) {
  MountCategories(api, deps);
  MountUnits(api, deps);
  MountBrands(api, deps);
  MountProducts(api, deps);
  MountBarcodeLookup(api, deps);
}

std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool, std::shared_ptr<Seq> seq,
                                     timeutil::BusinessClock clock) {
  // Each layer takes shared ownership of the one below, so the pool stays alive as long as the
  // returned handler. The Repository constructor dereferences the pool, so it must not be null.
  auto store = std::make_shared<Repository>(std::move(pool));
  auto svc = std::make_shared<const Service>(std::move(store), std::move(seq), std::move(clock));
  return NewHandler(std::move(svc));
}

}  // namespace catalog
