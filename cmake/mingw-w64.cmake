# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads), linked fully static.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Header-only dependencies come from a folder of symlinks, so that no glibc header under /usr/include is found.
set(DW_CROSS_DEPS ${CMAKE_BINARY_DIR}/cross-deps)
file(MAKE_DIRECTORY ${DW_CROSS_DEPS}/include ${DW_CROSS_DEPS}/share/cmake)
file(CREATE_LINK /usr/include/boost ${DW_CROSS_DEPS}/include/boost SYMBOLIC)
file(CREATE_LINK /usr/include/nlohmann ${DW_CROSS_DEPS}/include/nlohmann SYMBOLIC)
file(CREATE_LINK /usr/share/cmake/nlohmann_json ${DW_CROSS_DEPS}/share/cmake/nlohmann_json SYMBOLIC)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${DW_CROSS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(BOOST_INCLUDEDIR ${DW_CROSS_DEPS}/include)
set(Boost_NO_BOOST_CMAKE ON)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
