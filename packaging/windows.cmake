# The Windows installer (NSIS) and zip: one folder with Vandrel.exe, the
# simulator, the documents, the Qt, PCRE2, libmosquitto, OpenSSL and MinGW
# runtime DLLs, the Qt
# plugins the program loads and the licence texts. Included by
# packaging/CMakeLists.txt for a Windows build; windeployqt is not at hand
# in a cross build, so the DLLs are named here. The installer is our own
# script (windows/NSIS.template.in); the zip is the portable program, with
# a portable.ini beside Vandrel.exe. Both are signed when a certificate is
# given (tools/sign_windows.sh).
#
#   (cd build-win && cpack -G "NSIS64;ZIP")   # Vandrel-<version>-win64.exe and .zip

set(vandrel_qt_bin ${VANDREL_QT_WINDOWS}/bin)
set(vandrel_qt_plugins ${VANDREL_QT_WINDOWS}/plugins)
install(FILES
    ${vandrel_qt_bin}/Qt6Core.dll
    ${vandrel_qt_bin}/Qt6Gui.dll
    ${vandrel_qt_bin}/Qt6Widgets.dll
    ${vandrel_qt_bin}/Qt6Network.dll
    ${vandrel_qt_bin}/Qt6SerialPort.dll
    ${vandrel_qt_bin}/libpcre2-16.dll
    DESTINATION .)
# The windows plugin draws the window; offscreen runs it headless
# (QT_QPA_PLATFORM=offscreen, as the checks do); the Vista style is the
# native look; qico reads the window's .ico icon.
install(FILES ${vandrel_qt_plugins}/platforms/qwindows.dll
              ${vandrel_qt_plugins}/platforms/qoffscreen.dll DESTINATION platforms)
install(FILES ${vandrel_qt_plugins}/styles/qwindowsvistastyle.dll DESTINATION styles)
install(FILES ${vandrel_qt_plugins}/imageformats/qico.dll DESTINATION imageformats)

# The MinGW runtime the program and Qt were built with.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE vandrel_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(vandrel_gcc_dir ${vandrel_libgcc} DIRECTORY)
find_file(VANDREL_WINPTHREAD_DLL libwinpthread-1.dll
          PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH REQUIRED)
install(FILES ${vandrel_gcc_dir}/libgcc_s_seh-1.dll ${vandrel_gcc_dir}/libstdc++-6.dll
              ${VANDREL_WINPTHREAD_DLL} DESTINATION .)
# Debian ships libstdc++ with its symbols (24 MB); the program needs none.
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/libstdc++-6.dll\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/libgcc_s_seh-1.dll\")")

# Licence texts: ours, the notice on Qt written for this package, and the
# texts of the licences as Debian keeps them on the build machine.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES windows/Qt-NOTICE.txt DESTINATION licences)
# libmosquitto (EPL-2.0 or EDL-1.0) and OpenSSL 3 (Apache-2.0), which the
# MQTT publisher loads, with their licence texts.
set(vandrel_mosquitto_bin ${VANDREL_MOSQUITTO_WINDOWS}/bin)
install(FILES ${vandrel_mosquitto_bin}/libmosquitto.dll ${vandrel_mosquitto_bin}/libssl-3-x64.dll
              ${vandrel_mosquitto_bin}/libcrypto-3-x64.dll DESTINATION .)
install(FILES ${VANDREL_MOSQUITTO_WINDOWS}/licences/mosquitto-LICENSE.txt
              ${VANDREL_MOSQUITTO_WINDOWS}/licences/OpenSSL-LICENSE.txt DESTINATION licences)
install(FILES ${VANDREL_MOSQUITTO_WINDOWS}/licences/mosquitto-epl-v20 DESTINATION licences
        RENAME mosquitto-epl-v20.txt)
install(FILES ${VANDREL_MOSQUITTO_WINDOWS}/licences/mosquitto-edl-v10 DESTINATION licences
        RENAME mosquitto-edl-v10.txt)
install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION licences RENAME LGPL-3.txt)
install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licences RENAME GPL-3.txt)
install(FILES /usr/share/doc/libpcre2-16-0/copyright DESTINATION licences
        RENAME PCRE2-LICENCE.txt)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licences
        RENAME GCC-runtime-copyright.txt)
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION licences
        RENAME mingw-w64-copyright.txt)
# The one-line change to Qt, when the build kit's patch is at hand
# (tools/windows.sh passes it).
if(VANDREL_QT_PATCH)
    install(FILES ${VANDREL_QT_PATCH} DESTINATION licences)
endif()

# Our own installer script (windows/NSIS.template.in), which CPack fills in.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/windows)

# Signed when VANDREL_SIGN_PFX names a certificate at packaging time: the
# two programs as they go into the installer and the zip (the build's own
# stay as they are).
set(vandrel_sign ${PROJECT_SOURCE_DIR}/tools/sign_windows.sh)
install(CODE "execute_process(COMMAND sh \"${vandrel_sign}\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Vandrel.exe\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/kivro-sim.exe\" COMMAND_ERROR_IS_FATAL ANY)")

set(CPACK_GENERATOR "NSIS64;ZIP")
unset(CPACK_PACKAGING_INSTALL_PREFIX)
set(CPACK_PACKAGE_NAME Vandrel)
set(CPACK_PACKAGE_FILE_NAME Vandrel-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vandrel)
# The publisher Windows shows is the name the settings are kept under.
set(CPACK_PACKAGE_VENDOR ${VANDREL_VENDOR})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The program's own icon (cmake/WindowsResources.cmake) for the installer
# and the uninstaller.
set(CPACK_NSIS_MUI_ICON ${VANDREL_WINDOWS_ICON})
set(CPACK_NSIS_MUI_UNIICON ${VANDREL_WINDOWS_ICON})
set(CPACK_VANDREL_WIZARD_BITMAP ${VANDREL_WINDOWS_WIZARD})
set(CPACK_NSIS_URL_INFO_ABOUT "https://www.kivro.example/")
# What our installer script takes besides CPack's own values.
set(CPACK_VANDREL_VERSION4 ${PROJECT_VERSION}.0)
set(CPACK_VANDREL_COPYRIGHT ${VANDREL_COPYRIGHT})
set(CPACK_VANDREL_SIGN_COMMAND "sh ${vandrel_sign}")
set(CPACK_ZIP_COMPONENT_INSTALL OFF)
# The zip holds portable.ini beside Vandrel.exe, the installer does not.
set(CPACK_VANDREL_PORTABLE_INI ${CMAKE_CURRENT_SOURCE_DIR}/windows/portable.ini)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/windows/cpack_generators.cmake)
