#pragma once
// The migration runner: applies the numbered SQL files of a file image that the
// database has not recorded yet, each in a transaction of its own, and records
// them in schema_migrations. A database that already holds the schema but no
// record is taken over by recording every file without running any.
//
// The schema additions (migrations/README.md) follow: named scripts, each
// applied once per database in a transaction of its own, under the same lock,
// and recorded with its checksum in schema_additions.
//
// No lock is taken against other processes migrating the same database: the
// primary key of schema_migrations is the only guard, so of two processes
// applying one file at once, the second fails and ends its start.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/migrations/migrations.hpp"

namespace database {
class Pool;
}
namespace logger {
class Logger;
}

namespace dbmigrate {

using FileImage = migrations::Image;
using FileEntry = migrations::File;

// Applies the migrations carried in the server, then its schema additions.
// Throws errors::Error.
void Run(database::Pool& pool, const logger::Logger& log);

// Applies the additions of an image that the database has not recorded, in
// name order; an applied one whose text changed since fails the run.
void ApplyAdditions(const FileImage& additions, database::Pool& pool, const logger::Logger& log);

// The entries of a required-objects list (migrations::Required(), or
// migrations::VersionObjects() whose lines carry a version first) that the
// schema current on the connection lacks, in list order. Throws on a failed read.
std::vector<std::string> MissingObjects(database::Pool& pool, std::string_view required);

// What /ready checks: the additions' required list and what the versions make.
std::string RequiredObjects();

// Whether the schema holds what the routes read: checked once when made, which
// logs one error naming what is missing, then again at each Complete() until
// nothing is.
class SchemaCheck {
 public:
  SchemaCheck(std::shared_ptr<database::Pool> pool, std::shared_ptr<const logger::Logger> log,
              std::string required);
  bool Complete();

 private:
  bool Look(bool first);

  std::shared_ptr<database::Pool> pool_;
  std::shared_ptr<const logger::Logger> log_;
  std::string required_;
  std::atomic<bool> complete_{false};
  std::mutex mu_;
};

// The same over any image. Files take part when they are not directories and
// their names match ^(\d{6})_.+\.sql$; every other entry is ignored. A
// takeover (a users table, no version recorded) is refused when the role
// cannot alter every existing table, or when the schema lacks an object of
// version_objects (a migrations::VersionObjects() list; empty checks none).
void RunFS(const FileImage& image, database::Pool& pool, const logger::Logger& log,
           std::string_view version_objects = {});

// A name in double quotes with quotes, backslashes and control or other
// non-printing characters escaped the way error texts show them ("%q").
std::string Quote(std::string_view s);

}  // namespace dbmigrate
