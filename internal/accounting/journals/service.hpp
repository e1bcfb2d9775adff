#pragma once
// The journals: the list and the reads, and the writes that open their own
// transaction (create, update, delete, post, reverse) over the journal book.
// Other subsystems record their accounting here: CreateJournal and
// PostJournal on a transaction of their own, CreateJournalOn and
// PostJournalOn on theirs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/accounting/journal_book.hpp"
#include "internal/accounting/journals/store.hpp"
#include "internal/accounting/model.hpp"
#include "internal/auth/model.hpp"

namespace accounting {

class JournalService {
 public:
  JournalService(std::shared_ptr<JournalStore> store, std::shared_ptr<const JournalBook> book);

  // ---- reads ----
  // The page and the total; the filter is normalised by the service.
  std::pair<std::vector<Journal>, int64_t> ListJournals(const Context& ctx,
                                                       JournalFilter f) const;
  Journal GetJournal(const Context& ctx, int64_t id) const;
  Journal JournalBySource(const Context& ctx, const std::string& source_type,
                          int64_t source_id) const;

  // ---- writes ----
  // Each opens and commits a transaction of its own, then reads the journal back.
  Journal CreateJournal(const Context& ctx, std::optional<int64_t> created_by,
                        const std::string& journal_type, const std::string& entry_date,
                        const std::string& reference, const std::string& description,
                        std::optional<int64_t> store_id, const std::string& source_type,
                        std::optional<int64_t> source_id,
                        const std::vector<JournalLineInput>& lines) const;
  // source_type and source_id are accepted and ignored: a source never changes.
  Journal UpdateJournal(const Context& ctx, int64_t id, const std::string& journal_type,
                        const std::string& entry_date, const std::string& reference,
                        const std::string& description, std::optional<int64_t> store_id,
                        const std::string& source_type, std::optional<int64_t> source_id,
                        const std::vector<JournalLineInput>& lines) const;
  void DeleteJournal(const Context& ctx, int64_t id) const;
  Journal PostJournal(const Context& ctx, int64_t id, std::optional<int64_t> posted_by) const;
  // Answers the reversed journal, not the reversing one.
  Journal ReverseJournal(const Context& ctx, int64_t id, const std::string& reason,
                         std::shared_ptr<const auth::User> user) const;

  // The book's create and post on the caller's transaction, which the caller
  // commits: for journals booked together with their own document.
  JournalEntry CreateJournalOn(const Context& ctx, database::DBTX& tx,
                               std::optional<int64_t> created_by, const std::string& journal_type,
                               const std::string& entry_date, const std::string& reference,
                               const std::string& description, std::optional<int64_t> store_id,
                               const std::string& source_type, std::optional<int64_t> source_id,
                               const std::vector<JournalLineInput>& lines) const;
  JournalEntry PostJournalOn(const Context& ctx, database::DBTX& tx, int64_t id,
                             std::optional<int64_t> posted_by) const;

 private:
  std::shared_ptr<JournalStore> store_;
  std::shared_ptr<const JournalBook> book_;
};

}  // namespace accounting
