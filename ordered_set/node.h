// A tree node: a three-slot runtime vector holding an item (slot 0), the left subtree
// (slot 1) and the right subtree (slot 2); an empty subtree is NIL. Every accessor checks its
// slot against the vector's dimension, as safe runtime code does, and signals the runtime's
// index error if the vector is too short. Callers never pass NIL.
#pragma once

#include <ecl/ecl.h>

namespace tree01 {

enum NodeSlot : cl_index { kSlotItem = 0, kSlotLeft = 1, kSlotRight = 2 };

// A node is an ordinary simple general vector of three elements, but made in one block with
// its elements right after the header: the runtime's constructor allocates the elements apart,
// and every node visited would then cost two trips to memory instead of one. The block is
// collector memory that the collector scans, as the constructor's would be.
struct NodeBlock {
    ecl_vector header;
    cl_object slots[3];
};

inline cl_object make_node(cl_object item) {
    auto *block = static_cast<NodeBlock *>(ecl_alloc(sizeof(NodeBlock)));
    ecl_vector &vector = block->header;
    vector.t = t_vector;
    vector.m = 0;
    vector.elttype = ecl_aet_object;
    vector.flags = 0;
    vector.displaced = ECL_NIL;
    vector.dim = vector.fillp = 3;
    vector.self.t = block->slots;
    vector.offset = 0;
    block->slots[kSlotItem] = item;
    block->slots[kSlotLeft] = block->slots[kSlotRight] = ECL_NIL;
    return reinterpret_cast<cl_object>(block);
}

// Whether p has the make-up of a node. The walks through the key index and the checks of a
// set's state test what the index names before reading it as a node.
inline bool is_node(cl_object p) {
    return !ECL_IMMEDIATE(p) && p->d.t == t_vector && p->vector.dim == 3 &&
           p->vector.elttype == ecl_aet_object;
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
