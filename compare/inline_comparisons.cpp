// In-place versions of the standard comparisons, recognised by their C entry points so that a
// redefinition (which installs another function object) is always honoured.
#include "compare/inline_comparisons.h"

#include "base/runtime_symbols.h"
#include "compare/string_order.h"

namespace tree01 {

namespace {

cl_object boolean(bool value) {
    return value ? ECL_T : ECL_NIL;
}

// string< and string<= without bounds: the mismatch index if a is below b (or, for <=, equal),
// else NIL.
cl_object string_below(cl_object a, cl_object b, bool or_equal) {
    StringView x(a), y(b);
    cl_index i = mismatch(x, y);
    if (i < x.length && i < y.length) return x[i] < y[i] ? ecl_make_fixnum(i) : ECL_NIL;
    bool below = or_equal ? x.length <= y.length : x.length < y.length;
    return below ? ecl_make_fixnum(x.length) : ECL_NIL;
}

bool strings_equal(cl_object a, cl_object b) {
    StringView x(a), y(b);
    return x.length == y.length && mismatch(x, y) == x.length;
}

}  // namespace

bool compare_in_place(cl_object function, cl_object a, cl_object b, cl_object *result) {
    if (ecl_t_of(function) != t_cfun) return false;
    if (ECL_STRINGP(a) && ECL_STRINGP(b)) {
        if (is_runtime_function(function, cl_stringE)) {
            *result = boolean(strings_equal(a, b));
        } else if (is_runtime_function(function, cl_stringL)) {
            *result = string_below(a, b, false);
        } else if (is_runtime_function(function, cl_stringLE)) {
            *result = string_below(a, b, true);
        } else {
            return false;
        }
        return true;
    }
    if (ECL_FIXNUMP(a) && ECL_FIXNUMP(b)) {
        cl_fixnum x = ecl_fixnum(a), y = ecl_fixnum(b);
        if (is_runtime_function(function, cl_E)) {
            *result = boolean(x == y);
        } else if (is_runtime_function(function, cl_L)) {
            *result = boolean(x < y);
        } else if (is_runtime_function(function, cl_LE)) {
            *result = boolean(x <= y);
        } else {
            return false;
        }
        return true;
    }
    return false;
}

}  // namespace tree01
