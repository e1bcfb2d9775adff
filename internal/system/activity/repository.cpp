/*
 * Runs the SQL of the activity log over a shared connection pool: inserting a row, reading a
 * filtered page with its total, looking up labels for the objects that rows refer to, and emptying
 * the table. The count and the page share one filter text, so they agree on which rows match.
 * Values travel as bound parameters, whose order must follow the placeholders in the statements.
 */
#include "internal/system/activity/store.hpp"

#include "internal/auth/storequeries.hpp"
#include "internal/system/labels.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"
#include "pkg/paging/paging.hpp"

namespace sysadmin {
namespace {

// ---- Activity log

constexpr std::string_view kCreateActivityLog =
    "INSERT INTO activity_logs (user_id, module, action, description, model_type, model_id, "
    "old_values, new_values, ip_address, user_agent, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7::jsonb, $8::jsonb, $9, $10, now(), now())";

// Module ($1, "" = any), user ($2, 0 = any), inclusive time bounds ($3, $4; "" = open).
#define ERP_LOG_FILTER                                                                           \
  "WHERE ($1::text = '' OR a.module = $1::text) AND ($2::bigint = 0 OR a.user_id = $2::bigint) " \
  "AND ($3::text = '' OR a.created_at >= NULLIF($3::text, '')::timestamptz) "                    \
  "AND ($4::text = '' OR a.created_at <= NULLIF($4::text, '')::timestamptz) "

// Binds $1 to $4 only. The alias a is needed here because the shared filter names its columns
// through it.
constexpr std::string_view kCountActivityLogs =
    "SELECT count(*) FROM activity_logs a " ERP_LOG_FILTER;

// The left join keeps rows whose user is null or gone and gives them an empty name. Ordering by id
// after created_at fixes the order of rows with equal times, so pages do not overlap by chance.
constexpr std::string_view kListActivityLogs =
    "SELECT a.id, a.user_id, a.module, a.action, a.description, a.model_type, a.model_id, "
    "a.old_values::text, a.new_values::text, a.ip_address, a.user_agent, a.created_at, "
    "a.updated_at, COALESCE(u.name, '') AS user_name FROM activity_logs a LEFT JOIN users u ON u.id = "
    "a.user_id " ERP_LOG_FILTER "ORDER BY a.created_at DESC, a.id DESC LIMIT $5 OFFSET $6";

#undef ERP_LOG_FILTER

constexpr std::string_view kClearActivityLogs = "DELETE FROM activity_logs";

// One row of a label query (labels.hpp).
struct ObjectLabel {
  int64_t id = 0;
  // Optional because the label column may be null; ObjectLabels drops such rows.
  std::optional<std::string> label;
};
BOOST_DESCRIBE_STRUCT(ObjectLabel, (), (id, label))

}  // namespace

ActivityRepository::ActivityRepository(std::shared_ptr<database::Pool> pool)
    : pool_(std::move(pool)) {}

void ActivityRepository::InsertLog(const CreateActivityLogParams& p) {
  pool_->Exec(kCreateActivityLog, p.user_id, p.module, p.action, p.description, p.model_type,
              p.model_id, p.old_values, p.new_values, p.ip_address, p.user_agent);
}

LogPage ActivityRepository::ListLogs(int64_t page, int64_t per_page, const LogQuery& q) {
  LogPage out;
  // Counted in a statement of its own, so a row inserted before the next query can make the total
  // and the page differ slightly.
  out.total =
      pool_->QueryRow(kCountActivityLogs, q.module, q.user_id, q.date_from, q.date_to).Int64(0);
  auto r = pool_->Query(kListActivityLogs, q.module, q.user_id, q.date_from, q.date_to, per_page,
                        paging::Offset(page, per_page));
  out.items = database::ScanAll<ActivityLog>(r);
  return out;
}

std::map<int64_t, std::string> ActivityRepository::ObjectLabels(const std::string& module,
                                                        const std::vector<int64_t>& ids) {
  std::map<int64_t, std::string> out;
  auto source = LabelSourceFor(module);
  // A module without a label source, or no ids, gives an empty map without a query.
  if (!source || ids.empty()) return out;
  for (ObjectLabel& l : database::ScanAll<ObjectLabel>(
           pool_->Query(LabelQuery(*source), auth::BigintArrayParam(ids)))) {
    // An id missing from the result therefore means no usable label, whether the object is gone or
    // its label is null or empty.
    if (l.label && !l.label->empty()) out[l.id] = std::move(*l.label);
  }
  return out;
}

void ActivityRepository::ClearLogs() { pool_->Exec(kClearActivityLogs); }

}  // namespace sysadmin
