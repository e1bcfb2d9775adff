#pragma once
// The phases of a write transaction. Every write checks what it may do, locks
// the rows it will change, draws its document numbers, then writes: a counter
// stays locked from its draw to the commit, so a row locked after a draw makes
// a cycle with any writer that holds that row and waits for the counter. A Tx
// carries its phase; a number draw moves it on, and a row lock asked for once
// a number is drawn is refused (ErrLockAfterDraw) by the lock helper itself,
// whether or not a second writer is there to close the cycle.
#include <cstdint>

#include "pkg/errors/errors.hpp"

namespace database {

enum class Phase : uint8_t { kCheck, kLock, kDraw, kWrite };

// A row lock asked for after a document number was drawn in the same transaction.
inline const errors::Kind ErrLockAfterDraw{
    "database: a row locked after a document number was drawn (lock rows first, draw numbers "
    "last)"};

}  // namespace database
