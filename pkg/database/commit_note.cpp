#include "pkg/database/commit_note.hpp"

#include <mutex>
#include <unordered_map>

#include "pkg/fiber/fiber.hpp"

namespace database {
namespace {

// Keyed by fiber::Self(): requests of one loop interleave on one thread, so a
// thread_local would mix them up.
std::mutex notes_mu;
std::unordered_map<const void*, CommitNote*>& Notes() {
  static auto* notes = new std::unordered_map<const void*, CommitNote*>();
  return *notes;
}

}  // namespace

CommitNote::CommitNote(std::string_view sql, std::vector<Param> params, std::string constraint)
    : sql_(sql), params_(std::move(params)), constraint_(std::move(constraint)),
      owner_(fiber::Self()) {
  std::lock_guard lk(notes_mu);
  Notes()[owner_] = this;
}

CommitNote::~CommitNote() {
  std::lock_guard lk(notes_mu);
  auto it = Notes().find(owner_);
  if (it != Notes().end() && it->second == this) Notes().erase(it);
}

CommitNote* PendingCommitNote() {
  std::lock_guard lk(notes_mu);
  if (Notes().empty()) return nullptr;
  auto it = Notes().find(fiber::Self());
  if (it == Notes().end() || it->second->Written() || it->second->Refused()) return nullptr;
  return it->second;
}

}  // namespace database
