/*
 * Recursively copies a library message into a reference tree, and sums over such a tree the charge
 * that is held against the decoder's limit.
 */
#include "fuzz/reference_view.h"

#include "communication/message_encoding.h"

namespace Kest::Fuzzing {

std::vector<Reference::Part> ReferenceParts(const Communication::PartList& parts) {
  std::vector<Reference::Part> view;
  for (const auto& part : parts) {
    // Sub-parts are converted depth first, keeping their order; a part without any gets an empty
    // list, which ends the recursion.
    view.push_back(Reference::Part{part->GetName(), part->GetDataType(), part->GetNumber(),
                                   part->GetValue(), ReferenceParts(part->GetSubParts())});
  }
  return view;
}

Reference::Message ReferenceMessage(const Communication::Message& message) {
  return Reference::Message{message.GetTypeId(), message.GetVersion(),
                            ReferenceParts(message.GetParts())};
}

std::uint64_t ReferenceCost(const std::vector<Reference::Part>& parts) {
  std::uint64_t cost = 0;
  for (const Reference::Part& part : parts) {
    // A name of 3 units with a 5-byte value adds the overhead plus 11, then its sub-parts' cost.
    cost += Communication::kDecodedPartOverhead + 2 * std::uint64_t{part.name.size()} +
            part.value.size() + ReferenceCost(part.parts);
  }
  return cost;
}

}  // namespace Kest::Fuzzing
