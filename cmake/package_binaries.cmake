# Run by cpack on the staged package (CPACK_PRE_BUILD_SCRIPTS), on every ELF file in it, as
# Debian's own packaging does: strips what the dynamic loader does not need (an ELF file
# installed as a plain file is not stripped by the install) with the compiler's notes, and
# drops the run path when it names only directories the loader searches anyway.
# The build links ECL's library directory as the run path, which matters where ECL lives
# elsewhere; in a Debian package it is the system's own, and Debian policy forbids it there.
cmake_policy(VERSION 3.20)
set(system_dirs "@TREE01_LOADER_DIRS@")
set(strip "@CMAKE_STRIP@")
find_program(chrpath chrpath)
find_program(readelf readelf)
if(NOT chrpath OR NOT readelf OR NOT strip)
    message(FATAL_ERROR "packaging needs chrpath, readelf and strip (Debian: chrpath, binutils)")
endif()

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        continue()
    endif()
    execute_process(COMMAND "${strip}" --strip-unneeded --remove-section=.comment
                            --remove-section=.note "${file}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "strip of ${file} failed")
    endif()
    execute_process(COMMAND "${readelf}" -d "${file}" OUTPUT_VARIABLE dynamic
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT dynamic MATCHES "Library (runpath|rpath): \\[([^]\n]*)\\]")
        continue()
    endif()
    string(REPLACE ":" ";" entries "${CMAKE_MATCH_2}")
    set(only_system_dirs TRUE)
    foreach(entry IN LISTS entries)
        if(entry AND NOT entry IN_LIST system_dirs)
            set(only_system_dirs FALSE)
        endif()
    endforeach()
    if(only_system_dirs)
        execute_process(COMMAND "${chrpath}" -d "${file}" OUTPUT_QUIET RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "chrpath -d ${file} failed")
        endif()
    endif()
endforeach()
