/*
 * Builds the order service on top of Core, from its parts or from a finished Core, and keeps the
 * employee lookup.
 */
#include "internal/sales/service.hpp"

#include <utility>

namespace sales {

Service::Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock)
    : Core(std::move(store), std::move(seq), std::move(clock)) {}

Service::Service(Core core) : Core(std::move(core)) {}

// ---- order API ----

Service& Service::WithEmployeeLookup(EmployeeLookup lookup) {
  employee_lookup_ = std::move(lookup);
  return *this;
}

}  // namespace sales
