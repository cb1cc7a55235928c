# The Windows resources of a program: its icon, drawn at build time by
# tools/draw_icons.cpp (the drawing the Linux icons come from), its version
# information from the project's version, and its manifest (per-monitor v2
# DPI awareness, UTF-8 as the ANSI code page, the common controls of
# version 6). tools/check_resources.sh reads them back from the built file.

enable_language(RC)

set(VANDREL_WINDOWS_ICON ${PROJECT_BINARY_DIR}/vandrel.ico)
# The picture beside the installer's last page (packaging/windows.cmake).
set(VANDREL_WINDOWS_WIZARD ${PROJECT_BINARY_DIR}/vandrel-wizard.bmp)
# Drawn by the Windows build of the tool, under the build's emulator (Wine)
# when cross-building.
add_custom_command(
    OUTPUT ${VANDREL_WINDOWS_ICON} ${VANDREL_WINDOWS_WIZARD}
    COMMAND draw-icons --ico ${VANDREL_WINDOWS_ICON}
    COMMAND draw-icons --wizard ${VANDREL_WINDOWS_WIZARD}
    DEPENDS draw-icons
    COMMENT "Drawing the program's icon and the installer's picture for Windows"
    VERBATIM)
add_custom_target(vandrel-windows-icon DEPENDS ${VANDREL_WINDOWS_ICON} ${VANDREL_WINDOWS_WIZARD})

# The copyright line of our licence, for Properties, Details.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE VANDREL_COPYRIGHT REGEX "^Copyright" LIMIT_COUNT 1)

# Gives `target` (whose file is <name>.exe) the resources, with
# `description` as the file description Explorer shows.
function(vandrel_windows_resources target name description)
    set(vandrel_rc_name ${name})
    set(vandrel_rc_description ${description})
    set(vandrel_rc_copyright ${VANDREL_COPYRIGHT})
    set(vandrel_rc_icon ${VANDREL_WINDOWS_ICON})
    set(vandrel_rc_manifest ${PROJECT_BINARY_DIR}/${name}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in
                   ${vandrel_rc_manifest} @ONLY)
    set(rc ${PROJECT_BINARY_DIR}/${name}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
    set_source_files_properties(${rc} PROPERTIES
        OBJECT_DEPENDS "${VANDREL_WINDOWS_ICON};${vandrel_rc_manifest}")
    target_sources(${target} PRIVATE ${rc})
    add_dependencies(${target} vandrel-windows-icon)
endfunction()
