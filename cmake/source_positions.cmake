# Build-time step: reads the module's function table, the one list of its functions, and
# writes what is derived from it: where each row starts in the image source, so that the
# source locations recorded at load time lead a reader to that row; the functions' names for
# the command; and the Lisp loader with each function's documentation string.
#
# Inputs: SOURCE (absolute path of the file holding the function table) and any of
#  - OUTPUT: the header of positions. The recorded position of a row is the 0-based character
#    offset of its comment, defined as TREE01_POS_<row> (a number) and TREE01_POS_<row>_TEXT
#    (the same as a string literal), beside the source's path as TREE01_SOURCE_PATH and as a
#    Lisp pathname, TREE01_SOURCE_PATHNAME;
#  - NAMES_OUTPUT: the header for the command, the functions' names alone, as
#    TREE01_MODULE_FUNCTIONS(NAME), one NAME("name") per row in the table's order;
#  - LISP_TEMPLATE and LISP_OUTPUT: the loader, LISP_TEMPLATE with @TREE01_DOCUMENTED_FUNCTIONS@
#    replaced by the rows' names, each followed by its documentation string as a Lisp string,
#    and @TREE01_IMAGE_SOURCE_RELATIVE@ by that variable's value.
# Every row of the table is a comment naming its function and then the row itself, such as
# /* pull-data */ ROW(PullData, "pull-data", pull_data, 1, "(x)", "Returns..." "..."): the row's
# name, the function's name, then what the table's macros read (names, numbers, literals
# without escapes), and last the documentation, one or more string literals whose only escapes
# are \n, \" and \\; the rows found are the table. The second fasl's table (set_reader/) has the
# same form.
# Each output is rewritten only when its text changes.
cmake_minimum_required(VERSION 3.20)

file(READ "${SOURCE}" text)
if(text MATCHES "[^\t\n\r -~]")
    message(FATAL_ERROR "${SOURCE} must be plain ASCII: its byte offsets are recorded as character positions")
endif()
# CMake's lists would split a match at a semicolon and join brackets across matches; the
# three stand in as control characters, which the check above keeps out of the source, one
# character for one so that the offsets stay the same, and are put back in the Lisp text.
# An escaped backslash of a documentation string stands in as a fourth.
string(ASCII 1 semicolon)
string(ASCII 2 open_bracket)
string(ASCII 3 close_bracket)
string(ASCII 4 backslash)
string(REPLACE ";" "${semicolon}" text "${text}")
string(REPLACE "[" "${open_bracket}" text "${text}")
string(REPLACE "]" "${close_bracket}" text "${text}")

set(literal "\"([^\"\\\\]|\\\\.)*\"")
set(between "[ \t\r\n\\\\]*")
# The arguments between the function's name and the documentation are names, numbers and
# literals without escapes (the lambda list); the documentation is the run of literals last.
set(argument "${between}(\"[^\"]*\"|[A-Za-z0-9_]+)${between},")
set(row_pattern "/\\* ([^ ]+) \\*/ +ROW\\(([A-Za-z0-9]+), \"([^\"]+)\",(${argument})*${between}((${literal}${between})+)\\)")
string(REGEX MATCHALL "${row_pattern}" rows "${text}")
if(NOT rows)
    message(FATAL_ERROR "no rows of the form /* name */ ROW(Row, \"name\", ..., \"documentation\") in ${SOURCE}")
endif()
# A row that starts as one but does not end in its documentation would be left out unseen.
string(REGEX MATCHALL "/\\* [^ ]+ \\*/ +ROW\\(" row_starts "${text}")
list(LENGTH rows row_count)
list(LENGTH row_starts start_count)
if(NOT row_count EQUAL start_count)
    message(FATAL_ERROR "${SOURCE} has ${start_count} rows, of which ${row_count} end in a documentation string")
endif()

set(body "")
set(names "")
set(documented "")
set(pair_separator "")
foreach(row IN LISTS rows)
    string(REGEX MATCH "${row_pattern}" row "${row}")
    set(marker "${CMAKE_MATCH_1}")
    set(macro "${CMAKE_MATCH_2}")
    set(doc_literals "${CMAKE_MATCH_6}")
    if(NOT marker STREQUAL CMAKE_MATCH_3)
        message(FATAL_ERROR "the row of ${CMAKE_MATCH_3} in ${SOURCE} is marked /* ${marker} */")
    endif()
    string(FIND "${text}" "${row}" pos)
    string(APPEND body "#define TREE01_POS_${macro} ${pos}\n#define TREE01_POS_${macro}_TEXT \"${pos}\"\n")
    string(APPEND names " NAME(\"${marker}\")")

    # The C literals joined.
    string(REGEX MATCHALL "${literal}" pieces "${doc_literals}")
    set(doc "")
    foreach(piece IN LISTS pieces)
        string(REGEX REPLACE "^\"(.*)\"$" "\\1" piece "${piece}")
        string(APPEND doc "${piece}")
    endforeach()
    # \\ and \" read the same in a Lisp string; \n becomes the line end. The escaped
    # backslashes stand aside first, so that the backslash of each escape left is its first.
    string(REPLACE "\\\\" "${backslash}" doc "${doc}")
    string(REGEX REPLACE "\\\\[n\"]" "" other_escapes "${doc}")
    if(other_escapes MATCHES "\\\\")
        message(FATAL_ERROR "the documentation of ${marker} in ${SOURCE} uses an escape other than \\n, \\\" and \\\\")
    endif()
    string(REPLACE "\\n" "\n" doc "${doc}")
    string(REPLACE "${backslash}" "\\\\" doc "${doc}")
    string(APPEND documented "${pair_separator}${marker}\n           \"${doc}\"")
    set(pair_separator "\n\n           ")
endforeach()
string(REPLACE "${semicolon}" ";" documented "${documented}")
string(REPLACE "${open_bracket}" "[" documented "${documented}")
string(REPLACE "${close_bracket}" "]" documented "${documented}")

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
if(OUTPUT)
    write_if_changed("${OUTPUT}" "${header}")
endif()
if(NAMES_OUTPUT)
    write_if_changed("${NAMES_OUTPUT}" "${names_header}")
endif()
if(LISP_OUTPUT)
    file(READ "${LISP_TEMPLATE}" lisp_template)
    set(TREE01_DOCUMENTED_FUNCTIONS "${documented}")
    string(CONFIGURE "${lisp_template}" lisp_text @ONLY)
    write_if_changed("${LISP_OUTPUT}" "${lisp_text}")
endif()
