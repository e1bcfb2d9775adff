/*
 * Turns HTTP requests on the catalogue into service calls and their results into envelopes.
 * Handlers that take a body decode it first and stop if that fails; the service call then runs
 * inside hr::Guarded, and a throw from it skips the success answer that follows. Path ids and
 * query values are read leniently: a malformed one becomes 0, a default or an empty optional
 * instead of an error answer. The service pointer is the only state a handler keeps, so whatever
 * belongs to one request lives in locals.
 */
#include "internal/catalog/handler.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "internal/auth/context.hpp"
#include "internal/catalog/errors.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/paging/paging.hpp"

namespace catalog {
namespace {

namespace hr = httpresponse;
using httpserver::Request;
using httpserver::Response;

// Optional sign and decimal digits only; nullopt for anything else or on
// overflow.
std::optional<int64_t> ParseInt(std::string_view s) {
  // std::from_chars accepts a leading minus but no plus, so the plus has to go first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops quietly at the first character it can't use, so "12abc" would give 12 without
  // the check on end; ec reports overflow.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A page size outside 1 to the bound gives the default.
paging::Page PageParams(const Request &req, int64_t max) {
  // The caller picks the upper bound, because products allow a different page size from categories
  // and units.
  return paging::Read(req.Query("page"), req.Query("per_page"), {kDefaultPerPage, max});
}

// Zero, negative and malformed values all end as nullopt, so "category_id=abc" leaves that filter
// unset and the request still goes through.
std::optional<int64_t> PositiveParam(const Request &req, std::string_view name) {
  auto v = ParseInt(req.Query(name));
  if (v && *v > 0) return v;
  return std::nullopt;
}

// `search`, or `q` when `search` is empty.
std::string SearchParam(const Request &req) {
  std::string s = req.Query("search");
  if (s.empty()) s = req.Query("q");
  return s;
}

// Matches the text "1" alone: "true" counts as false here, although in_stock accepts both.
bool OnlyActiveParam(const Request &req) { return req.Query("active") == "1"; }

void NoContent(Response &res) { res.status = 204; }

}  // namespace

int64_t PathParamID(const httpserver::Request &req, std::string_view name) {
  std::string_view s = req.PathParam(name);
  // The sign is remembered separately because ParseInt reports overflow only as nullopt, which no
  // longer says which limit is nearer.
  bool negative = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Catches a lone "+" or "-" as well as empty text.
  if (digits.empty()) return 0;
  // Checking each character first means that a later nullopt can only be an overflow: "12abc"
  // leaves here with 0, while "99999999999999999999" goes on to be clamped.
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // Parses s and not digits, so that the minus of "-3" is kept.
  auto v = ParseInt(s);
  if (v) return *v;
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

std::shared_ptr<const Handler> NewHandler(std::shared_ptr<const Service> svc) {
  return std::make_shared<const Handler>(std::move(svc));
}

// ---- categories ----

void Handler::ListCategories(Request &req, Response &res) const {
  const paging::Page pg = PageParams(req, kMaxPerPage);
  const int64_t page = pg.page, per_page = pg.per_page;
  // Paged lists and the brand list name hr::RespondInternal as their error responder; the other
  // handlers use the form of Guarded without one.
  hr::Guarded(req, res, hr::RespondInternal, [&] {
    auto list = svc_->ListCategories(page, per_page, SearchParam(req), OnlyActiveParam(req));
    // Reports the page and size after PageParams has settled them, the same values the service was
    // given, so the envelope may differ from what the query asked for.
    hr::OKPaginated(res, 200, req.request_id, list.items, page, per_page, list.total);
  });
}

void Handler::GetCategory(Request &req, Response &res) const {
  hr::Guarded(req, res, [&] {
    hr::OK(res, 200, req.request_id, svc_->GetCategory(PathParamID(req, "id")));
  });
}

void Handler::CreateCategory(Request &req, Response &res) const {
  CategoryInput in;
  // Decode is handed res and reports failure by returning false; the handler then leaves without
  // calling the service or touching the response again.
  if (!hr::Decode(req, res, in)) return;
  hr::Guarded(req, res, [&] {
    hr::OK(res, 201, req.request_id, svc_->CreateCategory(in.name, in.description, in.is_active));
  });
}

void Handler::UpdateCategory(Request &req, Response &res) const {
  // A malformed id isn't refused here. It becomes 0 and travels to the service with the decoded
  // body, so a bad body is answered before the id matters.
  int64_t id = PathParamID(req, "id");
  CategoryInput in;
  if (!hr::Decode(req, res, in)) return;
  hr::Guarded(req, res, [&] {
    hr::OK(res, 200, req.request_id,
           svc_->UpdateCategory(id, in.name, in.description, in.is_active));
  });
}

void Handler::DeleteCategory(Request &req, Response &res) const {
  hr::Guarded(req, res, [&] {
    svc_->DeleteCategory(PathParamID(req, "id"));
    // Must follow the delete: if the service throws, this line is not reached and 204 is never
    // set.
    NoContent(res);
  });
}

// ---- units ----

void Handler::ListUnits(Request &req, Response &res) const {
  const paging::Page pg = PageParams(req, kMaxPerPage);
  const int64_t page = pg.page, per_page = pg.per_page;
  hr::Guarded(req, res, hr::RespondInternal, [&] {
    // The active filter is fixed to false, so an "active" query parameter has no effect on units.
    auto list = svc_->ListUnits(page, per_page, SearchParam(req), false);
    hr::OKPaginated(res, 200, req.request_id, list.items, page, per_page, list.total);
  });
}

void Handler::CreateUnit(Request &req, Response &res) const {
  UnitInput in;
  if (!hr::Decode(req, res, in)) return;
  hr::Guarded(req, res, [&] {
    hr::OK(res, 201, req.request_id, svc_->CreateUnit(in.name, in.symbol, in.description));
  });
}

void Handler::UpdateUnit(Request &req, Response &res) const {
  int64_t id = PathParamID(req, "id");
  UnitInput in;
  if (!hr::Decode(req, res, in)) return;
  hr::Guarded(req, res, [&] {
    hr::OK(res, 200, req.request_id, svc_->UpdateUnit(id, in.name, in.symbol, in.description));
  });
}

void Handler::DeleteUnit(Request &req, Response &res) const {
  hr::Guarded(req, res, [&] {
    svc_->DeleteUnit(PathParamID(req, "id"));
    NoContent(res);
  });
}

// ---- brands ----

void Handler::ListBrands(Request &req, Response &res) const {
  // Brands come back as one unpaged list; page, per_page and search are not read.
  hr::Guarded(req, res, hr::RespondInternal,
              [&] { hr::OK(res, 200, req.request_id, svc_->ListBrands(OnlyActiveParam(req))); });
}

void Handler::GetBrand(Request &req, Response &res) const {
  hr::Guarded(req, res, [&] {
    hr::OK(res, 200, req.request_id, svc_->GetBrand(PathParamID(req, "id")));
  });
}

void Handler::CreateBrand(Request &req, Response &res) const {
  BrandInput in;
  if (!hr::Decode(req, res, in)) return;
  hr::Guarded(req, res, [&] {
    hr::OK(res, 201, req.request_id, svc_->CreateBrand(in.name, in.description, in.is_active));
  });
}

void Handler::UpdateBrand(Request &req, Response &res) const {
  int64_t id = PathParamID(req, "id");
  BrandInput in;
  if (!hr::Decode(req, res, in)) return;
  hr::Guarded(req, res, [&] {
    hr::OK(res, 200, req.request_id, svc_->UpdateBrand(id, in.name, in.description, in.is_active));
  });
}

void Handler::DeleteBrand(Request &req, Response &res) const {
  hr::Guarded(req, res, [&] {
    svc_->DeleteBrand(PathParamID(req, "id"));
    NoContent(res);
  });
}

// ---- products ----

void Handler::ListProducts(Request &req, Response &res) const {
  ProductFilter f;
  const paging::Page pg = PageParams(req, kMaxProductsPerPage);
  f.page = pg.page;
  f.per_page = pg.per_page;
  f.search = SearchParam(req);
  std::string status = req.Query("status");
  // Exact, case-sensitive matches. Other text, such as "Active" or "all", leaves is_active as
  // ProductFilter initialises it.
  if (status == "active") f.is_active = true;
  if (status == "inactive") f.is_active = false;
  f.category_id = PositiveParam(req, "category_id");
  f.brand_id = PositiveParam(req, "brand_id");
  std::string in_stock = req.Query("in_stock");
  // Can only switch the filter on: "0" and "false" leave in_stock untouched, so they don't ask for
  // products that are out of stock.
  if (in_stock == "1" || in_stock == "true") f.in_stock = true;
  // The three sort values are passed on as plain text; nothing is defaulted or matched against
  // known columns at this level.
  f.sort_by = req.Query("sort_by");
  f.sort_dir = req.Query("sort_dir");
  f.sort = req.Query("sort");
  hr::Guarded(req, res, hr::RespondInternal, [&] {
    // Listing, reading, creating and updating products pass the requesting user to the service,
    // which the category, unit and brand calls don't do.
    auto list = svc_->ListProducts(auth::UserFrom(req), f);
    hr::OKPaginated(res, 200, req.request_id, list.items, f.page, f.per_page, list.total);
  });
}

void Handler::GetProduct(Request &req, Response &res) const {
  hr::Guarded(req, res, [&] {
    hr::OK(res, 200, req.request_id, svc_->GetProduct(auth::UserFrom(req), PathParamID(req, "id")));
  });
}

void Handler::CreateProduct(Request &req, Response &res) const {
  ProductInput in;
  if (!hr::Decode(req, res, in)) return;
  hr::Guarded(req, res, [&] {
    hr::OK(res, 201, req.request_id, svc_->CreateProduct(auth::UserFrom(req), in));
  });
}

void Handler::UpdateProduct(Request &req, Response &res) const {
  int64_t id = PathParamID(req, "id");
  ProductInput in;
  if (!hr::Decode(req, res, in)) return;
  hr::Guarded(req, res, [&] {
    hr::OK(res, 200, req.request_id, svc_->UpdateProduct(auth::UserFrom(req), id, in));
  });
}

void Handler::DeleteProduct(Request &req, Response &res) const {
  hr::Guarded(req, res, [&] {
    svc_->DeleteProduct(PathParamID(req, "id"));
    NoContent(res);
  });
}

// ---- unit configurations ----

void Handler::ListProductUnits(Request &req, Response &res) const {
  hr::Guarded(req, res, [&] {
    // Though a list, it depends on a product id from the path and uses the same form of Guarded as
    // the single-record handlers, without hr::RespondInternal.
    hr::OK(res, 200, req.request_id,
           svc_->ListProductUnits(PathParamID(req, "id"), OnlyActiveParam(req)));
  });
}

void Handler::CreateProductUnit(Request &req, Response &res) const {
  int64_t product_id = PathParamID(req, "id");
  ProductUnitInput in;
  if (!hr::Decode(req, res, in)) return;
  hr::Guarded(req, res, [&] {
    hr::OK(res, 201, req.request_id, svc_->CreateProductUnit(product_id, in));
  });
}

void Handler::UpdateProductUnit(Request &req, Response &res) const {
  int64_t product_id = PathParamID(req, "id");
  // The name must match the key the path parameter is stored under. Both ids go to the service, so
  // the configuration is addressed together with its product.
  int64_t config_id = PathParamID(req, "unitConfigID");
  ProductUnitInput in;
  if (!hr::Decode(req, res, in)) return;
  hr::Guarded(req, res, [&] {
    hr::OK(res, 200, req.request_id, svc_->UpdateProductUnit(product_id, config_id, in));
  });
}

void Handler::DeleteProductUnit(Request &req, Response &res) const {
  hr::Guarded(req, res, [&] {
    svc_->DeleteProductUnit(PathParamID(req, "id"), PathParamID(req, "unitConfigID"));
    NoContent(res);
  });
}

// ---- barcodes ----

void Handler::ListProductBarcodes(Request &req, Response &res) const {
  hr::Guarded(req, res, [&] {
    hr::OK(res, 200, req.request_id, svc_->ListProductBarcodes(PathParamID(req, "id")));
  });
}

void Handler::CreateProductBarcode(Request &req, Response &res) const {
  int64_t product_id = PathParamID(req, "id");
  BarcodeInput in;
  if (!hr::Decode(req, res, in)) return;
  hr::Guarded(req, res, [&] {
    hr::OK(res, 201, req.request_id,
           svc_->CreateProductBarcode(product_id, in.product_unit_id, in.barcode, in.is_primary));
  });
}

void Handler::DeleteProductBarcode(Request &req, Response &res) const {
  hr::Guarded(req, res, [&] {
    svc_->DeleteProductBarcode(PathParamID(req, "id"), PathParamID(req, "barcodeID"));
    NoContent(res);
  });
}

void Handler::LookupBarcode(Request &req, Response &res) const {
  hr::Guarded(req, res, [&] {
    // The barcode stays text and is never parsed as a number, so leading zeros survive: "0012" is
    // looked up as "0012".
    hr::OK(res, 200, req.request_id, svc_->LookupBarcode(req.Query("barcode")));
  });
}

}  // namespace catalog
