#pragma once
// The warehouse-deposit error values, recognised by identity through any depth
// of wrapping, each with its answer (their own texts).
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace deposits {

inline const errors::Kind ErrNotFound{"warehouse deposit not found",
    {404, httpresponse::kNotFound}};
inline const errors::Kind ErrNotPending{"setoran sudah diterima atau tidak dalam status pending",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrWarehouseRequired{"gudang wajib dipilih",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrDriverRequired{"driver wajib dipilih",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrPaymentsRequired{"pilih minimal satu pembayaran untuk disetor",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrPaymentsInvalid{
    "salah satu pembayaran yang dipilih sudah tidak valid untuk disetor (mungkin sudah disetor "
    "oleh proses lain)",
    {409, httpresponse::kBusinessRuleViolation}};

}  // namespace deposits
