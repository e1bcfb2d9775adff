#pragma once
// A port hands on an error of another domain that its requester does not
// know as a failure of the requester's own: the same text and causes, so it
// is answered as the requester answers any failure of its own, but none of
// the other domain's answers (errors::WithoutAnswers).
#include "pkg/errors/errors.hpp"

namespace app {

template <class F>
auto AsOwnFailure(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const errors::Error& e) {
    if (errors::AnsweredKind(e) == nullptr) throw;
    throw errors::Error(nullptr, e.Message(), errors::WithoutAnswers(e));
  }
}

}  // namespace app
