# Puts portable.ini into the zip's copy of the program folder (run by
# CPack before it installs the project there; cpack_generators.cmake).
file(INSTALL ${CPACK_VANDREL_PORTABLE_INI} DESTINATION ${CMAKE_INSTALL_PREFIX})
