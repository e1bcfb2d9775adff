#pragma once
// The template store's data access: hand-written statements over the shared
// pool, reached through the narrow Pool interface below.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/reports/templates/model.hpp"
#include "pkg/database/database.hpp"

namespace templates {

// What the repository needs of the pool.
class Pool {
 public:
  virtual ~Pool() = default;
  virtual std::unique_ptr<database::Tx> Begin() = 0;
  virtual int64_t Exec(std::string_view sql, const std::vector<database::Param>& params) = 0;
  virtual database::Result Query(std::string_view sql,
                                 const std::vector<database::Param>& params) = 0;
  // Throws database::ErrNoRows when there is no row.
  virtual database::Row QueryRow(std::string_view sql,
                                 const std::vector<database::Param>& params) = 0;
};

// The shared pool behind that interface.
std::shared_ptr<Pool> PoolOver(std::shared_ptr<database::Pool> pool);

// Reads fail with ErrNotFound for a missing row; database errors pass through
// unchanged. The acting user is nullopt when there is none.
class Repository {
 public:
  explicit Repository(std::shared_ptr<Pool> pool);

  // Code ascending, version descending; an empty code or status is no filter.
  std::vector<ReportTemplate> List(const std::string& report_code,
                                   const std::string& status) const;
  ReportTemplate GetByID(int64_t id) const;
  // The active row with the highest version.
  ReportTemplate GetActiveByCode(const std::string& report_code) const;
  int32_t NextVersion(const std::string& report_code) const;
  // Takes the next version, stores draft when the status is empty, and fills
  // in version, status, id and both times.
  void Create(ReportTemplate& t) const;
  // ErrArchived for an archived row; nothing is written then.
  void Update(int64_t id, const UpdateTemplateInput& in, std::optional<int64_t> user) const;
  // The code's other active rows archived, this one active and default; an
  // active row is left as it is.
  void Activate(int64_t id, std::optional<int64_t> user) const;
  // A draft copy under the code's next version.
  ReportTemplate Duplicate(int64_t id, std::optional<int64_t> user) const;

 private:
  std::shared_ptr<Pool> pool_;
};

}  // namespace templates
