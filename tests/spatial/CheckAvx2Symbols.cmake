# The AVX2 build of the projection's first pass must define no symbol that
# another translation unit could also define (an inline function of a header,
# a template instance): the linker would keep one of the copies, perhaps the
# AVX2 one, for the whole program. Only its entry point may be global.
#   cmake -DNM=<nm> -DOBJECTS=<object files> -P CheckAvx2Symbols.cmake
set(avx2_object "")
foreach(object IN LISTS OBJECTS)
  if(object MATCHES "ProjectionKernelAvx2\\.cpp\\.o$")
    set(avx2_object "${object}")
  endif()
endforeach()
if(NOT avx2_object)
  message(FATAL_ERROR "no object of ProjectionKernelAvx2.cpp among ${OBJECTS}")
endif()
execute_process(COMMAND "${NM}" --defined-only -C "${avx2_object}"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${avx2_object}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(entry_points 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.*)$")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    # Lower-case types are local symbols, except the weak ones (v, w) and
    # unique globals (u).
    if(type MATCHES "^[a-tx-z]$")
      continue()
    endif()
    if(type STREQUAL "T" AND name MATCHES "^qvar::spatial::avx2FirstPass\\(bool, bool\\)$")
      math(EXPR entry_points "${entry_points} + 1")
    else()
      message(FATAL_ERROR "the AVX2 object defines the shared symbol '${name}' (type ${type})")
    endif()
  endif()
endforeach()
if(NOT entry_points EQUAL 1)
  message(FATAL_ERROR "the AVX2 object does not define its entry point:\n${symbols}")
endif()
