/*
 * Checks deposit requests, fills in their defaults and number, and leaves the storing to the
 * Store. Creation and receipt both end by reading the deposit again through Get, so the caller
 * receives the stored row with its joined names. Receipt checks the status twice, once for an
 * early refusal and once inside the update. The deposit states are derived from stored statuses,
 * with anything not received shown as pending.
 */
#include "internal/deposits/service.hpp"

#include <chrono>
#include <cstdio>

namespace deposits {
namespace {

// Strips ASCII white space at both ends only; text made of nothing else becomes empty.
std::string Trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

Service::Service(std::shared_ptr<Store> store, Sequencer seq, timeutil::BusinessClock loc)
    : store_(std::move(store)), seq_(std::move(seq)), loc_(std::move(loc)) {}

// On 5 March 2025 a counter of 7 gives "WD-20250305-0007". Four digits are a minimum, so 12345 is
// written in full. The fallback keeps the last four digits of the second: 1700000123 gives 0123.
std::string Service::Number(timeutil::TimePoint now) const {
  int64_t counter = 0;
  // A failed draw fails the deposit: a number outside the series is no
  // number of it.
  if (seq_) {
    counter = seq_("wd", now);
  } else {
    // Without a counter: the Unix second; a clash is refused by the number's key.
    counter = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() %
              10000;
  }
  const date::year_month_day today = loc_.LocalDate(now);
  char buf[64];
  std::snprintf(buf, sizeof buf, "WD-%04d%02u%02u-%04lld", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()),
                static_cast<long long>(counter));
  return buf;
}

WarehouseDeposit Service::Create(int64_t acting_user, int64_t warehouse_id,
                                 std::optional<int64_t> driver_id,
                                 const std::vector<int64_t>& payment_ids,
                                 const std::string& deposit_date, std::string_view notes) const {
  if (warehouse_id <= 0) throw errors::Error(ErrWarehouseRequired);
  if (payment_ids.empty()) throw errors::Error(ErrPaymentsRequired);
  NewDeposit d;
  // The driver's name is copied into the deposit, so a later change to the user does not alter it.
  if (driver_id && *driver_id > 0) {
    std::optional<std::string> name = store_->DriverName(*driver_id);
    if (!name) throw errors::Error(ErrDriverRequired);
    d.driver_id = *driver_id;
    d.driver_name = std::move(*name);
  }
  // One instant serves both the default date and the number, so they cannot fall on different days
  // around midnight.
  const timeutil::TimePoint now = loc_.Now();
  d.deposit_date =
      deposit_date.empty() ? timeutil::BusinessClock::FormatDate(loc_.LocalDate(now)) : deposit_date;
  // Drawn after the checks above, so a request they refuse uses up no counter.
  d.deposit_number = Number(now);
  d.warehouse_id = warehouse_id;
  d.notes = Trim(notes);
  // Without a positive user id the creator stays null.
  if (acting_user > 0) d.created_by = acting_user;
  return Get(store_->CreateWithPayments(d, payment_ids));
}

std::vector<UndepositedPayment> Service::UndepositedPayments(const UndepositedFilter& f) const {
  return store_->ListUndepositedPayments(f);
}

Page Service::List(const Filter& f) const {
  Page p;
  p.rows = store_->List(f, p.total);
  p.page = f.page < 1 ? 1 : f.page;
  p.per_page = PerPage(f.per_page);
  return p;
}

WarehouseDeposit Service::Get(int64_t id) const {
  std::optional<WarehouseDeposit> d = store_->GetByID(id);
  if (!d) throw errors::Error(ErrNotFound);
  return std::move(*d);
}

WarehouseDeposit Service::Receive(int64_t id, int64_t user_id) const {
  // Two callers may both read "pending" here; one update then changes a row and the other changes
  // none, which becomes ErrNotPending.
  const std::optional<WarehouseDeposit> d = store_->GetByIDForUpdate(id);
  if (!d) throw errors::Error(ErrNotFound);
  if (d->status != kStatusPending) throw errors::Error(ErrNotPending);
  // The status test in the update decides between concurrent receipts.
  if (store_->UpdateReceived(id, user_id, loc_.Now()) == 0) throw errors::Error(ErrNotPending);
  return Get(id);
}

std::map<int64_t, std::string> Service::DepositStates(const std::vector<int64_t>& ids) const {
  // A failed read is the caller's failure: never every deposit pending.
  const std::map<int64_t, std::string> stored = store_->Statuses(ids);
  std::map<int64_t, std::string> out;
  // An id without a stored deposit still gets an entry, as pending; a repeated id keeps its single
  // entry.
  for (const int64_t id : ids) {
    const auto it = stored.find(id);
    out.emplace(id, (it != stored.end() && it->second == kStatusReceived) ? kStateReceived
                                                                          : kStatePending);
  }
  return out;
}

std::string_view Service::DepositState(std::optional<int64_t> deposit_id) const {
  if (!deposit_id) return kStateNotDeposited;
  // The at() finds its key because DepositStates answers every id it is given. Constants are
  // returned, since a view into the temporary map would dangle.
  if (DepositStates({*deposit_id}).at(*deposit_id) == kStateReceived) return kStateReceived;
  return kStatePending;
}

}  // namespace deposits
