#pragma once
// Error values of the database layer. A statement the server rejects becomes a
// PgError that keeps SQLSTATE, constraint, table and column for the shared
// mapping of database errors to answers.
#include <string>
#include <string_view>

#include "pkg/database/sqlstate.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/logger/outage.hpp"

namespace database {

// The server rejected a statement (PgError carries the details).
inline const errors::Kind ErrPg{"postgres error"};
// QueryRow found nothing.
inline const errors::Kind ErrNoRows{"no rows in result set"};
// The server could not be reached or the connection broke; the text is libpq's.
inline const errors::Kind ErrConnection{"database: connection failed"};
// No connection became free within the acquire time-out.
inline const errors::Kind ErrPoolTimeout{"database: timed out waiting for a free connection"};
// The pool was closed.
inline const errors::Kind ErrPoolClosed{"database: pool is closed"};
// A statement or Commit on a transaction that already ended.
inline const errors::Kind ErrTxDone{
    "database: transaction has already been committed or rolled back"};
// A statement on a Conn that was already given back.
inline const errors::Kind ErrConnReleased{"database: connection already released"};
// Commit of a transaction the server had already aborted.
inline const errors::Kind ErrTxRollback{"database: commit unexpectedly resulted in rollback"};
// A column value could not be read as the requested type (or was NULL).
inline const errors::Kind ErrScan{"database: cannot scan value"};

// The database could not be reached for the statement: its connection broke
// (a session ended by the server's shutdown or by an administrator, class 08
// and 57P01-57P03, or one left on a host that turned read-only in a switch),
// no connection came free in time, or the pool is closed. Not a statement's
// own failure, so reading again some other way would only wait again; an
// answer says so with 503 and Retry-After.
bool Unreachable(const std::exception& e);

// The process's outages of its database, as the log tells them
// ("database_unavailable", "database_available").
logger::Outage& Availability();

struct PgErrorFields {
  std::string severity;  // "ERROR", "FATAL", ...
  std::string code;      // SQLSTATE
  std::string message;
  std::string detail;
  std::string hint;
  std::string schema;
  std::string table;
  std::string column;
  std::string constraint;
};

// what() reads "ERROR: <message> (SQLSTATE <code>)".
class PgError : public errors::Error {
 public:
  explicit PgError(PgErrorFields fields);

  const std::string& Severity() const noexcept { return f_.severity; }
  const std::string& Code() const noexcept { return f_.code; }
  const std::string& PgMessage() const noexcept { return f_.message; }
  const std::string& Detail() const noexcept { return f_.detail; }
  const std::string& Hint() const noexcept { return f_.hint; }
  const std::string& Schema() const noexcept { return f_.schema; }
  const std::string& Table() const noexcept { return f_.table; }
  const std::string& Column() const noexcept { return f_.column; }
  const std::string& Constraint() const noexcept { return f_.constraint; }

  errors::ErrorPtr Clone() const override;

 private:
  PgErrorFields f_;
};

// The PgError in the chain of e, or nullptr.
const PgError* AsPgError(const std::exception& e);
// True when e carries a PgError with this SQLSTATE.
bool HasCode(const std::exception& e, std::string_view code);
// True when e carries a PgError that names this constraint (a key, a check,
// or a trigger's refusal raised USING CONSTRAINT).
bool HasConstraint(const std::exception& e, std::string_view constraint);

}  // namespace database
