#pragma once
// Whole-period reads over the large tables, in one read-only transaction
// without JIT: their plans look costly enough to compile, and the compiling
// takes longer than the reading.
#include <memory>

#include "pkg/database/database.hpp"

namespace database {

inline std::unique_ptr<Tx> BeginWithoutJIT(Pool& pool) {
  auto tx = pool.Begin({Isolation::kDefault, /*read_only=*/true});
  tx->Exec("SET LOCAL jit = off");
  return tx;
}

template <class F>
auto ReadWithoutJIT(Pool& pool, F&& read) {
  return pool.WithTx(
      [&](Tx& tx) {
        tx.Exec("SET LOCAL jit = off");
        return read(tx);
      },
      TxOptions{Isolation::kDefault, /*read_only=*/true});
}

}  // namespace database
