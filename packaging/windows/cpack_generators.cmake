# Read by CPack for each package it makes (CPACK_PROJECT_CONFIG_FILE in
# packaging/windows.cmake): the zip, the portable program, gets
# portable.ini beside Vandrel.exe; the installed program has none.
if(CPACK_GENERATOR STREQUAL "ZIP")
    set(CPACK_INSTALL_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/add_portable_ini.cmake)
endif()
