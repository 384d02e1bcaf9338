# The fuzz target's property checks, run over the committed corpus in the
# ordinary build: every input the fuzzer once broke stays fixed.
add_executable(fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/fuzz_target.cc
                           ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
target_link_libraries(fuzz_replay PRIVATE zel2c_core)
add_test(NAME fuzz_replay COMMAND fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus)
