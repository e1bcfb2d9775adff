#pragma once
// The sales-tracking rules over the Store: visits with check-in and
// check-out, activities, planned routes, location pings and the live map.
// The service keeps nothing between requests; failures are thrown as
// errors::Error (the package's kinds, database errors unchanged).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "internal/salestracking/errors.hpp"
#include "internal/salestracking/model.hpp"
#include "internal/salestracking/store.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/timeutil/rfc3339.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace salestracking {

// The signed-in user's employee id; throws when there is none.
using EmployeeLookup = std::function<int64_t(int64_t user_id)>;

// Page and page size of every list: 1 to 100, else 20.
inline constexpr paging::Rules kPaging{20, 100, paging::Oversize::kDefault};

// The filter with its page and page size normalised.
Filter Paged(Filter f);

class Service {
 public:
  // The employee lookup is required (std::invalid_argument without one): a
  // server wired without it never starts.
  Service(std::shared_ptr<Store> store, timeutil::BusinessClock loc, EmployeeLookup lookup);

  // The caller's employee, or ErrEmployeeRequired whatever the lookup's own
  // failure was.
  int64_t EmployeeID(int64_t user_id) const;
  int64_t AskedOrOwnSales(int64_t user_id, const std::optional<int64_t>& sales_id) const;

  Rows<SalesVisit> ListVisits(const Filter& f) const;
  Rows<SalesVisit> MyVisits(int64_t user_id, const Filter& f) const;
  SalesVisit GetVisit(int64_t id) const;
  SalesVisit CreateVisit(int64_t user_id, bool billing_right, bool routine_right,
                         const VisitInput& in) const;
  SalesVisit Checkin(int64_t user_id, int64_t visit_id, const GeoInput& in,
                     bool supervisor = false) const;
  SalesVisit Checkout(int64_t user_id, int64_t visit_id, const GeoInput& in,
                      bool supervisor = false) const;

  Rows<SalesActivity> ListActivities(const Filter& f) const;
  SalesActivity CreateActivity(int64_t user_id, const ActivityInput& in) const;
  Rows<SalesRoute> ListRoutes(const Filter& f) const;
  Rows<SalesRoute> MyRoutes(int64_t user_id, const Filter& f) const;
  SalesRoute CreateRoute(int64_t user_id, const RouteInput& in) const;

  void PingLocations(int64_t user_id, const std::vector<LocationPingInput>& pings) const;
  std::vector<SalesLocation> CurrentLocations() const;
  std::vector<SalesEmployeeRef> ListSalesEmployees() const;
  Rows<CustomerLocation> ListCustomerLocations(const Filter& f) const;

 private:
  SalesVisit Work(int64_t user_id, int64_t visit_id, const GeoInput& in, bool supervisor,
                  bool checkout) const;
  SalesVisit View(const VisitRow& row) const;

  std::shared_ptr<Store> store_;
  EmployeeLookup lookup_;
  timeutil::BusinessClock loc_;
};

// The planned customers of a stored JSON text; none for null or for text
// that is not such a list.
PlannedCustomers ReadPlannedCustomers(const std::optional<std::string>& text);

using timeutil::ParseRFC3339;

}  // namespace salestracking
