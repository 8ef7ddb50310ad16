#ifndef KEST_TESTS_SUPPORT_FRAME_FAULTS_H_
#define KEST_TESTS_SUPPORT_FRAME_FAULTS_H_

// Frames written wrongly on purpose, for the fault tests of whoever reads them. Both carry the
// plain binary form of message as their payload.

#include <memory>

namespace Kest::Communication {
class Message;
namespace Base {
class CPipeConnection;
}
}  // namespace Kest::Communication

namespace Kest::Testing {

// A whole frame whose header is intact (its check matches) but whose payload digest is wrong, so
// that the reader drops it and looks for the next header. True when all of it was written.
bool WriteFrameWithBadDigest(Communication::Base::CPipeConnection& connection,
                             const std::shared_ptr<Communication::Message>& message);

// An intact header and check and the first half of the payload, then the connection is closed:
// the link is cut half-way through a frame. True when the half was written.
bool WriteHalfFrameAndClose(Communication::Base::CPipeConnection& connection,
                            const std::shared_ptr<Communication::Message>& message);

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SUPPORT_FRAME_FAULTS_H_
