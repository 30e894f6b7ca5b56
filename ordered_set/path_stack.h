// The path a tree walk keeps so that it can come back up without recursing: nodes and the
// side taken at each. The first frames live in the walk's own C frame and deeper paths move to
// collector memory; the collector scans both, so a node on the path stays alive even if code
// run by a comparison or by the printer unlinks it meanwhile. The stack has a trivial
// destructor and may be abandoned by a non-local exit at any point.
#pragma once

#include <ecl/ecl.h>

#include <cstdint>
#include <cstring>

namespace tree01 {

enum class Side : std::uint8_t { kLeft, kRight };

class PathStack {
  public:
    PathStack() = default;
    PathStack(const PathStack &) = delete;
    PathStack &operator=(const PathStack &) = delete;

    bool empty() const { return size_ == 0; }

    void push(cl_object node, Side side) {
        if (ecl_unlikely(size_ == capacity_)) grow();
        nodes_[size_] = node;
        sides_[size_] = side;
        ++size_;
    }

    cl_object top_node() const { return nodes_[size_ - 1]; }
    Side top_side() const { return sides_[size_ - 1]; }
    void pop() { --size_; }

  private:
    static constexpr std::size_t kInlineFrames = 64;

    void grow() {
        std::size_t capacity = capacity_ * 2;
        auto *nodes = static_cast<cl_object *>(ecl_alloc(capacity * sizeof(cl_object)));
        auto *sides = static_cast<Side *>(ecl_alloc_atomic(capacity * sizeof(Side)));
        std::memcpy(nodes, nodes_, size_ * sizeof(cl_object));
        std::memcpy(sides, sides_, size_ * sizeof(Side));
        nodes_ = nodes;
        sides_ = sides;
        capacity_ = capacity;
    }

    cl_object inline_nodes_[kInlineFrames];
    Side inline_sides_[kInlineFrames];
    cl_object *nodes_ = inline_nodes_;
    Side *sides_ = inline_sides_;
    std::size_t size_ = 0;
    std::size_t capacity_ = kInlineFrames;
};

}  // namespace tree01
