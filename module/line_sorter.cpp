// The load-time line sorter. Every line read goes into one fresh set; then the set's minimum
// is removed and written until the set is empty. Lines are read from whatever stream
// *standard-input* names at each read and written to the current *standard-output*.
#include "module/line_sorter.h"

#include <ecl/ecl.h>

#include "base/constants_vector.h"
#include "base/runtime_symbols.h"
#include "ordered_set/set_object.h"

namespace tree01 {

void run_line_sorter() {
    const cl_env_ptr env = ecl_process_env();
    cl_object set = tree01_new();
    // End of file reads as a symbol, which is all the loop needs: it is not a string.
    const cl_object end_of_file = standard_symbol(kSymEof);
    for (;;) {
        cl_object input = ecl_symbol_value(standard_symbol(kSymStandardInput));
        cl_object line = cl_read_line(3, input, ECL_NIL, end_of_file);
        if (!ECL_STRINGP(line)) break;
        ecl_function_dispatch(env, set)(2, VV[kSlotInsert], line);
    }
    for (;;) {
        cl_object smallest = ecl_function_dispatch(env, set)(1, VV[kSlotDeleteMin]);
        if (Null(smallest)) break;
        cl_write_line(1, smallest);
    }
}

}  // namespace tree01
