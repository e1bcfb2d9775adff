/*
 * Turns warehouse requests into single database statements. Service normalises paging, trims and
 * checks input, draws a code for a new warehouse and passes a filled record to its Store.
 * Repository carries that out through the query functions on the pool, and reports a missing row
 * or a zero row count as ErrNotFound.
 */
#include "internal/warehouses/service.hpp"

#include <cstdio>

#include "pkg/database/database.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/seq/seq.hpp"

namespace warehouses {
namespace {

constexpr int64_t kDefaultPerPage = 20;
constexpr int64_t kMaxPerPage = 100;
constexpr std::string_view kCodeCounter = "GDG";

// Blank input comes back as an empty string, which Create and Update treat as a missing name.
std::string Trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

std::vector<Warehouse> Repository::List(int64_t page, int64_t per_page, const std::string& search,
                                        int64_t& total) {
  // The count and the rows come from two statements, so a write in between can make them disagree.
  total = CountWarehouses(*pool_, search);
  return ListWarehouses(*pool_, search, per_page, paging::Offset(page, per_page));
}

std::vector<Option> Repository::Options() { return ListWarehouseOptions(*pool_); }

Warehouse Repository::ByID(int64_t id) {
  auto w = GetWarehouseByID(*pool_, id);
  if (!w) throw errors::Error(ErrNotFound);
  return *w;
}

void Repository::Create(Warehouse& w) {
  // The initialiser is positional: code and name are both strings, so swapping them would still
  // compile.
  w.id = CreateWarehouse(*pool_, {w.code, w.name, w.address, w.is_active, w.latitude, w.longitude});
}

void Repository::Update(const Warehouse& w) {
  if (UpdateWarehouse(*pool_, {w.id, w.name, w.address, w.is_active, w.latitude, w.longitude}) ==
      0) {
    throw errors::Error(ErrNotFound);
  }
}

void Repository::Delete(int64_t id) {
  // A warehouse still referenced fails inside the statement with SQLSTATE 23503, so it does not
  // surface as ErrNotFound.
  if (DeleteWarehouse(*pool_, id) == 0) throw errors::Error(ErrNotFound);
}

Service::Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock)
    : store_(std::move(store)), seq_(std::move(seq)), clock_(std::move(clock)) {}

Page Service::List(int64_t page, int64_t per_page, const std::string& search) const {
  Page p;
  const paging::Page pg = paging::Normalize(page, per_page, {kDefaultPerPage, kMaxPerPage});
  p.page = pg.page;
  p.per_page = pg.per_page;
  p.items = store_->List(p.page, p.per_page, search, p.total);
  return p;
}

std::vector<Option> Service::Options() const { return store_->Options(); }

Warehouse Service::Get(int64_t id) const { return store_->ByID(id); }

void Service::ValidateLatLng(const std::optional<decimal::Decimal>& latitude,
                             const std::optional<decimal::Decimal>& longitude) {
  static const auto k90 = decimal::Decimal::FromInt(90);
  static const auto k180 = decimal::Decimal::FromInt(180);
  // Both bounds are accepted: 90 passes, 90.0000001 is refused.
  if (latitude && (*latitude < -k90 || *latitude > k90)) {
    throw errors::Text("latitude must be between -90 and 90");
  }
  if (longitude && (*longitude < -k180 || *longitude > k180)) {
    throw errors::Text("longitude must be between -180 and 180");
  }
}

std::string Service::NextCode() const {
  int64_t n = 0;
  try {
    // The null transaction makes the draw independent of the later insert, so a failed insert
    // leaves a gap in the codes.
    n = seq_(kCodeCounter, seq::kFixedBucket, nullptr);
  } catch (const std::exception& e) {
    throw errors::Wrap("warehouse code sequence", e);
  }
  char buf[32];
  // Three digits is a minimum width: 7 gives GDG-007 and 1000 gives GDG-1000. Even the longest
  // 64-bit value fits the buffer.
  std::snprintf(buf, sizeof buf, "GDG-%03lld", static_cast<long long>(n));
  return buf;
}

Warehouse Service::Create(const Input& in) const {
  std::string name = Trim(in.name);
  if (name.empty()) throw errors::Text("name is required");
  ValidateLatLng(in.latitude, in.longitude);
  Warehouse w;
  // Drawn after the checks, so refused input uses up no number.
  w.code = NextCode();
  w.name = std::move(name);
  w.address = in.address;
  w.is_active = in.is_active;
  w.latitude = in.latitude;
  w.longitude = in.longitude;
  store_->Create(w);
  return w;
}

Warehouse Service::Update(int64_t id, const Input& in) const {
  // Reading first reports a missing id before any fault in the body, and keeps the stored code in
  // the record.
  Warehouse w = store_->ByID(id);
  std::string name = Trim(in.name);
  if (name.empty()) throw errors::Text("name is required");
  ValidateLatLng(in.latitude, in.longitude);
  w.name = std::move(name);
  w.address = in.address;
  w.is_active = in.is_active;
  w.latitude = in.latitude;
  w.longitude = in.longitude;
  store_->Update(w);
  // Read back so that the answer shows the stored, rounded coordinates.
  return store_->ByID(id);
}

void Service::Delete(int64_t id) const { store_->Delete(id); }

}  // namespace warehouses
