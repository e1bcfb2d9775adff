#pragma once
// Data access of the journal routes beyond the book: the list and its count,
// the journal of a source, and the changes of a draft and of a reversal.
// Methods that take a handle run on the caller's transaction; the others run
// one statement on the pool. Every failure passes through MapErr.
#include <date/date.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/accounting/model.hpp"

namespace database {
class DBTX;
class Pool;
}  // namespace database

namespace accounting {

struct UpdateJournalParams {
  int64_t id = 0;
  std::string journal_type;
  date::year_month_day entry_date{};
  decimal::Decimal total_debit;
  decimal::Decimal total_credit;
  std::optional<std::string> reference;
  std::optional<std::string> description;
  std::optional<int64_t> store_id;
};

class JournalStore {
 public:
  virtual ~JournalStore() = default;
  // ---- reads, on the pool ----
  virtual int64_t CountJournals(const JournalFilter& f) = 0;
  // Entry date descending, then id descending; one page of the filter.
  virtual std::vector<JournalEntry> ListJournals(const JournalFilter& f) = 0;
  // The newest journal of the source; ErrNotFound when there is none.
  virtual JournalEntry JournalBySource(const std::string& source_type, int64_t source_id) = 0;

  // ---- writes, on the caller's transaction; the rows touched are not examined ----
  virtual void UpdateJournal(database::DBTX& db, const UpdateJournalParams& p) = 0;
  virtual void DeleteJournal(database::DBTX& db, int64_t id) = 0;
  virtual void DeleteJournalLines(database::DBTX& db, int64_t journal_entry_id) = 0;
  virtual void SetJournalReversed(database::DBTX& db, int64_t id, int64_t reversal_entry_id) = 0;
};

class JournalRepository : public JournalStore {
 public:
  explicit JournalRepository(std::shared_ptr<database::Pool> pool);

  int64_t CountJournals(const JournalFilter& f) override;
  std::vector<JournalEntry> ListJournals(const JournalFilter& f) override;
  JournalEntry JournalBySource(const std::string& source_type, int64_t source_id) override;
  void UpdateJournal(database::DBTX& db, const UpdateJournalParams& p) override;
  void DeleteJournal(database::DBTX& db, int64_t id) override;
  void DeleteJournalLines(database::DBTX& db, int64_t journal_entry_id) override;
  void SetJournalReversed(database::DBTX& db, int64_t id, int64_t reversal_entry_id) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace accounting
