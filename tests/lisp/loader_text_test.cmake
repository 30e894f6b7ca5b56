# The loader's text as the build writes it from a function table (cmake/source_positions.cmake):
# each row's name and its documentation as a Lisp string that reads back as the C literals
# say, whatever the characters CMake's lists split or join at; and a documentation string with
# an escape the Lisp string would read differently is refused, not written.
#
#   cmake -DGENERATOR=cmake/source_positions.cmake -DCASES=tests/lisp/loader_text
#         -DWORK=<scratch directory> -P tests/lisp/loader_text_test.cmake
cmake_minimum_required(VERSION 3.20)

file(MAKE_DIRECTORY "${WORK}")
file(REMOVE "${WORK}/loader.lisp")
execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CASES}/table.txt -DLISP_TEMPLATE=${CASES}/loader.lisp.in
            -DLISP_OUTPUT=${WORK}/loader.lisp -P ${GENERATOR}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the generator refused table.txt")
endif()
file(READ "${WORK}/loader.lisp" written)
file(READ "${CASES}/loader.lisp.expected" expected)
if(NOT written STREQUAL expected)
    message(FATAL_ERROR "the loader's text differs from loader.lisp.expected:\n${written}")
endif()

# \t would read as t in a Lisp string.
file(READ "${CASES}/table.txt" table)
string(REPLACE "One line." "One\\tline." table "${table}")
file(WRITE "${WORK}/bad_escape.txt" "${table}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${WORK}/bad_escape.txt -DLISP_TEMPLATE=${CASES}/loader.lisp.in
            -DLISP_OUTPUT=${WORK}/bad_escape.lisp -P ${GENERATOR}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE refusal)
if(status EQUAL 0 OR EXISTS "${WORK}/bad_escape.lisp")
    message(FATAL_ERROR "a documentation string with \\t was written")
endif()
if(NOT refusal MATCHES "second-one")
    message(FATAL_ERROR "the refusal does not name the row: ${refusal}")
endif()
