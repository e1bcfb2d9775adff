#pragma once
// The named error values of inventory, each with its answer (status, code and
// fixed message, or none for the error's own text), recognised by identity
// through any depth of wrapping.
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace inventory {

inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound, "Not found"}};
inline const errors::Kind ErrStockInsufficient{
    "stock insufficient", {409, httpresponse::kBusinessRuleViolation, "Stock tidak mencukupi"}};
inline const errors::Kind ErrStockFrozen{
    "stok gudang sedang dikunci oleh dokumen opname yang belum diselesaikan",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrDestinationOnly{
    "Hanya gudang tujuan yang berhak menyelesaikan penerimaan barang",
    {403, httpresponse::kForbidden,
     "Hanya gudang tujuan yang berhak menyelesaikan penerimaan barang"}};
inline const errors::Kind ErrWarehouseOutsideOutlet{
    "warehouse outside your outlet", {403, httpresponse::kForbidden, "Gudang di luar outlet Anda"}};
inline const errors::Kind ErrInvalidStateTransition{"invalid state transition",
                                                    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrOpnameCompleted{
    "opname already completed",
    {409, httpresponse::kBusinessRuleViolation, "Opname sudah selesai"}};
inline const errors::Kind ErrItemsRequired{"items are required",
                                           {400, httpresponse::kValidationError}};
// A date filter that is not a real YYYY-MM-DD day (the text names the field).
inline const errors::Kind ErrInvalidDate{"invalid date", {400, httpresponse::kValidationError}};

}  // namespace inventory
