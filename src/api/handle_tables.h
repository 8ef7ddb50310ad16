#ifndef KEST_API_HANDLE_TABLES_H_
#define KEST_API_HANDLE_TABLES_H_

// The owners of the callback adapters of communicators and frameworks made through the C
// interface: one entry per live handle, so that an adapter lives exactly as long as its handle.
// The core and the framework hold the adapter by plain pointer.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "api/callback_adapter.h"

namespace Kest::Communication {

// The key of a handle: its address as an unsigned number, taken before a destroy call frees what
// the handle points to.
inline std::uintptr_t HandleKey(const void* handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

// Handle keys to adapters, in key order. The mutex is plain and held only for one
// update: never while the object behind a handle is created or destroyed and never while a
// callback runs, so a callback may call any export. No other lock is taken under it.
class HandlerTable {
 public:
  HandlerTable() = default;
  HandlerTable(const HandlerTable&) = delete;
  HandlerTable& operator=(const HandlerTable&) = delete;

  // Records adapter under handle, after the object behind handle exists. On success the table
  // owns the adapter and adapter is left empty; false (no memory for the entry, or an entry under
  // handle already, which belongs to another owner) leaves it with the caller, who must then undo
  // the create.
  bool Record(std::uintptr_t handle, std::unique_ptr<::CommunicatorHandler>& adapter) noexcept;

  // Erases the entry of handle and hands its adapter to the caller, before the object behind
  // handle is destroyed: once that object is freed, a create may get its address and record its
  // own entry, which no late release of this one may touch. Empty for a handle without an entry,
  // which is then no handle of this table.
  std::unique_ptr<::CommunicatorHandler> Take(std::uintptr_t handle) noexcept;

  // Take, with the adapter freed at once; a handle without an entry changes nothing.
  void Release(std::uintptr_t handle) noexcept;

  // Whether handle has an entry.
  bool Contains(std::uintptr_t handle) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uintptr_t, std::unique_ptr<::CommunicatorHandler>> adapters_;
};

// The adapters of the handles that communicatorCreate and frameworkCreate handed out. Both live
// from the library's load to its unload; an adapter still recorded then goes with its table.
extern HandlerTable CommunicatorHandlerMap;
extern HandlerTable FrameworkHandlerMap;

}  // namespace Kest::Communication

#endif  // KEST_API_HANDLE_TABLES_H_
