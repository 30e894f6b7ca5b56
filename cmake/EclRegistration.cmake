# Registering the installed Lisp library with the system's ECL: two links, to the loader and
# to the system definition, in the runtime's SYS: directory, the one place where a bare
# (require :tree01) looks before ASDF is loaded. That directory is ECL's, outside the install
# prefix, so the links are made only when asked for (TREE01_ECL_REGISTER=ON) or, by default,
# when installing to /usr, where distribution packages put ECL's contributions.
#
# Included before any other install rule: the links are the install's first step, so that a
# directory the user may not write stops the install before anything else is in place.
include(GNUInstallDirs)

# A function, so that its working variables stay out of the directories added after it.
function(tree01_ecl_registration)
    # Measured from the runtime itself; resolved, since the links made there are relative.
    execute_process(
        COMMAND "${ECL_EXECUTABLE}" --norc --eval
                "(progn (princ (namestring (translate-logical-pathname \"SYS:\"))) (ext:quit 0))"
        INPUT_FILE /dev/null OUTPUT_VARIABLE system_dir RESULT_VARIABLE status
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT IS_DIRECTORY "${system_dir}")
        message(FATAL_ERROR "cannot find ECL's SYS: directory (ecl said '${system_dir}')")
    endif()
    file(REAL_PATH "${system_dir}" system_dir)
    set(TREE01_ECL_MODULE_DIR "${system_dir}" CACHE PATH
        "ECL's SYS: directory, where REQUIRE looks for modules; empty never to register there")
    set(TREE01_ECL_REGISTER AUTO CACHE STRING
        "Link the Lisp library into ECL's SYS: directory at install: AUTO (when the prefix is /usr), ON or OFF")
    set_property(CACHE TREE01_ECL_REGISTER PROPERTY STRINGS AUTO ON OFF)
    if(NOT TREE01_ECL_REGISTER MATCHES "^(AUTO|ON|OFF)$")
        message(FATAL_ERROR "TREE01_ECL_REGISTER is '${TREE01_ECL_REGISTER}'; it takes AUTO, ON or OFF")
    endif()

    # The library's directory as installed, without DESTDIR; the prefix is known only at
    # install time (`cmake --install --prefix`).
    set(library_dir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/tree01")
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
        set(library_dir "${CMAKE_INSTALL_LIBDIR}/tree01")
    endif()
    # The configured choice, unless the install is run as
    # `cmake -DTREE01_ECL_REGISTER=... -DCMAKE_INSTALL_PREFIX=... -P BUILD/cmake_install.cmake`.
    install(CODE "include(\"${PROJECT_SOURCE_DIR}/lisp/install_link.cmake\")
if(NOT DEFINED TREE01_ECL_REGISTER)
    set(TREE01_ECL_REGISTER \"${TREE01_ECL_REGISTER}\")
endif()
tree01_register_with_ecl(\"\${TREE01_ECL_REGISTER}\" \"${TREE01_ECL_MODULE_DIR}\" \"${library_dir}\")")
endfunction()
tree01_ecl_registration()
