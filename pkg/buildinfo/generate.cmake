# Writes the build's version and commit into OUT, touching it only when they
# changed (so an unchanged tree relinks nothing). Run at every build.
execute_process(COMMAND git -C "${SRC}" rev-parse HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR commit STREQUAL "")
  set(commit "unknown")
endif()
if(VERSION STREQUAL "")
  set(VERSION "dev")
endif()
file(WRITE "${OUT}.tmp" "// Generated at build time by pkg/buildinfo/generate.cmake.
#include \"pkg/buildinfo/buildinfo.hpp\"

namespace buildinfo {

std::string_view Version() { return \"${VERSION}\"; }
std::string_view Commit() { return \"${commit}\"; }

}  // namespace buildinfo
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
