// The set walks, written as loops. Where the recursive formulation rewrites a child link on
// its way back up (insertion, deletion) or resumes a node after its left subtree (listing),
// the loop replays the same writes and resumptions, in the same order, from its PathStack.
#include "ordered_set/set_algorithms.h"

#include "compare/compare.h"
#include "module/module.h"
#include "ordered_set/node.h"
#include "ordered_set/path_stack.h"

namespace tree01 {

namespace {

bool equals(cl_object x, cl_object stored) {
    return !Null(op_equal(x, stored));
}
bool below(cl_object x, cl_object stored) {
    return !Null(op_less(x, stored));
}

void set_child(cl_object p, Side side, cl_object subtree) {
    if (side == Side::kLeft)
        setf_l(p, subtree);
    else
        setf_r(p, subtree);
}

// Links each node of the path to the subtree returned from below it, innermost first, and
// returns the top of the path (or `subtree` itself when the path is empty).
cl_object relink_path(PathStack &path, cl_object subtree) {
    while (!path.empty()) {
        cl_object p = path.top_node();
        set_child(p, path.top_side(), subtree);
        subtree = p;
        path.pop();
    }
    return subtree;
}

}  // namespace

cl_object insert_drv(const SetCells &set, cl_object p, cl_object x) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, p);
    PathStack path;
    for (;;) {
        if (Null(p)) {
            set.set_last_result(ECL_T);
            set.count_added();
            return relink_path(path, make_node(x));
        }
        if (equals(x, get_k(p))) {
            set.set_last_result(ECL_NIL);
            return relink_path(path, p);
        }
        if (below(x, get_k(p))) {
            path.push(p, Side::kLeft);
            p = get_l(p);
        } else {
            path.push(p, Side::kRight);
            p = get_r(p);
        }
    }
}

cl_object lookup_drv(const SetCells &set, cl_object p, cl_object x) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, p);
    for (;;) {
        if (Null(p)) {
            set.set_last_result(ECL_NIL);
            return ECL_NIL;
        }
        if (equals(x, get_k(p))) {
            cl_object found = get_k(p);
            set.set_last_result(found);
            return found;
        }
        p = below(x, get_k(p)) ? get_l(p) : get_r(p);
    }
}

cl_object delete_drv(const SetCells &set, cl_object p, cl_object x) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, p);
    PathStack path;
    for (;;) {
        if (Null(p)) {
            set.set_last_result(ECL_NIL);
            return relink_path(path, ECL_NIL);
        }
        if (!equals(x, get_k(p))) {
            if (!below(x, get_k(p))) {
                path.push(p, Side::kRight);
                p = get_r(p);
            } else {
                path.push(p, Side::kLeft);
                p = get_l(p);
            }
            continue;
        }
        set.set_last_result(get_k(p));
        if (Null(get_l(p))) {
            set.count_removed();
            return relink_path(path, get_r(p));
        }
        if (Null(get_r(p))) {
            set.count_removed();
            return relink_path(path, get_l(p));
        }
        // Two subtrees: the predecessor's item moves up into p, x moves down into the
        // predecessor's node, and the search goes on in the left subtree to unlink it there.
        swap_data(p);
        path.push(p, Side::kLeft);
        p = get_l(p);
    }
}

void swap_data(cl_object p) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, p);
    cl_object q = get_l(p);
    while (!Null(get_r(q))) q = get_r(q);
    cl_object kept = get_k(p);
    setf_k(p, get_k(q));
    setf_k(q, kept);
}

cl_object find_min_drv(const SetCells &set, cl_object p) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, p);
    while (!Null(get_l(p))) p = get_l(p);
    cl_object minimum = get_k(p);
    set.set_last_result(minimum);
    return minimum;
}

cl_object show_drv(cl_object p) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, p);
    // The stack holds the nodes whose left subtree is being listed; a node is resumed, its
    // item read and written, when that listing ends. The printer may run user code, so every
    // slot is read at the moment the recursive formulation would read it.
    PathStack pending;
    for (;;) {
        while (!Null(p)) {
            pending.push(p, Side::kLeft);
            p = get_l(p);
        }
        if (pending.empty()) return ECL_NIL;
        p = pending.top_node();
        pending.pop();
        cl_write(1, key_of(get_k(p)));
        cl_format(2, ECL_T, VV[kSlotSpace]);
        p = get_r(p);
    }
}

}  // namespace tree01
