/*
 * Implements the store by running the partner and auth queries on the connection pool and turning
 * their plain results into outcomes for callers. Filters are first translated into bound
 * parameters; lookups that find no row and writes that change none become ErrNotFound. Writes that
 * accept an extra step go through one helper, which opens a transaction only if that step is
 * given.
 */
#include "internal/partners/repository.hpp"

#include "internal/auth/queries.hpp"
#include "internal/partners/queries.hpp"
#include "pkg/database/database.hpp"
#include "pkg/paging/paging.hpp"

namespace partners {
namespace {

// Empty strings become null parameters, which switch their filters off. A status other than
// "active" or "inactive" leaves active unset and so lists both kinds.
queries::ListParams ToParams(const ListFilter& f) {
  queries::ListParams p;
  if (!f.search.empty()) p.search = f.search;
  if (f.status == "active") p.active = true;
  if (f.status == "inactive") p.active = false;
  if (!f.customer_type.empty()) p.customer_type = f.customer_type;
  p.sort_by = f.sort_by;
  // Only the exact text "desc" reverses the order; anything else sorts ascending.
  p.descending = f.sort_dir == "desc";
  p.limit = f.per_page;
  p.offset = paging::Offset(f.page, f.per_page);
  return p;
}

// Being noreturn, it lets callers dereference their optional straight after the check.
[[noreturn]] void NotFound() { throw errors::Error(ErrNotFound); }

// A unique violation becomes ErrCodeExists; everything else passes unchanged.
template <class F>
auto MapUnique(F&& fn) -> decltype(fn()) {
  // `return fn()` is also valid when fn returns void, so inserts that yield an id and updates that
  // yield nothing share this wrapper.
  try {
    return fn();
  } catch (const std::exception& e) {
    if (database::HasCode(e, database::kUniqueViolation)) {
      throw errors::Error(ErrCodeExists);
    }
    // The bare throw keeps the exception's original type; `throw e` would slice it to
    // std::exception.
    throw;
  }
}

}  // namespace

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

void Repository::Write(const std::function<void(database::DBTX&)>& fn, const TxStep& also) {
  if (!also) {
    fn(*pool_);
    return;
  }
  // fn runs first, so when it throws for a missing row, `also` is never called.
  pool_->WithTx([&](database::Tx& tx) {
    fn(tx);
    also(tx);
  });
}

std::pair<std::vector<CustomerRow>, int64_t> Repository::ListCustomers(const ListFilter& f) {
  auto p = ToParams(f);
  // Counts all matches, regardless of the limit and offset held in the same parameters.
  int64_t total = queries::CountCustomers(*pool_, p);
  return {queries::ListCustomers(*pool_, p), total};
}

CustomerRow Repository::CustomerByID(int64_t id) {
  auto row = queries::GetCustomerByID(*pool_, id);
  if (!row) NotFound();
  return *row;
}

CustomerRow Repository::CustomerByCode(const std::string& code) {
  auto row = queries::GetCustomerByCode(*pool_, code);
  if (!row) NotFound();
  return *row;
}

int64_t Repository::CreateCustomer(const CustomerWrite& w) {
  return MapUnique([&] { return queries::CreateCustomer(*pool_, w); });
}

void Repository::UpdateCustomer(const CustomerWrite& w, const TxStep& also) {
  MapUnique([&] {
    Write(
        [&](database::DBTX& db) {
          // Throwing inside the callback, and not after Write returns, is what stops the extra
          // step from running for a customer that was not updated.
          if (queries::UpdateCustomer(db, w) == 0) NotFound();
        },
        also);
  });
}

void Repository::DeleteCustomer(int64_t id, const TxStep& also) {
  Write(
      [&](database::DBTX& db) {
        if (queries::SoftDeleteCustomer(db, id) == 0) NotFound();
      },
      also);
}

LoginUser Repository::CustomerLoginUser(int64_t customer_id) {
  auto u = queries::GetCustomerLoginUser(*pool_, customer_id);
  // Covers a missing customer, a deleted one and one without a login alike.
  if (!u) NotFound();
  return *u;
}

void Repository::SetUserPassword(int64_t user_id, const std::string& hash, const TxStep& also) {
  Write(
      [&](database::DBTX& db) {
        if (auth::SetUserPassword(db, user_id, hash) == 0) NotFound();
      },
      also);
}

std::optional<ProfileRow> Repository::CustomerProfileForUser(int64_t user_id) {
  return queries::CustomerProfileForUser(*pool_, user_id);
}

ProfileUpdateResult Repository::UpdateCustomerProfileForUser(const ProfileUpdate& p) {
  // Does not throw for a missing customer or a foreign address; the caller must read the result's
  // flags.
  return queries::UpdateCustomerProfileForUser(*pool_, p);
}

std::pair<std::vector<SupplierRow>, int64_t> Repository::ListSuppliers(const ListFilter& f) {
  auto p = ToParams(f);
  p.customer_type.reset();
  int64_t total = queries::CountSuppliers(*pool_, p);
  return {queries::ListSuppliers(*pool_, p), total};
}

SupplierRow Repository::SupplierByID(int64_t id) {
  auto row = queries::GetSupplierByID(*pool_, id);
  if (!row) NotFound();
  return *row;
}

SupplierRow Repository::SupplierByCode(const std::string& code) {
  auto row = queries::GetSupplierByCode(*pool_, code);
  if (!row) NotFound();
  return *row;
}

int64_t Repository::CreateSupplier(const SupplierWrite& w) {
  return MapUnique([&] { return queries::CreateSupplier(*pool_, w); });
}

void Repository::UpdateSupplier(const SupplierWrite& w) {
  MapUnique([&] {
    if (queries::UpdateSupplier(*pool_, w) == 0) NotFound();
  });
}

void Repository::DeleteSupplier(int64_t id) {
  if (queries::SoftDeleteSupplier(*pool_, id) == 0) NotFound();
}

bool Repository::CustomerIsEcommerceAdminByUserID(int64_t user_id) {
  // No answer from the query counts as not being an administrator.
  return auth::CustomerIsEcomAdminByUserID(*pool_, user_id).value_or(false);
}

}  // namespace partners
