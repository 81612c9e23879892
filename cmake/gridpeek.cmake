# Helpers that keep the top-level CMakeLists.txt a list of layers.

# Warnings are errors for our own code only when GRIDPEEK_WERROR is on (the test script and CI
# turn it on), so a packager or another compiler with new warnings can still build. The clang
# fuzz build only warns, so a warning that only clang knows cannot stop a fuzz run.
function(gridpeek_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  # g++ 12 warns falsely, after inlining, on code that is sound: -Wrestrict on std::string
  # concatenation (GCC bug 105651) and -Wmaybe-uninitialized on std::optional<std::string>
  # (GCC bug 80635). Chasing each concatenation does not last, so those two are off for g++ 12
  # alone; every other warning stays on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-maybe-uninitialized)
  endif()
  if(GRIDPEEK_WERROR AND NOT GRIDPEEK_FUZZ)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# gridpeek_library(name DIRS d1 d2 ... [EXCLUDE file ...] LIBS l1 l2 ...)
# Collects the .cpp files directly inside each folder (not below it).
function(gridpeek_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;LIBS" ${ARGN})
  set(sources "")
  foreach(dir ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${ex})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    if(TARGET CLI11::CLI11)
      target_link_libraries(${name} PUBLIC CLI11::CLI11)
    endif()
    gridpeek_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# gridpeek_test(name DIR folder LIBS ...): one GoogleTest program from folder/*_test.cpp.
function(gridpeek_test name)
  cmake_parse_arguments(ARG "" "DIR" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${ARG_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${ARG_DIR}/*_helper.cpp)
  add_executable(${name} ${sources} ${helpers})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    GRIDPEEK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    GRIDPEEK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gridpeek_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()
