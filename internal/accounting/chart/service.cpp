/*
 * Applies the rules for accounts and departments between the HTTP handlers and the store. A write
 * is checked first, then missing flags get their defaults, and a single store call follows, so
 * input that fails a check here leaves the database untouched. Lists go straight through with
 * their filters. The service keeps no state but the shared store.
 */
#include "internal/accounting/chart/service.hpp"

#include "internal/accounting/errors.hpp"

namespace accounting {
namespace {

// The type must be one of the five; an empty normal balance follows the type.
std::string CheckTypeAndBalance(const std::string& type, const std::string& normal_balance) {
  if (!AccountTypes().contains(type)) {
    throw Wrapf(ErrValidation, "tipe akun harus asset|liability|equity|revenue|expense");
  }
  std::string nb = normal_balance;
  // "asset" with an empty balance gives "debit", "revenue" gives "credit". A balance that was sent
  // is kept even when it differs from this default, so an asset with "credit" passes.
  if (nb.empty()) nb = (type == "asset" || type == "expense") ? "debit" : "credit";
  if (nb != "debit" && nb != "credit") {
    throw Wrapf(ErrValidation, "normal_balance harus debit atau credit");
  }
  return nb;
}

}  // namespace

const std::set<std::string, std::less<>>& AccountTypes() {
  // Built once, on the first call, even with several threads, and alive until the program ends, so
  // the returned reference stays valid.
  static const std::set<std::string, std::less<>> kTypes = {"asset", "liability", "equity",
                                                            "revenue", "expense"};
  return kTypes;
}

ChartService::ChartService(std::shared_ptr<ChartStore> store) : store_(std::move(store)) {}

std::vector<Account> ChartService::ListAccounts(std::optional<bool> active,
                                           const std::string& search) const {
  return store_->ListAccounts(active, search);
}

Account ChartService::CreateAccount(const AccountInput& in) const {
  if (in.code.empty() || in.name.empty()) {
    throw Wrapf(ErrValidation, "kode dan nama akun wajib diisi");
  }
  CreateAccountParams p;
  // Throws for a bad type or balance before the store is reached. The result is used instead of
  // in.normal_balance, which may be empty.
  p.normal_balance = CheckTypeAndBalance(in.type, in.normal_balance);
  p.code = in.code;
  p.name = in.name;
  p.type = in.type;
  p.is_postable = in.is_postable.value_or(true);
  p.is_placeholder = in.is_placeholder.value_or(false);
  p.is_active = in.is_active.value_or(true);
  // nullopt means an account without a parent.
  p.parent_id = in.parent_id;
  return store_->CreateAccount(p);
}

Account ChartService::UpdateAccount(int64_t id, const AccountInput& in) const {
  // Every check runs before the row is looked for.
  if (in.name.empty()) throw Wrapf(ErrValidation, "nama akun wajib diisi");
  UpdateAccountParams p;
  p.normal_balance = CheckTypeAndBalance(in.type, in.normal_balance);
  p.id = id;
  p.name = in.name;
  p.type = in.type;
  // Flags left out are reset, not kept: updating an inactive account without is_active makes it
  // active again.
  p.is_postable = in.is_postable.value_or(true);
  p.is_placeholder = in.is_placeholder.value_or(false);
  p.is_active = in.is_active.value_or(true);
  return store_->UpdateAccount(p);
}

std::vector<Department> ChartService::ListDepartments(std::optional<bool> active,
                                                 const std::string& search) const {
  return store_->ListDepartments(active, search);
}

Department ChartService::CreateDepartment(const DepartmentInput& in) const {
  if (in.code.empty() || in.name.empty()) {
    throw Wrapf(ErrValidation, "kode dan nama departemen wajib diisi");
  }
  return store_->CreateDepartment(in.code, in.name, in.is_active.value_or(true));
}

Department ChartService::UpdateDepartment(int64_t id, const DepartmentInput& in) const {
  if (in.name.empty()) throw Wrapf(ErrValidation, "nama departemen wajib diisi");
  // The same reset applies here: a missing is_active makes the department active.
  return store_->UpdateDepartment(id, in.name, in.is_active.value_or(true));
}

}  // namespace accounting
