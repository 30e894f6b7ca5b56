// The plain walks, written as loops. Where the recursive formulation rewrites a child link on
// its way back up (insertion, deletion) or resumes a node after its left subtree (listing),
// the loop replays the same writes and resumptions, in the same order, from its PathStack.
//
// Each change is whole or not made at all, whatever cuts a walk short (whole_change.h): the
// searches change nothing, the writes that end a walk run as one step, and a deletion whose
// second search, after the exchange of items, is cut short puts the items back.
#include "ordered_set/plain_walks.h"

#include "compare/compare.h"
#include "ordered_set/node.h"
#include "ordered_set/path_stack.h"
#include "ordered_set/tree_edits.h"
#include "ordered_set/whole_change.h"

namespace tree01 {

namespace {

bool equals(cl_object x, cl_object stored) {
    return !Null(op_equal(x, stored));
}
bool below(cl_object x, cl_object stored) {
    return !Null(op_less(x, stored));
}

// Ends a change: links subtree up the path and, when the walk began at the set's root, stores
// the top of the path in the root cell at once, so that the change is whole before anything
// can interrupt (the handler stores the same root again).
cl_object finish_change(const SetCells &set, cl_object start, PathStack &path, cl_object subtree) {
    cl_object top = relink_path(path, subtree);
    if (start == set.root()) set.set_root(top);
    return top;
}

// The in-order predecessor of a node with a left subtree: the largest node of that subtree.
cl_object rightmost_of_left(cl_object p) {
    cl_object q = get_l(p);
    while (!Null(get_r(q))) q = get_r(q);
    return q;
}

}  // namespace

cl_object insert_drv(const SetCells &set, cl_object p, cl_object x) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, p);
    const cl_object start = p;
    PathStack path;
    for (;;) {
        if (Null(p)) {
            // The node is made before the count is raised, so that memory running out while
            // it is made leaves the set as it was.
            cl_object node = make_node(x);
            begin_whole_change(env);
            set.set_last_result(ECL_T);
            set.count_added();
            cl_object top = finish_change(set, start, path, node);
            end_whole_change(env);
            return top;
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

namespace {

// Unlinks a node found to hold x, with at most one subtree, as one step; marks *unlinked
// (if given) within that step.
cl_object unlink_found(const SetCells &set, cl_env_ptr env, cl_object start, PathStack &path,
                       cl_object p, volatile bool *unlinked) {
    begin_whole_change(env);
    cl_object top = finish_change(set, start, path, take_out(set, p));
    if (unlinked != nullptr) *unlinked = true;
    end_whole_change(env);
    return top;
}

// The search for x from *at, changing nothing until it unlinks x's node; the path leads to
// *at. Returns what the deletion returns, or OBJNULL when x's node has two subtrees: the
// search then stops there, with *at that node and the path leading to it.
cl_object delete_search(const SetCells &set, cl_env_ptr env, cl_object start, PathStack &path,
                        cl_object *at, cl_object x, volatile bool *unlinked) {
    cl_object p = *at;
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
        if (has_at_most_one_subtree(p)) return unlink_found(set, env, start, path, p, unlinked);
        *at = p;
        return OBJNULL;
    }
}

// The rest of a deletion that met x in node p with two subtrees: the predecessor's item moves
// up into p, x moves down into the predecessor's node, and the search goes on in the left
// subtree to unlink it there. That search compares again, and a comparison may signal or an
// interrupt unwind it before x's node is unlinked; the exchange is then undone, so the tree
// is left in order, as it was. (Only comparisons that contradict themselves can meet another
// node with two subtrees on the way, and exchange again; such a tree is left as it stands.)
// GCC warns that the runtime's unwind-protect frame keeps a variable of its own in a register
// across its setjmp; the frame sets that variable only after the jump, so it is not clobbered.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"
#endif
cl_object delete_after_exchange(const SetCells &set, cl_env_ptr env, cl_object start,
                                PathStack &path, cl_object p, cl_object x) {
    const cl_object predecessor = rightmost_of_left(p);
    const cl_object moved_up = get_k(predecessor), moved_down = get_k(p);
    volatile bool unlinked = false;
    volatile int exchanges = 0;
    cl_object result = ECL_NIL;
    ECL_UNWIND_PROTECT_BEGIN(env) {
        for (cl_object q = p;;) {
            // The found item becomes the last result and trades places with its in-order
            // predecessor's, as one step.
            ecl_cs_check(env, q);
            cl_object below_q = rightmost_of_left(q);
            begin_whole_change(env);
            set.set_last_result(get_k(q));
            exchange_items(q, below_q);
            set.note_change();
            exchanges = exchanges + 1;
            end_whole_change(env);
            path.push(q, Side::kLeft);
            q = get_l(q);
            result = delete_search(set, env, start, path, &q, x, &unlinked);
            if (result != OBJNULL) break;
        }
    }
    ECL_UNWIND_PROTECT_EXIT {
        if (!unlinked && exchanges == 1 && get_k(predecessor) == moved_down && get_k(p) == moved_up)
            exchange_items(p, predecessor);
    }
    ECL_UNWIND_PROTECT_END;
    return result;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

cl_object delete_drv(const SetCells &set, cl_object p, cl_object x) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, p);
    const cl_object start = p;
    PathStack path;
    cl_object result = delete_search(set, env, start, path, &p, x, nullptr);
    if (result != OBJNULL) return result;
    return delete_after_exchange(set, env, start, path, p, x);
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
