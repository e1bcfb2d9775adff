#pragma once
// Customer deposits and supplier advances. Holding the route's permission is
// enough: no journal role or store rules. Each movement books its posted
// journal through the journal book, in the movement's own transaction.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/accounting/advances/model.hpp"
#include "internal/accounting/advances/store.hpp"
#include "internal/accounting/journal_book.hpp"

namespace accounting {

class AdvanceService {
 public:
  AdvanceService(std::shared_ptr<AdvanceStore> store, std::shared_ptr<const JournalBook> book);

  // The page without transactions and the total; the filter is normalised.
  std::pair<std::vector<Advance>, int64_t> ListAdvances(AdvanceFilter f) const;
  // expected_type, when not empty, must match or the advance is not found.
  Advance GetAdvance(int64_t id, const std::string& expected_type) const;
  // The advance, its receipt movement and its posted journal in one transaction.
  Advance ReceiveAdvance(std::optional<int64_t> user_id, const AdvanceReceiveInput& in) const;
  Advance AllocateAdvance(int64_t id, const std::string& expected_type,
                          std::optional<int64_t> user_id, const decimal::Decimal& amount,
                          std::optional<int64_t> invoice_id,
                          std::optional<int64_t> purchase_order_id) const;
  Advance RefundAdvance(int64_t id, const std::string& expected_type,
                        std::optional<int64_t> user_id, const decimal::Decimal& amount,
                        const std::string& cash_account_code) const;

 private:
  // What an allocation or refund adds to the locked advance: its journal and
  // its movement. The builder checks the balance and gives the journal.
  struct AdvanceJournal {
    std::string journal_type;
    std::string description;
    std::string source_type;
    std::vector<ResolvedLine> lines;
  };
  using AdvanceJournalBuilder =
      std::function<AdvanceJournal(database::DBTX& tx, const AdvanceRow& row)>;
  using AdvanceRowUpdater = std::function<void(database::DBTX& tx, const AdvanceRow& row,
                                               const JournalEntry& journal)>;
  Advance MutateAdvance(int64_t id, const std::string& expected_type,
                        std::optional<int64_t> user_id, const decimal::Decimal& amount,
                        const AdvanceJournalBuilder& build,
                        const AdvanceRowUpdater& update) const;

  std::shared_ptr<AdvanceStore> store_;
  std::shared_ptr<const JournalBook> book_;
};

}  // namespace accounting
