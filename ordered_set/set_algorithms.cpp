// The set walks, written as loops. Where the recursive formulation rewrites a child link on
// its way back up (insertion, deletion) or resumes a node after its left subtree (listing),
// the loop replays the same writes and resumptions, in the same order, from its PathStack.
#include "ordered_set/set_algorithms.h"

#include "compare/compare.h"
#include "ordered_set/node.h"
#include "ordered_set/path_stack.h"
#include "ordered_set/tree_edits.h"

namespace tree01 {

namespace {

bool equals(cl_object x, cl_object stored) {
    return !Null(op_equal(x, stored));
}
bool below(cl_object x, cl_object stored) {
    return !Null(op_less(x, stored));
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
        if (has_at_most_one_subtree(p)) return relink_path(path, take_out(set, p));
        set.set_last_result(get_k(p));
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
    exchange_items(p, q);
}

cl_object find_min_drv(const SetCells &set, cl_object p) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, p);
    while (!Null(get_l(p))) p = get_l(p);
    cl_object minimum = get_k(p);
    set.set_last_result(minimum);
    return minimum;
}

cl_object show_drv(cl_object p, cl_object separator) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, p);
    // The printer may run user code, so every slot is read at the moment the recursive
    // formulation would read it.
    walk_in_order(p, [separator](cl_object node, cl_object) {
        cl_write(1, key_of(get_k(node)));
        cl_format(2, ECL_T, separator);
        return true;
    });
    return ECL_NIL;
}

}  // namespace tree01
