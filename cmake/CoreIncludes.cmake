# Keeps the core library free of widgets: the build fails when a core file
# includes a header of Qt Widgets or Qt GUI, a generated form, or a header of
# the widget folders, and configuring fails when the core links either
# module.

set(VANDREL_CORE_INCLUDE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_core_includes.cmake)

function(vandrel_check_core_includes target)
    set(sources ${ARGN})
    list(TRANSFORM sources PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
    set(forbidden_dirs)
    foreach(module Qt6::Widgets Qt6::Gui)
        get_target_property(dirs ${module} INTERFACE_INCLUDE_DIRECTORIES)
        # The first folder is the module's own; the second is Qt's root.
        list(GET dirs 0 module_dir)
        list(APPEND forbidden_dirs ${module_dir})
    endforeach()
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_includes.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND}
            "-DSOURCES=${sources}"
            "-DFORBIDDEN_DIRS=${forbidden_dirs}"
            -DSTAMP=${stamp}
            -P ${VANDREL_CORE_INCLUDE_SCRIPT}
        DEPENDS ${sources} ${VANDREL_CORE_INCLUDE_SCRIPT}
        COMMENT "Checking that ${target} includes no widget header"
        VERBATIM)
    add_custom_target(${target}_includes DEPENDS ${stamp})
    add_dependencies(${target} ${target}_includes)
    # Checked once every target is defined, so later links count too.
    cmake_language(EVAL CODE "
        cmake_language(DEFER CALL vandrel_check_core_links ${target})")
endfunction()

function(_vandrel_collect_links target out)
    set(seen ${${out}})
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(libs ${target} ${property})
        if(NOT libs)
            continue()
        endif()
        foreach(lib IN LISTS libs)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
            if(lib IN_LIST seen OR NOT TARGET ${lib})
                continue()
            endif()
            list(APPEND seen ${lib})
            _vandrel_collect_links(${lib} seen)
        endforeach()
    endforeach()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(vandrel_check_core_links target)
    set(links)
    _vandrel_collect_links(${target} links)
    foreach(lib IN LISTS links)
        if(lib MATCHES "^Qt6::(Widgets|Gui)")
            message(FATAL_ERROR "${target} must not link ${lib}: the core knows no widgets")
        endif()
    endforeach()
endfunction()
