#pragma once
// The package's data port and its PostgreSQL repository. Every method that
// takes a handle runs on it (the caller's transaction), or on the pool when
// it is null; the lists of history rows always run on the pool.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/membership/model.hpp"

namespace database {
class DBTX;
class Pool;
class Tx;
}  // namespace database

namespace membership {

struct CreateMembershipParams {
  std::string member_number;
  int64_t customer_id = 0;
  std::string tier;
  std::string joined_date;  // YYYY-MM-DD
  bool is_active = true;
  std::optional<std::string> notes;
  std::optional<int64_t> created_by;
};

struct UpdateMembershipParams {
  int64_t id = 0;
  std::string tier;
  bool is_active = false;
  std::optional<std::string> notes;
};

struct TierHistoryParams {
  int64_t membership_id = 0;
  std::optional<std::string> from_tier;
  std::string to_tier;
  std::string reason;
  std::optional<int64_t> changed_by;
};

struct TierParams {
  int64_t id = 0;  // updates only
  std::string code;  // creations only
  std::string name;
  std::string discount_type;
  decimal::Decimal discount_value;
  int32_t min_orders = 0;
  decimal::Decimal min_spend;
  bool is_active = false;
};

struct TierConfigHistoryParams {
  int64_t membership_tier_id = 0;
  std::optional<std::string> from_discount_type;
  std::optional<decimal::Decimal> from_discount_value;
  std::string to_discount_type;
  decimal::Decimal to_discount_value;
  std::optional<int32_t> from_min_orders;
  std::optional<int32_t> to_min_orders;
  std::optional<decimal::Decimal> from_min_spend;
  std::optional<decimal::Decimal> to_min_spend;
  std::optional<std::string> reason;
  std::optional<int64_t> changed_by;
};

// The two reads pricing makes on its own handle (the caller's transaction):
// the customer's membership and the catalogue row of an exact tier code;
// nullopt for no row.
std::optional<View> GetMembershipByCustomer(database::DBTX& db, int64_t customer_id);
std::optional<TierConfig> GetMembershipTierByCode(database::DBTX& db, const std::string& code);

class Store {
 public:
  virtual ~Store() = default;

  virtual std::unique_ptr<database::Tx> Begin() = 0;

  // One member row without the order statistics; ErrNotFound for none. Only
  // the lookup by user passes over deleted customers.
  virtual View MembershipByID(database::DBTX* db, int64_t id) = 0;
  virtual View MembershipByCustomer(database::DBTX* db, int64_t customer_id) = 0;
  virtual View MembershipByUser(database::DBTX* db, int64_t user_id) = 0;
  virtual View MembershipByNumber(database::DBTX* db, const std::string& number) = 0;
  // The row locked to the end of the transaction; ErrNotFound for none.
  virtual View LockMembership(database::DBTX& tx, int64_t id) = 0;
  // A page of member rows by member number, and the total under the filter.
  virtual std::vector<View> List(const Filter& f, int64_t& total) = 0;
  // A customer of that id without a deletion stamp.
  virtual bool CustomerExists(database::DBTX* db, int64_t customer_id) = 0;
  virtual OrderStats CustomerOrderStats(database::DBTX* db, int64_t customer_id) = 0;
  // The new id; nullopt when the member number is already taken (nothing is
  // written); ErrAlreadyMember when the customer already has a membership.
  virtual std::optional<int64_t> Create(database::DBTX* db, const CreateMembershipParams& p) = 0;
  // ErrNotFound when no row changed.
  virtual void Update(database::DBTX* db, const UpdateMembershipParams& p) = 0;
  virtual void RecordTierChange(database::DBTX* db, const TierHistoryParams& p) = 0;
  // Newest first.
  virtual std::vector<TierChangeView> TierHistory(int64_t membership_id) = 0;
  // Sets points, tier and updated_at; ErrNotFound when no row changed.
  virtual void SetMembershipPoints(database::DBTX* db, int64_t id, int64_t points,
                                   const std::string& tier) = 0;

  // The tier catalogue. Reads give ErrTierNotFound for no row.
  virtual int64_t CreateTier(database::DBTX* db, const TierParams& p) = 0;
  virtual void UpdateTier(database::DBTX* db, const TierParams& p) = 0;
  virtual TierConfig GetTier(database::DBTX* db, int64_t id) = 0;
  virtual TierConfig LockTier(database::DBTX& tx, int64_t id) = 0;
  // Exact code: case and blanks count; active or not.
  virtual TierConfig GetTierByCode(database::DBTX* db, const std::string& code) = 0;
  virtual std::vector<TierConfig> ListTiers(database::DBTX* db) = 0;
  virtual void RecordTierConfigHistory(database::DBTX* db, const TierConfigHistoryParams& p) = 0;
  // Newest first.
  virtual std::vector<TierConfigChangeView> TierConfigHistory(int64_t tier_id) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  std::unique_ptr<database::Tx> Begin() override;
  View MembershipByID(database::DBTX* db, int64_t id) override;
  View MembershipByCustomer(database::DBTX* db, int64_t customer_id) override;
  View MembershipByUser(database::DBTX* db, int64_t user_id) override;
  View MembershipByNumber(database::DBTX* db, const std::string& number) override;
  View LockMembership(database::DBTX& tx, int64_t id) override;
  std::vector<View> List(const Filter& f, int64_t& total) override;
  bool CustomerExists(database::DBTX* db, int64_t customer_id) override;
  OrderStats CustomerOrderStats(database::DBTX* db, int64_t customer_id) override;
  std::optional<int64_t> Create(database::DBTX* db, const CreateMembershipParams& p) override;
  void Update(database::DBTX* db, const UpdateMembershipParams& p) override;
  void RecordTierChange(database::DBTX* db, const TierHistoryParams& p) override;
  std::vector<TierChangeView> TierHistory(int64_t membership_id) override;
  void SetMembershipPoints(database::DBTX* db, int64_t id, int64_t points,
                           const std::string& tier) override;

  int64_t CreateTier(database::DBTX* db, const TierParams& p) override;
  void UpdateTier(database::DBTX* db, const TierParams& p) override;
  TierConfig GetTier(database::DBTX* db, int64_t id) override;
  TierConfig LockTier(database::DBTX& tx, int64_t id) override;
  TierConfig GetTierByCode(database::DBTX* db, const std::string& code) override;
  std::vector<TierConfig> ListTiers(database::DBTX* db) override;
  void RecordTierConfigHistory(database::DBTX* db, const TierConfigHistoryParams& p) override;
  std::vector<TierConfigChangeView> TierConfigHistory(int64_t tier_id) override;

 private:
  database::DBTX& On(database::DBTX* db) const;

  std::shared_ptr<database::Pool> pool_;
};

}  // namespace membership
