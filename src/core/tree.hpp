#pragma once
// Records that hold their children by value, as a std::vector of their own type, form trees as
// deep as the data. The compiler's destructor for such a record calls itself once per level, so
// a tree deep enough overflows the stack; these helpers do the same work with a stack on the heap.
#include <optional>
#include <utility>
#include <vector>

namespace nookery::tree {

// The child list of a node, or null when it has none.
template <class Node>
const std::vector<Node>* ChildrenOf(const std::optional<std::vector<Node>>& c) {
  return c ? &*c : nullptr;
}
template <class Node>
const std::vector<Node>* ChildrenOf(const std::vector<Node>& c) {
  return &c;
}
template <class Node>
std::vector<Node>* ChildrenOf(std::optional<std::vector<Node>>& c) {
  return c ? &*c : nullptr;
}
template <class Node>
std::vector<Node>* ChildrenOf(std::vector<Node>& c) {
  return &c;
}

// Destroys `nodes` and everything below them leaves first: each node is destroyed only once its
// own children are gone, so no destructor ever meets a child list that is not empty.
template <class Node, class Children>
void Dismantle(std::vector<Node>&& nodes, Children Node::*children) {
  std::vector<std::vector<Node>> stack;
  if (!nodes.empty()) stack.push_back(std::move(nodes));
  while (!stack.empty()) {
    auto& level = stack.back();
    if (level.empty()) {
      stack.pop_back();
      continue;
    }
    std::vector<Node>* below = ChildrenOf(level.back().*children);
    if (below && !below->empty()) {
      // A moved-from vector is empty: the node itself goes on a later turn, as a leaf.
      std::vector<Node> taken(std::move(*below));
      stack.push_back(std::move(taken));
      continue;
    }
    level.pop_back();
  }
}

}  // namespace nookery::tree
