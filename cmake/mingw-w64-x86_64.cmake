# Cross-compiling to Windows x86-64 with mingw-w64, win32-threads variant
# (the posix-threads variant brings winpthreads, whose pthread_* names would
# clash with our own POSIX layer). Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
find_program(TESK_WINE NAMES wine64 wine HINTS /usr/lib/wine)
if(TESK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESK_WINE})
endif()
