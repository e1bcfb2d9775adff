/*
 * Checks the Redis client's framing and parsing against hiredis, then its URL reading and its
 * failures on ports that give no reply. hiredis is the reference in the first two tests: the same
 * commands and wire bytes go through both, and the results are compared as plain strings. Replies
 * come in two unrelated types, so a pair of overloads renders each into one text form. The client
 * tests work on loopback ports and expect errors, so no Redis server has to run.
 */
#include "pkg/redis/redis.hpp"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include "tests/fakes/silent/silent.hpp"
#include "tests/support/loopfree.hpp"

namespace {

using namespace std::chrono_literals;

// The defaults are what a URL must yield for the parts it leaves out, so a row names only what it
// sets. In rows with ok false the fields after it are not read.
struct UrlCase {
  std::string url;
  bool ok;
  std::string host = "localhost";
  int port = 6379;
  std::string user = "";
  std::string password = "";
  int db = 0;
};

// Pipelines are framed without the library; the bytes must be the library's.
TEST(AppendCommand, FramesLikeTheClientLibrary) {
  // The third command holds a NUL, a CRLF and an empty argument, so framing has to go by lengths
  // and not by content. The last needs a four-digit length.
  const std::vector<std::vector<std::string>> commands = {
      {"INCR", "ratelimit:api:127.0.0.1:29453120"},
      {"EXPIRE", "ratelimit:api:127.0.0.1:29453120", "66"},
      {"SET", std::string("a\0b\r\nc", 6), "", "EX", "60"},
      {std::string(1000, 'x')},
  };
  std::string ours;
  std::string theirs;
  std::string in_place;
  for (const auto& cmd : commands) {
    redis::AppendCommand(ours, cmd);
    // Framed into a buffer: whole when it fits, not at all when one byte short.
    const std::vector<std::string_view> views(cmd.begin(), cmd.end());
    // ours has already grown by this command and in_place has not, so the difference is the size
    // of this one frame. The INCR command takes 53 bytes: it is first offered 52 and then 53.
    std::string room(ours.size() - in_place.size(), '?');
    char* p = room.data();
    ASSERT_FALSE(redis::FrameCommand(p, room.data() + room.size() - 1, views));
    // A refused call must leave p where it was, because the next call starts writing from it.
    EXPECT_EQ(p, room.data());
    ASSERT_TRUE(redis::FrameCommand(p, room.data() + room.size(), views));
    EXPECT_EQ(p, room.data() + room.size());
    in_place += room;
    std::vector<const char*> argv;
    // The lengths are passed along because hiredis would otherwise use strlen and cut the third
    // command's key at its NUL.
    std::vector<size_t> lens;
    for (const auto& a : cmd) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    char* out = nullptr;
    const int n =
        redisFormatCommandArgv(&out, static_cast<int>(argv.size()), argv.data(), lens.data());
    // A negative result is an error and leaves nothing to append; cast to size_t it would become a
    // huge length.
    ASSERT_GT(n, 0);
    theirs.append(out, static_cast<size_t>(n));
    redisFreeCommand(out);
  }
  // The whole run of commands is compared, so this also shows that AppendCommand adds behind what
  // the buffer already holds.
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(in_place, theirs);
}

// The type is part of the text, so a status OK and a string OK do not compare equal. Arrays
// recurse and put a comma after each element: the nested sample below reads
// "[int(1),str(ab),[status(x),nil,],]".
std::string Show(const redis::Reply& r) {
  switch (r.Type()) {
    case redis::ReplyType::kNil: return "nil";
    case redis::ReplyType::kString: return "str(" + r.Str() + ")";
    case redis::ReplyType::kStatus: return "status(" + r.Str() + ")";
    case redis::ReplyType::kError: return "err(" + r.Str() + ")";
    case redis::ReplyType::kInteger: return "int(" + std::to_string(r.Int()) + ")";
    case redis::ReplyType::kArray: {
      std::string out = "[";
      for (const auto& e : r.Elements()) out += Show(e) + ",";
      return out + "]";
    }
  }
  return "?";
}

// Has to print exactly what the overload above prints for the same reply, or the comparison fails
// on format alone. Strings are built from pointer and length, which keeps embedded NUL bytes.
std::string Show(const redisReply* r) {
  switch (r->type) {
    case REDIS_REPLY_NIL: return "nil";
    case REDIS_REPLY_STRING: return "str(" + std::string(r->str, r->len) + ")";
    case REDIS_REPLY_STATUS: return "status(" + std::string(r->str, r->len) + ")";
    case REDIS_REPLY_ERROR: return "err(" + std::string(r->str, r->len) + ")";
    case REDIS_REPLY_INTEGER: return "int(" + std::to_string(r->integer) + ")";
    case REDIS_REPLY_ARRAY: {
      std::string out = "[";
      for (size_t i = 0; i < r->elements; ++i) out += Show(r->element[i]) + ",";
      return out + "]";
    }
  }
  return "?";
}

// Replies are read without the library's reader; what they say must be what
// it reads, whole or arriving a byte at a time.
TEST(ParseReply, ReadsLikeTheClientLibrary) {
  // The samples include the lowest 64-bit integer, an empty string, a string with NUL and CRLF
  // inside, both spellings of nil, and empty and nested arrays.
  const std::vector<std::string> replies = {
      ":1\r\n",
      ":-9223372036854775808\r\n",
      "+OK\r\n",
      "-ERR wrong number of arguments\r\n",
      "$0\r\n\r\n",
      std::string("$8\r\na\0b\r\nc:d\r\n", 14),
      "$-1\r\n",
      "*-1\r\n",
      "*0\r\n",
      "*3\r\n:1\r\n$2\r\nab\r\n*2\r\n+x\r\n$-1\r\n",
      "$20000\r\n" + std::string(20000, 'v') + "\r\n",
  };
  std::string all;
  for (const auto& wire : replies) {
    SCOPED_TRACE(wire.substr(0, 40));
    all += wire;
    redisReader* reader = redisReaderCreate();
    ASSERT_EQ(redisReaderFeed(reader, wire.data(), wire.size()), REDIS_OK);
    void* theirs = nullptr;
    ASSERT_EQ(redisReaderGetReply(reader, &theirs), REDIS_OK);
    // hiredis reports REDIS_OK with a null reply when the input is incomplete, so the status alone
    // does not prove that a reply was read.
    ASSERT_NE(theirs, nullptr);
    const std::string want = Show(static_cast<redisReply*>(theirs));
    freeReplyObject(theirs);
    redisReaderFree(reader);

    // Tries each cut up to 64 and then steps by 997. The long string is 20010 bytes on the wire
    // and gets 85 cuts this way instead of 20010.
    for (size_t cut = 0; cut < wire.size(); cut += cut < 64 ? 1 : 997) {
      size_t pos = 0;
      redis::Reply r;
      ASSERT_EQ(redis::ParseReply(std::string_view(wire).substr(0, cut), pos, &r),
                redis::Parsed::kMore)
          << cut;
      // An incomplete reply must not move pos: the caller parses again from the same start once
      // more bytes are in.
      EXPECT_EQ(pos, 0u);
    }
    size_t pos = 0;
    redis::Reply ours;
    ASSERT_EQ(redis::ParseReply(wire, pos, &ours), redis::Parsed::kReply);
    EXPECT_EQ(pos, wire.size());
    EXPECT_EQ(Show(ours), want);
  }
  // One after another out of one buffer.
  size_t pos = 0;
  for (const auto& wire : replies) {
    redis::Reply r;
    // pos is carried from one reply to the next, so each parse has to stop exactly where the
    // following reply begins.
    const size_t start = pos;
    ASSERT_EQ(redis::ParseReply(all, pos, &r), redis::Parsed::kReply);
    EXPECT_EQ(pos - start, wire.size());
  }
}

TEST(ParseReply, RefusesWhatNoServerSends) {
  // In "$3" the bytes "de" stand where the CRLF must be. The last row is well formed at each level
  // and is refused only because eight arrays are nested around the integer.
  for (const std::string wire :
       {"?1\r\n", ":12x\r\n", ":\r\n", "$-2\r\n", "$3\r\nabcde\r\n", "$99999999999\r\n",
        "*-2\r\n", "*1\r\n!\r\n", "*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n*1\r\n:1\r\n"}) {
    SCOPED_TRACE(wire);
    size_t pos = 0;
    redis::Reply r;
    // The answer has to be kBad and not kMore, which would leave a caller waiting for bytes that
    // cannot repair the reply.
    EXPECT_EQ(redis::ParseReply(wire, pos, &r), redis::Parsed::kBad);
  }
  // A count no reply could fill waits for more, and reserves nothing for it.
  size_t pos = 0;
  redis::Reply r;
  EXPECT_EQ(redis::ParseReply("*2000000000\r\n:1\r\n", pos, &r), redis::Parsed::kMore);
}

TEST(ParseURL, StandardForms) {
  // Ports run from 1 to 65535, and a colon with no digits after it is refused rather than read as
  // the default. Credentials are percent-decoded, so "s%3Acret" gives "s:cret", and an IPv6 host
  // loses its brackets.
  const std::vector<UrlCase> cases = {
      {"redis://127.0.0.1:56399/0", true, "127.0.0.1", 56399},
      {"redis://cache", true, "cache"},
      {"redis://cache/", true, "cache"},
      {"redis://cache:7000/3", true, "cache", 7000, "", "", 3},
      {"redis://:s%3Acret@cache", true, "cache", 6379, "", "s:cret"},
      {"redis://app:pw@cache:6380/1", true, "cache", 6380, "app", "pw", 1},
      {"redis://app@cache", true, "cache", 6379, "app", ""},
      {"redis://[::1]:6390", true, "::1", 6390},
      {"redis://", true},
      {"", false},
      {"rediss://cache", false},  // no TLS in this client
      {"http://cache", false},
      {"redis://cache:0", false},
      {"redis://cache:65536", false},
      {"redis://cache:port", false},
      {"redis://cache:", false},
      {"redis://cache/x", false},
      {"redis://cache/-1", false},
      {"redis://cache/1/2", false},
      {"redis://cache?db=1", false},
      {"redis://[::1", false},
      {"redis://:%zz@cache", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto o = redis::ParseURL(c.url);
    ASSERT_EQ(o.has_value(), c.ok);
    if (!o) continue;
    EXPECT_EQ(o->host, c.host);
    EXPECT_EQ(o->port, c.port);
    EXPECT_EQ(o->username, c.user);
    EXPECT_EQ(o->password, c.password);
    EXPECT_EQ(o->db, c.db);
  }
}

TEST(New, NoClientForEmptyOrMalformedUrl) {
  // A bad URL is reported as a null pointer and not as an exception, so callers have to test the
  // result.
  EXPECT_EQ(redis::New(""), nullptr);
  EXPECT_EQ(redis::New("localhost:6379"), nullptr);
  // A well-formed URL gives a client without connecting, even if nothing listens.
  EXPECT_NE(redis::New("redis://127.0.0.1:1/0"), nullptr);
}

TEST(Ping, FailsAgainstClosedOrSilentPorts) {
  silent::Server server;
  // The closed port refuses the connection, while the silent one has to be given up on after a
  // time-out. Both must surface as the same kind of error.
  for (int port : {silent::ClosedPort(), server.Port()}) {
    SCOPED_TRACE(port);
    auto options = redis::ParseURL("redis://127.0.0.1:" + std::to_string(port) + "/0");
    ASSERT_TRUE(options.has_value());
    // Bounds the GET below, which is passed no time-out of its own.
    options->command_timeout = 200ms;
    auto client = std::make_unique<redis::Client>(*options);
    try {
      client->Ping(200ms);
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, redis::ErrRedis));
      EXPECT_TRUE(std::string_view(e.what()).starts_with("redis: ")) << e.what();
    }
    // The client is used again after its failed Ping and must throw once more, not return an empty
    // reply.
    EXPECT_THROW(client->Command({"GET", "k"}), errors::Error);
  }
}

// A server that takes the connection and never answers, or never completes
// the handshake, holds only the coroutine waiting on it; the time-outs end
// the wait.
TEST(Client, AStuckServerLeavesTheLoopFree) {
  for (const bool full_backlog : {false, true}) {
    SCOPED_TRACE(full_backlog);
    silent::Server server(full_backlog);
    auto options = redis::ParseURL("redis://127.0.0.1:" + std::to_string(server.Port()) + "/0");
    ASSERT_TRUE(options.has_value());
    // Both stages are limited, since one case stalls while connecting and the other while waiting
    // for the answer.
    options->connect_timeout = 500ms;
    options->command_timeout = 500ms;
    redis::Client client(*options);
    std::string err;
    EXPECT_TRUE(loopfree::LoopStaysFree([&] {
      // Caught inside the job, so the error ends up in err for the checks below instead of leaving
      // the coroutine.
      try {
        client.Command({"GET", "k"});
      } catch (const std::exception& e) {
        err = e.what();
      }
    }));
    EXPECT_TRUE(err.starts_with("redis: ")) << err;
    if (full_backlog) {
      // Only the connect stage has its wording pinned; the other case needs just the "redis: "
      // prefix.
      EXPECT_TRUE(err.ends_with(": Connection timed out")) << err;
    }
  }
}

}  // namespace
