#include "communication/base/connection_manager.h"

#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "communication/base/connection.h"
#include "crypto/key_material.h"

namespace Kest::Communication {
namespace {

// Whether key is exactly the configured internal client identity. Without valid key material
// there is no identity, and nothing matches: an empty key must never pass for a missing one.
bool IsInternalClientIdentity(const std::u16string& key) {
  constexpr std::size_t kIdentityLength = 38;  // braced GUID form
  if (key.size() != kIdentityLength) return false;
  const std::u16string* identity = Crypto::InternalClientIdentity();
  return identity != nullptr && identity->size() == kIdentityLength && *identity == key;
}

}  // namespace

struct ConnectionManager::ConnectionManagerData {
  std::recursive_mutex mutex;  // the manager mutex; see the class comment
  EntryList entries;
  // Under the mutex: how deep its holder is in WithLock, and the connections unlisted inside an
  // outer hold, whose OnUnregistered waits for that hold to end.
  int holds = 0;
  std::vector<Connection*> unlistedInWalk;
};

ConnectionManager::ConnectionManager() : data_(std::make_unique<ConnectionManagerData>()) {}

ConnectionManager::~ConnectionManager() = default;

void ConnectionManager::OnRegistered(Connection*) {}

void ConnectionManager::OnUnregistered(Connection*) {}

std::shared_ptr<Connection> ConnectionManager::Register(
    std::unique_ptr<Connection>& connection, const std::u16string& secureCustomerKey,
    const std::vector<std::u16string>& requestedFlags, std::vector<std::u16string>& acceptedFlags) {
  if (!connection) return {};
  bool listed = false;
  WithLock(
      [&listed, raw = connection.get()](EntryList& entries) { listed = FindEntry(entries, raw); });
  if (listed) return {};

  std::shared_ptr<Connection> result;
  if (IsInternalClientIdentity(secureCustomerKey)) {
    // The library's own shutdown notice: admitted with what it asked for, never listed, so no
    // walk reaches it.
    if (&requestedFlags != &acceptedFlags) acceptedFlags = requestedFlags;
    result = std::shared_ptr<Connection>(std::move(connection));
  } else {
    if (!Accept(connection.get(), secureCustomerKey, requestedFlags, acceptedFlags)) return {};
    result = std::shared_ptr<Connection>(std::move(connection));
    WithLock([&result](EntryList& entries) { AddEntry(entries, result.get(), result); });
  }
  OnRegistered(result.get());
  return result;
}

void ConnectionManager::ForEach(std::function<void(std::shared_ptr<Connection>)> visit) {
  WithLock([&visit](EntryList& entries) { VisitEntries(entries, visit); });
}

void ConnectionManager::WithLock(std::function<void(EntryList&)> function) {
  std::vector<Connection*> unlisted;
  const auto tell = [this, &unlisted] {
    for (Connection* connection : unlisted) OnUnregistered(connection);
  };
  try {
    std::lock_guard<std::recursive_mutex> lock(data_->mutex);
    struct Hold {
      ConnectionManagerData& data;
      std::vector<Connection*>& unlisted;
      explicit Hold(ConnectionManagerData& held, std::vector<Connection*>& out)
          : data(held), unlisted(out) {
        ++data.holds;
      }
      ~Hold() {
        if (--data.holds == 0) unlisted.swap(data.unlistedInWalk);
      }
    } hold(*data_, unlisted);
    function(data_->entries);
  } catch (...) {
    tell();  // an exception of a walk's visit passes, but not before the connections it released
    throw;
  }
  tell();
}

void ConnectionManager::Unlist(Connection* connection) {
  bool tellNow = false;
  WithLock([this, connection, &tellNow](EntryList& entries) {
    if (!RemoveEntry(entries, connection)) return;
    // Inside a walk (or any other hold) of this thread the mutex stays held after this returns:
    // the outermost hold tells OnUnregistered once it has let the mutex go.
    if (data_->holds > 1) {
      data_->unlistedInWalk.push_back(connection);
    } else {
      tellNow = true;
    }
  });
  if (tellNow) OnUnregistered(connection);
}

bool ConnectionManager::FindEntry(const EntryList& entries, const Connection* connection) {
  for (const Entry& entry : entries) {
    if (entry.connection == connection) return true;
  }
  return false;
}

void ConnectionManager::AddEntry(EntryList& entries, const Connection* connection,
                                 const std::shared_ptr<Connection>& owner) {
  if (entries.size() >= entries.max_size()) throw std::length_error("connection list is full");
  entries.push_back(Entry{connection, owner});
}

bool ConnectionManager::RemoveEntry(EntryList& entries, const Connection* connection) {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->connection == connection) {
      entries.erase(it);
      return true;
    }
  }
  return false;
}

void ConnectionManager::VisitEntries(
    EntryList& entries, const std::function<void(std::shared_ptr<Connection>)>& visit) {
  // `current` keeps the connection of *it alive, so no one can erase *it while it is visited. An
  // entry whose connection is already gone (its destructor waits for the manager mutex on another
  // thread) stays in the list until the walk ends, and is skipped.
  auto it = entries.begin();
  std::shared_ptr<Connection> current = it != entries.end() ? it->reference.lock() : nullptr;
  while (it != entries.end()) {
    if (current) visit(current);
    // Pin the next connection before this visit's reference goes. Releasing `current` may be the
    // last reference: the connection is then destroyed right here and erases *it through the
    // recursive mutex, which no longer matters. The pinned next entry cannot go the same way.
    const auto next = std::next(it);
    std::shared_ptr<Connection> pinned = next != entries.end() ? next->reference.lock() : nullptr;
    current = std::move(pinned);
    it = next;
  }
}

}  // namespace Kest::Communication
