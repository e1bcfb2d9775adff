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
# The sanitizers' checks confuse g++'s flow analysis: it reports
# -Wmaybe-uninitialized inside libstdc++ (std::regex's std::function states).
# Only that warning, only the sanitizer build.
if(ERP_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ERP_WARNINGS -Wno-maybe-uninitialized)
endif()

# A test executable's time limit; sanitized code runs a few times slower.
if(ERP_SANITIZE)
  set(ERP_TEST_TIMEOUT 1800)
else()
  set(ERP_TEST_TIMEOUT 600)
endif()

# Unity builds: the sources of each library and test are compiled in batches,
# so the Boost headers are parsed once per batch instead of once per file.
# ERP_UNITY=OFF compiles file by file (e.g. to find a missing include). A
# target that cannot share batches passes NO_UNITY; a single source that
# cannot passes UNITY_SKIP <files...> (see erp_unity below).
# Batch sizes come from scripts/build-profile.sh, not guesses: production code
# spends three quarters of a unit in code generation, so a bigger batch saves
# little there and only lengthens rebuilds; tests (at -Og, see below) spend
# more in parsing the project's headers, and fewer batches pay. Sources of a
# target must not clash on names in anonymous namespaces, so that any batch
# size builds (check with ERP_UNITY_BATCH_SIZE=0: one batch per target).
option(ERP_UNITY "Compile the sources of each library and test in batches" ON)
set(ERP_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch of a library")
# 18 puts the 34 sources of cmd_server_test in two batches rather than
# 16 + 16 + 2: the last one paid the route table's headers for two files.
set(ERP_TEST_UNITY_BATCH_SIZE 18 CACHE STRING "Sources per unity batch of a test executable")
# A batch includes its sources by absolute path, so __FILE__ would carry the
# checkout's directory into the objects and ccache would miss across
# checkouts (scripts/build.sh sets CCACHE_BASEDIR). Map it to the project root.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endif()

# A test executable's own sources, and the libraries only tests link
# (erp_library TEST_SUPPORT), compile at -Og in the optimised build types
# (the libraries under test keep the build type's flags): GoogleTest bodies
# are large functions whose -O2 code nobody needs, and -Og roughly halves
# their compile time. The sanitizer build keeps
# its own flags. ERP_TEST_OG=OFF compiles tests like everything else.
# In RelWithDebInfo they also carry line tables only (-g1: functions and lines,
# enough for a backtrace), not the types and variables of full -g: that
# information was a third of a test unit's compile time and two thirds of its
# object. Debug builds keep full -g for stepping through a test;
# ERP_TEST_FULL_DEBUG=ON keeps it in RelWithDebInfo too.
option(ERP_TEST_OG "Compile the tests' own sources at -Og in optimised builds" ON)
option(ERP_TEST_FULL_DEBUG "Full debug information for the tests' own sources in RelWithDebInfo" OFF)
function(erp_test_flags name)
  if(ERP_TEST_OG AND NOT ERP_SANITIZE AND NOT ERP_FUZZ)
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
  endif()
  if(NOT ERP_TEST_FULL_DEBUG AND NOT ERP_SANITIZE AND NOT ERP_FUZZ)
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
  endif()
endfunction()

# Precompiled headers: the standard library, Boost.JSON, Describe, Mp11 and
# date are parsed once per build (cmake/pch.hpp; tests add GoogleTest in
# cmake/pch_test.hpp) instead of once per unit, which was about a
# fifth of every unit's time. Every target reuses one of the two, so all
# targets must compile with the same definitions and system include paths:
# erp_uniform_usage below gives every target the ones the third-party packages
# ask of their users. ERP_PCH=OFF compiles without (e.g. to find a missing
# include).
# The fuzz build (clang) compiles without. So does Release: g++ 12 forgets
# that a header read from a precompiled header is a system header when it
# reports a middle-end warning, so its -O3 false positives inside libstdc++
# (-Wstringop-overflow in std::string) would stop a -Werror build.
if(ERP_FUZZ OR CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(erp_pch_default OFF)
else()
  set(erp_pch_default ON)
endif()
option(ERP_PCH "Reuse one precompiled header of the heavy third-party headers" ${erp_pch_default})

# erp_uniform_usage(<imported targets...>)
# The compile definitions, options and include directories of those targets
# (and the targets they link) for every target of the project, whether it
# links them or not.
function(erp_uniform_usage)
  set(queue ${ARGN})
  set(seen)
  set(defs)
  set(opts)
  set(dirs)
  while(queue)
    list(POP_FRONT queue dep)
    if(NOT TARGET ${dep} OR dep IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${dep})
    # Each interface property goes to its list; linked targets join the queue.
    foreach(pair COMPILE_DEFINITIONS:defs COMPILE_OPTIONS:opts INCLUDE_DIRECTORIES:dirs
                 LINK_LIBRARIES:queue)
      string(REPLACE ":" ";" pair "${pair}")
      list(GET pair 0 property)
      list(GET pair 1 into)
      get_target_property(values ${dep} INTERFACE_${property})
      if(values)
        list(APPEND ${into} ${values})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES defs)
  list(REMOVE_DUPLICATES opts)
  list(REMOVE_DUPLICATES dirs)
  add_compile_definitions(${defs})
  add_compile_options(${opts})
  include_directories(SYSTEM ${dirs})
endfunction()

# erp_pch_targets(): the two precompiled headers every target reuses.
function(erp_pch_targets)
  if(NOT ERP_PCH)
    return()
  endif()
  foreach(pch erp_pch erp_pch_test)
    add_library(${pch} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
    target_compile_options(${pch} PRIVATE ${ERP_WARNINGS})
  endforeach()
  target_precompile_headers(erp_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch.hpp)
  target_precompile_headers(erp_pch_test PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch_test.hpp)
  # Built with the tests' own flags, which it must match.
  erp_test_flags(erp_pch_test)
endfunction()

# erp_pch(<target> <lib|test>): reuse the shared precompiled header.
function(erp_pch name kind)
  if(ERP_PCH)
    if(kind STREQUAL "test")
      target_precompile_headers(${name} REUSE_FROM erp_pch_test)
    else()
      target_precompile_headers(${name} REUSE_FROM erp_pch)
    endif()
  endif()
endfunction()

# erp_unity(<target> <NO_UNITY flag> [<sources to compile alone>...])
# A test executable's batches are ERP_TEST_UNITY_BATCH_SIZE sources, a library's ERP_UNITY_BATCH_SIZE.
function(erp_unity name no_unity)
  if(ERP_UNITY AND NOT no_unity)
    get_target_property(type ${name} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(batch ${ERP_TEST_UNITY_BATCH_SIZE})
    else()
      set(batch ${ERP_UNITY_BATCH_SIZE})
    endif()
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    if(ARGN)
      set_source_files_properties(${ARGN} TARGET_DIRECTORY ${name}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  else()
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  endif()
endfunction()

# erp_library(<name> SOURCES <files...> DEPS <targets...> [NO_UNITY] [UNITY_SKIP <files...>]
#             [TEST_SUPPORT])
# A static library per package; include paths are rooted at the project so
# that code includes "pkg/errors/errors.hpp" and the like. TEST_SUPPORT marks
# a library only tests link (fakes, fixtures, clients): it compiles like the
# tests' own sources (erp_test_flags).
function(erp_library name)
  cmake_parse_arguments(ARG "NO_UNITY;TEST_SUPPORT" "" "SOURCES;DEPS;UNITY_SKIP" ${ARGN})
  get_property(bundle GLOBAL PROPERTY ERP_BUNDLE_OF_${name})
  if(bundle)
    if(ARG_NO_UNITY OR ARG_UNITY_SKIP OR ARG_TEST_SUPPORT)
      message(FATAL_ERROR "${name} compiles apart from others; take it out of ${bundle}")
    endif()
    erp_bundle_join(${bundle} ${name} "${ARG_SOURCES}" "${ARG_DEPS}")
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ERP_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  erp_unity(${name} "${ARG_NO_UNITY}" ${ARG_UNITY_SKIP})
  if(ARG_TEST_SUPPORT)
    erp_pch(${name} test)
    erp_test_flags(${name})
  else()
    erp_pch(${name} lib)
  endif()
endfunction()

# erp_bundle(<bundle> <libraries...>)
# Small libraries of neighbouring layers compile in one library's batches:
# every unit pays about 0.6 s for loading the precompiled header and compiles
# again the templates its neighbours instantiate too, which for a library of
# one or two sources is most of its time. Each named library stays a target
# of its own name (an interface library linking the bundle), so code and
# tests link it as before; its sources and dependencies go to the bundle.
# Declared before the libraries; members must not need batches of their own
# (NO_UNITY, UNITY_SKIP, TEST_SUPPORT) nor take sources added later.
function(erp_bundle bundle)
  add_library(${bundle} STATIC)
  target_include_directories(${bundle} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${bundle} PRIVATE ${ERP_WARNINGS})
  erp_unity(${bundle} "")
  erp_pch(${bundle} lib)
  foreach(lib ${ARGN})
    set_property(GLOBAL PROPERTY ERP_BUNDLE_OF_${lib} ${bundle})
  endforeach()
endfunction()

function(erp_bundle_join bundle name sources deps)
  set(abs)
  foreach(src ${sources})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE src)
    list(APPEND abs ${src})
  endforeach()
  target_sources(${bundle} PRIVATE ${abs})
  # A member's dependency on a member of the same bundle is the bundle itself.
  foreach(dep ${deps})
    get_property(dep_bundle GLOBAL PROPERTY ERP_BUNDLE_OF_${dep})
    if(NOT dep_bundle STREQUAL bundle)
      target_link_libraries(${bundle} PUBLIC ${dep})
    endif()
  endforeach()
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${bundle})
endfunction()

# erp_test(<name> SOURCES <files...> DEPS <targets...> [LABELS <labels...>]
#          [NO_UNITY] [UNITY_SKIP <files...>])
# One GoogleTest executable per package, run by CTest as one test. After
# erp_test_group in the same directory, the sources, dependencies and labels go
# into that group's executable instead, and <name> only names the block.
function(erp_test name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;DEPS;LABELS;UNITY_SKIP" ${ARGN})
  if(ERP_TEST_GROUP)
    set(group ${ERP_TEST_GROUP})
    target_sources(${group} PRIVATE ${ARG_SOURCES})
    target_link_libraries(${group} PRIVATE ${ARG_DEPS})
    if(ARG_NO_UNITY)
      set(ARG_UNITY_SKIP ${ARG_SOURCES})
    endif()
    if(ARG_UNITY_SKIP)
      set_source_files_properties(${ARG_UNITY_SKIP} TARGET_DIRECTORY ${group}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    if(ARG_LABELS)
      get_property(labels TARGET ${group} PROPERTY ERP_TEST_LABELS)
      list(APPEND labels ${ARG_LABELS})
      list(REMOVE_DUPLICATES labels)
      set_property(TARGET ${group} PROPERTY ERP_TEST_LABELS ${labels})
      get_property(tests TARGET ${group} PROPERTY ERP_TESTS)
      set_tests_properties(${tests} PROPERTIES LABELS "${labels}")
    endif()
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ERP_WARNINGS})
  erp_unity(${name} "${ARG_NO_UNITY}" ${ARG_UNITY_SKIP})
  erp_pch(${name} test)
  erp_test_flags(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} TIMEOUT ${ERP_TEST_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# erp_test_group(<name> [SHARDS <n>] [SERIAL <gtest filter>])
# One test executable for the whole directory: every later erp_test of the
# directory adds to it, so its files share unity batches and one link. CTest
# runs it as <n> GoogleTest shards (<name>_1 .. <name>_<n>), separate processes
# that run in parallel, each with its own cloned databases; without SHARDS it
# is the one test <name>. The tests SERIAL matches run apart, as <name>_serial,
# with no other test beside them (they need the test cluster to themselves).
macro(erp_test_group name)
  cmake_parse_arguments(ERP_GROUP "" "SHARDS;SERIAL" "" ${ARGN})
  if(NOT ERP_GROUP_SHARDS)
    set(ERP_GROUP_SHARDS 1)
  endif()
  add_executable(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ERP_WARNINGS})
  erp_unity(${name} "")
  erp_pch(${name} test)
  erp_test_flags(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  set(_erp_group_tests)
  if(ERP_GROUP_SHARDS EQUAL 1)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} TIMEOUT ${ERP_TEST_TIMEOUT})
    list(APPEND _erp_group_tests ${name})
  else()
    foreach(index RANGE 1 ${ERP_GROUP_SHARDS})
      math(EXPR shard "${index} - 1")
      add_test(NAME ${name}_${index} COMMAND ${name})
      set_tests_properties(${name}_${index} PROPERTIES
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} TIMEOUT ${ERP_TEST_TIMEOUT}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${ERP_GROUP_SHARDS};GTEST_SHARD_INDEX=${shard}")
      list(APPEND _erp_group_tests ${name}_${index})
    endforeach()
  endif()
  if(ERP_GROUP_SERIAL)
    set_property(TEST ${_erp_group_tests} APPEND PROPERTY ENVIRONMENT
                 "GTEST_FILTER=-${ERP_GROUP_SERIAL}")
    add_test(NAME ${name}_serial COMMAND ${name} --gtest_filter=${ERP_GROUP_SERIAL})
    set_tests_properties(${name}_serial PROPERTIES
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} TIMEOUT ${ERP_TEST_TIMEOUT} RUN_SERIAL ON)
    list(APPEND _erp_group_tests ${name}_serial)
  endif()
  set_property(TARGET ${name} PROPERTY ERP_TESTS ${_erp_group_tests})
  set(ERP_TEST_GROUP ${name})
endmacro()
