# Runs the example on the generated sample: it must end normally after
# printing one result line per frame and the library's log lines.
#   cmake -DEXAMPLE=<tracking_example> -DSAMPLE=<sample folder> -P RunOnSample.cmake
file(GLOB frames "${SAMPLE}/frames/*.jpg")
list(LENGTH frames frame_count)
if(frame_count EQUAL 0)
  message(FATAL_ERROR "no sample frames in ${SAMPLE}/frames; build the target halvorn_sample")
endif()

execute_process(
  COMMAND ${EXAMPLE} --calibration ${SAMPLE}/calibration.json --target-path ${SAMPLE}/targets
          --target-names SampleQR --frames ${SAMPLE}/frames
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the example ended with ${result}")
endif()

string(REGEX MATCHALL "\nframe [0-9]+: SampleQR (not tracked|tracked) frameId=" result_lines "\n${output}")
list(LENGTH result_lines result_count)
if(NOT result_count EQUAL frame_count)
  message(FATAL_ERROR "${result_count} result lines for ${frame_count} frames")
endif()
math(EXPR last "${frame_count} - 1")
if(NOT output MATCHES "\nframe ${last}: SampleQR ")
  message(FATAL_ERROR "no result line for the last frame ${last}")
endif()
if(NOT output MATCHES "log: [^\n]*12004")
  message(FATAL_ERROR "the log lines of the library were not printed")
endif()
# The sample's code stays in view throughout: most frames must be tracked
# (it is lost only where it moves faster than the tracker searches).
if(NOT output MATCHES "\n([0-9]+) frames processed, ([0-9]+) tracked target results")
  message(FATAL_ERROR "no summary line")
endif()
set(processed ${CMAKE_MATCH_1})
set(tracked ${CMAKE_MATCH_2})
math(EXPR tracked_times_four "${tracked} * 4")
math(EXPR processed_times_three "${processed} * 3")
if(tracked_times_four LESS processed_times_three)
  message(FATAL_ERROR "only ${tracked} of ${processed} frames tracked; at least three in four are expected")
endif()
