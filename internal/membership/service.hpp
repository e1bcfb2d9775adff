#pragma once
// Memberships, loyalty points and the tier catalogue. Every write runs in one
// transaction of its own; a membership's row is locked before its tier or
// points are rewritten, a tier's row before it is edited, so concurrent
// changes apply one after the other and each history row names what it
// really replaced. Failures are thrown as errors::Error of the kinds in
// model.hpp, or the database's own error.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/membership/model.hpp"
#include "internal/membership/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace membership {

// The document-number port: the next counter of a key in a bucket, drawn on
// the given transaction.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* tx)>;

// Rules of the package, pure.
// The band of a point balance: 5000 and up platinum, 1000 and up gold.
std::string_view TierForPoints(int64_t points);
// Whole points for an amount spent: one per full 10,000, the quotient carried
// to 16 places first. Throws ErrPointsOutOfRange beyond 64 bits.
int64_t PointsEarned(const decimal::Decimal& amount);
// A tier code from a name: lower-cased, ASCII letters and digits kept, every
// other character one underscore, outer underscores stripped; "tier" when
// nothing is left.
std::string TierSlug(std::string_view name);
// True when the text holds a character that is not white space.
bool HasNonSpace(std::string_view text);

struct ListResult {
  std::vector<View> items;
  int64_t page = 1;
  int64_t per_page = 20;
  int64_t total = 0;
};

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock);

  // Page below 1 reads as 1, a page size outside 1 to 100 as 20.
  ListResult List(Filter f) const;
  View Get(int64_t id) const;
  View ByCustomer(int64_t customer_id) const;
  View ByUser(int64_t user_id) const;
  // Trimmed first; a blank number finds nothing.
  View ByNumber(std::string_view number) const;
  View Create(const CreateInput& in, std::optional<int64_t> actor) const;
  View Update(int64_t id, std::optional<int64_t> actor, const UpdateInput& in) const;
  std::vector<TierChangeView> TierHistory(int64_t id) const;
  // Credits the points of an amount spent and moves the tier to the band of
  // the new balance; the view is read after the commit.
  View AccruePoints(int64_t id, const decimal::Decimal& amount) const;
  // The same on the caller's transaction, which it neither commits nor rolls
  // back, so a caller can credit in one transaction with its own claim.
  void AccruePointsIn(database::DBTX& tx, int64_t id, const decimal::Decimal& amount) const;

  std::vector<TierConfig> ListTiers() const;
  TierConfig GetTier(int64_t id) const;
  std::vector<TierConfigChangeView> TierConfigHistory(int64_t id) const;
  TierConfig CreateTier(std::optional<int64_t> actor, const CreateTierInput& in) const;
  TierConfig UpdateTier(int64_t id, std::optional<int64_t> actor,
                        const UpdateTierInput& in) const;

  const std::shared_ptr<Store>& store() const { return store_; }

 private:
  View Enrich(View v) const;
  std::string NextMemberNumber(database::DBTX& tx, date::year_month_day today) const;

  std::shared_ptr<Store> store_;
  Seq seq_;
  timeutil::BusinessClock clock_;
};

}  // namespace membership
