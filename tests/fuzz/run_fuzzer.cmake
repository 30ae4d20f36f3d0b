# Builds the choice reader's fuzz target with clang in BUILD_DIR and runs it over the seed corpus
# for RUNS executions (or MAX_TOTAL_TIME seconds, when given), in JOBS parallel jobs when given.
# Prints "fuzz target not built:" and the reason, which the test takes as skipped, where clang++
# or its fuzzer runtime is missing.
#
#   cmake -DSOURCE_DIR=. -DBUILD_DIR=build/fuzz -DRUNS=200000 -P tests/fuzz/run_fuzzer.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required SOURCE_DIR BUILD_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_fuzzer.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT DEFINED RUNS)
  set(RUNS 200000)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/job_count.cmake)
job_count(BUILD_JOBS)

find_program(clang_compiler NAMES clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15
                                  clang++-14)
if(NOT clang_compiler)
  message("fuzz target not built: no clang++ on the PATH")
  return()
endif()

# A target that does nothing, to learn whether this clang has the fuzzer and sanitizer runtimes.
set(probe_dir "${BUILD_DIR}/probe")
file(MAKE_DIRECTORY "${probe_dir}")
file(WRITE "${probe_dir}/probe.cpp"
     "#include <cstddef>\n#include <cstdint>\n"
     "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
execute_process(
  COMMAND "${clang_compiler}" -fsanitize=fuzzer,address,undefined probe.cpp -o probe
  WORKING_DIRECTORY "${probe_dir}"
  RESULT_VARIABLE probe_result OUTPUT_VARIABLE probe_output ERROR_VARIABLE probe_output)
if(NOT probe_result EQUAL 0)
  message("fuzz target not built: ${clang_compiler} cannot link -fsanitize=fuzzer,address,undefined"
          " (on Debian the runtime is in libclang-rt-N-dev):\n${probe_output}")
  return()
endif()

set(flags "-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
          " -fno-omit-frame-pointer")
string(JOIN "" flags ${flags})
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}"
          "-DCMAKE_CXX_COMPILER=${clang_compiler}" -DCMAKE_BUILD_TYPE=Debug
          "-DCMAKE_CXX_FLAGS=${flags}" -DIPV4_ENUM_FUZZ=ON -DIPV4_ENUM_BENCH=OFF
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz build failed")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target choice_reader_fuzzer
          -j "${BUILD_JOBS}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the fuzz target failed")
endif()

# New inputs go to a fresh folder, so the committed corpus stays as it is.
set(found "${BUILD_DIR}/found")
file(REMOVE_RECURSE "${found}")
file(MAKE_DIRECTORY "${found}")
set(limit "-runs=${RUNS}")
if(DEFINED MAX_TOTAL_TIME)
  set(limit "-max_total_time=${MAX_TOTAL_TIME}")
endif()
set(parallel)
if(DEFINED JOBS)
  set(parallel "-jobs=${JOBS}" "-workers=${JOBS}")
endif()
execute_process(
  COMMAND "${BUILD_DIR}/tests/fuzz/choice_reader_fuzzer" ${limit} ${parallel} -max_len=9000
          -timeout=20 -print_final_stats=1 "-artifact_prefix=${BUILD_DIR}/" "${found}"
          "${SOURCE_DIR}/tests/fuzz/corpus"
  WORKING_DIRECTORY "${BUILD_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzz target found a fault (exit ${result}); the input that shows it is "
                      "in ${BUILD_DIR} as crash-*, timeout-* or leak-*")
endif()
