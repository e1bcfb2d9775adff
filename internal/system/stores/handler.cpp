/*
 * Answers the store and store-member requests with JSON. A handler takes the actor and the path
 * ids from the request, decodes a body where the route has one, and calls the service inside a
 * guarded block, so what the service throws surfaces there and not in the handler itself. Store
 * rows leave through StoreView, while member rows are written as the query returned them. Routes
 * check only a permission; store scope and role rules are left to the service, which is why it
 * receives the actor each time.
 */
#include "internal/system/stores/handler.hpp"

#include "internal/auth/middleware.hpp"
#include "internal/system/errors.hpp"
#include "internal/system/http.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace sysadmin {
namespace {

using httpserver::Request;
using httpserver::Response;

struct StoreView {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  bool is_active = false;
  TimePoint created_at{};
  TimePoint updated_at{};
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
  // Has no source in the store row: the view carries the key with a fixed null.
  jsonx::Null coordinate_precision;
  std::optional<std::string> location_note;
  int64_t warehouse_id = 0;
};
// Boost.Describe exposes only the members named here, so a field added to the struct alone would
// stay invisible to code that walks the description.
BOOST_DESCRIBE_STRUCT(StoreView, (),
                      (id, code, name, address, phone, is_active, created_at, updated_at, latitude,
                       longitude, coordinate_precision, location_note, warehouse_id))

StoreView ViewOf(const auth::StoreRow& s, const std::optional<std::string>& location_note) {
  // Values are matched to fields by position. Neighbours of the same type, such as address and
  // phone or latitude and longitude, would swap without a compile error if the order here or in
  // the struct changed.
  return StoreView{s.id,         s.code,       s.name,      s.address,  s.phone,
                   s.is_active,  s.created_at, s.updated_at, s.latitude, s.longitude,
                   {},           location_note, s.warehouse_id};
}

// Request bodies.
struct MemberForm {
  int64_t user_id = 0;
};
BOOST_DESCRIBE_STRUCT(MemberForm, (), (user_id))

struct MemberAdded {
  int64_t store_id = 0;
  int64_t user_id = 0;
};
BOOST_DESCRIBE_STRUCT(MemberAdded, (), (store_id, user_id))

}  // namespace

// ---- Stores and members

void StoreHandler::ListStores(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, httpresponse::RespondInternal, [&] {
    std::vector<StoreView> items;
    for (const auto& s : service_->ListStores(ActorFrom(req))) {
      // The list is the one place that hands over a location note; the single-store handlers pass
      // none, so their location_note is empty even when the list shows one.
      items.push_back(ViewOf(s, s.location_note));
    }
    httpresponse::OK(res, 200, req.request_id, items);
  });
}

void StoreHandler::CreateStore(Request& req, Response& res) const {
  StoreInput in;
  // Decode gets the response too, so a false result ends the request here, before the service has
  // changed anything.
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    auth::StoreRow s = service_->CreateStore(ActorFrom(req), in);
    httpresponse::OK(res, 201, req.request_id, ViewOf(s, std::nullopt));
  });
}

void StoreHandler::GetStore(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    auth::StoreRow s = service_->GetStore(ActorFrom(req), PathID(req));
    httpresponse::OK(res, 200, req.request_id, ViewOf(s, std::nullopt));
  });
}

void StoreHandler::UpdateStore(Request& req, Response& res) const {
  int64_t id = PathID(req);
  StoreInput in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    auth::StoreRow s = service_->UpdateStore(ActorFrom(req), id, in);
    httpresponse::OK(res, 200, req.request_id, ViewOf(s, std::nullopt));
  });
}

void StoreHandler::DeleteStore(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    service_->DeleteStore(ActorFrom(req), PathID(req));
    NoContent(res);
  });
}

void StoreHandler::ListStoreUsers(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    // The rows are fetched before the envelope is opened: an out-of-scope or unknown store throws
    // while no part of the data has been written.
    auto rows = service_->ListStoreUsers(ActorFrom(req), PathID(req));
    // Passed straight from the query: no members is null.
    std::string& out = httpresponse::BeginData(res);
    if (rows.empty()) {
      out += "null";
    } else {
      jsonx::WriteValue(rows, out);
    }
    httpresponse::EndData(res, 200, req.request_id);
  });
}

void StoreHandler::AddStoreUser(Request& req, Response& res) const {
  int64_t store_id = PathID(req);
  MemberForm in;
  if (!httpresponse::Decode(req, res, in)) return;
  httpresponse::Guarded(req, res, [&] {
    service_->AddStoreUser(ActorFrom(req), store_id, in.user_id);
    // Echoes the ids of the request; the membership is not read back.
    httpresponse::OK(res, 201, req.request_id, MemberAdded{store_id, in.user_id});
  });
}

void StoreHandler::RemoveStoreUser(Request& req, Response& res) const {
  httpresponse::Guarded(req, res, [&] {
    // The name passed here has to match the {userID} segment in RegisterRoutes.
    service_->RemoveStoreUser(ActorFrom(req), PathID(req), PathID(req, "userID"));
    NoContent(res);
  });
}

// ---- Routes

void StoreHandler::RegisterRoutes(httpserver::Group& g) const {
  using auth::RequirePermission;
  auto h = MethodRoutes(*this);

  auto& stores = g.Sub("/stores");
  stores.Get("/", h(&StoreHandler::ListStores), {RequirePermission("system.stores.view")});
  stores.Post("/", h(&StoreHandler::CreateStore), {RequirePermission("system.stores.create")});
  stores.Get("/{id}", h(&StoreHandler::GetStore), {RequirePermission("system.stores.view")});
  stores.Put("/{id}", h(&StoreHandler::UpdateStore), {RequirePermission("system.stores.update")});
  stores.Delete("/{id}", h(&StoreHandler::DeleteStore),
                {RequirePermission("system.stores.delete")});
  // Listing members exposes user records, so it asks for the users permission; a caller who may
  // only view stores does not get it.
  stores.Get("/{id}/users", h(&StoreHandler::ListStoreUsers),
             {RequirePermission("system.users.view")});
  // Adding or removing a member counts as changing the store, so both need the update permission,
  // not the create or delete one.
  stores.Post("/{id}/users", h(&StoreHandler::AddStoreUser),
              {RequirePermission("system.stores.update")});
  stores.Delete("/{id}/users/{userID}", h(&StoreHandler::RemoveStoreUser),
                {RequirePermission("system.stores.update")});
}

}  // namespace sysadmin
