# Runs the example on each generated sample: it must end normally after
# printing one result line per frame and the library's log lines, and follow
# the photograph once detection has handed it over.
#   cmake -DEXAMPLE=<tracking_example> -DSAMPLE=<sample folder> -P RunOnSample.cmake

# Runs the example on `frames_folder` with one target; leaves its output in `output`.
function(run_on_sample target frames_folder output)
  file(GLOB frames "${SAMPLE}/${frames_folder}/*.jpg")
  list(LENGTH frames frame_count)
  if(frame_count EQUAL 0)
    message(FATAL_ERROR "no sample frames in ${SAMPLE}/${frames_folder}; build the target halvorn_sample")
  endif()

  execute_process(
    COMMAND ${EXAMPLE} --calibration ${SAMPLE}/calibration.json --target-path ${SAMPLE}/targets
            --target-names ${target} --frames ${SAMPLE}/${frames_folder}
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE errors)
  message("${text}${errors}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the example ended with ${result} on ${frames_folder}")
  endif()

  string(REGEX MATCHALL "\nframe [0-9]+: ${target} (not tracked|tracked) frameId=" result_lines "\n${text}")
  list(LENGTH result_lines result_count)
  if(NOT result_count EQUAL frame_count)
    message(FATAL_ERROR "${result_count} result lines for ${frame_count} frames of ${frames_folder}")
  endif()
  math(EXPR last "${frame_count} - 1")
  if(NOT text MATCHES "\nframe ${last}: ${target} ")
    message(FATAL_ERROR "no result line for the last frame ${last} of ${frames_folder}")
  endif()
  if(NOT text MATCHES "log: [^\n]*12004")
    message(FATAL_ERROR "the log lines of the library were not printed")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
  set(${output}_frames ${frame_count} PARENT_SCOPE)
endfunction()

run_on_sample(SampleQR frames qr_output)
run_on_sample(SamplePhoto photo_frames photo_output)

# The photograph is tracked from the first frames on: at most the first few
# go by before the threaded detection is taken over, and tracking holds to
# the last frame.
string(REGEX MATCHALL "\nframe [0-9]+: SamplePhoto tracked " tracked_lines "\n${photo_output}")
list(LENGTH tracked_lines tracked_count)
math(EXPR required "${photo_output_frames} * 9 / 10")
if(tracked_count LESS required)
  message(FATAL_ERROR "the photograph was tracked in ${tracked_count} of ${photo_output_frames} frames")
endif()
math(EXPR last "${photo_output_frames} - 1")
if(NOT photo_output MATCHES "\nframe ${last}: SamplePhoto tracked ")
  message(FATAL_ERROR "the photograph was not tracked in the last frame")
endif()
# The sample's code stays in view throughout: most frames must be tracked
# (it is lost only where it moves faster than the tracker searches, and is
# then detected again).
string(REGEX MATCHALL "\nframe [0-9]+: SampleQR tracked " qr_tracked_lines "\n${qr_output}")
list(LENGTH qr_tracked_lines qr_tracked_count)
math(EXPR qr_required "${qr_output_frames} * 3 / 4")
if(qr_tracked_count LESS qr_required)
  message(FATAL_ERROR "the code was tracked in ${qr_tracked_count} of ${qr_output_frames} frames")
endif()
