#pragma once
// A small Redis client over hiredis: binary-safe commands, pipelines, scripts.
// Thread-safe: it keeps a few hiredis contexts (which are not) and hands each
// call one of them. Every network wait is bounded, so a dead server fails fast.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pkg/errors/errors.hpp"
#include "pkg/fiber/fiber.hpp"
#include "pkg/logger/outage.hpp"

extern "C" {
typedef struct redisContext redisContext;
}

namespace redis {

// Connection and protocol failures (not error replies, which are Replies).
inline const errors::Kind ErrRedis{"redis error"};

// The process's outages of Redis, as the log tells them ("redis_unavailable",
// "redis_available").
logger::Outage& Availability();

enum class ReplyType { kNil, kString, kInteger, kArray, kStatus, kError };

class Reply {
 public:
  Reply() = default;  // nil
  static Reply String(std::string s) { return Reply(ReplyType::kString, std::move(s)); }
  static Reply Status(std::string s) { return Reply(ReplyType::kStatus, std::move(s)); }
  static Reply Error(std::string s) { return Reply(ReplyType::kError, std::move(s)); }
  static Reply Integer(int64_t v);
  static Reply Array(std::vector<Reply> elements);

  ReplyType Type() const noexcept { return type_; }
  bool IsNil() const noexcept { return type_ == ReplyType::kNil; }
  bool IsString() const noexcept { return type_ == ReplyType::kString; }
  bool IsInteger() const noexcept { return type_ == ReplyType::kInteger; }
  bool IsArray() const noexcept { return type_ == ReplyType::kArray; }
  bool IsStatus() const noexcept { return type_ == ReplyType::kStatus; }
  bool IsError() const noexcept { return type_ == ReplyType::kError; }

  // The bytes of a string, status or error reply; empty otherwise.
  const std::string& Str() const noexcept { return str_; }
  int64_t Int() const noexcept { return integer_; }
  const std::vector<Reply>& Elements() const noexcept { return elements_; }

 private:
  Reply(ReplyType type, std::string s) : type_(type), str_(std::move(s)) {}

  ReplyType type_ = ReplyType::kNil;
  std::string str_;
  int64_t integer_ = 0;
  std::vector<Reply> elements_;
};

struct Options {
  std::string host = "localhost";
  int port = 6379;
  std::string username;
  std::string password;
  int db = 0;
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds command_timeout{2000};
  size_t max_idle = 16;  // contexts kept open between calls
  // Redis behind Sentinel: the sentinels (host, port) asked in turn for the
  // address of the master named master_name, each within sentinel_timeout;
  // host and port above are then unused.
  std::vector<std::pair<std::string, int>> sentinels;
  std::string master_name;
  std::chrono::milliseconds sentinel_timeout{500};
  // A context idle longer than this is checked for a server that hung up
  // before it is used; one used more recently is taken as alive (a check
  // costs a system call per command), and a dead one shows in its first use.
  std::chrono::milliseconds liveness_check_after{1000};
};

// Appends one command in the protocol's framing (an array of bulk strings).
void AppendCommand(std::string& out, const std::vector<std::string>& cmd);
void AppendCommand(std::string& out, std::span<const std::string_view> cmd);
// The same into [p, end), p then past it; false, p unmoved, when it does not fit.
bool FrameCommand(char*& p, char* end, std::span<const std::string_view> cmd);

// One reply of the protocol (its second version, as this client speaks it)
// read from in[pos...]: kReply with *out set and pos past it, kMore when the
// reply is not all in yet (pos unmoved), kBad on bytes no server sends.
enum class Parsed { kReply, kMore, kBad };
Parsed ParseReply(std::string_view in, size_t& pos, Reply* out);

// redis://[user[:password]@]host[:port][/db]; nullopt when malformed.
std::optional<Options> ParseURL(std::string_view url);

// What taking a connection cost: a request never queues for one (a new one
// is opened when none is idle), so the wait is the time spent opening them.
struct ClientStats {
  int64_t dials = 0;
  int64_t dialing_ns = 0;  // steady clock, failed dials included
  // PipelineShared: calls made, and the writes that carried their commands.
  int64_t shared_calls = 0;
  int64_t shared_writes = 0;
};

class Client {
 public:
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One command; an error reply is returned as a Reply of type kError.
  // Throws ErrRedis when the server cannot be reached or the connection breaks.
  Reply Command(std::span<const std::string_view> args);
  Reply Command(std::initializer_list<std::string_view> args) {
    return Command(std::span<const std::string_view>(args.begin(), args.size()));
  }
  Reply Command(const std::vector<std::string>& args);

  // Sends all commands at once and returns their replies in order.
  std::vector<Reply> Pipeline(const std::vector<std::vector<std::string>>& commands);
  // The same for `count` commands already framed in the protocol (AppendCommand's
  // framing), for a hot caller that frames them without building vectors.
  std::vector<Reply> PipelineFramed(std::string_view wire, size_t count);
  // The same on a connection the coroutines of the caller's loop share: the
  // commands of the callers of one turn of a busy loop go out in one write
  // (on a quiet one the first goes at once, the others with the next write)
  // and their replies come back in one read where they fit, each caller
  // resumed with its own. Still one round trip and one deadline (command_timeout) per
  // caller; a connection that breaks fails the callers waiting on it, and the
  // next call opens another. Outside a coroutine, or on a loop run by several
  // threads, it is PipelineFramed.
  std::vector<Reply> PipelineShared(std::string_view wire, size_t count);

  // EVALSHA, falling back to EVAL when the server does not know the script.
  Reply Eval(std::string_view script, const std::vector<std::string>& keys,
             const std::vector<std::string>& args);

  // PING within the timeout (connecting included); throws ErrRedis otherwise.
  void Ping(std::chrono::milliseconds timeout);

  // Closes idle connections; later calls throw ErrRedis. Idempotent.
  void Close();

  const Options& options() const noexcept { return opts_; }
  // Connections pooled and idle now.
  size_t IdleConns();
  ClientStats Stats() const noexcept {
    return {dials_.load(std::memory_order_relaxed), dialing_ns_.load(std::memory_order_relaxed),
            shared_calls_.load(std::memory_order_relaxed),
            shared_writes_.load(std::memory_order_relaxed)};
  }

  // A pooled connection; only this client's code knows it.
  struct Link;
  // What one loop's callers of PipelineShared share, and its connection.
  struct Shared;
  struct SharedConn;

 private:
  class Lease;
  // With `unchecked` given, a context used within liveness_check_after (and
  // not suspect) is handed out without a check, and *unchecked tells so.
  std::unique_ptr<Link> Take(std::chrono::milliseconds connect_timeout, bool* unchecked = nullptr);
  // Used within liveness_check_after and not since a dead one was found: taken
  // as alive without a check (a check costs a system call per command).
  bool UsedRecently(const Link& link) const noexcept;
  // A context handed out unchecked was found dead: every one idle since is
  // checked before use.
  void NoteDeadLink() noexcept;
  void Give(std::unique_ptr<Link> link) noexcept;
  // Opens a connection to the server (behind Sentinel: to the master the
  // sentinels name, once its ROLE says master), authenticated, its db chosen.
  std::unique_ptr<Link> Dial(std::chrono::milliseconds connect_timeout);
  // A connected socket to host:port, or nullptr with the cause in *why.
  std::unique_ptr<Link> Connect(const std::string& host, int port,
                                std::chrono::steady_clock::time_point deadline, std::string* why);
  // The master's address as the first sentinel that answers gives it.
  std::pair<std::string, int> MasterAddress(std::chrono::steady_clock::time_point deadline);
  // The master connected to; a new one drops the pooled connections.
  void NoteMaster(const std::string& host, int port);
  // The link's server turned replica: it and every pooled one are dropped.
  void Switched(Link& link) noexcept;
  // Throws ErrRedis when a write was refused by a replica (READONLY).
  void RefuseReplica(Link& link, const Reply& reply);
  Reply Send(const char** argv, const size_t* lens, size_t argc);

  const Options opts_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Link>> idle_;
  bool closed_ = false;
  // Contexts last used before this (steady clock ticks) are checked.
  std::atomic<std::chrono::steady_clock::rep> suspect_before_{0};
  std::atomic<int64_t> dials_{0};
  std::atomic<int64_t> dialing_ns_{0};
  std::atomic<int64_t> shared_calls_{0};
  std::atomic<int64_t> shared_writes_{0};
  // One per loop, made on first use and kept as long as the client.
  fiber::PerLoop<Shared> shared_;
  std::atomic<bool> closing_{false};
  // Behind Sentinel: the sentinels (the last to answer first) and the master
  // last connected to; epoch_ counts the switches, and a connection opened
  // before the last is not handed out again.
  std::mutex master_mu_;
  std::vector<std::pair<std::string, int>> sentinels_;
  std::string master_host_;
  int master_port_ = 0;
  std::atomic<uint64_t> epoch_{0};
  std::mutex scripts_mu_;
  std::unordered_map<std::string, std::string> script_sha_;  // script -> SHA1 from SCRIPT LOAD
};

// A client for the URL, or nullptr when the URL is empty or malformed. Makes no
// connection and logs nothing: the first command connects. `max_idle` should
// be at least the number of threads that call it at once, or a busy server
// keeps opening and closing connections.
std::unique_ptr<Client> New(std::string_view url, size_t max_idle = 16);
// A client for the master that the sentinels (host:port each) name
// `master_name`; `url` (may be empty) gives only the credentials and the db.
// nullptr when a value is malformed or missing.
std::unique_ptr<Client> NewWithSentinels(std::string_view url,
                                         const std::vector<std::string>& sentinels,
                                         std::string master_name, size_t max_idle = 16);

}  // namespace redis
