#pragma once
// The migration runner: applies the numbered SQL files of a file image that the
// database has not recorded yet, each in a transaction of its own, and records
// them in schema_migrations. A database that already holds the schema but no
// record is taken over by recording every file without running any.
//
// No lock is taken against other processes migrating the same database: the
// primary key of schema_migrations is the only guard, so of two processes
// applying one file at once, the second fails and ends its start.
#include <string>
#include <string_view>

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

// Applies the migrations carried in the server. Throws errors::Error.
void Run(database::Pool& pool, const logger::Logger& log);

// The same over any image. Files take part when they are not directories and
// their names match ^(\d{6})_.+\.sql$; every other entry is ignored.
void RunFS(const FileImage& image, database::Pool& pool, const logger::Logger& log);

// A name in double quotes with quotes, backslashes and control or other
// non-printing characters escaped the way error texts show them ("%q").
std::string Quote(std::string_view s);

}  // namespace dbmigrate
