/*
 * The logger is checked by what it writes: most tests put a Logger over a MemorySink, log an event
 * and compare the stored line with text built by Boost.JSON's own serializer. The time differs
 * from run to run, so they match it by pattern or compare only what follows it. The level tests
 * count lines instead, and FormatTime is called directly with fixed time points. The last test
 * runs many threads against the buffered descriptor sink, with a pipe and a reader thread standing
 * at the other end.
 */
#include "pkg/logger/logger.hpp"
#include "tests/support/textmatch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <thread>
#include <vector>

namespace {

TEST(Logger, KeyOrderAndBoundFields) {
  auto sink = std::make_shared<logger::MemorySink>();
  logger::Logger base(logger::Level::Info, sink);
  auto log = logger::WithRequestID(base, "r-1");
  log.Info("http_request", {{"status", 200}, {"path", "/x"}});
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the time is left open; the anchors and literal text pin the order: time, level, msg, the
  // bound field, then the call's own fields.
  const std::string_view shape =
      R"re(^\{"time":"[^"]+","level":"INFO","msg":"http_request","request_id":"r-1","status":200,"path":"/x"\}$)re";
  EXPECT_TRUE(textmatch::FullMatch(lines[0], shape)) << lines[0];
}

// Values are written as the JSON library serializes them, however long and
// whatever they need escaped.
TEST(Logger, ValuesAsTheJSONLibraryWritesThem) {
  // Quotes, a backslash, control characters, a two-byte letter and a byte that is not valid UTF-8,
  // followed by 700 plain characters to make the value long.
  const std::string odd = "q\"b\\ \x01\t\n/é\xff" + std::string(700, 'p');
  auto sink = std::make_shared<logger::MemorySink>();
  logger::Logger base(logger::Level::Info, sink);
  auto log = logger::WithRequestID(base, odd).With("n", boost::json::value(-42));
  log.Info("m", {{"path", boost::json::string(odd)}, {"list", boost::json::array{1, "x"}}});
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string s = boost::json::serialize(boost::json::string(odd));
  const std::string tail =
      ",\"request_id\":" + s + ",\"n\":-42,\"path\":" + s + ",\"list\":[1,\"x\"]}";
  // Checked first because the sizes are unsigned: a shorter line would make the subtraction below
  // wrap and substr throw.
  ASSERT_GE(lines[0].size(), tail.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
}

// Every byte value, each kind of field value, and the scalar fields of the
// request log: written as the JSON library serializes them.
TEST(Logger, EveryByteAndKindAsTheJSONLibraryWritesThem) {
  // Built byte by byte, since the first one is NUL and would end a C string.
  std::string every;
  for (int c = 0; c < 256; ++c) every.push_back(static_cast<char>(c));
  // The smallest int64_t is written as a subtraction because its magnitude does not fit a signed
  // literal.
  const boost::json::value values[] = {boost::json::string(every),
                                       boost::json::value(int64_t{-9223372036854775807 - 1}),
                                       boost::json::value(uint64_t{18446744073709551615u}),
                                       boost::json::value(2.5),
                                       boost::json::value(true),
                                       boost::json::value(nullptr),
                                       boost::json::object{{"k", every}},
                                       boost::json::string("")};
  for (const auto& v : values) {
    auto sink = std::make_shared<logger::MemorySink>();
    logger::Logger log(logger::Level::Info, sink);
    // The same bytes serve as message and as key, so both must be escaped the way values are.
    log.Info(every, {{every, v}});
    const std::string tail = "\"msg\":" + boost::json::serialize(boost::json::string(every)) +
                             "," + boost::json::serialize(boost::json::string(every)) + ":" +
                             boost::json::serialize(v) + "}";
    const auto lines = sink->Lines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_GE(lines[0].size(), tail.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << boost::json::serialize(v);
  }
  // One event goes through Info and through LogScalars into separate sinks, and the two lines must
  // agree after the time.
  auto plain = std::make_shared<logger::MemorySink>();
  auto scalar = std::make_shared<logger::MemorySink>();
  logger::WithRequestID(logger::Logger(logger::Level::Info, plain), "r-2")
      .Info("http_request", {{"path", boost::json::string(every)}, {"status", 404}});
  logger::WithRequestID(logger::Logger(logger::Level::Info, scalar), "r-2")
      .LogScalars(logger::Level::Info, "http_request",
                  {{"path", std::string_view(every)}, {"status", int64_t{404}}});
  // Cuts at the quote that closes the time, so the two clock readings do not matter.
  auto after_time = [](const std::string& line) { return line.substr(line.find("\",\"level")); };
  ASSERT_EQ(plain->Lines().size(), 1u);
  ASSERT_EQ(scalar->Lines().size(), 1u);
  EXPECT_EQ(after_time(scalar->Lines()[0]), after_time(plain->Lines()[0]));
  // Shares the sink that already holds one line, so the count staying at 1 shows that LogScalars
  // drops a level below the minimum.
  logger::Logger quiet(logger::Level::Warn, scalar);
  quiet.LogScalars(logger::Level::Info, "dropped", {{"n", int64_t{1}}});
  EXPECT_EQ(scalar->Lines().size(), 1u);
}

// Text is scanned eight bytes at a time: a byte that needs its escape is
// found at every position of a long value, as the JSON library finds it.
TEST(Logger, EscapesFoundAtEveryPosition) {
  // 25 bytes are three groups of eight and one left over, so the moving byte meets each offset in
  // a group and the tail as well.
  const std::string plain = "abcdefghijklmnopqrstuvwxy";
  // Both ends of the control range, the two escaped printable characters, and values on either
  // side of the high bit.
  for (int b : {0x00, 0x1f, int{'"'}, int{'\\'}, 0x7f, 0x80, 0xff}) {
    for (size_t pos = 0; pos < plain.size(); ++pos) {
      std::string in = plain;
      in[pos] = static_cast<char>(b);
      auto sink = std::make_shared<logger::MemorySink>();
      logger::Logger(logger::Level::Info, sink).LogScalars(logger::Level::Info, "m", {{"v", in}});
      const std::string tail = ",\"v\":" + boost::json::serialize(boost::json::string(in)) + "}";
      ASSERT_EQ(sink->Lines().size(), 1u);
      const std::string line = sink->Lines()[0];
      EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << "byte " << b << " at " << pos;
    }
  }
}

TEST(Logger, LevelsFromText) {
  struct Case {
    std::string text;
    logger::Level want;
  };
  // Case is ignored but the word must match whole: "warning" is not "warn" and falls back to Info.
  for (auto c : std::vector<Case>{{"debug", logger::Level::Debug},
                                  {"WARN", logger::Level::Warn},
                                  {"Error", logger::Level::Error},
                                  {"warning", logger::Level::Info},
                                  {"", logger::Level::Info},
                                  {"info", logger::Level::Info}}) {
    EXPECT_EQ(logger::ParseLevel(c.text), c.want) << c.text;
  }
  auto sink = std::make_shared<logger::MemorySink>();
  logger::Logger warn(logger::Level::Warn, sink);
  warn.Info("dropped");
  warn.Warn("kept");
  warn.Error("kept too");
  EXPECT_EQ(sink->Lines().size(), 2u);
}

TEST(Logger, TimeIsRFC3339WithTrimmedFraction) {
  using namespace std::chrono;
  // FormatTime uses the local zone, so it is fixed to UTC here. The setting stays in force for the
  // rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  system_clock::time_point tp{seconds(1765700000) + milliseconds(120)};
  EXPECT_EQ(logger::FormatTime(tp), "2025-12-14T08:13:20.12Z");
  EXPECT_EQ(logger::FormatTime(system_clock::time_point{seconds(1765700000)}),
            "2025-12-14T08:13:20Z");
  // The whole second is kept between calls; the next one is formatted anew.
  EXPECT_EQ(logger::FormatTime(system_clock::time_point{seconds(1765700000) + nanoseconds(1)}),
            "2025-12-14T08:13:20.000000001Z");
  EXPECT_EQ(logger::FormatTime(system_clock::time_point{seconds(1765700001) + microseconds(5)}),
            "2025-12-14T08:13:21.000005Z");
  // Half a second before the epoch must round down to second -1 with .5 left over, not towards
  // zero.
  EXPECT_EQ(logger::FormatTime(system_clock::time_point{seconds(-1) + milliseconds(500)}),
            "1969-12-31T23:59:59.5Z");
}

// Lines from many threads reach the descriptor whole and none is lost once
// the sink is flushed, including more than its buffer holds.
TEST(Logger, BufferedSinkKeepsEveryLineWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  // Reads while the writers run: a pipe holds a limited amount, and with nobody draining it the
  // sink's write would block. Only this thread touches got until it is joined.
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      // Zero means that the write end is closed; an error ends the loop too.
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  constexpr int kThreads = 8;
  constexpr int kLines = 20000;
  {
    auto sink = logger::NewFdSink(fds[1]);
    logger::Logger log(logger::Level::Info, sink);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it; the references stay valid because the
      // threads are joined inside this block.
      writers.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) log.Info("line", {{"t", t}, {"i", i}});
      });
    }
    for (auto& w : writers) w.join();
    // Comes after the joins, so each line has been handed to the sink before the flush.
    logger::FlushSink(*sink);
  }
  // Closed only after the flush, and before the join: the reader stops at end of file, which needs
  // the write end closed.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  // The value of i expected next from each thread; a lost, repeated or reordered line breaks the
  // sequence.
  std::vector<int> next(kThreads, 0);
  size_t lines = 0;
  for (size_t pos = 0; pos < got.size();) {
    size_t end = got.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    // Lines mixed into each other would not parse, and parse throws on them.
    auto v = boost::json::parse(got.substr(pos, end - pos)).as_object();
    const auto t = static_cast<size_t>(v.at("t").as_int64());
    EXPECT_EQ(v.at("i").as_int64(), next[t]++);  // each thread's lines in order
    ++lines;
    pos = end + 1;
  }
  // Needed besides the sequence check, which cannot notice lines missing from the end of a
  // thread's run.
  EXPECT_EQ(lines, static_cast<size_t>(kThreads) * kLines);
}

}  // namespace
