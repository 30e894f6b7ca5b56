// The stacks a tree walk keeps so that it can come back up without recursing: each frame a
// node and a mark beside it (the side the walk took from that node, or the node's parent).
// The first frames live in the walk's own C frame and deeper paths move to collector memory;
// the collector scans both, so a node on the path stays alive even if code run by a
// comparison or by the printer unlinks it meanwhile. A stack has a trivial destructor and may
// be abandoned by a non-local exit at any point.
#pragma once

#include <ecl/ecl.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tree01 {

enum class Side : std::uint8_t { kLeft, kRight };

template <typename Mark>
class NodeStack {
    static_assert(std::is_trivially_copyable_v<Mark>);

  public:
    NodeStack() = default;
    NodeStack(const NodeStack &) = delete;
    NodeStack &operator=(const NodeStack &) = delete;

    bool empty() const { return size_ == 0; }

    void push(cl_object node, Mark mark) {
        if (ecl_unlikely(size_ == capacity_)) grow();
        nodes_[size_] = node;
        marks_[size_] = mark;
        ++size_;
    }

    cl_object top_node() const { return nodes_[size_ - 1]; }
    Mark top_mark() const { return marks_[size_ - 1]; }
    void pop() { --size_; }

  private:
    static constexpr std::size_t kInlineFrames = 64;

    void grow() {
        std::size_t capacity = capacity_ * 2;
        auto *nodes = static_cast<cl_object *>(ecl_alloc(capacity * sizeof(cl_object)));
        // Marks that are runtime objects must be scanned; sides need not be.
        void *marks_memory = std::is_same_v<Mark, cl_object>
                                 ? ecl_alloc(capacity * sizeof(Mark))
                                 : ecl_alloc_atomic(capacity * sizeof(Mark));
        auto *marks = static_cast<Mark *>(marks_memory);
        std::memcpy(nodes, nodes_, size_ * sizeof(cl_object));
        std::memcpy(marks, marks_, size_ * sizeof(Mark));
        nodes_ = nodes;
        marks_ = marks;
        capacity_ = capacity;
    }

    cl_object inline_nodes_[kInlineFrames];
    Mark inline_marks_[kInlineFrames];
    cl_object *nodes_ = inline_nodes_;
    Mark *marks_ = inline_marks_;
    std::size_t size_ = 0;
    std::size_t capacity_ = kInlineFrames;
};

// The way down a walk took: each node with the side it went on.
using PathStack = NodeStack<Side>;

}  // namespace tree01
