// The data text from which a fasl's loader reads its constants, as a runtime base string built
// into the image (the loader reads it before the image has made any object of its own), and
// the tag the image leaves in its code block in its place once it has been read. Shared by the
// module's image and the set reader's.
#pragma once

#include <ecl/ecl.h>

// A constant ecl_base_string over a char array holding the printed forms.
#define TREE01_DATA_TEXT_STRING(chars)                                                  \
    {                                                                                   \
        t_base_string, 0, ecl_aet_bc, 0, ECL_NIL, sizeof(chars) - 1, sizeof(chars) - 1, \
            reinterpret_cast<ecl_base_char *>(chars)                                    \
    }

namespace tree01 {

inline constexpr char kDataTextTag[] = "@EcLtAg:init_fas_CODE@";

}  // namespace tree01
