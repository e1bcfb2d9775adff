/*
 * Turns HTTP exchanges into masked text and compares it with a stored file. Recorder::Add formats
 * one exchange, masks it and appends it; Check masks the file's contents with the same Masks and
 * compares the whole, or writes the file when ERP_GOLDEN_UPDATE is 1. On a mismatch
 * FirstDifference cuts both texts at the "### " marks and returns the first pair that differs.
 */
#include "tests/golden/golden.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace golden {
namespace {

constexpr std::string_view kExchangeMark = "### ";

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Splits a recording into its exchanges.
std::vector<std::string_view> Exchanges(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    // The search wants the newline before a mark, so the mark at pos itself is not found. In "###
    // 1 A\n### 2 B\n" it hits index 7; next + 1 leaves that newline with the first exchange and
    // starts the second at its mark.
    size_t next = text.find(std::string("\n") + std::string(kExchangeMark), pos);
    size_t end = next == std::string_view::npos ? text.size() : next + 1;
    out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

bool Updating() {
  const char* v = std::getenv("ERP_GOLDEN_UPDATE");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace

Masks Masks::Default() {
  Masks m;
  m.keys = {"request_id", "token", "access_token", "refresh_token", "token_id"};
  m.patterns.emplace_back(
      R"(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}(:?\d{2})?)?)",
      "<time>");
  m.patterns.emplace_back(
      R"([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})",
      "<uuid>");
  return m;
}

// These run after the patterns already present. On top of Default, "2024-05-01 10:20:30" has
// become <time> before the bare date pattern could take its first half.
Masks& Masks::WithDates() {
  patterns.emplace_back(R"(\b\d{4}-\d{2}-\d{2}\b)", "<date>");
  patterns.emplace_back(R"(\b(19|20)\d{2}(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])\b)",
                        "<yyyymmdd>");
  return *this;
}

Masks& Masks::WithKeys(std::initializer_list<std::string> more) {
  keys.insert(keys.end(), more);
  return *this;
}

std::string Mask(std::string_view text, const Masks& masks) {
  std::string out(text);
  // The key goes into the expression unescaped, so it must hold no regex metacharacters. Values
  // such as true, null, objects and arrays stay as they are.
  for (const auto& key : masks.keys) {
    // "key":"..." or "key":123 (any spacing after the colon).
    std::regex re("\"" + key + R"(\"(\s*):(\s*)(\"(\\.|[^\"\\])*\"|-?[0-9][0-9.eE+-]*))");
    // Groups 1 and 2 put the spacing back, and a number becomes a string too: "token_id":42 turns
    // into "token_id":"<token_id>". Masking that again changes nothing, so Check can mask a file
    // that is already masked.
    out = std::regex_replace(out, re, "\"" + key + "\"$1:$2\"<" + key + ">\"");
  }
  for (const auto& [re, with] : masks.patterns) out = std::regex_replace(out, std::regex(re), with);
  return out;
}

const std::vector<std::string>& HeadersThatMatter() {
  static const std::vector<std::string> kHeaders = {
      "Content-Type",  "Content-Disposition", "Location",          "Cache-Control", "ETag",
      "Retry-After",   "WWW-Authenticate",    "Allow",             "X-Idempotent-Replay",
      "Idempotency-Key"};
  return kHeaders;
}

Recorder::Recorder(std::string name, Masks masks)
    : path_("tests/golden/data/" + name + ".golden"), masks_(std::move(masks)) {}

void Recorder::Add(std::string_view method, std::string_view target,
                   std::string_view request_body, int status,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   std::string_view body) {
  std::string block;
  block += kExchangeMark;
  block += std::to_string(++count_) + " " + std::string(method) + " " + std::string(target) + "\n";
  if (!request_body.empty()) {
    std::string one_line(request_body);
    for (auto& c : one_line) {
      if (c == '\n') c = ' ';
    }
    block += "> " + one_line + "\n";
  }
  block += "< " + std::to_string(status) + "\n";
  // With the fixed list as the outer loop, headers come out in its order and spelling, whatever
  // the server's order or case.
  for (const auto& name : HeadersThatMatter()) {
    for (const auto& [k, v] : headers) {
      if (EqualFold(k, name)) block += "< " + name + ": " + v + "\n";
    }
  }
  block += body;
  // The next exchange's mark must start a line, or Exchanges would not split there.
  if (!body.empty() && body.back() != '\n') block += "\n";
  text_ += Mask(block, masks_);
}

std::string Recorder::Check() const {
  namespace fs = std::filesystem;
  if (Updating()) {
    if (count_ == 0) {
      // A test that records nothing keeps no file; removing an absent one is no error.
      fs::remove(path_);
      return {};
    }
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream f(path_, std::ios::binary | std::ios::trunc);
    f << text_;
    return f ? std::string() : "cannot write " + path_;
  }
  std::ifstream f(path_, std::ios::binary);
  if (!f) {
    if (count_ == 0) return {};
    return "no golden file " + path_ + " (record it with ERP_GOLDEN_UPDATE=1)";
  }
  std::stringstream ss;
  ss << f.rdbuf();
  // Masked again, so a file written before a mask was added still compares.
  std::string want = Mask(ss.str(), masks_);
  if (want == text_) return {};
  return path_ + " differs (ERP_GOLDEN_UPDATE=1 records the new answers)\n" +
         FirstDifference(want, text_);
}

std::string FirstDifference(std::string_view want, std::string_view got) {
  auto a = Exchanges(want);
  auto b = Exchanges(got);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // The shorter recording is padded with "(none)", so an added or dropped exchange shows up as a
    // difference.
    std::string_view x = i < a.size() ? a[i] : "(none)\n";
    std::string_view y = i < b.size() ? b[i] : "(none)\n";
    if (x != y) {
      return "--- golden\n" + std::string(x) + "+++ now\n" + std::string(y);
    }
  }
  return {};
}

std::string CurrentTestName(std::string_view suite) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test;
  if (info) {
    test = std::string(info->test_suite_name()) + "." + info->name();
  }
  // Parameterised tests have slashes in their names: Inst/Api.Get/0 becomes Inst_Api.Get_0, one
  // file name instead of nested directories.
  for (auto& c : test) {
    if (c == '/' || c == '\\' || c == ':' || c == ' ') c = '_';
  }
  return std::string(suite) + "/" + test;
}

}  // namespace golden
