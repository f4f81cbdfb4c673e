# vessra_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                 [ENVIRONMENT <VAR=value...>])
#
# Builds one GoogleTest program and registers it with CTest. Labels in use:
#   gpu     - needs the Vulkan device (lavapipe here)
#   window  - opens a window; the test script runs CTest under xvfb-run
include(GoogleTest)

function(vessra_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    vessra_target_defaults(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    # A sample run test starts a whole program on the software GPU (several GB under the
    # sanitizers): it counts as four processors so a full-width ctest runs few of them at once.
    # LABELS goes last: the discovery script flattens a list of labels into extra words.
    set(processors 1)
    if(name MATCHES "_run_tests$")
        set(processors 4)
    endif()
    if(ARG_ENVIRONMENT)
        gtest_discover_tests(${name}
            WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
            PROPERTIES PROCESSORS ${processors} ENVIRONMENT "${ARG_ENVIRONMENT}" LABELS "${ARG_LABELS}"
            DISCOVERY_TIMEOUT 60)
    else()
        gtest_discover_tests(${name}
            WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
            PROPERTIES PROCESSORS ${processors} LABELS "${ARG_LABELS}"
            DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
