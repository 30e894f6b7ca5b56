// What the model (tests/trees/reference_set.h) expects of a message to a set, and whether a
// call's report meets it. An expectation is worked out before the call and applied to the model at
// once.
#pragma once

#include <ecl/ecl.h>

#include "tests/fuzz/fuzz_session.h"
#include "tests/trees/reference_set.h"

namespace tree01::fuzz {

using test::item_key;
using test::ReferenceSet;

struct Expectation {
    bool known = false;      // false: the model cannot tell (and stays as it was)
    bool condition = false;  // a condition and no change, for a call without arguments
    cl_object value = ECL_NIL;
    cl_object output = OBJNULL;  // OBJNULL: nothing written
};

// The message is OBJNULL for a call without arguments; with_item false for a call with the
// message alone. standard_order: the comparisons order keys as the standard ones do.
Expectation expect(ReferenceSet &model, bool standard_order, cl_object message, bool with_item,
                   cl_object item);

// Whether the report meets a known expectation, an answer of exactly one value; if not, says
// how into out.
bool meets(const Expectation &e, const Report &report, char *out, int size);

}  // namespace tree01::fuzz
