// Products: codes, reads with cost visibility, writes and the soft delete.
#include <cstdio>

#include "internal/catalog/errors.hpp"
#include "internal/catalog/queries.hpp"
#include "internal/catalog/service.hpp"
#include "internal/catalog/text.hpp"
#include "pkg/database/retry.hpp"
#include "pkg/paging/paging.hpp"

namespace catalog {
namespace {

// Sets product codes apart from other users of the sequence: prefix "ABC" counts under the key
// "prd:ABC".
constexpr std::string_view kProductCodeKeyPrefix = "prd:";
constexpr std::string_view kSortDesc = "desc";
constexpr std::string_view kSortAsc = "asc";

// Reads a record; "not found" becomes the given business error.
template <class F>
auto Required(const errors::Kind& missing, F&& read) -> decltype(read()) {
  // Only "not found" is translated; other errors keep their kind, so a database failure is not
  // reported as bad input.
  try {
    return read();
  } catch (const errors::Error& e) {
    if (errors::Is(e, ErrNotFound)) throw errors::New(missing);
    throw;
  }
}

// Eight digits with zero padding: 7 March 2024 gives "20240307".
std::string CompactDate(date::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

}  // namespace

// Turns free request text into a known key and direction: " Name " with "DESC" gives "name" and
// "desc". An unknown key leaves out.key at its default, and a direction other than "desc" means
// ascending.
ProductSort NormalizeProductSort(std::string_view sort_by, std::string_view sort_dir,
                                 bool can_see_cost) {
  ProductSort out;
  std::string key = LowerCase(TrimSpace(sort_by));
  ProductSortKey parsed = ParseProductSortKey(key);
  // The order of the rows would reveal relative costs even with the cost column hidden, so the key
  // is dropped for callers who may not see it.
  if (parsed == ProductSortKey::kPurchasePrice && !can_see_cost) parsed = ProductSortKey::kNone;
  if (parsed != ProductSortKey::kNone) out.key = std::move(key);
  out.dir = LowerCase(TrimSpace(sort_dir)) == kSortDesc ? kSortDesc : kSortAsc;
  return out;
}

// Builds prefix, date and number: prefix "ABC" on 7 March 2024 with number 7 gives
// "ABC-20240307-007". Three digits are a minimum width, so 1000 is printed in full.
std::string Service::NextProductCode(std::string_view category_name) const {
  std::string prefix = CategoryPrefix(category_name);
  // Read once, so the day used for the counter and the day printed in the code agree even around
  // midnight.
  date::year_month_day today = clock_.Today();
  std::string key(kProductCodeKeyPrefix);
  key += prefix;
  int64_t n = 0;
  try {
    n = seq_->Sequence(key, today, nullptr);
  } catch (const std::exception& e) {
    throw errors::Wrap("product code sequence", e);
  }
  char num[32];
  std::snprintf(num, sizeof num, "%03lld", static_cast<long long>(n));
  return prefix + "-" + CompactDate(today) + "-" + num;
}

// Takes the row by value so that its strings can be moved into the view. Product reads and writes
// here all answer through it, which keeps the cost rule in one place.
ProductView Service::View(const auth::User* caller, ProductRow r) const {
  ProductView v;
  v.id = r.id;
  v.code = std::move(r.code);
  v.name = std::move(r.name);
  v.description = std::move(r.description);
  v.category_id = r.category_id.value_or(r.category_row_id);
  v.unit_id = r.unit_id.value_or(r.unit_row_id);
  v.brand_id = r.brand_id;
  v.brand_name = std::move(r.brand_name);
  v.category = {r.category_row_id, std::move(r.category_name), std::move(r.category_description),
                r.category_is_active};
  v.unit = {r.unit_row_id, std::move(r.unit_name), r.unit_symbol.value_or(""),
            std::move(r.unit_description)};
  // For other callers the price stays unset, which differs from a cost of zero.
  if (CanSeeCost(caller)) v.purchase_price = r.purchase_price;
  v.selling_price = r.selling_price;
  v.min_stock = r.min_stock;
  v.total_stock = r.total_stock;
  v.is_active = r.is_active;
  v.is_featured = r.is_featured;
  // The copy has to come before the move on the next statement. An empty image string gives no
  // image_url but still reaches image as it is.
  if (r.image && !r.image->empty()) v.image_url = r.image;
  v.image = std::move(r.image);
  v.created_at = r.created_at;
  v.updated_at = r.updated_at;
  return v;
}

// An absent id and 0 both mean "no brand"; any other id must exist, or ErrBrandNotFound is thrown.
std::optional<int64_t> Service::ResolveBrand(std::optional<int64_t> brand_id) const {
  if (!brand_id || *brand_id == 0) return std::nullopt;
  return Required(ErrBrandNotFound, [&] { return store_->BrandByID(*brand_id); }).id;
}

ListResult<ProductView> Service::ListProducts(const auth::User* caller,
                                              ProductFilter filter) const {
  const paging::Page pg = paging::Normalize(filter.page, filter.per_page,
                                            {kDefaultPerPage, kMaxProductsPerPage});
  // The corrected page values go back into the filter, since the store reads them from there.
  filter.page = pg.page;
  filter.per_page = pg.per_page;
  // The sort is cleaned with the caller's cost permission before the store sees it, so the raw
  // request text goes no further.
  ProductSort sort = NormalizeProductSort(filter.sort_by, filter.sort_dir, CanSeeCost(caller));
  filter.sort_by = sort.key;
  filter.sort_dir = sort.dir;
  auto page = store_->ListProducts(filter);
  ListResult<ProductView> out;
  out.total = page.total;
  out.items.reserve(page.rows.size());
  for (auto& r : page.rows) out.items.push_back(View(caller, std::move(r)));
  return out;
}

ProductView Service::GetProduct(const auth::User* caller, int64_t id) const {
  return View(caller, store_->ProductByID(id));
}

// Checks the name and the two required ids, then reads the category and the unit. The category's
// name is also what the code prefix is made from, so that read must come before NextProductCode.
ProductView Service::CreateProduct(const auth::User* caller, const ProductInput& in) const {
  std::string name = TrimSpace(in.name);
  if (name.empty()) throw errors::Text("name is required");
  if (in.category_id == 0) throw errors::New(ErrCategoryRequired);
  if (in.unit_id == 0) throw errors::New(ErrUnitRequired);
  CategoryRow category =
      Required(ErrCategoryRequired, [&] { return store_->CategoryByID(in.category_id); });
  Required(ErrUnitRequired, [&] { return store_->UnitByID(in.unit_id); });
  std::string code = NextProductCode(category.name);
  std::optional<int64_t> brand_id = ResolveBrand(in.brand_id);

  CreateProductParams p;
  p.code = std::move(code);
  p.name = std::move(name);
  p.description = in.description;
  p.category_id = in.category_id;
  p.unit_id = in.unit_id;
  p.purchase_price = in.purchase_price.Round(2);
  p.selling_price = in.selling_price.Round(2);
  p.min_stock = in.min_stock.Round(4);
  p.is_active = in.is_active;
  // On creation a missing flag means not featured; UpdateProduct keeps the stored flag instead.
  p.is_featured = in.is_featured.value_or(false);
  p.image = in.image;
  p.brand_id = brand_id;
  CreateProductRow created = store_->CreateProduct(p);
  return GetProduct(caller, created.id);
}

ProductView Service::UpdateProduct(const auth::User* caller, int64_t id,
                                   const ProductInput& in) const {
  // Read first because the stored row supplies the values that the input leaves out, and an
  // unknown product stops the update here.
  ProductRow current = store_->ProductByID(id);
  std::string name = TrimSpace(in.name);
  if (name.empty()) throw errors::Text("name is required");

  // The code follows the category: moving to another one issues a new code.
  std::string code = current.code;
  // A stored product without a category counts as moved. If the category is unchanged, it is not
  // read again and the code stays.
  if (!current.category_id || *current.category_id != in.category_id) {
    CategoryRow category =
        Required(ErrCategoryRequired, [&] { return store_->CategoryByID(in.category_id); });
    code = NextProductCode(category.name);
  }
  Required(ErrUnitRequired, [&] { return store_->UnitByID(in.unit_id); });
  std::optional<int64_t> brand_id = ResolveBrand(in.brand_id);

  UpdateProductParams p;
  p.id = id;
  p.name = std::move(name);
  // Absent keeps the stored text, while an empty string replaces it. The image follows the same
  // rule.
  p.description = in.description ? in.description : current.description;
  p.category_id = in.category_id;
  p.unit_id = in.unit_id;
  // Without the cost permission the stored cost stays, whatever the body says.
  p.purchase_price = CanSeeCost(caller) ? in.purchase_price.Round(2) : current.purchase_price;
  p.selling_price = in.selling_price.Round(2);
  p.min_stock = in.min_stock.Round(4);
  p.is_active = in.is_active;
  p.is_featured = in.is_featured.value_or(current.is_featured);
  p.image = in.image ? in.image : current.image;
  p.code = std::move(code);
  // Unlike the description and the image, an absent brand is not filled from the stored row: it
  // clears the brand.
  p.brand_id = brand_id;
  // A new minimum recounts the product's stock rows under its trigger, which
  // holds the product row while it waits for them: a stock write holding one
  // of them that then needs the product (a movement's reference check) closes
  // a cycle, and the update, one statement of its own, runs again.
  database::RetryingTx("product update", [&] { store_->UpdateProduct(p); });
  // Read again after the write, so the answer shows the stored row with its joined names and
  // stock.
  return GetProduct(caller, id);
}

void Service::DeleteProduct(int64_t id) const { store_->DeleteProduct(id); }

}  // namespace catalog
