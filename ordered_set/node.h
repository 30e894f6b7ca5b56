// A tree node: a three-slot runtime vector holding an item (slot 0), the left subtree
// (slot 1) and the right subtree (slot 2); an empty subtree is NIL. Every accessor checks its
// slot against the vector's dimension, as safe runtime code does, and signals the runtime's
// index error if the vector is too short. Callers never pass NIL.
#pragma once

#include <ecl/ecl.h>

namespace tree01 {

enum NodeSlot : cl_index { kSlotItem = 0, kSlotLeft = 1, kSlotRight = 2 };

inline cl_object make_node(cl_object item) {
    return cl_vector(3, item, ECL_NIL, ECL_NIL);
}

inline void check_node_slot(cl_object p, cl_index slot) {
    if (ecl_unlikely(slot >= p->vector.dim))
        FEwrong_index(ECL_NIL, p, -1, ecl_make_fixnum(slot), p->vector.dim);
}

// Nodes are general vectors, whose unchecked element access is a plain load or store.
inline cl_object node_slot(cl_object p, cl_index slot) {
    check_node_slot(p, slot);
    return p->vector.self.t[slot];
}

inline void set_node_slot(cl_object p, cl_index slot, cl_object value) {
    check_node_slot(p, slot);
    p->vector.self.t[slot] = value;
}

inline cl_object get_k(cl_object p) {
    return node_slot(p, kSlotItem);
}
inline cl_object get_l(cl_object p) {
    return node_slot(p, kSlotLeft);
}
inline cl_object get_r(cl_object p) {
    return node_slot(p, kSlotRight);
}
inline void setf_k(cl_object p, cl_object x) {
    set_node_slot(p, kSlotItem, x);
}
inline void setf_l(cl_object p, cl_object q) {
    set_node_slot(p, kSlotLeft, q);
}
inline void setf_r(cl_object p, cl_object q) {
    set_node_slot(p, kSlotRight, q);
}

}  // namespace tree01
