# Build-time step: finds where each registered function's row starts in the module's image
# source, so that the source locations recorded at load time lead a reader to that row.
#
# Inputs: SOURCE (absolute path of the file holding the function table), OUTPUT (header to
# write), and optionally NAMES_OUTPUT (a second header, for the command: the functions' names
# alone, as TREE01_MODULE_FUNCTIONS(NAME), one NAME("name") per row in the table's order). Every row of the table is a comment naming its function and then the row itself,
# such as /* pull-data */ ROW(PullData, "pull-data", ...); the rows found are the table, and
# the recorded position is the 0-based character offset of the comment, defined as
# TREE01_POS_<row> (a number) and TREE01_POS_<row>_TEXT (the same as a string literal).
cmake_minimum_required(VERSION 3.20)

file(READ "${SOURCE}" text)
if(text MATCHES "[^\t\n\r -~]")
    message(FATAL_ERROR "${SOURCE} must be plain ASCII: its byte offsets are recorded as character positions")
endif()

set(row_pattern "/\\* ([^ ]+) \\*/ +ROW\\(([A-Za-z0-9]+), \"([^\"]+)\"")
string(REGEX MATCHALL "${row_pattern}" rows "${text}")
if(NOT rows)
    message(FATAL_ERROR "no rows of the form /* name */ ROW(Row, \"name\", ...) in ${SOURCE}")
endif()

set(body "")
set(names "")
foreach(row IN LISTS rows)
    string(REGEX MATCH "${row_pattern}" row "${row}")
    set(marker "${CMAKE_MATCH_1}")
    set(macro "${CMAKE_MATCH_2}")
    if(NOT marker STREQUAL CMAKE_MATCH_3)
        message(FATAL_ERROR "the row of ${CMAKE_MATCH_3} in ${SOURCE} is marked /* ${marker} */")
    endif()
    string(FIND "${text}" "${row}" pos)
    string(APPEND body "#define TREE01_POS_${macro} ${pos}\n#define TREE01_POS_${macro}_TEXT \"${pos}\"\n")
    string(APPEND names " NAME(\"${marker}\")")
endforeach()

# The pathname appears once as a C string and once, in the data text, as a Lisp pathname
# literal inside a C string: escape for the Lisp reader first, then for the C compiler.
string(REPLACE "\\" "\\\\" lisp_path "${SOURCE}")
string(REPLACE "\"" "\\\"" lisp_path "${lisp_path}")
set(lisp_pathname "#P\"${lisp_path}\"")
string(REPLACE "\\" "\\\\" c_lisp_pathname "${lisp_pathname}")
string(REPLACE "\"" "\\\"" c_lisp_pathname "${c_lisp_pathname}")
string(REPLACE "\\" "\\\\" c_path "${SOURCE}")
string(REPLACE "\"" "\\\"" c_path "${c_path}")

set(header "/* Generated at build time from ${SOURCE}; do not edit. */\n")
string(APPEND header "#define TREE01_SOURCE_PATH \"${c_path}\"\n")
string(APPEND header "#define TREE01_SOURCE_PATHNAME \"${c_lisp_pathname}\"\n")
string(APPEND header "${body}")

set(names_header "/* Generated at build time from ${SOURCE}; do not edit. */\n")
string(APPEND names_header "#define TREE01_MODULE_FUNCTIONS(NAME)${names}\n")

# Rewrite only on change, so that an unchanged table does not rebuild the module.
function(write_if_changed path text)
    if(EXISTS "${path}")
        file(READ "${path}" old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE "${path}" "${text}")
endfunction()
write_if_changed("${OUTPUT}" "${header}")
if(NAMES_OUTPUT)
    write_if_changed("${NAMES_OUTPUT}" "${names_header}")
endif()
