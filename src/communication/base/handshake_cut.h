#ifndef KEST_COMMUNICATION_BASE_HANDSHAKE_CUT_H_
#define KEST_COMMUNICATION_BASE_HANDSHAKE_CUT_H_

#include <memory>
#include <mutex>
#include <vector>

namespace Kest::Communication {
class Connection;
}

namespace Kest::Communication::Base {

// Lets one thread cut short the connecting handshakes that other threads run under it, so that a
// caller can hold a group of them to one deadline whatever their peers do: once cut, a handshake
// under it opens no pipe any more, and every connection that was put under it is closed, which
// ends any transfer on it within a wait step (in practice at once).
//
// Its mutex guards the cut flag and the list; it is taken alone, and the connections are closed
// and released after it has been let go.
class HandshakeCut {
 public:
  HandshakeCut() = default;
  HandshakeCut(const HandshakeCut&) = delete;
  HandshakeCut& operator=(const HandshakeCut&) = delete;

  // Cuts for good: closes every connection under the cut that is still alive.
  void Cut();

  bool IsCut() const;

  // Puts connection under the cut, by a weak reference only; closes it at once when the cut has
  // come already.
  void Watch(const std::shared_ptr<Connection>& connection);

 private:
  mutable std::mutex mutex_;
  bool cut_ = false;
  std::vector<std::weak_ptr<Connection>> watched_;
};

}  // namespace Kest::Communication::Base

#endif  // KEST_COMMUNICATION_BASE_HANDSHAKE_CUT_H_
