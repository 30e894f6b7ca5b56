// The library as the runtime's fasl loader sees it: the data text of its constants, and the
// entry point the loader calls twice. The first call makes the package TREE01-EXT, so that the
// loader can read the names in the data text; the second defines the condition class, the
// functions and the macro, with their lambda lists, documentation and source locations (the
// rows of the table in constants.h, measured at build time), and exports them. The library
// reads sets made by the module, which must be loaded first.
#include "base/constants_vector.h"
#include "base/data_text.h"
#include "base/function_entry.h"
#include "base/runtime_symbols.h"
#include "reader_source_positions.h"
#include "set_reader/change_guard.h"
#include "set_reader/constants.h"
#include "set_reader/library.h"
#include "set_reader/new_sets.h"
#include "set_reader/set_identity.h"

extern "C" __attribute__((visibility("default"))) void init_fas_CODE(cl_object flag);

namespace tree01 {

cl_object Cblock;
cl_object *VV;

namespace reader {
namespace {

enum FunctionRow : int {
#define TREE01_READER_ROW(row, name, entry, required, call, lambda_list, doc) kRow##row,
    TREE01_READER_FUNCTIONS(TREE01_READER_ROW)
#undef TREE01_READER_ROW
        kFunctionCount
};

// The constants, then as temporaries the lambda lists, one per function.
#define TREE01_CONSTANT_TEXT(slot, printed) printed " "
#define TREE01_NAME_TEXT(row, name, entry, required, call, lambda_list, doc) "tree01-ext::" name " "
#define TREE01_LAMBDA_LIST_TEXT(row, name, entry, required, call, lambda_list, doc) lambda_list " "
char data_text_chars[] = TREE01_SHARED_CONSTANTS(TREE01_CONSTANT_TEXT)
    TREE01_SET_MESSAGES_TEXT TREE01_READER_CONSTANTS(TREE01_CONSTANT_TEXT)
        TREE01_READER_FUNCTIONS(TREE01_NAME_TEXT) TREE01_READER_FUNCTIONS(TREE01_LAMBDA_LIST_TEXT);

ecl_base_string compiler_data_text1 = TREE01_DATA_TEXT_STRING(data_text_chars);
const cl_object compiler_data_text[] = {reinterpret_cast<cl_object>(&compiler_data_text1), nullptr};

struct FunctionRowData {
    int name_slot;
    void (*entry)();
    int required;
    RowCall call;
    const char *documentation;
    int source_position;
};

#define TREE01_FUNCTION_DATA(row, name, entry, required, call, lambda_list, doc)       \
    {kSlot##row##Name, reinterpret_cast<void (*)()>(lisp::entry), required, call, doc, \
     TREE01_POS_##row},
const FunctionRowData kFunctions[] = {TREE01_READER_FUNCTIONS(TREE01_FUNCTION_DATA)};

constexpr char kPackageName[] = "TREE01-EXT";

void make_package() {
    if (ecl_find_package(kPackageName) != ECL_NIL) return;
    cl_object lisp = ecl_find_package("COMMON-LISP");
    ecl_make_package(ecl_make_constant_base_string(kPackageName, -1), ECL_NIL, ecl_list1(lisp),
                     ECL_NIL);
}

cl_object function_of(const FunctionRowData &f, cl_object name) {
    if (f.call == kKeywords)
        return ecl_make_cfun_va(reinterpret_cast<cl_objectfn>(f.entry), name, Cblock, f.required);
    return ecl_make_cfun(reinterpret_cast<cl_objectfn_fixed>(f.entry), name, Cblock, f.required);
}

void define_functions() {
    const cl_env_ptr env = ecl_process_env();
    VV = Cblock->cblock.data;
    cl_object *lambda_lists = Cblock->cblock.temp_data;
    Cblock->cblock.data_text = reinterpret_cast<const cl_object *>(kDataTextTag);

    cl_object tree01 = VV[kSlotTree01];
    if (Null(cl_fboundp(tree01)) || !learn_set_code(ecl_fdefinition(tree01)))
        FEerror("TREE01-EXT reads sets made by tree01.fas, which must be loaded first.", 0);
    learn_set_maker(ecl_fdefinition(tree01));
    define_set_changed_error();

    cl_object package = ecl_find_package(kPackageName);
    cl_object set_documentation =
        ECL_SYM_FUN(_ecl_intern("SET-DOCUMENTATION", ecl_find_package("SYSTEM")));
    cl_object source_file = ecl_make_constant_base_string(TREE01_SOURCE_PATH, -1);
    cl_object source_pathname = cl_pathname(source_file);
    for (int row = 0; row < kFunctionCount; ++row) {
        const FunctionRowData &f = kFunctions[row];
        cl_object name = VV[f.name_slot];
        cl_object function = function_of(f, name);
        cl_object position = ecl_make_fixnum(f.source_position);
        ecl_set_function_source_file_info(function, source_file, position);
        cl_object definer = f.call == kMacro ? VV[kSlotDefmacro] : VV[kSlotDefun];
        ecl_function_dispatch(env, standard_symbol(kSymAnnotate))(
            4, name, standard_symbol(kSymLocation), cl_list(2, definer, name),
            ecl_cons(source_pathname, position));
        ecl_function_dispatch(env, standard_symbol(kSymAnnotate))(
            4, name, standard_symbol(kSymLambdaList), ECL_NIL, lambda_lists[row]);
        if (f.call == kMacro)
            si_fset(3, name, function, ECL_T);
        else
            ecl_cmp_defun(function);
        cl_funcall(4, set_documentation, name, VV[kSlotFunctionDocumentation],
                   ecl_make_constant_base_string(f.documentation, -1));
        cl_export2(name, package);
    }
    cl_export2(VV[kSlotSetChangedError], package);
}

}  // namespace
}  // namespace reader
}  // namespace tree01

extern "C" void init_fas_CODE(cl_object flag) {
    using namespace tree01;
    using namespace tree01::reader;
    if (flag != OBJNULL) {
        make_package();
        flag->cblock.data_size = kReaderConstantCount;
        flag->cblock.data_text = compiler_data_text;
        flag->cblock.temp_data_size = kFunctionCount;
        flag->cblock.cfuns_size = 0;
        flag->cblock.cfuns = nullptr;
        Cblock = flag;
        return;
    }
    define_functions();
}
