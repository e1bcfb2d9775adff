/*
 * Runs the local object store against a real directory under the system's temporary path. Each
 * fixture test gets its own base directory, builds a store on it and checks both the store's
 * answers and what lies on disk, such as modes and leftover files. Failures are provoked with a
 * broken stream, bad keys and a step hook.
 */
#include "pkg/storage/storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

class LocalTest : public ::testing::Test {
 protected:
  // Process id and test name keep concurrent runs apart. The directory is only cleared here; the
  // store or the test creates it.
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("storage-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
  }
  void TearDown() override { fs::remove_all(base_); }

  static std::string ReadAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static mode_t Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Drops the file type bits, so the result compares directly with a value such as 0600.
    return st.st_mode & 07777;
  }

  fs::path base_;
};

TEST(ValidKeyTest, Table) {
  struct Case {
    std::string key;
    bool valid;
  };
  const Case cases[] = {
      {"0123abcd.png", true},
      {"proof-0123abcd.jpg", true},
      {"a.b-c_d.webp", true},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {".tmp-abc", false},
      {"a..b.png", false},
      {"../etc/passwd", false},
      {"a/b.jpg", false},
      {"/abs.jpg", false},
      {"a\\b.jpg", false},
      {"..\\x.jpg", false},
      {std::string("a\0b.jpg", 7), false},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::ValidKey(c.key), c.valid) << c.key;
}

TEST_F(LocalTest, NewCreatesDirectoriesWithModeAndAbsolutePath) {
  // With the umask at zero, the modes seen are those the store asked for. Under 022, a wrong 0777
  // would also show up as 0755.
  mode_t old = ::umask(0);
  auto store = storage::Local::New((base_ / "x" / "y").string() + "/");
  ::umask(old);
  // The slash appended to the argument above must be gone.
  EXPECT_EQ(store->Dir(), (base_ / "x" / "y").string());
  EXPECT_TRUE(fs::path(store->Dir()).is_absolute());
  EXPECT_EQ(Mode(base_ / "x"), 0755u);
  EXPECT_EQ(Mode(base_ / "x" / "y"), 0755u);
}

TEST_F(LocalTest, NewFailsOnAFile) {
  // A plain file needs its parent first, since no store has created the base directory yet.
  fs::create_directories(base_);
  std::ofstream(base_ / "file") << "x";
  EXPECT_THROW(storage::Local::New((base_ / "file").string()), errors::Error);
}

TEST_F(LocalTest, PutWritesOwnerOnlyFilesAndReplacesAtomically) {
  mode_t old = ::umask(0);
  auto store = storage::Local::New(base_.string());
  store->Put("k1.png", "first");
  ::umask(old);
  EXPECT_EQ(Mode(base_ / "k1.png"), 0600u);
  // The new text differs in length from the old, so leftovers of either would show in the
  // comparison.
  store->Put("k1.png", "second!");
  auto in = store->Get("k1.png");
  EXPECT_EQ(ReadAll(*in), "second!");
  EXPECT_EQ(Mode(base_ / "k1.png"), 0600u);
  // No temporary file is left next to the target.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(base_)) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "k1.png");
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(LocalTest, FailedReadLeavesEarlierFile) {
  auto store = storage::Local::New(base_.string());
  store->Put("k.gif", "old");
  std::stringstream broken("partial");
  // With badbit set beforehand, Put copies nothing and fails after its temporary file exists, so
  // the cleanup is exercised too.
  broken.setstate(std::ios::badbit);
  EXPECT_THROW(store->Put("k.gif", broken), errors::Error);
  EXPECT_EQ(ReadAll(*store->Get("k.gif")), "old");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(base_)) ++entries;
  // The single entry is the old object; a second would be an abandoned temporary file.
  EXPECT_EQ(entries, 1);
}

TEST_F(LocalTest, ErrorsHaveIdentity) {
  auto store = storage::Local::New(base_.string());
  try {
    store->Get("missing.png");
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, storage::ErrNotFound));
    EXPECT_EQ(e.Message(), "storage: object not found");
  }
  // The explicit length of 2 keeps the NUL in the key; a plain literal would stop before it.
  for (const std::string& key :
       std::vector<std::string>{"../x", "a\\b.jpg", "", std::string("x\0", 2)}) {
    try {
      store->Put(key, "x");
      FAIL() << key;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, storage::ErrInvalidKey)) << key;
      EXPECT_EQ(e.Message(), "storage: invalid key");
    }
  }
}

TEST_F(LocalTest, DeleteAndExists) {
  auto store = storage::Local::New(base_.string());
  EXPECT_FALSE(store->Exists("a.jpg"));
  store->Put("a.jpg", "x");
  EXPECT_TRUE(store->Exists("a.jpg"));
  store->Delete("a.jpg");
  EXPECT_FALSE(store->Exists("a.jpg"));
  // The file is already gone, so this covers deleting a missing object.
  EXPECT_NO_THROW(store->Delete("a.jpg"));
  // Longer than a file name may be: absent, not a failure.
  const std::string too_long(5000, 'k');
  // The key passes ValidKey, so the refusal comes from the file system as ENAMETOOLONG.
  EXPECT_FALSE(store->Exists(too_long));
  EXPECT_NO_THROW(store->Delete(too_long));
  try {
    store->Get(too_long);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, storage::ErrNotFound));
  }
}

// A stored file survives a power cut only when its data is flushed before the
// rename and its folder after it; a folder that cannot be flushed fails the write.
TEST_F(LocalTest, PutFlushesTheFileThenRenamesThenFlushesTheFolder) {
  auto store = storage::Local::New(base_.string());
  std::vector<std::string> steps;
  int fail_with = 0;
  store->SetStepHook([&](std::string_view step, const std::string& path) {
    // Five characters are enough to tell the files apart and cut off the random suffix: ".tmp-"
    // and "proof" remain.
    steps.push_back(std::string(step) + " " + fs::path(path).filename().string().substr(0, 5));
    // fail_with is captured by reference, so the first Put succeeds and the second fails in the
    // same hook.
    return step == "sync dir" ? fail_with : 0;
  });
  store->Put("proof.jpg", "bytes");
  const std::string folder = fs::path(store->Dir()).filename().string().substr(0, 5);
  EXPECT_EQ(steps, (std::vector<std::string>{"sync .tmp-", "rename proof", "sync dir " + folder}));

  fail_with = EIO;
  try {
    store->Put("proof2.jpg", "bytes");
    ADD_FAILURE() << "a folder flush that fails must fail the write";
  } catch (const errors::Error& e) {
    // The message says "sync" and the folder's path; "sync dir" is only the hook's name for the
    // step.
    EXPECT_NE(std::string(e.what()).find("sync " + store->Dir() + ": "), std::string::npos) << e.what();
  }
}

}  // namespace
