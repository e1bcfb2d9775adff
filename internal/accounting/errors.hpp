#pragma once
// The error values of accounting, each with its answer. Services wrap them as
// "<value text>: <detail>" so the whole text reaches the client while the
// value decides the answer.
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace accounting {

inline const errors::Kind ErrNotFound{"not found",
    {404, httpresponse::kNotFound, "Not found"}};
inline const errors::Kind ErrValidation{"validation error",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrCodeTaken{"kode sudah digunakan",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrReferenceMissing{"referensi tidak ditemukan",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrDraftOnly{"hanya jurnal draft yang dapat diubah atau dihapus",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrUnbalanced{
    "total debit dan kredit harus seimbang dan bernilai lebih dari 0",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrPostedOnly{"hanya jurnal posted yang dapat dibatalkan atau dibalikkan",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrDepositExceeded{"jumlah melebihi sisa deposit",
    {409, httpresponse::kBusinessRuleViolation}};
// No answer of its own: a server without its system accounts fails (500).
inline const errors::Kind ErrSystemAccountMissing{"akun sistem belum tersedia di COA"};
inline const errors::Kind ErrDateFormat{"tanggal harus menggunakan format YYYY-MM-DD",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrPeriodLocked{"accounting period is locked",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrPostedImmutable{"posted journal is immutable",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrJournalIntegrity{"journal reversal or posting integrity violation",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrReversalRequired{
    "posted journal must be corrected with a linked reversal",
    {409, httpresponse::kBusinessRuleViolation}};

// The constraints the database's guards name when they refuse a journal: a
// locked month, a posted journal or its lines changed, a line whose journal
// is gone. Any other refusal of theirs is ErrJournalIntegrity.
inline constexpr std::string_view kPeriodLockedConstraint = "accounting_period_locked";
inline constexpr std::string_view kPostedImmutableConstraint = "posted_journal_immutable";
inline constexpr std::string_view kPostedLinesImmutableConstraint =
    "posted_journal_lines_immutable";
inline constexpr std::string_view kJournalMissingConstraint = "journal_entry_missing";

// "<kind text>: <detail>", of that kind.
inline errors::Error Wrapf(const errors::Kind& kind, std::string_view detail) {
  return errors::WithText(kind, std::string(kind.text) + ": " + std::string(detail));
}

}  // namespace accounting
