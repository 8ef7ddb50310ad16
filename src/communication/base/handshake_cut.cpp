#include "communication/base/handshake_cut.h"

#include <vector>
#include <utility>

#include "communication/base/connection.h"

namespace Kest::Communication::Base {

void HandshakeCut::Cut() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cut_ = true;
    for (const std::weak_ptr<Connection>& watched : watched_) {
      if (auto connection = watched.lock()) open.push_back(std::move(connection));
    }
    watched_.clear();
  }
  // Outside the mutex: a reference taken here may be the last, and the destructor then runs on
  // this thread.
  for (const std::shared_ptr<Connection>& connection : open) connection->Close();
}

bool HandshakeCut::IsCut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cut_;
}

void HandshakeCut::Watch(const std::shared_ptr<Connection>& connection) {
  if (!connection) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cut_) {
      // The list keeps no more entries than there are live connections under the cut.
      std::erase_if(watched_, [](const std::weak_ptr<Connection>& watched) {
        return watched.expired();
      });
      watched_.push_back(connection);
      return;
    }
  }
  connection->Close();
}

}  // namespace Kest::Communication::Base
