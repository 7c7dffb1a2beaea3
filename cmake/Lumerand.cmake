# Project-wide helpers: default flags, sanitizers, test and benchmark registration.

set(LUMERAND_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(LUMERAND_SANITIZE STREQUAL "address")
    # -O1, the checkers' usual level: the sanitizer build runs beside the main suite and its end
    # was what the whole test run waited for; at -O1 it compiles in about two thirds of the time.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                        "$<$<CONFIG:RelWithDebInfo>:-O1>")
    add_link_options(-fsanitize=address,undefined)
elseif(LUMERAND_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT LUMERAND_SANITIZE STREQUAL "")
    message(FATAL_ERROR "LUMERAND_SANITIZE must be '', 'address' or 'thread'")
endif()

# lld links the hundred-odd test programs, each carrying the framework's debug information, in a
# fraction of the default linker's time; the code it lays out is the same.
find_program(LUMERAND_LLD ld.lld)
if(LUMERAND_LLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld LUMERAND_LINKER_LLD)
    if(LUMERAND_LINKER_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

# The framework's module sources (a few very large files per module) keep only line tables and
# function names in RelWithDebInfo: backtraces through them still name the file and line, and they
# compile faster and give the linker a third of the data. Project code keeps full debug information.
#   lumerand_juce_line_tables() in each folder that compiles the modules.
function(lumerand_juce_line_tables)
    file(GLOB modules "${JUCE_MODULES_DIR}/juce_*/juce_*.cpp")
    set_property(SOURCE ${modules} APPEND PROPERTY COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-g1>")
endfunction()

# Test and bench programs keep line tables and function names only in RelWithDebInfo, as the
# framework's modules do: a failure's backtrace still names file and line, and their compiles take
# a fifth less time. Build with CMAKE_BUILD_TYPE=Debug to step through one with its variables.
#   lumerand_line_tables_only(<target>)
function(lumerand_line_tables_only target)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-g1>")
endfunction()

# A test program's own sources are mostly the framework's headers and the test framework's macros,
# and run once: in RelWithDebInfo they compile at -O1, which takes a third less time than -O2. The
# libraries they test, and the benches, keep -O2. Floating-point results do not depend on the level
# (no fused operations, no excess precision on x86-64).
#   lumerand_test_optimisation(<target>)
function(lumerand_test_optimisation target)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O1>")
endfunction()

# The running version as one constant: #include "lumerand/Version.h" (target lumerand_version).
configure_file("${PROJECT_SOURCE_DIR}/cmake/Version.h.in" "${PROJECT_BINARY_DIR}/generated/lumerand/Version.h" @ONLY)
add_library(lumerand_version INTERFACE)
target_include_directories(lumerand_version INTERFACE "${PROJECT_BINARY_DIR}/generated")

# The room engine's vector code (dsp/simd/Dispatch.h): every instruction-set build of a hot loop
# gives the same samples, so nothing contracts multiplies and adds into fused ones; without errno a
# square root is one instruction, lane by lane; and vectors never cross a call that is not inlined,
# so the compilers' note that such calls pass them differently per set concerns no code.
function(lumerand_vector_code target)
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-math-errno -Wno-psabi)
endfunction()

# Flags every project target shares.
function(lumerand_defaults target)
    target_compile_options(${target} PRIVATE ${LUMERAND_WARNINGS})
    target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

# Adds a static library from every .cpp in the calling folder (and extra folders given by DIRS).
#   lumerand_glob_library(<name> [DIRS d1 d2] [EXCLUDE f1 f2] [PUBLIC_LIBS ...])
function(lumerand_glob_library name)
    cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;PUBLIC_LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    foreach(d IN LISTS ARG_DIRS)
        file(GLOB more CONFIGURE_DEPENDS "${d}/*.cpp")
        list(APPEND sources ${more})
    endforeach()
    foreach(x IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "/${x}$")
    endforeach()
    if(NOT sources)
        message(FATAL_ERROR "library ${name} has no sources in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS})
    lumerand_defaults(${name})
endfunction()

# The instruction sets the engine's hot loops are built for, as LUMERAND_ISA names them
# (dsp/simd/InstructionSet.h).
set(LUMERAND_ISAS avx512 avx2 baseline)

find_program(LUMERAND_XVFB Xvfb)

# The flags every test program's own sources share (those of a precompiled header they reuse).
function(lumerand_test_flags name)
    lumerand_defaults(${name})
    lumerand_line_tables_only(${name})
    lumerand_test_optimisation(${name})
    target_compile_definitions(${name} PRIVATE LUMERAND_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               LUMERAND_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# lumerand_add_test(<name> SOURCES ... [LIBS ...] [JUCE] [EACH_ISA] [PRIVATE_DISPLAY] [OWN_AUDIO_SERVER]
#                   [LABELS ...] [TIMEOUT s] [SHARDS n])
# With EACH_ISA the test runs once per instruction set, as <name>_<set> with LUMERAND_ISA=<set>;
# a run on a set the processor lacks reports itself skipped. With SHARDS n its tests are dealt to
# n tests <name>_1 .. <name>_n that run side by side (a long program of several slow tests). With PRIVATE_DISPLAY it runs on a
# virtual display of its own (see lumerand_own_display below). With OWN_AUDIO_SERVER it runs with
# a JACK dummy server of its own instead of taking turns on the suite's (see
# lumerand_uses_audio_server below).
function(lumerand_add_test name)
    cmake_parse_arguments(ARG "JUCE;EACH_ISA;PRIVATE_DISPLAY;OWN_AUDIO_SERVER" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_JUCE)
        target_link_libraries(${name} PRIVATE lumerand_test_main_juce)
    else()
        target_link_libraries(${name} PRIVATE lumerand_test_main)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumerand_test_support GTest::gtest GTest::gmock Threads::Threads)
    lumerand_test_flags(${name})
    if(ARG_JUCE)
        target_precompile_headers(${name} REUSE_FROM lumerand_test_headers)
        target_compile_options(${name} PRIVATE -fpch-preprocess -Winvalid-pch)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
    endif()
    set(environment "LUMERAND_SOURCE_DIR=${PROJECT_SOURCE_DIR};LUMERAND_BINARY_DIR=${PROJECT_BINARY_DIR}")
    set(command $<TARGET_FILE:${name}>)
    if(ARG_PRIVATE_DISPLAY)
        lumerand_own_display(command 1920x1200x24 96 ${command})
    endif()
    if(ARG_OWN_AUDIO_SERVER)
        lumerand_own_audio_server(command ${command})
    endif()
    if(ARG_SHARDS)
        # GoogleTest's own sharding: shard k of n runs every n-th test, each shard as a test of
        # its own, with its own display and server when the program asks for them.
        foreach(index RANGE 1 ${ARG_SHARDS})
            math(EXPR shard "${index} - 1")
            add_test(NAME ${name}_${index} COMMAND ${command})
            set_tests_properties(${name}_${index} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
                ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
        endforeach()
        return()
    endif()
    if(NOT ARG_EACH_ISA)
        add_test(NAME ${name} COMMAND ${command})
        set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}" LABELS "${ARG_LABELS}")
        return()
    endif()
    foreach(isa IN LISTS LUMERAND_ISAS)
        add_test(NAME ${name}_${isa} COMMAND ${command})
        set_tests_properties(${name}_${isa} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment};LUMERAND_ISA=${isa}"
                             LABELS "${ARG_LABELS}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    endforeach()
endfunction()

# Every <folder>/*.cpp becomes one test binary named <prefix>_<file>.
#   lumerand_test_folder(<prefix> LIBS ... [JUCE] [LABELS ...])
function(lumerand_test_folder prefix)
    cmake_parse_arguments(ARG "JUCE" "" "LIBS;LABELS;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    foreach(x IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "/${x}$")
    endforeach()
    foreach(src IN LISTS sources)
        get_filename_component(stem "${src}" NAME_WE)
        set(juce_flag)
        if(ARG_JUCE)
            set(juce_flag JUCE)
        endif()
        lumerand_add_test(${prefix}_${stem} SOURCES "${src}" LIBS ${ARG_LIBS} ${juce_flag} LABELS ${ARG_LABELS})
    endforeach()
endfunction()

# Tests that move the real pointer, take the display's input focus, start a window manager or
# count their window's paints would disturb, or be disturbed by, the windows of tests beside them
# on the suite's display, so they run on a virtual display of their own, which ends with them
# (tests/support/with_own_display.sh). The server picks its own free number, so any number of
# them run at once. Sets <out> to the command that runs <command> so.
#   lumerand_own_display(<out> <width>x<height>x<depth> <dpi or ""> <command> [args ...])
function(lumerand_own_display out screen dpi)
    if(LUMERAND_XVFB)
        set(${out} "${PROJECT_SOURCE_DIR}/tests/support/with_own_display.sh" ${screen} ${dpi} -- ${ARGN} PARENT_SCOPE)
    else()
        set(${out} ${ARGN} PARENT_SCOPE)
    endif()
endfunction()

# A test program of its own on a display of its own (see lumerand_own_display).
#   lumerand_look_private_display(<test name> <command> [args ...])
function(lumerand_look_private_display name)
    lumerand_own_display(command 1600x1200x24 "" ${ARGN})
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT 300
        ENVIRONMENT "LUMERAND_SOURCE_DIR=${PROJECT_SOURCE_DIR};LUMERAND_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# Tests that open clients on the suite's one JACK server take turns: the dummy backend keeps its
# period only while few clients share it, and a starved server answers a new client late or with
# no ports. Only short tests do so; a long one has a server of its own (OWN_AUDIO_SERVER), so
# the turns never make the suite's longest chain. They carry the label "audio", so a run without
# the suite's server can leave them out (`ctest -LE audio`).
#   lumerand_uses_audio_server(<test name> ...)
function(lumerand_uses_audio_server)
    set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK lumerand_audio_server)
    set_property(TEST ${ARGN} APPEND PROPERTY LABELS audio)
endfunction()

# A JACK dummy server of the test's own, which ends with it (tests/support/with_own_jack.sh).
# JACK holds eight servers of a user at most, the suite's among them: only the long audio tests
# have their own, four at once. Sets <out> to the command that runs <command> so.
#   lumerand_own_audio_server(<out> <command> [args ...])
function(lumerand_own_audio_server out)
    set(${out} "${PROJECT_SOURCE_DIR}/tests/support/with_own_jack.sh" ${ARGN} PARENT_SCOPE)
endfunction()

# A script test run by Debian's python3 (numpy, scipy, fontTools are installed by tools/setup.sh).
#   lumerand_add_python_test(<name> SCRIPT file [ARGS ...] [LABELS ...] [OWN_AUDIO_SERVER])
function(lumerand_add_python_test name)
    cmake_parse_arguments(ARG "OWN_AUDIO_SERVER" "SCRIPT" "ARGS;LABELS;DEPENDS" ${ARGN})
    set(command /usr/bin/python3 "${ARG_SCRIPT}" ${ARG_ARGS})
    if(ARG_OWN_AUDIO_SERVER)
        lumerand_own_audio_server(command ${command})
    endif()
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600
        ENVIRONMENT "LUMERAND_SOURCE_DIR=${PROJECT_SOURCE_DIR};LUMERAND_BINARY_DIR=${PROJECT_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()

# lumerand_add_bench(<name> SOURCES ... LIBS ...)
function(lumerand_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
    lumerand_defaults(${name})
    lumerand_line_tables_only(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
endfunction()

find_package(Threads REQUIRED)
