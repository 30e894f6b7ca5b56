# tree01_path_from_bindir(<variable> <dir variable> <subpath>): how a program installed in
# CMAKE_INSTALL_BINDIR reaches <subpath> under the install directory named by <dir variable>
# (LIBDIR, DATADIR...): relative to the program's own directory when both lie under the
# prefix, so that `cmake --install --prefix` moves them together; otherwise the absolute path.
include(GNUInstallDirs)

function(tree01_path_from_bindir variable dir_variable subpath)
    set(dir "${CMAKE_INSTALL_${dir_variable}}")
    if(IS_ABSOLUTE "${dir}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
        set(${variable} "${CMAKE_INSTALL_FULL_${dir_variable}}/${subpath}" PARENT_SCOPE)
        return()
    endif()
    # Measured under a stand-in root: only the shape of the tree below the prefix matters.
    set(target "/prefix/${dir}/${subpath}")
    cmake_path(RELATIVE_PATH target BASE_DIRECTORY "/prefix/${CMAKE_INSTALL_BINDIR}"
               OUTPUT_VARIABLE relative)
    set(${variable} "${relative}" PARENT_SCOPE)
endfunction()
