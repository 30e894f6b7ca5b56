// The randomized tests' one comparison of trees: a set's tree against another set's, node for
// node with items compared by identity, and against the model (reference_set.h). The walks are
// loops over stacks in static storage and allocate nothing, so the collector cannot run while
// those stacks name nodes; what they find is left to the caller to print.
#pragma once

#include <ecl/ecl.h>

#include "tests/trees/reference_set.h"

namespace tree01::test {

// The first difference met: what it is, and the objects found there (OBJNULL where there is
// nothing to show). False when the trees agree.
struct TreeDifference {
    const char *what = nullptr;
    cl_object first = OBJNULL;
    cl_object second = OBJNULL;
    explicit operator bool() const { return what != nullptr; }
};

TreeDifference tree_difference(cl_object a, cl_object b);

TreeDifference model_difference(cl_object root, const ReferenceSet &model);

}  // namespace tree01::test
