# The choice reader's fuzz target, built with clang in a folder of this build and run for
# 200,000 executions over the seed corpus. Where clang++ or its fuzzer runtime is missing the
# test is still registered, and reports skipped with the reason.
find_program(IPV4_ENUM_CLANG NAMES clang++ clang++-19 clang++-18 clang++-17 clang++-16
                                   clang++-15 clang++-14)
set(fuzz_skip "")
if(NOT IPV4_ENUM_CLANG)
  set(fuzz_skip "no clang++ on the PATH")
elseif(NOT IPV4_ENUM_FUZZ_PROBE STREQUAL IPV4_ENUM_CLANG)
  # A target that does nothing, to learn once whether this clang has the fuzzer and
  # sanitizer runtimes.
  set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz-probe)
  file(WRITE ${probe_dir}/probe.cpp
       "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${IPV4_ENUM_CLANG} -fsanitize=fuzzer,address,undefined probe.cpp -o probe
    WORKING_DIRECTORY ${probe_dir} RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(IPV4_ENUM_FUZZ_PROBE ${IPV4_ENUM_CLANG} CACHE INTERNAL "The clang++ that links libFuzzer")
  else()
    set(fuzz_skip "${IPV4_ENUM_CLANG} cannot link -fsanitize=fuzzer,address,undefined"
                  " (Debian: libclang-rt-dev)")
    string(JOIN "" fuzz_skip ${fuzz_skip})
  endif()
endif()

if(fuzz_skip)
  skip_notice("The fuzz test (choice_reader_fuzz)" "${fuzz_skip}")
  # Skipped like every other test: the reason as its last line, then status 77.
  add_test(NAME choice_reader_fuzz
           COMMAND sh -c "echo \"Skipped: $1\"; exit 77" choice_reader_fuzz
                   "the fuzz target was not built: ${fuzz_skip}")
else()
  set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
  nested_build(fuzz_build ${fuzz_dir}
    -DCMAKE_CXX_COMPILER=${IPV4_ENUM_CLANG} -DCMAKE_BUILD_TYPE=Debug -DIPV4_ENUM_FUZZ=ON)
  add_test(NAME choice_reader_fuzz
           COMMAND ${CMAKE_COMMAND} -DFUZZER=${fuzz_dir}/tests/fuzz/choice_reader_fuzzer
                   -DCORPUS=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus
                   -DSEEDS=${fuzz_dir}/tests/fuzz/seeds -DWORK_DIR=${fuzz_dir}
                   -DRUNS=200000 -P ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_fuzzer.cmake)
endif()
set_tests_properties(choice_reader_fuzz PROPERTIES LABELS fuzz TIMEOUT 900 COST 1000
                     SKIP_RETURN_CODE 77)
