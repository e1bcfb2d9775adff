#pragma once
// One function per fuzz target: it feeds the bytes to the code under test and
// checks what must always hold; a broken invariant aborts. The libFuzzer
// entry points (ERP_FUZZ builds) and the regression test of the normal suite
// (every seed and every input that once failed) call the same functions.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

using Target = int (*)(const uint8_t* data, size_t size);

// A request body through httpresponse::DecodeJSON into a typical request
// record read with jsonx, and the encoder round trip of what parsed; no
// accepted body holds a NUL in a text, and decimals under a Scale rule are
// their value rounded once to the column's places.
int DecodeRecord(const uint8_t* data, size_t size);
// decimal::Decimal parsing, printing, rounding and arithmetic.
int Decimal(const uint8_t* data, size_t size);
// multipart::Parse: the first line is the Content-Type, the rest the body.
int Multipart(const uint8_t* data, size_t size);
// The router's matching: a method byte, then the path.
int Router(const uint8_t* data, size_t size);
// middleware::IsValidRequestID and the client address behind trusted proxies:
// lines of trusted proxies, peer address, X-Forwarded-For and request id.
int RequestMeta(const uint8_t* data, size_t size);

// The request header section through the server's parser and limits: a
// chunk-size byte, a limit byte, then the bytes as sent. Nothing may throw.
int HeaderSection(const uint8_t* data, size_t size);

// A whole request (header section, framing decision, body) through the
// server's parser and bounds: a chunk-size byte; a byte whose low bits are
// the body limit in KiB (0: none) and whose top bit stretches the first '~'
// into 150,000 copies of the byte after it; then the bytes as sent. The same
// bytes frame the same way however they arrive, never past the bounds.
int RequestFraming(const uint8_t* data, size_t size);

// redis::ParseReply over a stream of replies: a reply not read leaves the
// position, a reply cut short is incomplete, and a reply framed again reads
// back the same.
int RedisReply(const uint8_t* data, size_t size);

// The target of a name ("json", "decimal", "multipart", "router",
// "requestmeta", "header", "framing", "redisreply"), or nullptr.
Target ByName(std::string_view name);

}  // namespace fuzz
