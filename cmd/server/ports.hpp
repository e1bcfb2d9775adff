#pragma once
// What a port call knows of the request behind it, for adapters that act on
// behalf of the signed-in user (the counterpart of a request context).
#include <cstdint>

namespace app {

struct CallContext {
  int64_t user_id = 0;  // the signed-in user; 0 when there is none
};

}  // namespace app
