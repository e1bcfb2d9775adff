/*
 * Builds the handlers as lambdas that own their path or directory, so they stay valid after the
 * factory call returns. The file-backed ones share ReadRegularFile, which turns each kind of
 * failure into an empty optional that they answer with 404. HEAD takes the same route as GET,
 * including the read, and returns just before the body is filled in, so both methods agree on
 * status and headers.
 */
#include "internal/apidocs/handler.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace apidocs {

// Generated at build time from api-reference.html.
extern const unsigned char kReferencePage[];
extern const std::size_t kReferencePageSize;

namespace {

constexpr std::string_view kHTMLType = "text/html; charset=utf-8";
constexpr std::string_view kYAMLType = "application/yaml; charset=utf-8";

struct Asset {
  std::string_view name;
  std::string_view type;
};
// Both the served names and the lookup in ViewerAssets come from this table, so a new row is
// listed and served together.
constexpr Asset kAssets[] = {
    {"swagger-ui-bundle.js", "text/javascript; charset=utf-8"},
    {"swagger-ui.css", "text/css; charset=utf-8"},
    {"favicon-32x32.png", "image/png"},
};

// The whole regular file, or nothing when it is missing, unreadable or not a
// plain file (a directory or a pipe must not block or be served).
std::optional<std::string> ReadRegularFile(const std::string& path) {
  // O_NONBLOCK lets the open of a pipe without a writer return at once instead of waiting; it does
  // not change reads of regular files.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The type is checked on the open descriptor, so the file examined is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  // The size is just a hint for the allocation; the loop reads to the end, so a file that grows or
  // shrinks meanwhile is handled.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Drops what was read so far, so a partial file is not returned as whole.
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::string_view ReferencePage() {
  return {reinterpret_cast<const char*>(kReferencePage), kReferencePageSize};
}

httpserver::Handler ReferenceHandler() {
  return [](httpserver::Request& req, httpserver::Response& res) {
    std::string_view page = ReferencePage();
    if (page.empty()) {
      httpserver::PlainError(res, "docs unavailable", 500);
      return;
    }
    res.headers.Set("Content-Type", kHTMLType);
    res.status = 200;
    if (req.method == "HEAD") return;
    res.body.assign(page);
  };
}

httpserver::Handler OpenAPIFile(std::string path) {
  return [path = std::move(path)](httpserver::Request& req, httpserver::Response& res) {
    res.headers.Set("Access-Control-Allow-Origin", "*");
    res.headers.Set("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    res.headers.Set("Access-Control-Allow-Headers", "*");
    if (req.method == "OPTIONS") {
      res.status = 204;
      return;
    }
    auto content = ReadRegularFile(path);
    if (!content) {
      httpserver::PlainError(res, "openapi.yaml not found", 404);
      return;
    }
    res.headers.Set("Content-Type", kYAMLType);
    res.status = 200;
    if (req.method == "HEAD") return;
    res.body = std::move(*content);
  };
}

const std::vector<std::string_view>& ViewerAssetNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const Asset& a : kAssets) out.push_back(a.name);
    return out;
  }();
  return names;
}

httpserver::Handler ViewerAssets(std::string dir) {
  return [dir = std::move(dir)](httpserver::Request& req, httpserver::Response& res) {
    // The name is looked up in a fixed table, never joined to the path as given.
    const std::string_view name = req.PathParam("file");
    const Asset* asset = nullptr;
    for (const Asset& a : kAssets) {
      if (a.name == name) asset = &a;
    }
    std::optional<std::string> content;
    // An unlisted name leaves content empty, and so ends in the same 404 as a listed file that
    // cannot be read.
    if (asset != nullptr) content = ReadRegularFile(dir + "/" + std::string(asset->name));
    if (!content) {
      httpserver::PlainError(res, "docs asset not found", 404);
      return;
    }
    res.headers.Set("Content-Type", asset->type);
    // A browser may reuse its copy for 3600 seconds, so a file changed on disk can take up to an
    // hour to show there.
    res.headers.Set("Cache-Control", "public, max-age=3600");
    res.status = 200;
    if (req.method == "HEAD") return;
    res.body = std::move(*content);
  };
}

}  // namespace apidocs
