// The tri-state pointer of the profile body and the three views.
#include "internal/partners/model.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "pkg/jsonx/describe.hpp"
#include "pkg/jsonx/jsonx.hpp"

namespace partners {
namespace {

// Each JSON text is parsed and read by FromJSON; accepted values are also written back through
// ToJSON, so reading and writing are held to the same text.
TEST(NullInt, ReadsNullAndWholeNumbersOnly) {
  struct Case {
    const char* json;
    bool ok;
    bool valid;
    int64_t value;
  };
  // INT64_MAX is the last accepted value: one more still parses, but as an unsigned integer, and
  // is refused as out of range. 12.0 and 1e2 are whole in value yet arrive as doubles, so they are
  // refused like 1.5.
  const Case cases[] = {
      {"null", true, false, 0},
      {"12", true, true, 12},
      {"-3", true, true, -3},
      {"0", true, true, 0},
      {"9223372036854775807", true, true, INT64_MAX},
      {"9223372036854775808", false, false, 0},
      {"\"12\"", false, false, 0},
      {"1.5", false, false, 0},
      {"12.0", false, false, 0},
      {"1e2", false, false, 0},
      {"true", false, false, 0},
      {"{}", false, false, 0},
      {"[1]", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = boost::json::parse(c.json);
    if (!c.ok) {
      try {
        NullInt::FromJSON(v);
        ADD_FAILURE() << "accepted";
      } catch (const errors::Error& e) {
        // rfind with position 0 is a starts-with test. Only the prefix is compared because the
        // reason after it differs between an out-of-range integer and any other refused value.
        EXPECT_EQ(std::string(e.what()).rfind("must be a number or null: ", 0), 0u) << e.what();
      }
      continue;
    }
    NullInt n = NullInt::FromJSON(v);
    EXPECT_TRUE(n.present);
    EXPECT_EQ(n.valid, c.valid);
    EXPECT_EQ(n.value, c.value);
    EXPECT_EQ(jsonx::Serialize(n.ToJSON()), c.valid ? std::to_string(c.value) : "null");
  }
  // A default-constructed value stands for an absent key; FromJSON cannot produce it, since it
  // sets present before looking at the value.
  NullInt absent;
  EXPECT_FALSE(absent.present);
  EXPECT_FALSE(absent.valid);
}

TEST(Views, CustomerShowsNullTextsAsEmptyAndProfileKeepsNull) {
  CustomerRow c;
  c.id = 7;
  c.code = "CUS-007";
  c.name = "Toko";
  c.phone = "0812";
  // The amount is answered as a string without trailing zeros: 1500000.00 becomes "1500000", and
  // the supplier's 0.50 below becomes "0.5".
  c.credit_limit = decimal::Decimal::Parse("1500000.00");
  c.payment_terms = 14;
  c.customer_type = "wholesale";
  c.is_active = true;
  EXPECT_EQ(jsonx::ToJSON(c),
            R"({"id":7,"code":"CUS-007","name":"Toko","contact_person":"","phone":"0812",)"
            R"("email":"","address":"","city":"","kecamatan":"","kelurahan":"","desa":"",)"
            R"("tax_number":"","credit_limit":"1500000","payment_terms":14,)"
            R"("customer_type":"wholesale","assigned_sales_id":null,"is_active":true,)"
            R"("deleted_at":null})");

  ProfileRow p;
  p.id = 7;
  p.code = "CUS-007";
  p.name = "Toko";
  // An empty phone beside an unset contact_person shows that the profile keeps "" and null apart,
  // which the customer answer above does not.
  p.phone = "";
  p.shipping_address_id = 3;
  EXPECT_EQ(jsonx::ToJSON(p),
            R"({"id":7,"code":"CUS-007","name":"Toko","contact_person":null,"phone":"",)"
            R"("email":null,"address":null,"city":null,"kecamatan":null,"kelurahan":null,)"
            R"("desa":null,"tax_number":null,"website":null,"billing_address_id":null,)"
            R"("shipping_address_id":3})");

  SupplierRow s;
  s.id = 2;
  s.code = "SUP-002";
  s.name = "Pemasok";
  s.bank_name = "BCA";
  s.credit_limit = decimal::Decimal::Parse("0.50");
  s.payment_terms = 30;
  EXPECT_EQ(jsonx::ToJSON(s),
            R"({"id":2,"code":"SUP-002","name":"Pemasok","contact_person":"","phone":"",)"
            R"("email":"","address":"","city":"","tax_number":"","bank_name":"BCA",)"
            R"("bank_account":"","credit_limit":"0.5","payment_terms":30,"is_active":false,)"
            R"("deleted_at":null})");
}

}  // namespace
}  // namespace partners
