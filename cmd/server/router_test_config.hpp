#pragma once

#include <string>

#include "pkg/config/config.hpp"

namespace app {

// The settings the in-process router tests share: the route docs of the
// source tree, uploads in the test's own directory, and rate limits high
// enough that no test trips them by accident.
inline config::Config RouterTestConfig(const std::string& upload_dir) {
  config::Config cfg;
  cfg.OpenAPIPath = "docs/openapi.yaml";
  cfg.UploadDir = upload_dir;
  cfg.IdempotencyTTLHours = 24;
  cfg.RateLimitGenericPerMin = 1'000'000;
  cfg.RateLimitLoginPerMinute = 1'000'000;
  cfg.RateLimitTrackingPerMin = 1'000'000;
  return cfg;
}

}  // namespace app
