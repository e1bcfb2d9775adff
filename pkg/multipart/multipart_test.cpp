/*
 * Feeds whole bodies, written out byte for byte, to multipart::Parse and checks the Form that
 * comes back or the error thrown. Two tests pack several accepted variations into one body, a
 * table holds the inputs to refuse, and the last test covers a form without parts.
 */
#include "pkg/multipart/multipart.hpp"

#include <gtest/gtest.h>

namespace {

const std::string kType = "multipart/form-data; boundary=XyZ";

// The first image holds a line that starts like the delimiter but goes on with more text, so it
// must stay in the data; the line break before the real delimiter must not.
TEST(ParseTest, FilesAndValues) {
  std::string body =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
      "hello\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".png\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n"
      "\x89PNG\r\n--XyZnot-a-boundary\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"second.gif\"\r\n\r\n"
      "GIF89a\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n\r\n"
      "v\r\n"
      "--XyZ--\r\n";
  auto form = multipart::Parse(kType, body);
  EXPECT_EQ(form.Value("note"), "hello");
  // An empty filename puts the part among the values.
  EXPECT_EQ(form.Value("empty"), "v");
  const auto* f = form.FirstFile("file");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->filename, "a \"b\".png");
  EXPECT_EQ(f->content_type, "image/jpeg");
  EXPECT_EQ(f->data, "\x89PNG\r\n--XyZnot-a-boundary");
  EXPECT_EQ(form.files.at("file").size(), 2u);
  EXPECT_EQ(form.FirstFile("other"), nullptr);
}

// The body ends right after the closing dashes, with no line break. The filename arrives
// percent-encoded, and %C3%A9 must become the two UTF-8 bytes of one letter.
TEST(ParseTest, BareLineFeedsAndQuotedBoundaryAndExtendedName) {
  std::string body =
      "--a b\n"
      "Content-Disposition: form-data; name=file; filename*=UTF-8''caf%C3%A9.jpg\n\n"
      "data\n"
      "--a b--";
  auto form = multipart::Parse("Multipart/Form-Data; boundary=\"a b\"", body);
  const auto* f = form.FirstFile("file");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->filename, "caf\xC3\xA9.jpg");
  EXPECT_EQ(f->data, "data");
}

TEST(ParseTest, Refusals) {
  struct Case {
    std::string content_type;
    std::string body;
  };
  const Case cases[] = {
      {"application/json", "{}"},
      {"multipart/form-data", "--x\r\n\r\n--x--"},
      {"multipart/mixed; boundary=XyZ", "--XyZ--"},
      {kType, "{\"json\":true}"},
      // Truncated: no closing delimiter.
      {kType, "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\nabc"},
      // Headers never end.
      {kType, "--XyZ\r\nContent-Disposition: form-data; name=\"file\""},
      {kType, "--XyZjunk\r\n"},
      {kType, ""},
  };
  for (const auto& c : cases) {
    try {
      multipart::Parse(c.content_type, c.body);
      // Reached only when Parse accepted the input; the failure is non-fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << c.content_type << " | " << c.body;
    } catch (const errors::Error& e) {
      // Only the kind is compared, since the text differs with the cause.
      EXPECT_TRUE(errors::Is(e, multipart::ErrInvalidForm)) << e.what();
    }
  }
}

TEST(ParseTest, ClosingDelimiterOnlyGivesEmptyForm) {
  auto form = multipart::Parse(kType, "--XyZ--\r\n");
  EXPECT_TRUE(form.values.empty());
  EXPECT_TRUE(form.files.empty());
}

}  // namespace
