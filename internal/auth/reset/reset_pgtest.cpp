// Password reset through the /auth routes.
#include <gtest/gtest.h>

#include "internal/auth/errors.hpp"
#include "internal/auth/flows_fixture.hpp"
#include "internal/auth/reset/store.hpp"

namespace auth::flowstest {
namespace {

// Drives the repository directly, without the routes, so the digests are made here with HashToken,
// as the service makes them.
TEST_F(Flows, ResetTokenStatements) {
  const int64_t u = AddUser("prof@example.test", "buyer", "Rahasia-123");
  ResetRepository repo(pool_);

  // A second reset request replaces the first; a token over an hour old is dead.
  repo.UpsertPasswordResetToken("prof@example.test", HashToken("first"));
  repo.UpsertPasswordResetToken("prof@example.test", HashToken("second"));
  // The second upsert overwrote the address's only row, so the first digest is no longer stored.
  EXPECT_THROW(repo.UserByResetToken(HashToken("first")), errors::Error);
  User reset = repo.UserByResetToken(HashToken("second"));
  EXPECT_EQ(reset.id, u);
  EXPECT_EQ(reset.role, "buyer");
  // The lookup does not read application access, so the field stays at its default.
  EXPECT_TRUE(reset.application_access.empty());
  // Ageing the row in place stands in for waiting; 61 minutes is just outside the one-hour window.
  pool_->Exec("UPDATE password_reset_tokens SET created_at = now() - interval '61 minutes'");
  EXPECT_THROW(repo.UserByResetToken(HashToken("second")), errors::Error);
  // Expiry only hides the row from the lookup. It stays in the table until this delete, which the
  // zero count confirms.
  repo.DeletePasswordResetToken("prof@example.test");
  EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM password_reset_tokens").Int64(0), 0);

  // An unknown token is not found.
  try {
    repo.UserByResetToken(HashToken("x"));
    // Without this line the test would pass silently if the lookup did not throw.
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrNotFound));
  }
}

// Runs the whole flow through the routes on one account. The steps build on each other, since each
// successful reset changes the password and uses up the link, so their order matters.
TEST_F(Flows, ResetTokenIsSingleUseAndLivesOneHour) {
  const int64_t uid = AddUser("user@erp.test", "sales", "Rahasia-123");
  // Opened before the reset, so that the later 401 shows the reset ended an existing session.
  const std::string session = TokenOf("user@erp.test", "Rahasia-123");
  auto forgot = [this](const std::string& email) {
    return Post("/forgot-password", {{"email", email}});
  };
  auto reset = [this](const std::string& token, const std::string& password) {
    return Post("/reset-password", {{"token", token}, {"password", password}});
  };
  const std::string kAsked = "Jika email terdaftar, tautan reset telah dikirim.";

  // The padding and capitals check that the address is trimmed and lower-cased before the lookup.
  auto asked = forgot("  USER@erp.test ");
  ASSERT_EQ(asked.status, 200);
  EXPECT_EQ(asked.Data().at("message").as_string(), kAsked);
  const std::string token = LastResetToken();
  // The mail goes to the normalised address, not to the text as typed.
  EXPECT_EQ(mail_->Last().to, "user@erp.test");
  EXPECT_EQ(mail_->Last().body,
            "Halo User sales,\n\nKami menerima permintaan reset kata sandi untuk akun Anda.\nKlik "
            "tautan berikut untuk membuat kata sandi baru (berlaku 1 jam):\n\n"
            "https://shop.test/reset-password?token=" +
                token +
                "\n\nJika Anda tidak meminta ini, abaikan email ini \xe2\x80\x94 kata sandi Anda "
                "tidak akan berubah.");
  // Only the digest is stored.
  EXPECT_EQ(pool_->QueryRow("SELECT token FROM password_reset_tokens WHERE email = 'user@erp.test'")
                .String(0),
            HashToken(token));

  struct Case {
    std::string token, password, message;
  };
  // The rows follow the order of the service's checks: missing field, length, weakness, then token
  // lookup. Abc-123 has 7 bytes and fails on length; QWERTY123 has 9 and gets as far as the
  // weakness rule. The last token is well formed but was never issued.
  const Case refusals[] = {
      {"", "Baru-Sekali-9", "token dan password baru wajib diisi"},
      {token, "", "token dan password baru wajib diisi"},
      {token, "Abc-123", "password must be at least 8 characters"},
      {token, "QWERTY123", "password is too common or too simple to be allowed"},
      {token, "abcdefghij", "password is too common or too simple to be allowed"},
      {"0123456789ABCDEF0123456789ABCDEF", "Baru-Sekali-9", "invalid credentials"},
  };
  // A refusal is thrown before anything is written, so the real token is still usable after this
  // loop.
  for (const auto& c : refusals) {
    auto a = reset(c.token, c.password);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.Code(), "VALIDATION_ERROR");
    EXPECT_EQ(a.Message(), c.message);
  }

  // Lower case and spaces around it still match; every session ends.
  auto done = reset("  " + LowerText(token) + "\n", "Baru-Sekali-9");
  ASSERT_EQ(done.status, 200) << json::serialize(done.body);
  EXPECT_EQ(done.Data().at("message").as_string(),
            "Kata sandi berhasil diubah. Silakan masuk dengan kata sandi baru.");
  EXPECT_EQ(Call("GET", "/me", "", session).status, 401);
  // Counted in storage as well, so the user has no other session left either.
  EXPECT_EQ(TokensOf(uid), 0);
  EXPECT_EQ(Login("user@erp.test", "Baru-Sekali-9").status, 200);
  EXPECT_EQ(reset(token, "Lain-Lagi-77").Message(), "invalid credentials");  // used

  // A second request voids the first link.
  forgot("user@erp.test");
  const std::string older = LastResetToken();
  forgot("user@erp.test");
  const std::string newer = LastResetToken();
  EXPECT_EQ(reset(older, "Lain-Lagi-77").Message(), "invalid credentials");

  // Exactly an hour old is over; a minute younger still works.
  auto age = [this](const char* interval) {
    pool_->Exec("UPDATE password_reset_tokens SET created_at = now() - $1::interval",
                std::string(interval));
  };
  // The row is now at least an hour old when looked up, and the strict comparison refuses it even
  // at exactly one hour.
  age("1 hour");
  EXPECT_EQ(reset(newer, "Lain-Lagi-77").Message(), "invalid credentials");
  // The refused link was not deleted, so making the same row younger revives it.
  age("59 minutes");
  EXPECT_EQ(reset(newer, "Lain-Lagi-77").status, 200);

  // A disabled account still gets its link, which then does nothing.
  pool_->Exec("UPDATE users SET is_active = false WHERE id = $1", uid);
  // Baseline for the two mail counts below: one more for the disabled account, then no change.
  const size_t mails = mail_->Count();
  EXPECT_EQ(forgot("user@erp.test").status, 200);
  EXPECT_EQ(mail_->Count(), mails + 1);
  EXPECT_EQ(reset(LastResetToken(), "Lain-Lagi-88").Message(), "invalid credentials");

  // Unknown addresses, and stored addresses that are not lower case, send nothing.
  AddUser("Campur@ERP.test", "sales", "Rahasia-123");
  for (std::string email : {"siapa@erp.test", "Campur@ERP.test"}) {
    auto a = forgot(email);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Data().at("message").as_string(), kAsked);
  }
  EXPECT_EQ(mail_->Count(), mails + 1);
  // Trimming leaves nothing, so this is refused as a missing address, not answered like an unknown
  // one.
  auto empty = forgot("   ");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.Message(), "email wajib diisi");
}

}  // namespace
}  // namespace auth::flowstest
