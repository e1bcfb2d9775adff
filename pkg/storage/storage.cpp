/*
 * Keeps each object as one file in a single directory. Put, Get, Delete and Exists turn the key
 * into a path through Resolve, which refuses a bad key before the disk is touched. Put fills a
 * temporary file, flushes it and renames it over the target, so a reader finds the old bytes or
 * the new ones, not a mixture. System failures are thrown with the operation, path and error text,
 * while a missing file has its own outcome in each method.
 */
#include "pkg/storage/storage.hpp"
#include "pkg/fiber/fiber.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace storage {
namespace {

// A name longer than the file system allows can name no stored object.
bool Absent(int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; }

// The error number is passed in because later calls such as close or unlink may overwrite errno.
errors::Error SysError(std::string op, const std::string& path, int err) {
  return errors::Text(op + " " + path + ": " + std::strerror(err));
}

// mkdir -p with 0755 for every directory it creates.
void MakeDirs(const std::filesystem::path& dir) {
  // Grows one component at a time: "/srv/a" tries "/", "/srv" and then "/srv/a".
  std::filesystem::path cur;
  for (const auto& part : dir) {
    cur /= part;
    if (::mkdir(cur.c_str(), 0755) == 0) continue;
    int err = errno;
    // Usual for parents that already exist, and also when another process creates the directory
    // first. stat follows links, so a link to a directory is accepted.
    if (err == EEXIST) {
      struct stat st {};
      if (::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      throw errors::Text("mkdir " + cur.string() + ": not a directory");
    }
    throw SysError("mkdir", cur.string(), err);
  }
}

// Eight random bytes become 16 hex digits; byte 0xA7 gives "a7".
std::string RandomSuffix() {
  unsigned char buf[8];
  if (RAND_bytes(buf, sizeof buf) != 1) throw errors::Text("storage: random source failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : buf) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

// write may take fewer bytes than asked, so the loop resumes after those taken. On false, errno
// still holds the cause for the caller.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool ValidKey(std::string_view key) {
  // A leading dot also keeps the store's own temporary files out of reach.
  if (key.empty() || key.front() == '.') return false;
  if (key.find("..") != std::string_view::npos) return false;
  for (char c : key) {
    // A NUL would end the path early at c_str(), so "a\0b" would name the file "a".
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

std::shared_ptr<Local> Local::New(const std::string& dir) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(dir, ec);
  if (ec) throw errors::Text("resolve " + dir + ": " + ec.message());
  abs = abs.lexically_normal();
  std::string text = abs.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  MakeDirs(text);
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<Local>(new Local(text));
}

std::string Local::Resolve(std::string_view key) const {
  if (!ValidKey(key)) throw errors::Error(ErrInvalidKey);
  return dir_ + "/" + std::string(key);
}

void Local::Put(std::string_view key, std::istream& in) {
  // File writes block: a coroutine waits for them on another thread.
  fiber::Blocking([&] {
    std::string target = Resolve(key);
    // The temporary file shares the target's directory because rename cannot cross file systems.
    std::string tmp = dir_ + "/.tmp-" + RandomSuffix();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw SysError("open", tmp, errno);
    // The umask can only narrow the mode; set it explicitly anyway.
    auto fail = [&](std::string op, int err) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw SysError(std::move(op), tmp, err);
    };
    if (::fchmod(fd, 0600) != 0) fail("chmod", errno);
    char buf[64 * 1024];
    // The last read usually comes up short and ends the loop, but gcount still reports its bytes:
    // 100 KiB arrives as 65536 and then 36864.
    while (in) {
      in.read(buf, sizeof buf);
      std::streamsize n = in.gcount();
      if (n > 0 && !WriteAll(fd, buf, static_cast<size_t>(n))) fail("write", errno);
    }
    // A stream carries no errno, so EIO stands for its failure.
    if (in.bad()) fail("read", EIO);
    if (::fsync(fd) != 0) fail("sync", errno);
    if (const int err = Step("sync", tmp); err != 0) fail("sync", err);
    if (::close(fd) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      throw SysError("close", tmp, err);
    }
    // The hook runs only after a successful rename. If it reports an error, the new object is
    // already in place and the unlink finds nothing.
    int err = ::rename(tmp.c_str(), target.c_str()) != 0 ? errno : Step("rename", target);
    if (err != 0) {
      ::unlink(tmp.c_str());
      throw SysError("rename", target, err);
    }
    // The rename lives in the folder's own data until that is flushed too.
    const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) throw SysError("open", dir_, errno);
    err = ::fsync(dfd) != 0 ? errno : 0;
    ::close(dfd);
    if (err == 0) err = Step("sync dir", dir_);
    // The new object stays visible even though the caller gets an error.
    if (err != 0) throw SysError("sync", dir_, err);
  });
}

void Local::Put(std::string_view key, std::string_view bytes) {
  std::istringstream in{std::string(bytes)};
  Put(key, in);
}

std::unique_ptr<std::istream> Local::Get(std::string_view key) {
  std::string path = Resolve(key);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (Absent(errno)) throw errors::Error(ErrNotFound);
    throw SysError("stat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) throw errors::Text("read " + path + ": is a directory");
  auto f = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!f->is_open()) {
    // The file may vanish between stat and open, which also counts as not found.
    if (Absent(errno)) throw errors::Error(ErrNotFound);
    throw SysError("open", path, errno);
  }
  return f;
}

void Local::Delete(std::string_view key) {
  std::string path = Resolve(key);
  if (::unlink(path.c_str()) != 0 && !Absent(errno)) throw SysError("remove", path, errno);
}

bool Local::Exists(std::string_view key) {
  std::string path = Resolve(key);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (Absent(errno)) return false;
  throw SysError("stat", path, errno);
}

}  // namespace storage
