/*
 * Keeps the process's metrics and prints them as text. A Registry finds or makes a Family by name,
 * and a Family finds or makes one series for each set of label values. Neither removes entries,
 * and both hold them through unique_ptr, so a returned reference stays valid while the maps grow
 * and callers can keep it. Counters and histograms are then updated without a lock, on the calling
 * thread's shard. Registry::Write goes the other way: it takes the registry's lock, then each
 * family's shared lock, and adds the shards up or calls the series' function.
 */
#include "pkg/metrics/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace metrics {

namespace {

std::atomic<int> next_shard{0};

// Escapes the three characters that would break a quoted label value or its line; other bytes pass
// unchanged.
void AppendEscaped(std::string& out, std::string_view v) {
  for (char c : v) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '"') {
      out.append("\\\"");
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
}

// Whole values below 1e15 are printed without fraction or exponent, so 200 gives "200" and not
// "2e+02".
void AppendNumber(std::string& out, double v) {
  if (std::isnan(v)) {
    out.append("NaN");
  } else if (std::isinf(v)) {
    out.append(v > 0 ? "+Inf" : "-Inf");
  } else if (v == std::floor(v) && std::fabs(v) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    out.append(buf);
  } else {
    // The shortest text that reads back as the same value.
    char buf[32];
    // Six digits are enough for 0.0005, which stops at the first try; 17 digits restore any
    // double, so the loop ends with an exact text at the latest there.
    for (int precision = 6; precision <= 17; ++precision) {
      std::snprintf(buf, sizeof buf, "%.*g", precision, v);
      if (std::strtod(buf, nullptr) == v) break;
    }
    out.append(buf);
  }
}

// Stays in integers, so bucket counts above 2^53 keep their last digits.
void AppendUint(std::string& out, uint64_t v) { out.append(std::to_string(v)); }

std::string_view TypeName(Type t) {
  switch (t) {
    case Type::kCounter:
      return "counter";
    case Type::kGauge:
      return "gauge";
    case Type::kHistogram:
      return "histogram";
  }
  // Reached only by a value outside the enum.
  return "untyped";
}

}  // namespace

// Threads take numbers in the order of their first call, so with 8 shards the ninth thread shares
// shard 0 with the first. Sharing costs speed but not correctness, as the shards are atomic.
int ShardIndex() noexcept {
  thread_local const int index = next_shard.fetch_add(1, std::memory_order_relaxed) % kShards;
  return index;
}

// The shards are read one after another, so increments made meanwhile may or may not be in the
// total.
uint64_t Counter::Value() const noexcept {
  uint64_t total = 0;
  for (const Shard& s : shards_) total += s.v.load(std::memory_order_relaxed);
  return total;
}

// Keeps a reference to the bounds, not a copy: the vector must outlive the histogram and not
// change. Family passes its own const bounds_, declared before the map of children and so
// destroyed after it.
Histogram::Histogram(const std::vector<double>& bounds) : bounds_(bounds) {
  for (Shard& s : shards_) {
    // One slot more than there are bounds, for values above the last one.
    s.counts = std::make_unique<std::atomic<uint64_t>[]>(bounds_.size() + 1);
    for (size_t i = 0; i <= bounds_.size(); ++i) s.counts[i].store(0, std::memory_order_relaxed);
  }
}

void Histogram::Observe(double v) noexcept {
  // The first bucket whose bound is at least v ("le").
  const size_t i = static_cast<size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin());
  // With bounds {1, 5}, the value 1 lands in slot 0, 3 in slot 1 and 9 in slot 2, the +Inf slot.
  // The count and the sum are separate atomics, so a concurrent Collect may see one without the
  // other.
  Shard& s = shards_[ShardIndex()];
  s.counts[i].fetch_add(1, std::memory_order_relaxed);
  s.sum.fetch_add(v, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Collect() const {
  Snapshot snap;
  snap.cumulative.assign(bounds_.size() + 1, 0);
  for (const Shard& s : shards_) {
    for (size_t i = 0; i <= bounds_.size(); ++i) {
      snap.cumulative[i] += s.counts[i].load(std::memory_order_relaxed);
    }
    snap.sum += s.sum.load(std::memory_order_relaxed);
  }
  // Turns counts per bucket into running totals: 2, 3, 1 become 2, 5, 6.
  for (size_t i = 1; i < snap.cumulative.size(); ++i) snap.cumulative[i] += snap.cumulative[i - 1];
  // Taken from the last bucket instead of a counter of its own, so the count and the +Inf bucket
  // agree even while values arrive.
  snap.count = snap.cumulative.back();
  return snap;
}

Family::Family(std::string name, std::string help, Type type, std::vector<std::string> label_names,
               std::vector<double> bounds)
    : name_(std::move(name)),
      help_(std::move(help)),
      type_(type),
      label_names_(std::move(label_names)),
      bounds_(std::move(bounds)) {}

// Looks the series up under the shared lock and takes the exclusive one only to create it. Throws
// if the number of values differs from the number of label names; a family without labels takes an
// empty list and has a single series.
Family::Child& Family::ChildOf(std::initializer_list<std::string_view> values) {
  if (values.size() != label_names_.size()) {
    throw std::invalid_argument("metric " + name_ + ": wrong number of label values");
  }
  // Written on the stack: the lookup of a known series allocates nothing. (Not
  // a thread_local string: that is gone before the statics whose destructors
  // may still come here.)
  size_t size = 0;
  for (std::string_view v : values) size += v.size() + 1;
  char stack[256];
  std::string heap;
  char* buf = stack;
  if (size > sizeof stack) {
    heap.resize(size);
    buf = heap.data();
  }
  size_t at = 0;
  for (std::string_view v : values) {
    v.copy(buf + at, v.size());
    at += v.size();
    // A separator after each value keeps different sets apart: {"ab", "c"} and {"a", "bc"} would
    // otherwise both give "abc". This byte does not occur in valid UTF-8.
    buf[at++] = '\xff';
  }
  const std::string_view key(buf, size);
  {
    // The inner block releases this lock before the exclusive one is requested; a shared_mutex
    // cannot be upgraded, and holding both would deadlock.
    std::shared_lock lk(mu_);
    auto it = children_.find(key);
    if (it != children_.end()) return *it->second;
  }
  std::unique_lock lk(mu_);
  // Looked up again because another thread may have created the series between the two locks.
  auto it = children_.find(key);
  if (it != children_.end()) return *it->second;
  auto child = std::make_unique<Child>();
  for (std::string_view v : values) child->values.emplace_back(v);
  // Only the instrument of the family's type is made, which is why the With methods check the type
  // before they dereference it.
  switch (type_) {
    case Type::kCounter:
      child->counter = std::make_unique<Counter>();
      break;
    case Type::kGauge:
      child->gauge = std::make_unique<Gauge>();
      break;
    case Type::kHistogram:
      child->histogram = std::make_unique<Histogram>(bounds_);
      break;
  }
  Child& ref = *child;
  // The key is copied into a string here because the view points into this call's buffer.
  children_.emplace(std::string(key), std::move(child));
  order_.push_back(&ref);
  return ref;
}

Counter& Family::CounterWith(std::initializer_list<std::string_view> values) {
  if (type_ != Type::kCounter) throw std::logic_error("metric " + name_ + " is not a counter");
  return *ChildOf(values).counter;
}

Gauge& Family::GaugeWith(std::initializer_list<std::string_view> values) {
  if (type_ != Type::kGauge) throw std::logic_error("metric " + name_ + " is not a gauge");
  return *ChildOf(values).gauge;
}

Histogram& Family::HistogramWith(std::initializer_list<std::string_view> values) {
  if (type_ != Type::kHistogram) throw std::logic_error("metric " + name_ + " is not a histogram");
  return *ChildOf(values).histogram;
}

void Family::SetFunc(std::initializer_list<std::string_view> values, std::function<double()> read) {
  if (type_ == Type::kHistogram) throw std::logic_error("metric " + name_ + " is a histogram");
  Child& c = ChildOf(values);
  // Taken after ChildOf has released the same lock, which is not recursive. Write calls the
  // function under the shared lock, so replacing it waits for a running scrape. Outage's
  // destructor depends on this: once SetFunc returns, the old function that captured the object is
  // no longer running.
  std::unique_lock lk(mu_);
  c.read = std::move(read);
}

// The extra pair carries a histogram bucket's "le"; an empty extra_name means there is none. Its
// value is not escaped, as it comes from AppendNumber and holds nothing to escape.
void Family::WriteLabels(std::string& out, const Child& c, std::string_view extra_name,
                         std::string_view extra_value) const {
  if (label_names_.empty() && extra_name.empty()) return;
  out.push_back('{');
  bool first = true;
  for (size_t i = 0; i < label_names_.size(); ++i) {
    if (!first) out.push_back(',');
    first = false;
    out.append(label_names_[i]).append("=\"");
    // ChildOf has checked the count, so values has an entry for each label name.
    AppendEscaped(out, c.values[i]);
    out.push_back('"');
  }
  if (!extra_name.empty()) {
    if (!first) out.push_back(',');
    out.append(extra_name).append("=\"").append(extra_value).push_back('"');
  }
  out.push_back('}');
}

void Family::Write(std::string& out) const {
  // The functions run under the shared lock: they only read what their
  // component keeps, and never register series themselves.
  std::shared_lock lk(mu_);
  // A family without series prints nothing, not even its HELP and TYPE lines.
  if (order_.empty()) return;
  out.append("# HELP ").append(name_).push_back(' ');
  out.append(help_).push_back('\n');
  out.append("# TYPE ").append(name_).push_back(' ');
  out.append(TypeName(type_)).push_back('\n');
  for (const Child* c : order_) {
    if (type_ == Type::kHistogram) {
      // Collected once, so all lines of this series come from the same figures.
      const Histogram::Snapshot snap = c->histogram->Collect();
      std::string le;
      for (size_t i = 0; i <= bounds_.size(); ++i) {
        le.clear();
        // The index one past the last bound is the +Inf bucket.
        AppendNumber(le, i < bounds_.size() ? bounds_[i] : HUGE_VAL);
        out.append(name_).append("_bucket");
        WriteLabels(out, *c, "le", le);
        out.push_back(' ');
        AppendUint(out, snap.cumulative[i]);
        out.push_back('\n');
      }
      out.append(name_).append("_sum");
      WriteLabels(out, *c, {}, {});
      out.push_back(' ');
      AppendNumber(out, snap.sum);
      out.push_back('\n');
      out.append(name_).append("_count");
      WriteLabels(out, *c, {}, {});
      out.push_back(' ');
      AppendUint(out, snap.count);
      out.push_back('\n');
      continue;
    }
    double v = 0;
    // A function set by SetFunc takes precedence over the value that the series stores itself.
    if (c->read) {
      v = c->read();
      if (std::isnan(v)) continue;
    } else if (c->counter) {
      v = static_cast<double>(c->counter->Value());
    } else if (c->gauge) {
      v = c->gauge->Value();
    }
    out.append(name_);
    WriteLabels(out, *c, {}, {});
    out.push_back(' ');
    AppendNumber(out, v);
    out.push_back('\n');
  }
}

// For a known name only the type is compared; the help, label names and bounds of the first call
// stay and later ones are ignored. Outage's destructor relies on this when it asks for its gauge
// without label names. The lock is held from lookup to insertion, so two callers cannot both
// create the family.
Family& Registry::Get(std::string_view name, std::string_view help, Type type,
                      std::vector<std::string> label_names, std::vector<double> bounds) {
  std::lock_guard lk(mu_);
  auto it = families_.find(name);
  if (it != families_.end()) {
    if (it->second->GetType() != type) {
      throw std::logic_error("metric " + std::string(name) + " registered with another type");
    }
    return *it->second;
  }
  auto f = std::make_unique<Family>(std::string(name), std::string(help), type,
                                    std::move(label_names), std::move(bounds));
  Family& ref = *f;
  families_.emplace(std::string(name), std::move(f));
  return ref;
}

Family& Registry::Counter(std::string_view name, std::string_view help,
                          std::vector<std::string> label_names) {
  return Get(name, help, Type::kCounter, std::move(label_names), {});
}

Family& Registry::Gauge(std::string_view name, std::string_view help,
                        std::vector<std::string> label_names) {
  return Get(name, help, Type::kGauge, std::move(label_names), {});
}

Family& Registry::Histogram(std::string_view name, std::string_view help,
                            std::vector<std::string> label_names, std::vector<double> bounds) {
  // Observe searches the bounds by halving and Collect adds them up in order, so both need them
  // ascending.
  std::sort(bounds.begin(), bounds.end());
  return Get(name, help, Type::kHistogram, std::move(label_names), std::move(bounds));
}

std::string Registry::Write() const {
  std::string out;
  out.reserve(64 * 1024);
  // Held for the whole page, and not recursive: a function read by a family must not call back
  // into the registry. Families come out sorted by name, as the map keeps them.
  std::lock_guard lk(mu_);
  for (const auto& [name, family] : families_) family->Write(out);
  return out;
}

Registry& Default() {
  static Registry* registry = new Registry();  // never destroyed: threads may outlive main
  return *registry;
}

const std::vector<double>& DurationBuckets() {
  // In seconds and ascending; 17 bounds, so a histogram made from them has 18 buckets with +Inf.
  static const std::vector<double> bounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                          0.5,    1,     2.5,    5,     10,   30,    60,   120};
  return bounds;
}

std::string_view StatusClass(int status) {
  // Integer division keeps the first digit of a three-digit status: 404 gives 4, while 99 gives 0
  // and 600 gives 6, both "other".
  switch (status / 100) {
    case 1:
      return "1xx";
    case 2:
      return "2xx";
    case 3:
      return "3xx";
    case 4:
      return "4xx";
    case 5:
      return "5xx";
    default:
      return "other";
  }
}

}  // namespace metrics
