# Locates the ECL runtime through ecl-config and defines the imported target Ecl::ecl.
find_program(ECL_CONFIG ecl-config REQUIRED)
find_program(ECL_EXECUTABLE ecl REQUIRED)
execute_process(COMMAND ${ECL_CONFIG} --cflags OUTPUT_VARIABLE ECL_CFLAGS OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${ECL_CONFIG} --libs OUTPUT_VARIABLE ECL_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(ECL_CFLAGS UNIX_COMMAND "${ECL_CFLAGS}")
separate_arguments(ECL_LIBS UNIX_COMMAND "${ECL_LIBS}")

set(ECL_INCLUDE_DIRS "")
set(ECL_DEFINITIONS "")
foreach(flag IN LISTS ECL_CFLAGS)
    if(flag MATCHES "^-I(.+)")
        list(APPEND ECL_INCLUDE_DIRS "${CMAKE_MATCH_1}")
    elseif(flag MATCHES "^-D(.+)")
        list(APPEND ECL_DEFINITIONS "${CMAKE_MATCH_1}")
    endif()
endforeach()
set(ECL_LIBRARY_DIRS "")
foreach(flag IN LISTS ECL_LIBS)
    if(flag MATCHES "^-L(.+)")
        list(APPEND ECL_LIBRARY_DIRS "${CMAKE_MATCH_1}")
    endif()
endforeach()
find_library(ECL_LIBRARY ecl HINTS ${ECL_LIBRARY_DIRS} REQUIRED)
get_filename_component(ECL_LIBRARY_DIR "${ECL_LIBRARY}" DIRECTORY)

add_library(Ecl::ecl INTERFACE IMPORTED)
set_target_properties(Ecl::ecl PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ECL_INCLUDE_DIRS}"
    INTERFACE_COMPILE_DEFINITIONS "${ECL_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "${ECL_LIBRARY}")
message(STATUS "ECL: ${ECL_EXECUTABLE}, library ${ECL_LIBRARY}")
