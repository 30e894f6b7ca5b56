# Build-time step: finds where each registered function's row starts in the module's image
# source, so that the source locations recorded at load time lead a reader to that row.
#
# Inputs: SOURCE (absolute path of the file holding the function table), OUTPUT (header to
# write). Every row of the table begins with a comment naming its function, such as
# "/* pull-data */"; the recorded position is the 0-based character offset of that comment.
cmake_minimum_required(VERSION 3.20)

file(READ "${SOURCE}" text)
if(text MATCHES "[^\t\n\r -~]")
    message(FATAL_ERROR "${SOURCE} must be plain ASCII: its byte offsets are recorded as character positions")
endif()

set(functions pull-data op-func op< op= op<= opn= op> op>= tree01)
set(macros PULL_DATA OP_FUNC OP_LT OP_EQ OP_LE OP_NE OP_GT OP_GE TREE01)

set(body "")
foreach(fn macro IN ZIP_LISTS functions macros)
    string(FIND "${text}" "/* ${fn} */" pos)
    if(pos EQUAL -1)
        message(FATAL_ERROR "no row marked /* ${fn} */ in ${SOURCE}")
    endif()
    string(APPEND body "#define TREE01_POS_${macro} ${pos}\n#define TREE01_POS_${macro}_TEXT \"${pos}\"\n")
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

# Rewrite only on change, so that an unchanged table does not rebuild the module.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
    if(old STREQUAL header)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${header}")
