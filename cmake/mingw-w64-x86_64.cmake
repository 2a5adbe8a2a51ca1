# Cross build for 64-bit Windows with mingw-w64 (posix thread model, so std::thread and std::mutex
# exist): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTALVEX_WIN_PYTHON=<folder> ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TALVEX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALVEX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVEX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVEX_MINGW}-windres)
# The 32-bit host and sample plug-ins come from the i686 cross-compiler (bridge/CMakeLists.txt).

set(CMAKE_FIND_ROOT_PATH /usr/${TALVEX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)  # build tools (Python for the code generators) are the host's
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC for x86_64 Windows keeps the stack 16-byte aligned and does not realign it for 32-byte AVX
# spills, yet writes those spills with aligned moves, which fault on a slot that is not 32-byte
# aligned. The assembler encodes every aligned vector move as its unaligned form instead (binutils
# 2.38 and later), which costs nothing on aligned data.
string(APPEND CMAKE_C_FLAGS_INIT " -Wa,-muse-unaligned-vector-move")
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wa,-muse-unaligned-vector-move")

# The C and C++ runtimes linked in, so no mingw DLL has to travel beside the module or the programs.
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT " -static")
endforeach()
