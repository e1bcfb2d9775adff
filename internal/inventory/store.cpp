#include "internal/inventory/store.hpp"

#include "internal/inventory/errors.hpp"

namespace inventory {

MovementSummary Store::MovementSummaryOf(const MovementFilter&) {
  throw errors::Text("movement summary store unavailable");
}

void Store::CreateMovements(database::DBTX& db, std::vector<Movement>& ms) {
  for (Movement& m : ms) CreateMovement(db, m);
}

}  // namespace inventory
