// The stock reads of sales; the rows themselves are written by inventory's
// stock-row module.
#include "internal/sales/errors.hpp"
#include "internal/sales/stock.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/pgarray/pgarray.hpp"

namespace sales {
namespace {

// Tells for a batch of products whether a warehouse has a stock row for each. One statement takes
// all ids as an array, and the method turns its rows into a map.
constexpr std::string_view kProductsStocked =
    "SELECT p.id, EXISTS (SELECT 1 FROM stocks s WHERE s.product_id = p.id "
    "AND s.warehouse_id = $2) AS stocked FROM products p "
    "WHERE p.id = ANY($1::bigint[]) AND p.deleted_at IS NULL";

struct ProductStocked {
  int64_t id = 0;
  bool stocked = false;
};
BOOST_DESCRIBE_STRUCT(ProductStocked, (), (id, stocked))

}  // namespace

// Deleted or unknown products are absent from the map, which differs from false: a product without
// a row in this warehouse. True says nothing about quantity.
std::map<int64_t, bool> Repository::ProductsStocked(database::DBTX* db,
                                                    std::span<const int64_t> ids,
                                                    int64_t warehouse_id) {
  std::map<int64_t, bool> out;
  if (ids.empty()) return out;
  for (const ProductStocked& p : database::ScanAll<ProductStocked>(
           OnOrPool(db).Query(kProductsStocked, pgarray::Bigints(ids), warehouse_id))) {
    out[p.id] = p.stocked;
  }
  return out;
}

}  // namespace sales
