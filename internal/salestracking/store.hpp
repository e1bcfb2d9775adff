#pragma once
// The sales-tracking data access, and the repository over the pool that
// implements it. Every method runs on the pool; recording an activity with
// the visit it leaves opens a transaction of its own. Database errors pass
// through unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/salestracking/model.hpp"
#include "internal/salestracking/rows.hpp"

namespace database {
class Pool;
}

namespace salestracking {

// An optional text parameter: empty is sent as NULL.
inline std::optional<std::string> NonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// One page of a list and the count of every matching row. The filter's Page
// and PerPage are taken as already normalised.
template <class T>
struct Rows {
  std::vector<T> rows;
  int64_t total = 0;
};

struct ActivityIDs {
  int64_t activity = 0;
  std::optional<int64_t> visit;  // the visit stored with it, if any
};

class Store {
 public:
  virtual ~Store() = default;

  // The visit is stored first when given, and only where its customer and
  // sales person exist; the activity links to it. The activity's refusal
  // takes the visit with it.
  virtual ActivityIDs CreateActivity(const std::optional<VisitParams>& visit,
                                     ActivityParams activity) = 0;
  virtual int64_t CreateRoute(const RouteParams& p) = 0;
  virtual int64_t CreateVisit(const VisitParams& p) = 0;
  // A customer with the id that is not deleted.
  virtual bool CustomerExists(int64_t id) = 0;
  // One statement per ping in order; the first failure stops the batch and
  // the pings before it stay stored.
  virtual void InsertLocations(const std::vector<LocationParams>& pings) = 0;
  // The newest ping of every sales person, by sales_id.
  virtual std::vector<LocationRow> LatestLocations() = 0;
  virtual Rows<ActivityRow> ListActivities(const Filter& f, std::optional<int64_t> sales_id) = 0;
  virtual Rows<CustomerLocation> ListCustomerLocations(const std::string& search,
                                                       const std::string& city, int64_t limit,
                                                       int64_t offset) = 0;
  virtual Rows<RouteRow> ListRoutes(const Filter& f, std::optional<int64_t> sales_id) = 0;
  virtual std::vector<SalesEmployeeRef> ListSalesEmployees() = 0;
  virtual Rows<VisitRow> ListVisits(const Filter& f, std::optional<int64_t> sales_id) = 0;
  // The worked fields and photo links in one statement; rows changed (0 when
  // the visit, its sales person or its expected status do not match).
  virtual int64_t UpdateVisit(const VisitUpdate& u) = 0;
  virtual std::optional<VisitRow> VisitByID(int64_t id) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  ActivityIDs CreateActivity(const std::optional<VisitParams>& visit,
                             ActivityParams activity) override;
  int64_t CreateRoute(const RouteParams& p) override;
  int64_t CreateVisit(const VisitParams& p) override;
  bool CustomerExists(int64_t id) override;
  void InsertLocations(const std::vector<LocationParams>& pings) override;
  std::vector<LocationRow> LatestLocations() override;
  Rows<ActivityRow> ListActivities(const Filter& f, std::optional<int64_t> sales_id) override;
  Rows<CustomerLocation> ListCustomerLocations(const std::string& search, const std::string& city,
                                               int64_t limit, int64_t offset) override;
  Rows<RouteRow> ListRoutes(const Filter& f, std::optional<int64_t> sales_id) override;
  std::vector<SalesEmployeeRef> ListSalesEmployees() override;
  Rows<VisitRow> ListVisits(const Filter& f, std::optional<int64_t> sales_id) override;
  int64_t UpdateVisit(const VisitUpdate& u) override;
  std::optional<VisitRow> VisitByID(int64_t id) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

// Text that reads as a YYYY-MM-DD calendar date, written back the same way;
// anything else is none.
std::optional<std::string> DateOrNil(const std::string& text);

}  // namespace salestracking
