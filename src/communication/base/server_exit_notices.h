#ifndef KEST_COMMUNICATION_BASE_SERVER_EXIT_NOTICES_H_
#define KEST_COMMUNICATION_BASE_SERVER_EXIT_NOTICES_H_

// The ServerExit notices of a pipe server's shutdown: one to the own pipe of each listed peer, on
// a connection opened there under the internal client identity.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Kest::Communication {
class ConnectionManager;
}

namespace Kest::Communication::Base {

// How many notices go out at the same time, each on a thread of its own: as many as a pipe server
// may have connections, so that every listed peer has a thread of its own and no number of silent
// peers can use up the deadline of a live one.
inline constexpr std::size_t kMaxNoticeThreads = 256;

// How long the notices of one shutdown may take together: IOTimeout seconds, and at least one
// wait step, as every transfer may wait once.
std::chrono::milliseconds NoticeTimeLimit();

// Tells each pipe in peerPipes (one entry per listed connection; the same pipe may come more than
// once) that the server called serverName goes away: ServerExit on a connection opened to that
// pipe with manager under the internal client identity, without waiting for any answer. The
// notices go out all at once, one thread each (beyond kMaxNoticeThreads pipes, the threads take
// the rest in turn), so a silent peer holds up no other; at the deadline, a notice still on its
// way is cut and one not begun is dropped, and those peers learn of the exit through their own
// alive checks. Returns once every thread it
// started has ended, soon after the deadline at the latest. An empty pipe name gets no notice,
// and none goes out for an empty serverName; a pipe that cannot be reached is skipped. Nothing
// is reported.
void SendServerExitNotices(const std::shared_ptr<ConnectionManager>& manager,
                           const std::u16string& serverName, std::vector<std::u16string> peerPipes,
                           std::chrono::steady_clock::time_point deadline);

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_SERVER_EXIT_NOTICES_H_
