# The Windows CPython and numpy of a cross build. find_package(Python) cannot run the target's
# interpreter from here, so the headers, the import library and the module suffix come from the
# folders given, and the targets the build uses are made by hand:
#   TALVEX_WIN_PYTHON         a Windows CPython folder (include/ with the Windows pyconfig.h, libs/)
#   TALVEX_WIN_NUMPY_INCLUDE  numpy/_core/include of a win_amd64 numpy wheel (never the build host's
#                             numpy: its _numpyconfig.h describes Linux)
set(TALVEX_WIN_PYTHON "" CACHE PATH "Windows CPython folder with include/ and libs/")
set(TALVEX_WIN_NUMPY_INCLUDE "" CACHE PATH "numpy/_core/include of the win_amd64 numpy wheel")
# Leaves the plug-in bridge out (it was, before its Windows platform layer existed).
option(TALVEX_WITHOUT_BRIDGE "Build the module without the plug-in bridge" OFF)
if(TALVEX_WITHOUT_BRIDGE)
  add_compile_definitions(TALVEX_WITHOUT_BRIDGE)
endif()

foreach(var TALVEX_WIN_PYTHON TALVEX_WIN_NUMPY_INCLUDE)
  if(NOT IS_DIRECTORY "${${var}}")
    message(FATAL_ERROR "${var} must name a folder (given: '${${var}}')")
  endif()
endforeach()
if(NOT EXISTS "${TALVEX_WIN_NUMPY_INCLUDE}/numpy/_numpyconfig.h")
  message(FATAL_ERROR "no numpy/_numpyconfig.h in TALVEX_WIN_NUMPY_INCLUDE=${TALVEX_WIN_NUMPY_INCLUDE}")
endif()

file(STRINGS "${TALVEX_WIN_PYTHON}/include/patchlevel.h" _talvex_py_version
     REGEX "^#define[ \t]+PY_(MAJOR|MINOR)_VERSION[ \t]+[0-9]+")
string(REGEX REPLACE ".*PY_MAJOR_VERSION[ \t]+([0-9]+).*" "\\1" Python_VERSION_MAJOR "${_talvex_py_version}")
string(REGEX REPLACE ".*PY_MINOR_VERSION[ \t]+([0-9]+).*" "\\1" Python_VERSION_MINOR "${_talvex_py_version}")
set(_talvex_py ${Python_VERSION_MAJOR}${Python_VERSION_MINOR})
set(TALVEX_WIN_PYTHON_LIB "${TALVEX_WIN_PYTHON}/libs/python${_talvex_py}.lib")
if(NOT EXISTS "${TALVEX_WIN_PYTHON_LIB}")
  message(FATAL_ERROR "no import library ${TALVEX_WIN_PYTHON_LIB}")
endif()
# The build host's interpreter runs the build's own scripts (it sets Python_SOABI to its own).
find_package(Python 3.9 REQUIRED COMPONENTS Interpreter)
# The extension suffix of a Windows CPython, as its importlib.machinery.EXTENSION_SUFFIXES gives it.
set(Python_SOABI "cp${_talvex_py}-win_amd64")
message(STATUS "Windows CPython ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}: ${TALVEX_WIN_PYTHON}")

add_library(Python::Module INTERFACE IMPORTED)
target_include_directories(Python::Module INTERFACE "${TALVEX_WIN_PYTHON}/include")
target_link_libraries(Python::Module INTERFACE "${TALVEX_WIN_PYTHON_LIB}")
add_library(Python::NumPy INTERFACE IMPORTED)
target_include_directories(Python::NumPy INTERFACE "${TALVEX_WIN_NUMPY_INCLUDE}")
target_link_libraries(Python::NumPy INTERFACE Python::Module)

# FindPython's python_add_library, as far as this build uses it: a MODULE named <name>.<soabi>.pyd.
function(python_add_library name kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "WITH_SOABI" "" "")
  add_library(${name} ${kind} ${arg_UNPARSED_ARGUMENTS})
  set(suffix ".pyd")
  if(arg_WITH_SOABI)
    set(suffix ".${Python_SOABI}.pyd")
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX "${suffix}")
  target_link_libraries(${name} PRIVATE Python::Module)
endfunction()

# pow from the C runtime that CPython itself runs on (UCRT, ucrtbase.dll), as a build with the
# platform's own compiler calls it: mingw-w64 would otherwise link its own static pow, which is
# several units in the last place off in most cases. One import, of pow only; the rest of the C
# runtime stays mingw-w64's.
set(_talvex_pow_def "${CMAKE_BINARY_DIR}/ucrt_pow.def")
set(_talvex_pow_lib "${CMAKE_BINARY_DIR}/libucrt_pow.a")
file(WRITE "${_talvex_pow_def}" "LIBRARY ucrtbase.dll\nEXPORTS\n  pow\n")
find_program(TALVEX_DLLTOOL NAMES ${TALVEX_MINGW}-dlltool REQUIRED)
add_custom_command(OUTPUT "${_talvex_pow_lib}"
                   COMMAND "${TALVEX_DLLTOOL}" -d "${_talvex_pow_def}" -l "${_talvex_pow_lib}"
                   DEPENDS "${_talvex_pow_def}" VERBATIM)
add_custom_target(talvex_ucrt_pow DEPENDS "${_talvex_pow_lib}")
add_library(talvex::ucrt_pow STATIC IMPORTED)
set_target_properties(talvex::ucrt_pow PROPERTIES IMPORTED_LOCATION "${_talvex_pow_lib}")
add_dependencies(talvex::ucrt_pow talvex_ucrt_pow)
target_link_libraries(Python::Module INTERFACE talvex::ucrt_pow)
