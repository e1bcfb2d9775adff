/*
 * Checks masking on its own with pairs of input and output, then takes a recording through its
 * life: compared without a file, written, matched by a second run and refused when the body
 * changes. The second test writes under tests/golden/data, relative to the working directory, and
 * deletes its directory at the end.
 */
#include "tests/golden/golden.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

TEST(GoldenMask, VolatileValuesAreMaskedAlike) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"({"meta":{"request_id":"a1b2"}})", R"({"meta":{"request_id":"<request_id>"}})"},
      {R"({"token": "x\"y", "id":5})", R"({"token": "<token>", "id":5})"},
      {R"({"token_id":42})", R"({"token_id":"<token_id>"})"},
      {R"({"created_at":"2024-05-01T10:20:30.25Z"})", R"({"created_at":"<time>"})"},
      {"2024-05-01 10:20:30+07", "<time>"},
      {"2024-05-01T10:20:30+07:00", "<time>"},
      {"id 123e4567-e89b-12d3-a456-426614174000.", "id <uuid>."},
      {R"({"date":"2024-05-01","code":"TRF-20240501-001"})",
       R"({"date":"2024-05-01","code":"TRF-20240501-001"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(golden::Mask(c.in, golden::Masks::Default()), c.want) << c.in;
  }
  // Default left the bare date and the document number of the last case alone; with the two
  // additions the same values are masked.
  auto dated = golden::Masks::Default();
  dated.WithDates().WithKeys({"id"});
  EXPECT_EQ(golden::Mask(R"({"id":7,"date":"2024-05-01","code":"TRF-20240501-001"})", dated),
            R"({"id":"<id>","date":"<date>","code":"TRF-<yyyymmdd>-001"})");
}

TEST(GoldenRecorder, RecordsThenHoldsLaterRunsToTheFile) {
  // The process id keeps test processes running in parallel from sharing a golden file.
  const std::string name = "selftest/" + std::to_string(::getpid());
  auto run = [&](std::string_view body) {
    golden::Recorder r(name);
    r.Add("POST", "/api/v1/x", R"({"a":
1})", 201,
          {{"content-type", "application/json"}, {"Date", "Mon"}, {"Location", "/x/1"}}, body);
    r.Add("DELETE", "/api/v1/x/1", "", 204, {}, "");
    return r;
  };
  auto first = run(R"({"data":{"id":1},"meta":{"request_id":"r1"}})");
  // The line break in the request became a space, content-type took the listed spelling, and Date
  // is gone because it is not on the list.
  EXPECT_EQ(first.Text(),
            "### 1 POST /api/v1/x\n> {\"a\": 1}\n< 201\n< Content-Type: application/json\n"
            "< Location: /x/1\n{\"data\":{\"id\":1},\"meta\":{\"request_id\":\"<request_id>\"}}\n"
            "### 2 DELETE /api/v1/x/1\n< 204\n");
  EXPECT_NE(first.Check(), "");  // no file yet

  setenv("ERP_GOLDEN_UPDATE", "1", 1);
  EXPECT_EQ(first.Check(), "");
  // With the variable still set, the checks below would write the file again and return an empty
  // string instead of comparing.
  unsetenv("ERP_GOLDEN_UPDATE");

  // Another request id: the same after masking.
  EXPECT_EQ(run(R"({"data":{"id":1},"meta":{"request_id":"r2"}})").Check(), "");
  std::string diff = run(R"({"data":{"id":2},"meta":{"request_id":"r2"}})").Check();
  EXPECT_NE(diff.find("--- golden\n### 1 POST"), std::string::npos) << diff;
  EXPECT_NE(diff.find("+++ now\n### 1 POST"), std::string::npos) << diff;
  EXPECT_NE(diff.find("{\"id\":2}"), std::string::npos) << diff;

  std::filesystem::remove_all("tests/golden/data/selftest");
}

}  // namespace
