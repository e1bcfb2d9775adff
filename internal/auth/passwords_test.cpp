// The password rules, the e-mail form rule, text normalisation and the bcrypt pool.
#include "internal/auth/passwords.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "internal/auth/hashpool.hpp"
#include "internal/auth/password.hpp"
#include "internal/auth/text.hpp"

namespace auth {
namespace {

TEST(WeakPassword, Table) {
  struct Case {
    std::string password;
    bool weak;
  };
  const Case cases[] = {
      // The common list, compared lower-cased.
      {"password", true},
      {"PASSWORD", true},
      {"PassWord123", true},
      {"12345678", true},
      {"1234567890", true},
      {"QWERTY123", true},
      {"LetMeIn1", true},
      {"iloveyou", true},
      {"Admin123", true},
      // One kind of character only.
      {"abcdefgh", true},
      {"ABCDEFGH", true},
      {"87654321", true},
      {"        ", true},
      {"!@#$%^&*", true},
      {"\xc3\xa9\xc3\xa8\xc3\xa0\xc3\xbc", true},  // lower-case letters beyond ASCII
      {"\xff\xfe\xfd\xfc", true},                  // bytes outside UTF-8: "anything else"
      {"\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97", true},  // letters without case
      // Two kinds or more, off the list.
      {"abcdefg1", false},
      {"Abcdefgh", false},
      {"abcdefg!", false},
      {"abcd efgh", false},
      {"\xc3\x89t\xc3\xa9t\xc3\xa9s!", false},
      {"abcdefg\xff", false},
      {"\xe6\xbc\xa2\xe5\xad\x97"
       "1234",
       false},
      {"password1!", false},  // not exactly a listed entry
  };
  for (const auto& c : cases) EXPECT_EQ(WeakPassword(c.password), c.weak) << c.password;
}

TEST(ValidEmail, Table) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"a@b.c", true},
      {"buyer@example.com", true},
      {"a@.", true},
      {"a@b.", true},
      {"a b@c d.e", true},
      {"a@b@c.d", true},
      {"@example.com", false},
      {"buyer@", false},
      {"buyer@example", false},
      {"buyer.example.com", false},
      {"", false},
      {"a.b@c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidEmail(c.text), c.valid) << c.text;
}

TEST(Text, TrimAndCase) {
  EXPECT_EQ(TrimSpace(" \t\n buyer@x.id \r\n"), "buyer@x.id");
  EXPECT_EQ(TrimSpace("\xc2\xa0name\xe3\x80\x80"), "name");  // NBSP and ideographic space
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace("a b"), "a b");
  EXPECT_EQ(LowerText("Buyer@Example.COM"), "buyer@example.com");
  EXPECT_EQ(LowerText("\xc3\x89LODIE"), "\xc3\xa9lodie");
  EXPECT_EQ(LowerText("A\xffZ"), "a\xffz");
  EXPECT_EQ(UpperASCII("ab12cd\xc3\xa9"), "AB12CD\xc3\xa9");
}

TEST(BcryptPool, HashesAndComparesOnItsThreads) {
  BcryptPool pool(2);
  const std::string hash = pool.Hash("s3cret-Pass");
  EXPECT_TRUE(hash.starts_with("$2b$10$"));
  EXPECT_TRUE(pool.Check(hash, "s3cret-Pass"));
  EXPECT_FALSE(pool.Check(hash, "s3cret-pass"));
  EXPECT_TRUE(CheckPassword(hash, "s3cret-Pass"));
  EXPECT_THROW(pool.Hash(std::string("a\0b", 3)),
               std::exception);  // the job's error reaches the caller

  // More callers than threads: each waits for its own answer.
  std::vector<std::future<bool>> answers;
  for (int i = 0; i < 6; ++i) {
    answers.push_back(std::async(std::launch::async, [&pool, &hash, i] {
      return pool.Check(hash, i % 2 == 0 ? "s3cret-Pass" : "wrong");
    }));
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(answers[static_cast<size_t>(i)].get(), i % 2 == 0);
}

}  // namespace
}  // namespace auth
