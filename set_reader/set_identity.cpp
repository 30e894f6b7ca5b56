// See set_identity.h.
#include "set_reader/set_identity.h"

#include <cstdint>

namespace tree01::reader {

namespace {

// What every set of the learned build shares: where its code lies from its copy's entry point
// and how many constants that copy has. Not a runtime object: numbers about the module's code.
struct SetCode {
    std::intptr_t offset = 0;
    int constants = -1;
};
SetCode learned;

// The copy of the module that made a closure, if the runtime loaded it from a file.
bool code_of(cl_object closure, std::intptr_t *offset, int *constants) {
    if (ecl_t_of(closure) != t_cclosure) return false;
    cl_object block = closure->cclosure.block;
    if (ECL_IMMEDIATE(block) || block == OBJNULL || ecl_t_of(block) != t_codeblock ||
        block->cblock.entry == nullptr)
        return false;
    *offset = reinterpret_cast<std::intptr_t>(closure->cclosure.entry) -
              reinterpret_cast<std::intptr_t>(block->cblock.entry);
    *constants = block->cblock.data_size;
    return true;
}

// Whether a closure's environment has the shape of a set's cells (ordered_set/set_cells.h):
// a chain of five conses, the last holding the count of changes, a fixnum.
bool has_set_cells(cl_object closure) {
    cl_object cell = closure->cclosure.env;
    for (int i = 0; i < 4; ++i, cell = ECL_CONS_CDR(cell))
        if (!ECL_CONSP(cell)) return false;
    return ECL_CONSP(cell) && ECL_FIXNUMP(ECL_CONS_CAR(cell));
}

}  // namespace

bool learn_set_code(cl_object tree01_function) {
    if (ecl_t_of(tree01_function) != t_cfunfixed) return false;
    cl_object set = cl_funcall(1, tree01_function);
    SetCode code;
    if (!code_of(set, &code.offset, &code.constants) ||
        set->cclosure.block != tree01_function->cfunfixed.block || !has_set_cells(set))
        return false;
    learned = code;
    return true;
}

bool is_set(cl_object object) {
    std::intptr_t offset;
    int constants;
    return learned.constants >= 0 && code_of(object, &offset, &constants) &&
           offset == learned.offset && constants == learned.constants && has_set_cells(object);
}

}  // namespace tree01::reader
