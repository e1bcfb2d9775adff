#pragma once
// What this binary is: its version and the commit it was built from, stamped
// by the build (pkg/buildinfo/stamp.cmake) on every build.
#include <string_view>

namespace buildinfo {

// `git describe` of the tree ("v1.2.0-3-gabc1234", "abc1234" without tags),
// or ERP_BUILD_VERSION when set at build time; "unknown" outside a checkout.
std::string_view Version();
// The commit's full hash, or ERP_BUILD_COMMIT; "unknown" outside a checkout.
std::string_view Commit();

}  // namespace buildinfo
