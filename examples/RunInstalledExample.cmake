# Proves that the installed package is usable by a separate project: installs
# a build into a fresh prefix, builds the example against it with CMake and
# with pkg-config (with a run path, and without one run with LD_LIBRARY_PATH),
# and runs them on the sample.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX_COMPILER=...
#         [-DSANITIZE=address,undefined] [-DWITH_TOOL=OFF] -P RunInstalledExample.cmake
#
# WITH_TOOL=OFF: the build has no overlay tool (QVAR_BUILD_TOOLS=OFF), the
# package is checked without it.

foreach(variable BUILD_DIR SOURCE_DIR WORK_DIR CXX_COMPILER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${output}\n${errors}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
  set(run_errors "${errors}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

if(NOT DEFINED WITH_TOOL OR WITH_TOOL)
  set(WITH_TOOL ON)
  set(expected_tool "bin/qvar_overlay$")
else()
  set(WITH_TOOL OFF)
  set(expected_tool "")
endif()

# What the package holds.
file(GLOB headers RELATIVE "${prefix}/include/qv_ar_engine" "${prefix}/include/qv_ar_engine/*.h")
file(GLOB source_headers RELATIVE "${SOURCE_DIR}/include/qv_ar_engine" "${SOURCE_DIR}/include/qv_ar_engine/*.h")
if(NOT headers STREQUAL source_headers)
  message(FATAL_ERROR "installed headers '${headers}' are not the public headers '${source_headers}'")
endif()
file(GLOB_RECURSE package_files RELATIVE "${prefix}" "${prefix}/*")
foreach(expected
    "lib.*/libqv_ar_engine\\.so\\.1\\.[0-9]+\\.[0-9]+$" "lib.*/libqv_ar_engine\\.so\\.1$" "lib.*/libqv_ar_engine\\.so$"
    "lib.*/cmake/qv_ar_engine/qv_ar_engineConfig\\.cmake$" "lib.*/pkgconfig/qv_ar_engine\\.pc$" ${expected_tool})
  set(matches "${package_files}")
  list(FILTER matches INCLUDE REGEX "${expected}")
  if(NOT matches)
    message(FATAL_ERROR "the installed package has no file matching ${expected}")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  # A library built with sanitizers needs their runtime in the program too.
  set(flags "-fsanitize=${SANITIZE}")
endif()

# A separate CMake project: find_package(qv_ar_engine).
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/examples" -B "${WORK_DIR}/build"
  "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${flags}"
  "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
set(dataset "${SOURCE_DIR}/data/sample/sample.geojson")
set(settings "${SOURCE_DIR}/data/sample/camera.xml")
run("${WORK_DIR}/build/minimal_host" "${dataset}" "${settings}")
set(cmake_output "${run_output}")
foreach(frame 1 2 3)
  if(NOT cmake_output MATCHES "\nframe ${frame}\n  points: \\([-0-9]+, [-0-9]+\\)")
    message(FATAL_ERROR "the example printed no pixels for frame ${frame}:\n${cmake_output}")
  endif()
endforeach()
# The fourth frame is banked: taken, without overlay, and said so.
if(NOT run_errors MATCHES "frame 3: accepted" OR NOT run_errors MATCHES "frame 4: no overlay \\(banked")
  message(FATAL_ERROR "the example misreported its frames:\n${run_errors}")
endif()

# The host of the whole host-side interface checks itself; its standard
# output is its own, in its own format, with none of the library's lines.
run("${WORK_DIR}/build/full_host" "${dataset}")
if(NOT run_output MATCHES "^library lines routed: [1-9][0-9]*\n1\\.5\n$")
  message(FATAL_ERROR "the full host's standard output is not its own:\n${run_output}")
endif()

# The same program built with what pkg-config says.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  file(GLOB_RECURSE pc_file "${prefix}/*/qv_ar_engine.pc")
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
  # As the README shows it: the library's folder as the program's run path.
  set(ENV{CXX} "${CXX_COMPILER}")
  set(ENV{CXXFLAGS} "${flags}")
  unset(ENV{LD_LIBRARY_PATH})
  run(bash "${SOURCE_DIR}/examples/build-with-pkg-config.sh" "${WORK_DIR}/minimal_host_rpath")
  run("${WORK_DIR}/minimal_host_rpath" "${dataset}" "${settings}")
  if(NOT run_output STREQUAL cmake_output)
    message(FATAL_ERROR "the pkg-config build with a run path printed other pixels:\n${run_output}")
  endif()

  # The other way the README names: no run path, LD_LIBRARY_PATH at run time.
  run("${PKG_CONFIG}" --cflags --libs qv_ar_engine)
  separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
  separate_arguments(sanitize_flags UNIX_COMMAND "${flags}")
  run("${CXX_COMPILER}" -std=c++17 -Wall -Wextra ${sanitize_flags} "${SOURCE_DIR}/examples/minimal_host.cpp"
    -o "${WORK_DIR}/minimal_host_pc" ${pc_flags})
  run("${PKG_CONFIG}" --variable=libdir qv_ar_engine)
  string(STRIP "${run_output}" library_dir)
  set(ENV{LD_LIBRARY_PATH} "${library_dir}")
  run("${WORK_DIR}/minimal_host_pc" "${dataset}" "${settings}")
  if(NOT run_output STREQUAL cmake_output)
    message(FATAL_ERROR "the pkg-config build printed other pixels:\n${run_output}")
  endif()
else()
  message(STATUS "pkg-config not found: the pkg-config build is not checked")
endif()

# The installed tool finds the installed library.
if(WITH_TOOL)
  unset(ENV{LD_LIBRARY_PATH})
  run("${prefix}/bin/qvar_overlay" --help)
  if(NOT run_output MATCHES "--dataset FILE")
    message(FATAL_ERROR "the installed qvar_overlay printed no help")
  endif()
endif()
message(STATUS "installed package at ${prefix}: example built with CMake and pkg-config and run")
