/*
 * These tests drive image uploads and the serving of stored files, from form parsing to bytes on
 * disk, against a real local store in a temporary directory. Most requests pass through a router
 * with request-id and logging middleware, and the log lines land in a memory sink that later
 * checks can read. Who may read a file is decided by the real proof rule, fed from a map of owners
 * that a test fills in after it has saved a file and learned its key. Some tests call the handler
 * directly, either to present keys a router might alter or to swap in a failing store. The last
 * two tests check type detection and key extensions without the fixture.
 */
#include "internal/uploads/uploads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>

#include "pkg/httpserver/router.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/middleware/middleware.hpp"
#include "pkg/multipart/multipart.hpp"
#include "pkg/storage/storage.hpp"

namespace {

namespace fs = std::filesystem;
using httpserver::Request;
using httpserver::Response;

// The explicit length matters: built from a plain literal, the string would end at the first NUL.
// The 16 header bytes plus 40 filler bytes make a 56-byte file.
const std::string kPNG = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + std::string(40, 'p');
const std::string kJPEG = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10) + std::string(40, 'j');
const std::string kGIF = "GIF89a" + std::string(94, 'g');  // 100 bytes
const std::string kWebP = std::string("RIFF\x24\0\0\0WEBPVP8 ", 16) + std::string(40, 'w');

// Written without dashes, as in the Content-Type header; Form adds the leading "--" and the
// closing "--" that the multipart format requires.
constexpr std::string_view kBoundary = "b0undary";

// Builds a body holding a single file part. The arguments go in unescaped, so a field or file name
// must not contain quotes or line breaks.
std::string Form(const std::string& field, const std::string& filename, const std::string& type,
                 const std::string& data) {
  std::string body = "--" + std::string(kBoundary) + "\r\n";
  body +=
      "Content-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename + "\"\r\n";
  // The blank line ends the part headers, and the CRLF after the data belongs to the next
  // delimiter, not to the file, so the stored bytes should equal data exactly.
  body += "Content-Type: " + type + "\r\n\r\n" + data + "\r\n";
  body += "--" + std::string(kBoundary) + "--\r\n";
  return body;
}

// "/uploads/" + prefix + 32 lower-case hex digits + ext.
bool IsStoredURL(const std::string& url, std::string_view prefix, std::string_view ext) {
  std::string head = "/uploads/" + std::string(prefix);
  // The exact length comes first, so the prefix and extension cannot overlap and the 32 characters
  // between them are known to exist. For a plain ".png" the total is 9 + 32 + 4 = 45.
  if (url.size() != head.size() + 32 + ext.size()) return false;
  if (!url.starts_with(head) || !url.ends_with(ext)) return false;
  return url.substr(head.size(), 32).find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A caller with a fixed id and a fixed permission list. Permissions match by exact text, with no
// wildcards or hierarchy, so a test grants precisely what it names.
class FakeCaller : public uploads::Caller {
 public:
  FakeCaller(int64_t id, std::vector<std::string> perms) : id_(id), perms_(std::move(perms)) {}
  int64_t ID() const override { return id_; }
  bool HasPermission(std::string_view p) const override {
    return std::find(perms_.begin(), perms_.end(), p) != perms_.end();
  }

 private:
  int64_t id_;
  std::vector<std::string> perms_;
};

// Gives each test its own store, log sink, handler and router. Tests change the shared handler or
// owners_ after SetUp, and the routes see those changes because they hold the same handler object.
class UploadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() /
           ("uploads-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, since some tests expect
    // an empty directory.
    fs::remove_all(dir_);
    store_ = storage::Local::New(dir_.string());
    sink_ = std::make_shared<logger::MemorySink>();
    log_ = std::make_shared<logger::Logger>(logger::Level::Debug, sink_);
    handler_ = uploads::NewHandler(store_, dir_.string());
    // Bearer callers arrive through the header X-Test-Caller: "<id>[:perm]".
    handler_->WithCaller([](const Request& req) -> uploads::CallerPtr {
      std::string_view v = req.headers.Get("X-Test-Caller");
      if (v.empty()) return nullptr;
      // "42" has no colon, so the whole text is the id and there are no permissions;
      // "9:sales.sales-orders.view" gives id 9 with that one permission.
      auto colon = v.find(':');
      std::vector<std::string> perms;
      if (colon != std::string_view::npos) perms.emplace_back(v.substr(colon + 1));
      return std::make_shared<FakeCaller>(std::stoll(std::string(v.substr(0, colon))), perms);
    });
    // Rejection is by exception rather than null, and its text repeats the token on purpose-built
    // input, so a handler that logged the error would be caught by QueryTokenNeverLogged.
    handler_->WithAuthenticator([](std::string_view token) -> uploads::CallerPtr {
      if (token == "owner-token")
        return std::make_shared<FakeCaller>(42, std::vector<std::string>{});
      throw errors::Text("token rejected: " + std::string(token));
    });
    // The map is read at request time, so entries added later in a test count. An unknown key gets
    // a default entry: not referenced, owner 0.
    handler_->WithProofAuthorizer(uploads::NewProofRule(
        [this](const Request&, std::string_view key) { return owners_[std::string(key)]; }));

    router_ = std::make_unique<httpserver::Router>();
    router_->Use(middleware::RequestID);
    router_->Use(middleware::Logging(log_));
    // The lambdas copy the shared pointer, so assigning a new handler to handler_ later does not
    // redirect these routes; such a test has to call the new handler itself.
    router_->Root().Post("/api/v1/uploads",
                         [h = handler_](Request& q, Response& s) { h->Upload(q, s); });
    router_->Root().Get("/uploads/{key}",
                        [h = handler_](Request& q, Response& s) { h->Serve(q, s); });
  }
  void TearDown() override { fs::remove_all(dir_); }

  Response Post(const std::string& body,
                std::string content_type = "multipart/form-data; boundary=" +
                                           std::string(kBoundary)) {
    // The request is built in memory and handed to the router, so no socket is involved and the
    // response can be inspected as soon as Handle returns.
    Request req;
    req.method = "POST";
    req.path = req.target = "/api/v1/uploads";
    req.headers.Set("Content-Type", content_type);
    req.body = body;
    Response res;
    router_->Handle(req, res);
    return res;
  }
  Response Get(const std::string& path, const std::string& query = "",
               const std::string& caller = "") {
    Request req;
    req.method = "GET";
    req.path = path;
    req.raw_query = query;
    // The query is placed in both raw_query and target, as a real request line would carry it, so
    // a logger printing either one would expose a token.
    req.target = query.empty() ? path : path + "?" + query;
    if (!caller.empty()) req.headers.Set("X-Test-Caller", caller);
    Response res;
    router_->Handle(req, res);
    return res;
  }
  // The at() calls throw when a member is absent, so a reply of the wrong shape fails the test
  // instead of yielding an empty address.
  static std::string Url(const Response& res) {
    return std::string(boost::json::parse(res.body).at("data").at("url").as_string());
  }
  static std::string Message(const Response& res) {
    return std::string(boost::json::parse(res.body).at("error").at("message").as_string());
  }
  // Stores a file as the finance proof saver would.
  std::string SaveProof(const std::string& data) {
    // This goes straight to the saver, not through a route, and the body is declared as JPEG
    // whatever the data is; the PNG photo in ProofAccess relies on content deciding the type.
    Request req;
    req.headers.Set("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
    req.body = Form("file", "proof.jpg", "image/jpeg", data);
    std::string url = uploads::SaveProofUpload(*store_, req);
    // Drops "/uploads/" to leave the bare key, which is the form that owners_ and the file route
    // use.
    return url.substr(uploads::kPublicPrefix.size());
  }

  fs::path dir_;
  std::shared_ptr<storage::Local> store_;
  std::shared_ptr<logger::MemorySink> sink_;
  std::shared_ptr<logger::Logger> log_;
  std::shared_ptr<uploads::Handler> handler_;
  std::unique_ptr<httpserver::Router> router_;
  // Stored key to owner, consulted by the proof rule's lookup.
  std::map<std::string, uploads::ProofOwner> owners_;
};

// Each case gives a file name or declared type that disagrees with the bytes, so a pass shows that
// the extension and served type come from the content.
TEST_F(UploadsTest, ImagesRecognisedByContentWhateverTheName) {
  struct Case {
    std::string data, name, declared, ext, type;
  };
  const Case cases[] = {
      {kPNG, "photo.jpg", "image/jpeg", ".png", "image/png"},
      {kJPEG, "scan.png", "image/png", ".jpg", "image/jpeg"},
      {kGIF, "anim.webp", "application/octet-stream", ".gif", "image/gif"},
      {kWebP, "noext", "text/plain", ".webp", "image/webp"},
  };
  // With the mask cleared, the mode on disk is the one the store asked for. A strict mask such as
  // 077 would turn 0666 into 0600 and hide a wrong request.
  mode_t old = ::umask(0);
  for (const auto& c : cases) {
    auto res = Post(Form("file", c.name, c.declared, c.data));
    ASSERT_EQ(res.status, 201) << res.body;
    std::string url = Url(res);
    EXPECT_TRUE(IsStoredURL(url, "", c.ext)) << url;
    // Owner-only file in the root.
    struct stat st {};
    // The 9 characters dropped are "/uploads/", leaving the file name inside the store directory.
    ASSERT_EQ(::stat((dir_ / url.substr(9)).c_str(), &st), 0);
    // The mask 07777 strips the file-type bits that st_mode also carries but keeps the setuid,
    // setgid and sticky bits, so those must be clear too.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << url;

    auto got = Get(url);
    EXPECT_EQ(got.status, 200) << c.name;
    EXPECT_EQ(got.body, c.data);
    EXPECT_EQ(got.headers.Get("Content-Type"), c.type);
    // A long immutable lifetime suits a public file because a new upload gets a new random key
    // rather than replacing the bytes under an old one.
    EXPECT_EQ(got.headers.Get("Cache-Control"), "public, max-age=31536000, immutable");
  }
  ::umask(old);
}

// Content, field name, body type, size and form structure are each broken in turn. The first two
// messages blame the file or field, while a body that cannot be read as a form within the limit
// gets the third.
TEST_F(UploadsTest, RefusedUploads) {
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    std::string message;
  };
  const std::string multi = "multipart/form-data; boundary=" + std::string(kBoundary);
  const std::string unsupported = "unsupported file type; allowed: jpeg, png, webp, gif";
  const std::string invalid = "request body too large or invalid multipart form";
  // The truncated form keeps 60 bytes: 12 for the opening delimiter line and 48 of the
  // Content-Disposition line, so it stops in the middle of a part header.
  const Case cases[] = {
      {"pdf", Form("file", "a.png", "image/png", "%PDF-1.7\n..."), multi, unsupported},
      {"text", Form("file", "a.jpg", "image/jpeg", "hello world"), multi, unsupported},
      {"empty file", Form("file", "a.gif", "image/gif", ""), multi, unsupported},
      {"svg", Form("file", "a.svg", "image/svg+xml", "<svg xmlns=\"x\"></svg>"), multi,
       unsupported},
      {"truncated webp header", Form("file", "a.webp", "image/webp", "RIFF\0\0\0\0WEBP"), multi,
       unsupported},
      {"other field", Form("photo", "a.png", "image/png", kPNG), multi,
       "missing 'file' multipart field"},
      {"json body", "{\"file\":\"x\"}", "application/json", invalid},
      {"6 MiB image", Form("file", "big.png", "image/png", kPNG + std::string(6 << 20, 'x')), multi,
       invalid},
      {"truncated form", Form("file", "a.png", "image/png", kPNG).substr(0, 60), multi, invalid},
  };
  for (const auto& c : cases) {
    auto res = Post(c.body, c.content_type);
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(Message(res), c.message) << c.name;
  }
  // A refusal must leave nothing behind, and that includes partly written temporary files.
  EXPECT_TRUE(fs::is_empty(dir_));
}

// The limit applies to the whole body, not to the image, and it is inclusive.
TEST_F(UploadsTest, ExactlyFiveMiBBodyIsAccepted) {
  std::string body = Form("file", "a.png", "image/png", kPNG);
  // The first form measures framing plus the small PNG; padding by the difference brings the
  // second to exactly 5 << 20 = 5242880 bytes.
  body = Form("file", "a.png", "image/png", kPNG + std::string((5 << 20) - body.size(), 'x'));
  ASSERT_EQ(body.size(), 5u << 20);
  EXPECT_EQ(Post(body).status, 201);
  // Here the padding alone is 5 MiB, so the framing and PNG header push the body over the limit.
  EXPECT_EQ(Post(Form("file", "a.png", "image/png", kPNG + std::string((5 << 20), 'x'))).status,
            400);
}

// Covers the three ways a key can stand: private by prefix, private because a payment refers to
// it, and public because neither holds.
TEST_F(UploadsTest, ProofAccess) {
  const std::string proof = SaveProof(kJPEG);
  EXPECT_TRUE(proof.starts_with("proof-"));
  owners_[proof] = {true, 42};
  // Private by its prefix but without an owner, so no buyer can claim it and only the permission
  // cases succeed.
  const std::string photo = SaveProof(kPNG);  // a delivery photo: no payment refers to it
  auto pub = Post(Form("file", "a.gif", "image/gif", kGIF));
  // The key has no "proof-" prefix; the owners_ entry on the next line is what turns this public
  // upload private.
  const std::string referenced = Url(pub).substr(9);  // a plain upload a payment points at
  owners_[referenced] = {true, 42};
  const std::string open = Url(Post(Form("file", "b.gif", "image/gif", kGIF))).substr(9);

  struct Case {
    const char* name;
    std::string key, query, caller;
    int status;
  };
  // The bad token makes the authenticator throw, yet the expected answer is 404, not 500: a failed
  // token leaves the caller anonymous.
  const Case cases[] = {
      {"proof anonymous", proof, "", "", 404},
      {"proof with owner's token", proof, "token=owner-token", "", 200},
      {"proof with a bad token", proof, "token=nope", "", 404},
      {"proof of another buyer", proof, "", "43", 404},
      {"proof owner by bearer", proof, "", "42", 200},
      {"proof with verify permission", proof, "", "9:fakturisasi.payments.verify", 200},
      {"proof with orders permission", proof, "", "9:sales.sales-orders.view", 200},
      {"proof with unrelated permission", proof, "", "9:catalog.products.view", 404},
      {"photo anonymous", photo, "", "", 404},
      {"photo for a buyer", photo, "token=owner-token", "", 404},
      {"photo with shipments permission", photo, "", "9:distribution.shipments.view", 200},
      {"photo with delivery permission", photo, "", "9:distribution.delivery-orders.view", 200},
      {"referenced upload anonymous", referenced, "", "", 404},
      {"referenced upload owner", referenced, "", "42", 200},
      {"open upload anonymous", open, "", "", 200},
  };
  for (const auto& c : cases) {
    auto res = Get("/uploads/" + c.key, c.query, c.caller);
    EXPECT_EQ(res.status, c.status) << c.name;
    if (c.status == 404) {
      // The text is the one a missing file gets, so a refused reader cannot tell that the proof
      // exists.
      EXPECT_EQ(Message(res), "object not found") << c.name;
    } else if (c.key != open) {
      // Permitted reads of private files must not be cached, or a browser or proxy could show them
      // again to someone else.
      EXPECT_EQ(res.headers.Get("Cache-Control"), "private, no-store") << c.name;
    }
  }
}

TEST_F(UploadsTest, AuthorizerCannotMakeProofsPublicAndItsAbsenceHidesAll) {
  const std::string proof = SaveProof(kJPEG);
  const std::string open = Url(Post(Form("file", "b.gif", "image/gif", kGIF))).substr(9);
  // This authorizer calls every file public, yet the proof stays hidden: the key prefix alone is
  // enough for Serve to treat it as private.
  handler_->WithProofAuthorizer([](const Request&, std::string_view, const uploads::Caller*) {
    return uploads::ProofAccess{false, false};
  });
  EXPECT_EQ(Get("/uploads/" + proof).status, 404);
  EXPECT_EQ(Get("/uploads/" + open).status, 200);

  // Without an authorizer even an ordinary upload is hidden, so forgetting to set one closes
  // access instead of opening it.
  handler_->WithProofAuthorizer(nullptr);
  EXPECT_EQ(Get("/uploads/" + open).status, 404);

  handler_->WithProofAuthorizer(
      [](const Request&, std::string_view, const uploads::Caller*) -> uploads::ProofAccess {
        throw errors::Text("db down");
      });
  // A failed decision is neither a grant nor a 404, and the cause "db down" stays out of the
  // reply.
  auto res = Get("/uploads/" + open);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(Message(res), "Something went wrong");
}

// Real files are planted in a subdirectory, under a temporary name and beside the root, so a key
// that slipped through would return 200 and not just miss.
TEST_F(UploadsTest, KeysOutsideTheRootAreRefused) {
  fs::create_directories(dir_ / "a");
  std::ofstream(dir_ / "a" / "b.jpg") << "secret";
  std::ofstream(dir_ / ".tmp-123") << "partial";
  std::ofstream(dir_.parent_path() / "outside.jpg") << "outside";
  // The key with an embedded NUL needs its length of 10 spelled out; a C path call would see just
  // "b.jpg" while an extension check would see ".png". The 5000-character key is longer than
  // common file systems accept as a name.
  const std::string keys[] = {"..",
                              "..\\outside.jpg",
                              "a\\b.jpg",
                              "a/b.jpg",
                              "../outside.jpg",
                              "x..y.jpg",
                              std::string("b.jpg\0.png", 10),
                              ".tmp-123",
                              ".",
                              "missing.png",
                              std::string(5000, 'k')};
  for (const auto& key : keys) {
    Request req;
    req.method = "GET";
    // Setting the parameter by hand hands Serve the raw key, including slashes and dot-dot that a
    // router might split or normalise first.
    req.path_params = {{"key", key}};
    Response res;
    handler_->Serve(req, res);
    EXPECT_EQ(res.status, 404) << key;
    EXPECT_EQ(Message(res), "object not found") << key;
  }
  // This file lies beside dir_, so TearDown would not remove it.
  fs::remove(dir_.parent_path() / "outside.jpg");
  // Through the router too: an encoded NUL or dot-dot never reaches the disk.
  EXPECT_EQ(Get("/uploads/..").status, 404);
  EXPECT_EQ(Get("/uploads/" + std::string(5000, 'k')).status, 404);

  Request req;
  req.method = "GET";
  // An empty key is a malformed request, answered with 400, unlike the unusable keys above, which
  // look like missing files.
  req.path_params = {{"key", ""}};
  Response res;
  handler_->Serve(req, res);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(Message(res), "missing key");
}

// Covers an accepted token, a rejected one whose exception text repeats it, and a token sent for a
// file that does not exist.
TEST_F(UploadsTest, QueryTokenNeverLogged) {
  const std::string proof = SaveProof(kJPEG);
  Get("/uploads/" + proof, "token=owner-token");
  Get("/uploads/" + proof, "token=s3cr3t-bad-token");
  Get("/uploads/missing.png", "token=s3cr3t-bad-token");
  auto lines = sink_->Lines();
  // Without this check the loop would pass on an empty log and prove nothing.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("owner-token"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("token="), std::string::npos) << line;
  }
}

TEST_F(UploadsTest, StorageFailureIs500) {
  // Put and Get both fail with plain errors rather than the upload error kinds, so the handler
  // must treat them as internal faults.
  class BrokenStore : public storage::Store {
   public:
    void Put(std::string_view, std::istream&) override { throw errors::Text("disk full"); }
    std::unique_ptr<std::istream> Get(std::string_view) override { throw errors::Text("io"); }
    void Delete(std::string_view) override {}
    bool Exists(std::string_view) override { return false; }
  };
  handler_ = uploads::NewHandler(std::make_shared<BrokenStore>(), dir_.string());
  // With no lookup, "a.png" counts as public, so the read below gets past the access check and
  // reaches the failing store.
  handler_->WithProofAuthorizer(uploads::NewProofRule(nullptr));
  Request req;
  req.method = "POST";
  req.headers.Set("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
  req.body = Form("file", "a.png", "image/png", kPNG);
  // A direct call skips the middleware, so the request is given the logger by hand; the search for
  // "internal_error" below reads that logger's sink.
  req.SetLogger(log_);
  Response res;
  handler_->Upload(req, res);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(Message(res), "Something went wrong");
  bool logged = false;
  for (const auto& l : sink_->Lines()) logged |= l.find("internal_error") != std::string::npos;
  EXPECT_TRUE(logged);

  Request get;
  get.method = "GET";
  get.path_params = {{"key", "a.png"}};
  get.SetLogger(log_);
  Response got;
  handler_->Serve(get, got);
  EXPECT_EQ(got.status, 500);
}

TEST_F(UploadsTest, SaveFileForParsedForms) {
  // The field is "pod", not "file", and neither name nor declared type says WebP: SaveFile looks
  // at the content and leaves the choice of field to its caller.
  multipart::File f{"pod", "x.bin", "application/octet-stream", kWebP};
  std::string url = uploads::SaveFile(*store_, f, uploads::kProofPrefix);
  EXPECT_TRUE(IsStoredURL(url, "proof-", ".webp")) << url;
  multipart::File bad{"pod", "x.jpg", "image/jpeg", "not an image"};
  EXPECT_THROW(uploads::SaveFile(*store_, bad, "proof-"), errors::Error);
}

// A signature has to be complete and start at the first byte: two JPEG bytes are too few, and one
// leading space spoils a PNG.
TEST(DetectImageTypeTest, Table) {
  struct Case {
    std::string head, want;
  };
  const Case cases[] = {
      {kPNG, "image/png"},        {kJPEG, "image/jpeg"}, {"GIF87a", "image/gif"},
      {kGIF, "image/gif"},        {kWebP, "image/webp"}, {"RIFF\0\0\0\0WAVEfmt ", ""},
      {"\xFF\xD8", ""},           {"%PDF-1.4", ""},      {"", ""},
      {" \x89PNG\r\n\x1A\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(uploads::DetectImageType(c.head), c.want) << c.head;
}

// The extension is matched without regard to case. PDF is recognised here although uploads refuse
// it, and HTML falls back to a generic binary type, which browsers do not render as a page.
TEST(ContentTypeForKeyTest, Table) {
  EXPECT_EQ(uploads::ContentTypeForKey("a.jpg"), "image/jpeg");
  EXPECT_EQ(uploads::ContentTypeForKey("a.PNG"), "image/png");
  EXPECT_EQ(uploads::ContentTypeForKey("a.webp"), "image/webp");
  EXPECT_EQ(uploads::ContentTypeForKey("a.gif"), "image/gif");
  EXPECT_EQ(uploads::ContentTypeForKey("a.pdf"), "application/pdf");
  EXPECT_EQ(uploads::ContentTypeForKey("a.html"), "application/octet-stream");
  EXPECT_EQ(uploads::ContentTypeForKey("a"), "application/octet-stream");
  EXPECT_EQ(uploads::ContentTypeForKey("a.unknownext"), "application/octet-stream");
}

}  // namespace
