// The communicator exports: create and destroy with the callback adapter and its table entry, and
// one forwarding export per operation of the communicator.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/callback_adapter.h"
#include "api/export_guard.h"
#include "api/handle_tables.h"
#include "api/handles.h"
#include "api/marshalling.h"
#include "communication/base/communicator.h"
#include "communication/base/communicator_factory.h"
#include "kest/communication.h"
#include "platform/ole_automation.h"

namespace {

using Kest::Communication::Communicator;
using Kest::Communication::CommunicatorOf;
using Kest::Communication::Message;
using Kest::Communication::ReturnOnThrow;
using Kest::Communication::TextArgument;

// Runs an operation that may hand back a reply, by the rules of every reply out-parameter: a NULL
// out-pointer fails before anything is sent; otherwise *reply is NULL unless the operation
// succeeded with a reply, which then goes out as a new handle of its own.
template <typename Operation>
bool WithReply(CommunicatorHandle handle, MessageHandle* reply, Operation&& operation) {
  if (reply == nullptr) return false;
  *reply = nullptr;
  Communicator* communicator = CommunicatorOf(handle);
  if (communicator == nullptr) return false;
  return ReturnOnThrow(false, [&] {
    std::shared_ptr<Message> received;
    if (!operation(*communicator, received)) return false;
    if (received) *reply = Kest::Communication::NewMessageHandle(std::move(received));
    return true;
  });
}

// Runs an operation that needs the communicator and the caller's message; false for either NULL.
template <typename Operation>
bool WithMessage(CommunicatorHandle handle, MessageHandle message, Operation&& operation) {
  Communicator* communicator = CommunicatorOf(handle);
  if (communicator == nullptr || message == nullptr) return false;
  return ReturnOnThrow(false, [&] { return operation(*communicator, message->message); });
}

}  // namespace

extern "C" {

CommunicatorHandle communicatorCreate(const char16_t* name, const char16_t* secureCustomerKey,
                                      const SAFEARRAY* requestedFlags,
                                      const CommunicatorCallbacks* callbacks) {
  return ReturnOnThrow<CommunicatorHandle>(nullptr, [&]() -> CommunicatorHandle {
    auto adapter = std::make_unique<::CommunicatorHandler>(callbacks);
    Communicator* communicator = Kest::Communication::CreateCommunicator(
        TextArgument(name), adapter.get(), TextArgument(secureCustomerKey),
        Kest::Communication::StringsFromSafeArray(requestedFlags));
    if (communicator == nullptr) return nullptr;
    CommunicatorHandle handle = Kest::Communication::CommunicatorHandleOf(communicator);
    if (!Kest::Communication::CommunicatorHandlerMap.Record(
            Kest::Communication::HandleKey(handle), adapter)) {
      // No entry, no handle: undo the create while the adapter is still ours.
      Kest::Communication::DestroyCommunicator(communicator);
      return nullptr;
    }
    return handle;
  });
}

void communicatorDestroy(CommunicatorHandle communicator) {
  if (communicator == nullptr) return;
  // Out of the table before the communicator goes, and only by the one destroy that finds it
  // there: a handle that communicatorCreate did not make (such as a framework's), or that is being
  // destroyed already, is ignored.
  std::shared_ptr<::CommunicatorHandler> adapter =
      Kest::Communication::CommunicatorHandlerMap.Take(Kest::Communication::HandleKey(communicator));
  if (!adapter) return;
  // The adapter goes only after the communicator: its final OnDisconnected runs in there, and a
  // callback that destroys it from one of its threads still returns through the adapter.
  Kest::Communication::DestroyCommunicator(
      CommunicatorOf(communicator), [adapter = std::move(adapter)]() mutable { adapter.reset(); });
}

bool communicatorSend(CommunicatorHandle communicator, MessageHandle message,
                      MessageHandle* reply) {
  return WithReply(communicator, reply, [&](Communicator& target, std::shared_ptr<Message>& out) {
    return message != nullptr && target.Send(message->message, out);
  });
}

bool communicatorSendTo(CommunicatorHandle communicator, const char16_t* destination,
                        MessageHandle message, MessageHandle* reply) {
  return WithReply(communicator, reply, [&](Communicator& target, std::shared_ptr<Message>& out) {
    return message != nullptr && target.SendTo(TextArgument(destination), message->message, out);
  });
}

bool communicatorSendToMany(CommunicatorHandle communicator, const SAFEARRAY* destinations,
                            MessageHandle message) {
  return WithMessage(communicator, message,
                     [&](Communicator& target, const std::shared_ptr<Message>& what) {
                       return target.SendToMany(
                           Kest::Communication::StringsFromSafeArray(destinations), what);
                     });
}

bool communicatorSendAsyncTo(CommunicatorHandle communicator, const char16_t* destination,
                             MessageHandle message, uint64_t* asyncId) {
  if (asyncId == nullptr) return false;
  return WithMessage(communicator, message,
                     [&](Communicator& target, const std::shared_ptr<Message>& what) {
                       std::uint64_t id = 0;
                       if (!target.SendAsyncTo(TextArgument(destination), what, id)) return false;
                       *asyncId = id;
                       return true;
                     });
}

bool communicatorSendBroadcast(CommunicatorHandle communicator, MessageHandle message) {
  return WithMessage(communicator, message,
                     [](Communicator& target, const std::shared_ptr<Message>& what) {
                       return target.SendBroadcast(what);
                     });
}

bool communicatorSendBroadcastWithFlag(CommunicatorHandle communicator, MessageHandle message,
                                       const char16_t* flag) {
  return WithMessage(communicator, message,
                     [&](Communicator& target, const std::shared_ptr<Message>& what) {
                       return target.SendBroadcastWithFlag(what, TextArgument(flag));
                     });
}

bool communicatorSendBroadcastWithFlags(CommunicatorHandle communicator, MessageHandle message,
                                        const SAFEARRAY* flags) {
  return WithMessage(communicator, message,
                     [&](Communicator& target, const std::shared_ptr<Message>& what) {
                       return target.SendBroadcastWithFlags(
                           what, Kest::Communication::StringsFromSafeArray(flags));
                     });
}

SAFEARRAY* communicatorGetClientsFromProcessId(CommunicatorHandle communicator,
                                               uint32_t processId) {
  Communicator* target = CommunicatorOf(communicator);
  if (target == nullptr) return nullptr;
  return ReturnOnThrow<SAFEARRAY*>(nullptr, [&]() -> SAFEARRAY* {
    std::vector<std::u16string> clientIds;
    if (!target->GetClientsFromProcessId(processId, clientIds)) return nullptr;
    return Kest::Platform::MakeBstrSafeArray(clientIds).release();
  });
}

bool communicatorGetClientInformation(CommunicatorHandle communicator, const char16_t* client,
                                      uint32_t languageId, MessageHandle* reply) {
  return WithReply(communicator, reply, [&](Communicator& target, std::shared_ptr<Message>& out) {
    return target.GetClientInformation(TextArgument(client), languageId, out);
  });
}

bool communicatorIsSet(CommunicatorHandle communicator, const char16_t* flag) {
  Communicator* target = CommunicatorOf(communicator);
  if (target == nullptr) return false;
  return ReturnOnThrow(false, [&] { return target->IsSet(TextArgument(flag)); });
}

}  // extern "C"
