include(GoogleTest)

# The preload libraries of an emulated machine: umockdev's, with the library that keeps
# its tables whole under threads (sim/testbed) in front of it, and in sanitizer builds
# the sanitizer runtime first.
set(TV_SIM_PRELOAD_FILES "${CMAKE_BINARY_DIR}/sim/testbed/libtv_sim_preload_files.so")
set(TV_UMOCKDEV_PRELOAD "${TV_SIM_PRELOAD_FILES}:libumockdev-preload.so.0")
if(TV_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE TV_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(TV_UMOCKDEV_PRELOAD "${TV_ASAN_RUNTIME}:${TV_UMOCKDEV_PRELOAD}")
elseif(TV_TSAN)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
                  OUTPUT_VARIABLE TV_TSAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(TV_UMOCKDEV_PRELOAD "${TV_TSAN_RUNTIME}:${TV_UMOCKDEV_PRELOAD}")
endif()

# tv_add_gtest(<name> SOURCES ... LIBS ... [UMOCKDEV] [TIMEOUT s] [WRAPPER command...] [LABELS ...]
#              [SANITIZER_ENV VAR=value...])
# The label "realtime" marks programs whose cases mostly wait in real time (a device's
# late answer, a service coming up): scripts/test.sh runs them after the others, more of
# them at once than there are cores.
# Every test case runs in its own process (several layers keep process-wide state).
# UMOCKDEV tests run under the umockdev preload library, so the unchanged transports
# talk to emulated device nodes. WRAPPER is a command the test program is handed to
# (it runs the program as its last arguments), e.g. the end-to-end runner; it exits
# nonzero when the program failed or could not be run as asked.
# SANITIZER_ENV is added to the environment of the AddressSanitizer build only.
function(tv_add_gtest name)
  cmake_parse_arguments(T "UMOCKDEV" "TIMEOUT" "SOURCES;LIBS;WRAPPER;LABELS;SANITIZER_ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tv_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  set(env "TV_TEST_OUTPUT_DIR=${CMAKE_BINARY_DIR}/test-output")
  if(T_UMOCKDEV)
    list(APPEND env "LD_PRELOAD=${TV_UMOCKDEV_PRELOAD}")
    target_link_libraries(${name} PRIVATE PkgConfig::UMOCKDEV)
    add_dependencies(${name} tv_sim_preload_files)
  endif()
  if(TV_SANITIZE)
    list(APPEND env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
                    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" ${T_SANITIZER_ENV})
  endif()
  if(TV_TSAN)
    # Any report ends the test as a failure. The suppressions cover only the emulation's
    # own libraries (see the file).
    list(APPEND env "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  # The environment goes in front of the command through env(1): the discovery
  # script writes every element of a property list as a property of its own, so an
  # ENVIRONMENT list of more than one variable kept only the first.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR /usr/bin/env ${env} ${T_WRAPPER})
  gtest_discover_tests(${name} PROPERTIES ${props}
                       DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST)
  # The whole program in one process as well, as a developer runs it by hand: each case
  # must pass after the cases before it as it does alone. Labelled "whole" (programs
  # labelled realtime: "whole-realtime"), which scripts/test.sh runs after the cases. A
  # failing case fails the run whatever else was skipped; the run counts as a skip only
  # when the program passed with a case skipped. tests/whole-run.sh, around the whole
  # command line, tells ctest which by its exit code alone (77 for the skip): ctest takes
  # a match of the output for a skip whatever the exit code. The emulator's command is
  # spelt out: as the prefix add_test puts in front of a target, generator expressions
  # in it (a wrapper's path to the driver) would not be evaluated.
  add_test(NAME ${name}.whole COMMAND ${PROJECT_SOURCE_DIR}/tests/whole-run.sh
           /usr/bin/env ${env} ${T_WRAPPER} $<TARGET_FILE:${name}>)
  if("realtime" IN_LIST T_LABELS)
    set(whole_label whole-realtime)
  else()
    set(whole_label whole)
  endif()
  set_tests_properties(${name}.whole PROPERTIES TIMEOUT 1800 LABELS ${whole_label} SKIP_RETURN_CODE 77)
  # The labels are set by a file ctest reads after the discovered tests: handed over as
  # discovery PROPERTIES, a list of labels reached ctest as its first label alone.
  if(T_LABELS)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(CONFIGURE OUTPUT ${labels_file}
         CONTENT "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, so test folders of
# different areas can be added without touching a shared list.
function(tv_add_subdirs_present)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
