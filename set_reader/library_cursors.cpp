// See library.h: cursors and the macro do-items built on them.
#include "base/constants_vector.h"
#include "set_reader/constants.h"
#include "set_reader/cursor.h"
#include "set_reader/library.h"

namespace tree01::reader::lisp {

namespace {

// The type error does not return, so the reference is always to a cursor. Being a reference, it
// lets step work on the caller's own cursor rather than on a copy.
Cursor &checked_cursor(cl_object object) {
    Cursor *cursor = cursor_in(object);
    if (cursor == nullptr) FEwrong_type_argument(VV[kSlotCursorType], object);
    return *cursor;
}

cl_object found_values(cl_env_ptr env, Found found) {
    ecl_return2(env, found.item, found.found ? ECL_T : ECL_NIL);
}

}  // namespace

cl_object make_cursor(cl_narg narg, cl_object set, ...) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    if (narg < 1) FEwrong_num_arguments(VV[kSlotMakeCursorName]);
    ecl_va_list keywords;
    ecl_va_start(keywords, set, narg, 1);
    // The order of the keys fixes the places in values used below: 0 from, 1 below, 2 above, 3
    // descending.
    cl_object keys[4] = {VV[kSlotFrom], VV[kSlotBelow], VV[kSlotAbove], VV[kSlotDescending]};
    cl_object values[8];  // the four values, then whether each was given
    cl_parse_key(keywords, 4, keys, values, nullptr, false);
    ecl_va_end(keywords);
    checked_set(set);
    CursorStart start;
    start.descending = !Null(values[3]);
    // The bound on the side the cursor moves away from is refused rather than ignored: a
    // descending cursor given :BELOW 9 is an error. A NIL there counts as not given.
    cl_object wrong_bound = start.descending ? values[1] : values[2];
    if (!Null(wrong_bound))
        FEerror(start.descending ? "A descending cursor stops at :ABOVE, not :BELOW."
                                 : "An ascending cursor stops at :BELOW, not :ABOVE.",
                0);
    // NIL leaves the default start in place, so NIL cannot be named as a starting key.
    if (!Null(values[0])) start.from = values[0];
    cl_object stop = start.descending ? values[2] : values[1];
    if (!Null(stop)) start.stop = stop;
    cl_object cursor = reader::make_cursor(set, start);
    ecl_return1(env, cursor);
}

cl_object cursor_next(cl_object cursor) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, cursor);
    // The second value is NIL when the step finds no item; the loop that do_items builds ends on
    // it.
    return found_values(env, step(checked_cursor(cursor), true));
}

cl_object cursor_previous(cl_object cursor) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, cursor);
    return found_values(env, step(checked_cursor(cursor), false));
}

cl_object cursor_p(cl_object object) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, object);
    // The same test as checked_cursor makes, so T means that the stepping functions accept the
    // object.
    ecl_return1(env, cursor_in(object) != nullptr ? ECL_T : ECL_NIL);
}

// (do-items (item set . keys) . body) expands into
//   (let ((#:cursor (make-cursor set . keys)))
//     (loop (multiple-value-bind (#:item #:found) (cursor-next #:cursor)
//             (unless #:found (return nil))
//             (let ((item #:item)) . body))))
// so that BODY may begin with declarations about ITEM.
cl_object do_items(cl_object form, cl_object) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, form);
    // A form too short to hold a binding gives NIL here, which the next test refuses, so both
    // cases share one error.
    cl_object binding = ECL_CONSP(form) && ECL_CONSP(ECL_CONS_CDR(form)) ? cl_cadr(form) : ECL_NIL;
    if (!ECL_CONSP(binding) || !ECL_CONSP(ECL_CONS_CDR(binding)) ||
        !ECL_SYMBOLP(ECL_CONS_CAR(binding)) || Null(ECL_CONS_CAR(binding)))
        FEerror("DO-ITEMS takes (ITEM SET &KEY FROM BELOW ABOVE DESCENDING) and a body, not ~S.", 1,
                form);
    cl_object item = ECL_CONS_CAR(binding);
    cl_object set = cl_cadr(binding);
    // The keywords are passed on as written, so a wrong one is reported when the expansion runs,
    // not here.
    cl_object keys = cl_cddr(binding);
    cl_object body = cl_cddr(form);
    // Fresh uninterned symbols, so a body that uses its own variable called CURSOR, ITEM or FOUND
    // does not clash with these.
    cl_object cursor = cl_gensym(1, ecl_make_constant_base_string("CURSOR", -1));
    cl_object value = cl_gensym(1, ecl_make_constant_base_string("ITEM", -1));
    cl_object found = cl_gensym(1, ecl_make_constant_base_string("FOUND", -1));
    // The new cells end in the form's own keyword list, and the body is shared the same way
    // further down, so the expansion must not be changed in place.
    cl_object make = ecl_cons(VV[kSlotMakeCursor], ecl_cons(set, keys));
    cl_object step = cl_list(2, VV[kSlotCursorNext], cursor);
    // The return leaves the NIL block that LOOP sets up, so a RETURN in the body can end the walk
    // early too.
    cl_object stop = cl_list(3, VV[kSlotUnless], found, cl_list(2, VV[kSlotReturn], ECL_NIL));
    // A new binding on each pass, made after the end test: closures in the body keep their own
    // item, and a type declared for it does not meet the value of the failed step.
    cl_object bind_item =
        ecl_cons(VV[kSlotLet], ecl_cons(ecl_list1(cl_list(2, item, value)), body));
    cl_object each =
        cl_list(5, VV[kSlotMultipleValueBind], cl_list(2, value, found), step, stop, bind_item);
    // The cursor is made outside the loop, so the set and keyword forms are evaluated once. For
    // (do-items (x s) (print x)), make is (make-cursor s) and the innermost form is (let ((x
    // #:item)) (print x)).
    cl_object expansion = cl_list(3, VV[kSlotLet], ecl_list1(cl_list(2, cursor, make)),
                                  cl_list(2, VV[kSlotLoop], each));
    ecl_return1(env, expansion);
}

}  // namespace tree01::reader::lisp
