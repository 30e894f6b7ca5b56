// pull-data, op-func and the six comparison operators. The operators reach op-func directly
// rather than through its global name, while the standard comparison functions they pass
// (string<, <, ...) are read from their symbols at every call, so only a redefinition of
// those is ever seen here.
#include "compare/compare.h"

#include "base/constants_vector.h"
#include "base/runtime_symbols.h"
#include "compare/inline_comparisons.h"

namespace tree01 {

cl_object pull_data(cl_object x) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, x);
    ecl_return1(env, key_of(x));
}

cl_object op_func(cl_object func1, cl_object func2, cl_object a, cl_object b) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, a);
    a = key_of(a);
    b = key_of(b);
    cl_object function;
    if (ECL_STRINGP(a))
        function = func1;
    else if (ecl_numberp(a))
        function = func2;
    else
        // Only the first key chooses the comparison: anything else is reported, not
        // signalled, and the line written (a true value) is the result.
        return cl_write_line(1, VV[kSlotErrorLine]);
    // The commonest comparisons are computed in place, with the value the call would return.
    cl_object result;
    if (compare_in_place(function, a, b, &result)) ecl_return1(env, result);
    return ecl_function_dispatch(env, function)(2, a, b);
}

namespace {

// The six operators differ only in the pair of standard functions they hand to op_func and in
// whether they negate its result.
template <int StringFunction, int NumberFunction, bool Negate>
cl_object compare_by_key(cl_object a, cl_object b) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, a);
    cl_object result =
        op_func(standard_function(StringFunction), standard_function(NumberFunction), a, b);
    if (!Negate) return result;
    ecl_return1(env, Null(result) ? ECL_T : ECL_NIL);
}

}  // namespace

cl_object op_less(cl_object a, cl_object b) {
    return compare_by_key<kSymStringLess, kSymLess, false>(a, b);
}
cl_object op_equal(cl_object a, cl_object b) {
    return compare_by_key<kSymStringEqual, kSymEqual, false>(a, b);
}
cl_object op_less_equal(cl_object a, cl_object b) {
    return compare_by_key<kSymStringLessEqual, kSymLessEqual, false>(a, b);
}
cl_object op_not_equal(cl_object a, cl_object b) {
    return compare_by_key<kSymStringEqual, kSymEqual, true>(a, b);
}
cl_object op_greater(cl_object a, cl_object b) {
    return compare_by_key<kSymStringLessEqual, kSymLessEqual, true>(a, b);
}
cl_object op_greater_equal(cl_object a, cl_object b) {
    return compare_by_key<kSymStringLess, kSymLess, true>(a, b);
}

}  // namespace tree01
