// The condition a read signals when the set it reads changes under it: the class
// TREE01-EXT:SET-CHANGED-ERROR, a SIMPLE-ERROR whose format arguments are the set, and the
// guard each read keeps to find out.
#pragma once

#include <ecl/ecl.h>

#include "ordered_set/set_cells.h"

namespace tree01::reader {

// Defines the condition class (again, when the library is loaded again).
void define_set_changed_error();

// Signals SET-CHANGED-ERROR for set (the set object).
[[noreturn]] void signal_set_changed(cl_object set);

// Signals SET-CHANGED-ERROR once the set has changed since the guard was made. Reads check
// after every call that can run user code (a comparison, a function mapped over the items).
class ChangeGuard {
  public:
    ChangeGuard(cl_object set, const SetCells &cells)
        : set_(set), cells_(cells), changes_(cells.changes()) {}
    void check() const {
        if (ecl_unlikely(cells_.changes() != changes_)) signal_set_changed(set_);
    }
    const SetCells &cells() const { return cells_; }

  private:
    cl_object set_;
    SetCells cells_;
    cl_object changes_;
};

}  // namespace tree01::reader
