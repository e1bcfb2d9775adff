#pragma once
// The partners store: customers, suppliers and the buyer's profile over the
// pool. Single-row reads throw ErrNotFound when nothing matches; writes that
// change no live row throw ErrNotFound; a unique violation on insert or update
// throws ErrCodeExists; other database errors pass through unchanged.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "internal/partners/model.hpp"

namespace database {
class DBTX;
class Pool;
}  // namespace database

namespace partners {

// Work that must commit or roll back together with a store write; given the
// write's transaction.
using TxStep = std::function<void(database::DBTX& tx)>;

class Store {
 public:
  virtual ~Store() = default;

  virtual std::pair<std::vector<CustomerRow>, int64_t> ListCustomers(const ListFilter& f) = 0;
  virtual CustomerRow CustomerByID(int64_t id) = 0;
  // Deleted rows included.
  virtual CustomerRow CustomerByCode(const std::string& code) = 0;
  virtual int64_t CreateCustomer(const CustomerWrite& w) = 0;
  // `also`, when set, runs in the same transaction after the row changed.
  virtual void UpdateCustomer(const CustomerWrite& w, const TxStep& also) = 0;
  virtual void DeleteCustomer(int64_t id, const TxStep& also) = 0;
  virtual LoginUser CustomerLoginUser(int64_t customer_id) = 0;
  virtual void SetUserPassword(int64_t user_id, const std::string& hash, const TxStep& also) = 0;

  // nullopt when the user has no live customer.
  virtual std::optional<ProfileRow> CustomerProfileForUser(int64_t user_id) = 0;
  virtual ProfileUpdateResult UpdateCustomerProfileForUser(const ProfileUpdate& p) = 0;

  virtual std::pair<std::vector<SupplierRow>, int64_t> ListSuppliers(const ListFilter& f) = 0;
  virtual SupplierRow SupplierByID(int64_t id) = 0;
  // Deleted rows included.
  virtual SupplierRow SupplierByCode(const std::string& code) = 0;
  virtual int64_t CreateSupplier(const SupplierWrite& w) = 0;
  virtual void UpdateSupplier(const SupplierWrite& w) = 0;
  virtual void DeleteSupplier(int64_t id) = 0;
};

class Repository : public Store {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  std::pair<std::vector<CustomerRow>, int64_t> ListCustomers(const ListFilter& f) override;
  CustomerRow CustomerByID(int64_t id) override;
  CustomerRow CustomerByCode(const std::string& code) override;
  int64_t CreateCustomer(const CustomerWrite& w) override;
  void UpdateCustomer(const CustomerWrite& w, const TxStep& also) override;
  void DeleteCustomer(int64_t id, const TxStep& also) override;
  LoginUser CustomerLoginUser(int64_t customer_id) override;
  void SetUserPassword(int64_t user_id, const std::string& hash, const TxStep& also) override;

  std::optional<ProfileRow> CustomerProfileForUser(int64_t user_id) override;
  ProfileUpdateResult UpdateCustomerProfileForUser(const ProfileUpdate& p) override;

  std::pair<std::vector<SupplierRow>, int64_t> ListSuppliers(const ListFilter& f) override;
  SupplierRow SupplierByID(int64_t id) override;
  SupplierRow SupplierByCode(const std::string& code) override;
  int64_t CreateSupplier(const SupplierWrite& w) override;
  void UpdateSupplier(const SupplierWrite& w) override;
  void DeleteSupplier(int64_t id) override;

  // Whether the user's live customer administers the storefront; false when
  // there is none.
  bool CustomerIsEcommerceAdminByUserID(int64_t user_id);

 private:
  // Runs fn on the pool, or inside one transaction with `also` when it is set.
  void Write(const std::function<void(database::DBTX&)>& fn, const TxStep& also);

  std::shared_ptr<database::Pool> pool_;
};

}  // namespace partners
