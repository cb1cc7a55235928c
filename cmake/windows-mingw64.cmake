# Cross-builds Vandrel for 64-bit Windows on Debian with MinGW-w64 and a Qt
# for MinGW (the SDK that tools/dev.sh unpacks; its folder in
# VANDREL_QT_WINDOWS, given with -D or in the environment). The host's Qt
# tools (moc, uic, rcc) come from Debian's Qt of the same version.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/windows-mingw64.cmake \
#         -DVANDREL_QT_WINDOWS=/path/to/qt-6.4.2-mingw64
#
# On a Windows machine none of this is needed: configure with the official
# Qt's own qt-cmake (MinGW or MSVC) instead.

if(NOT VANDREL_QT_WINDOWS)
    set(VANDREL_QT_WINDOWS "$ENV{VANDREL_QT_WINDOWS}" CACHE PATH "The unpacked Qt for MinGW")
endif()
if(NOT VANDREL_QT_WINDOWS OR NOT EXISTS "${VANDREL_QT_WINDOWS}/lib/cmake/Qt6/qt.toolchain.cmake")
    message(FATAL_ERROR "VANDREL_QT_WINDOWS must name the unpacked Qt for MinGW "
                        "(the folder that holds bin/, lib/ and plugins/), not '${VANDREL_QT_WINDOWS}'")
endif()
# try_compile projects read this file again and need the folder too.
set(ENV{VANDREL_QT_WINDOWS} "${VANDREL_QT_WINDOWS}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANDREL_QT_WINDOWS)

# Qt's toolchain file: the compilers (x86_64-w64-mingw32-g++-posix, whose
# std::thread works), windres, and the SDK on the search paths.
include("${VANDREL_QT_WINDOWS}/lib/cmake/Qt6/qt.toolchain.cmake")
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# libmosquitto with its OpenSSL for MinGW (tools/windows.sh unpacks it).
if(NOT VANDREL_MOSQUITTO_WINDOWS)
    set(VANDREL_MOSQUITTO_WINDOWS "$ENV{VANDREL_MOSQUITTO_WINDOWS}" CACHE PATH
        "The unpacked libmosquitto for MinGW")
endif()
if(NOT VANDREL_MOSQUITTO_WINDOWS OR NOT EXISTS "${VANDREL_MOSQUITTO_WINDOWS}/lib/pkgconfig")
    message(FATAL_ERROR "VANDREL_MOSQUITTO_WINDOWS must name the unpacked libmosquitto for "
                        "MinGW (mosquitto-2.0.11-mingw64), not '${VANDREL_MOSQUITTO_WINDOWS}'")
endif()
set(ENV{VANDREL_MOSQUITTO_WINDOWS} "${VANDREL_MOSQUITTO_WINDOWS}")
# Its libraries are found below it as Qt's are below the SDK.
list(APPEND CMAKE_FIND_ROOT_PATH "${VANDREL_MOSQUITTO_WINDOWS}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANDREL_MOSQUITTO_WINDOWS)

# PCRE2 of the SDK and libmosquitto beside it, not the host's.
set(ENV{PKG_CONFIG_LIBDIR}
    "${VANDREL_QT_WINDOWS}/lib/pkgconfig:${VANDREL_MOSQUITTO_WINDOWS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Programs of the build (the document renderer, the tests) run under Wine.
get_filename_component(vandrel_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${vandrel_source_root}/tools/wine-run.sh")
