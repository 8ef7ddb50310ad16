// The send operations of CPipeCommunicator: each builds what goes to the service and sends it
// through Send, the link's one primitive.

#include <algorithm>
#include <new>

#include "communication/base/communicator_messages.h"
#include "communication/base/pipe_communicator.h"
#include "communication/base/pipe_communicator_data.h"
#include "communication/message.h"
#include "communication/message_encoding.h"

namespace Kest::Communication::Base {

bool CPipeCommunicator::SendTo(const std::u16string& destination,
                               const std::shared_ptr<Message>& message,
                               std::shared_ptr<Message>& reply) {
  if (destination.empty() || !message) return false;
  // Before the lock, as in Send: a missed reply's OnDisconnected may destroy the communicator.
  OwnThreadScope scope(this);
  LinkLock lock = LockLink();
  if (!lock.owns_lock()) return false;
  std::shared_ptr<Message> copy;
  try {
    copy = BuildAddressedCopy(message, {destination});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return Send(copy, reply);
}

bool CPipeCommunicator::SendToMany(const std::vector<std::u16string>& destinations,
                                   const std::shared_ptr<Message>& message) {
  LinkLock lock = LockLink();
  if (!lock.owns_lock() || !message || HasReply(message->GetTypeId()) || destinations.empty()) {
    return false;
  }
  std::shared_ptr<Message> copy;
  try {
    copy = BuildAddressedCopy(message, destinations);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::shared_ptr<Message> unused;
  return Send(copy, unused);
}

bool CPipeCommunicator::SendAsyncTo(const std::u16string& destination,
                                    const std::shared_ptr<Message>& message,
                                    std::uint64_t& asyncId) {
  if (destination.empty() || !message) return false;
  ByteArray encoded;
  if (!SerializeMessage(message, encoded)) return false;  // no id used up
  const std::uint64_t id = ++asyncCounter_;
  std::shared_ptr<Message> unused;
  if (!Send(BuildAsyncMessage(id, destination, std::move(encoded)), unused)) return false;
  asyncId = id;
  return true;
}

bool CPipeCommunicator::SendBroadcast(const std::shared_ptr<Message>& message) {
  return SendBroadcastWithFlags(message, {});
}

bool CPipeCommunicator::SendBroadcastWithFlag(const std::shared_ptr<Message>& message,
                                              const std::u16string& flag) {
  return SendBroadcastWithFlags(message, {flag});
}

bool CPipeCommunicator::SendBroadcastWithFlags(const std::shared_ptr<Message>& message,
                                               const std::vector<std::u16string>& flags) {
  ByteArray encoded;
  if (!SerializeMessage(message, encoded)) return false;  // a null message too
  std::shared_ptr<Message> unused;
  return Send(BuildBroadcast(flags, std::move(encoded)), unused);
}

bool CPipeCommunicator::GetClientInformation(const std::u16string& client,
                                             std::uint32_t languageId,
                                             std::shared_ptr<Message>& reply) {
  if (client.empty()) return false;
  return Send(BuildInformationRequest(client, languageId), reply);
}

bool CPipeCommunicator::GetClientsFromProcessId(std::uint32_t processId,
                                                std::vector<std::u16string>& clientIds) {
  clientIds.clear();
  std::shared_ptr<Message> reply;
  if (!Send(BuildClientFromProcessIdRequest(processId), reply) || !reply) return false;
  clientIds = ClientIdsOfReply(*reply);
  return true;
}

bool CPipeCommunicator::GetClientsFromHash(const std::u16string& hashKey,
                                           std::u16string& clientId) {
  std::shared_ptr<Message> reply;
  if (!Send(BuildClientFromHashRequest(hashKey), reply) || !reply) return false;
  std::vector<std::u16string> ids = ClientIdsOfReply(*reply);
  if (ids.empty()) return false;
  clientId = std::move(ids.front());
  return true;
}

bool CPipeCommunicator::IsSet(const std::u16string& flag) {
  LinkLock lock = LockLink();
  if (!lock.owns_lock()) return false;
  const std::vector<std::u16string>& granted = data_->acceptedFlags;
  return std::find(granted.begin(), granted.end(), flag) != granted.end();
}

}  // namespace Kest::Communication::Base
