/*
 * Pins the exact JSON text jsonx writes and the values and errors it gives when reading. The write
 * tests compare whole output strings, so key order, escapes and number forms are all fixed here.
 * The read tests parse a body, wrap it with Object::Root and ask for members by key. An Object
 * keeps a pointer rather than a copy, so the parsed value stays in a local for as long as members
 * are read.
 */
#include "pkg/jsonx/jsonx.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(JSONWrite, EscapesHTMLCharactersAndKeepsKeyOrder) {
  // The keys are deliberately not in alphabetical order, so a writer that sorted them would fail.
  boost::json::object o;
  o["z"] = "a<b>&c";
  o["a"] = 1;
  o["m"] = boost::json::array{true, nullptr, 1.5};
  EXPECT_EQ(jsonx::Serialize(o), R"({"z":"a\u003cb\u003e\u0026c","a":1,"m":[true,null,1.5]})");
}

TEST(JSONWrite, StringEscapes) {
  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\x01", R"("\n\r\t\u0001")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : cases) {
    std::string out;
    jsonx::WriteString(c.in, out);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// Plain text is copied eight bytes at a time: a byte that needs its escape
// is found at every position of a long string, the same as on its own.
TEST(JSONWrite, EscapesFoundAtEveryPosition) {
  // 25 letters make three blocks of eight plus one byte, so the loop below reaches every offset
  // within a block and the tail after the last one.
  const std::string plain = "abcdefghijklmnopqrstuvwxy";
  for (int b : {0x00, 0x1f, int{'"'}, int{'\\'}, int{'<'}, int{'>'}, int{'&'}, 0x7f, 0x80, 0xff}) {
    std::string alone;
    // The count-and-char constructor keeps the 0x00 case one byte long; a C string would be empty.
    jsonx::WriteString(std::string(1, static_cast<char>(b)), alone);
    // Drops the two quotes. The expected escape comes from the writer itself, so this test proves
    // only that position makes no difference; StringEscapes pins the escapes.
    const std::string escaped = alone.substr(1, alone.size() - 2);
    for (size_t pos = 0; pos < plain.size(); ++pos) {
      std::string in = plain;
      in[pos] = static_cast<char>(b);
      std::string out;
      jsonx::WriteString(in, out);
      EXPECT_EQ(out, "\"" + plain.substr(0, pos) + escaped + plain.substr(pos + 1) + "\"")
          << "byte " << b << " at " << pos;
    }
  }
}

// Exponents carry no padding zero, and a whole double loses its fraction. NumberText differs: it
// gives 1e-7 as 0.0000001.
TEST(JSONWrite, NumbersLikeGo) {
  EXPECT_EQ(jsonx::Serialize(boost::json::value(0.1)), "0.1");
  EXPECT_EQ(jsonx::Serialize(boost::json::value(1e-7)), "1e-7");
  EXPECT_EQ(jsonx::Serialize(boost::json::value(1e21)), "1e+21");
  EXPECT_EQ(jsonx::Serialize(boost::json::value(123456.0)), "123456");
}

TEST(JSONRead, TypedMembersNameTheirPath) {
  auto v = boost::json::parse(R"({"name":"x","qty":"3","n":null,"inner":{"count":"a"},"i":2.0})");
  auto o = jsonx::Object::Root(v);
  EXPECT_EQ(o.String("name").value(), "x");
  EXPECT_FALSE(o.String("n").has_value());
  EXPECT_FALSE(o.String("absent").has_value());
  EXPECT_EQ(o.NumberText("qty").value(), "3");
  // A double with a whole value reads as an integer, so 2.0 gives 2.
  EXPECT_EQ(o.Int("i").value(), 2);
  try {
    // The nested Object carries the path "inner", to which the failing key is joined.
    o.Obj("inner")->Int("count");
    FAIL();
  } catch (const jsonx::TypeError& e) {
    EXPECT_EQ(e.Field(), "inner.count");
  }
  EXPECT_THROW(o.Int("name"), jsonx::TypeError);
  EXPECT_THROW(jsonx::Object::Root(boost::json::parse("[1]")), jsonx::ShapeError);
}

// Every route reads a bare null body as {}; other non-objects do not fit.
TEST(JSONRead, BodyRootOfEachShape) {
  const std::pair<const char*, bool> cases[] = {
      {"null", true}, {"{}", true}, {"[]", false}, {"\"x\"", false}, {"0", false}, {"true", false},
  };
  for (const auto& [text, fits] : cases) {
    auto v = boost::json::parse(text);
    if (!fits) {
      EXPECT_THROW(jsonx::Object::Root(v), jsonx::ShapeError) << text;
      continue;
    }
    auto o = jsonx::Object::Root(v);
    // A null body holds no object, yet Get() must still return a valid empty one.
    EXPECT_TRUE(o.Get().empty()) << text;
    EXPECT_FALSE(o.String("name").has_value()) << text;
  }
}

TEST(JSONRead, NumberTextIsShortestRoundTrip) {
  // The trailing zero of 12.50 is lost once it is a double, hence "12.5" below.
  auto v = boost::json::parse(R"({"a":0.1,"b":12.50,"c":100})");
  auto o = jsonx::Object::Root(v);
  EXPECT_EQ(o.NumberText("a").value(), "0.1");
  EXPECT_EQ(o.NumberText("b").value(), "12.5");
  EXPECT_EQ(o.NumberText("c").value(), "100");
}

// Numbers read from a body are the double nearest to their text, so the
// decimal read back from them is the one the client sent.
TEST(JSONParse, DoublesAreCorrectlyRounded) {
  struct Case {
    const char* text;
    const char* number_text;
  };
  const Case cases[] = {
      {R"({"q":916716065990074.5})", "916716065990074.5"},
      {R"({"q":976672109443147.5})", "976672109443147.5"},
      {R"({"q":0.1})", "0.1"},
      {R"({"q":-2.50e3})", "-2500"},
      {R"({"q":1e-7})", "0.0000001"},
  };
  for (const auto& c : cases) {
    boost::system::error_code ec;
    auto v = jsonx::ParseFirst(c.text, ec);
    // Stops the test here, since v holds nothing useful after a failed parse.
    ASSERT_FALSE(ec) << c.text;
    EXPECT_EQ(jsonx::Object::Root(v).NumberText("q").value(), c.number_text) << c.text;
  }
}

TEST(JSONParse, FirstValueLikeTheStreamParser) {
  struct Case {
    std::string text;
    bool ok;
    std::string value;  // serialized, when ok
  };
  // The largest unsigned 64-bit integer stays exact, and text after the first value is ignored. A
  // number too large for a double fails, but one too small, 1e-400, reads as zero.
  const Case cases[] = {
      {R"({"a":[1,-2,18446744073709551615,"x\u00e9",true,null,{}]})", true,
       R"({"a":[1,-2,18446744073709551615,"xé",true,null,{}]})"},
      {R"(  "s" trailing)", true, R"("s")"},
      {"[1,2", false, ""},
      {"{\"a\":}", false, ""},
      {"", false, ""},
      {R"({"q":1e400})", false, ""},
      {R"([-71425368901231e30893])", false, ""},
      {R"([1e-400])", true, "[0E0]"},
      {std::string(40, '[') + std::string(40, ']'), false, ""},  // deeper than 32
  };
  for (const auto& c : cases) {
    boost::system::error_code ec;
    auto v = jsonx::ParseFirst(c.text, ec);
    EXPECT_EQ(!ec, c.ok) << c.text;
    if (c.ok) {
      // Boost's own serializer keeps jsonx::Write out of the check; it writes a double zero as
      // 0E0.
      EXPECT_EQ(boost::json::serialize(v), c.value) << c.text;
    }
  }
}

TEST(JSONRead, FreeTextCountsCharactersNotBytes) {
  std::string two_byte;
  // 20000 bytes but 10000 characters, so a limit counted in bytes would refuse it. The sizes here
  // are literals and must follow kMaxFreeText if that changes.
  for (int i = 0; i < 10000; ++i) two_byte += "\xC3\xA9";
  struct Case {
    const char* name;
    std::string text;
    bool fits;
  };
  const Case cases[] = {
      {"ascii at the bound", std::string(10000, 'a'), true},
      {"ascii over it", std::string(10001, 'a'), false},
      {"two-byte characters at the bound", two_byte, true},
      {"one more", two_byte + "a", false},
  };
  for (const auto& c : cases) {
    boost::json::value v = {{"notes", c.text}};
    auto o = jsonx::Object::Root(v);
    if (c.fits) {
      EXPECT_EQ(o.FreeText("notes"), c.text) << c.name;
    } else {
      try {
        o.FreeText("notes");
        // Records the failure without leaving the test, so the remaining cases still run.
        ADD_FAILURE() << c.name;
      } catch (const errors::Error& e) {
        EXPECT_TRUE(errors::Is(e, jsonx::ErrTooLong)) << c.name;
      }
    }
  }
  boost::json::value absent = {{"other", nullptr}, {"notes", nullptr}};
  EXPECT_EQ(jsonx::Object::Root(absent).FreeText("notes"), std::nullopt);
  EXPECT_EQ(jsonx::Object::Root(absent).FreeText("missing"), std::nullopt);
}

TEST(JSONWrite, RawTextCompactedWithMarkupEscaped) {
  struct Case {
    std::string raw, want;
  };
  // Numbers keep their spelling (1.50, 2e3) because they are never parsed. Spaces inside strings
  // stay, and an escaped quote does not end one; in the last case the backslash is itself escaped,
  // so the quote after it does.
  for (const Case& c : std::vector<Case>{
           {"", "null"},
           {" { \"a\" : \"x \\\" <y> & z \" ,\n\t\"b\":[ 1.50 , 2e3 ] } ",
            R"({"a":"x \" \u003cy\u003e \u0026 z ","b":[1.50,2e3]})"},
           {R"({"k": "a\\"})", R"({"k":"a\\"})"},
       }) {
    std::string out;
    jsonx::WriteRaw(c.raw, out);
    EXPECT_EQ(out, c.want) << c.raw;
  }
}

}  // namespace
