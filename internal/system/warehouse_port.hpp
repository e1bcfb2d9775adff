#pragma once
// The warehouse statements that store administration needs: a store's own
// warehouse is created with the store and retired with it. They run on the
// handle given, so they join the caller's transaction.
#include <cstdint>

#include "internal/system/types.hpp"

namespace database {
class DBTX;
}

namespace sysadmin {

// Inserts an active warehouse without phone or coordinates; returns its id.
// A duplicate code fails with SQLSTATE 23505, a code over 20 characters 22001.
int64_t CreateWarehouse(database::DBTX& db, const NewWarehouse& w);
// Stores, active or not, whose warehouse it is.
int64_t CountStoresByWarehouse(database::DBTX& db, int64_t warehouse_id);
// Whether the warehouse has history that must survive it: stock on hand, or a
// stock movement, count, transfer (either side), sales order, purchase order,
// delivery order, goods receipt or sales return that names it. Tables that do
// not exist yet hold nothing.
bool WarehouseHasInventory(database::DBTX& db, int64_t warehouse_id);
// Rows changed.
int64_t DeactivateWarehouse(database::DBTX& db, int64_t warehouse_id);
// Rows deleted; SQLSTATE 23503 while another row references it.
int64_t DeleteWarehouse(database::DBTX& db, int64_t warehouse_id);

}  // namespace sysadmin
