// A small HTTP/1.1 load generator for the benchmark and the fault tests.
//
// Closed loop (--rate 0): every connection sends its next request as soon as
// the previous answer arrived; latency is measured from sending.
// Open loop (--rate R): requests are scheduled at R per second whatever the
// server does; a request waits for a free connection when all are busy and its
// latency counts from the moment it was scheduled, so a stalled server shows
// in the percentiles instead of slowing the load down.
// Paced (--rate R --paced): each connection is its own client at R/C per
// second (C connections), the clients' starts spread evenly; connection c's
// k-th request is due at (k*C + c)/R seconds, counted from then as above.
//
// Requests go to loopback addresses only. Path, headers and body are templates:
//   {seq}          a number unique within the run (0, 1, 2, ...)
//   {rand:A:B}     a uniform random integer in [A, B]
//   {rand:A:B:W}   the same, zero-padded to W digits
//   {run}          the --run-id text
//   {conn:NAME}    connection i's value of NAME, given as --conn-values NAME=v0,v1,...
//                  (value i modulo their count), so each connection can act
//                  as its own user, e.g. one till per connection
// --record FILE writes one line per request: status (0 when no answer came),
// latency in microseconds, the wall-clock time it was sent (milliseconds since
// the epoch) and the answer body (newlines as spaces).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string method = "GET";
  std::string path = "/health";
  std::vector<std::string> headers;
  std::string body;
  double rate = 0;
  bool paced = false;
  int connections = 8;
  double duration_s = 10;
  long max_requests = 0;  // 0: bounded by time only
  int timeout_ms = 10'000;
  std::string run_id = "0";
  std::string record;
  std::map<std::string, std::vector<std::string>> conn_values;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "loadgen: %s\nusage: loadgen --url http://127.0.0.1:PORT [--method M] [--path P] "
               "[--header 'K: V']... [--body B] [--rate R [--paced]] [--connections C] [--duration S] "
               "[--max-requests N] [--timeout-ms T] [--run-id ID] [--record FILE] "
               "[--conn-values NAME=V0,V1,...]...\n",
               why);
  std::exit(2);
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  bool have_url = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value");
      return argv[++i];
    };
    if (a == "--url") {
      std::string url = value();
      const std::string prefix = "http://";
      if (url.rfind(prefix, 0) != 0) Usage("only http:// URLs");
      std::string rest = url.substr(prefix.size());
      auto colon = rest.find(':');
      if (colon == std::string::npos) Usage("the URL needs a port");
      o.host = rest.substr(0, colon);
      o.port = std::atoi(rest.substr(colon + 1).c_str());
      have_url = true;
    } else if (a == "--method") {
      o.method = value();
    } else if (a == "--path") {
      o.path = value();
    } else if (a == "--header") {
      o.headers.push_back(value());
    } else if (a == "--body") {
      o.body = value();
    } else if (a == "--rate") {
      o.rate = std::atof(value().c_str());
    } else if (a == "--paced") {
      o.paced = true;
    } else if (a == "--connections") {
      o.connections = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--duration") {
      o.duration_s = std::atof(value().c_str());
    } else if (a == "--max-requests") {
      o.max_requests = std::atol(value().c_str());
    } else if (a == "--timeout-ms") {
      o.timeout_ms = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--run-id") {
      o.run_id = value();
    } else if (a == "--record") {
      o.record = value();
    } else if (a == "--conn-values") {
      const std::string spec = value();
      const auto eq = spec.find('=');
      if (eq == std::string::npos || eq == 0) Usage("--conn-values takes NAME=V0,V1,...");
      std::vector<std::string>& vals = o.conn_values[spec.substr(0, eq)];
      vals.clear();
      size_t from = eq + 1;
      for (;;) {
        const auto comma = spec.find(',', from);
        vals.push_back(spec.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    } else {
      Usage("unknown option");
    }
  }
  if (!have_url || o.port <= 0 || o.port > 65535) Usage("--url with a port is required");
  // Load only ever goes to this machine.
  in_addr addr{};
  if (inet_pton(AF_INET, o.host.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127) {
    Usage("the host must be a loopback address (127.x.x.x)");
  }
  if (o.duration_s <= 0 || o.duration_s > 600) Usage("--duration must be in (0, 600]");
  return o;
}

// ---- templates ----

class Template {
 public:
  Template(const std::string& text, const Options& o) {
    const std::string& run_id = o.run_id;
    size_t i = 0;
    while (i < text.size()) {
      size_t open = text.find('{', i);
      if (open == std::string::npos) {
        parts_.push_back({Kind::kText, text.substr(i)});
        break;
      }
      size_t close = text.find('}', open);
      std::string inner = close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
      Part p;
      if (inner == "seq") {
        p.kind = Kind::kSeq;
      } else if (inner == "run") {
        p = {Kind::kText, run_id};
      } else if (inner.rfind("conn:", 0) == 0) {
        auto it = o.conn_values.find(inner.substr(5));
        if (it == o.conn_values.end()) Usage("{conn:NAME} without --conn-values NAME=...");
        p.kind = Kind::kConn;
        p.values = &it->second;
      } else if (inner.rfind("rand:", 0) == 0) {
        p.kind = Kind::kRand;
        if (std::sscanf(inner.c_str(), "rand:%ld:%ld:%d", &p.lo, &p.hi, &p.width) < 2 ||
            p.hi < p.lo) {
          Usage("bad {rand:A:B} placeholder");
        }
      } else {
        // Not a placeholder (JSON braces): keep the brace as text.
        parts_.push_back({Kind::kText, text.substr(i, open - i + 1)});
        i = open + 1;
        continue;
      }
      if (open > i) parts_.push_back({Kind::kText, text.substr(i, open - i)});
      parts_.push_back(p);
      i = close + 1;
    }
  }

  std::string Render(long seq, int conn, std::mt19937_64& rng) const {
    std::string out;
    for (const auto& p : parts_) {
      switch (p.kind) {
        case Kind::kText:
          out += p.text;
          break;
        case Kind::kSeq:
          out += std::to_string(seq);
          break;
        case Kind::kConn:
          out += (*p.values)[static_cast<size_t>(conn) % p.values->size()];
          break;
        case Kind::kRand: {
          long v = std::uniform_int_distribution<long>(p.lo, p.hi)(rng);
          std::string s = std::to_string(v);
          if (p.width > 0 && static_cast<int>(s.size()) < p.width) {
            s.insert(0, static_cast<size_t>(p.width) - s.size(), '0');
          }
          out += s;
          break;
        }
      }
    }
    return out;
  }

 private:
  enum class Kind { kText, kSeq, kRand, kConn };
  struct Part {
    Kind kind = Kind::kText;
    std::string text;
    const std::vector<std::string>* values = nullptr;
    long lo = 0, hi = 0;
    int width = 0;
  };
  std::vector<Part> parts_;
};

// ---- one keep-alive connection ----

class Connection {
 public:
  Connection(const Options& o) : opts_(o) {}
  ~Connection() { Close(); }

  // Sends the request and reads the answer; status 0 when none came.
  int RoundTrip(const std::string& request, std::string& body) {
    body.clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool fresh = fd_ < 0;
      if (fd_ < 0 && !Connect()) return 0;
      if (!SendAll(request)) {
        Close();
        if (fresh) return 0;
        continue;  // a kept-alive connection the server had closed: once more
      }
      int status = ReadResponse(body);
      if (status == 0) {
        Close();
        // Nothing at all came back on an old connection: it was closed under us.
        if (!fresh && buffer_.empty() && !got_bytes_) continue;
        return 0;
      }
      return status;
    }
    return 0;
  }

 private:
  bool Connect() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{opts_.timeout_ms / 1000, (opts_.timeout_ms % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(opts_.port));
    inet_pton(AF_INET, opts_.host.c_str(), &sa.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      Close();
      return false;
    }
    buffer_.clear();
    return true;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

  bool SendAll(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  bool Fill() {
    char chunk[16384];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    got_bytes_ = true;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int ReadResponse(std::string& body) {
    got_bytes_ = false;
    size_t header_end;
    while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return 0;
    }
    std::string head = buffer_.substr(0, header_end);
    int status = 0;
    if (std::sscanf(head.c_str(), "HTTP/1.%*d %d", &status) != 1) return 0;
    size_t length = 0;
    bool close_after = false;
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (auto p = lower.find("\r\ncontent-length:"); p != std::string::npos) {
      length = std::strtoul(lower.c_str() + p + 17, nullptr, 10);
    }
    if (lower.find("\r\nconnection: close") != std::string::npos) close_after = true;
    size_t start = header_end + 4;
    while (buffer_.size() < start + length) {
      if (!Fill()) return 0;
    }
    body.assign(buffer_, start, length);
    buffer_.erase(0, start + length);
    if (close_after) Close();
    return status;
  }

  const Options& opts_;
  int fd_ = -1;
  std::string buffer_;
  bool got_bytes_ = false;
};

// ---- the run ----

struct Sample {
  int status;
  int64_t latency_us;
};

class Recorder {
 public:
  explicit Recorder(const std::string& path) {
    if (!path.empty()) {
      file_ = std::fopen(path.c_str(), "w");
      if (!file_) Usage("cannot open the --record file");
    }
  }
  ~Recorder() {
    if (file_) std::fclose(file_);
  }
  void Add(int status, int64_t latency_us, int64_t sent_ms, std::string& body) {
    std::lock_guard lock(mu_);
    samples_.push_back({status, latency_us});
    if (file_) {
      std::replace(body.begin(), body.end(), '\n', ' ');
      std::replace(body.begin(), body.end(), '\r', ' ');
      std::fprintf(file_, "%d\t%lld\t%lld\t%s\n", status, static_cast<long long>(latency_us),
                   static_cast<long long>(sent_ms), body.c_str());
    }
  }
  std::vector<Sample> Take() {
    std::lock_guard lock(mu_);
    return std::move(samples_);
  }

 private:
  std::mutex mu_;
  std::vector<Sample> samples_;
  FILE* file_ = nullptr;
};

std::string BuildRequest(const Options& o, const Template& path,
                         const std::vector<Template>& headers, const Template& body, long seq,
                         int conn, std::mt19937_64& rng) {
  std::string b = body.Render(seq, conn, rng);
  std::string r = o.method + " " + path.Render(seq, conn, rng) + " HTTP/1.1\r\nHost: " + o.host +
                  ":" + std::to_string(o.port) + "\r\n";
  for (const auto& h : headers) r += h.Render(seq, conn, rng) + "\r\n";
  if (!b.empty() || o.method == "POST" || o.method == "PUT" || o.method == "PATCH") {
    r += "Content-Length: " + std::to_string(b.size()) + "\r\n";
  }
  r += "\r\n";
  r += b;
  return r;
}

double Percentile(std::vector<int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t idx = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return static_cast<double>(sorted[std::min(idx, sorted.size() - 1)]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseArgs(argc, argv);
  const Template path(o.path, o), body(o.body, o);
  std::vector<Template> headers;
  for (const auto& h : o.headers) headers.emplace_back(h, o);

  Recorder rec(o.record);
  std::atomic<long> seq{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(o.duration_s));

  // Open loop: scheduled start times waiting for a connection.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Clock::time_point> due;
  bool done = false;

  auto claim = [&]() -> std::optional<long> {
    long n = seq.fetch_add(1);
    if (o.max_requests > 0 && n >= o.max_requests) return std::nullopt;
    return n;
  };

  std::vector<std::thread> workers;
  for (int c = 0; c < o.connections; ++c) {
    workers.emplace_back([&, c] {
      std::mt19937_64 rng(std::random_device{}() ^ (static_cast<uint64_t>(c) << 32));
      Connection conn(o);
      std::string answer;
      for (long k = 0;; ++k) {
        Clock::time_point scheduled;
        if (o.rate > 0 && o.paced) {
          scheduled = start + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>((k * o.connections + c) / o.rate));
          if (scheduled >= end) return;
          std::this_thread::sleep_until(scheduled);
        } else if (o.rate > 0) {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return done || !due.empty(); });
          if (due.empty()) return;
          scheduled = due.front();
          due.pop_front();
        } else {
          scheduled = Clock::now();
          if (scheduled >= end) return;
        }
        auto n = claim();
        if (!n) return;
        std::string request = BuildRequest(o, path, headers, body, *n, c, rng);
        const int64_t sent_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
        int status = conn.RoundTrip(request, answer);
        auto latency =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - scheduled).count();
        if (status == 0) {
          answer = "no answer";
          // A server that is down is retried at a gentle pace, not in a tight loop.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        rec.Add(status, latency, sent_ms, answer);
      }
    });
  }

  if (o.rate > 0 && !o.paced) {
    const auto interval = std::chrono::duration<double>(1.0 / o.rate);
    long k = 0;
    for (;;) {
      auto at = start + std::chrono::duration_cast<Clock::duration>(interval * k);
      if (at >= end || (o.max_requests > 0 && k >= o.max_requests)) break;
      std::this_thread::sleep_until(at);
      {
        std::lock_guard lock(mu);
        due.push_back(at);
      }
      cv.notify_one();
      ++k;
    }
    // Requests already scheduled still run; then the workers leave.
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (due.empty()) {
          done = true;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cv.notify_all();
  }
  for (auto& w : workers) w.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<Sample> samples = rec.Take();
  std::vector<int64_t> lat;
  std::map<int, long> by_status;
  long ok = 0;
  for (const auto& s : samples) {
    by_status[s.status]++;
    if (s.status >= 200 && s.status < 300) ++ok;
    // Every answer counts in the percentiles; a refused connection does not.
    if (s.status != 0) lat.push_back(s.latency_us);
  }
  std::sort(lat.begin(), lat.end());
  std::printf("requests=%zu ok=%ld elapsed_s=%.2f rps=%.1f ok_rps=%.1f p50_ms=%.2f p90_ms=%.2f "
              "p99_ms=%.2f max_ms=%.2f",
              samples.size(), ok, elapsed, static_cast<double>(samples.size()) / elapsed,
              static_cast<double>(ok) / elapsed, Percentile(lat, 0.50), Percentile(lat, 0.90),
              Percentile(lat, 0.99), lat.empty() ? 0.0 : static_cast<double>(lat.back()) / 1000.0);
  for (const auto& [status, count] : by_status) std::printf(" status_%d=%ld", status, count);
  std::printf("\n");
  return 0;
}
