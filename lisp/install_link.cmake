# Install-time helper: makes a relative symbolic link, so that the link still resolves when
# the whole tree is staged under DESTDIR or moved together. Included from install(CODE).
#
# tree01_install_link(<link> <target> [<hint>]): both absolute paths as installed, without
# DESTDIR; the hint is added to the message when the link cannot be made.
function(tree01_install_link link target)
    get_filename_component(link_dir "${link}" DIRECTORY)
    file(RELATIVE_PATH relative "${link_dir}" "${target}")
    set(staged "$ENV{DESTDIR}${link}")
    message(STATUS "Installing: ${staged} -> ${relative}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${link_dir}")
    file(CREATE_LINK "${relative}" "${staged}" RESULT failure SYMBOLIC)
    if(failure)
        message(FATAL_ERROR "cannot make the link ${staged}: ${failure}. ${ARGN}")
    endif()
    # Without DESTDIR, as CMake lists the files it installs.
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
