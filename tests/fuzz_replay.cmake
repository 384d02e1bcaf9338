# The fuzz target's property checks, run over the committed corpus in the
# ordinary build: every input the fuzzer once broke stays fixed.
add_executable(fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/fuzz_target.cc
                           ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
target_link_libraries(fuzz_replay PRIVATE zel2c_core)
add_test(NAME fuzz_replay COMMAND fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus)

# The command-line target, through the fault-injecting streams.
add_executable(fuzz_replay_cmdline ${PROJECT_SOURCE_DIR}/fuzz/fuzz_cmdline.cc
                                   ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
target_include_directories(fuzz_replay_cmdline PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_link_libraries(fuzz_replay_cmdline PRIVATE zel2c_core)
add_test(NAME fuzz_replay_cmdline COMMAND fuzz_replay_cmdline ${PROJECT_SOURCE_DIR}/fuzz/corpus-cmdline)

# The compression target, judged by Tcl's parser: where Tcl's headers are found.
find_package(TCL QUIET)
if(TCL_FOUND AND EXISTS "${TCL_INCLUDE_PATH}/tcl.h")
  add_executable(fuzz_replay_compression ${PROJECT_SOURCE_DIR}/fuzz/fuzz_compression.cc
                                         ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc
                                         ${CMAKE_CURRENT_SOURCE_DIR}/tcl_oracle.c)
  target_include_directories(fuzz_replay_compression
                             PRIVATE ${PROJECT_SOURCE_DIR}/fuzz ${CMAKE_CURRENT_SOURCE_DIR}
                                     ${TCL_INCLUDE_PATH})
  target_link_libraries(fuzz_replay_compression PRIVATE zel2c_core ${TCL_LIBRARY})
  add_test(NAME fuzz_replay_compression
           COMMAND fuzz_replay_compression ${PROJECT_SOURCE_DIR}/fuzz/corpus-compression)
endif()

# The runtime's target: its macro calls against Tcl, over its own corpus.
add_executable(fuzz_replay_runtime ${PROJECT_SOURCE_DIR}/fuzz/fuzz_runtime.cc
                                   ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
target_link_libraries(fuzz_replay_runtime PRIVATE zel_tcl_static)
add_test(NAME fuzz_replay_runtime COMMAND fuzz_replay_runtime ${PROJECT_SOURCE_DIR}/fuzz/corpus-runtime)
