#pragma once
// The error values of accounting. Services wrap them as "<value text>: <detail>"
// so the whole text reaches the client while the value decides the answer.
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace accounting {

inline const errors::Kind ErrNotFound{"not found"};
inline const errors::Kind ErrValidation{"validation error"};
inline const errors::Kind ErrCodeTaken{"kode sudah digunakan"};
inline const errors::Kind ErrReferenceMissing{"referensi tidak ditemukan"};
inline const errors::Kind ErrDraftOnly{"hanya jurnal draft yang dapat diubah atau dihapus"};
inline const errors::Kind ErrUnbalanced{
    "total debit dan kredit harus seimbang dan bernilai lebih dari 0"};
inline const errors::Kind ErrPostedOnly{"hanya jurnal posted yang dapat dibatalkan atau dibalikkan"};
inline const errors::Kind ErrDepositExceeded{"jumlah melebihi sisa deposit"};
inline const errors::Kind ErrSystemAccountMissing{"akun sistem belum tersedia di COA"};
inline const errors::Kind ErrDateFormat{"tanggal harus menggunakan format YYYY-MM-DD"};
inline const errors::Kind ErrPeriodLocked{"accounting period is locked"};
inline const errors::Kind ErrPostedImmutable{"posted journal is immutable"};
inline const errors::Kind ErrJournalIntegrity{"journal reversal or posting integrity violation"};
inline const errors::Kind ErrReversalRequired{
    "posted journal must be corrected with a linked reversal"};

// "<kind text>: <detail>", of that kind.
inline errors::Error Wrapf(const errors::Kind& kind, std::string_view detail) {
  return errors::WithText(kind, std::string(kind.text) + ": " + std::string(detail));
}

}  // namespace accounting
