/*
 * Checks that kinds are told apart by address, that wrapping keeps texts, causes and concrete
 * types, and that WithoutAnswers removes only the kinds that carry an answer.
 */
#include "pkg/errors/errors.hpp"

#include <gtest/gtest.h>

namespace {
const errors::Kind kNotFound{"not found"};
// Same text as kNotFound but a different object, so Is must not confuse the two.
const errors::Kind kAlsoNotFound{"not found"};

struct Special : errors::Error {
  explicit Special(int c) : errors::Error(nullptr, "special"), code(c) {}
  // Without this override a wrapped Special would be copied as a plain Error, and As could no
  // longer find it or its code.
  errors::ErrorPtr Clone() const override { return std::make_shared<Special>(*this); }
  int code;
};

TEST(Errors, IdentityIsByKindObjectNotText) {
  auto err = errors::New(kNotFound);
  EXPECT_TRUE(errors::Is(err, kNotFound));
  EXPECT_FALSE(errors::Is(err, kAlsoNotFound));
  EXPECT_STREQ(err.what(), "not found");
}

TEST(Errors, WrapKeepsCauseAtAnyDepthAndJoinsText) {
  auto inner = errors::New(kNotFound);
  auto mid = errors::Wrap("load user", inner);
  auto outer = errors::Wrap("login", mid);
  EXPECT_EQ(outer.Message(), "login: load user: not found");
  EXPECT_TRUE(errors::Is(outer, kNotFound));
  // Goes through the std::exception overload, which has to recover the Error first.
  const std::exception& as_std = outer;
  EXPECT_TRUE(errors::Is(as_std, kNotFound));
}

TEST(Errors, AsFindsConcreteTypeThroughWrapping) {
  // The temporary Special is gone after this statement, so As can only find the clone held in the
  // chain.
  auto outer = errors::Wrap("db", Special(42));
  auto* s = errors::As<Special>(outer);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->code, 42);
  EXPECT_EQ(errors::As<Special>(errors::Text("plain")), nullptr);
}

TEST(Errors, WrappingForeignExceptionKeepsItsText) {
  std::runtime_error re("boom");
  auto e = errors::Wrap("init upload store", re);
  EXPECT_EQ(e.Message(), "init upload store: boom");
}
TEST(Errors, WithoutAnswersKeepsTextsCausesAndTypes) {
  static const errors::Kind kRefused{"refused", {409, "BUSINESS_RULE_VIOLATION"}};
  // Three layers: a kind with an answer, a kind without one, and a typed error with no kind. Only
  // the first loses its kind.
  const errors::Error outer(&kRefused, "pay: refused",
                            errors::Wrap("lock", Special(7), &kNotFound).Clone());
  ASSERT_EQ(errors::AnsweredKind(outer), &kRefused);
  const errors::ErrorPtr bare = errors::WithoutAnswers(outer);
  EXPECT_EQ(bare->Message(), "pay: refused");
  EXPECT_EQ(bare->KindOf(), nullptr);
  EXPECT_EQ(errors::AnsweredKind(*bare), nullptr);
  EXPECT_FALSE(errors::Is(*bare, kRefused));
  EXPECT_TRUE(errors::Is(*bare, kNotFound)) << "a kind without an answer stays";
  EXPECT_EQ(bare->Cause()->Message(), "lock: special");
  const Special* special = errors::As<Special>(*bare);
  ASSERT_NE(special, nullptr);
  EXPECT_EQ(special->code, 7);
}
}  // namespace
