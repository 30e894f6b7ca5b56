// A deliberately plain model of a set's tree, for tests: recursive walks over integer keys
// that carry a payload, written the textbook way. The module's tree must have exactly this
// shape, node for node, after every operation.
#pragma once

#include <memory>
#include <optional>

namespace tree01::test {

struct ReferenceItem {
    long key;
    int payload;  // negative: the item is the bare key, else the list (key payload)
};

class ReferenceTree {
  public:
    struct Node {
        ReferenceItem item;
        std::unique_ptr<Node> left, right;
    };

    bool insert(ReferenceItem item) { return insert(root_, item); }

    std::optional<ReferenceItem> lookup(long key) const {
        for (const Node *p = root_.get(); p != nullptr;
             p = key < p->item.key ? p->left.get() : p->right.get())
            if (p->item.key == key) return p->item;
        return std::nullopt;
    }

    std::optional<ReferenceItem> remove(long key) { return remove(root_, key); }

    std::optional<ReferenceItem> minimum() const {
        const Node *p = root_.get();
        if (p == nullptr) return std::nullopt;
        while (p->left) p = p->left.get();
        return p->item;
    }

    std::optional<ReferenceItem> remove_minimum() {
        auto smallest = minimum();
        if (smallest) remove(smallest->key);
        return smallest;
    }

    void clear() {
        root_.reset();
        count_ = 0;
    }
    long count() const { return count_; }
    const Node *root() const { return root_.get(); }

  private:
    bool insert(std::unique_ptr<Node> &p, ReferenceItem item) {
        if (!p) {
            p = std::make_unique<Node>(Node{item, nullptr, nullptr});
            ++count_;
            return true;
        }
        if (item.key == p->item.key) return false;
        return insert(item.key < p->item.key ? p->left : p->right, item);
    }

    // Unlinks the node holding key; a node with two subtrees first trades items with its
    // in-order predecessor, then the key is removed again from the left subtree.
    std::optional<ReferenceItem> remove(std::unique_ptr<Node> &p, long key) {
        if (!p) return std::nullopt;
        if (key != p->item.key) return remove(key < p->item.key ? p->left : p->right, key);
        ReferenceItem removed = p->item;
        if (!p->left || !p->right) {
            std::unique_ptr<Node> child = std::move(p->left ? p->left : p->right);
            p = std::move(child);
            --count_;
            return removed;
        }
        Node *predecessor = p->left.get();
        while (predecessor->right) predecessor = predecessor->right.get();
        std::swap(p->item, predecessor->item);
        return remove(p->left, key);
    }

    std::unique_ptr<Node> root_;
    long count_ = 0;
};

}  // namespace tree01::test
