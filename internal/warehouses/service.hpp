#pragma once
// Warehouse master data: list, picker options, read, create with an automatic
// "GDG-%03d" code, update and delete. No operation opens a transaction or
// takes a lock; the last writer of an update wins. Failures are thrown as
// errors::Error (ErrNotFound or a plain text such as "name is required").
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/warehouses/queries.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
class Pool;
}  // namespace database

namespace warehouses {

inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound, "Not found"}};

// The document-number port: the next counter of a key in a bucket day, on the
// given transaction, or on a statement of its own without one.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* tx)>;

// The request body of create and update. Absent keys read as zero values: no
// address is the empty string, no is_active is false, no coordinate is none.
struct Input {
  std::string name;
  std::string address;
  bool is_active = false;
  std::optional<decimal::Decimal> latitude;
  std::optional<decimal::Decimal> longitude;
};
BOOST_DESCRIBE_STRUCT(Input, (), (name, address, is_active, latitude, longitude))
constexpr auto JSONRules(const Input*) { return std::array{jsonx::FreeText("address")}; }

struct Page {
  std::vector<Warehouse> items;
  int64_t page = 1;
  int64_t per_page = 20;
  int64_t total = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  virtual std::vector<Warehouse> List(int64_t page, int64_t per_page, const std::string& search,
                                      int64_t& total) = 0;
  virtual std::vector<Option> Options() = 0;
  // ErrNotFound when there is no such warehouse.
  virtual Warehouse ByID(int64_t id) = 0;
  // Sets the new id on the record.
  virtual void Create(Warehouse& w) = 0;
  // ErrNotFound when no row changed.
  virtual void Update(const Warehouse& w) = 0;
  // ErrNotFound when no row was deleted.
  virtual void Delete(int64_t id) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);
  std::vector<Warehouse> List(int64_t page, int64_t per_page, const std::string& search,
                              int64_t& total) override;
  std::vector<Option> Options() override;
  Warehouse ByID(int64_t id) override;
  void Create(Warehouse& w) override;
  void Update(const Warehouse& w) override;
  void Delete(int64_t id) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock);

  // Page below 1 reads as 1, a page size outside 1 to 100 as 20.
  Page List(int64_t page, int64_t per_page, const std::string& search) const;
  std::vector<Option> Options() const;
  Warehouse Get(int64_t id) const;
  Warehouse Create(const Input& in) const;
  Warehouse Update(int64_t id, const Input& in) const;
  void Delete(int64_t id) const;

  // Draws the "GDG" counter on its own statement: "GDG-001", ..., "GDG-1000".
  std::string NextCode() const;
  // Inclusive bounds; each coordinate is tested only when given.
  static void ValidateLatLng(const std::optional<decimal::Decimal>& latitude,
                             const std::optional<decimal::Decimal>& longitude);

 private:
  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock clock_;
};

}  // namespace warehouses
