// The module's code block and its constants vector, which every part of the module reads:
// the loader fills the vector from the module's data text (module/image.cpp) before any of
// the module's functions can run, and nothing writes it afterwards.
#pragma once

#include <ecl/ecl.h>

namespace tree01 {

// The runtime's code block of this module (set in the loader's first call).
extern cl_object Cblock;
// The constants vector, the code block's `data` (valid from the loader's second call).
extern cl_object *VV;

// Slots of VV. Slots 17 to 25 receive the function objects, in the order of the table.
enum ConstantSlot : int {
    kSlotPullDataName = 0,
    kSlotOpFuncName = 1,
    kSlotErrorLine = 2,  // the string "ERR: in op-func"
    kSlotTree01Name = 9,
    kSlotSpace = 10,  // the string " " written after each key of a listing
    kSlotShow = 11,
    kSlotInsert = 12,
    kSlotLookup = 13,
    kSlotClear = 14,
    kSlotDeleteMin = 15,
    kSlotFindMin = 16,
    kSlotFirstFunction = 17,
};
inline constexpr int kConstantCount = 26;
inline constexpr int kTemporaryCount = 21;

}  // namespace tree01
