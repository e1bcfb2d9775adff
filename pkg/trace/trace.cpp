/*
 * Carries a request's trace from the incoming headers to its outgoing calls, session name and log
 * entries, and records what its statements cost. Parse and ParseState read the caller's headers; a
 * Request keeps the trace id and flags, draws its own span id and renders its header and session
 * name once. Scope stores the Request through fiber::SetLocal, where Current finds it for
 * statement timers and PeerSpan::Start. The mutex guards only the statement figures, so SetState
 * belongs before the request is shared between threads.
 */
#include "pkg/trace/trace.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "pkg/fiber/fiber.hpp"
#include "pkg/logger/logger.hpp"

namespace trace {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for empty text, as is AllZeros; Parse passes both slices of fixed length.
bool IsLowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool AllZeros(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '0'; });
}

// Both digits must already have passed IsLowerHex. For example, 'a' and '1' give 10 * 16 + 1 =
// 161.
uint8_t HexByte(char hi, char lo) {
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  return static_cast<uint8_t>(v(hi) * 16 + v(lo));
}

// Collapses white space runs to one space and cuts at a character boundary.
void CopyText(std::string_view sql, SlowStatement& out) {
  size_t n = 0;
  // A run is only remembered here and written before the next character, so leading and trailing
  // white space never reaches the output.
  bool space = false;
  for (char c : sql) {
    const bool ws = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (ws) {
      space = n > 0;
      continue;
    }
    const size_t need = space ? 2 : 1;
    // The pending space and its character must fit together, or the text would end in a space.
    if (n + need > out.text.size()) break;
    if (space) out.text[n++] = ' ';
    space = false;
    out.text[n++] = c;
  }
  // Never end inside a UTF-8 sequence.
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(out.text[cut - 1]) & 0xC0) == 0x80) --cut;
  // The byte before the cut is now the last character's lead byte, which tells how many bytes it
  // needs. With 159 plain characters and then the first byte of a two-byte one, n is 160, only one
  // of two bytes is there, and n drops to 159.
  if (cut > 0 && (static_cast<unsigned char>(out.text[cut - 1]) & 0x80) != 0) {
    const unsigned char lead = static_cast<unsigned char>(out.text[cut - 1]);
    const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (n - (cut - 1) < len) n = cut - 1;
  }
  out.size = static_cast<uint8_t>(n);
}

bool KeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '*' ||
         c == '/';
}

// A simple key ("vendor") or a multi-tenant one ("tenant@system").
bool ValidKey(std::string_view k) {
  // KeyChar excludes "@", so a second one makes the key invalid.
  const auto rest_ok = [](std::string_view s) { return std::all_of(s.begin(), s.end(), KeyChar); };
  const size_t at = k.find('@');
  if (at == std::string_view::npos) {
    return !k.empty() && k.size() <= 256 && k[0] >= 'a' && k[0] <= 'z' && rest_ok(k);
  }
  const std::string_view tenant = k.substr(0, at), sys = k.substr(at + 1);
  // A tenant may start with a digit, a system id may not. The limits add up to the simple key's:
  // 241 + 1 + 14 = 256.
  const bool tenant_ok = !tenant.empty() && tenant.size() <= 241 &&
                         ((tenant[0] >= 'a' && tenant[0] <= 'z') || (tenant[0] >= '0' && tenant[0] <= '9')) &&
                         rest_ok(tenant);
  const bool system_ok = !sys.empty() && sys.size() <= 14 && sys[0] >= 'a' &&
                         sys[0] <= 'z' && rest_ok(sys);
  return tenant_ok && system_ok;
}

// Printable ASCII but "," and "=", not ending in a space.
bool ValidValue(std::string_view v) {
  if (v.empty() || v.size() > 256 || v.back() == ' ') return false;
  return std::all_of(v.begin(), v.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7E && c != ',' && c != '='; });
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A peer's URL as logged: no credentials, no query (an address looked up is
// a customer's).
std::string LoggedURL(std::string_view url) {
  // Cut first, so that an "@" or "/" in the query cannot mislead the search for the host.
  url = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t host = scheme + 3;
  // Only the part before the path is searched, so an "@" in the path stays. The last "@" ends the
  // credentials.
  const size_t at = url.substr(0, url.find('/', host)).rfind('@');
  if (at == std::string_view::npos || at < host) return std::string(url);
  return std::string(url.substr(0, host)).append(url.substr(at + 1));
}

}  // namespace

std::string ParseState(std::string_view header) {
  constexpr size_t kMembersMax = 32, kMemberKeptOver = 128;
  std::vector<std::string_view> members;
  size_t pos = 0;
  while (true) {
    // A missing comma becomes the header's end, so the last member takes the same path as the
    // others.
    const size_t comma = std::min(header.find(',', pos), header.size());
    const std::string_view m = TrimSpaces(header.substr(pos, comma - pos));
    if (!m.empty()) {
      const size_t eq = m.find('=');
      if (eq == std::string_view::npos) return {};
      const std::string_view key = m.substr(0, eq);
      if (!ValidKey(key) || !ValidValue(m.substr(eq + 1))) return {};
      // Comparing with every earlier member stays cheap, as the list never grows past the limit
      // checked below.
      for (std::string_view seen : members) {
        if (seen.substr(0, seen.find('=')) == key) return {};
      }
      members.push_back(m);
      if (members.size() > kMembersMax) return {};
    }
    if (comma == header.size()) break;
    pos = comma + 1;
  }
  const auto joined_size = [&members] {
    size_t n = 0;
    for (std::string_view m : members) n += m.size() + 1;
    // Each member was counted with a comma, and the last one has none.
    return n == 0 ? 0 : n - 1;
  };
  if (joined_size() > kStateMax) {
    // Once the list is too long, all members over 128 bytes go, even if dropping one would do. Six
    // members of 100 bytes join to 605, none is over 128, and removing the last leaves 504.
    std::erase_if(members, [](std::string_view m) { return m.size() > kMemberKeptOver; });
    while (joined_size() > kStateMax) members.pop_back();
  }
  std::string out;
  for (std::string_view m : members) {
    if (!out.empty()) out += ',';
    out.append(m);
  }
  return out;
}

bool RandomHex(std::span<char> out) {
  // Drawn a few hundred ids at a time: a RAND_bytes call per id costs more
  // than the rest of a request's bookkeeping.
  thread_local unsigned char pool[4096];
  // Starts as used up, so a thread's first call fills its pool.
  thread_local size_t used = sizeof pool;
  const size_t bytes = out.size() / 2;
  if (bytes == 0 || bytes > 32) return false;
  // A remainder too small for this call is discarded with the refill.
  if (used + bytes > sizeof pool) {
    // On failure the position stays where it was, so no bytes already handed out are reused.
    if (RAND_bytes(pool, sizeof pool) != 1) return false;
    used = 0;
  }
  const unsigned char* buf = pool + used;
  used += bytes;
  for (size_t i = 0; i < bytes; ++i) {
    out[2 * i] = kHex[buf[i] >> 4];
    out[2 * i + 1] = kHex[buf[i] & 0xF];
  }
  return true;
}

bool Parse(std::string_view h, Context* out) {
  if (h.size() < kHeaderSize) return false;
  const std::string_view version = h.substr(0, 2);
  if (!IsLowerHex(version) || version == "ff") return false;
  // Version 00 must have the exact length; a later one may go on, but only after a "-".
  if (version == "00" ? h.size() != kHeaderSize : h.size() > kHeaderSize && h[kHeaderSize] != '-')
    return false;
  // The separators sit after 2, 32 and 16 digits, at 2, 35 and 52; the flags fill 53 and 54.
  if (h[2] != '-' || h[35] != '-' || h[52] != '-') return false;
  const std::string_view trace_id = h.substr(3, 32);
  const std::string_view parent_id = h.substr(36, 16);
  const std::string_view flags = h.substr(53, 2);
  if (!IsLowerHex(trace_id) || !IsLowerHex(parent_id) || !IsLowerHex(flags)) return false;
  if (AllZeros(trace_id) || AllZeros(parent_id)) return false;
  // The output is written only after every check, so a rejected header leaves it untouched.
  std::copy(trace_id.begin(), trace_id.end(), out->trace_id.begin());
  std::copy(parent_id.begin(), parent_id.end(), out->span_id.begin());
  out->flags = HexByte(flags[0], flags[1]);
  return true;
}

// Writes 2 + 1 + 32 + 1 + 16 + 1 + 2 = 55 characters without a terminating zero. The version is 00
// even if the context came from a later one.
std::array<char, kHeaderSize> Format(const Context& c) {
  std::array<char, kHeaderSize> out{};
  char* p = out.data();
  *p++ = '0';
  *p++ = '0';
  *p++ = '-';
  p = std::copy(c.trace_id.begin(), c.trace_id.end(), p);
  *p++ = '-';
  p = std::copy(c.span_id.begin(), c.span_id.end(), p);
  *p++ = '-';
  *p++ = kHex[c.flags >> 4];
  *p = kHex[c.flags & 0xF];
  return out;
}

Request::Request(const Context& ctx) : ctx_(ctx) {
  // Must come before the header and session name, which contain the span id. The fallback is all
  // "f" because Parse rejects an id of zeros.
  if (!RandomHex(ctx_.span_id)) ctx_.span_id.fill('f');
  header_ = Format(ctx_);
  // The name takes 11 + 32 + 1 + 16 = 60 characters of the 64 in the buffer.
  char* p = std::copy(kSessionPrefix.begin(), kSessionPrefix.end(), session_.data());
  p = std::copy(ctx_.trace_id.begin(), ctx_.trace_id.end(), p);
  *p++ = '-';
  p = std::copy(ctx_.span_id.begin(), ctx_.span_id.end(), p);
  session_size_ = static_cast<size_t>(p - session_.data());
}

void Request::NoteStatements(std::string_view sql, std::chrono::nanoseconds took, int64_t count) {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  std::lock_guard lk(mu_);
  statements_ += count;
  // Summed in nanoseconds, so that the fractions of many short statements are not lost.
  db_ns_ += took.count();
  // Kept slowest first; a statement faster than all of a full list is dropped.
  size_t at = slow_count_;
  while (at > 0 && slowest_[at - 1].us < us) --at;
  if (at >= kSlowest) return;
  // A full list loses its last entry. With 80, 70, 60, 50, 40 held, 55 takes the fourth place, 50
  // moves to the fifth and 40 drops out.
  const size_t last = std::min(slow_count_, kSlowest - 1);
  for (size_t i = last; i > at; --i) slowest_[i] = slowest_[i - 1];
  slowest_[at].us = us;
  CopyText(sql, slowest_[at]);
  slow_count_ = std::min(slow_count_ + 1, kSlowest);
}

int64_t Request::Statements() const {
  std::lock_guard lk(mu_);
  return statements_;
}

int64_t Request::DatabaseMicros() const {
  std::lock_guard lk(mu_);
  return db_ns_ / 1000;
}

size_t Request::Slowest(std::array<SlowStatement, kSlowest>& out) const {
  std::lock_guard lk(mu_);
  // Copied under the lock so the caller can read at leisure; entries from the returned count on
  // are unused.
  out = slowest_;
  return slow_count_;
}

// The cast holds only while the slot contains a Request pointer or null.
Request* Current() noexcept { return static_cast<Request*>(fiber::Local()); }

Scope::Scope(Request* r) noexcept : before_(fiber::SetLocal(r)) {}
// Puts back the earlier value, so nested scopes work if they end in reverse order.
Scope::~Scope() { fiber::SetLocal(before_); }

PeerSpan PeerSpan::Start() {
  PeerSpan s;
  const Request* r = Current();
  if (r == nullptr) return s;
  s.active_ = true;
  s.ctx_ = r->context();
  // The request's span id is saved as the parent before a new id overwrites the copy in ctx_.
  s.parent_ = r->context().span_id;
  if (!RandomHex(s.ctx_.span_id)) s.ctx_.span_id.fill('f');
  // An own copy, so the span holds nothing that points into the request.
  s.state_ = std::string(r->State());
  return s;
}

std::vector<std::string> PeerSpan::HeaderLines() const {
  std::vector<std::string> lines;
  if (!active_) return lines;
  const std::array<char, kHeaderSize> parent = Format(ctx_);
  lines.push_back("traceparent: " + std::string(parent.data(), parent.size()));
  if (!state_.empty()) lines.push_back("tracestate: " + state_);
  return lines;
}

void PeerSpan::Finish(std::string_view method, std::string_view url, std::chrono::microseconds took,
                      long status, std::string_view error) const {
  if (!active_) return;
  const int64_t us = took.count();
  const std::string peer = LoggedURL(url);
  // The "err" field is null, not left out, when there was no error, so each entry has the same
  // fields.
  logger::Default()->LogScalars(
      logger::Level::Info, "peer_call",
      {{"peer", peer},
       {"method", method},
       {"status", static_cast<int64_t>(status)},
       error.empty() ? logger::ScalarField("err", nullptr) : logger::ScalarField("err", error),
       {"duration_us", us},
       {"trace_id", ctx_.TraceID()},
       {"span_id", ctx_.SpanID()},
       {"parent_span_id", ParentID()}});
}

}  // namespace trace
