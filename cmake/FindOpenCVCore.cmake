# Finds OpenCV's core module without OpenCV's own CMake package, which Debian
# ships only with the full development package.
#
# Provides OpenCVCore_FOUND and the imported target OpenCV::core; when
# components imgproc, imgcodecs or calib3d are requested and found, also
# OpenCV::imgproc, OpenCV::imgcodecs and OpenCV::calib3d.

find_path(OpenCVCore_INCLUDE_DIR opencv2/core.hpp
  PATH_SUFFIXES opencv4
  PATHS /usr/include /usr/local/include)
find_library(OpenCVCore_LIBRARY NAMES opencv_core)

foreach(_module IN LISTS OpenCVCore_FIND_COMPONENTS)
  find_library(OpenCVCore_${_module}_LIBRARY NAMES opencv_${_module})
  if(OpenCVCore_${_module}_LIBRARY)
    set(OpenCVCore_${_module}_FOUND TRUE)
  else()
    set(OpenCVCore_${_module}_FOUND FALSE)
  endif()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCVCore
  REQUIRED_VARS OpenCVCore_LIBRARY OpenCVCore_INCLUDE_DIR
  HANDLE_COMPONENTS)

if(OpenCVCore_FOUND AND NOT TARGET OpenCV::core)
  add_library(OpenCV::core UNKNOWN IMPORTED)
  set_target_properties(OpenCV::core PROPERTIES
    IMPORTED_LOCATION "${OpenCVCore_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${OpenCVCore_INCLUDE_DIR}")
endif()
foreach(_module IN LISTS OpenCVCore_FIND_COMPONENTS)
  if(OpenCVCore_${_module}_FOUND AND NOT TARGET OpenCV::${_module})
    add_library(OpenCV::${_module} UNKNOWN IMPORTED)
    set_target_properties(OpenCV::${_module} PROPERTIES
      IMPORTED_LOCATION "${OpenCVCore_${_module}_LIBRARY}"
      INTERFACE_LINK_LIBRARIES OpenCV::core)
  endif()
endforeach()
mark_as_advanced(OpenCVCore_INCLUDE_DIR OpenCVCore_LIBRARY)
