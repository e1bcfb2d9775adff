#pragma once
// What was built: the version (ERP_VERSION at configure time, else "dev") and
// the git commit of the source tree, written at each build.
#include <string_view>

namespace buildinfo {

std::string_view Version();
std::string_view Commit();

}  // namespace buildinfo
