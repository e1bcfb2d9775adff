// Token form and digest, and bcrypt hashing.
#include "internal/auth/token.hpp"

#include <gtest/gtest.h>

#include <set>

#include "internal/auth/password.hpp"

namespace auth {
namespace {

TEST(HashToken, KnownDigests) {
  EXPECT_EQ(HashToken(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // No trimming and no case change.
  EXPECT_NE(HashToken("abc "), HashToken("abc"));
  EXPECT_NE(HashToken("ABC"), HashToken("abc"));
}

TEST(IssueToken, FormAndDigest) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    IssuedToken t = IssueToken();
    ASSERT_EQ(t.token.size(), 26u);
    for (char c : t.token) {
      EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) << t.token;
    }
    EXPECT_EQ(t.digest, HashToken(t.token));
    ASSERT_EQ(t.digest.size(), 64u);
    for (char c : t.digest) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    seen.insert(t.token);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Password, HashAndCheck) {
  std::string h = HashPassword("correct horse");
  EXPECT_TRUE(h.starts_with("$2b$10$"));
  EXPECT_EQ(h.size(), 60u);
  EXPECT_TRUE(CheckPassword(h, "correct horse"));
  EXPECT_FALSE(CheckPassword(h, "correct horsE"));
  EXPECT_FALSE(CheckPassword(h, ""));
  EXPECT_NE(HashPassword("correct horse"), h);  // fresh salt each time
  // Only bcrypt hashes are accepted, so a weak stored form never signs anyone in.
  EXPECT_FALSE(CheckPassword("", ""));
  EXPECT_FALSE(CheckPassword("abJnggxhB/yJU", "secret"));  // traditional DES
  EXPECT_THROW(HashPassword(std::string("a\0b", 3)), std::exception);
  EXPECT_FALSE(CheckPassword(h, std::string("correct horse\0x", 15)));
}

}  // namespace
}  // namespace auth
