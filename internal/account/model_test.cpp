// Input rules, body reading and path ids of the address book.
#include "internal/account/model.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <functional>
#include <limits>

#include "pkg/jsonx/describe.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace account {
namespace {

// The smallest input Validate accepts: line1 is the one text field that must not be empty, so each
// case can break a single rule starting from here.
AddressInput Valid() {
  AddressInput in;
  in.line1 = "Jl. Melati 3";
  return in;
}

// Every case edits its own fresh valid input, so no edit leaks into the next one. The expected
// message is the bare rule text; the common prefix is added at the comparison. Label and contact
// name are probed at the limit and one past it.
TEST(AddressInput, RulesInOrder) {
  struct Case {
    const char* name;
    std::function<void(AddressInput&)> edit;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"minimal", [](AddressInput&) {}, ""},
      {"label of 100 bytes", [](AddressInput& in) { in.label = std::string(100, 'a'); }, ""},
      {"label of 101 bytes", [](AddressInput& in) { in.label = std::string(101, 'a'); },
       "label maksimal 100 karakter"},
      // Bytes, not characters: 34 three-byte letters are 102 bytes.
      {"label of 34 wide letters",
       [](AddressInput& in) {
         // Each round appends the three UTF-8 bytes of one character, so 34 rounds pass the limit
         // of 100 although the text has far fewer than 100 characters.
         for (int i = 0; i < 34; ++i) in.label += "\xE2\x82\xAC";
       },
       "label maksimal 100 karakter"},
      {"contact of 255", [](AddressInput& in) { in.contact_name = std::string(255, 'c'); }, ""},
      {"contact of 256", [](AddressInput& in) { in.contact_name = std::string(256, 'c'); },
       "nama penerima maksimal 255 karakter"},
      {"phone of 51", [](AddressInput& in) { in.phone = std::string(51, '1'); },
       "nomor telepon maksimal 50 karakter"},
      {"empty line1", [](AddressInput& in) { in.line1.clear(); }, "alamat (line1) wajib diisi"},
      {"line1 of spaces passes", [](AddressInput& in) { in.line1 = "   "; }, ""},
      {"city of 151", [](AddressInput& in) { in.city = std::string(151, 'k'); },
       "kota maksimal 150 karakter"},
      {"province of 151", [](AddressInput& in) { in.province = std::string(151, 'p'); },
       "provinsi maksimal 150 karakter"},
      {"postal code of 21", [](AddressInput& in) { in.postal_code = std::string(21, '9'); },
       "kode pos maksimal 20 karakter"},
      {"country of 101", [](AddressInput& in) { in.country = std::string(101, 'n'); },
       "negara maksimal 100 karakter"},
      {"latitude alone", [](AddressInput& in) { in.latitude = -6.2; },
       "latitude dan longitude harus dikirim berpasangan"},
      {"longitude alone", [](AddressInput& in) { in.longitude = 106.8; },
       "latitude dan longitude harus dikirim berpasangan"},
      {"both coordinates, any values",
       [](AddressInput& in) {
         // Neither number is a real coordinate. The case passes because the rule asks only that
         // both are present.
         in.latitude = 500;
         in.longitude = -999;
       },
       ""},
      {"the first failing rule decides",
       [](AddressInput& in) {
         // Both line1 and label are broken here. Validate checks label first, so its message wins
         // even though line1 was cleared first.
         in.line1.clear();
         in.label = std::string(101, 'a');
       },
       "label maksimal 100 karakter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddressInput in = Valid();
    c.edit(in);
    if (c.message.empty()) {
      EXPECT_NO_THROW(Validate(in));
      continue;
    }
    try {
      Validate(in);
      // Reached only when Validate accepted bad input. The failure is non-fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrInvalidAddress));
      EXPECT_EQ(e.Message(), "invalid address: " + c.message);
    }
  }
}

// A null label falls back to the empty string and a null province to no value, while an empty
// line2 stays a present empty string. The unknown key "extra" is ignored, and the integer 1 is
// accepted for a double.
TEST(AddressInput, ReadsNullsAsAbsentAndRefusesWrongTypes) {
  auto in = jsonx::Read<AddressInput>(boost::json::parse(
      R"({"label":null,"line1":"A","line2":"","province":null,"latitude":1,"longitude":2.5,)"
      R"("is_default_billing":true,"extra":[1]})"));
  EXPECT_EQ(in.label, "");
  EXPECT_EQ(in.line2, std::optional<std::string>(""));
  EXPECT_EQ(in.province, std::nullopt);
  EXPECT_EQ(in.latitude, 1.0);
  EXPECT_EQ(in.longitude, 2.5);
  EXPECT_TRUE(in.is_default_billing);
  EXPECT_FALSE(in.is_default_shipping);
  // No conversion between numbers and strings takes place: either mismatch is a TypeError. A body
  // that is not an object fails earlier in kind, with ShapeError.
  EXPECT_THROW(jsonx::Read<AddressInput>(boost::json::parse(R"({"label":5})")), jsonx::TypeError);
  EXPECT_THROW(jsonx::Read<AddressInput>(boost::json::parse(R"({"latitude":"1"})")), jsonx::TypeError);
  EXPECT_THROW(jsonx::Read<AddressInput>(boost::json::parse("[]")), jsonx::ShapeError);
}

// Compares the complete text, so key names, key order and the nulls for unset optionals are all
// fixed. Reordering the described members of Address would show up here.
TEST(Address, AnswerKeysInOrder) {
  Address a;
  a.id = 7;
  a.label = "Rumah";
  a.line1 = "Jl. A";
  a.country = "Indonesia";
  // Both coordinates are exact in binary, so the expected text needs no rounding.
  a.latitude = -6.25;
  a.longitude = 106.5;
  a.is_default_billing = true;
  EXPECT_EQ(jsonx::ToJSON(a),
            R"({"id":7,"label":"Rumah","contact_name":"","phone":"","line1":"Jl. A",)"
            R"("line2":null,"city":"","province":null,"postal_code":"","country":"Indonesia",)"
            R"("latitude":-6.25,"longitude":106.5,"is_default_shipping":false,)"
            R"("is_default_billing":true})");
}

// Unreadable text, including a leading space, gives 0. One past either limit gives that limit, and
// the two limits themselves read exactly.
TEST(Address, ParseIDNeverFails) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const std::pair<const char*, int64_t> cases[] = {
      {"12", 12},
      {"+7", 7},
      {"-3", -3},
      {"", 0},
      {"abc", 0},
      {"12abc", 0},
      {" 1", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseID(text), want) << text;
}

}  // namespace
}  // namespace account
