/*
 * Stores template versions in report_templates and moves them between draft, active and archived.
 * Reads go from a statement through TemplateRow to ReportTemplate, with a missing row turned into
 * ErrNotFound. Update and Activate write inside a transaction that takes effect at Commit, while
 * Create is a single insert. Version numbers are counted per report code, and Duplicate relies on
 * Create to assign them.
 */
#include "internal/reports/templates/repository.hpp"

#include <utility>

#include "internal/reports/templates/errors.hpp"
#include "pkg/database/scan.hpp"

namespace templates {
namespace {

using database::Param;
using database::ToParam;

// One column list for the full-row selects, spliced in as a literal so that the statements stay
// constexpr. The aliases keep the field names of TemplateRow, and the casts hand the jsonb
// documents over as text. A column added here needs its field in TemplateRow, in the describe list
// and in FromRow.
#define TEMPLATE_COLUMNS                                                                  \
  "id, report_code, version, name, COALESCE(description, '') AS description, "            \
  "template_data::text AS template_data, sample_data::text AS sample_data, status, "      \
  "is_default, created_by, updated_by, created_at, updated_at"

constexpr std::string_view kListAll =
    "SELECT " TEMPLATE_COLUMNS " FROM report_templates ORDER BY report_code ASC, version DESC";
constexpr std::string_view kListByCode =
    "SELECT " TEMPLATE_COLUMNS " FROM report_templates WHERE report_code = $1 "
    "ORDER BY report_code ASC, version DESC";
constexpr std::string_view kListByStatus =
    "SELECT " TEMPLATE_COLUMNS " FROM report_templates WHERE status = $1 "
    "ORDER BY report_code ASC, version DESC";
constexpr std::string_view kListByCodeAndStatus =
    "SELECT " TEMPLATE_COLUMNS " FROM report_templates WHERE report_code = $1 AND status = $2 "
    "ORDER BY report_code ASC, version DESC";
constexpr std::string_view kSelectByID =
    "SELECT " TEMPLATE_COLUMNS " FROM report_templates WHERE id = $1";
constexpr std::string_view kSelectByIDForUpdate =
    "SELECT " TEMPLATE_COLUMNS " FROM report_templates WHERE id = $1 FOR UPDATE";
// Should a code have several active rows, the highest version wins.
constexpr std::string_view kSelectActiveByCode =
    "SELECT " TEMPLATE_COLUMNS " FROM report_templates WHERE report_code = $1 AND status = "
    "'active' ORDER BY version DESC LIMIT 1";
// The maximum plus one, so gaps are not refilled: versions 1 and 5 give 6. A code without rows has
// a NULL maximum and starts at 1.
constexpr std::string_view kNextVersion =
    "SELECT COALESCE(MAX(version), 0) + 1 FROM report_templates WHERE report_code = $1";
// A new row is not the default whatever its status. PostgreSQL's now() is fixed for the
// transaction, so both times start out equal.
constexpr std::string_view kInsert =
    "INSERT INTO report_templates (report_code, version, name, description, template_data, "
    "sample_data, status, is_default, created_by, updated_by, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5::jsonb, $6::jsonb, $7, false, $8, $9, now(), now()) "
    "RETURNING id, created_at, updated_at";
// Absent documents ($4, $5 NULL) keep the stored ones.
constexpr std::string_view kUpdate =
    "UPDATE report_templates SET name = $2, description = $3, "
    "template_data = COALESCE($4::jsonb, template_data), "
    "sample_data = COALESCE($5::jsonb, sample_data), status = $6, updated_by = $7, "
    "updated_at = now() WHERE id = $1";
// $1 is the report code here but the row id in kActivate; $2 is the acting user in both.
constexpr std::string_view kArchiveActive =
    "UPDATE report_templates SET status = 'archived', is_default = false, updated_at = now(), "
    "updated_by = $2 WHERE report_code = $1 AND status = 'active'";
constexpr std::string_view kActivate =
    "UPDATE report_templates SET status = 'active', is_default = true, updated_at = now(), "
    "updated_by = $2 WHERE id = $1";

#undef TEMPLATE_COLUMNS

// A stored version as read, its documents as text.
struct TemplateRow {
  int64_t id = 0;
  std::string report_code;
  int32_t version = 0;
  std::string name;
  std::string description;
  std::string template_data;
  std::optional<std::string> sample_data;
  std::string status;
  bool is_default = false;
  std::optional<int64_t> created_by;
  std::optional<int64_t> updated_by;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(TemplateRow, (),
                      (id, report_code, version, name, description, template_data, sample_data,
                       status, is_default, created_by, updated_by, created_at, updated_at))

ReportTemplate FromRow(TemplateRow&& row) {
  ReportTemplate t;
  t.id = row.id;
  t.report_code = std::move(row.report_code);
  t.version = row.version;
  t.name = std::move(row.name);
  t.description = std::move(row.description);
  t.template_data.text = std::move(row.template_data);
  // An SQL NULL stays nullopt and the key is left out of the JSON, whereas a stored JSON null
  // arrives as the text "null" and is kept.
  if (row.sample_data) t.sample_data = RawJSON{std::move(*row.sample_data)};
  t.status = std::move(row.status);
  t.is_default = row.is_default;
  t.created_by = row.created_by;
  t.updated_by = row.updated_by;
  t.created_at = row.created_at;
  t.updated_at = row.updated_at;
  return t;
}

std::vector<ReportTemplate> AllRows(const database::Result& res) {
  std::vector<ReportTemplate> out;
  for (TemplateRow& row : database::ScanAll<TemplateRow>(res)) {
    out.push_back(FromRow(std::move(row)));
  }
  return out;
}

ReportTemplate OneOrNotFound(const database::Result& res) {
  std::optional<TemplateRow> row = database::ScanFirst<TemplateRow>(res);
  // Shared by the reads that expect one row, so an unknown id and a code without an active version
  // fail with the same error.
  if (!row) throw errors::Error(ErrNotFound);
  return FromRow(std::move(*row));
}

// Keeps an absent document apart from a given one: nullopt is stored as NULL by the insert and
// keeps the stored document in the update.
std::optional<std::string> TextOf(const std::optional<RawJSON>& doc) {
  if (!doc) return std::nullopt;
  return doc->text;
}

// Forwards calls unchanged to the shared pool and holds a share of its ownership, so the pool
// outlives the repository built on it.
class SharedPool : public Pool {
 public:
  explicit SharedPool(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}
  std::unique_ptr<database::Tx> Begin() override { return pool_->Begin(); }
  int64_t Exec(std::string_view sql, const std::vector<Param>& params) override {
    return pool_->Exec(sql, params);
  }
  database::Result Query(std::string_view sql, const std::vector<Param>& params) override {
    return pool_->Query(sql, params);
  }
  database::Row QueryRow(std::string_view sql, const std::vector<Param>& params) override {
    return pool_->QueryRow(sql, params);
  }

 private:
  std::shared_ptr<database::Pool> pool_;
};


// What the insert returns.
struct TemplateInserted {
  int64_t id = 0;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
};
BOOST_DESCRIBE_STRUCT(TemplateInserted, (), (id, created_at, updated_at))

}  // namespace

std::shared_ptr<Pool> PoolOver(std::shared_ptr<database::Pool> pool) {
  return std::make_shared<SharedPool>(std::move(pool));
}

Repository::Repository(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

std::vector<ReportTemplate> Repository::List(const std::string& report_code,
                                             const std::string& status) const {
  database::Result res;
  // One fixed statement per combination of filters, each bound to exactly the parameters it names;
  // the values are passed as parameters and never joined into the SQL.
  if (!report_code.empty() && !status.empty()) {
    res = pool_->Query(kListByCodeAndStatus, {ToParam(report_code), ToParam(status)});
  } else if (!report_code.empty()) {
    res = pool_->Query(kListByCode, {ToParam(report_code)});
  } else if (!status.empty()) {
    res = pool_->Query(kListByStatus, {ToParam(status)});
  } else {
    res = pool_->Query(kListAll, {});
  }
  return AllRows(res);
}

ReportTemplate Repository::GetByID(int64_t id) const {
  return OneOrNotFound(pool_->Query(kSelectByID, {ToParam(id)}));
}

ReportTemplate Repository::GetActiveByCode(const std::string& report_code) const {
  return OneOrNotFound(pool_->Query(kSelectActiveByCode, {ToParam(report_code)}));
}

int32_t Repository::NextVersion(const std::string& report_code) const {
  // An aggregate without GROUP BY yields one row even for an unknown code, so QueryRow does not
  // run into its no-rows error here.
  return pool_->QueryRow(kNextVersion, {ToParam(report_code)}).Int32(0);
}

void Repository::Create(ReportTemplate& t) const {
  // Version, status and default flag are settled on t itself before the insert, so the caller's
  // object matches the stored row. A version set by the caller is overwritten.
  t.version = NextVersion(t.report_code);
  if (t.status.empty()) t.status = std::string(kStatusDraft);
  t.is_default = false;
  database::Row row = pool_->QueryRow(
      kInsert, {ToParam(t.report_code), ToParam(t.version), ToParam(t.name),
                ToParam(t.description), ToParam(t.template_data.text),
                ToParam(TextOf(t.sample_data)), ToParam(t.status), ToParam(t.created_by),
                ToParam(t.updated_by)});
  // Id and times are assigned by the database, so they are known only from the returned row.
  const auto stamps = database::Scan<TemplateInserted>(row);
  t.id = stamps.id;
  t.created_at = stamps.created_at;
  t.updated_at = stamps.updated_at;
}

void Repository::Update(int64_t id, const UpdateTemplateInput& in,
                        std::optional<int64_t> user) const {
  // The row is held while it is judged, so an activation or archive that
  // commits meanwhile cannot slip under the archived check.
  std::unique_ptr<database::Tx> tx = pool_->Begin();
  const ReportTemplate cur = OneOrNotFound(tx->Query(kSelectByIDForUpdate, {ToParam(id)}));
  if (cur.status == kStatusArchived) throw errors::Error(ErrArchived);
  // An empty name or status counts as not given, but an empty description is a real value and
  // clears the stored one. With name "" and description "", the row keeps its name and loses its
  // description.
  const std::string name = in.name && !in.name->empty() ? *in.name : cur.name;
  const std::string description = in.description ? *in.description : cur.description;
  const std::string status = in.status && !in.status->empty() ? *in.status : cur.status;
  tx->Exec(kUpdate, {ToParam(id), ToParam(name), ToParam(description),
                     ToParam(TextOf(in.template_data)), ToParam(TextOf(in.sample_data)),
                     ToParam(status), ToParam(user)});
  tx->Commit();
}

void Repository::Activate(int64_t id, std::optional<int64_t> user) const {
  // Read first because the archiving step needs the row's report code; an unknown id ends here
  // with ErrNotFound. Draft and archived rows alike can be activated.
  const ReportTemplate cur = GetByID(id);
  if (cur.status == kStatusActive) return;
  std::unique_ptr<database::Tx> tx = pool_->Begin();
  // Archiving must come first: run after kActivate, it would match the newly active row too and
  // archive it. The shared transaction keeps other sessions from seeing the code without an active
  // version in between.
  tx->Exec(kArchiveActive, {ToParam(cur.report_code), ToParam(user)});
  tx->Exec(kActivate, {ToParam(id), ToParam(user)});
  tx->Commit();
}

ReportTemplate Repository::Duplicate(int64_t id, std::optional<int64_t> user) const {
  const ReportTemplate src = GetByID(id);
  const int32_t next = NextVersion(src.report_code);
  ReportTemplate copy;
  copy.report_code = src.report_code;
  // The suffix shows the new version, not the source's: copying version 1 of "Invoice" when the
  // highest is 3 gives "Invoice (v4 Draft)". Copying that copy adds a second suffix.
  copy.name = src.name + " (v" + std::to_string(next) + " Draft)";
  copy.description = src.description;
  copy.template_data = src.template_data;
  copy.sample_data = src.sample_data;
  copy.status = std::string(kStatusDraft);
  copy.created_by = user;
  copy.updated_by = user;
  // Sets the copy's version, id and times, so the object returned is complete without another
  // read.
  Create(copy);
  return copy;
}

}  // namespace templates
