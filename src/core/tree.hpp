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

// Destroys `nodes` and everything below them: the child lists of a list's nodes are taken out
// before the list itself goes, so no destructor ever meets a child list that is not empty. The
// nodes of each list go in their own order, as the compiler's destructor would free them.
template <class Node, class Children>
void Dismantle(std::vector<Node>&& nodes, Children Node::*children) {
  if (nodes.empty()) return;
  std::vector<std::vector<Node>> pending;
  pending.push_back(std::move(nodes));
  while (!pending.empty()) {
    std::vector<Node> list = std::move(pending.back());
    pending.pop_back();
    for (Node& n : list) {
      // A moved-from vector is empty.
      if (std::vector<Node>* below = ChildrenOf(n.*children); below && !below->empty()) {
        pending.push_back(std::move(*below));
      }
    }
  }
}

}  // namespace nookery::tree
