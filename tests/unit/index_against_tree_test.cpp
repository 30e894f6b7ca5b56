// The module's check of a key index against its tree (index_against_tree.h) must see each kind
// of disagreement that would otherwise only make the walks fall back quietly: a wrong parent
// or node in an entry, a node or an entry too many, and a key changed in place under the index.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/ecl_session.h"
#include "ordered_set/key_index.h"
#include "ordered_set/node.h"
#include "ordered_set/index_against_tree.h"
#include "ordered_set/tree_edits.h"

namespace tree01::test {
namespace {

// The tree m(c, t) and its index, all on the C stack or in collector memory.
struct Fixture {
    KeyIndex *index = KeyIndex::make();
    cl_object m = make_node(ecl_make_simple_base_string("m", -1));
    cl_object c = make_node(ecl_make_simple_base_string("c", -1));
    cl_object t = make_node(ecl_make_simple_base_string("t", -1));

    Fixture() {
        link_child(m, Side::kLeft, c);
        link_child(m, Side::kRight, t);
        index->set_kind(KeyKind::kString);
        for (auto [node, parent] : {std::pair{m, ECL_NIL}, {c, m}, {t, m}})
            index->insert(index_key(KeyKind::kString, get_k(node)), node, parent);
    }
    KeyIndex::Entry entry(cl_object node) const {
        return index->find(index_key(KeyKind::kString, get_k(node)));
    }
};

struct Corruption {
    const char *name;
    void (*apply)(Fixture &);
    const char *fault;  // null: the check passes
};

const Corruption kCorruptions[] = {
    {"none", [](Fixture &) {}, nullptr},
    {"wrong parent", [](Fixture &f) { f.entry(f.c).set_parent(ECL_NIL); },
     "the key's entry names another parent"},
    {"wrong node", [](Fixture &f) { f.entry(f.c).set_node(f.t); },
     "the key's entry names another node"},
    {"node without entry",
     [](Fixture &f) {
         link_child(f.t, Side::kRight, make_node(ecl_make_simple_base_string("z", -1)));
     },
     "no entry for the key"},
    {"entry without node",
     [](Fixture &f) {
         cl_object key = ecl_make_simple_base_string("q", -1);
         f.index->insert(index_key(KeyKind::kString, key), f.m, f.t);
     },
     "the index has more entries than the tree has nodes"},
    // The node's item replaced behind the index's back (by an exchange it did not see).
    {"item changed under the index",
     [](Fixture &f) { setf_k(f.t, ecl_make_simple_base_string("t", -1)); },
     "the key's entry holds another item than its node"},
    {"key changed in place", [](Fixture &f) { ecl_char_set(get_k(f.c), 0, 'x'); },
     "a key with a wrong prefix"},
};

TEST(IndexAgainstTree, SeesEachKindOfDisagreement) {
    for (const Corruption &corruption : kCorruptions) {
        Fixture fixture;
        corruption.apply(fixture);
        IndexFault fault = check_index_against_tree(*fixture.index, fixture.m);
        EXPECT_EQ(std::string(fault.what ? fault.what : ""),
                  std::string(corruption.fault ? corruption.fault : ""))
            << corruption.name;
    }
}

}  // namespace
}  // namespace tree01::test
