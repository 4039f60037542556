# Toolchain file: 64-bit Windows programs built on Debian with mingw-w64 (POSIX thread
# model, for std::thread), against the Windows SDK that scripts/build-windows builds.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKVR_WINDOWS_SDK=<sdk>/prefix ...
#
# Libraries, headers and CMake packages come from the SDK (and mingw-w64's own folder) only;
# Qt's code generators (moc, uic, rcc, lrelease) are the host's, from Debian's Qt packages
# of the same version (cmake/KvrHostQtTools.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kvr_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kvr_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kvr_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_kvr_triple}-windres)

if(NOT KVR_WINDOWS_SDK AND DEFINED ENV{KVR_WINDOWS_SDK})
  set(KVR_WINDOWS_SDK $ENV{KVR_WINDOWS_SDK})
endif()
if(NOT KVR_WINDOWS_SDK)
  message(FATAL_ERROR "KVR_WINDOWS_SDK must name the Windows SDK prefix (scripts/build-windows --print-sdk)")
endif()
set(KVR_WINDOWS_SDK ${KVR_WINDOWS_SDK} CACHE PATH "Windows SDK prefix (Qt, libusb-1.0, libcurl)")
# try_compile projects see the same SDK.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KVR_WINDOWS_SDK)

set(CMAKE_FIND_ROOT_PATH ${KVR_WINDOWS_SDK} /usr/${_kvr_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the SDK's libraries, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${KVR_WINDOWS_SDK}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The host's Qt tools and its Linguist CMake package.
set(KVR_HOST_QT_BINS /usr/lib/qt5/bin CACHE PATH "Host Qt 5 tools (moc, uic, rcc, lrelease)")
set(Qt5LinguistTools_DIR /usr/lib/x86_64-linux-gnu/cmake/Qt5LinguistTools CACHE PATH "")
