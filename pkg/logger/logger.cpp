#include "pkg/logger/logger.hpp"

#include "pkg/logger/caught.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>
#include <charconv>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace logger {
namespace {

// Writes everything given to the descriptor, retrying short writes.
void WriteAll(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

// A request log line each was one write per request on a busy server. Lines
// gather in memory and a background thread writes them within a few
// milliseconds; Flush (at exit, and before any early exit) writes what is left.
class BufferedFdSink : public Sink {
 public:
  explicit BufferedFdSink(int fd) : fd_(fd) {
    // The flusher takes no signals: the process handles them on threads of its choosing.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    flusher_ = std::thread([this] { Loop(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ~BufferedFdSink() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    flusher_.join();
    Flush();
  }

  void Write(std::string_view line) override {
    bool full = false;
    {
      std::lock_guard lock(mu_);
      buf_ += line;
      full = buf_.size() >= kMaxBuffered;
    }
    // A stalled reader must not let memory grow: write in the caller's time.
    if (full) Flush();
  }

  // The written buffer goes back for the next lines, so lines are gathered
  // without growing a fresh buffer after every flush; one grown by a burst
  // is let go.
  void Flush() {
    std::lock_guard write_lock(write_mu_);
    {
      std::lock_guard lock(mu_);
      out_.swap(buf_);
    }
    WriteAll(fd_, out_);
    out_.clear();
    if (out_.capacity() > kKeptCapacity) {
      std::string().swap(out_);
      return;
    }
    std::lock_guard lock(mu_);
    if (buf_.capacity() < out_.capacity()) {
      out_.append(buf_);
      buf_.swap(out_);
      out_.clear();
    }
  }

 private:
  static constexpr size_t kMaxBuffered = 1 << 20;
  static constexpr size_t kKeptCapacity = 64 << 10;
  static constexpr auto kDelay = std::chrono::milliseconds(10);

  // Wakes on a clock rather than on every line, so a line costs the writer
  // no system call at all.
  void Loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      cv_.wait_for(lock, kDelay, [this] { return stop_; });
      if (stop_ || buf_.empty()) continue;
      lock.unlock();
      Flush();
      lock.lock();
    }
  }

  const int fd_;
  std::mutex write_mu_;  // keeps flushed chunks in order
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buf_;
  std::string out_;  // the lines being written; guarded by write_mu_
  bool stop_ = false;
  std::thread flusher_;
};

namespace {

const char* LevelName(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// The text as boost::json::serialize writes it (the same escapes, bytes
// from 0x7f on as they are), appended in place.
// Bytes [i, i + 8) hold none that needs an escape (control, quote, backslash):
// eight bytes tested at once, as text in a log line seldom needs any.
[[gnu::always_inline]] inline bool EightPlain(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  auto zero_byte = [&](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // A byte below 0x20 (bytes from 0x80 on never count as one).
  const uint64_t low = (x - 0x20 * kOnes) & ~x & kHigh;
  return (low | zero_byte(x ^ ('"' * kOnes)) | zero_byte(x ^ ('\\' * kOnes))) == 0;
}

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t i = 0;
  while (i + 8 <= s.size() && EightPlain(s.data() + i)) i += 8;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    ++i;
  }
  // Short text with nothing to escape (a line's usual values) goes in with
  // its quotes in one append.
  char quoted[128];
  if (i == s.size() && s.size() + 2 <= sizeof quoted) {
    quoted[0] = '"';
    if (!s.empty()) std::memcpy(quoted + 1, s.data(), s.size());
    quoted[s.size() + 1] = '"';
    out.append(quoted, s.size() + 2);
    return;
  }
  out.push_back('"');
  size_t run = 0;
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\t': out.push_back('t'); break;
      case '\n': out.push_back('n'); break;
      case '\f': out.push_back('f'); break;
      case '\r': out.push_back('r'); break;
      default:
        out.append("u00", 3);
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

// ,"key": as a line's field starts. A short key with nothing to escape (the
// keys of the line every request writes) goes in with one append.
void AppendKey(std::string& out, std::string_view key) {
  char buf[64];
  bool plain = key.size() <= sizeof buf - 4;
  for (size_t i = 0; plain && i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    plain = c >= 0x20 && c != '"' && c != '\\';
  }
  if (!plain) {
    out += ',';
    AppendJSONString(out, key);
    out += ':';
    return;
  }
  buf[0] = ',';
  buf[1] = '"';
  std::memcpy(buf + 2, key.data(), key.size());
  buf[key.size() + 2] = '"';
  buf[key.size() + 3] = ':';
  out.append(buf, key.size() + 4);
}

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(end - buf));
}

std::shared_ptr<const Logger>& DefaultSlot() {
  static std::shared_ptr<const Logger> slot =
      std::make_shared<Logger>(Level::Info, StdoutSink());
  return slot;
}
std::mutex& DefaultMu() {
  static std::mutex mu;
  return mu;
}

}  // namespace

namespace {

BufferedFdSink* StdoutSinkPtr() {
  // Never destroyed: threads may log until the process ends. Flush runs at exit.
  static BufferedFdSink* sink = [] {
    auto* p = new BufferedFdSink(STDOUT_FILENO);
    std::atexit([] { Flush(); });
    return p;
  }();
  return sink;
}

}  // namespace

std::shared_ptr<Sink> StdoutSink() {
  static std::shared_ptr<Sink> sink(StdoutSinkPtr(), [](Sink*) {});
  return sink;
}

void Flush() { StdoutSinkPtr()->Flush(); }

std::shared_ptr<Sink> NewFdSink(int fd) { return std::make_shared<BufferedFdSink>(fd); }

void FlushSink(Sink& sink) {
  if (auto* b = dynamic_cast<BufferedFdSink*>(&sink)) b->Flush();
}

void MemorySink::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  std::string l(line);
  if (!l.empty() && l.back() == '\n') l.pop_back();
  lines_.push_back(std::move(l));
}
std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

Logger::Logger(Level level, std::shared_ptr<Sink> sink) : level_(level), sink_(std::move(sink)) {}

namespace {

void AppendTime(std::string& out, std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  // Every log line asks for the current second again: localtime_r takes the C
  // library's time-zone lock, shared by every thread, so the whole-second part
  // and the offset are kept per thread for the second they belong to.
  thread_local std::time_t cached_secs = -1;
  thread_local std::string cached_base;
  thread_local std::string cached_offset;
  if (secs != cached_secs) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    cached_base.assign(buf, n);
    long off = tm.tm_gmtoff;
    if (off == 0) {
      cached_offset = "Z";
    } else {
      char sign = off < 0 ? '-' : '+';
      if (off < 0) off = -off;
      char o[32];
      std::snprintf(o, sizeof o, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
      cached_offset = o;
    }
    cached_secs = secs;
  }
  out += cached_base;
  if (frac != 0) {
    // Nine digits, trailing zeros dropped.
    char f[10];
    for (int i = 8; i >= 0; --i) {
      f[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    int len = 9;
    while (f[len - 1] == '0') --len;
    out += '.';
    out.append(f, static_cast<size_t>(len));
  }
  out += cached_offset;
}

}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point tp) {
  std::string out;
  out.reserve(48);
  AppendTime(out, tp);
  return out;
}

namespace {

// What boost::json::serialize returns, appended in place instead of through a
// string of its own.
void AppendSerialized(std::string& out, boost::json::serializer& sr) {
  char buf[256];
  while (!sr.done()) {
    const auto part = sr.read(buf, sizeof buf);
    out.append(part.data(), part.size());
  }
}

}  // namespace

namespace {

// A field's value, written without a serializer where it is text or a number
// (every request-log field is); the rest as boost::json::serialize writes it.
void AppendValue(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      AppendJSONString(out, std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::int64: AppendInt(out, v.get_int64()); return;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    case boost::json::kind::null: out += "null"; return;
    default: {
      boost::json::serializer sr;
      sr.reset(&v);
      AppendSerialized(out, sr);
    }
  }
}

// The line up to its fields: time, level, message and the bound fields.
void BeginLine(std::string& line, Level level, std::string_view msg, std::string_view bound) {
  line.reserve(256 + bound.size());
  line += "{\"time\":\"";
  AppendTime(line, std::chrono::system_clock::now());
  line += "\",\"level\":\"";
  line += LevelName(level);
  line += "\",\"msg\":";
  AppendJSONString(line, msg);
  line += bound;
}

}  // namespace

void Logger::Emit(Level level, std::string_view msg, const Field* begin, const Field* end) const {
  if (!Enabled(level) || !sink_) return;
  std::string line;
  BeginLine(line, level, msg, bound_);
  for (const Field* f = begin; f != end; ++f) {
    line += ',';
    AppendJSONString(line, f->key);
    line += ':';
    AppendValue(line, f->value);
  }
  line += "}\n";
  sink_->Write(line);
}

void Logger::Log(Level level, std::string_view msg, std::initializer_list<Field> fields) const {
  Emit(level, msg, fields.begin(), fields.end());
}
void Logger::Log(Level level, std::string_view msg, const std::vector<Field>& fields) const {
  Emit(level, msg, fields.data(), fields.data() + fields.size());
}

void Logger::WriteScalars(Level level, std::string_view msg,
                          std::initializer_list<ScalarField> fields) const {
  if (!sink_) return;
  // Every request logs a line like this: it is built in a buffer the thread
  // keeps (a sink that logs while writing gets a buffer of its own).
  thread_local std::string kept;
  thread_local bool kept_busy = false;
  std::string own;
  const bool use_kept = !kept_busy;
  std::string& line = use_kept ? kept : own;
  kept_busy = kept_busy || use_kept;
  struct Release {
    bool active;
    ~Release() {
      if (!active) return;
      kept.clear();
      // A rare long line does not keep its memory.
      if (kept.capacity() > 4096) std::string().swap(kept);
      kept_busy = false;
    }
  } release{use_kept};
  BeginLine(line, level, msg, bound_);
  for (const ScalarField& f : fields) {
    AppendKey(line, f.key);
    if (f.is_number) {
      AppendInt(line, f.number);
    } else if (f.is_null) {
      line += "null";
    } else {
      AppendJSONString(line, f.text);
    }
  }
  line += "}\n";
  sink_->Write(line);
}

Logger Logger::With(std::string_view key, const boost::json::value& value) const {
  boost::json::serializer sr;
  sr.reset(&value);
  return Bind(key, sr);
}

Logger Logger::WithText(std::string_view key, std::string_view text) const {
  // Every request binds its id: written straight, without a serializer.
  Logger l = *this;
  l.bound_.reserve(l.bound_.size() + key.size() + text.size() + 8);
  l.bound_ += ',';
  AppendJSONString(l.bound_, key);
  l.bound_ += ':';
  AppendJSONString(l.bound_, text);
  l.bound_keys_.emplace_back(key);
  return l;
}

Logger Logger::Bind(std::string_view key, boost::json::serializer& value) const {
  Logger l = *this;
  l.bound_.reserve(l.bound_.size() + key.size() + 64);
  l.bound_ += ',';
  AppendJSONString(l.bound_, key);
  l.bound_ += ':';
  AppendSerialized(l.bound_, value);
  l.bound_keys_.emplace_back(key);
  return l;
}

bool Logger::Carries(std::string_view key) const {
  for (const auto& k : bound_keys_) {
    if (k == key) return true;
  }
  return false;
}

Level ParseLevel(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "debug") return Level::Debug;
  if (lower == "warn") return Level::Warn;
  if (lower == "error") return Level::Error;
  return Level::Info;
}

std::shared_ptr<Logger> New(std::string_view level_text) {
  return std::make_shared<Logger>(ParseLevel(level_text), StdoutSink());
}

std::shared_ptr<const Logger> Default() {
  std::lock_guard lock(DefaultMu());
  return DefaultSlot();
}

void WarnCaught(std::string_view msg, const std::exception& cause) {
  Default()->Warn(msg, {{"err", boost::json::string(cause.what())}});
}

std::string CaughtText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void WarnCaught(std::string_view msg) {
  Default()->Warn(msg, {{"err", boost::json::string(CaughtText())}});
}
void SetDefault(std::shared_ptr<const Logger> l) {
  std::lock_guard lock(DefaultMu());
  DefaultSlot() = std::move(l);
}

Logger WithRequestID(const Logger& base, std::string_view request_id) {
  return base.WithText("request_id", request_id);
}

}  // namespace logger
