#include "internal/warehouses/handler.hpp"

#include <charconv>
#include <limits>

#include "internal/auth/middleware.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/paging/paging.hpp"

namespace warehouses {
namespace {

using httpserver::Request;
using httpserver::Response;

// A signed decimal integer; 0 for text that is not one, the nearest bound for
// one that does not fit.
int64_t ParseInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (p != s.data() + s.size() || s.empty()) return 0;
  if (ec == std::errc::result_out_of_range) {
    return s.front() == '-' ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
  }
  return ec == std::errc() ? v : 0;
}

int64_t PathID(const Request& req) { return ParseInt(req.PathParam("id")); }

boost::json::value DecimalOrNull(const std::optional<decimal::Decimal>& d) {
  if (!d) return nullptr;
  return boost::json::value(d->String());
}

std::optional<decimal::Decimal> Coordinate(const jsonx::Object& o, std::string_view key) {
  auto text = o.NumberText(key);
  if (!text) return std::nullopt;
  auto d = decimal::Decimal::TryParse(*text);
  if (!d) throw jsonx::TypeError("");  // "not in the expected format"
  return d;
}

Input ReadInput(const boost::json::value& v) {
  jsonx::Object o = jsonx::Object::Root(v);
  Input in;
  in.name = o.String("name").value_or("");
  in.address = o.FreeText("address").value_or("");
  in.is_active = o.Bool("is_active").value_or(false);
  in.latitude = Coordinate(o, "latitude");
  in.longitude = Coordinate(o, "longitude");
  return in;
}

template <class F>
void Guarded(const Request& req, Response& res, F&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    RespondErr(req, res, e);
  }
}

// List reads answer any failure with 500.
template <class F>
void ReadOrInternal(const Request& req, Response& res, F&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    httpresponse::Internal(res, req.request_id, req.Log(), e);
  }
}

}  // namespace

boost::json::object WarehouseJSON(const Warehouse& w) {
  boost::json::object o;
  o["id"] = w.id;
  o["code"] = w.code;
  o["name"] = w.name;
  o["address"] = w.address ? boost::json::value(*w.address) : boost::json::value(nullptr);
  o["city"] = nullptr;
  o["phone"] = nullptr;
  o["manager_id"] = nullptr;
  o["is_active"] = w.is_active;
  o["created_at"] = nullptr;
  o["updated_at"] = nullptr;
  o["latitude"] = DecimalOrNull(w.latitude);
  o["longitude"] = DecimalOrNull(w.longitude);
  o["coordinate_precision"] = nullptr;
  return o;
}

boost::json::object OptionJSON(const Option& opt) {
  boost::json::object o;
  o["id"] = opt.id;
  o["code"] = opt.code;
  o["name"] = opt.name;
  if (opt.latitude) o["latitude"] = opt.latitude->String();
  if (opt.longitude) o["longitude"] = opt.longitude->String();
  return o;
}

void RespondErr(const Request& req, Response& res, const std::exception& err) {
  if (errors::Is(err, ErrNotFound)) {
    httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, "Not found");
    return;
  }
  httpresponse::UnmappedError(res, req.request_id, req.Log(), err);
}

Handler::Handler(std::shared_ptr<const Service> service) : service_(std::move(service)) {}

void Handler::Options(Request& req, Response& res) const {
  ReadOrInternal(req, res, [&] {
    boost::json::array data;
    for (const auto& o : service_->Options()) data.push_back(OptionJSON(o));
    httpresponse::OK(res, 200, req.request_id, data);
  });
}

void Handler::List(Request& req, Response& res) const {
  ReadOrInternal(req, res, [&] {
    std::string search = req.Query("search");
    if (search.empty()) search = req.Query("q");
    // Numbers beyond the 64-bit range read as the nearest bound.
    const paging::IntText text{.saturate = true};
    Page p = service_->List(paging::ParseInt(req.Query("page"), text),
                            paging::ParseInt(req.Query("per_page"), text), search);
    boost::json::array data;
    data.reserve(p.items.size());
    for (const auto& w : p.items) data.push_back(WarehouseJSON(w));
    httpresponse::OKPaginated(res, 200, req.request_id, data, p.page, p.per_page, p.total);
  });
}

void Handler::Get(Request& req, Response& res) const {
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, WarehouseJSON(service_->Get(PathID(req))));
  });
}

void Handler::Create(Request& req, Response& res) const {
  Input in;
  if (!httpresponse::DecodeJSON(req, res,
                                [&](const boost::json::value& v) { in = ReadInput(v); })) {
    return;
  }
  Guarded(req, res,
          [&] { httpresponse::OK(res, 201, req.request_id, WarehouseJSON(service_->Create(in))); });
}

void Handler::Update(Request& req, Response& res) const {
  Input in;
  if (!httpresponse::DecodeJSON(req, res,
                                [&](const boost::json::value& v) { in = ReadInput(v); })) {
    return;
  }
  Guarded(req, res, [&] {
    httpresponse::OK(res, 200, req.request_id, WarehouseJSON(service_->Update(PathID(req), in)));
  });
}

void Handler::Delete(Request& req, Response& res) const {
  Guarded(req, res, [&] {
    service_->Delete(PathID(req));
    res.WriteHeader(204);
  });
}

void Routes(httpserver::Group& api, const RouteDeps& d) {
  std::vector<httpserver::Middleware> mws{d.auth};
  if (d.activity_log) mws.push_back(d.activity_log);
  auto& g = api.Sub("/warehouses", std::move(mws));
  auto h = d.handler;
  g.Get("/options", [h](Request& q, Response& r) { h->Options(q, r); });
  g.Get("/", [h](Request& q, Response& r) { h->List(q, r); },
        {auth::RequirePermission("inventory.warehouses.view")});
  g.Get("/{id}", [h](Request& q, Response& r) { h->Get(q, r); },
        {auth::RequirePermission("inventory.warehouses.view")});
  g.Post("/", [h](Request& q, Response& r) { h->Create(q, r); },
         {auth::RequirePermission("inventory.warehouses.create")});
  g.Put("/{id}", [h](Request& q, Response& r) { h->Update(q, r); },
        {auth::RequirePermission("inventory.warehouses.update")});
  g.Delete("/{id}", [h](Request& q, Response& r) { h->Delete(q, r); },
           {auth::RequirePermission("inventory.warehouses.delete")});
}

std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool, Seq seq,
                                     timeutil::BusinessClock clock) {
  auto service = std::make_shared<Service>(std::make_shared<Repository>(std::move(pool)),
                                           std::move(seq), std::move(clock));
  return std::make_shared<Handler>(std::move(service));
}

}  // namespace warehouses
