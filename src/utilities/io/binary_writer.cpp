/*
 * Defines the base destructor that runs last when any writer is destroyed.
 */
#include "utilities/io/binary_writer.h"

namespace Kest::Utilities::IO {

BinaryWriter::~BinaryWriter() = default;

}  // namespace Kest::Utilities::IO
