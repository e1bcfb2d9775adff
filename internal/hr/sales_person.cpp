/*
 * Finds the employee record behind a user id by trying sources in a fixed order and stopping at
 * the first hit. Both entry points start with the link held in the store and go on to an e-mail
 * match when a pool is given. SalesPersonOf may then write: it stores the link it found, or
 * inserts an employee built from the user's row. EmployeeOfUser stops after the match and changes
 * nothing. The helpers return no value for "not found here", which moves the search on, while
 * failed reads are thrown.
 */
#include "internal/hr/sales_person.hpp"

#include <boost/describe/class.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/hr/errors.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/logger/caught.hpp"

namespace hr {
namespace {


// Ordering by id makes the choice repeatable when several live employees share the address.
constexpr std::string_view kEmployeeByUserEmail =
    "SELECT e.id FROM employees e "
    "JOIN users u ON lower(trim(e.email)) = lower(trim(u.email)) "
    "WHERE u.id = $1 AND e.deleted_at IS NULL ORDER BY e.id LIMIT 1";

// Compares the addresses without trimming, so a stray space that the query above ignores prevents
// a match here.
constexpr std::string_view kEmployeeByEmail =
    "SELECT e.id FROM employees e JOIN users u ON lower(u.email) = lower(e.email) "
    "WHERE u.id = $1 AND e.deleted_at IS NULL ORDER BY e.id LIMIT 1";

// Only fills an empty link, so two lookups can never move one once set.
constexpr std::string_view kLinkEmployee =
    "UPDATE employees SET user_id = $1 WHERE id = $2 AND user_id IS NULL";

constexpr std::string_view kUserForEmployee =
    "SELECT name, email, role, is_active FROM users WHERE id = $1";

// There is no ON CONFLICT clause, so a taken number surfaces as a unique violation, which
// CreateFromUser relies on.
constexpr std::string_view kCreateSalesEmployee =
    "INSERT INTO employees (employee_number, user_id, name, email, department, position, "
    "employment_type, job_level, basic_salary, is_active, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, 'sales', $5, 'permanent', 'staff', 0, $6, now(), now()) "
    "RETURNING id";

struct UserForEmployee {
  std::string name;
  std::string email;
  std::string role;
  bool is_active = false;
};
// Code that walks the struct through Boost.Describe sees only the members listed here, so a new
// field must be added to this list too.
BOOST_DESCRIBE_STRUCT(UserForEmployee, (), (name, email, role, is_active))

std::string SalesEmployeeNumber(int64_t user_id) {
  // Pads to four digits and never cuts: user 7 gives EMP-SALES-0007, user 12345 gives
  // EMP-SALES-12345. The number depends on the user id alone, so a second insert for the same user
  // meets the same number. The longest 64-bit value still fits the buffer.
  char buf[48];
  std::snprintf(buf, sizeof buf, "EMP-SALES-%04lld", static_cast<long long>(user_id));
  return buf;
}

std::optional<int64_t> LinkedEmployee(const Store* employees, int64_t user_id) {
  if (employees == nullptr) return std::nullopt;
  try {
    const int64_t id = employees->EmployeeByUserID(user_id).id;
    // An id of zero counts as no employee, as it does in the e-mail lookups.
    if (id != 0) return id;
  } catch (const errors::Error& e) {
    // No linked employee; a failed read is thrown as what it is.
    if (!errors::Is(e, ErrNotFound)) throw;
  }
  return std::nullopt;
}

std::optional<int64_t> EmployeeByEmail(database::DBTX& pool, int64_t user_id) {
  auto r = pool.Query(kEmployeeByUserEmail, user_id);
  if (r.Rows() == 0 || r.Int64(0, 0) == 0) return std::nullopt;
  const int64_t id = r.Int64(0, 0);
  try {
    // When the employee already has a link, the update touches no row, which is no error, and the
    // matched id is still returned.
    pool.Exec(kLinkEmployee, user_id, id);
  } catch (const std::exception& e) {
    // The match stands without the link; the next lookup matches again.
    logger::WarnCaught("employee_link_failed", e);
  }
  return id;
}

std::optional<int64_t> CreateFromUser(database::DBTX& pool, int64_t user_id) {
  try {
    auto user = database::ScanFirst<UserForEmployee>(pool.Query(kUserForEmployee, user_id));
    if (!user) return std::nullopt;
    // Only the role "sales" gets a title; any other role becomes the position as it is written.
    const std::string position = user->role == "sales" ? "Sales Representative" : user->role;
    return pool
        .QueryRow(kCreateSalesEmployee, SalesEmployeeNumber(user_id), user_id, user->name,
                  user->email, position, user->is_active)
        .Int64(0);
  } catch (const std::exception& e) {
    // The number already taken, by a deleted employee or by a concurrent
    // first order of the same user: no employee made. Any other failure is
    // thrown as what it is.
    if (database::HasCode(e, database::kUniqueViolation)) return std::nullopt;
    throw;
  }
}

}  // namespace

int64_t SalesPersonOf(const Store* employees, database::DBTX* pool, int64_t user_id) {
  // Creation comes last: tried earlier, it would add a second record for someone whose employee
  // row already exists but is not linked yet.
  if (auto id = LinkedEmployee(employees, user_id)) return *id;
  if (pool == nullptr) throw errors::New(ErrNotFound);
  if (auto id = EmployeeByEmail(*pool, user_id)) return *id;
  if (auto id = CreateFromUser(*pool, user_id)) return *id;
  throw errors::New(ErrNotFound);
}

std::optional<int64_t> EmployeeOfUser(const Store* employees, database::DBTX* pool,
                                      int64_t user_id) {
  if (auto id = LinkedEmployee(employees, user_id)) return id;
  if (pool == nullptr) return std::nullopt;
  auto r = pool->Query(kEmployeeByEmail, user_id);
  if (r.Rows() > 0 && r.Int64(0, 0) != 0) return r.Int64(0, 0);
  return std::nullopt;
}

}  // namespace hr
