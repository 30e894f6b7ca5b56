// The state of one set object: cells of the closure's environment, each a cons whose car holds
// the value. The environment chain is last_result, item_count, root, then a fourth cell that
// holds the set's key index (NIL when it has none) and a fifth that counts the set's changes
// (a fixnum that wraps around), by which a reader of the set that runs user code finds out
// that the set changed under it.
#pragma once

#include <ecl/ecl.h>

namespace tree01 {

class SetCells {
  public:
    explicit SetCells(cl_object environment)
        : last_result_(environment),
          item_count_(ECL_CONS_CDR(last_result_)),
          root_(ECL_CONS_CDR(item_count_)),
          index_(ECL_CONS_CDR(root_)),
          changes_(ECL_CONS_CDR(index_)) {}

    // The cells of a set object, the closure that tree01 makes.
    static SetCells of(cl_object set_object) { return SetCells(set_object->cclosure.env); }

    // Makes the cells of a new, empty set, each new cell in front of the previous ones, and
    // returns the chain.
    static cl_object make_environment(cl_object index) {
        cl_object chain = ecl_cons(ecl_make_fixnum(0), ECL_NIL);  // changes
        chain = ecl_cons(index, chain);                           // index
        chain = ecl_cons(ECL_NIL, chain);                         // root
        chain = ecl_cons(ecl_make_fixnum(0), chain);              // item_count
        return ecl_cons(ECL_NIL, chain);                          // last_result
    }

    cl_object root() const { return ECL_CONS_CAR(root_); }
    cl_object item_count() const { return ECL_CONS_CAR(item_count_); }
    cl_object last_result() const { return ECL_CONS_CAR(last_result_); }
    cl_object index() const { return ECL_CONS_CAR(index_); }
    cl_object changes() const { return ECL_CONS_CAR(changes_); }

    void set_root(cl_object value) const { ECL_RPLACA(root_, value); }
    // Every change of the count is a change of the tree.
    void set_item_count(cl_object value) const {
        ECL_RPLACA(item_count_, value);
        note_change();
    }
    void set_last_result(cl_object value) const { ECL_RPLACA(last_result_, value); }
    void set_index(cl_object value) const { ECL_RPLACA(index_, value); }

    // For changes that leave the count as it is, such as an exchange of two items.
    void note_change() const {
        cl_object now = changes();
        cl_fixnum next = ECL_FIXNUMP(now) ? ecl_fixnum(now) + 1 : 0;
        ECL_RPLACA(changes_, ecl_make_fixnum(next & MOST_POSITIVE_FIXNUM));
    }

    void count_added() const { set_item_count(ecl_plus(item_count(), ecl_make_fixnum(1))); }
    void count_removed() const { set_item_count(ecl_minus(item_count(), ecl_make_fixnum(1))); }

  private:
    cl_object last_result_;
    cl_object item_count_;
    cl_object root_;
    cl_object index_;
    cl_object changes_;
};

}  // namespace tree01
