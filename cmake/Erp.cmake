# Helpers that keep every library and test declared the same way.
# Warnings are errors for developers and CI (scripts/build.sh turns this on);
# a plain CMake build of a user never stops on a new compiler's warning.
if(ERP_WERROR)
  set(ERP_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
else()
  set(ERP_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
endif()
# g++ 12 at -O3 (Release) reports -Wrestrict inside libstdc++'s std::string
# (GCC bug 105329, a false positive), e.g. for `s = "Z"`. Only that warning,
# only that compiler, only that build type.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ERP_WARNINGS $<$<CONFIG:Release>:-Wno-restrict>)
endif()

# erp_library(<name> SOURCES <files...> DEPS <targets...>)
# A static library per package; include paths are rooted at the project so
# that code includes "pkg/errors/errors.hpp" and the like.
function(erp_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ERP_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# erp_test(<name> SOURCES <files...> DEPS <targets...> [LABELS <labels...>])
# One GoogleTest executable per package, run by CTest as one test.
function(erp_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ERP_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} TIMEOUT 600)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
