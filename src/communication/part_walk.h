#ifndef KEST_COMMUNICATION_PART_WALK_H_
#define KEST_COMMUNICATION_PART_WALK_H_

#include <cstddef>
#include <vector>

#include "communication/message_part.h"

namespace Kest::Communication {

// Calls visit(part, depth) for every part of parts and of their whole subtrees, depth-first in
// list order (each part before its sub-parts), with depth 1 for the parts of the list itself.
// Stops as soon as visit returns false and returns false then; true when every part was visited.
//
// Callers build trees of any depth through AddPart, so the walk keeps its place in a work list
// instead of spending stack per level. A level leaves the list as soon as its last part is taken,
// so a chain needs one entry however long it is, and a leaf allocates nothing.
template <typename Visit>
bool ForEachPart(const PartList& parts, Visit&& visit) {
  struct Level {
    PartList::const_iterator next;
    PartList::const_iterator end;
    std::size_t depth;
  };
  std::vector<Level> levels;
  if (!parts.empty()) levels.push_back({parts.begin(), parts.end(), 1});
  while (!levels.empty()) {
    Level& level = levels.back();
    const MessagePart& part = **level.next;
    const std::size_t depth = level.depth;
    if (++level.next == level.end) levels.pop_back();
    if (!visit(part, depth)) return false;
    const PartList& subParts = part.GetSubParts();
    if (!subParts.empty()) levels.push_back({subParts.begin(), subParts.end(), depth + 1});
  }
  return true;
}

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_PART_WALK_H_
