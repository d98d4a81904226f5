# What a program carries besides its code: the version its --version prints and, on Windows, a
# resource with its icon and its version as Explorer shows them (Properties, Details): the
# description (its .desktop file's Comment), product, company, the version text and a numeric file
# version that grows with every commit (major.minor.patch.commits).
#
# FUELBENCH_ICON_DIR names a folder with <program>.ico, drawn by the Linux build as the desktops'
# icons are (scripts/windows.sh makes it); without it the programs carry no icon.
set(FUELBENCH_ICON_DIR "" CACHE PATH "Folder with the programs' .ico files (the Windows build)")

function(fuelbench_program target)
    target_compile_definitions(${target} PRIVATE FUELBENCH_VERSION="${FUELBENCH_VERSION}")
    if(NOT WIN32)
        return()
    endif()
    file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/org.fuelbench.${target}.desktop description
         REGEX "^Comment=")
    string(REGEX REPLACE "^Comment=" "" FUELBENCH_RC_DESCRIPTION "${description}")
    set(FUELBENCH_RC_PROGRAM ${target})
    set(FUELBENCH_RC_ICON "")
    if(FUELBENCH_ICON_DIR AND EXISTS ${FUELBENCH_ICON_DIR}/${target}.ico)
        set(FUELBENCH_RC_ICON "1 ICON \"${FUELBENCH_ICON_DIR}/${target}.ico\"")
    elseif(FUELBENCH_ICON_DIR)
        message(FATAL_ERROR "${FUELBENCH_ICON_DIR}/${target}.ico is missing")
    endif()
    string(REPLACE "." "," FUELBENCH_RC_NUMBERS "${FUELBENCH_FILE_VERSION}")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/program.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
