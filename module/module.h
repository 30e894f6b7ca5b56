// What the module's parts share: the exported entry point, the code block the runtime loaded
// the module through, and the constants vector built from the module's data text. Both are
// written while loading and only read afterwards.
#pragma once

#include <ecl/ecl.h>

extern "C" __attribute__((visibility("default"))) void init_fas_CODE(cl_object flag);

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
