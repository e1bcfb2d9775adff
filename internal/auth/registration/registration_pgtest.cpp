// Buyer registration and e-mail verification through the /auth routes.
#include <gtest/gtest.h>

#include "internal/auth/errors.hpp"
#include "internal/auth/flows_fixture.hpp"
#include "internal/auth/registration/store.hpp"

namespace auth::flowstest {
namespace {

// Drives one code row through insert, count, replace and delete by calling the repository
// directly, without the routes.
TEST_F(Flows, VerificationCodeStatements) {
  AddUser("prof@example.test", "buyer", "Rahasia-123");  // codes belong to an address in use
  RegistrationRepository repo(pool_);
  repo.UpsertEmailVerificationCode("prof@example.test", "register", "h1");
  repo.BumpEmailVerificationAttempts("prof@example.test", "register");
  EXPECT_EQ(repo.GetEmailVerificationCode("prof@example.test", "register").attempts, 1);
  // The second upsert meets the existing (email, purpose) row and takes the update branch: h1
  // becomes h2 and the count goes from 1 back to 0.
  repo.UpsertEmailVerificationCode("prof@example.test", "register", "h2");
  auto code = repo.GetEmailVerificationCode("prof@example.test", "register");
  EXPECT_EQ(code.code_hash, "h2");
  EXPECT_EQ(code.attempts, 0);
  // The database clock sets the expiry ten minutes ahead, while the test compares with its own
  // process clock. Bounds of 9 and 11 minutes leave a minute either way for delay and clock
  // difference.
  EXPECT_GT(code.expires_at, std::chrono::system_clock::now() + 9min);
  EXPECT_LT(code.expires_at, std::chrono::system_clock::now() + 11min);
  repo.DeleteEmailVerificationCode("prof@example.test", "register");
  EXPECT_THROW(repo.GetEmailVerificationCode("prof@example.test", "register"), errors::Error);

  // A missing code is not found.
  try {
    repo.GetEmailVerificationCode("x@example.test", "register");
    // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW because
    // the caught error's kind must be examined as well.
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrNotFound));
  }
}

// Registers one individual buyer and then reads back the user, customer, membership, tier history,
// mail and code row that the single request must produce.
TEST_F(Flows, RegistrationWritesItsRows) {
  // The padding and capitals are deliberate: the checks below expect the trimmed name and phone,
  // and the address both trimmed and lower-cased.
  auto a = Register({{"account_type", "individual"},
                     {"name", " Budi "},
                     {"email", "  Budi@Example.COM "},
                     {"password", "abcdefgh"},  // only the length rule applies here
                     {"phone", " 0812 "}});
  ASSERT_EQ(a.status, 201) << json::serialize(a.body);
  EXPECT_EQ(
      json::serialize(a.Data()),
      R"({"email":"budi@example.com","verification_required":true,"message":)"
      R"("Kode verifikasi telah dikirim ke email Anda. Masukkan kode untuk mengaktifkan akun."})");

  // Selecting by the lower-cased address is itself a check on how it was stored. The IS NULL
  // expression turns a nullable timestamp into a plain boolean.
  auto u = pool_->QueryRow(
      "SELECT id, name, role, application_access, is_active, email_verified_at IS NULL AS "
      "unverified "
      "FROM users WHERE email = 'budi@example.com'");
  const int64_t uid = u.Int64("id");
  EXPECT_EQ(u.String("name"), "Budi");
  EXPECT_EQ(u.String("role"), "buyer");
  EXPECT_EQ(u.String("application_access"), "ecommerce");
  EXPECT_TRUE(u.Bool("is_active"));
  EXPECT_TRUE(u.Bool("unverified"));

  auto c = pool_->QueryRow(
      "SELECT id, code, name, contact_person, phone, email, tax_number IS NULL AS no_tax, "
      "customer_type, credit_limit::text AS credit_limit, payment_terms, assigned_sales_id IS NULL "
      "AS no_sales, is_active FROM customers WHERE user_id = $1",
      uid);
  // The customer code is built from the user id, so user 42 would get CUS-U42.
  EXPECT_EQ(c.String("code"), "CUS-U" + std::to_string(uid));
  EXPECT_EQ(c.String("name"), "Budi");
  // An individual has no company name, so the person's name fills both the name and the contact.
  EXPECT_EQ(c.String("contact_person"), "Budi");
  EXPECT_EQ(c.String("phone"), "0812");
  EXPECT_EQ(c.String("email"), "budi@example.com");
  EXPECT_TRUE(c.Bool("no_tax"));
  EXPECT_EQ(c.String("customer_type"), "retail");
  // Business terms are not applied to an individual, and the customer insert names neither column,
  // so the limit and payment days come from the table itself.
  EXPECT_EQ(c.String("credit_limit"), "0.00");
  EXPECT_EQ(c.Int64("payment_terms"), 30);
  EXPECT_TRUE(c.Bool("no_sales"));
  EXPECT_TRUE(c.Bool("is_active"));

  // The inner join returns a row only if the membership and its history entry both exist, so one
  // read covers both inserts.
  auto m = pool_->QueryRow(
      "SELECT m.id, m.member_number, m.tier, m.joined_date = CURRENT_DATE AS today, m.is_active, "
      "m.notes, m.points, h.from_tier IS NULL AS no_from, h.to_tier, h.reason "
      "FROM memberships m JOIN membership_tier_history h ON h.membership_id = m.id "
      "WHERE m.customer_id = $1",
      c.Int64("id"));
  EXPECT_EQ(m.String("member_number"), MemberNumberFor(uid));
  EXPECT_EQ(m.String("tier"), "bronze");
  EXPECT_TRUE(m.Bool("today"));
  EXPECT_TRUE(m.Bool("is_active"));
  EXPECT_EQ(m.String("notes"), "Auto-enrolled buyer membership");
  EXPECT_EQ(m.Int64("points"), 0);
  EXPECT_TRUE(m.Bool("no_from"));
  EXPECT_EQ(m.String("to_tier"), "bronze");
  EXPECT_EQ(m.String("reason"), "membership created");

  auto mail = mail_->Last();
  EXPECT_EQ(mail.to, "budi@example.com");
  const std::string code = LastCode();
  // The whole body is compared, with the code just read placed inside it. The three hex escapes
  // are the UTF-8 bytes of a long dash; the space after them ends the last escape.
  EXPECT_EQ(mail.body, "Halo Budi,\n\nKode verifikasi akun Lumbira Anda adalah:\n\n    " + code +
                           "\n\nKode berlaku 10 menit. Jangan bagikan kode ini kepada siapa pun "
                           "\xe2\x80\x94 pihak Lumbira tidak pernah meminta kode ini.\n\nJika Anda "
                           "tidak merasa mendaftar, abaikan email ini.");
  // Only the code's bcrypt hash is kept.
  auto stored = pool_->QueryRow(
      "SELECT code_hash, attempts FROM email_verification_codes WHERE email = 'budi@example.com' "
      "AND purpose = 'register'");
  EXPECT_NE(stored.String("code_hash"), code);
  // A bcrypt hash carries its own salt, so it cannot be compared with a freshly made one; the code
  // has to be checked against it.
  EXPECT_TRUE(CheckPassword(stored.String("code_hash"), code));
  EXPECT_EQ(stored.Int64("attempts"), 0);

  // The same address again, in other letter case.
  auto again = Register(Individual("BUDI@example.com"));
  // GetUserByEmail matches case exactly, so this conflict shows that the address is normalised
  // before the lookup.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.Code(), "CONFLICT");
  EXPECT_EQ(again.Message(), "Email sudah terdaftar. Silakan masuk.");
}

// Registers a business with a valid sales referral and checks its terms, then sends variants of
// the same body that must each be refused without leaving a user.
TEST_F(Flows, BusinessRegistrationTakesTermsAndReferral) {
  const int64_t sales_user = AddUser("sales1@erp.test", "sales", "Rahasia-123");
  const int64_t retired_user = AddUser("sales2@erp.test", "sales", "Rahasia-123");
  const int64_t sales_emp =
      pool_
          ->QueryRow(
              "INSERT INTO employees (employee_number, user_id, name, department) "
              "VALUES ('SLS-001', $1, 'Sales Satu', 'sales') RETURNING id",
              sales_user)
          .Int64(0);
  pool_->Exec(
      "INSERT INTO employees (employee_number, user_id, name, department, is_active) "
      "VALUES ('SLS-002', $1, 'Sales Dua', 'sales', false)",
      retired_user);
  // Belongs to the same user as SLS-002 but is not marked inactive, so its department is what must
  // make the referral fail.
  pool_->Exec(
      "INSERT INTO employees (employee_number, user_id, name, department) "
      "VALUES ('FIN-001', $1, 'Keuangan', 'finance')",
      retired_user);

  // The referral code is sent padded and in lower case and must still find SLS-001; the company
  // name is padded too.
  json::object business{{"account_type", "business"},  {"name", "Rina"},
                        {"email", "rina@maju.id"},     {"password", "abcdefgh"},
                        {"company_name", " CV Maju "}, {"tax_number", "01.234"},
                        {"referral_code", " sls-001 "}};
  auto a = Register(business);
  ASSERT_EQ(a.status, 201) << json::serialize(a.body);
  auto c = pool_->QueryRow(
      "SELECT c.name, c.contact_person, c.tax_number, c.customer_type, c.credit_limit::text AS "
      "credit_limit, c.payment_terms, c.assigned_sales_id FROM customers c JOIN users u ON "
      "u.id = c.user_id WHERE u.email = 'rina@maju.id'");
  // For a business the company becomes the customer's name and the person who signed up becomes
  // the contact.
  EXPECT_EQ(c.String("name"), "CV Maju");
  EXPECT_EQ(c.String("contact_person"), "Rina");
  EXPECT_EQ(c.String("tax_number"), "01.234");
  EXPECT_EQ(c.String("customer_type"), "wholesale");
  // Casting the amount to text lets the test compare it exactly, decimals included, without going
  // through floating point.
  EXPECT_EQ(c.String("credit_limit"), "50000000.00");
  EXPECT_EQ(c.Int64("payment_terms"), 30);
  // The customer refers to the employee's own id, not to sales_user, the id of the account linked
  // to that employee.
  EXPECT_EQ(c.Int64("assigned_sales_id"), sales_emp);

  struct Case {
    json::object body;
    std::string message;
  };
  // Takes the object by value and returns the changed copy, so each case starts from an untouched
  // base and differs in one member.
  auto with = [](json::object o, std::string_view key, json::value v) {
    o[key] = std::move(v);
    return o;
  };
  const std::string kInvalid = "Data pendaftaran tidak lengkap atau tidak valid";
  const std::string kReferral = "Kode referral sales tidak valid";
  // An unused address keeps the refusals from being answered as a duplicate of the registration
  // above.
  const json::object fresh = with(business, "email", "baru@maju.id");
  // The account type is matched exactly: neither a capital nor a leading space is forgiven, unlike
  // the padding in other fields. Blank names count as missing, an address needs a dotted domain,
  // and Abc-123 has seven characters where the accepted password has eight. Unknown, inactive and
  // non-sales referral codes share one message, so the answer does not say which applied.
  const Case refusals[] = {
      {with(fresh, "account_type", "Business"), kInvalid},
      {with(fresh, "account_type", " business"), kInvalid},
      {with(fresh, "account_type", "individual"), kInvalid},  // with a referral code
      {with(fresh, "company_name", "   "), kInvalid},
      {with(fresh, "name", " "), kInvalid},
      {with(fresh, "email", "baru@maju"), kInvalid},
      {with(fresh, "password", "Abc-123"), kInvalid},
      {with(fresh, "referral_code", "SLS-404"), kReferral},
      {with(fresh, "referral_code", "SLS-002"), kReferral},  // inactive
      {with(fresh, "referral_code", "FIN-001"), kReferral},  // not in sales
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(json::serialize(c.body));
    auto r = Register(c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Code(), "VALIDATION_ERROR");
    EXPECT_EQ(r.Message(), c.message);
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE email = 'baru@maju.id'"), 0);
}

// Plants a row that collides with what the next registration will write, so the failure comes
// after the user insert. Unchanged counts afterwards show that the earlier inserts were rolled
// back too.
TEST_F(Flows, RegistrationWritesAllRowsOrNone) {
  struct Case {
    std::string name;
    // Prepares a clash for the user id that the next registration will get.
    std::function<void(int64_t next_user_id)> clash;
  };
  const Case cases[] = {
      {"customer code taken",
       [this](int64_t next) {
         // The customer insert does nothing on a code clash and returns no id, which the
         // repository turns into an error.
         pool_->Exec("INSERT INTO customers (code, name) VALUES ($1, 'Lama')",
                     "CUS-U" + std::to_string(next));
       }},
      {"member number taken",
       [this](int64_t next) {
         // This customer's code starts with OLD-, so the new customer row still goes in and the
         // clash appears one step later. The membership insert tolerates a conflict on customer_id
         // only, so a taken member number raises an error.
         const int64_t customer =
             pool_
                 ->QueryRow(
                     "INSERT INTO customers (code, name) VALUES ($1, 'Anggota') RETURNING id",
                     "OLD-" + std::to_string(next))
                 .Int64(0);
         pool_->Exec(
             "INSERT INTO memberships (member_number, customer_id, tier, joined_date) "
             "VALUES ($1, $2, 'gold', CURRENT_DATE)",
             MemberNumberFor(next), customer);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string email = "gagal" + std::to_string(++n) + "@shop.test";
    // nextval uses up a value, so the registration gets the one after it: if this returns 7, the
    // next user is 8. That holds only while nothing else inserts users in between.
    const int64_t next = pool_->QueryRow("SELECT nextval('users_id_seq')").Int64(0) + 1;
    c.clash(next);
    // Counted after the clash is planted, so the planted rows are part of the baseline and only
    // rows left by the failed registration could change it.
    const int64_t customers = pool_->QueryRow("SELECT count(*) FROM customers").Int64(0);
    const int64_t memberships = pool_->QueryRow("SELECT count(*) FROM memberships").Int64(0);
    const size_t mails = mail_->Count();

    auto a = Register(Individual(email));
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.Code(), "INTERNAL_ERROR");
    EXPECT_EQ(a.Message(), "Something went wrong");
    EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM users WHERE email = $1", email).Int64(0), 0);
    // Looks for the predicted id as well as the address, so a user stored under another address
    // would also be noticed.
    EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM users WHERE id = $1", next).Int64(0), 0);
    EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM customers").Int64(0), customers);
    EXPECT_EQ(pool_->QueryRow("SELECT count(*) FROM memberships").Int64(0), memberships);
    EXPECT_EQ(
        pool_->QueryRow("SELECT count(*) FROM email_verification_codes WHERE email = $1", email)
            .Int64(0),
        0);
    // No code may be mailed for an account that was rolled back.
    EXPECT_EQ(mail_->Count(), mails);

    // A new attempt takes a new user id and gets through.
    auto retry = Register(Individual(email));
    // PostgreSQL sequences do not roll back. The failed attempt used up `next`, so this one gets a
    // later id, whose customer code and member number are free.
    EXPECT_EQ(retry.status, 201) << json::serialize(retry.body);
  }

  // A mail server that fails does not fail the registration.
  mail_->fail = true;
  EXPECT_EQ(Register(Individual("tanpa-surat@shop.test")).status, 201);
  // The code row remains even though its mail could not be sent.
  EXPECT_EQ(Scalar("SELECT count(*) FROM email_verification_codes WHERE email = "
                   "'tanpa-surat@shop.test'"),
            1);
}

// Follows one account through wrong entries, the lock, a resend, expiry, a replaced code and
// success, then checks what repeated requests answer. The steps build on each other's database
// state, so their order matters.
TEST_F(Flows, VerificationCodeTriesExpiryAndResend) {
  ASSERT_EQ(Register(Individual("sari@shop.test")).status, 201);
  const std::string first = LastCode();
  // Picks a six-digit code sure to differ from the real one: 000000, or 000001 if the real code
  // happens to be 000000.
  const std::string wrong = first == "000000" ? "000001" : "000000";
  auto verify = [this](const std::string& email, const std::string& code) {
    return Post("/verify-email", {{"email", email}, {"code", code}});
  };
  auto attempts = [this] {
    return pool_
        ->QueryRow("SELECT attempts FROM email_verification_codes WHERE email = 'sari@shop.test'")
        .Int64(0);
  };
  const std::string kWrong = "Kode verifikasi salah atau kedaluwarsa";

  // Not six characters: refused without counting.
  auto shortish = verify("sari@shop.test", first.substr(0, 5) + " ");
  // Five digits and a space are six characters as sent but only five once trimmed, and such an
  // entry must not use up a try.
  EXPECT_EQ(shortish.status, 400);
  EXPECT_EQ(shortish.Message(), kWrong);
  EXPECT_EQ(attempts(), 0);
  EXPECT_EQ(verify("sari@", first).Message(), "Email tidak valid");

  // All five wrong entries get the ordinary 400, the fifth included; the lock shows only on the
  // next request.
  for (int i = 1; i <= 5; ++i) {
    auto a = verify("sari@shop.test", wrong);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.Message(), kWrong);
    EXPECT_EQ(attempts(), i);
  }
  auto locked = verify("sari@shop.test", first);  // right, but too late
  // With the count at 5 no further try can be claimed, so even the correct code is refused, and
  // with a different status from a wrong one.
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.Code(), "RATE_LIMITED");
  EXPECT_EQ(locked.Message(), "Terlalu banyak percobaan. Minta kode baru.");

  const std::string kResent =
      "Jika email terdaftar dan belum terverifikasi, kode verifikasi baru telah dikirim.";
  // A resend replaces the code and sets the count back to zero, which ends the lock. The padded,
  // capitalised address must reach the same row.
  auto resent = Post("/resend-verification", {{"email", " SARI@shop.test "}});
  EXPECT_EQ(resent.status, 200);
  EXPECT_EQ(resent.Data().at("message").as_string(), kResent);
  EXPECT_EQ(attempts(), 0);
  const std::string second = LastCode();

  // Ten minutes are over.
  pool_->Exec(
      "UPDATE email_verification_codes SET expires_at = now() - interval '1 second' "
      "WHERE email = $1",
      std::string("sari@shop.test"));
  // An expired code gets the same text as a wrong one, although this is the latest code sent.
  EXPECT_EQ(verify("sari@shop.test", second).Message(), kWrong);

  ASSERT_EQ(Post("/resend-verification", {{"email", "sari@shop.test"}}).status, 200);
  const std::string third = LastCode();
  EXPECT_EQ(verify("sari@shop.test", second).Message(), kWrong);  // replaced
  // Both the address and the code are accepted with surrounding spaces, and the address in any
  // letter case.
  auto ok = verify(" Sari@Shop.test ", " " + third + " ");
  ASSERT_EQ(ok.status, 200) << json::serialize(ok.body);
  EXPECT_TRUE(ok.Data().at("user").at("email_verified_at").is_null());  // as read before
  EXPECT_TRUE(ok.Data().at("permissions").is_object());
  const std::string token(ok.Data().at("token").as_string());
  // The token from verification works at once, so the buyer needs no separate login.
  EXPECT_EQ(Call("GET", "/me", "", token).status, 200);
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE email = 'sari@shop.test' AND "
                   "email_verified_at IS NOT NULL"),
            1);
  // A successful verification removes the code row, so the same code cannot be used twice.
  EXPECT_EQ(Scalar("SELECT count(*) FROM email_verification_codes"), 0);
  EXPECT_EQ(Login("sari@shop.test", "abcdefgh", "ecommerce").status, 200);

  auto twice = verify("sari@shop.test", third);
  // The code row is gone by now, yet the answer is a conflict and not a wrong code: the verified
  // state takes precedence.
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.Message(), "Email sudah terverifikasi. Silakan masuk.");

  // Verified, unknown and malformed addresses: the same answer, nothing sent.
  const size_t mails = mail_->Count();
  // The first address is verified, the second unknown, and the last two are not valid addresses.
  for (std::string email : {"sari@shop.test", "siapa@shop.test", "bukan-email", ""}) {
    auto a = Post("/resend-verification", {{"email", email}});
    EXPECT_EQ(a.status, 200) << email;
    EXPECT_EQ(a.Data().at("message").as_string(), kResent);
  }
  EXPECT_EQ(mail_->Count(), mails);
}

// Sends six wrong codes at once when one try is left. A separate read and increment could let
// several through; exactly one may be judged.
TEST_F(Flows, ParallelGuessesStayWithinTheTries) {
  ASSERT_EQ(Register(Individual("tebak@shop.test")).status, 201);
  const std::string code = LastCode();
  const std::string wrong = code == "000000" ? "000001" : "000000";
  // Starting at 4 of 5 leaves a single try for the threads to compete over.
  pool_->Exec("UPDATE email_verification_codes SET attempts = 4 WHERE email = $1",
              std::string("tebak@shop.test"));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock and the vector
  // never reallocates under them.
  std::vector<int> statuses(6);
  for (size_t i = 0; i < statuses.size(); ++i) {
    // The index is captured by value; by reference, a thread could see it after the loop had moved
    // on.
    threads.emplace_back([&, i] {
      statuses[i] = Post("/verify-email", {{"email", "tebak@shop.test"}, {"code", wrong}}).status;
    });
  }
  for (auto& t : threads) t.join();
  // One request claims the last try and is told the code is wrong; the other five find none left.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 5);
  // The count stops at the limit, since refused requests do not increase it.
  EXPECT_EQ(pool_->QueryRow("SELECT attempts FROM email_verification_codes").Int64(0), 5);
}

}  // namespace
}  // namespace auth::flowstest
