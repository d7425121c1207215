# add_project_test(<name> SOURCES <files...> LIBS <targets...>)
#
# One Qt Test executable registered with ctest. Every test runs without a
# display server; under the sanitizer build, leaks inside Qt's own libraries
# are suppressed (see tests/lsan.supp for why).
function(add_project_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    # Every side of a twin rule reads the same tables of cases.
    target_compile_definitions(${name} PRIVATE TWINS_DIR="${PROJECT_SOURCE_DIR}/tests/twins")
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/twins)
    add_test(NAME ${name} COMMAND ${name})
    set(env "QT_QPA_PLATFORM=offscreen")
    if(WITH_SANITIZERS)
        list(APPEND env
             "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
             "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
