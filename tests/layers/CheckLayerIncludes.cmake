# Each layer of the library compiles against its own folder under layers/ in
# the build tree: a header of its own or a lower layer is found there, one of
# a higher layer (or a public header the layer does not see) is not. Compiles
# a one-line source per case with exactly the include path the layer's
# objects get and checks the outcome.
#
#   cmake -DCXX=<compiler> -DLAYER_ROOT=<build>/layers -DWORK_DIR=<dir> -P CheckLayerIncludes.cmake

foreach(variable CXX LAYER_ROOT WORK_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

# layer | header | compiles or missing
set(cases
  "toolkit|toolkit/Util/Clock.h|compiles"
  "toolkit|qv_ar_engine/Telemetry.h|compiles"
  "toolkit|records/MathConstants.h|missing"
  "records|records/MathConstants.h|compiles"
  "records|toolkit/Util/Clock.h|compiles"
  "records|qv_ar_engine/Telemetry.h|compiles"
  "records|qv_ar_engine/ArEngine.h|missing"
  "records|qv_ar_engine/GroundFootprint.h|missing"
  "spatial|motion/GeoCamera.h|missing"
  "motion|input/Geoid.h|missing"
  "input|input/Geoid.h|compiles"
  "input|qv_ar_engine/RayOutcome.h|compiles"
  "input|footprint/GroundRay.h|missing"
  "input|klv/KlvTelemetry.h|missing"
  "input|qv_ar_engine/MarkerEngine.h|missing"
  "klv|footprint/GroundRay.h|missing"
  "ar|marker/PoolSettings.h|missing"
  "marker|ar/FrameStatusBoard.h|missing"
  "marker|marker/PoolSettings.h|compiles")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 layer)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  if(NOT IS_DIRECTORY "${LAYER_ROOT}/${layer}")
    message(FATAL_ERROR "no include folder for the layer ${layer} in ${LAYER_ROOT}")
  endif()
  math(EXPR index "${index} + 1")
  set(source "${WORK_DIR}/case${index}.cpp")
  file(WRITE "${source}" "#include \"${header}\"\n")
  execute_process(COMMAND "${CXX}" -std=c++17 -fsyntax-only "-I${LAYER_ROOT}/${layer}" "${source}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(expected STREQUAL "compiles")
    if(NOT status EQUAL 0)
      list(APPEND failures "${layer} should reach ${header}: ${errors}")
    endif()
  else()
    string(FIND "${errors}" "${header}: No such file or directory" found)
    if(status EQUAL 0 OR found EQUAL -1)
      list(APPEND failures "${layer} should not reach ${header} (status ${status}): ${errors}")
    endif()
  endif()
endforeach()

if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${index} include cases as the layers allow")
