#pragma once
// Finance statements that other subsystems run on their own handle.
#include <cstdint>

namespace database {
class DBTX;
}

namespace finance {

// Whether any invoice names the sales order, whatever its status.
bool InvoiceExistsForSO(database::DBTX& db, int64_t sales_order_id);

}  // namespace finance
