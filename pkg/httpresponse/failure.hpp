#pragma once
// Telling a failed read from a domain's own verdict on it.
#include <exception>

namespace httpresponse {

// An infrastructure failure (IsInfrastructureFailure) or a statement the
// database refused: a read that failed, as against a domain's own verdict on
// it (not found, say).
bool IsDatabaseFailure(const std::exception& err);

}  // namespace httpresponse
