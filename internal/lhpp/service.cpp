/*
 * Puts dispatched delivery orders on their drivers' sheets and gives sheet edits their retry loop
 * and row locks. Grouper works wholly on the transaction it is handed: it looks up the membership,
 * then either moves the sheet to the new driver or draws a number and inserts sheet, item and
 * history. LockForMutation takes rows in a fixed order, and WithMutationRetry reruns an edit that
 * failed on a conflict with another transaction. Its pauses go through pause_, which is
 * SleepUnlessStopped unless WithPause replaced it.
 */
#include "internal/lhpp/service.hpp"

#include "pkg/database/retry.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "pkg/database/pgerror.hpp"
#include "pkg/seq/seq.hpp"
#include "pkg/timeutil/timeutil.hpp"
#include "pkg/fiber/fiber.hpp"

namespace lhpp {
namespace {

constexpr std::string_view kCounterKey = "LHPP";
constexpr std::string_view kReasonDispatch = "dispatch";
constexpr std::string_view kReasonRedispatch = "re-dispatch";
// Must match the constraint's name in the schema: under any other name Grouper would throw the
// duplicate instead of returning quietly.
constexpr std::string_view kMembershipUnique = "lhpp_group_items_do_unique";

}  // namespace

// Both the code and the constraint are compared, because a duplicate on another constraint is also
// a unique violation and must still reach the caller.
bool IsMembershipConflict(const errors::Error& e) {
  const auto* pg = errors::As<database::PgError>(e);
  return pg != nullptr && pg->Code() == database::kUniqueViolation &&
         pg->Constraint() == kMembershipUnique;
}

bool SleepUnlessStopped(std::chrono::milliseconds d, const std::stop_token& stop) {
  if (fiber::InCoroutine()) {
    // Suspended in slices, so that a stop is noticed soon.
    const auto until = std::chrono::steady_clock::now() + d;
    for (auto now = std::chrono::steady_clock::now(); now < until && !stop.stop_requested();
         now = std::chrono::steady_clock::now()) {
      // A 25 ms wait becomes slices of 10, 10 and at most 5 ms. Rounding the rest up keeps a
      // remainder below 1 ms from becoming a zero sleep that spins.
      fiber::Sleep(std::min<std::chrono::milliseconds>(
          std::chrono::milliseconds(10),
          std::chrono::ceil<std::chrono::milliseconds>(until - now)));
    }
    return !stop.stop_requested();
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Nothing notifies cv and the predicate is always false, so only the timeout or the stop token
  // ends the wait; a spurious wake-up does not.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

Service::Service(std::shared_ptr<Repository> repo, Seq seq, Ports ports)
    : repo_(std::move(repo)),
      seq_(std::move(seq)),
      pause_(SleepUnlessStopped),
      pay_(std::move(ports.pay)),
      deposits_(std::move(ports.deposits)),
      employees_(std::move(ports.employees)) {
  // Tests the members, since the functions in ports have been moved out by now.
  if (!pay_ || !employees_) {
    throw std::invalid_argument("lhpp: the invoice payer and the employee lookup are required");
  }
}

Service& Service::WithPause(Pause pause) {
  pause_ = std::move(pause);
  return *this;
}

date::year_month_day ParseGroupDate(std::string_view text) {
  auto day = timeutil::BusinessClock::ParseDate(text);
  if (!day) {
    std::string msg = std::string(ErrBadGroupDate.text) + " \"" + std::string(text) +
                      "\": not a calendar date written YYYY-MM-DD";
    throw errors::WithText(ErrBadGroupDate, std::move(msg));
  }
  return *day;
}

std::vector<int64_t> UniqueSortedIDs(std::vector<int64_t> ids) {
  std::erase(ids, 0);
  // Sorted first because std::unique only drops neighbours: {7, 0, 3, 7} becomes {3, 7}.
  // LockForMutation relies on this order for its locks.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

void WriteHistory(Queries& q, const HistoryEntry& h) { q.InsertGroupHistory(h); }

bool IsRetryable(const std::exception& err) { return database::Retryable(err); }

std::string Service::NextLHPPNumber(database::DBTX& db, date::year_month_day sheet_date) const {
  const int64_t counter = seq_(kCounterKey, seq::MonthStart(sheet_date), &db);
  return seq::MonthlyNumber(kCounterKey, sheet_date, counter);
}

void Service::Grouper(database::DBTX& db, int64_t driver_id, int64_t delivery_order_id,
                      std::string_view do_date) const {
  // Ahead of the date check, so a call without a driver passes even with an unreadable date.
  if (driver_id <= 0) return;
  // Before the lookup, so that a bad date fails a re-dispatch too.
  const date::year_month_day sheet_date = ParseGroupDate(do_date);
  Queries q(db);
  if (const auto current = q.GroupItemDOIDs(delivery_order_id)) {
    // A re-dispatch: the sheet follows the driver when it holds this order alone.
    const auto group = q.GetGroup(*current);
    if (!group) throw errors::Error(ErrGroupNotFound);
    if (group->driver_id == driver_id) return;
    // The count includes this order itself, so 1 means it is alone on the sheet.
    if (q.CountGroupItems(group->id) > 1) throw errors::Error(ErrSharedGroup);
    q.UpdateGroupDriver(group->id, driver_id);
    // group was read before the update, so its driver_id is still the former driver.
    WriteHistory(q, {.delivery_order_id = delivery_order_id,
                     .action = kActionDriverChanged,
                     .from_group_id = group->id,
                     .to_group_id = group->id,
                     .from_driver_id = group->driver_id,
                     .to_driver_id = driver_id,
                     .reason = kReasonRedispatch});
    return;
  }
  // Drawn only here, so a re-dispatch uses up no number.
  const std::string number = NextLHPPNumber(db, sheet_date);
  const int64_t group_id = q.InsertGroup(number, driver_id, sheet_date, 0);
  try {
    q.InsertGroupItem(group_id, delivery_order_id, 0);
  } catch (const errors::Error& e) {
    // Filed meanwhile: nothing more to write. The failed statement has spoilt
    // the transaction all the same, so the caller cannot commit.
    if (IsMembershipConflict(e)) return;
    throw;
  }
  WriteHistory(q, {.delivery_order_id = delivery_order_id,
                   .action = kActionCreated,
                   .to_group_id = group_id,
                   .to_driver_id = driver_id,
                   .reason = kReasonDispatch});
}

void Service::LockSheetOf(database::DBTX& db, int64_t delivery_order_id) const {
  Queries q(db);
  if (const auto sheet = q.GroupItemDOIDs(delivery_order_id)) q.GetGroupsForUpdate({*sheet});
}

// op runs from its start on each attempt, so it must not build on anything an earlier attempt left
// behind.
void Service::WithMutationRetry(const std::stop_token& stop,
                                const std::function<void()>& op) const {
  // The house runner, with this frame's even steps and the request's stop.
  database::TxRunner runner(database::RetryPolicy{
      .attempts = kMutationAttempts,
      .backoff = [](int run, uint32_t) { return kRetryStep * (run - 1); },
      .sleep = [&](std::chrono::milliseconds d) { return pause_(d, stop); },
      .on_retry = [](std::string_view, int, const std::string&) {},
  });
  try {
    runner.Retry("lhpp edit", op);
  } catch (const errors::Error& e) {
    if (errors::Is(e, database::ErrRetryStopped)) throw errors::Error(ErrCancelled);
    // A conflict that got through is the last run's.
    if (IsRetryable(e)) throw errors::Error(ErrBusy);
    throw;
  }
}

LockedGroups Service::LockForMutation(Queries& q, const std::vector<int64_t>& group_ids) const {
  LockedGroups out;
  out.ids = UniqueSortedIDs(group_ids);
  if (out.ids.empty()) throw errors::Error(ErrGroupNotFound);
  // Read unlocked, then lock in the order every writer follows: delivery
  // orders first, then sheets, each by ascending id.
  const std::vector<int64_t> members = q.GroupMemberDOIDs(out.ids);
  if (!members.empty()) {
    const std::vector<LockedDO> locked = q.LockDeliveryOrdersForUpdate(members);
    // Fewer rows than ids means a member order vanished after the unlocked read.
    if (locked.size() < members.size()) throw errors::Error(ErrDONotInGroup);
    for (const LockedDO& d : locked) out.do_dates[d.id] = d.do_date;
  }
  const std::vector<LockedGroup> groups = q.GetGroupsForUpdate(out.ids);
  if (groups.size() != out.ids.size()) throw errors::Error(ErrGroupNotFound);
  for (const LockedGroup& g : groups) out.groups[g.id] = g;
  // The membership as it stands now that the locks are granted.
  for (const int64_t do_id : members) {
    // An order moved meanwhile is listed under its new sheet, even one outside out.ids; an order
    // now on no sheet is left out.
    if (const auto group = q.GroupItemDOIDs(do_id)) out.members[*group].push_back(do_id);
  }
  return out;
}

}  // namespace lhpp
