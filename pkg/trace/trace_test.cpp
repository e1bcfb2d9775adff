// The traceparent format and a request's statement record.
#include "pkg/trace/trace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pkg/fiber/fiber.hpp"

namespace {

constexpr const char* kValid = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

TEST(TraceParse, ValidAndInvalidHeaders) {
  struct Case {
    std::string name;
    std::string header;
    bool ok;
  };
  const std::string trace = "4bf92f3577b34da6a3ce929d0e0e4736";
  const std::string parent = "00f067aa0ba902b7";
  const Case cases[] = {
      {"version 00", kValid, true},
      {"not sampled", "00-" + trace + "-" + parent + "-00", true},
      {"later version, longer", "01-" + trace + "-" + parent + "-01-what-comes-next", true},
      {"later version, exact", "cc-" + trace + "-" + parent + "-01", true},
      {"empty", "", false},
      {"version ff", "ff-" + trace + "-" + parent + "-01", false},
      {"version 00 with more", std::string(kValid) + "-x", false},
      {"later version, no dash after flags", "01-" + trace + "-" + parent + "-01x", false},
      {"upper-case hex", "00-" + std::string("4BF92F3577B34DA6A3CE929D0E0E4736") + "-" + parent + "-01",
       false},
      {"zero trace id", "00-" + std::string(32, '0') + "-" + parent + "-01", false},
      {"zero parent id", "00-" + trace + "-" + std::string(16, '0') + "-01", false},
      {"short trace id", "00-" + trace.substr(1) + "-" + parent + "-01", false},
      {"not hex", "00-" + trace + "-" + parent.substr(0, 15) + "g-01", false},
      {"wrong separator", "00_" + trace + "-" + parent + "-01", false},
      {"flags not hex", "00-" + trace + "-" + parent + "-0z", false},
      {"a quote in it", "00-" + trace + "-" + parent + "-0'", false},
  };
  for (const Case& c : cases) {
    trace::Context ctx;
    EXPECT_EQ(trace::Parse(c.header, &ctx), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(ctx.TraceID(), trace) << c.name;
      EXPECT_EQ(ctx.SpanID(), parent) << c.name;
    }
  }
}

// The request keeps the caller's trace under a span of its own, and names its
// database sessions within PostgreSQL's 63 bytes.
TEST(TraceRequest, OwnSpanUnderTheCallersTrace) {
  trace::Context in;
  ASSERT_TRUE(trace::Parse(kValid, &in));
  trace::Request r(in);
  EXPECT_EQ(r.context().TraceID(), in.TraceID());
  EXPECT_NE(r.context().SpanID(), in.SpanID());
  trace::Context back;
  ASSERT_TRUE(trace::Parse(r.Header(), &back));
  EXPECT_EQ(back.TraceID(), in.TraceID());
  EXPECT_EQ(back.SpanID(), r.context().SpanID());
  EXPECT_EQ(back.flags, 1);
  EXPECT_EQ(r.SessionName(), "erp_server/" + std::string(in.TraceID()) + "-" +
                                 std::string(r.context().SpanID()));
  EXPECT_LE(r.SessionName().size(), 63u);
}

TEST(TraceRequest, CountsStatementsAndKeepsTheSlowest) {
  trace::Request r(trace::Context{});
  for (int i = 1; i <= 8; ++i) {
    r.NoteStatements("SELECT " + std::to_string(i), std::chrono::microseconds(i * 10));
  }
  r.NoteStatements("INSERT  INTO\n   t VALUES ($1)", std::chrono::microseconds(55), 3);
  EXPECT_EQ(r.Statements(), 11);
  EXPECT_EQ(r.DatabaseMicros(), 360 + 55);
  std::array<trace::SlowStatement, trace::Request::kSlowest> slow;
  ASSERT_EQ(r.Slowest(slow), 5u);
  EXPECT_EQ(slow[0].Text(), "SELECT 8");
  EXPECT_EQ(slow[0].us, 80);
  EXPECT_EQ(slow[2].Text(), "SELECT 6");
  EXPECT_EQ(slow[3].Text(), "INSERT INTO t VALUES ($1)");
  EXPECT_EQ(slow[4].Text(), "SELECT 5");
}

TEST(TraceRequest, LongTextIsCutAtACharacterBoundary) {
  trace::Request r(trace::Context{});
  std::string sql(trace::SlowStatement::kTextMax - 1, 'x');
  sql += "\xC3\xA9 and more";  // a two-byte character across the cut
  r.NoteStatements(sql, std::chrono::microseconds(1));
  std::array<trace::SlowStatement, trace::Request::kSlowest> slow;
  ASSERT_EQ(r.Slowest(slow), 1u);
  EXPECT_EQ(slow[0].Text(), std::string(trace::SlowStatement::kTextMax - 1, 'x'));
}

// The current request is the caller's own: a scope sets it, another thread
// does not see it, and a statement timer notes on it only inside one.
TEST(TraceScope, CurrentRequestIsTheCallers) {
  EXPECT_EQ(trace::Current(), nullptr);
  EXPECT_FALSE(trace::PeerSpan::Start().Active());
  EXPECT_TRUE(trace::PeerSpan::Start().HeaderLines().empty());
  { trace::StatementTimer outside("SELECT 1"); }
  trace::Request r(trace::Context{});
  {
    trace::Scope in(&r);
    EXPECT_EQ(trace::Current(), &r);
    EXPECT_TRUE(trace::PeerSpan::Start().Active());
    std::thread([] { EXPECT_EQ(trace::Current(), nullptr); }).join();
    { trace::StatementTimer t("SELECT 2"); }
    {
      trace::StatementTimer cancelled("SELECT 3");
      cancelled.Cancel();
    }
    // A job handed to other threads sees its caller's request.
    fiber::RunAll({[&] { EXPECT_EQ(trace::Current(), &r); }, [&] { EXPECT_EQ(trace::Current(), &r); }});
  }
  EXPECT_EQ(trace::Current(), nullptr);
  EXPECT_EQ(r.Statements(), 1);
}

// A tracestate goes on as received when W3C's list rules hold, cut to its
// bound from the long members and then from the end, and not at all when it
// is malformed.
TEST(TraceState, KeptAsReceivedBoundedOrDropped) {
  const std::string member_long = "big=" + std::string(130, 'x');
  std::string thirty_two, thirty_three;
  for (int i = 0; i < 33; ++i) {
    const std::string m = "k" + std::to_string(i) + "=v";
    if (i < 32) thirty_two += (i ? "," : "") + m;
    thirty_three += (i ? "," : "") + m;
  }
  // Members of 100 bytes each: six of them pass 512.
  std::string six_wide;
  for (int i = 0; i < 6; ++i) six_wide += (i ? "," : "") + ("m" + std::to_string(i) + "=" + std::string(97, 'a'));
  struct Case {
    std::string name;
    std::string header;
    std::string want;
  };
  const Case cases[] = {
      {"two members", "congo=t61rcWkgMzE,rojo=00f067aa0ba902b7", "congo=t61rcWkgMzE,rojo=00f067aa0ba902b7"},
      {"spaces and blank members", " congo=t61 , ,\trojo=00f0 ", "congo=t61,rojo=00f0"},
      {"multi-tenant key", "fw529a3039@dt=abc,1tenant@sys-1=x", "fw529a3039@dt=abc,1tenant@sys-1=x"},
      {"value with inner space", "a=b c", "a=b c"},
      {"32 members", thirty_two, thirty_two},
      {"33 members", thirty_three, ""},
      {"upper-case key", "Congo=t61", ""},
      {"no value", "congo=", ""},
      {"no equals sign", "congo", ""},
      {"key twice", "a=1,b=2,a=3", ""},
      {"comma-free but '=' in value", "a=b=c", ""},
      {"control character", "a=b\x01", ""},
      {"system id too long", "t@abcdefghijklmno=v", ""},
      {"over 512: the long member goes first", member_long + "," + six_wide.substr(0, 4 * 100 + 3),
       six_wide.substr(0, 4 * 100 + 3)},
      {"over 512: then from the end", six_wide, six_wide.substr(0, 5 * 100 + 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trace::ParseState(c.header), c.want) << c.name;
    EXPECT_LE(trace::ParseState(c.header).size(), trace::kStateMax) << c.name;
  }
}

// An outgoing call has a span of its own under the request's: the request's
// trace and flags, a fresh id, the request's span as parent, the request's
// tracestate; and each call a different id.
TEST(TracePeerSpan, OwnSpanUnderTheRequests) {
  trace::Context in;
  ASSERT_TRUE(trace::Parse(kValid, &in));
  trace::Request r(in);
  r.SetState("congo=t61rcWkgMzE");
  trace::Scope scope(&r);
  const trace::PeerSpan a = trace::PeerSpan::Start();
  const trace::PeerSpan b = trace::PeerSpan::Start();
  ASSERT_TRUE(a.Active());
  const std::vector<std::string> lines = a.HeaderLines();
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].rfind("traceparent: ", 0), 0u);
  trace::Context sent;
  ASSERT_TRUE(trace::Parse(lines[0].substr(13), &sent));
  EXPECT_EQ(sent.TraceID(), in.TraceID());
  EXPECT_EQ(sent.flags, in.flags);
  EXPECT_EQ(sent.SpanID(), a.context().SpanID());
  EXPECT_NE(sent.SpanID(), r.context().SpanID());
  EXPECT_NE(a.context().SpanID(), b.context().SpanID());
  EXPECT_EQ(a.ParentID(), r.context().SpanID());
  EXPECT_EQ(lines[1], "tracestate: congo=t61rcWkgMzE");
  // Without a tracestate only the traceparent goes.
  r.SetState("");
  EXPECT_EQ(trace::PeerSpan::Start().HeaderLines().size(), 1u);
}

}  // namespace
