// See failure_condition.h. The slots are one table, from which both the class's definition
// and the two conversions are made. A text field is a foreign pointer to the command's own
// memory (nil for none), so that the value comes back as it went, pointer for pointer.
#include "cli/runtime/failure_condition.h"

#include <cstdint>
#include <cstdio>
#include <iterator>

#include "cli/runtime/lisp_runtime.h"

namespace tree01_sort {

namespace {

// The class definition, the making of a condition and the type test share this one spelling.
constexpr const char *kConditionName = "COMMAND-FAILURE";

// Gives a fixnum while the value fits one and a bignum beyond that, which is why read_size accepts
// both.
cl_object lisp_size(std::size_t value) {
    return ecl_make_unsigned_integer(value);
}

// Takes a non-negative fixnum or a positive bignum no larger than SIZE_MAX. The range is settled
// before the conversion, which signals a Lisp error on a number it cannot hold. When the answer is
// false, `value` is left as it was.
bool read_size(cl_object object, std::size_t &value) {
    bool fits = false;
    if (ECL_FIXNUMP(object)) {
        fits = ecl_fixnum(object) >= 0;
    } else if (ecl_t_of(object) == t_bignum) {
        fits = ecl_plusp(object) && ecl_lowereq(object, lisp_size(SIZE_MAX));
    }
    if (fits) value = ecl_to_unsigned_integer(object);
    return fits;
}

// Both bounds are inclusive. A bignum is refused without looking at its value, and `value` is
// written only on success.
bool read_int(cl_object object, long lowest, long highest, long &value) {
    if (!ECL_FIXNUMP(object) || ecl_fixnum(object) < lowest || ecl_fixnum(object) > highest)
        return false;
    value = static_cast<long>(ecl_fixnum(object));
    return true;
}

cl_object lisp_pointer(const void *pointer) {
    return pointer == nullptr ? ECL_NIL : ecl_make_pointer(const_cast<void *>(pointer));
}

// Nil is a valid value here, the null pointer, so the return value alone tells a refused object
// from an absent text.
bool read_pointer(cl_object object, const void *&pointer) {
    if (Null(object)) {
        pointer = nullptr;
        return true;
    }
    if (!ECL_FOREIGN_DATA_P(object)) return false;
    pointer = object->foreign.data;
    return true;
}

// `get` and `set` are inverses for one field. They are plain function pointers, so the lambdas in
// the table cannot capture anything.
struct FailureSlot {
    const char *name;
    cl_object (*get)(const Failure &failure);
    bool (*set)(Failure &failure, cl_object value);  // false when `value` cannot be the field
};

// Slots are found by name, so the order of the rows does not matter. A field of Failure without a
// row here would be lost on the way through Lisp and come back with the value no_failure() gives
// it.
const FailureSlot kSlots[] = {
    {"KIND", [](const Failure &f) { return ecl_make_fixnum(static_cast<int>(f.kind)); },
     [](Failure &f, cl_object v) {
         long kind = 0;
         // Checked before the cast, so that no number outside 1 to kLastFailureKind becomes a
         // FailureKind; 0 is refused.
         if (!read_int(v, 1, static_cast<long>(kLastFailureKind), kind)) return false;
         f.kind = static_cast<FailureKind>(kind);
         return true;
     }},
    {"LETTER",
     [](const Failure &f) { return ecl_make_fixnum(static_cast<unsigned char>(f.letter)); },
     [](Failure &f, cl_object v) {
         long letter = 0;
         // The getter goes through unsigned char to match this range: where char is signed, byte
         // 0xE9 would otherwise leave as -23 and be refused here, instead of leaving as 233.
         if (!read_int(v, 0, 255, letter)) return false;
         f.letter = static_cast<char>(letter);
         return true;
     }},
    {"ERROR-NUMBER", [](const Failure &f) { return ecl_make_fixnum(f.error_number); },
     [](Failure &f, cl_object v) {
         long number = 0;
         if (!read_int(v, INT32_MIN, INT32_MAX, number)) return false;
         f.error_number = static_cast<int>(number);
         return true;
     }},
    {"NAME", [](const Failure &f) { return lisp_pointer(f.name); },
     [](Failure &f, cl_object v) {
         const void *name = nullptr;
         if (!read_pointer(v, name)) return false;
         f.name = static_cast<const char *>(name);
         return true;
     }},
    {"DETAIL", [](const Failure &f) { return lisp_pointer(f.detail); },
     [](Failure &f, cl_object v) {
         const void *detail = nullptr;
         if (!read_pointer(v, detail)) return false;
         f.detail = static_cast<const char *>(detail);
         return true;
     }},
    {"DETAIL-SIZE", [](const Failure &f) { return lisp_size(f.detail_size); },
     [](Failure &f, cl_object v) { return read_size(v, f.detail_size); }},
    {"HAVE", [](const Failure &f) { return lisp_size(f.have); },
     [](Failure &f, cl_object v) { return read_size(v, f.have); }},
    {"NEED", [](const Failure &f) { return lisp_size(f.need); },
     [](Failure &f, cl_object v) { return read_size(v, f.need); }},
    {"LONG-OPTIONS", [](const Failure &f) { return lisp_pointer(f.long_options); },
     [](Failure &f, cl_object v) {
         const void *table = nullptr;
         if (!read_pointer(v, table)) return false;
         f.long_options = static_cast<const option *>(table);
         return true;
     }},
    {"EXIT-STATUS", [](const Failure &f) { return ecl_make_fixnum(f.exit_status); },
     [](Failure &f, cl_object v) {
         long status = 0;
         if (!read_int(v, 0, 255, status)) return false;
         f.exit_status = static_cast<int>(status);
         return true;
     }},
};

cl_object slot_symbol(const FailureSlot &slot) {
    return lisp_symbol(slot.name, kCommandPackage);
}

// The condition's report: the words of the failure its slots hold.
cl_object failure_words(cl_object condition) {
    const cl_env_ptr env = ecl_process_env();
    Failure failure = no_failure();
    // Loaded code can call this with any object, or with a condition whose slots it changed, so
    // the fields are validated before they are described.
    if (!failure_carried_by(condition, failure))
        FEerror("~S carries no failure of the command's", 1, condition);
    char text[4096];
    const std::size_t length = describe_failure(text, sizeof text, failure);
    ecl_return1(env, ecl_make_simple_base_string(text, static_cast<cl_fixnum>(length)));
}

// Appends the definition of the slot `name` to `out`, as far as it fits.
void append_slot(char *out, std::size_t size, std::size_t &used, const char *name) {
    const int added = std::snprintf(out + used, size - used,
                                    " (%s :initarg :%s :initform nil :reader command-failure-%s)",
                                    name, name, name);
    // snprintf returns the length it wanted, not what it wrote. With 2000 of 2048 bytes used and
    // 90 wanted, `used` becomes 2090 and is cut back to 2048; otherwise the next `size - used`
    // would wrap around to a huge size.
    if (added > 0) used += static_cast<std::size_t>(added);
    if (used > size) used = size;
}

}  // namespace

void define_failure_condition() {
    define_lisp_function(kCommandPackage, "FAILURE-WORDS", failure_words);
    // The form with the present ten slots takes roughly half of this. A table grown past it would
    // yield a truncated form with unbalanced parentheses, so the buffer has to grow with the
    // table.
    char form[2048];
    std::size_t used = static_cast<std::size_t>(
        std::snprintf(form, sizeof form, "(define-condition %s (error) (", kConditionName));
    for (const FailureSlot &slot : kSlots) append_slot(form, sizeof form, used, slot.name);
    std::snprintf(form + used, sizeof form - used, "%s",
                  ")"
                  " (:documentation \"A failure of the command's, with the fields it is reported"
                  " from.\")"
                  " (:report (lambda (condition stream)"
                  "            (write-string (failure-words condition) stream))))");
    const char *const forms[] = {form};
    eval_forms_in_package(kCommandPackage, forms, std::size(forms));
}

void signal_failure(const Failure &failure) {
    const cl_object condition = cl_make_condition(1, lisp_symbol(kConditionName, kCommandPackage));
    // The condition is made with every slot nil and filled from the table before it is signalled,
    // since a handler may read it at once. The new value comes first in the argument list, then
    // the object and the slot's name.
    for (const FailureSlot &slot : kSlots)
        clos_slot_value_set(slot.get(failure), condition, slot_symbol(slot));
    cl_error(1, condition);
}

bool failure_carried_by(cl_object object, Failure &failure) {
    if (ECL_IMMEDIATE(object) || !ECL_INSTANCEP(object) ||
        Null(cl_typep(2, object, lisp_symbol(kConditionName, kCommandPackage))))
        return false;
    // Collected in a local, so that the caller's `failure` stays untouched when a later slot is
    // refused.
    Failure carried = no_failure();
    for (const FailureSlot &slot : kSlots) {
        const cl_object name = slot_symbol(slot);
        // Boundness is tested first because reading an unbound slot would signal a second error. A
        // numeric slot still at its nil default is refused by its setter, so a condition made
        // without its fields carries no failure.
        if (Null(cl_slot_boundp(object, name)) || !slot.set(carried, cl_slot_value(object, name)))
            return false;
    }
    failure = carried;
    return true;
}

}  // namespace tree01_sort
