#include "silent_clients.h"

#include <cstdint>
#include <memory>
#include <span>

#include "communication/base/pipe_path.h"
#include "platform/pipe.h"

namespace Kest::Testing {

SilentClients::SilentClients(const std::u16string& pipeName, std::size_t count)
    : path_(Communication::Base::MakePipePath(pipeName)) {
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
}

SilentClients::~SilentClients() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool SilentClients::WaitForConnections(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return connections_ >= count; });
}

void SilentClients::Run() {
  for (;;) {
    std::unique_ptr<Platform::PipeStream> stream = Platform::ConnectPipe(path_);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stop_) return;
      if (!stream) {
        // Busy or gone: try again in a moment, as a client that means it would.
        changed_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; });
        continue;
      }
      ++connections_;
    }
    changed_.notify_all();
    // Not a byte out; only the server's end going (or the stop) ends the wait.
    std::uint8_t byte = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
      }
      if (stream->IsClosed()) break;
      stream->ReadExact(std::span(&byte, 1), Platform::WaitBudget::Steps(1));
    }
  }
}

}  // namespace Kest::Testing
