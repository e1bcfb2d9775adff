// Categories, units and brands, and what the whole service shares.
#include "internal/catalog/service.hpp"

#include "internal/auth/model.hpp"
#include "internal/catalog/errors.hpp"
#include "internal/catalog/text.hpp"
#include "pkg/database/database.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/seq/seq.hpp"

namespace catalog {
namespace {

// Brings the raw page numbers of a request into range with the catalogue's default and maximum
// page size, so the store only gets normalised values. The search text passes through as it is.
CatalogFilter Filter(int64_t page, int64_t per_page, const std::string& search, bool only_active) {
  const paging::Page p = paging::Normalize(page, per_page, {kDefaultPerPage, kMaxPerPage});
  return CatalogFilter{p.page, p.per_page, search, only_active};
}

// Draws numbers through seq::Next. With a transaction the call runs on it, together with the
// caller's other statements; with a null tx it runs on the pool.
class PoolSeq : public Seq {
 public:
  explicit PoolSeq(std::shared_ptr<database::DBTX> pool) : pool_(std::move(pool)) {}
  int64_t Sequence(std::string_view key, date::year_month_day bucket, database::DBTX* tx) override {
    return seq::Next(tx != nullptr ? *tx : *pool_, key, bucket);
  }

 private:
  std::shared_ptr<database::DBTX> pool_;
};

// Adapts a plain callable to the Seq interface. A null tx is handed on as it is, so the callable
// has to deal with it.
class FuncSeq : public Seq {
 public:
  explicit FuncSeq(SeqFunc fn) : fn_(std::move(fn)) {}
  int64_t Sequence(std::string_view key, date::year_month_day bucket, database::DBTX* tx) override {
    return fn_(key, bucket, tx);
  }

 private:
  SeqFunc fn_;
};

}  // namespace

std::shared_ptr<Seq> SeqFrom(SeqFunc fn) { return std::make_shared<FuncSeq>(std::move(fn)); }

std::shared_ptr<Seq> NewPoolSeq(std::shared_ptr<database::DBTX> pool) {
  return std::make_shared<PoolSeq>(std::move(pool));
}

Service::Service(std::shared_ptr<Store> store, std::shared_ptr<Seq> seq,
                 timeutil::BusinessClock clock)
    : store_(std::move(store)), seq_(std::move(seq)), clock_(std::move(clock)) {}

// ---- categories ----

ListResult<CategoryView> Service::ListCategories(int64_t page, int64_t per_page,
                                                 const std::string& search,
                                                 bool only_active) const {
  auto rows = store_->ListCategories(Filter(page, per_page, search, only_active));
  ListResult<CategoryView> out;
  // Total counts the matches of all pages: with 45 matches and 20 rows a page, the last page holds
  // 5 items while total stays 45.
  out.total = rows.total;
  out.items.reserve(rows.rows.size());
  for (const auto& r : rows.rows) out.items.push_back(ViewOf(r));
  return out;
}

CategoryView Service::GetCategory(int64_t id) const { return ViewOf(store_->CategoryByID(id)); }

CategoryView Service::CreateCategory(const std::string& name,
                                     const std::optional<std::string>& description,
                                     bool is_active) const {
  // Trimmed before the checks, so a name of blanks counts as empty and the text compared is the
  // text stored.
  std::string trimmed = TrimSpace(name);
  if (trimmed.empty()) throw errors::Text("name is required");
  // No row exists yet, so 0 is passed as the id to leave out.
  if (store_->CategoryNameExists(trimmed, 0)) throw errors::New(ErrNameExists);
  int64_t id = store_->CreateCategory({trimmed, description, is_active});
  // Read back by id, so the view shows the row as stored.
  return GetCategory(id);
}

CategoryView Service::UpdateCategory(int64_t id, const std::string& name,
                                     const std::optional<std::string>& description,
                                     bool is_active) const {
  // Read first for two reasons: an unknown id ends here with ErrNotFound, and the row supplies the
  // values that the request leaves out.
  CategoryRow current = store_->CategoryByID(id);
  std::string trimmed = TrimSpace(name);
  if (trimmed.empty()) {
    // An empty name keeps the current one.
    trimmed = current.name;
  } else if (trimmed != current.name && store_->CategoryNameExists(trimmed, id)) {
    // Reached only for a changed name that another category holds. Sending the current name again
    // skips the lookup altogether.
    throw errors::New(ErrNameExists);
  }
  // Absent and empty differ: nullopt keeps the stored description, while an empty text replaces
  // it.
  std::string desc = description ? *description : current.description;
  store_->UpdateCategory({id, trimmed, desc, is_active});
  return GetCategory(id);
}

void Service::DeleteCategory(int64_t id) const { store_->DeleteCategory(id); }

// ---- units ----

ListResult<UnitView> Service::ListUnits(int64_t page, int64_t per_page, const std::string& search,
                                        bool only_active) const {
  auto rows = store_->ListUnits(Filter(page, per_page, search, only_active));
  ListResult<UnitView> out;
  out.total = rows.total;
  out.items.reserve(rows.rows.size());
  for (const auto& r : rows.rows) out.items.push_back(ViewOf(r));
  return out;
}

UnitView Service::CreateUnit(const std::string& name, const std::string& symbol,
                             const std::string& description) const {
  std::string trimmed = TrimSpace(name);
  if (trimmed.empty()) throw errors::Text("name is required");
  if (store_->UnitNameExists(trimmed, 0)) throw errors::New(ErrNameExists);
  int64_t id = store_->CreateUnit({trimmed, symbol, description});
  // Built from the arguments without a second read, so it must repeat exactly the values passed to
  // the store: the trimmed name, the symbol and description as given.
  return UnitView{id, trimmed, symbol, description};
}

UnitView Service::UpdateUnit(int64_t id, const std::string& name, const std::string& symbol,
                             const std::string& description) const {
  // Unlike a category, a unit has no fallback to its current values: an empty name is an error,
  // and symbol and description are overwritten with what is sent.
  std::string trimmed = TrimSpace(name);
  if (trimmed.empty()) throw errors::Text("name is required");
  if (store_->UnitNameExists(trimmed, id)) throw errors::New(ErrNameExists);
  // No earlier read proves that the unit exists; an unknown id shows up here, when the store finds
  // that no row changed.
  store_->UpdateUnit({id, trimmed, symbol, description});
  return UnitView{id, trimmed, symbol, description};
}

void Service::DeleteUnit(int64_t id) const { store_->DeleteUnit(id); }

// ---- brands ----

std::vector<BrandView> Service::ListBrands(bool only_active) const {
  // Brands are returned as one full list, without paging or a total.
  std::vector<BrandView> out;
  for (const auto& b : store_->ListBrands(only_active)) out.push_back(ViewOf(b));
  return out;
}

BrandView Service::GetBrand(int64_t id) const { return ViewOf(store_->BrandByID(id)); }

BrandView Service::CreateBrand(const std::string& name, const std::string& description,
                               bool is_active) const {
  std::string trimmed = TrimSpace(name);
  if (trimmed.empty()) throw errors::Text("name is required");
  if (store_->BrandNameExists(trimmed, 0)) throw errors::New(ErrNameExists);
  // The description is trimmed as well. The store can still throw ErrNameExists when another
  // writer takes the name after the check above.
  return ViewOf(store_->CreateBrand({trimmed, TrimSpace(description), is_active}));
}

BrandView Service::UpdateBrand(int64_t id, const std::string& name, const std::string& description,
                               bool is_active) const {
  std::string trimmed = TrimSpace(name);
  if (trimmed.empty()) throw errors::Text("name is required");
  // The brand itself is left out, so changing only the letter case of its own name passes.
  if (store_->BrandNameExists(trimmed, id)) throw errors::New(ErrNameExists);
  // Replaces every field, so an empty description clears the stored one.
  store_->UpdateBrand({id, trimmed, TrimSpace(description), is_active});
  return GetBrand(id);
}

// The store refuses with ErrInUse while products still use the brand, and with ErrNotFound for an
// unknown id.
void Service::DeleteBrand(int64_t id) const { store_->DeleteBrand(id); }

// A null caller stands for an anonymous request and gets false; the null test must come first, as
// Can is called through the pointer.
bool CanSeeCost(const auth::User* caller) {
  return caller != nullptr && caller->Can("inventory.cost.view");
}

}  // namespace catalog
