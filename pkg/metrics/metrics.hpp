#pragma once
// A small metrics registry written out in the Prometheus text format.
// Counters, gauges and histograms with fixed buckets; their hot path is a
// relaxed atomic add on a shard picked by the calling thread, so the event
// loops do not fight over one cache line. Label sets are fixed per family and
// their values must come from a bounded set (a route template, a pool name),
// never an id. A series may also be read at scrape time from a function, for
// figures another component keeps already (a pool's open connections).
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace metrics {

inline constexpr int kShards = 8;

// This thread's shard, fixed at its first use.
int ShardIndex() noexcept;

class Counter {
 public:
  void Inc(uint64_t n = 1) noexcept { shards_[ShardIndex()].v.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const noexcept;

 private:
  struct alignas(64) Shard {
    std::atomic<uint64_t> v{0};
  };
  Shard shards_[kShards];
};

class Gauge {
 public:
  void Set(double v) noexcept { v_.store(v, std::memory_order_relaxed); }
  void Add(double d) noexcept { v_.fetch_add(d, std::memory_order_relaxed); }
  double Value() const noexcept { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> v_{0};
};

class Histogram {
 public:
  // `bounds`: the buckets' upper bounds, ascending; +Inf is implied.
  explicit Histogram(const std::vector<double>& bounds);
  void Observe(double v) noexcept;

  struct Snapshot {
    std::vector<uint64_t> cumulative;  // one per bound, then +Inf
    double sum = 0;
    uint64_t count = 0;
  };
  Snapshot Collect() const;

 private:
  struct alignas(64) Shard {
    std::unique_ptr<std::atomic<uint64_t>[]> counts;  // per bucket, +Inf last
    std::atomic<double> sum{0};
  };
  const std::vector<double>& bounds_;
  Shard shards_[kShards];
};

enum class Type { kCounter, kGauge, kHistogram };

// One metric name with its label names; its children are the series.
class Family {
 public:
  Family(std::string name, std::string help, Type type, std::vector<std::string> label_names,
         std::vector<double> bounds);
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  // The series of these label values (as many as the label names), made on first use.
  Counter& CounterWith(std::initializer_list<std::string_view> values);
  Gauge& GaugeWith(std::initializer_list<std::string_view> values);
  Histogram& HistogramWith(std::initializer_list<std::string_view> values);
  // A counter or gauge series read from `read` at each scrape; replaces an
  // earlier function of the same labels. A function that returns NaN leaves
  // the series out of that scrape.
  void SetFunc(std::initializer_list<std::string_view> values, std::function<double()> read);

  const std::string& Name() const { return name_; }
  Type GetType() const { return type_; }
  void Write(std::string& out) const;

 private:
  struct Child {
    std::vector<std::string> values;
    std::unique_ptr<Counter> counter;
    std::unique_ptr<Gauge> gauge;
    std::unique_ptr<Histogram> histogram;
    std::function<double()> read;
  };
  Child& ChildOf(std::initializer_list<std::string_view> values);
  void WriteLabels(std::string& out, const Child& c, std::string_view extra_name,
                   std::string_view extra_value) const;

  const std::string name_;
  const std::string help_;
  const Type type_;
  const std::vector<std::string> label_names_;
  const std::vector<double> bounds_;
  mutable std::shared_mutex mu_;
  // Keyed by the values joined with '\xff'; looked up without a copy.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<Child>, KeyHash, std::equal_to<>> children_;
  std::vector<const Child*> order_;  // in creation order, for a stable page
};

class Registry {
 public:
  // Asking twice for a name gives the same family (its type and labels must match).
  Family& Counter(std::string_view name, std::string_view help,
                  std::vector<std::string> label_names = {});
  Family& Gauge(std::string_view name, std::string_view help,
                std::vector<std::string> label_names = {});
  Family& Histogram(std::string_view name, std::string_view help,
                    std::vector<std::string> label_names, std::vector<double> bounds);

  // Every family, in the text format (version 0.0.4).
  std::string Write() const;

 private:
  Family& Get(std::string_view name, std::string_view help, Type type,
              std::vector<std::string> label_names, std::vector<double> bounds);
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<Family>, std::less<>> families_;
};

// The process's registry.
Registry& Default();

// The content type of Registry::Write's page.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// Request and wait durations, 0.5 ms to 120 s (a heavy report's statement timeout).
const std::vector<double>& DurationBuckets();

// The class of an HTTP status: "2xx" .. "5xx", "other" outside 100..599.
std::string_view StatusClass(int status);

}  // namespace metrics
