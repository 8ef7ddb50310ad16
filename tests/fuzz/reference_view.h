#ifndef KEST_TESTS_FUZZ_REFERENCE_VIEW_H_
#define KEST_TESTS_FUZZ_REFERENCE_VIEW_H_

// The library's messages as the trees of the independent reader in tests/reference/, so that a
// target can hold what the library decoded, built or sent to what that reader finds in the same
// bytes, part by part and value by value.

#include <vector>

#include "communication/message.h"
#include "communication/message_part.h"
#include "reference/reference_entity_file.h"

namespace Kest::Fuzzing {

std::vector<Reference::Part> ReferenceParts(const Communication::PartList& parts);
Reference::Message ReferenceMessage(const Communication::Message& message);

// The memory that the library's decoder charges for the parts of a tree (see
// Communication::DecodedMessageCost), counted over the reference tree.
std::uint64_t ReferenceCost(const std::vector<Reference::Part>& parts);

}  // namespace Kest::Fuzzing

#endif  // KEST_TESTS_FUZZ_REFERENCE_VIEW_H_
