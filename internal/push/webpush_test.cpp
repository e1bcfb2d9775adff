// The Web Push coding of a notice: the aes128gcm body against the published
// example of the message encryption for Web Push, a round trip through the
// browser side of the push fake, the key settings as the server reads them,
// and the VAPID tokens it signs.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "internal/push/webpush.hpp"
#include "tests/fakes/push/fake_push.hpp"

namespace push {
namespace {

using namespace std::chrono_literals;

std::string Raw(std::string_view b64) {
  const std::optional<std::string> out = DecodeBase64URL(b64);
  if (!out) ADD_FAILURE() << "not base64url: " << b64;
  return out.value_or("");
}

// The worked example published with the message encryption for Web Push:
// its keys, salt, auth secret and plaintext, and the body it gives.
struct Example {
  static constexpr std::string_view kPlaintext = "When I grow up, I want to be a watermelon";
  static constexpr std::string_view kSenderPublic =
      "BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8";
  static constexpr std::string_view kSenderPrivate = "yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw";
  static constexpr std::string_view kReceiverPublic =
      "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
  static constexpr std::string_view kReceiverPrivate = "q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94";
  static constexpr std::string_view kSalt = "DGv6ra1nlYgDCS1FRnbzlw";
  static constexpr std::string_view kAuth = "BTBZMqHH6r4Tts7J_aSIgg";
  static constexpr std::string_view kBody =
      "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6"
      "TlzAC8wEqKK6PBru3jl7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Q"
      "ulcy4a-fN";
};

TEST(WebPushEncryption, ReproducesThePublishedExampleByteForByte) {
  const ECKey sender = ECKey::FromRaw(Raw(Example::kSenderPrivate), Raw(Example::kSenderPublic));
  const std::string body =
      EncryptForSubscription(Example::kPlaintext, Raw(Example::kReceiverPublic),
                             Raw(Example::kAuth), Raw(Example::kSalt), sender);
  EXPECT_EQ(Base64URL(body), Example::kBody);
  EXPECT_EQ(body, Raw(Example::kBody));
  // The receiver's key pair of the example is a valid pair too.
  EXPECT_NO_THROW(ECKey::FromRaw(Raw(Example::kReceiverPrivate), Raw(Example::kReceiverPublic)));
}

TEST(WebPushEncryption, TheBrowserSideReadsEachFreshBody) {
  const fakepush::Subscriber browser;
  const std::string point = Raw(browser.P256dh());
  const std::string secret = Raw(browser.Auth());
  const std::string json = R"({"title":"Judul","body":"Isi \u003cb\u003e","url":"/x"})";
  const std::string a = EncryptForSubscription(json, point, secret);
  const std::string b = EncryptForSubscription(json, point, secret);
  EXPECT_EQ(browser.Decrypt(a), json);
  EXPECT_EQ(browser.Decrypt(b), json);
  // A fresh salt and sender key each time: no two bodies alike.
  EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
  EXPECT_NE(a.substr(21, 65), b.substr(21, 65));
  // Header: salt, record size 4096, key id of 65 bytes; then payload, delimiter and tag.
  EXPECT_EQ(a.substr(16, 5), std::string("\x00\x00\x10\x00\x41", 5));
  EXPECT_EQ(a.size(), 16 + 4 + 1 + 65 + json.size() + 1 + 16);
  // The largest payload that fits one push body, and one byte more.
  const std::string largest(kMaxPlaintext, 'x');
  const std::string full = EncryptForSubscription(largest, point, secret);
  EXPECT_EQ(full.size(), 4096u);
  EXPECT_EQ(browser.Decrypt(full), largest);
  EXPECT_THROW(EncryptForSubscription(largest + "x", point, secret), errors::Error);
  // Another subscription cannot read it.
  const fakepush::Subscriber other;
  EXPECT_THROW(other.Decrypt(a), std::runtime_error);
}

TEST(WebPushEncryption, RefusesSubscriptionKeysItCannotUse) {
  const std::string point = Raw(Example::kReceiverPublic);
  const std::string secret = Raw(Example::kAuth);
  std::string off_curve = point;
  off_curve[64] = static_cast<char>(off_curve[64] ^ 1);
  std::string compressed = point.substr(0, 33);
  compressed[0] = 0x02;
  struct Case {
    std::string name, point, secret;
  };
  for (const Case& c : std::vector<Case>{
           {"point off the curve", off_curve, secret},
           {"compressed point", compressed, secret},
           {"short point", point.substr(0, 64), secret},
           {"no point", "", secret},
           {"short auth", point, secret.substr(0, 15)},
           {"long auth", point, secret + "x"},
       }) {
    try {
      EncryptForSubscription("{}", c.point, c.secret);
      ADD_FAILURE() << c.name;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrBadKey)) << c.name << ": " << e.what();
    }
  }
}

TEST(Base64URL, ReadsWhatBrowsersAndGeneratorsWrite) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases{
      {"", std::string()},
      {"AA", std::string(1, '\0')},
      {"AAA", std::string(2, '\0')},
      {"AAAA", std::string(3, '\0')},
      {"-_8", std::string("\xfb\xff", 2)},
      {"+/8=", std::string("\xfb\xff", 2)},  // the standard alphabet, padded
      {"-_8=", std::string("\xfb\xff", 2)},
      {"aGk", std::string("hi")},
      {"aGk=", std::string("hi")},
      {"aA==", std::string("h")},
      {"A", std::nullopt},      // no whole byte
      {"aGk==", std::nullopt},  // padding that does not square with the length
      {"a=Gk", std::nullopt},
      {"aG k", std::nullopt},
      {"aGk\n", std::nullopt},
      {"aGk*", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeBase64URL(c.text), c.bytes) << c.text;
  for (const std::string bytes : {"", "h", "hi", "hi!", "\xff\xfe\x00\x01"}) {
    EXPECT_EQ(DecodeBase64URL(Base64URL(bytes)), bytes);
    EXPECT_EQ(Base64URL(bytes).find_first_of("+/="), std::string::npos);
  }
}

TEST(VapidKeys, AMalformedSettingIsNamedAndNeverAccepted) {
  const std::string pub(Example::kSenderPublic);
  const std::string priv(Example::kSenderPrivate);
  const std::string other_pub(Example::kReceiverPublic);
  std::string off_curve = Raw(pub);
  off_curve[40] = static_cast<char>(off_curve[40] ^ 0x10);
  struct Case {
    std::string pub, priv, message;
  };
  const std::vector<Case> cases{
      {pub + "*", priv, "VAPID_PUBLIC_KEY is not base64url"},
      {pub.substr(0, 60), priv, "VAPID_PUBLIC_KEY is not an uncompressed P-256 public key (65 bytes)"},
      {Base64URL(std::string(1, '\x03') + Raw(pub).substr(1)), priv,
       "VAPID_PUBLIC_KEY is not an uncompressed P-256 public key (65 bytes)"},
      {pub, "not a key!", "VAPID_PRIVATE_KEY is not base64url"},
      {pub, priv.substr(0, 40), "VAPID_PRIVATE_KEY is not a P-256 private key (32 bytes)"},
      {pub, Base64URL(Raw(priv) + "x"), "VAPID_PRIVATE_KEY is not a P-256 private key (32 bytes)"},
      // Keys swapped, as a copy-paste puts them.
      {priv, pub, "VAPID_PUBLIC_KEY is not an uncompressed P-256 public key (65 bytes)"},
      {other_pub, priv, "VAPID_PUBLIC_KEY and VAPID_PRIVATE_KEY are not one P-256 key pair"},
      {Base64URL(off_curve), priv, "VAPID_PUBLIC_KEY and VAPID_PRIVATE_KEY are not one P-256 key pair"},
      {pub, Base64URL(std::string(32, '\0')),
       "VAPID_PUBLIC_KEY and VAPID_PRIVATE_KEY are not one P-256 key pair"},
      {pub, Base64URL(std::string(32, '\xff')),
       "VAPID_PUBLIC_KEY and VAPID_PRIVATE_KEY are not one P-256 key pair"},
  };
  for (const Case& c : cases) {
    try {
      LoadVapidKeys(c.pub, c.priv);
      ADD_FAILURE() << c.message;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrBadKey));
      EXPECT_EQ(std::string(e.what()), c.message);
      // The private key's text never appears in the error.
      EXPECT_EQ(std::string(e.what()).find(priv.substr(0, 12)), std::string::npos);
    }
  }
  // Padded or not, as the generators write it.
  EXPECT_EQ(LoadVapidKeys(pub, priv).PublicRaw(), Raw(pub));
  EXPECT_EQ(LoadVapidKeys(pub + "=", priv + "=").PrivateRaw(), Raw(priv));
  // A generated pair reads back.
  const ECKey fresh = ECKey::Generate();
  EXPECT_EQ(LoadVapidKeys(Base64URL(fresh.PublicRaw()), Base64URL(fresh.PrivateRaw())).PublicRaw(),
            fresh.PublicRaw());
}

TEST(VapidSigner, SignsOneTokenPerOriginAndRenewsItBeforeItExpires) {
  auto now = std::chrono::system_clock::now();
  const auto start = now;
  VapidSigner signer(LoadVapidKeys(Example::kSenderPublic, Example::kSenderPrivate),
                     "mailto:support@example.com", [&] { return now; });
  const std::string origin = "https://127.0.0.1:9443";
  const std::string header = signer.Authorization(origin);
  ASSERT_EQ(header.rfind("vapid t=", 0), 0u) << header;
  EXPECT_NE(header.find(", k=" + std::string(Example::kSenderPublic)), std::string::npos);
  // A push service's own check: the signature, the audience and the expiry.
  fakepush::Recorded r;
  EXPECT_EQ(fakepush::CheckVapid(header, std::string(Example::kSenderPublic), origin, r),
            (std::pair<int, std::string>{0, ""}));
  EXPECT_EQ(r.jwt_aud, origin);
  EXPECT_EQ(r.jwt_sub, "mailto:support@example.com");
  const int64_t start_s =
      std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count();
  EXPECT_NEAR(r.jwt_exp, start_s + 12 * 3600, 1);
  const std::string token = header.substr(8, header.find(',') - 8);
  const std::string head = *DecodeBase64URL(token.substr(0, token.find('.')));
  EXPECT_EQ(boost::json::parse(head), boost::json::parse(R"({"typ":"JWT","alg":"ES256"})"));
  // Another key or another origin does not pass.
  EXPECT_EQ(fakepush::CheckVapid(header, std::string(Example::kReceiverPublic), origin, r).first, 403);
  EXPECT_EQ(fakepush::CheckVapid(header, std::string(Example::kSenderPublic),
                                 "https://127.0.0.2:9443", r)
                .first,
            403);

  // Kept while more than an hour is left, renewed after.
  now = start + 10h;
  EXPECT_EQ(signer.Authorization(origin), header);
  EXPECT_NE(signer.Authorization("https://127.0.0.2:9443"), header);
  now = start + 11h + 1s;
  const std::string renewed = signer.Authorization(origin);
  EXPECT_NE(renewed, header);
  fakepush::Recorded again;
  fakepush::CheckVapid(renewed, std::string(Example::kSenderPublic), origin, again);
  EXPECT_NEAR(again.jwt_exp, start_s + 23 * 3600 + 1, 1);
}

TEST(VapidSigner, TheContactIsAMailOrWebAddress) {
  for (const std::string ok : {"mailto:ops@example.com", "https://example.com/contact"}) {
    EXPECT_NO_THROW(VapidSigner(ECKey::Generate(), ok)) << ok;
  }
  for (const std::string bad : {"", "ops@example.com", "mailto:", "http://example.com", "https://"}) {
    try {
      VapidSigner(ECKey::Generate(), bad);
      ADD_FAILURE() << bad;
    } catch (const errors::Error& e) {
      EXPECT_STREQ(e.what(), "VAPID_SUBJECT is not a mailto: or https: contact");
    }
  }
  EXPECT_EQ(EndpointOrigin("fcm.googleapis.com", 443), "https://fcm.googleapis.com");
  EXPECT_EQ(EndpointOrigin("127.0.0.1", 9443), "https://127.0.0.1:9443");
  EXPECT_EQ(EndpointOrigin("2001:db8::1", 443), "https://[2001:db8::1]");
}

}  // namespace
}  // namespace push
