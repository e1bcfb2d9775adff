/*
 * Gives a caught exception its sales meaning while keeping its text and any unanswered failure
 * beneath it; FromPort tries the shift refusal first and recasts only errors that some kind
 * already answers.
 */
#include "internal/sales/errors.hpp"

#include "pkg/database/pgerror.hpp"

namespace sales {

std::optional<errors::Error> ShiftRefusal(const std::exception& err) {
  if (!database::HasConstraint(err, kShiftOpenConstraint)) return std::nullopt;
  return errors::Error(&ErrShiftClosed, err.what(), errors::Capture(err));
}

errors::Error Recast(const std::exception& err, const errors::Kind& kind) {
  const auto* chain = dynamic_cast<const errors::Error*>(&err);
  if (chain == nullptr) return {&kind, err.what()};
  // What lies below the innermost answered layer; none when that layer is
  // the last.
  errors::ErrorPtr unanswered = errors::Capture(err);
  for (const errors::Error* e = chain; e != nullptr; e = e->Cause().get()) {
    // There is no break: a deeper answered layer overwrites a shallower one's cause, so only what
    // lies under the innermost one is kept.
    if (e->KindOf() != nullptr && e->KindOf()->answer.status != 0) unanswered = e->Cause();
  }
  if (unanswered == nullptr) return {&kind, err.what()};
  return {&kind, err.what(), std::move(unanswered)};
}

}  // namespace sales
