#pragma once
// The named error values of inventory. The handlers' mapper tests them in the
// order given here.
#include "pkg/errors/errors.hpp"

namespace inventory {

inline const errors::Kind ErrNotFound{"not found"};
inline const errors::Kind ErrStockInsufficient{"stock insufficient"};
inline const errors::Kind ErrStockFrozen{
    "stok gudang sedang dikunci oleh dokumen opname yang belum diselesaikan"};
inline const errors::Kind ErrDestinationOnly{
    "Hanya gudang tujuan yang berhak menyelesaikan penerimaan barang"};
inline const errors::Kind ErrWarehouseOutsideOutlet{"warehouse outside your outlet"};
inline const errors::Kind ErrInvalidStateTransition{"invalid state transition"};
inline const errors::Kind ErrOpnameCompleted{"opname already completed"};
inline const errors::Kind ErrItemsRequired{"items are required"};
// A date filter that is not a real YYYY-MM-DD day (the text names the field).
inline const errors::Kind ErrInvalidDate{"invalid date"};

}  // namespace inventory
