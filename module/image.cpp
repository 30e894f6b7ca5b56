// The module as the runtime's fasl loader sees it: the data text from which the loader reads
// the constants, the table of the nine global functions, and the entry point that the loader
// calls twice, first to learn all this and then to install the functions and run the line
// sorter. The source locations recorded for the functions point at the rows of the table
// below; their positions are measured in this file at build time.
#include "base/constants_vector.h"
#include "base/function_entry.h"
#include "base/runtime_symbols.h"
#include "compare/compare.h"
#include "module/line_sorter.h"
#include "ordered_set/set_object.h"
#include "source_positions.h"

// The one symbol the image exports: the loader looks it up by this name.
extern "C" __attribute__((visibility("default"))) void init_fas_CODE(cl_object flag);

namespace tree01 {

cl_object Cblock;
cl_object *VV;

namespace {

// Printed forms of the 26 constants and then the 21 temporaries, one space apart. The reader
// interns every package-qualified name in common-lisp-user whatever the current package.
// clang-format off
char data_text_chars[] =
    // Constants: function names, the error line, the listing separator, the messages, and
    // nine placeholders that the loader replaces with the function objects.
    "common-lisp-user::pull-data common-lisp-user::op-func \"ERR: in op-func\" "
    "common-lisp-user::op< common-lisp-user::op= common-lisp-user::op<= common-lisp-user::opn= "
    "common-lisp-user::op> common-lisp-user::op>= common-lisp-user::tree01 \" \" "
    "common-lisp-user::show common-lisp-user::insert common-lisp-user::lookup "
    "common-lisp-user::clear common-lisp-user::delete-min common-lisp-user::find-min "
    "0 0 0 0 0 0 0 0 0 "
    // Temporaries: for each function its location key, its location, and its lambda list
    // unless an earlier one is shared. All locations share the pathname read at #1=.
    "(defun common-lisp-user::pull-data) (#1=" TREE01_SOURCE_PATHNAME " . " TREE01_POS_PULL_DATA_TEXT
    ") (common-lisp-user::x) "
    "(defun common-lisp-user::op-func) (#1# . " TREE01_POS_OP_FUNC_TEXT
    ") (common-lisp-user::func1 common-lisp-user::func2 common-lisp-user::a common-lisp-user::b) "
    "(defun common-lisp-user::op<) (#1# . " TREE01_POS_OP_LT_TEXT
    ") (common-lisp-user::a common-lisp-user::b) "
    "(defun common-lisp-user::op=) (#1# . " TREE01_POS_OP_EQ_TEXT ") "
    "(defun common-lisp-user::op<=) (#1# . " TREE01_POS_OP_LE_TEXT ") "
    "(defun common-lisp-user::opn=) (#1# . " TREE01_POS_OP_NE_TEXT ") "
    "(defun common-lisp-user::op>) (#1# . " TREE01_POS_OP_GT_TEXT ") "
    "(defun common-lisp-user::op>=) (#1# . " TREE01_POS_OP_GE_TEXT ") "
    "(defun common-lisp-user::tree01) (#1# . " TREE01_POS_TREE01_TEXT ")";
// clang-format on

// The data text as a runtime base string built into the image, so the loader can read it
// before the module has made any object of its own.
ecl_base_string compiler_data_text1 = {
    t_base_string,
    0,
    ecl_aet_bc,
    0,
    ECL_NIL,
    sizeof(data_text_chars) - 1,
    sizeof(data_text_chars) - 1,
    reinterpret_cast<ecl_base_char *>(data_text_chars),
};

const cl_object compiler_data_text[] = {reinterpret_cast<cl_object>(&compiler_data_text1), nullptr};

const char kTagText[] = "@EcLtAg:init_fas_CODE@";

// One row per global function: the loader makes a fixed-arity function object of `narg`
// arguments named by VV[block], records `file_position` in this file as its source, and
// stores it into VV[name]. Each row starts with a comment naming its function; the build
// records the position of that comment.
const ecl_cfunfixed compiler_cfuns[] = {
    // clang-format off
    /* pull-data */ {0, 0, 1, 0, ecl_make_fixnum(17), ecl_make_fixnum(0), TREE01_ENTRY(pull_data), nullptr, ECL_NIL, ecl_make_fixnum(TREE01_POS_PULL_DATA)},
    /* op-func */   {0, 0, 4, 0, ecl_make_fixnum(18), ecl_make_fixnum(1), TREE01_ENTRY(op_func), nullptr, ECL_NIL, ecl_make_fixnum(TREE01_POS_OP_FUNC)},
    /* op< */       {0, 0, 2, 0, ecl_make_fixnum(19), ecl_make_fixnum(3), TREE01_ENTRY(op_less), nullptr, ECL_NIL, ecl_make_fixnum(TREE01_POS_OP_LT)},
    /* op= */       {0, 0, 2, 0, ecl_make_fixnum(20), ecl_make_fixnum(4), TREE01_ENTRY(op_equal), nullptr, ECL_NIL, ecl_make_fixnum(TREE01_POS_OP_EQ)},
    /* op<= */      {0, 0, 2, 0, ecl_make_fixnum(21), ecl_make_fixnum(5), TREE01_ENTRY(op_less_equal), nullptr, ECL_NIL, ecl_make_fixnum(TREE01_POS_OP_LE)},
    /* opn= */      {0, 0, 2, 0, ecl_make_fixnum(22), ecl_make_fixnum(6), TREE01_ENTRY(op_not_equal), nullptr, ECL_NIL, ecl_make_fixnum(TREE01_POS_OP_NE)},
    /* op> */       {0, 0, 2, 0, ecl_make_fixnum(23), ecl_make_fixnum(7), TREE01_ENTRY(op_greater), nullptr, ECL_NIL, ecl_make_fixnum(TREE01_POS_OP_GT)},
    /* op>= */      {0, 0, 2, 0, ecl_make_fixnum(24), ecl_make_fixnum(8), TREE01_ENTRY(op_greater_equal), nullptr, ECL_NIL, ecl_make_fixnum(TREE01_POS_OP_GE)},
    /* tree01 */    {0, 0, 0, 0, ecl_make_fixnum(25), ecl_make_fixnum(9), TREE01_ENTRY(tree01_new), nullptr, ECL_NIL, ecl_make_fixnum(TREE01_POS_TREE01)},
    // clang-format on
};
constexpr int kFunctionCount = sizeof(compiler_cfuns) / sizeof(compiler_cfuns[0]);

// Where each function's annotations sit in the temporaries vector, in definition order.
// A lambda list slot of -1 records the empty lambda list.
struct Annotation {
    int location_key;
    int location;
    int lambda_list;
};
const Annotation kAnnotations[kFunctionCount] = {
    {0, 1, 2},   {3, 4, 5},   {6, 7, 8},   {9, 10, 8},   {11, 12, 8},
    {13, 14, 8}, {15, 16, 8}, {17, 18, 8}, {19, 20, -1},
};

void annotate(cl_env_ptr env, cl_object name, cl_object key, cl_object sub_key, cl_object value) {
    ecl_function_dispatch(env, standard_symbol(kSymAnnotate))(4, name, key, sub_key, value);
}

// Second call of the loader: record each function's source location and lambda list and
// define it globally, one after the other, then sort standard input.
void define_functions_and_run() {
    const cl_env_ptr env = ecl_process_env();
    VV = Cblock->cblock.data;
    cl_object *VVtemp = Cblock->cblock.temp_data;
    Cblock->cblock.data_text = reinterpret_cast<const cl_object *>(kTagText);

    for (int row = 0; row < kFunctionCount; ++row) {
        const ecl_cfunfixed &cfun = compiler_cfuns[row];
        const Annotation &notes = kAnnotations[row];
        cl_object name = VV[ecl_fixnum(cfun.block)];
        annotate(env, name, standard_symbol(kSymLocation), VVtemp[notes.location_key],
                 VVtemp[notes.location]);
        annotate(env, name, standard_symbol(kSymLambdaList), ECL_NIL,
                 notes.lambda_list < 0 ? ECL_NIL : VVtemp[notes.lambda_list]);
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
