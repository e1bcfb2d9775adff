/*
 * Gives the port's movement summary a default that throws instead of returning totals.
 */
#include "internal/inventory/store.hpp"

#include "internal/inventory/errors.hpp"

namespace inventory {

MovementSummary Store::MovementSummaryOf(const MovementFilter&) {
  throw errors::Text("movement summary store unavailable");
}

}  // namespace inventory
