// The randomized tests' one model of a set (the fuzz target's and the unit tests'): a textbook
// binary search tree over keys that have a standard total order (all reals, or all strings),
// with the same deletion rule as the module (a node with two subtrees trades items with its
// in-order predecessor). Nodes live in a fixed arena of plain structs, so the model holds
// nothing with a destructor across the runtime calls that compare keys. The collector does not
// see the arena: the items it names must be kept alive by whoever made them (the fuzz input's
// pool, the unit tests' keep()).
#pragma once

#include <ecl/ecl.h>

namespace tree01::test {

enum class KeyClass { kNone, kReal, kString, kOther };

// kReal for reals other than NaN, kString for strings of either type, else kOther.
KeyClass class_of_key(cl_object key);

// The key of an item: the first element of a list, else the item itself.
inline cl_object item_key(cl_object item) {
    return ECL_CONSP(item) ? ECL_CONS_CAR(item) : item;
}

class ReferenceSet {
  public:
    static constexpr int kCapacity = 8192;
    static constexpr int kNone = -1;

    struct Node {
        cl_object item;
        int left, right;
    };

    void clear();

    // Whether the model knows the set's tree exactly.
    bool valid() const { return valid_; }
    void invalidate() { valid_ = false; }

    // Whether a key can be ordered against every stored key by the standard comparisons.
    bool orders(cl_object key) const;

    bool insert(cl_object item);            // false if an equal key is stored
    cl_object lookup(cl_object key) const;  // the stored item, or OBJNULL
    cl_object remove(cl_object key);        // the removed item, or OBJNULL
    cl_object minimum() const;              // OBJNULL when empty
    int count() const { return count_; }

    int root() const { return root_; }
    const Node &node(int n) const { return nodes_[n]; }

    // Takes the module's tree as the model if it is a search tree in the standard order of
    // one class of keys, no larger than the arena; otherwise the model becomes invalid.
    void adopt(cl_object module_root, cl_object item_count);

  private:
    int compare(cl_object a, cl_object b) const;  // of two keys of class_
    int new_node(cl_object item);
    int insert_below(int p, cl_object item, bool *added);
    int remove_below(int p, cl_object key, cl_object *removed);
    int copy_of(cl_object module_node, cl_object low, cl_object high, bool *ok);

    Node nodes_[kCapacity];
    int free_ = kNone;
    int used_ = 0;
    int root_ = kNone;
    int count_ = 0;
    KeyClass class_ = KeyClass::kNone;
    bool valid_ = true;
};

}  // namespace tree01::test
