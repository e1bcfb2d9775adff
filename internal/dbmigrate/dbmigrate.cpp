#include "internal/dbmigrate/dbmigrate.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/json/string.hpp>

#include "pkg/database/database.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/logger/logger.hpp"

namespace dbmigrate {
namespace {

constexpr std::string_view kEnsureTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    " version bigint PRIMARY KEY,"
    " applied_at timestamptz NOT NULL DEFAULT now())";
// The schema current on the connection, so that a database migrated into
// another schema is judged by that schema alone.
constexpr std::string_view kUsersTableExists =
    "SELECT EXISTS (SELECT 1 FROM information_schema.tables"
    " WHERE table_schema = current_schema() AND table_name = 'users')";
constexpr std::string_view kAppliedVersions = "SELECT version FROM schema_migrations ORDER BY version";
constexpr std::string_view kRecordVersion = "INSERT INTO schema_migrations (version) VALUES ($1)";
// Server processes started together on one database take turns: each step
// runs in a transaction that first takes this lock, then checks again what
// another process may have done meanwhile.
constexpr std::string_view kTakeTurn =
    "SELECT pg_advisory_xact_lock(hashtextextended('dbmigrate', 0))";
constexpr std::string_view kVersionRecorded =
    "SELECT EXISTS (SELECT 1 FROM schema_migrations WHERE version = $1)";
constexpr std::string_view kAnyVersionRecorded = "SELECT EXISTS (SELECT 1 FROM schema_migrations)";
constexpr std::string_view kVersionsTableExists = "SELECT to_regclass('schema_migrations') IS NOT NULL";
// The relations of the current schema that the connected role cannot alter:
// the additions add columns, indexes and triggers to them.
constexpr std::string_view kNotOwned =
    "SELECT c.relname, pg_get_userbyid(c.relowner) FROM pg_class c"
    " WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'p', 'v', 'm')"
    " AND NOT pg_has_role(current_user, c.relowner, 'USAGE')"
    " AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_class'::regclass"
    "  AND d.objid = c.oid AND d.deptype = 'e')"
    " ORDER BY c.relname";
// Recorded by a build newer than this one: versions above the carried ones and
// additions it does not carry.
constexpr std::string_view kNewerRecords =
    "SELECT coalesce((SELECT string_agg(lpad(version::text, 6, '0'), ', ' ORDER BY version)"
    "  FROM schema_migrations WHERE version > $1), ''),"
    " coalesce((SELECT string_agg(name, ', ' ORDER BY name) FROM schema_additions"
    "  WHERE name <> ALL (string_to_array($2, E'\\n'))), '')";
// A takeover refusal names this many objects and tables at most.
constexpr size_t kNamed = 8;

constexpr std::string_view kEnsureAdditions =
    "CREATE TABLE IF NOT EXISTS schema_additions ("
    " name text PRIMARY KEY,"
    " checksum text NOT NULL,"
    " applied_at timestamptz NOT NULL DEFAULT now())";
constexpr std::string_view kAdditionChecksum = "SELECT checksum, md5($1) FROM schema_additions WHERE name = $2";
constexpr std::string_view kRecordAddition =
    "INSERT INTO schema_additions (name, checksum) VALUES ($1, md5($2))";
// One entry per line: "table", "table.column", "function()" or "table:trigger".
constexpr std::string_view kMissingObjects =
    "SELECT r FROM unnest(string_to_array($1, E'\\n')) WITH ORDINALITY AS t(r, n) WHERE NOT CASE"
    " WHEN r LIKE '%:%' THEN EXISTS (SELECT 1 FROM pg_trigger g"
    "  WHERE g.tgrelid = to_regclass(split_part(r, ':', 1)) AND g.tgname = split_part(r, ':', 2)"
    "  AND NOT g.tgisinternal)"
    " WHEN r LIKE '%()' THEN EXISTS (SELECT 1 FROM pg_proc p"
    "  WHERE p.proname = left(r, -2) AND p.pronamespace = current_schema()::regnamespace)"
    " WHEN r LIKE '%.%' THEN EXISTS (SELECT 1 FROM pg_attribute a"
    "  WHERE a.attrelid = to_regclass(split_part(r, '.', 1)) AND a.attname = split_part(r, '.', 2)"
    "  AND a.attnum > 0 AND NOT a.attisdropped)"
    " ELSE to_regclass(r) IS NOT NULL END ORDER BY n";

constexpr size_t kDigits = 6;
constexpr std::string_view kSuffix = ".sql";

struct Revision {
  int64_t version = 0;
  const FileEntry* file = nullptr;
};

// ^(\d{6})_.+\.sql$ with ASCII digits; "." does not match a line feed.
bool MatchName(std::string_view name, int64_t& version) {
  if (name.size() < kDigits + 1 + 1 + kSuffix.size()) return false;
  int64_t v = 0;
  for (size_t i = 0; i < kDigits; ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (name[kDigits] != '_' || !name.ends_with(kSuffix)) return false;
  const std::string_view middle = name.substr(kDigits + 1, name.size() - kDigits - 1 - kSuffix.size());
  if (middle.find('\n') != std::string_view::npos) return false;
  version = v;
  return true;
}

std::string Version6(int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(v));
  return buf;
}

[[noreturn]] void Fail(std::string_view prefix, const std::exception& cause) {
  throw errors::Wrap(prefix, cause);
}

std::vector<Revision> ParseRevisions(const FileImage& image) {
  std::vector<Revision> revs;
  for (const FileEntry& entry : image) {
    int64_t version = 0;
    if (entry.is_dir || !MatchName(entry.name, version)) continue;
    for (const Revision& seen : revs) {
      if (seen.version == version) {
        throw errors::Text("dbmigrate: duplicate migration version " + Version6(version) + " in " +
                           Quote(seen.file->name) + " and " + Quote(entry.name));
      }
    }
    revs.push_back(Revision{version, &entry});
  }
  std::stable_sort(revs.begin(), revs.end(),
                   [](const Revision& a, const Revision& b) { return a.version < b.version; });
  return revs;
}

std::set<int64_t> QueryAppliedVersions(database::Pool& pool) {
  std::set<int64_t> applied;
  try {
    const database::Result res = pool.Query(kAppliedVersions);
    for (int i = 0; i < res.Rows(); ++i) applied.insert(res.Int64(i, 0));
  } catch (const std::exception& e) {
    Fail("dbmigrate: read applied revisions", e);
  }
  return applied;
}

// Records every revision without running it, all or nothing, the book
// itself included; false when another process recorded or applied revisions first.
bool RecordRevisions(database::Pool& pool, const std::vector<Revision>& revs) {
  try {
    std::unique_ptr<database::Tx> tx = pool.Begin();
    tx->Exec(kTakeTurn);
    tx->Exec(kEnsureTable);
    if (tx->QueryRow(kAnyVersionRecorded).Bool(0)) return false;
    for (const Revision& rev : revs) {
      try {
        tx->Exec(kRecordVersion, rev.version);
      } catch (const std::exception& e) {
        Fail("record " + rev.file->name, e);
      }
    }
    tx->Commit();
  } catch (const std::exception& e) {
    Fail("dbmigrate: baseline existing schema", e);
  }
  return true;
}

// False when another process applied the revision first.
bool ApplyRevision(database::Pool& pool, const Revision& rev) {
  const std::string prefix = "dbmigrate: apply " + rev.file->name;
  std::unique_ptr<database::Tx> tx;
  try {
    tx = pool.Begin();
    tx->Exec(kTakeTurn);
    if (tx->QueryRow(kVersionRecorded, rev.version).Bool(0)) return false;
    tx->ExecScript(rev.file->content);
  } catch (const std::exception& e) {
    Fail(prefix, e);
  }
  try {
    tx->Exec(kRecordVersion, rev.version);
  } catch (const std::exception& e) {
    Fail(prefix + ": record version", e);
  }
  try {
    tx->Commit();
  } catch (const std::exception& e) {
    Fail(prefix + ": commit", e);
  }
  // Leaving scope without Commit rolls the transaction back.
  return true;
}

// seen: the recorded checksum and the carried text's.
[[noreturn]] void Changed(const database::Result& seen, const std::string& name) {
  throw errors::Text("applied with checksum " + seen.String(0, 0) + ", carried text has " +
                     seen.String(0, 1) +
                     "; a change to an applied addition is a new addition: either restore the text of "
                     "migrations/additions/" + name +
                     " to the one applied (the database's checksum), or put the change in a new "
                     "addition with the next number and keep this one as it was");
}

// An applied addition whose carried text changed stops the start.
void CheckUnchanged(database::Pool& pool, const FileEntry& file) {
  try {
    const database::Result seen = pool.Query(kAdditionChecksum, file.content, file.name);
    if (seen.Rows() > 0 && seen.String(0, 0) != seen.String(0, 1)) {
      Changed(seen, file.name);
    }
  } catch (const std::exception& e) {
    Fail("dbmigrate: add " + file.name, e);
  }
}

// False when another process applied the addition first. An addition applied
// earlier with another text is an error: a change is a new addition.
bool ApplyAddition(database::Pool& pool, const FileEntry& file) {
  const std::string prefix = "dbmigrate: add " + file.name;
  std::unique_ptr<database::Tx> tx;
  try {
    tx = pool.Begin();
    tx->Exec(kTakeTurn);
    const database::Result seen = tx->Query(kAdditionChecksum, file.content, file.name);
    if (seen.Rows() > 0) {
      if (seen.String(0, 0) == seen.String(0, 1)) return false;
      Changed(seen, file.name);
    }
    tx->ExecScript(file.content);
    tx->Exec(kRecordAddition, file.name, file.content);
    tx->Commit();
  } catch (const std::exception& e) {
    Fail(prefix, e);
  }
  return true;
}

// The length of the well-formed UTF-8 sequence at s[i], with its code point in
// rune; 0 for a byte that starts no valid sequence.
size_t DecodeRune(std::string_view s, size_t i, uint32_t& rune) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t len = 0;
  uint32_t r = 0;
  uint32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    r = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    r = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    r = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  rune = r;
  return len;
}

// Non-ASCII code points shown escaped: C1 controls, spaces other than the
// ASCII one, and the invisible format characters.
bool NonPrinting(uint32_t r) {
  return (r >= 0x80 && r <= 0xA0) || r == 0xAD || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) ||
         (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x2064) || r == 0x3000 ||
         r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB);
}

// "NNNNNN object" or "object" per line, '#' starting a comment: the entries
// with their versions (empty when the line has none).
struct Listed {
  std::string version;
  std::string object;
};

std::vector<Listed> ParseList(std::string_view text) {
  std::vector<Listed> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    Listed entry;
    if (line.size() > kDigits + 1 && blank(line[kDigits]) &&
        std::all_of(line.begin(), line.begin() + kDigits, [](char c) { return c >= '0' && c <= '9'; })) {
      entry.version = std::string(line.substr(0, kDigits));
      line.remove_prefix(kDigits + 1);
      while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    }
    entry.object = std::string(line);
    out.push_back(std::move(entry));
  }
  return out;
}

// "a", "b", "c" (and N more), of at most kNamed names.
std::string NameSome(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < kNamed; ++i) out += (i == 0 ? "" : ", ") + Quote(names[i]);
  if (names.size() > kNamed) out += " (and " + std::to_string(names.size() - kNamed) + " more)";
  return out;
}

std::string FileOf(const std::vector<Revision>& revs, const std::string& version6) {
  for (const Revision& rev : revs) {
    if (Version6(rev.version) == version6) return rev.file->name;
  }
  return version6;
}

// Before a takeover records the versions: the connected role can alter every
// earlier table, and the schema holds what the versions make. Throws a
// refusal naming what is wrong; reads only, so a refused takeover leaves nothing.
void CheckTakeover(database::Pool& pool, const std::vector<Revision>& revs, std::string_view version_objects) {
  std::vector<std::string> tables;
  std::string role;
  std::set<std::string> owners;
  try {
    role = pool.QueryRow("SELECT current_user").String(0);
    const database::Result res = pool.Query(kNotOwned);
    for (int i = 0; i < res.Rows(); ++i) {
      tables.push_back(res.String(i, 0));
      owners.insert(res.String(i, 1));
    }
  } catch (const std::exception& e) {
    Fail("dbmigrate: take over: read the owners of the existing tables", e);
  }
  if (!tables.empty()) {
    std::string owner_names;
    for (const std::string& o : owners) owner_names += (owner_names.empty() ? "" : ", ") + Quote(o);
    throw errors::Text("dbmigrate: take over: role " + Quote(role) + " does not own the earlier tables " +
                       NameSome(tables) + ", owned by " + owner_names +
                       ", which the schema additions alter; start the server as their owner, or make " +
                       Quote(role) + " their owner (ALTER TABLE ... OWNER TO) or a member of " +
                       owner_names + "; nothing was recorded");
  }
  if (version_objects.empty()) return;
  std::vector<std::string> missing;
  try {
    missing = MissingObjects(pool, version_objects);
  } catch (const std::exception& e) {
    Fail("dbmigrate: take over: check the existing schema", e);
  }
  if (missing.empty()) return;
  // The first version that lacks something, and what it makes that is missing.
  const std::vector<Listed> listed = ParseList(version_objects);
  std::string first;
  std::vector<std::string> named;
  std::set<std::string> versions;
  const std::set<std::string> absent(missing.begin(), missing.end());
  for (const Listed& l : listed) {
    if (!absent.contains(l.object)) continue;
    versions.insert(l.version);
    if (first.empty()) first = l.version;
    if (l.version == first) named.push_back(l.object);
  }
  std::string later;
  if (versions.size() > 1) {
    later = "; " + std::to_string(missing.size() - named.size()) + " more of " +
            std::to_string(versions.size() - 1) + " later version(s) up to " + FileOf(revs, *versions.rbegin());
  }
  throw errors::Text("dbmigrate: take over: the existing schema lacks what " + FileOf(revs, first) +
                     " makes: " + NameSome(named) + later +
                     "; bring the earlier installation to its last version (" +
                     (revs.empty() ? std::string() : revs.back().file->name) +
                     ") before the takeover; nothing was recorded");
}

// One warning naming what a newer build recorded, which this one does not
// know; the start goes on.
void WarnNewer(database::Pool& pool, const FileImage& carried, const FileImage& additions,
               const logger::Logger& log) {
  int64_t last = 0;
  for (const Revision& rev : ParseRevisions(carried)) last = std::max(last, rev.version);
  std::string names;
  for (const FileEntry& file : additions) {
    if (!file.is_dir) names += (names.empty() ? "" : "\n") + file.name;
  }
  try {
    const database::Result res = pool.Query(kNewerRecords, last, names);
    const std::string versions = res.String(0, 0), adds = res.String(0, 1);
    if (versions.empty() && adds.empty()) return;
    // Its schema may differ from what this build expects.
    log.Warn("schema_newer_than_build", {{"versions", boost::json::string(versions)},
                                         {"additions", boost::json::string(adds)}});
  } catch (const std::exception& e) {
    Fail("dbmigrate: read the recorded versions and additions", e);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    uint32_t rune = 0;
    const size_t len = DecodeRune(s, i, rune);
    if (len == 0) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
      continue;
    }
    if (NonPrinting(rune)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(rune));
      out += buf;
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

void RunFS(const FileImage& image, database::Pool& pool, const logger::Logger& log,
           std::string_view version_objects) {
  const std::vector<Revision> revs = ParseRevisions(image);
  if (revs.empty()) {
    log.Info("migrations_not_found");
    return;
  }

  bool has_users = false;
  bool has_book = false;
  try {
    has_users = pool.QueryRow(kUsersTableExists).Bool(0);
    has_book = pool.QueryRow(kVersionsTableExists).Bool(0);
  } catch (const std::exception& e) {
    Fail("dbmigrate: detect existing schema", e);
  }

  std::set<int64_t> applied;
  if (has_book) applied = QueryAppliedVersions(pool);

  // A takeover is checked first and creates its book in the transaction that
  // fills it, so a refused one leaves the database as it found it.
  if (has_users && applied.empty()) {
    CheckTakeover(pool, revs, version_objects);
    if (RecordRevisions(pool, revs)) {
      log.Info("migrations_baselined", {{"revisions", static_cast<int64_t>(revs.size())}});
      return;
    }
  }

  try {
    // CREATE TABLE IF NOT EXISTS itself can fail when two sessions run it at once.
    pool.WithTx([](database::Tx& tx) {
      tx.Exec(kTakeTurn);
      tx.Exec(kEnsureTable);
    });
  } catch (const std::exception& e) {
    Fail("dbmigrate: ensure schema_migrations", e);
  }

  int64_t count = 0;
  for (const Revision& rev : revs) {
    if (applied.contains(rev.version)) continue;
    if (!ApplyRevision(pool, rev)) continue;
    log.Info("migration_applied", {{"file", boost::json::string(rev.file->name)}});
    ++count;
  }
  if (count > 0) {
    log.Info("migrations_applied", {{"count", count}});
  } else {
    log.Info("schema_up_to_date");
  }
}

void ApplyAdditions(const FileImage& additions, database::Pool& pool, const logger::Logger& log) {
  try {
    pool.WithTx([](database::Tx& tx) {
      tx.Exec(kTakeTurn);
      tx.Exec(kEnsureAdditions);
    });
  } catch (const std::exception& e) {
    Fail("dbmigrate: ensure schema_additions", e);
  }
  // Read once: an applied addition is checked against its text in its own
  // turn, so only the pending ones cost a transaction each.
  std::set<std::string> applied;
  try {
    const database::Result res = pool.Query("SELECT name FROM schema_additions");
    for (int i = 0; i < res.Rows(); ++i) applied.insert(res.String(i, 0));
  } catch (const std::exception& e) {
    Fail("dbmigrate: read applied additions", e);
  }
  int64_t count = 0;
  for (const FileEntry& file : additions) {
    if (file.is_dir) continue;
    if (applied.contains(file.name)) {
      CheckUnchanged(pool, file);
      continue;
    }
    if (!ApplyAddition(pool, file)) continue;
    log.Info("schema_addition_applied", {{"file", boost::json::string(file.name)}});
    ++count;
  }
  if (count > 0) log.Info("schema_additions_applied", {{"count", count}});
}

void Run(database::Pool& pool, const logger::Logger& log) {
  RunFS(migrations::Carried(), pool, log, migrations::VersionObjects());
  ApplyAdditions(migrations::Additions(), pool, log);
  WarnNewer(pool, migrations::Carried(), migrations::Additions(), log);
}

std::string RequiredObjects() { return migrations::Required() + "\n" + migrations::VersionObjects(); }

std::vector<std::string> MissingObjects(database::Pool& pool, std::string_view required) {
  std::string list;
  for (const Listed& l : ParseList(required)) {
    if (!list.empty()) list += '\n';
    list += l.object;
  }
  std::vector<std::string> missing;
  if (list.empty()) return missing;
  const database::Result res = pool.Query(kMissingObjects, list);
  for (int i = 0; i < res.Rows(); ++i) missing.push_back(res.String(i, 0));
  return missing;
}

SchemaCheck::SchemaCheck(std::shared_ptr<database::Pool> pool, std::shared_ptr<const logger::Logger> log,
                         std::string required)
    : pool_(std::move(pool)),
      log_(log ? std::move(log) : logger::Default()),
      required_(std::move(required)) {
  const std::lock_guard lock(mu_);
  Look(true);
}

bool SchemaCheck::Complete() {
  if (complete_.load(std::memory_order_acquire)) return true;
  const std::lock_guard lock(mu_);
  return complete_.load(std::memory_order_relaxed) || Look(false);
}

bool SchemaCheck::Look(bool first) {
  std::vector<std::string> missing;
  try {
    missing = MissingObjects(*pool_, required_);
  } catch (const std::exception& e) {
    // Readiness answers 503 for the database itself then; say it once, at start.
    if (first) log_->Error("schema_check", {{"err", boost::json::string(e.what())}});
    return false;
  }
  if (!missing.empty()) {
    if (first) {
      std::string names;
      for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
      // Not ready until the missing objects are there.
      log_->Error("schema_incomplete",
                  {{"missing", boost::json::string(names)}});
    }
    return false;
  }
  if (!first) log_->Info("schema_complete");
  complete_.store(true, std::memory_order_release);
  return true;
}

}  // namespace dbmigrate
