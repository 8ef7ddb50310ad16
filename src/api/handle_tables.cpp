#include "api/handle_tables.h"

#include <new>
#include <utility>

namespace Kest::Communication {

HandlerTable CommunicatorHandlerMap;
HandlerTable FrameworkHandlerMap;

// The adapters that leave the table are declared before the lock, so they are freed after it.

bool HandlerTable::Record(std::uintptr_t handle,
                          std::unique_ptr<::CommunicatorHandler>& adapter) noexcept {
  std::unique_ptr<::CommunicatorHandler> replaced;
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    // The node is allocated before the adapter moves into it, so a failure leaves it with the
    // caller.
    auto [entry, added] = adapters_.try_emplace(handle, std::move(adapter));
    if (!added) {
      replaced = std::move(entry->second);
      entry->second = std::move(adapter);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void HandlerTable::Release(std::uintptr_t handle) noexcept {
  std::unique_ptr<::CommunicatorHandler> released;
  std::lock_guard<std::mutex> lock(mutex_);
  auto entry = adapters_.find(handle);
  if (entry == adapters_.end()) return;
  released = std::move(entry->second);
  adapters_.erase(entry);
}

bool HandlerTable::Contains(std::uintptr_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return adapters_.find(handle) != adapters_.end();
}

}  // namespace Kest::Communication
