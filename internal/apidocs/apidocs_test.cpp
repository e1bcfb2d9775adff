/*
 * Runs the documentation handlers directly, with hand-built requests and no router or socket. Call
 * serves the handlers that look at nothing but the method, while the asset test fills in the path
 * parameter itself. The served page is compared with its source file, and the file-backed handlers
 * read from a temporary directory that the fixture makes before a test and deletes after it.
 */
#include "internal/apidocs/handler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

httpserver::Response Call(const httpserver::Handler& h, std::string method) {
  httpserver::Request req;
  req.method = std::move(method);
  req.path = "/docs";
  httpserver::Response res;
  h(req, res);
  return res;
}

// Binary mode keeps the bytes comparable with the served page. A file that cannot be opened yields
// an empty string, which the caller has to check for.
std::string ReadSource() {
  std::ifstream in(APIDOCS_PAGE_SOURCE, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh directory per test, removed afterwards.
class OpenAPIFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("apidocs_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id and test name may have left; a missing
    // directory is no error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(ReferenceHandler, AnswersThePageOrOnlyItsHeaders) {
  const std::string page = ReadSource();
  ASSERT_FALSE(page.empty());
  struct Case {
    const char* method;
    std::string body;
  };
  for (const Case& c : {Case{"GET", page}, Case{"HEAD", ""}}) {
    SCOPED_TRACE(c.method);
    auto res = Call(apidocs::ReferenceHandler(), c.method);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res.body, c.body);
  }
}

// The page loads the viewer's files from this server only, each a name the
// asset route serves, and points the viewer at the root document.
TEST(ReferenceHandler, PageLoadsTheViewerFromThisServer) {
  const std::string page(apidocs::ReferencePage());
  EXPECT_EQ(page.find("http://"), std::string::npos);
  EXPECT_EQ(page.find("https://"), std::string::npos);
  int refs = 0;
  for (const std::string attr : {"src=\"", "href=\""}) {
    for (size_t at = page.find(attr); at != std::string::npos; at = page.find(attr, at + 1)) {
      const size_t start = at + attr.size();
      // The value ends before the next quote: for an href match at 100, start is 106, and a
      // closing quote at 133 gives the 27 characters of /docs/assets/swagger-ui.css.
      const std::string ref = page.substr(start, page.find('"', start) - start);
      // rfind with position 0 can match only at the start, so this is a prefix test. It has to end
      // the test on failure, because substr(13) below throws on a shorter string.
      ASSERT_EQ(ref.rfind("/docs/assets/", 0), 0u) << ref;
      const auto& names = apidocs::ViewerAssetNames();
      EXPECT_NE(std::find(names.begin(), names.end(), ref.substr(13)), names.end()) << ref;
      ++refs;
    }
  }
  // Without the count, a page with no references at all would pass the loop.
  EXPECT_EQ(refs, 3);
  EXPECT_NE(page.find(R"(url: "/openapi.yaml")"), std::string::npos);
  EXPECT_NE(page.find("validatorUrl: null"), std::string::npos);
}

// Only the listed files are served, from the directory given, with their
// types; any other name answers 404 without touching the disk.
TEST_F(OpenAPIFileTest, ViewerAssetsServeOnlyTheListedFiles) {
  std::ofstream(dir_ / "swagger-ui.css") << "body{}";
  std::ofstream(dir_ / "package.json") << "{}";
  auto handler = apidocs::ViewerAssets(dir_.string());
  auto call = [&](const char* method, const std::string& file) {
    httpserver::Request req;
    req.method = method;
    req.path = "/docs/assets/" + file;
    req.path_params = {{"file", file}};
    httpserver::Response res;
    handler(req, res);
    return res;
  };
  auto css = call("GET", "swagger-ui.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "body{}");
  EXPECT_EQ(css.headers.Get("Content-Type"), "text/css; charset=utf-8");
  auto head = call("HEAD", "swagger-ui.css");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // package.json is on disk, so its 404 comes from the list, while swagger-ui-bundle.js is listed
  // but was not written, so its 404 comes from the failed read. The other two equal no listed
  // name.
  for (const char* other : {"package.json", "../swagger-ui.css", "swagger-ui-bundle.js", ""}) {
    EXPECT_EQ(call("GET", other).status, 404) << other;  // not listed, or listed but missing
  }
}

TEST_F(OpenAPIFileTest, IsReadOnEveryRequest) {
  const auto path = (dir_ / "openapi.yaml").string();
  // One handler, made before the file exists, meets it missing, written and rewritten; content
  // cached at creation or at the first successful read would fail a later check.
  auto handler = apidocs::OpenAPIFile(path);

  auto missing = Call(handler, "GET");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "openapi.yaml not found\n");
  EXPECT_EQ(missing.headers.Get("Content-Type"), "text/plain; charset=utf-8");

  const std::string doc = "openapi: 3.0.3\ninfo: {title: x, version: \"1\"}\n\x01\xff";
  std::ofstream(path, std::ios::binary) << doc;

  struct Case {
    const char* method;
    std::string body;
  };
  for (const Case& c : {Case{"GET", doc}, Case{"HEAD", ""}}) {
    SCOPED_TRACE(c.method);
    auto res = Call(handler, c.method);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/yaml; charset=utf-8");
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res.body, c.body);
  }

  std::ofstream(path, std::ios::binary | std::ios::trunc) << "changed\n";
  EXPECT_EQ(Call(handler, "GET").body, "changed\n");
}

TEST_F(OpenAPIFileTest, OptionsAnswersTheCORSHeadersWithoutReadingTheFile) {
  // The file is not created, so a handler that tried to read it would answer 404 instead of 204.
  auto handler = apidocs::OpenAPIFile((dir_ / "absent.yaml").string());
  httpserver::Request req;
  req.method = "OPTIONS";
  httpserver::Response res;
  // Values set earlier in the chain are replaced, not added to.
  res.headers.Set("Access-Control-Allow-Origin", "https://elsewhere.example");
  handler(req, res);
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res.headers.Get("Access-Control-Allow-Methods"), "GET, HEAD, OPTIONS");
  EXPECT_EQ(res.headers.Get("Access-Control-Allow-Headers"), "*");
  int origins = 0;
  for (const auto& f : res.headers.Fields()) origins += httpserver::EqualFold(f.name, "Access-Control-Allow-Origin");
  EXPECT_EQ(origins, 1);
}

TEST_F(OpenAPIFileTest, PathThatIsNotAFileIsNotFound) {
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    // Opening a directory for reading succeeds on Linux, so the refusal comes from the file type
    // check. HEAD gets the error text too, because the handler tests for HEAD only once it has
    // content.
    auto res = Call(apidocs::OpenAPIFile(dir_.string()), method);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "openapi.yaml not found\n");
  }
}

}  // namespace
