# The Debian package: cpack turns this build's install rules into tree01_VERSION_ARCH.deb
# (scripts/package-deb.sh runs it), so everything installed is packaged and nothing else,
# with no list of files here. Included last, after every install rule.
include(GNUInstallDirs)

# A package built by the project itself is native: its changelog is the project's.
set(changelog "${PROJECT_SOURCE_DIR}/packaging/debian/changelog")
file(STRINGS "${changelog}" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^tree01 \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "${changelog} does not begin with an entry for version ${PROJECT_VERSION}: "
                        "'${changelog_head}'")
endif()
tree01_gzip("${changelog}" "${PROJECT_BINARY_DIR}/changelog.gz")
add_custom_target(package_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/changelog.gz")
install(FILES packaging/debian/copyright "${PROJECT_BINARY_DIR}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The module reads the runtime's symbol indices at build time and the links sit in the
# runtime's versioned directory, so the package depends on the very package and version of
# the ECL library this build linked.
find_program(TREE01_DPKG_QUERY dpkg-query)
set(runtime_package "")
if(TREE01_DPKG_QUERY)
    file(REAL_PATH "${ECL_LIBRARY}" runtime_library)
    execute_process(COMMAND "${TREE01_DPKG_QUERY}" --search "${runtime_library}"
                    OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
        set(runtime_package "${CMAKE_MATCH_1}")
        execute_process(COMMAND "${TREE01_DPKG_QUERY}" --showformat=\${Version} --show
                                "${runtime_package}${CMAKE_MATCH_2}"
                        OUTPUT_VARIABLE runtime_version OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
endif()
if(NOT runtime_package)
    # package-deb.sh says so when the package configuration is missing.
    message(STATUS "Debian package: not available, ${ECL_LIBRARY} belongs to no Debian package")
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tree01)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "tree01 maintainers <maintainers@tree01.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION lisp)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ordered sets for ECL in C++, and a sort -u that uses them")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tree01 is an extension module for ECL, the Embeddable Common Lisp, written by
hand in C++. Loaded with (require :tree01), it defines key comparisons and an
ordered set in common-lisp-user.
.
The command tree01-sort runs the module on files and pipes and writes what
LC_ALL=C sort -u writes: every distinct line once, in byte order. Inputs
bigger than memory are sorted in runs through temporary files.")
# The rest (the C library, the collector, libstdc++) as dpkg-shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${runtime_package} (= ${runtime_version})")
# (require :tree01) is ECL's; the command needs only the library.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ecl)
# Programs added later declare what they need at run time here.
get_property(extra_depends GLOBAL PROPERTY TREE01_PACKAGE_DEPENDS)
foreach(dependency IN LISTS extra_depends)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${dependency}")
endforeach()

# The directories the dynamic loader searches without being told, where a run path is noise.
set(TREE01_LOADER_DIRS ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES})
if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND TREE01_LOADER_DIRS "/lib/${CMAKE_LIBRARY_ARCHITECTURE}" "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
configure_file(cmake/package_binaries.cmake "${PROJECT_BINARY_DIR}/package_binaries.cmake" @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_BINARY_DIR}/package_binaries.cmake")
include(CPack)
