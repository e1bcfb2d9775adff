#pragma once
// The ports from accounting. Accounting's values carry accounting's answers,
// and a requester answers a refusal of its journal as it always has, so no
// value of accounting's crosses (see also own_failure.hpp).
#include "pkg/database/pgerror.hpp"
#include "pkg/errors/errors.hpp"

namespace app {

// Journals posted on another subsystem's transaction: accounting's refusals
// (a locked month, say) keep the database error they came from as their
// cause, while the requester answers them by their own text, so the cause is
// left out: it becomes a value of the requester's own (`as`), or, given none,
// a failure of the requester's own that it answers as any other. Database
// errors accounting did not recognise pass as they are.
template <class F>
auto AsAccountingRefusal(F&& f, const errors::Kind* as = nullptr) -> decltype(f()) {
  try {
    return f();
  } catch (const errors::Error& e) {
    if (e.KindOf() == nullptr || dynamic_cast<const database::PgError*>(&e) != nullptr) throw;
    throw errors::Error(as, e.Message());
  }
}

}  // namespace app
