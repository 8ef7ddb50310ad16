#include "api/handle_tables.h"

#include <new>
#include <utility>

namespace Kest::Communication {

HandlerTable CommunicatorHandlerMap;
HandlerTable FrameworkHandlerMap;

bool HandlerTable::Record(std::uintptr_t handle,
                          std::unique_ptr<::CommunicatorHandler>& adapter) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    // The node is allocated before the adapter moves into it, and nothing moves when the handle
    // has an entry already, so a failure leaves it with the caller.
    return adapters_.try_emplace(handle, std::move(adapter)).second;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::unique_ptr<::CommunicatorHandler> HandlerTable::Take(std::uintptr_t handle) noexcept {
  std::unique_ptr<::CommunicatorHandler> taken;
  std::lock_guard<std::mutex> lock(mutex_);
  auto entry = adapters_.find(handle);
  if (entry == adapters_.end()) return taken;
  taken = std::move(entry->second);
  adapters_.erase(entry);
  return taken;
}

void HandlerTable::Release(std::uintptr_t handle) noexcept { Take(handle); }

bool HandlerTable::Contains(std::uintptr_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return adapters_.find(handle) != adapters_.end();
}

}  // namespace Kest::Communication
