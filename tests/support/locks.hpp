#pragma once
// Making a race deterministic: a test holds a row in its own transaction,
// sends the request under test, and waits here until that request's
// statement waits for the row.
namespace database {
class DBTX;
}

namespace testdb {

// Waits (up to about 10 s) until some session of the handle's database waits
// for a lock.
bool SomeoneWaitsForALock(database::DBTX& db);

}  // namespace testdb
