# Runs the choice reader's fuzz target FUZZER over the seed corpus CORPUS and the seeds made
# at build time, SEEDS, when given, for RUNS executions (or MAX_TOTAL_TIME seconds, when
# given), in JOBS parallel jobs when given. New inputs and any input that shows a fault go to
# WORK_DIR, so the committed corpus stays as it is.
#
#   cmake -DFUZZER=build/test/fuzz/tests/fuzz/choice_reader_fuzzer -DCORPUS=tests/fuzz/corpus \
#         -DSEEDS=build/test/fuzz/tests/fuzz/seeds -DWORK_DIR=build/test/fuzz -DMAX_TOTAL_TIME=1200 \
#         -DJOBS=8 -P tests/fuzz/run_fuzzer.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required FUZZER CORPUS WORK_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_fuzzer.cmake needs -D${required}=...")
  endif()
endforeach()
# Paths may be given relative to the folder the script runs in.
foreach(path FUZZER CORPUS SEEDS WORK_DIR)
  if(DEFINED ${path})
    get_filename_component(${path} "${${path}}" ABSOLUTE)
  endif()
endforeach()
if(NOT DEFINED RUNS)
  set(RUNS 200000)
endif()

set(found "${WORK_DIR}/found")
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
  COMMAND "${FUZZER}" ${limit} ${parallel} -max_len=9000 -timeout=20 -print_final_stats=1
          "-artifact_prefix=${WORK_DIR}/" "${found}" "${CORPUS}" ${SEEDS}
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzz target found a fault (exit ${result}); the input that shows it is "
                      "in ${WORK_DIR} as crash-*, timeout-* or leak-*")
endif()
