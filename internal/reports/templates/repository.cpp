#include "internal/reports/templates/repository.hpp"

#include <utility>

#include "internal/reports/templates/errors.hpp"
#include "pkg/database/scan.hpp"

namespace templates {
namespace {

using database::Param;
using database::ToParam;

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
constexpr std::string_view kSelectActiveByCode =
    "SELECT " TEMPLATE_COLUMNS " FROM report_templates WHERE report_code = $1 AND status = "
    "'active' ORDER BY version DESC LIMIT 1";
constexpr std::string_view kNextVersion =
    "SELECT COALESCE(MAX(version), 0) + 1 FROM report_templates WHERE report_code = $1";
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
constexpr std::string_view kArchiveActive =
    "UPDATE report_templates SET status = 'archived', is_default = false, updated_at = now(), "
    "updated_by = $2 WHERE report_code = $1 AND status = 'active'";
constexpr std::string_view kActivate =
    "UPDATE report_templates SET status = 'active', is_default = true, updated_at = now(), "
    "updated_by = $2 WHERE id = $1";

#undef TEMPLATE_COLUMNS

ReportTemplate RowAt(const database::Result& res, int r) {
  ReportTemplate t;
  t.id = res.Int64(r, 0);
  t.report_code = res.String(r, 1);
  t.version = res.Int32(r, 2);
  t.name = res.String(r, 3);
  t.description = res.String(r, 4);
  t.template_data.text = res.String(r, 5);
  if (!res.IsNull(r, 6)) t.sample_data = RawJSON{res.String(r, 6)};
  t.status = res.String(r, 7);
  t.is_default = res.Bool(r, 8);
  t.created_by = res.OptionalInt64(r, 9);
  t.updated_by = res.OptionalInt64(r, 10);
  t.created_at = database::scan::ReadTime(res, r, 11);
  t.updated_at = database::scan::ReadTime(res, r, 12);
  return t;
}

ReportTemplate OneOrNotFound(const database::Result& res) {
  if (res.Rows() == 0) throw errors::Error(ErrNotFound);
  return RowAt(res, 0);
}

std::optional<std::string> TextOf(const std::optional<RawJSON>& doc) {
  if (!doc) return std::nullopt;
  return doc->text;
}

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

}  // namespace

std::shared_ptr<Pool> PoolOver(std::shared_ptr<database::Pool> pool) {
  return std::make_shared<SharedPool>(std::move(pool));
}

Repository::Repository(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

std::vector<ReportTemplate> Repository::List(const std::string& report_code,
                                             const std::string& status) const {
  database::Result res;
  if (!report_code.empty() && !status.empty()) {
    res = pool_->Query(kListByCodeAndStatus, {ToParam(report_code), ToParam(status)});
  } else if (!report_code.empty()) {
    res = pool_->Query(kListByCode, {ToParam(report_code)});
  } else if (!status.empty()) {
    res = pool_->Query(kListByStatus, {ToParam(status)});
  } else {
    res = pool_->Query(kListAll, {});
  }
  std::vector<ReportTemplate> out;
  out.reserve(static_cast<size_t>(res.Rows()));
  for (int r = 0; r < res.Rows(); ++r) out.push_back(RowAt(res, r));
  return out;
}

ReportTemplate Repository::GetByID(int64_t id) const {
  return OneOrNotFound(pool_->Query(kSelectByID, {ToParam(id)}));
}

ReportTemplate Repository::GetActiveByCode(const std::string& report_code) const {
  return OneOrNotFound(pool_->Query(kSelectActiveByCode, {ToParam(report_code)}));
}

int32_t Repository::NextVersion(const std::string& report_code) const {
  return pool_->QueryRow(kNextVersion, {ToParam(report_code)}).Int32(0);
}

void Repository::Create(ReportTemplate& t) const {
  t.version = NextVersion(t.report_code);
  if (t.status.empty()) t.status = std::string(kStatusDraft);
  t.is_default = false;
  database::Row row = pool_->QueryRow(
      kInsert, {ToParam(t.report_code), ToParam(t.version), ToParam(t.name),
                ToParam(t.description), ToParam(t.template_data.text),
                ToParam(TextOf(t.sample_data)), ToParam(t.status), ToParam(t.created_by),
                ToParam(t.updated_by)});
  t.id = row.Int64(0);
  t.created_at = database::scan::ParseTimestamp(row.Text(1));
  t.updated_at = database::scan::ParseTimestamp(row.Text(2));
}

void Repository::Update(int64_t id, const UpdateTemplateInput& in,
                        std::optional<int64_t> user) const {
  // The row is held while it is judged, so an activation or archive that
  // commits meanwhile cannot slip under the archived check.
  std::unique_ptr<database::Tx> tx = pool_->Begin();
  const ReportTemplate cur = OneOrNotFound(tx->Query(kSelectByIDForUpdate, {ToParam(id)}));
  if (cur.status == kStatusArchived) throw errors::Error(ErrArchived);
  const std::string name = in.name && !in.name->empty() ? *in.name : cur.name;
  const std::string description = in.description ? *in.description : cur.description;
  const std::string status = in.status && !in.status->empty() ? *in.status : cur.status;
  tx->Exec(kUpdate, {ToParam(id), ToParam(name), ToParam(description),
                     ToParam(TextOf(in.template_data)), ToParam(TextOf(in.sample_data)),
                     ToParam(status), ToParam(user)});
  tx->Commit();
}

void Repository::Activate(int64_t id, std::optional<int64_t> user) const {
  const ReportTemplate cur = GetByID(id);
  if (cur.status == kStatusActive) return;
  std::unique_ptr<database::Tx> tx = pool_->Begin();
  tx->Exec(kArchiveActive, {ToParam(cur.report_code), ToParam(user)});
  tx->Exec(kActivate, {ToParam(id), ToParam(user)});
  tx->Commit();
}

ReportTemplate Repository::Duplicate(int64_t id, std::optional<int64_t> user) const {
  const ReportTemplate src = GetByID(id);
  const int32_t next = NextVersion(src.report_code);
  ReportTemplate copy;
  copy.report_code = src.report_code;
  copy.name = src.name + " (v" + std::to_string(next) + " Draft)";
  copy.description = src.description;
  copy.template_data = src.template_data;
  copy.sample_data = src.sample_data;
  copy.status = std::string(kStatusDraft);
  copy.created_by = user;
  copy.updated_by = user;
  Create(copy);
  return copy;
}

}  // namespace templates
