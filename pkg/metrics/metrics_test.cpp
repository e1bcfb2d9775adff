/*
 * Pins the text page that a registry renders, along with the rules for reaching its series. The
 * registry tests each build their own Registry, obtain a family by name, pick a series by its
 * label values and feed it, then check the rendered page or the values read back. Only the thread
 * test shares series between threads, and it joins them before reading, so its totals are exact.
 */
#include "pkg/metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace metrics {
namespace {

TEST(MetricsTest, PageOfEachType) {
  Registry r;
  // The label value holds a quote, a backslash and a real newline. Each must come out as a
  // two-character escape, or the sample line would end early.
  r.Counter("jobs_total", "Jobs done.", {"kind"}).CounterWith({"a\"b\\c\nd"}).Inc(3);
  r.Gauge("queue_depth", "Waiting.").GaugeWith({}).Set(2.5);
  auto& h = r.Histogram("wait_seconds", "Waits.", {"pool"}, {0.25, 0.5, 1});
  auto& main = h.HistogramWith({"main"});
  // Bounds are inclusive and counts cumulative: 0.25 itself falls under le 0.25, so the buckets
  // read 2, 3, 4, and 7.0 shows up only in +Inf as 5. These values are exact in binary, so the sum
  // is exactly 8.5.
  for (double v : {0.125, 0.25, 0.375, 0.75, 7.0}) main.Observe(v);
  r.Gauge("nothing", "Never used.", {"x"});  // no series: no lines either
  const std::string page = r.Write();
  EXPECT_EQ(page,
            "# HELP jobs_total Jobs done.\n"
            "# TYPE jobs_total counter\n"
            "jobs_total{kind=\"a\\\"b\\\\c\\nd\"} 3\n"
            "# HELP queue_depth Waiting.\n"
            "# TYPE queue_depth gauge\n"
            "queue_depth 2.5\n"
            "# HELP wait_seconds Waits.\n"
            "# TYPE wait_seconds histogram\n"
            "wait_seconds_bucket{pool=\"main\",le=\"0.25\"} 2\n"
            "wait_seconds_bucket{pool=\"main\",le=\"0.5\"} 3\n"
            "wait_seconds_bucket{pool=\"main\",le=\"1\"} 4\n"
            "wait_seconds_bucket{pool=\"main\",le=\"+Inf\"} 5\n"
            "wait_seconds_sum{pool=\"main\"} 8.5\n"
            "wait_seconds_count{pool=\"main\"} 5\n");
}

TEST(MetricsTest, SeriesAreSharedAndFunctionsReadAtScrape) {
  Registry r;
  auto& f = r.Counter("calls_total", "Calls.", {"route", "method"});
  EXPECT_EQ(&f, &r.Counter("calls_total", "Calls.", {"route", "method"}));
  // Addresses are compared because equal values would not prove that both calls reach one object.
  EXPECT_EQ(&f.CounterWith({"/a", "GET"}), &f.CounterWith({"/a", "GET"}));
  EXPECT_NE(&f.CounterWith({"/a", "GET"}), &f.CounterWith({"/a", "POST"}));
  EXPECT_THROW(f.CounterWith({"/a"}), std::invalid_argument);
  EXPECT_THROW(r.Gauge("calls_total", "Calls."), std::logic_error);

  double open = 4;
  auto& g = r.Gauge("open_conns", "Open.", {"pool"});
  // The lambda holds a reference, so the page must show the 6 assigned later, not the 4 present at
  // registration.
  g.SetFunc({"main"}, [&] { return open; });
  g.SetFunc({"lane"}, [] { return std::nan(""); });  // gone: left out
  open = 6;
  EXPECT_NE(r.Write().find("open_conns{pool=\"main\"} 6\n"), std::string::npos);
  EXPECT_EQ(r.Write().find("lane"), std::string::npos);
  g.SetFunc({"main"}, [] { return 1.0; });  // replaced, not added
  EXPECT_NE(r.Write().find("open_conns{pool=\"main\"} 1\n"), std::string::npos);
}

TEST(MetricsTest, ThreadsAddUpAcrossShards) {
  Registry r;
  auto& c = r.Counter("hits_total", "Hits.").CounterWith({});
  auto& h = r.Histogram("d_seconds", "D.", {}, DurationBuckets()).HistogramWith({});
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        c.Inc();
        h.Observe(0.003);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(c.Value(), 120000u);
  const auto snap = h.Collect();
  EXPECT_EQ(snap.count, 120000u);
  // 0.003 lies between two bounds, so index 2 stays at zero while index 3 already holds each of
  // the 12 * 10000 observations.
  EXPECT_EQ(snap.cumulative[2], 0u);       // le 0.0025
  EXPECT_EQ(snap.cumulative[3], 120000u);  // le 0.005
  // Bounds are written as the shortest text that reads back the same.
  const std::string page = r.Write();
  EXPECT_NE(page.find("d_seconds_bucket{le=\"0.0005\"} 0\n"), std::string::npos) << page;
  EXPECT_NE(page.find("d_seconds_bucket{le=\"120\"} 120000\n"), std::string::npos);
}

TEST(MetricsTest, StatusClasses) {
  const std::vector<std::pair<int, std::string_view>> cases{
      {101, "1xx"}, {200, "2xx"}, {304, "3xx"}, {429, "4xx"}, {503, "5xx"}, {0, "other"}, {600, "other"}};
  for (const auto& [status, want] : cases) EXPECT_EQ(StatusClass(status), want) << status;
}

}  // namespace
}  // namespace metrics
