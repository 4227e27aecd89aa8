# Cross build for 64-bit x86 Windows with mingw-w64 (posix thread model). Only
# for running the tests on machines that cannot execute 32-bit code: the
# product itself is 32-bit (toolchain-mingw32.cmake).
set(TESSARY_MINGW x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
