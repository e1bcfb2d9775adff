// The stock list and the movement list of the service.
#include <algorithm>
#include <array>
#include <cctype>

#include "internal/inventory/ledger/service.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace inventory {
namespace {

constexpr int64_t kStockDefaultPerPage = 20;
constexpr int64_t kStockMaxPerPage = 1000;
constexpr int64_t kMovementDefaultPerPage = 20;
constexpr int64_t kMovementMaxPerPage = 100;

std::string LowerTrim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  std::string out(s.substr(b, e - b + 1));
  // The character is taken as unsigned because tolower is undefined for negative values, which
  // bytes of non-ASCII text can have as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct SortAlias {
  std::string_view alias;
  std::string_view key;
};
// Maps the names a caller may use to the sort keys of the store. ListStock passes on a key from
// this table or the default, never the caller's own text.
constexpr std::array<SortAlias, 14> kSortAliases = {{
    {"product_name", "product_name"},
    {"name", "product_name"},
    {"product_code", "product_code"},
    {"code", "product_code"},
    {"category_name", "category_name"},
    {"category", "category_name"},
    {"quantity", "quantity"},
    {"qty", "quantity"},
    {"min_stock", "min_stock"},
    {"purchase_price", "purchase_price"},
    {"hpp", "purchase_price"},
    {"value", "value"},
    {"is_low_stock", "is_low_stock"},
    {"", ""},
}};

// The binary search needs the ids in ascending order; in an unsorted list it could miss a
// warehouse that the caller does own.
bool Contains(const std::vector<int64_t>& sorted, int64_t id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

void CheckDate(const std::string& text, std::string_view field) {
  // An empty date means no bound on that side.
  if (text.empty()) return;
  if (!timeutil::BusinessClock::ParseDate(text)) {
    throw errors::WithText(ErrInvalidDate, std::string(field) + " must be YYYY-MM-DD");
  }
}

}  // namespace

// Starts from product_name ascending and changes just what it recognizes. " HPP " with "Desc"
// becomes purchase_price descending; without the cost right it falls back to product_name, still
// descending.
StockSort NormalizeStockSort(std::string_view sort_by, std::string_view sort_dir,
                             bool can_see_cost) {
  StockSort s{"product_name", LowerTrim(sort_dir) == "desc" ? "desc" : "asc"};
  const std::string wanted = LowerTrim(sort_by);
  for (const auto& a : kSortAliases) {
    if (!a.alias.empty() && a.alias == wanted) {
      s.key = std::string(a.key);
      break;
    }
  }
  // Sorting by a hidden cost would still give away which products cost more.
  if (!can_see_cost && (s.key == "purchase_price" || s.key == "value")) s.key = "product_name";
  return s;
}

// ---- stock list ----

ListResult<StockLine> Service::ListStock(const Context& ctx, StockFilter f) const {
  const paging::Page pg = paging::Normalize(
      f.page, f.per_page, {kStockDefaultPerPage, kStockMaxPerPage, paging::Oversize::kClamp});
  f.page = pg.page;
  f.per_page = pg.per_page;
  const bool cost = CanSeeCost(ctx);
  StockSort sort = NormalizeStockSort(f.sort_by, f.sort_dir, cost);
  f.sort_by = sort.key;
  f.sort_dir = sort.dir;

  ListResult<StockLine> out;
  // Set before the early returns, so an empty answer still carries its paging.
  out.page = f.page;
  out.per_page = f.per_page;
  OutletWarehouses ow = OutletWarehousesOf(ctx);
  if (ow.restricted) {
    // A restricted caller sees one of its own warehouses at a time.
    if (ow.ids.empty()) return out;
    // With own warehouses 4 and 9, no choice means 4, asking for 9 gives 9, and asking for 5 gives
    // an empty page, not an error.
    if (f.warehouse == 0) {
      f.warehouse = ow.ids.front();
    } else if (!Contains(ow.ids, f.warehouse)) {
      return out;
    }
  }
  ListResult<StockLine> rows = store_->ListStock(f);
  out.total = rows.total;
  out.items = std::move(rows.items);
  for (auto& l : out.items) {
    // Equality counts as low: 5 on hand with a minimum of 5 is flagged.
    l.is_low_stock = l.quantity <= l.min_stock;
    // For 3.5 on hand at 1250.50 the value is 4376.75. Without the cost right both fields stay as
    // the store returned them.
    if (cost) {
      l.hpp = l.purchase_price;
      l.value = l.quantity * l.purchase_price;
    }
  }
  return out;
}

// Repeats the outlet rule of ListStock. The two must change together, or the summary would
// describe another warehouse than the rows beside it.
StockSummary Service::StockSummaryOf(const Context& ctx, StockFilter f) const {
  const bool cost = CanSeeCost(ctx);
  OutletWarehouses ow = OutletWarehousesOf(ctx);
  if (ow.restricted) {
    if (ow.ids.empty()) return StockSummary{};
    if (f.warehouse == 0) {
      f.warehouse = ow.ids.front();
    } else if (!Contains(ow.ids, f.warehouse)) {
      return StockSummary{};
    }
  }
  StockSummaryValues v = store_->StockSummary(f);
  StockSummary s;
  s.total_products = v.total_products;
  s.total_qty = v.total_qty;
  if (cost) s.total_value = v.total_value;
  s.low_stock = v.low_stock;
  return s;
}

// ---- movement list ----

ListResult<Movement> Service::ListMovements(const Context& ctx, MovementFilter f) const {
  // Checked before the outlet rule, so a bad date is reported even to a caller who has no
  // warehouse.
  CheckDate(f.date_from, "date_from");
  CheckDate(f.date_to, "date_to");
  const paging::Page pg =
      paging::Normalize(f.page, f.per_page, {kMovementDefaultPerPage, kMovementMaxPerPage});
  f.page = pg.page;
  f.per_page = pg.per_page;

  ListResult<Movement> out;
  out.page = f.page;
  out.per_page = f.per_page;
  OutletWarehouses ow = OutletWarehousesOf(ctx);
  // The list of allowed warehouses comes from the outlet rule alone; whatever the filter brought
  // in is dropped.
  f.warehouse_ids.reset();
  if (ow.restricted) {
    if (ow.ids.empty()) return out;
    if (f.warehouse_id != 0 && !Contains(ow.ids, f.warehouse_id)) return out;
    // Unlike the stock list, no chosen warehouse means all of the caller's own at once. A chosen
    // one stays in warehouse_id beside this list.
    f.warehouse_ids = ow.ids;
  }
  ListResult<Movement> rows = store_->ListMovements(f);
  out.total = rows.total;
  out.items = std::move(rows.items);
  return out;
}

// Follows the same outlet rule as ListMovements, and a caller with nothing to see gets a default
// summary without a store call.
MovementSummary Service::MovementSummaryOf(const Context& ctx, MovementFilter f) const {
  OutletWarehouses ow = OutletWarehousesOf(ctx);
  f.warehouse_ids.reset();
  if (ow.restricted) {
    if (ow.ids.empty()) return MovementSummary{};
    if (f.warehouse_id != 0 && !Contains(ow.ids, f.warehouse_id)) return MovementSummary{};
    f.warehouse_ids = ow.ids;
  }
  return store_->MovementSummaryOf(f);
}

}  // namespace inventory
