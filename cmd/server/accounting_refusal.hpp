#pragma once
// Journals posted on another subsystem's transaction: accounting's refusals
// (a locked month, say) keep the database error they came from as their
// cause, while the requester answers them by their own text, so the cause is
// left out. Database errors accounting did not recognise pass as they are.
#include "pkg/database/pgerror.hpp"
#include "pkg/errors/errors.hpp"

namespace app {

template <class F>
auto AsAccountingRefusal(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const errors::Error& e) {
    if (e.KindOf() == nullptr || dynamic_cast<const database::PgError*>(&e) != nullptr) throw;
    throw errors::Error(e.KindOf(), e.Message());
  }
}

}  // namespace app
