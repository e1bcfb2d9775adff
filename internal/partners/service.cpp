/*
 * Applies the business rules for customers, suppliers and buyer profiles before anything reaches
 * the store. Input is trimmed, checked and rounded first, then a code is drawn if the record is
 * new, and then the store writes it. Where a change affects a customer's login, the matching hook
 * goes to the store as a transaction step. Rejections are thrown as exceptions, so a method that
 * returns has succeeded.
 */
#include "internal/partners/service.hpp"

#include <cstdio>
#include <stdexcept>

#include "internal/auth/password.hpp"
#include "internal/auth/passwords.hpp"
#include "pkg/paging/paging.hpp"
#include "pkg/seq/seq.hpp"

namespace partners {
namespace {

constexpr std::string_view kMsgNameRequired = "name is required";
constexpr std::string_view kMsgBadCustomerType =
    "customer_type must be one of retail, wholesale, distributor";
constexpr std::string_view kMsgNegativeCredit = "credit_limit must not be negative";
constexpr std::string_view kMsgBadStatus = "status must be active or inactive";
// Tells the user that the customer's login is inactive and must be activated before a password
// reset.
constexpr std::string_view kMsgLoginInactive =
    "akun login customer ini sedang nonaktif \xE2\x80\x94 aktifkan dulu sebelum reset password";
// The error text at the end of NextCode spells out this number, so the two must change together.
constexpr int kMaxCodeAttempts = 100;
// Replaces zero and negative terms for suppliers only. Customer terms are stored as sent.
constexpr int32_t kDefaultSupplierTerms = 30;

// Being noreturn, it lets callers use it as a guard and carry on below without a return.
[[noreturn]] void Invalid(std::string_view text) { throw errors::Text(std::string(text)); }

// Strips ASCII whitespace at both ends. For " PT Sumber " b is 1 and e is 9, so 9 characters
// remain. Text made up only of whitespace returns early as empty, since substr would throw for a
// start of npos.
std::string Trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// The match is exact and case-sensitive. An empty type is not known, so callers deal with it
// before relying on this check.
bool KnownCustomerType(std::string_view t) {
  return t == "retail" || t == "wholesale" || t == "distributor";
}

// Writes the corrected page values back into the filter, so the query and the returned ListPage
// use the same numbers. An empty status means no status filter.
void NormalisePage(ListFilter& f, int64_t max_per_page) {
  const paging::Page p = paging::Normalize(f.page, f.per_page, {kDefaultPerPage, max_per_page});
  f.page = p.page;
  f.per_page = p.per_page;
  if (!f.status.empty() && f.status != "active" && f.status != "inactive") Invalid(kMsgBadStatus);
}

// Leaves id and code unset: CreateCustomer fills in the code and UpdateCustomer the id. A new
// customer field has to be added both here and in RowOf, or it is lost from the write or from the
// create answer.
CustomerWrite ToWrite(const CustomerInput& in, std::string name, std::string type) {
  CustomerWrite w;
  w.name = std::move(name);
  w.contact_person = in.contact_person;
  w.phone = in.phone;
  w.email = in.email;
  w.address = in.address;
  w.city = in.city;
  w.kecamatan = in.kecamatan;
  w.kelurahan = in.kelurahan;
  w.desa = in.desa;
  w.tax_number = in.tax_number;
  // Rounds to two places, for example 1250.555 to 1250.56, so the create answer shows the same
  // amount that was written.
  w.credit_limit = in.credit_limit.Round(2);
  w.payment_terms = in.payment_terms;
  w.customer_type = std::move(type);
  w.assigned_sales_id = in.assigned_sales_id;
  w.is_active = in.is_active;
  return w;
}

// Builds the create answer from the values just written, which saves a second read. A value the
// database fills in by itself, apart from the id, does not appear in it.
CustomerRow RowOf(int64_t id, const CustomerWrite& w) {
  CustomerRow r;
  r.id = id;
  r.code = w.code;
  r.name = w.name;
  r.contact_person = w.contact_person;
  r.phone = w.phone;
  r.email = w.email;
  r.address = w.address;
  r.city = w.city;
  r.kecamatan = w.kecamatan;
  r.kelurahan = w.kelurahan;
  r.desa = w.desa;
  r.tax_number = w.tax_number;
  r.credit_limit = w.credit_limit;
  r.payment_terms = w.payment_terms;
  r.customer_type = w.customer_type;
  r.assigned_sales_id = w.assigned_sales_id;
  r.is_active = w.is_active;
  return r;
}

SupplierRow RowOf(int64_t id, const SupplierWrite& w) {
  SupplierRow r;
  r.id = id;
  r.code = w.code;
  const auto& v = w.values;
  r.name = v.name;
  r.contact_person = v.contact_person;
  r.phone = v.phone;
  r.email = v.email;
  r.address = v.address;
  r.city = v.city;
  r.tax_number = v.tax_number;
  r.bank_name = v.bank_name;
  r.bank_account = v.bank_account;
  r.credit_limit = v.credit_limit;
  r.payment_terms = v.payment_terms;
  r.is_active = v.is_active;
  return r;
}

// Trims the name, defaults the terms and rounds the limit.
void NormaliseSupplier(SupplierInput& in) {
  in.name = Trim(in.name);
  if (in.name.empty()) Invalid(kMsgNameRequired);
  if (in.payment_terms <= 0) in.payment_terms = kDefaultSupplierTerms;
  in.credit_limit = in.credit_limit.Round(2);
}

}  // namespace

Service::Service(std::shared_ptr<Store> store, Seq seq, CustomerLoginHooks hooks)
    : store_(std::move(store)),
      seq_(std::move(seq)),
      on_deactivated_(std::move(hooks.on_deactivated)),
      on_password_reset_(std::move(hooks.on_password_reset)) {
  // Checked at construction because a missing hook would otherwise surface only when a customer is
  // first deactivated or a password reset.
  if (!on_deactivated_ || !on_password_reset_) {
    throw std::invalid_argument("partners: both login-user hooks are required");
  }
}

// Draws numbers until one gives a code that no row holds yet. Every attempt uses up a number, so
// codes can have gaps, and occupied codes are stepped over one by one.
std::string Service::NextCode(std::string_view prefix) const {
  for (int attempt = 0; attempt < kMaxCodeAttempts; ++attempt) {
    int64_t n = 0;
    try {
      // Never inside a caller's transaction: a drawn number is never handed out twice.
      n = seq_(prefix, seq::kFixedBucket, nullptr);
    } catch (const std::exception& e) {
      throw errors::Wrap(std::string(prefix) + " code sequence", e);
    }
    char buf[48];
    // The precision argument is needed because a string_view need not end in a null byte. Three
    // digits are a minimum, not a limit: 7 gives CUS-007 and 1234 gives CUS-1234.
    std::snprintf(buf, sizeof buf, "%.*s-%03lld", static_cast<int>(prefix.size()), prefix.data(),
                  static_cast<long long>(n));
    std::string code(buf);
    bool taken = false;
    try {
      // The lookups report a missing row by throwing, so returning normally means the code is
      // taken.
      if (prefix == kCustomerPrefix) {
        store_->CustomerByCode(code);
        taken = true;
      } else if (prefix == kSupplierPrefix) {
        store_->SupplierByCode(code);
        taken = true;
      }
    } catch (const std::exception&) {
      // Not found, or the lookup failed: the insert's unique key decides.
      taken = false;
    }
    if (!taken) return code;
  }
  throw errors::Text("failed to allocate unique " + std::string(prefix) +
                     " code after 100 attempts");
}

// ---- customers ----

ListPage<CustomerRow> Service::ListCustomers(ListFilter f) const {
  NormalisePage(f, kMaxCustomerPerPage);
  auto [rows, total] = store_->ListCustomers(f);
  return {std::move(rows), total, f.page, f.per_page};
}

CustomerRow Service::CustomerByID(int64_t id) const {
  return store_->CustomerByID(id);
}

// All checks run before the code is drawn, so rejected input uses up no number. An insert that
// fails afterwards still does.
CustomerRow Service::CreateCustomer(const CustomerInput& in) const {
  std::string name = Trim(in.name);
  if (name.empty()) Invalid(kMsgNameRequired);
  std::string type = in.customer_type.empty() ? "retail" : in.customer_type;
  if (!KnownCustomerType(type)) Invalid(kMsgBadCustomerType);
  if (in.credit_limit.IsNegative()) Invalid(kMsgNegativeCredit);
  CustomerWrite w = ToWrite(in, std::move(name), std::move(type));
  w.code = NextCode(kCustomerPrefix);
  int64_t id = store_->CreateCustomer(w);
  return RowOf(id, w);
}

// The step holds a reference to log and the this pointer, so it must run before the calling method
// returns. Both callers hand it straight to the store.
TxStep Service::Deactivation(int64_t customer_id, const logger::Logger& log) const {
  return [this, customer_id, &log](database::DBTX& tx) { on_deactivated_(tx, log, customer_id); };
}

CustomerRow Service::UpdateCustomer(int64_t id, const CustomerInput& in,
                                    const logger::Logger& log) const {
  // Loaded first, so an unknown id fails before the input is judged. The row also supplies the old
  // type and the old active flag used below.
  CustomerRow stored = store_->CustomerByID(id);
  std::string name = Trim(in.name);
  if (name.empty()) Invalid(kMsgNameRequired);
  if (!in.customer_type.empty() && !KnownCustomerType(in.customer_type)) {
    Invalid(kMsgBadCustomerType);
  }
  if (in.credit_limit.IsNegative()) Invalid(kMsgNegativeCredit);
  // An empty type keeps the stored one here, whereas on creation it means retail.
  std::string type = in.customer_type.empty() ? stored.customer_type : in.customer_type;
  CustomerWrite w = ToWrite(in, std::move(name), std::move(type));
  w.id = id;
  // Deactivation signs the login user out in the same transaction, so an
  // inactive customer never keeps a working login.
  TxStep also;
  // Only the change from active to inactive gets the step. For any other update it stays empty, so
  // switching a customer back on runs no login hook here.
  if (stored.is_active && !in.is_active) also = Deactivation(id, log);
  store_->UpdateCustomer(w, also);
  // Read back because the write holds no code.
  return store_->CustomerByID(id);
}

void Service::DeleteCustomer(int64_t id, const logger::Logger& log) const {
  // The stamp and the login user's deactivation commit together: a failure
  // leaves the customer live, and repeating the delete does all of it.
  store_->DeleteCustomer(id, Deactivation(id, log));
}

// The password is judged before the customer is looked up, so a short or weak one gives the same
// answer for any id. The length is counted in bytes, not characters.
void Service::ResetCustomerPassword(int64_t customer_id, const std::string& password,
                                    const logger::Logger& log) const {
  if (password.size() < auth::kMinPasswordBytes) Invalid(auth::kMsgPasswordTooShort);
  if (auth::WeakPassword(password)) Invalid(auth::kMsgPasswordWeak);
  LoginUser user;
  try {
    user = store_->CustomerLoginUser(customer_id);
  } catch (const std::exception&) {
    throw errors::Error(ErrNotFound);
  }
  if (!user.is_active) Invalid(kMsgLoginInactive);
  // Hashing is deliberately slow work, and doing it before the store call keeps it out of the
  // transaction.
  std::string hash = auth::HashPassword(password);
  // The hook travels with the password write and gets the login user's id, not the customer's.
  const TxStep also = [this, &log, uid = user.user_id](database::DBTX& tx) {
    on_password_reset_(tx, log, uid);
  };
  store_->SetUserPassword(user.user_id, hash, also);
}

// ---- the buyer's own profile ----

ProfileRow Service::MyProfile(int64_t user_id) const {
  // A user without a customer row yields an empty result, which becomes ErrNotFound.
  auto row = store_->CustomerProfileForUser(user_id);
  if (!row) throw errors::Error(ErrNotFound);
  return *row;
}

ProfileRow Service::UpdateMyProfile(int64_t user_id, const ProfileInput& in) const {
  // Trimming serves only to detect a blank name. The name is stored as sent, so " PT Baru " keeps
  // its spaces, and a missing name passes.
  if (in.name && Trim(*in.name).empty()) {
    throw errors::Wrap("validation failed", errors::Text("name tidak boleh kosong"),
                       &ErrValidation);
  }
  ProfileUpdate p;
  p.user_id = user_id;
  p.name = in.name;
  p.contact_person = in.contact_person;
  p.phone = in.phone;
  p.email = in.email;
  p.address = in.address;
  p.city = in.city;
  p.kecamatan = in.kecamatan;
  p.kelurahan = in.kelurahan;
  p.desa = in.desa;
  p.tax_number = in.tax_number;
  p.website = in.website;
  // The two flags carry three meanings. A missing key has present false and keeps the pointer, a
  // null has present true but no id and clears it, and a number sets it.
  p.billing_set = in.billing_address_id.present;
  if (in.billing_address_id.valid) p.billing_address_id = in.billing_address_id.value;
  p.shipping_set = in.shipping_address_id.present;
  if (in.shipping_address_id.valid) p.shipping_address_id = in.shipping_address_id.value;

  ProfileUpdateResult r = store_->UpdateCustomerProfileForUser(p);
  // Checked first, because the ownership flags mean something only once the customer row was
  // found.
  if (!r.customer_found) throw errors::Error(ErrNotFound);
  // Only the buyer's own saved addresses may be chosen.
  if (!r.billing_owned) {
    throw errors::Wrap("validation failed",
                       errors::Text("billing_address_id must be one of your saved addresses"),
                       &ErrValidation);
  }
  if (!r.shipping_owned) {
    throw errors::Wrap("validation failed",
                       errors::Text("shipping_address_id must be one of your saved addresses"),
                       &ErrValidation);
  }
  return MyProfile(user_id);
}

// ---- suppliers ----

ListPage<SupplierRow> Service::ListSuppliers(ListFilter f) const {
  NormalisePage(f, kMaxSupplierPerPage);
  // The filter type is shared with customers, so a customer type left in it is dropped before the
  // supplier query.
  f.customer_type.clear();
  auto [rows, total] = store_->ListSuppliers(f);
  return {std::move(rows), total, f.page, f.per_page};
}

SupplierRow Service::SupplierByID(int64_t id) const {
  return store_->SupplierByID(id);
}

// Taken by value so it can be normalised in place and then moved into the write.
SupplierRow Service::CreateSupplier(SupplierInput in) const {
  NormaliseSupplier(in);
  SupplierWrite w;
  w.values = std::move(in);
  w.code = NextCode(kSupplierPrefix);
  int64_t id = store_->CreateSupplier(w);
  return RowOf(id, w);
}

SupplierRow Service::UpdateSupplier(int64_t id, SupplierInput in) const {
  // Called only for its exception: an unknown id fails before the input is checked. The write
  // carries no code, so the final read supplies the stored one.
  store_->SupplierByID(id);
  NormaliseSupplier(in);
  SupplierWrite w;
  w.id = id;
  w.values = std::move(in);
  store_->UpdateSupplier(w);
  return store_->SupplierByID(id);
}

void Service::DeleteSupplier(int64_t id) const { store_->DeleteSupplier(id); }

}  // namespace partners
