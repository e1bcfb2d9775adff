#pragma once
// The request header section parsed as the server parses it, with the same
// limits; the server's sessions and the fuzz target share it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/httpserver/http.hpp"

namespace httpserver {

// Beast keeps a header field's offsets in 16 bits and throws for a longer
// field; a header section below this size cannot hold one.
inline constexpr uint32_t kMaxHeaderLimit = 65535;

// The limit the parser applies for a configured header limit.
inline constexpr uint32_t EffectiveHeaderLimit(uint32_t configured) {
  return configured < kMaxHeaderLimit ? configured : kMaxHeaderLimit;
}

enum class HeaderOutcome { kIncomplete, kComplete, kTooLarge, kMalformed };

// Feeds `bytes` to a request parser limited to `header_limit`, as if they
// arrived `chunk` bytes at a time, until the header section is complete or
// refused. On kComplete the method, target and fields are put into `out`.
HeaderOutcome ParseHeaderSection(std::string_view bytes, uint32_t header_limit, size_t chunk,
                                 Request& out);

}  // namespace httpserver
