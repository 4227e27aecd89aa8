# What both mingw-w64 cross builds share; the toolchain files set
# TESSARY_MINGW (the compiler prefix) and the processor, then include this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TESSARY_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARY_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSARY_MINGW}-windres)
set(CMAKE_DLLTOOL ${TESSARY_MINGW}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${TESSARY_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Without -static the programs need the mingw runtime DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests and tools of the build run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
