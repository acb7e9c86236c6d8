# Helpers shared by the folders' CMakeLists.

# A program of the tool set: built into build/bin and installed.
function(krv_program target)
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    install(TARGETS ${target} RUNTIME DESTINATION bin)
endfunction()

# Compiles one translation unit per header that includes only that header, so a header
# that does not stand alone breaks the build.
function(krv_header_check name)
    set(sources)
    foreach(header ${ARGN})
        get_filename_component(stem ${header} NAME_WE)
        set(src ${CMAKE_CURRENT_BINARY_DIR}/headercheck/${name}_${stem}.cpp)
        file(GENERATE OUTPUT ${src}
             CONTENT "#include \"${CMAKE_CURRENT_SOURCE_DIR}/${header}\"\n")
        list(APPEND sources ${src})
    endforeach()
    add_library(${name}_headercheck OBJECT ${sources})
    target_include_directories(${name}_headercheck PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# A benchmark run by `make bench`: the command runs in the order of registration.
function(krv_add_bench name)
    set_property(GLOBAL APPEND PROPERTY KRV_BENCH_NAMES ${name})
    string(ASCII 31 sep)
    string(REPLACE ";" "${sep}" cmd "${ARGN}")
    set_property(GLOBAL APPEND PROPERTY KRV_BENCH_COMMANDS "${cmd}")
endfunction()

function(krv_finish_bench_target)
    get_property(names GLOBAL PROPERTY KRV_BENCH_NAMES)
    get_property(commands GLOBAL PROPERTY KRV_BENCH_COMMANDS)
    set(args)
    set(deps)
    string(ASCII 31 sep)
    foreach(cmd ${commands})
        string(REPLACE "${sep}" ";" cmd "${cmd}")
        list(APPEND args COMMAND ${cmd})
    endforeach()
    if(NOT args)
        set(args COMMAND ${CMAKE_COMMAND} -E echo "no benchmarks")
    endif()
    add_custom_target(bench ${args} USES_TERMINAL
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    get_property(bench_deps GLOBAL PROPERTY KRV_BENCH_DEPENDS)
    if(bench_deps)
        add_dependencies(bench ${bench_deps})
    endif()
endfunction()

# Targets that `make bench` must build before running.
function(krv_bench_depends)
    set_property(GLOBAL APPEND PROPERTY KRV_BENCH_DEPENDS ${ARGN})
endfunction()

# A GoogleTest executable registered with CTest, one CTest entry per test case.
#   krv_gtest(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [PROPERTIES prop value ...])
function(krv_gtest name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
    if(T_PROPERTIES)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
            WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
            PROPERTIES ${T_PROPERTIES})
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
            WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
endfunction()
