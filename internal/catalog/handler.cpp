#include "internal/catalog/handler.hpp"

#include <array>
#include <boost/json/array.hpp>
#include <charconv>
#include <limits>

#include "internal/auth/context.hpp"
#include "internal/catalog/errors.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/jsonx/jsonx.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/paging/paging.hpp"

namespace catalog {
namespace {

namespace hr = httpresponse;
using httpserver::Request;
using httpserver::Response;

constexpr int64_t kDefaultPerPage = 20;
constexpr int64_t kMaxPerPage = 100;
constexpr int64_t kMaxProductsPerPage = 1000;

// Optional sign and decimal digits only; nullopt for anything else or on overflow.
std::optional<int64_t> ParseInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A page size outside 1 to the bound gives the default.
paging::Page PageParams(const Request& req, int64_t max) {
  return paging::Read(req.Query("page"), req.Query("per_page"), {kDefaultPerPage, max});
}

std::optional<int64_t> PositiveParam(const Request& req, std::string_view name) {
  auto v = ParseInt(req.Query(name));
  if (v && *v > 0) return v;
  return std::nullopt;
}

// `search`, or `q` when `search` is empty.
std::string SearchParam(const Request& req) {
  std::string s = req.Query("search");
  if (s.empty()) s = req.Query("q");
  return s;
}

bool OnlyActiveParam(const Request& req) { return req.Query("active") == "1"; }

// Decodes the body through the shared decoder; false after it has answered 400.
template <class F>
bool Decode(const Request& req, Response& res, F&& read) {
  return hr::DecodeJSON(req, res,
                        [&](const boost::json::value& v) { read(jsonx::Object::Root(v)); });
}

// A decimal from a string or a number; a text that does not parse makes the
// body "not in the expected format".
std::optional<Decimal> OptDecimal(const jsonx::Object& o, std::string_view key) {
  auto text = o.NumberText(key);
  if (!text) return std::nullopt;
  auto d = Decimal::TryParse(*text);
  if (!d) throw jsonx::ShapeError();
  return d;
}
Decimal DecimalOrZero(const jsonx::Object& o, std::string_view key) {
  return OptDecimal(o, key).value_or(Decimal());
}

void NoContent(Response& res) { res.status = 204; }

template <class T>
boost::json::array JSONList(const std::vector<T>& items) {
  boost::json::array a;
  a.reserve(items.size());
  for (const auto& it : items) a.push_back(ToJSON(it));
  return a;
}

// Runs a single-record operation; failures go through the error mapper.
template <class F>
void Run(Request& req, Response& res, F&& op) {
  try {
    op();
  } catch (const std::exception& e) {
    RespondErr(req, res, e);
  }
}

// Runs a list; any failure answers 500 without the mapper.
template <class F>
void RunList(Request& req, Response& res, F&& op) {
  try {
    op();
  } catch (const std::exception& e) {
    hr::Internal(res, req.request_id, req.Log(), e);
  }
}

bool IsAny(const std::exception& e, std::initializer_list<const errors::Kind*> kinds) {
  for (const auto* k : kinds) {
    if (errors::Is(e, *k)) return true;
  }
  return false;
}

}  // namespace

int64_t PathParamID(const httpserver::Request& req, std::string_view name) {
  std::string_view s = req.PathParam(name);
  bool negative = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  auto v = ParseInt(s);
  if (v) return *v;
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

void RespondErr(const httpserver::Request& req, httpserver::Response& res,
                const std::exception& err) {
  const std::string& rid = req.request_id;
  if (errors::Is(err, ErrNotFound)) {
    hr::Error(res, 404, rid, hr::kNotFound, "Not found");
    return;
  }
  if (IsAny(err, {&ErrNameExists, &ErrCodeExists, &ErrUnitConfigured, &ErrBarcodeExists})) {
    hr::Error(res, 409, rid, hr::kConflict, "Already exists");
    return;
  }
  if (errors::Is(err, ErrInUse)) {
    hr::Error(res, 409, rid, hr::kConflict, "Resource is in use");
    return;
  }
  if (IsAny(err, {&ErrCategoryRequired, &ErrUnitRequired, &ErrBrandNotFound,
                  &ErrInvalidConversionFactor, &ErrInvalidMinPurchase, &ErrNegativeSellingPrice,
                  &ErrBaseUnitFactor, &ErrUnitNotOfProduct})) {
    hr::Error(res, 422, rid, hr::kBusinessRuleViolation, err.what());
    return;
  }
  hr::UnmappedError(res, rid, req.Log(), err);
}

Handler::Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

std::shared_ptr<const Handler> NewHandler(std::shared_ptr<const Service> svc) {
  return std::make_shared<const Handler>(std::move(svc));
}

// ---- categories ----

void Handler::ListCategories(Request& req, Response& res) const {
  const paging::Page pg = PageParams(req, kMaxPerPage);
  const int64_t page = pg.page, per_page = pg.per_page;
  RunList(req, res, [&] {
    auto list = svc_->ListCategories(page, per_page, SearchParam(req), OnlyActiveParam(req));
    hr::OKPaginated(res, 200, req.request_id, JSONList(list.items), page, per_page, list.total);
  });
}

void Handler::GetCategory(Request& req, Response& res) const {
  Run(req, res,
      [&] { hr::OK(res, 200, req.request_id, ToJSON(svc_->GetCategory(PathParamID(req, "id")))); });
}

namespace {
struct CategoryInput {
  std::string name;
  std::optional<std::string> description;
  bool is_active = false;
};
bool DecodeCategory(const Request& req, Response& res, CategoryInput& in) {
  return Decode(req, res, [&](const jsonx::Object& o) {
    in.name = o.String("name").value_or("");
    in.description = o.FreeText("description");
    in.is_active = o.Bool("is_active").value_or(false);
  });
}
}  // namespace

void Handler::CreateCategory(Request& req, Response& res) const {
  CategoryInput in;
  if (!DecodeCategory(req, res, in)) return;
  Run(req, res, [&] {
    hr::OK(res, 201, req.request_id,
           ToJSON(svc_->CreateCategory(in.name, in.description, in.is_active)));
  });
}

void Handler::UpdateCategory(Request& req, Response& res) const {
  int64_t id = PathParamID(req, "id");
  CategoryInput in;
  if (!DecodeCategory(req, res, in)) return;
  Run(req, res, [&] {
    hr::OK(res, 200, req.request_id,
           ToJSON(svc_->UpdateCategory(id, in.name, in.description, in.is_active)));
  });
}

void Handler::DeleteCategory(Request& req, Response& res) const {
  Run(req, res, [&] {
    svc_->DeleteCategory(PathParamID(req, "id"));
    NoContent(res);
  });
}

// ---- units ----

void Handler::ListUnits(Request& req, Response& res) const {
  const paging::Page pg = PageParams(req, kMaxPerPage);
  const int64_t page = pg.page, per_page = pg.per_page;
  RunList(req, res, [&] {
    auto list = svc_->ListUnits(page, per_page, SearchParam(req), false);
    hr::OKPaginated(res, 200, req.request_id, JSONList(list.items), page, per_page, list.total);
  });
}

namespace {
struct UnitInput {
  std::string name;
  std::string symbol;
  std::string description;
};
bool DecodeUnit(const Request& req, Response& res, UnitInput& in) {
  return Decode(req, res, [&](const jsonx::Object& o) {
    in.name = o.String("name").value_or("");
    in.symbol = o.String("symbol").value_or("");
    in.description = o.FreeText("description").value_or("");
  });
}
}  // namespace

void Handler::CreateUnit(Request& req, Response& res) const {
  UnitInput in;
  if (!DecodeUnit(req, res, in)) return;
  Run(req, res, [&] {
    hr::OK(res, 201, req.request_id, ToJSON(svc_->CreateUnit(in.name, in.symbol, in.description)));
  });
}

void Handler::UpdateUnit(Request& req, Response& res) const {
  int64_t id = PathParamID(req, "id");
  UnitInput in;
  if (!DecodeUnit(req, res, in)) return;
  Run(req, res, [&] {
    hr::OK(res, 200, req.request_id,
           ToJSON(svc_->UpdateUnit(id, in.name, in.symbol, in.description)));
  });
}

void Handler::DeleteUnit(Request& req, Response& res) const {
  Run(req, res, [&] {
    svc_->DeleteUnit(PathParamID(req, "id"));
    NoContent(res);
  });
}

// ---- brands ----

void Handler::ListBrands(Request& req, Response& res) const {
  RunList(req, res, [&] {
    hr::OK(res, 200, req.request_id, JSONList(svc_->ListBrands(OnlyActiveParam(req))));
  });
}

void Handler::GetBrand(Request& req, Response& res) const {
  Run(req, res,
      [&] { hr::OK(res, 200, req.request_id, ToJSON(svc_->GetBrand(PathParamID(req, "id")))); });
}

namespace {
struct BrandInput {
  std::string name;
  std::string description;
  bool is_active = false;
};
bool DecodeBrand(const Request& req, Response& res, BrandInput& in) {
  return Decode(req, res, [&](const jsonx::Object& o) {
    in.name = o.FreeText("name").value_or("");
    in.description = o.FreeText("description").value_or("");
    in.is_active = o.Bool("is_active").value_or(false);
  });
}
}  // namespace

void Handler::CreateBrand(Request& req, Response& res) const {
  BrandInput in;
  if (!DecodeBrand(req, res, in)) return;
  Run(req, res, [&] {
    hr::OK(res, 201, req.request_id,
           ToJSON(svc_->CreateBrand(in.name, in.description, in.is_active)));
  });
}

void Handler::UpdateBrand(Request& req, Response& res) const {
  int64_t id = PathParamID(req, "id");
  BrandInput in;
  if (!DecodeBrand(req, res, in)) return;
  Run(req, res, [&] {
    hr::OK(res, 200, req.request_id,
           ToJSON(svc_->UpdateBrand(id, in.name, in.description, in.is_active)));
  });
}

void Handler::DeleteBrand(Request& req, Response& res) const {
  Run(req, res, [&] {
    svc_->DeleteBrand(PathParamID(req, "id"));
    NoContent(res);
  });
}

// ---- products ----

void Handler::ListProducts(Request& req, Response& res) const {
  ProductFilter f;
  const paging::Page pg = PageParams(req, kMaxProductsPerPage);
  f.page = pg.page;
  f.per_page = pg.per_page;
  f.search = SearchParam(req);
  std::string status = req.Query("status");
  if (status == "active") f.is_active = true;
  if (status == "inactive") f.is_active = false;
  f.category_id = PositiveParam(req, "category_id");
  f.brand_id = PositiveParam(req, "brand_id");
  std::string in_stock = req.Query("in_stock");
  if (in_stock == "1" || in_stock == "true") f.in_stock = true;
  f.sort_by = req.Query("sort_by");
  f.sort_dir = req.Query("sort_dir");
  f.sort = req.Query("sort");
  RunList(req, res, [&] {
    auto list = svc_->ListProducts(auth::UserFrom(req), f);
    hr::OKPaginated(res, 200, req.request_id, JSONList(list.items), f.page, f.per_page, list.total);
  });
}

void Handler::GetProduct(Request& req, Response& res) const {
  Run(req, res, [&] {
    hr::OK(res, 200, req.request_id,
           ToJSON(svc_->GetProduct(auth::UserFrom(req), PathParamID(req, "id"))));
  });
}

namespace {
bool DecodeProduct(const Request& req, Response& res, ProductInput& in) {
  return Decode(req, res, [&](const jsonx::Object& o) {
    in.name = o.String("name").value_or("");
    in.description = o.FreeText("description");
    in.category_id = o.Int("category_id").value_or(0);
    in.unit_id = o.Int("unit_id").value_or(0);
    in.brand_id = o.Int("brand_id");
    in.purchase_price = DecimalOrZero(o, "purchase_price");
    in.selling_price = DecimalOrZero(o, "selling_price");
    in.min_stock = DecimalOrZero(o, "min_stock");
    in.is_active = o.Bool("is_active").value_or(false);
    in.is_featured = o.Bool("is_featured");
    in.image = o.String("image");
  });
}
}  // namespace

void Handler::CreateProduct(Request& req, Response& res) const {
  ProductInput in;
  if (!DecodeProduct(req, res, in)) return;
  Run(req, res, [&] {
    hr::OK(res, 201, req.request_id, ToJSON(svc_->CreateProduct(auth::UserFrom(req), in)));
  });
}

void Handler::UpdateProduct(Request& req, Response& res) const {
  int64_t id = PathParamID(req, "id");
  ProductInput in;
  if (!DecodeProduct(req, res, in)) return;
  Run(req, res, [&] {
    hr::OK(res, 200, req.request_id, ToJSON(svc_->UpdateProduct(auth::UserFrom(req), id, in)));
  });
}

void Handler::DeleteProduct(Request& req, Response& res) const {
  Run(req, res, [&] {
    svc_->DeleteProduct(PathParamID(req, "id"));
    NoContent(res);
  });
}

// ---- unit configurations ----

void Handler::ListProductUnits(Request& req, Response& res) const {
  Run(req, res, [&] {
    hr::OK(res, 200, req.request_id,
           JSONList(svc_->ListProductUnits(PathParamID(req, "id"), OnlyActiveParam(req))));
  });
}

namespace {
bool DecodeProductUnit(const Request& req, Response& res, ProductUnitInput& in) {
  return Decode(req, res, [&](const jsonx::Object& o) {
    in.unit_id = o.Int("unit_id").value_or(0);
    in.conversion_factor = DecimalOrZero(o, "conversion_factor");
    in.selling_price = OptDecimal(o, "selling_price");
    in.min_purchase = DecimalOrZero(o, "min_purchase");
    in.is_base = o.Bool("is_base").value_or(false);
    in.is_active = o.Bool("is_active").value_or(false);
  });
}
}  // namespace

void Handler::CreateProductUnit(Request& req, Response& res) const {
  int64_t product_id = PathParamID(req, "id");
  ProductUnitInput in;
  if (!DecodeProductUnit(req, res, in)) return;
  Run(req, res,
      [&] { hr::OK(res, 201, req.request_id, ToJSON(svc_->CreateProductUnit(product_id, in))); });
}

void Handler::UpdateProductUnit(Request& req, Response& res) const {
  int64_t product_id = PathParamID(req, "id");
  int64_t config_id = PathParamID(req, "unitConfigID");
  ProductUnitInput in;
  if (!DecodeProductUnit(req, res, in)) return;
  Run(req, res, [&] {
    hr::OK(res, 200, req.request_id, ToJSON(svc_->UpdateProductUnit(product_id, config_id, in)));
  });
}

void Handler::DeleteProductUnit(Request& req, Response& res) const {
  Run(req, res, [&] {
    svc_->DeleteProductUnit(PathParamID(req, "id"), PathParamID(req, "unitConfigID"));
    NoContent(res);
  });
}

// ---- barcodes ----

void Handler::ListProductBarcodes(Request& req, Response& res) const {
  Run(req, res, [&] {
    hr::OK(res, 200, req.request_id, JSONList(svc_->ListProductBarcodes(PathParamID(req, "id"))));
  });
}

void Handler::CreateProductBarcode(Request& req, Response& res) const {
  int64_t product_id = PathParamID(req, "id");
  std::optional<int64_t> config_id;
  std::string barcode;
  bool is_primary = false;
  if (!Decode(req, res, [&](const jsonx::Object& o) {
        config_id = o.Int("product_unit_id");
        barcode = o.FreeText("barcode").value_or("");
        is_primary = o.Bool("is_primary").value_or(false);
      })) {
    return;
  }
  Run(req, res, [&] {
    hr::OK(res, 201, req.request_id,
           ToJSON(svc_->CreateProductBarcode(product_id, config_id, barcode, is_primary)));
  });
}

void Handler::DeleteProductBarcode(Request& req, Response& res) const {
  Run(req, res, [&] {
    svc_->DeleteProductBarcode(PathParamID(req, "id"), PathParamID(req, "barcodeID"));
    NoContent(res);
  });
}

void Handler::LookupBarcode(Request& req, Response& res) const {
  Run(req, res,
      [&] { hr::OK(res, 200, req.request_id, ToJSON(svc_->LookupBarcode(req.Query("barcode")))); });
}

}  // namespace catalog
