# Install-time helpers, included from install(CODE): relative symbolic links, so that a link
# still resolves when the whole tree is staged under DESTDIR or moved together, and the
# registration with the system's ECL, which links into the runtime's own directory.

# Makes the link to `target` at `link`, both absolute paths as installed (without DESTDIR),
# replacing what is there; `result` is empty on success, otherwise what went wrong.
function(tree01_make_relative_link link target result)
    get_filename_component(link_dir "${link}" DIRECTORY)
    file(RELATIVE_PATH relative "${link_dir}" "${target}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${link_dir}")
    file(CREATE_LINK "${relative}" "$ENV{DESTDIR}${link}" RESULT failure SYMBOLIC)
    if(failure STREQUAL "0")
        set(failure "")
    endif()
    set(${result} "${failure}" PARENT_SCOPE)
endfunction()

# tree01_install_link(<link> <target>): the link, listed in the install manifest as CMake
# lists the files it copies (without DESTDIR), or the install stops.
function(tree01_install_link link target)
    message(STATUS "Installing: $ENV{DESTDIR}${link} -> ${target}")
    tree01_make_relative_link("${link}" "${target}" failure)
    if(failure)
        message(FATAL_ERROR "cannot make the link $ENV{DESTDIR}${link}: ${failure}")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# tree01_register_with_ecl(<mode> <module dir> <library dir>): links tree01.lisp and
# tree01.asd of the library directory into ECL's module directory when `mode` is ON, or AUTO
# with the prefix /usr. Both links are first made under temporary names and renamed into
# place only once both exist, so a directory that refuses them leaves nothing behind, and the
# install stops there, before anything else of it is installed.
function(tree01_register_with_ecl mode module_dir library_dir)
    string(TOUPPER "${mode}" mode)
    cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}/")
    if(mode STREQUAL "OFF" OR (mode STREQUAL "AUTO" AND NOT prefix STREQUAL "/usr/"))
        message(STATUS "Not registering with ECL (TREE01_ECL_REGISTER=${mode}, prefix ${CMAKE_INSTALL_PREFIX}): "
                       "a bare (require :tree01) will not find this install; load it through ASDF")
        return()
    endif()
    if(NOT module_dir)
        if(mode STREQUAL "ON")
            message(FATAL_ERROR "cannot register with ECL: this build has no TREE01_ECL_MODULE_DIR")
        endif()
        message(STATUS "Not registering with ECL: this build has no TREE01_ECL_MODULE_DIR")
        return()
    endif()
    set(hint "To leave ECL's directory alone, configure with -DTREE01_ECL_REGISTER=OFF (or AUTO, which registers only for the prefix /usr) and load the library through ASDF.")
    set(made "")
    foreach(name tree01.lisp tree01.asd)
        tree01_make_relative_link("${module_dir}/${name}.new" "${library_dir}/${name}" failure)
        if(failure)
            foreach(partial IN LISTS made)
                file(REMOVE "$ENV{DESTDIR}${module_dir}/${partial}.new")
            endforeach()
            message(FATAL_ERROR "cannot register with ECL: cannot make the link "
                                "$ENV{DESTDIR}${module_dir}/${name}: ${failure}. ${hint}")
        endif()
        list(APPEND made "${name}")
    endforeach()
    foreach(name IN LISTS made)
        message(STATUS "Installing: $ENV{DESTDIR}${module_dir}/${name} -> ${library_dir}/${name}")
        file(RENAME "$ENV{DESTDIR}${module_dir}/${name}.new" "$ENV{DESTDIR}${module_dir}/${name}")
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${module_dir}/${name}")
    endforeach()
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
