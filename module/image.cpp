// The module as the runtime's fasl loader sees it: the data text from which the loader reads
// the constants, the table of the nine global functions, and the entry point that the loader
// calls twice, first to learn all this and then to install the functions and run the line
// sorter. The source locations recorded for the functions point at the rows of the table
// below; their positions are measured in this file at build time.
#include "base/constants_vector.h"
#include "base/data_text.h"
#include "base/function_entry.h"
#include "base/runtime_symbols.h"
#include "compare/compare.h"
#include "module/line_sorter.h"
#include "ordered_set/set_messages.h"
#include "ordered_set/set_object.h"
#include "source_positions.h"

// The one symbol the image exports: the loader looks it up by this name.
extern "C" __attribute__((visibility("default"))) void init_fas_CODE(cl_object flag);

namespace tree01 {

cl_object Cblock;
cl_object *VV;

namespace {

// The nine global functions, one row each: the row's name in the code, the function's name,
// its C entry, its fixed number of arguments, its lambda list as the data text prints it
// (op< labels its list #2= and the five operators after it share that list) and its
// documentation string. Each row starts with a comment naming its function; the build records
// the position of that comment as the function's source location, and writes the names and
// documentation strings into the Lisp loader (lisp/tree01.lisp.in), which gives each function
// its string: the module itself leaves them alone, so that loading it as a filter costs
// nothing more. cmake/source_positions.cmake finds the rows by their ROW; a documentation
// string is one or more string literals, with \n, \" and \\ as their only escapes.
// clang-format off
#define TREE01_FUNCTIONS(ROW)                                                                        \
    /* pull-data */ ROW(PullData, "pull-data", pull_data, 1, "(common-lisp-user::x)",                \
        "Returns the key of X: its first element if X is a list (NIL for NIL),\n"                    \
        "otherwise X itself. Sets and the comparisons order items by this key.")                     \
    /* op-func */   ROW(OpFunc, "op-func", op_func, 4,                                               \
        "(common-lisp-user::func1 common-lisp-user::func2 common-lisp-user::a common-lisp-user::b)", \
        "Compares the keys of A and B (see PULL-DATA): calls FUNC1 on them when\n"                   \
        "A's key is a string, FUNC2 when it is a number, and returns what that call\n"               \
        "returns. Any other key of A writes the line \"ERR: in op-func\" to\n"                       \
        "*STANDARD-OUTPUT* and returns that string. Only A's key chooses; B's key is\n"              \
        "passed on as it is, so a mismatch is the comparison's own error.")                          \
    /* op< */       ROW(OpLess, "op<", op_less, 2, "#2=(common-lisp-user::a common-lisp-user::b)",   \
        "Whether A's key is below B's: STRING< on a string key (a mismatch\n"                        \
        "index or NIL), < on a number. Any other key of A: the line of OP-FUNC, and true.")          \
    /* op= */       ROW(OpEqual, "op=", op_equal, 2, "#2#",                                          \
        "Whether A's key equals B's: STRING= on a string key, = on a number.\n"                      \
        "Any other key of A: the line of OP-FUNC, and true.")                                        \
    /* op<= */      ROW(OpLessEqual, "op<=", op_less_equal, 2, "#2#",                                \
        "Whether A's key is at most B's: STRING<= on a string key (a mismatch\n"                     \
        "index or NIL), <= on a number. Any other key of A: the line of OP-FUNC, and\n"              \
        "true.")                                                                                     \
    /* opn= */      ROW(OpNotEqual, "opn=", op_not_equal, 2, "#2#",                                  \
        "T when OP= of A and B is false, else NIL (so NIL after the\n"                               \
        "\"ERR: in op-func\" line of OP-FUNC).")                                                     \
    /* op> */       ROW(OpGreater, "op>", op_greater, 2, "#2#",                                      \
        "T when OP<= of A and B is false, else NIL: whether A's key is above\n"                      \
        "B's (NIL after the \"ERR: in op-func\" line of OP-FUNC).")                                  \
    /* op>= */      ROW(OpGreaterEqual, "op>=", op_greater_equal, 2, "#2#",                          \
        "T when OP< of A and B is false, else NIL: whether A's key is at least\n"                    \
        "B's (NIL after the \"ERR: in op-func\" line of OP-FUNC).")                                  \
    /* tree01 */    ROW(Tree01, "tree01", tree01_new, 0, "()",                                       \
        "Returns a new, empty ordered set: a function of a message and, for\n"                       \
        "INSERT, LOOKUP and DELETE, an item. Items are ordered by their keys (see\n"                 \
        "PULL-DATA) with OP= and OP<, and no two equal keys are stored.\n"                           \
        "\n"                                                                                         \
        "  (funcall set 'insert item)  T if ITEM was added, NIL if an equal one is stored\n"         \
        "  (funcall set 'lookup item)  the stored item equal to ITEM, or NIL\n"                      \
        "  (funcall set 'delete item)  the stored item removed, or NIL\n"                            \
        "  (funcall set 'count)        how many items are stored\n"                                  \
        "  (funcall set 'find-min)     the smallest item, or NIL\n"                                  \
        "  (funcall set 'delete-min)   removes the smallest item and returns it, or NIL\n"           \
        "  (funcall set 'show)         writes the keys in order, each followed by a space\n"         \
        "  (funcall set 'clear)        removes every item\n"                                         \
        "\n"                                                                                         \
        "SHOW, INSERT, LOOKUP, CLEAR, DELETE-MIN and FIND-MIN are symbols of\n"                      \
        "COMMON-LISP-USER: from another package write CL-USER::INSERT and so on.\n"                  \
        "COUNT and DELETE are the COMMON-LISP symbols. Any other message, such as\n"                 \
        "an INSERT interned in another package, answers NIL and does nothing.\n"                     \
        "Different sets are independent; one set must not be used by two threads\n"                  \
        "at once.")
// clang-format on

// clang-format off
enum FunctionRow : int {
#define TREE01_ROW_ENUM(row, name, entry, arity, lambda_list, doc) kRow##row,
    TREE01_FUNCTIONS(TREE01_ROW_ENUM)
#undef TREE01_ROW_ENUM
    kFunctionCount
};
// clang-format on

// The constants vector: the shared constants (base/constants_vector.h), the set's own message
// symbols (ordered_set/set_messages.h), each function's name,
// then one slot per function that the loader fills with the function object. The temporaries:
// the source pathname, then for each function its location key, location and lambda list.
constexpr int kFirstNameSlot = kMessageSlotsEnd;
constexpr int kFirstFunctionSlot = kFirstNameSlot + kFunctionCount;
constexpr int kConstantCount = kFirstFunctionSlot + kFunctionCount;
constexpr int kTemporariesPerFunction = 3;
constexpr int kTemporaryCount = 1 + kTemporariesPerFunction * kFunctionCount;

// The printed forms of the constants and then of the temporaries, one space apart. All
// locations share the pathname read at #1=.
#define TREE01_CONSTANT_TEXT(slot, printed) printed " "
#define TREE01_NAME_TEXT(row, name, entry, arity, lambda_list, doc) "common-lisp-user::" name " "
#define TREE01_PLACEHOLDER_TEXT(row, name, entry, arity, lambda_list, doc) "0 "
#define TREE01_ANNOTATION_TEXT(row, name, entry, arity, lambda_list, doc) \
    "(defun common-lisp-user::" name ") (#1# . " TREE01_POS_##row##_TEXT ") " lambda_list " "
#define TREE01_DATA_TEXT                          \
    TREE01_SHARED_CONSTANTS(TREE01_CONSTANT_TEXT) \
    TREE01_SET_MESSAGES_TEXT                      \
    TREE01_FUNCTIONS(TREE01_NAME_TEXT)            \
    TREE01_FUNCTIONS(TREE01_PLACEHOLDER_TEXT)     \
    "#1=" TREE01_SOURCE_PATHNAME " " TREE01_FUNCTIONS(TREE01_ANNOTATION_TEXT)

char data_text_chars[] = TREE01_DATA_TEXT;

// The number of printed objects in a data text: strings and lists count as one each.
constexpr int printed_objects(const char *text) {
    int objects = 0;
    for (const char *p = text; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        ++objects;
        for (int depth = 0; *p != '\0' && (depth > 0 || *p != ' '); ++p) {
            if (*p == '"') {
                for (++p; *p != '\0' && *p != '"'; ++p)
                    if (*p == '\\' && p[1] != '\0') ++p;
            } else if (*p == '(') {
                ++depth;
            } else if (*p == ')') {
                --depth;
            }
            if (*p == '\0') break;
        }
    }
    return objects;
}
static_assert(printed_objects(TREE01_DATA_TEXT) == kConstantCount + kTemporaryCount,
              "the data text must print exactly the constants and the temporaries");

// The data text as a runtime base string built into the image, so the loader can read it
// before the module has made any object of its own.
ecl_base_string compiler_data_text1 = TREE01_DATA_TEXT_STRING(data_text_chars);

const cl_object compiler_data_text[] = {reinterpret_cast<cl_object>(&compiler_data_text1), nullptr};

// The function table the loader reads: for each row a fixed-arity function object of `narg`
// arguments named by VV[block], with `file_position` in this file as its source, to be
// stored into VV[name].
// clang-format off
#define TREE01_CFUN(row, name, entry, arity, lambda_list, doc)                                     \
    {0, 0, arity, 0, ecl_make_fixnum(kFirstFunctionSlot + kRow##row),                         \
     ecl_make_fixnum(kFirstNameSlot + kRow##row), TREE01_ENTRY(entry), nullptr, ECL_NIL,     \
     ecl_make_fixnum(TREE01_POS_##row)},
// clang-format on
const ecl_cfunfixed compiler_cfuns[] = {TREE01_FUNCTIONS(TREE01_CFUN)};
static_assert(sizeof(compiler_cfuns) / sizeof(compiler_cfuns[0]) == kFunctionCount);

void annotate(cl_env_ptr env, cl_object name, cl_object key, cl_object sub_key, cl_object value) {
    ecl_function_dispatch(env, standard_symbol(kSymAnnotate))(4, name, key, sub_key, value);
}

// Second call of the loader: record each function's source location and lambda list and
// define it globally, one after the other, then sort standard input.
void define_functions_and_run() {
    const cl_env_ptr env = ecl_process_env();
    VV = Cblock->cblock.data;
    cl_object *VVtemp = Cblock->cblock.temp_data;
    Cblock->cblock.data_text = reinterpret_cast<const cl_object *>(kDataTextTag);

    for (int row = 0; row < kFunctionCount; ++row) {
        const ecl_cfunfixed &cfun = compiler_cfuns[row];
        const cl_object *notes = VVtemp + 1 + kTemporariesPerFunction * row;
        cl_object name = VV[ecl_fixnum(cfun.block)];
        annotate(env, name, standard_symbol(kSymLocation), notes[0], notes[1]);
        annotate(env, name, standard_symbol(kSymLambdaList), ECL_NIL, notes[2]);
        ecl_cmp_defun(VV[ecl_fixnum(cfun.name)]);
    }
    run_line_sorter();
}

}  // namespace
}  // namespace tree01

extern "C" void init_fas_CODE(cl_object flag) {
    using namespace tree01;
    if (flag != OBJNULL) {
        // First call: describe the module to the loader and return at once.
        flag->cblock.data_size = kConstantCount;
        flag->cblock.data_text = compiler_data_text;
        flag->cblock.temp_data_size = kTemporaryCount;
        flag->cblock.cfuns_size = kFunctionCount;
        flag->cblock.cfuns = compiler_cfuns;
        Cblock = flag;
        flag->cblock.source = ecl_make_constant_base_string(TREE01_SOURCE_PATH, -1);
        return;
    }
    define_functions_and_run();
}
