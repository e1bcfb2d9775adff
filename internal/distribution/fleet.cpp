// Vehicles and driver accounts.
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <string>

#include "internal/auth/hashpool.hpp"
#include "internal/auth/password.hpp"
#include "internal/distribution/service.hpp"
#include "internal/sales/text.hpp"
#include "pkg/paging/paging.hpp"

namespace distribution {
namespace {

constexpr paging::Rules kFleetListPaging{.default_per_page = 20, .max_per_page = 100};

// Driver accounts get addresses under a reserved name that is never
// delivered to, so nothing mailed to them leaves the system.
constexpr std::string_view kDriverEmailDomain = "drivers.invalid";
constexpr size_t kDriverSecretBytes = 24;

// The secret of a new driver account: random bytes that are hashed and never
// kept. Written as hex, since bcrypt stops at a NUL byte.
std::string DriverSecret() {
  std::array<unsigned char, kDriverSecretBytes> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    throw errors::Text("driver account: random source failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

}  // namespace

Service& Service::WithLHPPGrouper(LHPPGrouper grouper) {
  lhpp_grouper_ = std::move(grouper);
  return *this;
}

Service& Service::WithPasswordHasher(std::shared_ptr<const auth::PasswordHasher> hasher) {
  hasher_ = std::move(hasher);
  return *this;
}

Vehicle Service::CreateVehicle(const VehicleInput& in) const {
  if (sales::TrimSpace(in.plate_number).empty()) throw errors::Error(ErrPlateNumberRequired);
  if (sales::TrimSpace(in.vehicle_name).empty()) throw errors::Error(ErrVehicleNameRequired);
  // Stored exactly as sent: plates compare with their case and blanks.
  Vehicle v;
  v.plate_number = in.plate_number;
  v.vehicle_name = in.vehicle_name;
  v.vehicle_type = in.vehicle_type;
  v.capacity_weight = in.capacity_weight;
  v.capacity_volume = in.capacity_volume;
  v.is_active = in.is_active.value_or(true);
  std::unique_ptr<database::Tx> tx = store_->Begin();
  const CreatedRow row = store_->CreateFleet(*tx, v);
  tx->Commit();
  v.id = row.id;
  v.created_at = row.created_at;
  v.updated_at = row.updated_at;
  return v;
}

Vehicle Service::GetVehicle(int64_t id) const {
  auto v = store_->FleetByID(store_->Pool(), id);
  if (!v) throw errors::Error(ErrNotFound);
  return std::move(*v);
}

FleetPage Service::ListFleet(FleetFilter f) const {
  const paging::Page p = paging::Normalize(f.page, f.per_page, kFleetListPaging);
  f.page = p.page;
  f.per_page = p.per_page;
  FleetPage out;
  out.page = p.page;
  out.per_page = p.per_page;
  out.rows = store_->ListFleet(store_->Pool(), f);
  out.total = store_->CountFleet(store_->Pool(), f);
  return out;
}

std::vector<DriverOption> Service::ListDrivers() const {
  return store_->ListActiveUsersForDriverPicker(store_->Pool());
}

DriverOption Service::CreateDriver(std::string_view name) const {
  const std::string trimmed(sales::TrimSpace(name));
  if (trimmed.empty()) throw errors::Error(ErrNameRequired);
  const std::string secret = DriverSecret();
  const std::string hash = hasher_ ? hasher_->Hash(secret) : auth::HashPassword(secret);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::string email =
      "driver." + std::to_string(nanos) + "@" + std::string(kDriverEmailDomain);
  // In a transaction: the request's idempotency record commits with the account.
  std::unique_ptr<database::Tx> tx = store_->Begin();
  DriverOption out = store_->CreateDriverUser(*tx, trimmed, email, hash);
  tx->Commit();
  return out;
}

}  // namespace distribution
