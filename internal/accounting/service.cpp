/*
 * Checks and completes chart-of-accounts and department input, then passes each operation to the
 * store as a single call, opening no transaction here. Refused input throws before the store is
 * reached, while store failures pass through unchanged. Both account writes share one check of
 * type and normal balance. The date helpers at the end turn text into dates or refuse it, and keep
 * no state.
 */
#include "internal/accounting/service.hpp"

#include <stdexcept>

#include "internal/accounting/errors.hpp"

namespace accounting {
namespace {

// The type must be one of the five; an empty normal balance follows the type.
std::string CheckTypeAndBalance(const std::string& type, const std::string& normal_balance) {
  // Must come first: the fallback below gives credit to whatever is not asset or expense, which is
  // right only for a known type.
  if (!AccountTypes().contains(type)) {
    throw Wrapf(ErrValidation, "tipe akun harus asset|liability|equity|revenue|expense");
  }
  std::string nb = normal_balance;
  // Type "revenue" with an empty balance gives "credit"; an explicit "debit" on it is kept, since
  // only the word is checked, not its match with the type.
  if (nb.empty()) nb = (type == "asset" || type == "expense") ? "debit" : "credit";
  if (nb != "debit" && nb != "credit") {
    throw Wrapf(ErrValidation, "normal_balance harus debit atau credit");
  }
  return nb;
}

}  // namespace

Service::Service(std::shared_ptr<Store> store, Seq seq, timeutil::BusinessClock loc)
    : store_(std::move(store)), seq_(std::move(seq)), loc_(std::move(loc)) {}

std::vector<Account> Service::ListAccounts(std::optional<bool> active,
                                           const std::string& search) const {
  return store_->ListAccounts(active, search);
}

Account Service::CreateAccount(const AccountInput& in) const {
  if (in.code.empty() || in.name.empty()) {
    throw Wrapf(ErrValidation, "kode dan nama akun wajib diisi");
  }
  CreateAccountParams p;
  p.normal_balance = CheckTypeAndBalance(in.type, in.normal_balance);
  p.code = in.code;
  p.name = in.name;
  p.type = in.type;
  p.is_postable = in.is_postable.value_or(true);
  p.is_placeholder = in.is_placeholder.value_or(false);
  p.is_active = in.is_active.value_or(true);
  p.parent_id = in.parent_id;
  return store_->CreateAccount(p);
}

Account Service::UpdateAccount(int64_t id, const AccountInput& in) const {
  // Every check runs before the row is looked for.
  if (in.name.empty()) throw Wrapf(ErrValidation, "nama akun wajib diisi");
  UpdateAccountParams p;
  p.normal_balance = CheckTypeAndBalance(in.type, in.normal_balance);
  p.id = id;
  p.name = in.name;
  p.type = in.type;
  // An omitted flag takes its default, not the stored value: updating an inactive account without
  // is_active makes it active again.
  p.is_postable = in.is_postable.value_or(true);
  p.is_placeholder = in.is_placeholder.value_or(false);
  p.is_active = in.is_active.value_or(true);
  return store_->UpdateAccount(p);
}

std::vector<Department> Service::ListDepartments(std::optional<bool> active,
                                                 const std::string& search) const {
  return store_->ListDepartments(active, search);
}

Department Service::CreateDepartment(const DepartmentInput& in) const {
  if (in.code.empty() || in.name.empty()) {
    throw Wrapf(ErrValidation, "kode dan nama departemen wajib diisi");
  }
  return store_->CreateDepartment(in.code, in.name, in.is_active.value_or(true));
}

Department Service::UpdateDepartment(int64_t id, const DepartmentInput& in) const {
  if (in.name.empty()) throw Wrapf(ErrValidation, "nama departemen wajib diisi");
  // As with accounts, leaving out is_active sets the department active.
  return store_->UpdateDepartment(id, in.name, in.is_active.value_or(true));
}

std::string Service::Today() const { return timeutil::BusinessClock::FormatDate(loc_.Today()); }

// Throws std::invalid_argument rather than an accounting error, so user input has to be validated
// before it gets here.
date::year_month_day Service::MustDate(std::string_view text) {
  auto d = timeutil::BusinessClock::ParseDate(text);
  if (!d) throw std::invalid_argument("not a YYYY-MM-DD date: " + std::string(text));
  return *d;
}

// An empty bound passes as open. With two unreadable bounds only date_from is reported, as it is
// checked first.
void Service::ValidateDateRange(std::string_view date_from, std::string_view date_to) {
  if (!date_from.empty() && !timeutil::BusinessClock::ParseDate(date_from)) {
    throw Wrapf(ErrDateFormat, "date_from " + std::string(date_from));
  }
  if (!date_to.empty() && !timeutil::BusinessClock::ParseDate(date_to)) {
    throw Wrapf(ErrDateFormat, "date_to " + std::string(date_to));
  }
}

}  // namespace accounting
