// The sheet edits: merge, split, void, driver change and assignment, each in
// the retry frame with its sheets locked (member delivery orders first), and
// the history read.
#include <algorithm>

#include "internal/lhpp/service.hpp"

namespace lhpp {
namespace {

// The first locked sheet, by ascending id, that is no longer active ends the edit.
void RequireActive(const LockedGroups& locked) {
  // LockForMutation has already read these statuses under the sheet locks, so a sheet that passes
  // here cannot be voided by another edit before this one commits.
  for (const auto& [id, g] : locked.groups) {
    if (g.status != kStatusActive) throw errors::New(ErrVoided);
  }
}

// A sheet without delivery orders has no entry in the map, so the shared empty list stands in for
// it. Otherwise the reference points into `locked`, which must outlive it.
const std::vector<int64_t>& Members(const LockedGroups& locked, int64_t group_id) {
  static const std::vector<int64_t> kNone;
  const auto it = locked.members.find(group_id);
  return it == locked.members.end() ? kNone : it->second;
}

// Voids those of the sheets that hold no delivery order any more.
void VoidEmptied(Queries& q, const std::vector<int64_t>& group_ids, int64_t actor) {
  // Starts from every id and strikes out those counted above zero, so a sheet for which the count
  // returns no row is voided as well. With {4, 7} and one row saying 7 holds two orders, only 4 is
  // voided.
  std::vector<int64_t> empty = group_ids;
  for (const GroupCount& c : q.CountGroupItemsInGroups(group_ids)) {
    if (c.do_count > 0) std::erase(empty, c.group_id);
  }
  if (!empty.empty()) q.VoidGroups(empty, actor);
}

}  // namespace

// A `target` of 0 picks the lowest id: {9, 4, 4} becomes {4, 9}, so 4 receives the orders of 9.
// The id lists are worked out before the retry frame and only read inside it, so a repeated
// attempt starts from the same input.
GroupView Service::Merge(const std::stop_token& stop, const std::vector<int64_t>& group_ids,
                         int64_t target, std::string_view reason, int64_t actor) const {
  // Repeats must go before the count, or {5, 5} would pass as two sheets.
  const std::vector<int64_t> ids = UniqueSortedIDs(group_ids);
  if (ids.size() < 2) throw errors::New(ErrMergeTooFew);
  const int64_t to = target != 0 ? target : ids.front();
  if (!std::binary_search(ids.begin(), ids.end(), to)) throw errors::New(ErrMergeTarget);
  std::vector<int64_t> sources = ids;
  std::erase(sources, to);
  WithMutationRetry(stop, [&] {
    auto tx = repo_->Begin();
    Queries q(*tx);
    // The target is locked along with the sources. Missing sheets are refused in this step, which
    // is why the at() below finds its entry.
    const LockedGroups locked = LockForMutation(q, ids);
    RequireActive(locked);
    const int64_t driver = locked.groups.at(to).driver_id;
    for (const auto& [id, g] : locked.groups) {
      if (g.driver_id != driver) throw errors::New(ErrMergeDrivers);
    }
    // Only a membership conflict is translated. Anything else is rethrown unchanged, so the retry
    // frame can still recognise a deadlock or serialization failure.
    try {
      q.MoveGroupItems(sources, to, actor);
    } catch (const errors::Error& e) {
      if (IsMembershipConflict(e)) throw errors::New(ErrDOElsewhere);
      throw;
    }
    bool moved = false;
    // `locked` still holds the membership from before the move, which is the only record here of
    // the sheet each order came from.
    for (const int64_t source : sources) {
      for (const int64_t do_id : Members(locked, source)) {
        moved = true;
        WriteHistory(q, {.delivery_order_id = do_id,
                         .action = kActionMerged,
                         .from_group_id = source,
                         .to_group_id = to,
                         .from_driver_id = driver,
                         .to_driver_id = driver,
                         .reason = reason,
                         .changed_by = actor});
      }
    }
    // Sources that were all empty end here, before the commit and before they could be voided.
    if (!moved) throw errors::New(ErrMergeNothing);
    VoidEmptied(q, sources, actor);
    tx->Commit();
  });
  return Get(to);
}

// Moves the chosen orders to a new sheet with the same driver, dated by the earliest of their
// delivery dates. One order that is not on the source refuses the whole split, before anything is
// written.
GroupView Service::Split(const std::stop_token& stop, int64_t group_id,
                         const std::vector<int64_t>& do_ids, std::string_view reason,
                         int64_t actor) const {
  const std::vector<int64_t> wanted = UniqueSortedIDs(do_ids);
  if (wanted.empty()) throw errors::New(ErrSplitNothing);
  // Declared outside the frame because Get needs it after the commit; a repeated attempt
  // overwrites it with the id of its own new sheet.
  int64_t created = 0;
  WithMutationRetry(stop, [&] {
    auto tx = repo_->Begin();
    Queries q(*tx);
    const LockedGroups locked = LockForMutation(q, {group_id});
    RequireActive(locked);
    const std::vector<int64_t>& members = Members(locked, group_id);
    std::string earliest;
    for (const int64_t do_id : wanted) {
      if (!std::binary_search(members.begin(), members.end(), do_id)) {
        throw errors::New(ErrDONotInGroup);
      }
      const std::string& d = locked.do_dates.at(do_id);
      // The dates are year-first, zero-padded text, so comparing strings compares days:
      // "2026-03-31" sorts before "2026-04-01". An empty `earliest` means none has been seen yet.
      if (earliest.empty() || d < earliest) earliest = d;
    }
    const date::year_month_day day = ParseGroupDate(earliest);
    const LockedGroup& source = locked.groups.at(group_id);
    const std::string number = NextLHPPNumber(*tx, day);
    created = q.InsertGroup(number, source.driver_id, day, actor);
    q.MoveGroupItemsByDO(wanted, created, actor);
    for (const int64_t do_id : wanted) {
      WriteHistory(q, {.delivery_order_id = do_id,
                       .action = kActionSplit,
                       .from_group_id = group_id,
                       .to_group_id = created,
                       .from_driver_id = source.driver_id,
                       .to_driver_id = source.driver_id,
                       .reason = reason,
                       .changed_by = actor});
    }
    // Splitting off every order leaves the source empty, so it is voided in the same transaction.
    VoidEmptied(q, {group_id}, actor);
    tx->Commit();
  });
  return Get(created);
}

void Service::Void(const std::stop_token& stop, int64_t group_id, std::string_view reason,
                   int64_t actor) const {
  WithMutationRetry(stop, [&] {
    auto tx = repo_->Begin();
    Queries q(*tx);
    const LockedGroups locked = LockForMutation(q, {group_id});
    RequireActive(locked);
    // Read before the items are deleted; the history below is written from this list.
    const std::vector<int64_t>& members = Members(locked, group_id);
    if (members.empty()) throw errors::New(ErrNoMembers);
    q.DeleteGroupItems({group_id});
    q.VoidGroups({group_id}, actor);
    const int64_t driver = locked.groups.at(group_id).driver_id;
    for (const int64_t do_id : members) {
      // No target sheet or driver is set, and WriteHistory stores such zeros as null.
      WriteHistory(q, {.delivery_order_id = do_id,
                       .action = kActionVoided,
                       .from_group_id = group_id,
                       .from_driver_id = driver,
                       .reason = reason,
                       .changed_by = actor});
    }
    tx->Commit();
  });
}

// Works only on a sheet with at most one delivery order, since a new driver would otherwise apply
// to the others too. An empty sheet changes driver without a history row, as each row names an
// order.
GroupView Service::ChangeDriver(const std::stop_token& stop, int64_t group_id, int64_t driver_id,
                                std::string_view reason, int64_t actor) const {
  if (driver_id <= 0) throw errors::New(ErrDriverRequired);
  std::optional<GroupView> unchanged;
  WithMutationRetry(stop, [&] {
    // An earlier attempt may have filled this in and then failed to commit. Without the reset, a
    // later attempt that does write would still answer with the old view.
    unchanged.reset();
    auto tx = repo_->Begin();
    Queries q(*tx);
    const LockedGroups locked = LockForMutation(q, {group_id});
    RequireActive(locked);
    const std::vector<int64_t>& members = Members(locked, group_id);
    if (members.size() > 1) throw errors::New(ErrManyMembers);
    const LockedGroup& g = locked.groups.at(group_id);
    if (g.driver_id == driver_id) {
      // Nothing to write: the stored sheet's bare identity answers.
      GroupView same;
      same.id = g.id;
      same.lhpp_number = g.lhpp_number;
      same.driver_id = g.driver_id;
      same.group_status = g.status;
      unchanged = std::move(same);
      tx->Commit();
      return;
    }
    q.UpdateGroupDriver(group_id, driver_id);
    if (members.size() == 1) {
      WriteHistory(q, {.delivery_order_id = members.front(),
                       .action = kActionDriverChanged,
                       .from_group_id = group_id,
                       .to_group_id = group_id,
                       .from_driver_id = g.driver_id,
                       .to_driver_id = driver_id,
                       .reason = reason,
                       .changed_by = actor});
    }
    tx->Commit();
  });
  if (unchanged) return *unchanged;
  return Get(group_id);
}

// Sets the sheet's assignee, or clears it when none is given, by passing 0. The assignee is
// checked anew on each attempt, before the transaction opens.
GroupView Service::Assign(const std::stop_token& stop, int64_t group_id,
                          std::optional<int64_t> assignee, std::string_view reason,
                          int64_t actor) const {
  WithMutationRetry(stop, [&] {
    if (assignee) {
      // Read on the pool, outside the edit's transaction.
      Queries pool(repo_->Pool());
      if (!pool.AssigneeExists(*assignee)) {
        // The text names the rejected assignee, while the wrapped ErrGroupNotFound keeps the error
        // recognisable as that kind.
        throw errors::Error(nullptr,
                            std::string(ErrGroupNotFound.text) + ": penerima " +
                                std::to_string(*assignee) + " bukan user aktif",
                            errors::New(ErrGroupNotFound).Clone());
      }
    }
    auto tx = repo_->Begin();
    Queries q(*tx);
    const LockedGroups locked = LockForMutation(q, {group_id});
    RequireActive(locked);
    // An update that touches no row is reported as a voided sheet.
    if (q.AssignGroup(group_id, assignee.value_or(0)) == 0) throw errors::New(ErrVoided);
    for (const int64_t do_id : Members(locked, group_id)) {
      // The assignee goes into the driver column of the history, with no previous one recorded; a
      // cleared assignment leaves both driver fields at zero.
      WriteHistory(q, {.delivery_order_id = do_id,
                       .action = kActionAssigned,
                       .from_group_id = group_id,
                       .to_group_id = group_id,
                       .to_driver_id = assignee.value_or(0),
                       .reason = reason,
                       .changed_by = actor});
    }
    tx->Commit();
  });
  return Get(group_id);
}

std::vector<HistoryRow> Service::History(int64_t group_id) const {
  Queries q(repo_->Pool());
  return q.GroupHistory(group_id);
}

}  // namespace lhpp
