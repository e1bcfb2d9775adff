/*
 * Applies the membership rules on top of the Store: it validates input, draws member numbers,
 * turns spending into points and tiers, and records history. A write and its history row share one
 * transaction, opened here or, for AccruePointsIn, handed in by the caller. Views get their order
 * totals from Enrich, which reads outside that transaction and therefore runs after the commit. A
 * membership's tier is one of three fixed names, whereas the tier catalogue is data edited through
 * CreateTier and UpdateTier.
 */
#include "internal/membership/service.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cstdio>

#include "pkg/database/database.hpp"
#include "pkg/paging/paging.hpp"

namespace membership {
namespace {

// Key under which numbers are drawn from the sequence; the printed prefix MBR is set separately in
// NextMemberNumber.
constexpr std::string_view kMemberCounter = "mbr";
// Registration and the back-fill put user ids in the counter's place, so a
// drawn number may be taken; the next draws are tried in the same transaction.
constexpr int kMemberNumberAttempts = 50;
constexpr std::string_view kPercentage = "percentage";
constexpr std::string_view kFixed = "fixed";

// The ICU decoding macros yield a negative value for ill-formed UTF-8. Such bytes count as
// content, so trimming stops at them.
bool IsSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Surrounding Unicode white space removed.
std::string_view TrimSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  // Moves begin only after a whole character proved to be white space. For an ideographic space (3
  // bytes), a blank (1 byte) and then "A", begin goes 0, 3, 4 and stays at 4.
  while (begin < n) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (!IsSpace(c)) break;
    begin = i;
  }
  int32_t end = n;
  // Walks back from the end and stops at begin, so text made up of white space ends with begin
  // equal to end and gives an empty view.
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, begin, i, c);
    if (!IsSpace(c)) break;
    end = i;
  }
  // The result points into the caller's bytes and is valid only as long as they are.
  return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

// Throws on the first rule broken. A percentage may be 0 to 100 inclusive, so 100 passes and
// 100.01 is refused; a fixed discount has no upper limit. UpdateTier has to pass the merged
// values, since the ceiling depends on type and value together.
void CheckTierFields(const std::string& type, const decimal::Decimal& value, int32_t min_orders,
                     const decimal::Decimal& min_spend) {
  if (type != kPercentage && type != kFixed) throw errors::Error(ErrDiscountType);
  if (value.IsNegative()) throw errors::Error(ErrDiscountValue);
  if (type == kPercentage && decimal::Decimal::FromInt(100) < value) {
    throw errors::Error(ErrDiscountPercent);
  }
  if (min_orders < 0) throw errors::Error(ErrMinOrders);
  if (min_spend.IsNegative()) throw errors::Error(ErrMinSpend);
}

}  // namespace

// Exact comparison: "Gold" or " gold" would not match a lower-case name. The catalogue is not
// consulted, so adding a tier there does not make its code acceptable for a membership.
bool ValidTier(std::string_view tier) {
  return tier == kBronze || tier == kGold || tier == kPlatinum;
}

// The highest band is tested first, because 5000 also satisfies the test for gold. At the edges,
// 999 is bronze, 1000 and 4999 are gold, and 5000 is platinum.
std::string_view TierForPoints(int64_t points) {
  if (points >= 5000) return kPlatinum;
  if (points >= 1000) return kGold;
  return kBronze;
}

// 25,000 divides to 2.5 and earns 2 points; 9,999 earns 0. Floor rounds towards minus infinity, so
// -1 would give -1 point, which is why AccruePointsIn refuses negative amounts beforehand.
int64_t PointsEarned(const decimal::Decimal& amount) {
  static const decimal::Decimal kPerPoint = decimal::Decimal::FromInt(10000);
  try {
    return amount.Div(kPerPoint).Floor().IntPart();
  } catch (const errors::Error& e) {
    if (errors::Is(e, decimal::ErrOverflow)) throw errors::Error(ErrPointsOutOfRange);
    throw;
  }
}

// "Gold Plus!" becomes "gold_plus_" and then "gold_plus". Inner underscores are not merged, so two
// blanks in a row leave two. The output has one byte per input character.
std::string TierSlug(std::string_view name) {
  const std::string_view trimmed = TrimSpace(name);
  const auto* p = reinterpret_cast<const uint8_t*>(trimmed.data());
  const auto n = static_cast<int32_t>(trimmed.size());
  std::string slug;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // Lower-casing comes before the ASCII test, so a character outside ASCII whose lower case is
    // an ASCII letter, such as the Kelvin sign, is kept as that letter. An ill-formed sequence is
    // negative and ends up as an underscore.
    if (c >= 0) c = u_tolower(c);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    slug.push_back(keep ? static_cast<char>(c) : '_');
  }
  const auto b = slug.find_first_not_of('_');
  if (b == std::string::npos) return "tier";
  const auto e = slug.find_last_not_of('_');
  return slug.substr(b, e - b + 1);
}

bool HasNonSpace(std::string_view text) { return !TrimSpace(text).empty(); }

Service::Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock clock)
    : store_(std::move(store)), seq_(std::move(seq)), clock_(std::move(clock)) {}

// Reads through the pool because it passes a null transaction. Calling it before the commit would
// run this query outside the open transaction.
View Service::Enrich(View v) const {
  // A failed read fails the answer: a spending of 0 would read as a fact.
  const OrderStats stats = store_->CustomerOrderStats(nullptr, v.customer_id);
  v.total_spent = stats.total_spent;
  v.completed_orders_count = stats.completed_orders_count;
  return v;
}

ListResult Service::List(Filter f) const {
  // Normalised before the query, and the corrected numbers are returned, so the caller sees the
  // page that was really read.
  const paging::Page pg = paging::Normalize(f.page, f.per_page, {20, 100});
  f.page = pg.page;
  f.per_page = pg.per_page;
  if (!f.tier.empty() && !ValidTier(f.tier)) throw errors::Error(ErrInvalidTier);
  ListResult out;
  out.page = f.page;
  out.per_page = f.per_page;
  out.items = store_->List(f, out.total);
  // One extra query per row; the page limit of 100 bounds this to 100.
  for (auto& v : out.items) v = Enrich(std::move(v));
  return out;
}

View Service::Get(int64_t id) const { return Enrich(store_->MembershipByID(nullptr, id)); }

View Service::ByCustomer(int64_t customer_id) const {
  return Enrich(store_->MembershipByCustomer(nullptr, customer_id));
}

View Service::ByUser(int64_t user_id) const {
  return Enrich(store_->MembershipByUser(nullptr, user_id));
}

View Service::ByNumber(std::string_view number) const {
  const std::string_view trimmed = TrimSpace(number);
  if (trimmed.empty()) throw errors::Error(ErrNotFound);
  return Enrich(store_->MembershipByNumber(nullptr, std::string(trimmed)));
}

// The month in both the bucket and the text comes from today. Counter value 42 in April 2031 gives
// MBR-203104-000042; a counter above 999999 widens the number instead of being cut.
std::string Service::NextMemberNumber(database::DBTX& tx, date::year_month_day today) const {
  int64_t n = 0;
  try {
    n = seq_(kMemberCounter, timeutil::BusinessClock::MonthStart(today), &tx);
  } catch (const std::exception& e) {
    throw errors::Wrap("member number sequence", e);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "MBR-%04d%02u-%06lld", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()), static_cast<long long>(n));
  return buf;
}

// The joined date may be given or default to today, but the member number follows today either
// way. Tier and date are checked before the transaction opens; an exception before Commit leaves
// membership and history uncommitted.
View Service::Create(const CreateInput& in, std::optional<int64_t> actor) const {
  if (!ValidTier(in.tier)) throw errors::Error(ErrInvalidTier);
  const date::year_month_day today = clock_.Today();
  date::year_month_day joined = today;
  const std::string_view date_text = TrimSpace(in.joined_date);
  if (!date_text.empty()) {
    auto parsed = timeutil::BusinessClock::ParseDate(date_text);
    if (!parsed) throw errors::Error(ErrJoinedDate);
    joined = *parsed;
  }

  auto tx = store_->Begin();
  if (!store_->CustomerExists(tx.get(), in.customer_id)) {
    throw errors::Error(ErrCustomerMissing);
  }
  CreateMembershipParams p;
  p.customer_id = in.customer_id;
  p.tier = in.tier;
  p.joined_date = timeutil::BusinessClock::FormatDate(joined);
  p.is_active = true;
  p.notes = in.notes;
  p.created_by = actor;
  std::optional<int64_t> id;
  // Store::Create returns nullopt for a taken number without failing the transaction, so the loop
  // can draw again on it. A second membership of the customer throws instead and ends the loop.
  for (int attempt = 0; attempt < kMemberNumberAttempts && !id; ++attempt) {
    p.member_number = NextMemberNumber(*tx, today);
    id = store_->Create(tx.get(), p);
  }
  if (!id) throw errors::Text("member number sequence: no free member number this month");
  store_->RecordTierChange(tx.get(), {*id, std::nullopt, in.tier, "membership created", actor});
  // Read back inside the transaction, since the new row is not yet visible outside it.
  View v = store_->MembershipByID(tx.get(), *id);
  tx->Commit();
  return Enrich(std::move(v));
}

// The tier is required on every call, while an unset is_active or notes keeps the stored value.
// Locking first makes the comparison with current.tier hold until the commit; a reason is demanded
// only when the tier differs.
View Service::Update(int64_t id, std::optional<int64_t> actor, const UpdateInput& in) const {
  if (!ValidTier(in.tier)) throw errors::Error(ErrInvalidTier);
  auto tx = store_->Begin();
  const View current = store_->LockMembership(*tx, id);
  const bool tier_changes = in.tier != current.tier;
  const std::string reason(TrimSpace(in.reason));
  if (tier_changes && reason.empty()) throw errors::Error(ErrReasonRequired);

  UpdateMembershipParams p;
  p.id = id;
  p.tier = in.tier;
  p.is_active = in.is_active.value_or(current.is_active);
  p.notes = in.notes ? in.notes : current.notes;
  store_->Update(tx.get(), p);
  if (tier_changes) {
    store_->RecordTierChange(tx.get(), {id, current.tier, in.tier, reason, actor});
  }
  View v = store_->MembershipByID(tx.get(), id);
  tx->Commit();
  return Enrich(std::move(v));
}

std::vector<TierChangeView> Service::TierHistory(int64_t id) const {
  // Called for its exception: an unknown id throws ErrNotFound instead of giving an empty history.
  store_->MembershipByID(nullptr, id);
  return store_->TierHistory(id);
}

// The inner block destroys the transaction object before Get reads the committed row through the
// pool.
View Service::AccruePoints(int64_t id, const decimal::Decimal& amount) const {
  {
    auto tx = store_->Begin();
    AccruePointsIn(*tx, id, amount);
    tx->Commit();
  }
  return Get(id);
}

void Service::AccruePointsIn(database::DBTX& tx, int64_t id,
                             const decimal::Decimal& amount) const {
  if (amount.IsNegative()) throw errors::Error(ErrNegativeAmount);
  // The lock must precede the sum. Otherwise two credits of 10 could both read 100 and both store
  // 110, losing one.
  const View current = store_->LockMembership(tx, id);
  const int64_t earned = PointsEarned(amount);
  int64_t balance = 0;
  // Refused, not wrapped: nothing is written.
  if (__builtin_add_overflow(current.points, earned, &balance)) {
    throw errors::Error(ErrPointsOutOfRange);
  }
  // The tier follows the new balance alone. 990 points plus 150,000 spent gives 1005 and moves
  // bronze to gold; a tier set higher by hand through Update can drop here.
  const std::string tier(TierForPoints(balance));
  store_->SetMembershipPoints(&tx, id, balance, tier);
  if (tier != current.tier) {
    store_->RecordTierChange(&tx, {id, current.tier, tier, "auto-promote by points", std::nullopt});
  }
}

std::vector<TierConfig> Service::ListTiers() const { return store_->ListTiers(nullptr); }

TierConfig Service::GetTier(int64_t id) const {
  if (id <= 0) throw errors::Error(ErrTierNotFound);
  return store_->GetTier(nullptr, id);
}

std::vector<TierConfigChangeView> Service::TierConfigHistory(int64_t id) const {
  store_->GetTier(nullptr, id);
  return store_->TierConfigHistory(id);
}

// A code with content is stored as given, untrimmed. For a blank one, "Gold Plus" yields
// tier_gold_plus_ and the clock's nanoseconds modulo 100000, not zero-padded. The from fields of
// the history row stay unset, as no earlier configuration exists.
TierConfig Service::CreateTier(std::optional<int64_t> actor, const CreateTierInput& in) const {
  TierParams p;
  if (HasNonSpace(in.code)) {
    p.code = in.code;
  } else {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    p.code = "tier_" + TierSlug(in.name) + "_" + std::to_string(ns % 100000);
  }
  CheckTierFields(in.discount_type, in.discount_value, in.min_orders, in.min_spend);
  p.name = in.name;
  p.discount_type = in.discount_type;
  p.discount_value = in.discount_value;
  p.min_orders = in.min_orders;
  p.min_spend = in.min_spend;
  p.is_active = in.is_active;

  auto tx = store_->Begin();
  const int64_t id = store_->CreateTier(tx.get(), p);
  // The history keeps the stored (rounded) values: they are read back first.
  TierConfig created = store_->GetTierByCode(tx.get(), p.code);
  TierConfigHistoryParams h;
  h.membership_tier_id = id;
  h.to_discount_type = created.discount_type;
  h.to_discount_value = created.discount_value;
  h.to_min_orders = created.min_orders;
  h.to_min_spend = created.min_spend;
  h.reason = "tier created";
  h.changed_by = actor;
  store_->RecordTierConfigHistory(tx.get(), h);
  tx->Commit();
  return created;
}

// Unset fields are filled from the locked row and the merged result is checked, not the input
// alone: switching a fixed discount of 500 to percentage without a new value is refused, because
// 500 exceeds 100. A history row is written even when nothing changed.
TierConfig Service::UpdateTier(int64_t id, std::optional<int64_t> actor,
                               const UpdateTierInput& in) const {
  auto tx = store_->Begin();
  const TierConfig before = store_->LockTier(*tx, id);
  TierParams p;
  p.id = id;
  p.name = in.name.value_or(before.name);
  p.discount_type = in.discount_type.value_or(before.discount_type);
  p.discount_value = in.discount_value.value_or(before.discount_value);
  p.min_orders = in.min_orders.value_or(before.min_orders);
  p.min_spend = in.min_spend.value_or(before.min_spend);
  p.is_active = in.is_active.value_or(before.is_active);
  CheckTierFields(p.discount_type, p.discount_value, p.min_orders, p.min_spend);
  store_->UpdateTier(tx.get(), p);
  // Read again in the same transaction so that the history's to fields hold what the database
  // stored, which may be rounded.
  TierConfig after = store_->GetTier(tx.get(), id);

  TierConfigHistoryParams h;
  h.membership_tier_id = id;
  h.from_discount_type = before.discount_type;
  h.from_discount_value = before.discount_value;
  h.from_min_orders = before.min_orders;
  h.from_min_spend = before.min_spend;
  h.to_discount_type = after.discount_type;
  h.to_discount_value = after.discount_value;
  h.to_min_orders = after.min_orders;
  h.to_min_spend = after.min_spend;
  h.reason = "tier config updated";
  h.changed_by = actor;
  store_->RecordTierConfigHistory(tx.get(), h);
  tx->Commit();
  return after;
}

}  // namespace membership
