#include "communication/base/inbound_dispatch.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "communication/base/communicator_handler.h"
#include "communication/base/communicator_messages.h"
#include "communication/base/connection.h"
#include "communication/base/pipe_communicator.h"
#include "communication/base/pipe_communicator_data.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_part.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"

namespace Kest::Communication::Base {
namespace {

constexpr std::uint32_t kSentVersion = 1;

bool Destroying(const DispatchTarget& target) {
  return target.destroying && target.destroying();
}

// Asked right before each call: a report may destroy the communicator, and with it the handler.
bool MayReport(const DispatchTarget& target) {
  return target.handler != nullptr && !Destroying(target);
}

// The InformationReply: one part for each query that gave an answer. The language is not echoed.
std::shared_ptr<Message> BuildInformationReply(const DispatchTarget& target,
                                               const Message& request) {
  std::shared_ptr<Message> reply = MakeMessage(MessageTypes::InformationReply, kSentVersion);
  const std::optional<std::uint32_t> languageId = ReadUInt32Part(request, u"LangID");
  if (!languageId) return reply;
  CommunicatorHandler* const handler = target.handler;
  if (std::u16string text; MayReport(target) && handler->GetInformationName(*languageId, text)) {
    reply->AddPart(u"Name", PartDataType::String, EncodeString(text), 0);
  }
  if (std::u16string text;
      MayReport(target) && handler->GetInformationDescription(*languageId, text)) {
    reply->AddPart(u"Description", PartDataType::String, EncodeString(text), 0);
  }
  if (ByteArray bytes; MayReport(target) && handler->GetInformationIcon(*languageId, bytes)) {
    reply->AddByteArrayPart(u"Icon", std::move(bytes), 0);
  }
  if (ByteArray bytes; MayReport(target) && handler->GetInformationLogo(*languageId, bytes)) {
    reply->AddByteArrayPart(u"Logo", std::move(bytes), 0);
  }
  return reply;
}

void DeliverAsyncMessage(const DispatchTarget& target, const Message& wrapper) {
  const std::optional<std::uint64_t> asyncId = ReadUInt64Part(wrapper, u"AsyncID");
  if (!asyncId) return;
  const std::optional<std::u16string> sender = ReadStringPart(wrapper, u"Sender");
  if (!sender) return;
  MessagePart* inner = nullptr;
  if (!wrapper.GetPartByName(u"Message", inner, 0)) return;
  std::shared_ptr<Message> message;
  if (!DeserializeMessage(inner->GetValue(), message)) return;
  if (MayReport(target)) target.handler->OnAsyncMessage(message, *sender, *asyncId);
}

}  // namespace

void MessageReceivedHandler::operator()() const {
  if (handler != nullptr) handler->OnMessage(sender, message);
}

bool DispatchInbound(const DispatchTarget& target, const std::shared_ptr<Connection>& connection,
                     const std::shared_ptr<Message>& message) {
  if (!connection || !message) return false;
  switch (message->GetTypeId()) {
    case MessageTypes::ConnectionClosing:
      return true;
    case MessageTypes::ServerExit:
      if (target.disconnect) target.disconnect();
      return true;
    case MessageTypes::InformationRequest: {
      const std::shared_ptr<Message> reply = BuildInformationReply(target, *message);
      // Destroyed from one of its queries: neither this answer nor a request's goes out.
      if (Destroying(target)) return true;
      if (connection->Send(reply)) return true;
      break;  // unanswered: on as any request
    }
    case MessageTypes::AsyncMessage:
      DeliverAsyncMessage(target, *message);
      return true;
    case MessageTypes::ClientExit:
      connection->Close();
      return true;
    default:
      break;
  }

  std::u16string sender = ReadStringPart(*message, u"Sender").value_or(std::u16string());
  if (HasReply(message->GetTypeId())) {
    std::shared_ptr<Message> answer = MakeMessage(MessageTypes::Reject, kSentVersion);
    if (MayReport(target)) target.handler->OnRequest(sender, message, answer);
    // A failed answer is not reported: the requester's wait ends without a reply, as it does when
    // the communicator is being destroyed and answers nothing.
    if (!Destroying(target)) connection->Send(answer);
    return false;
  }
  if (target.notify) {
    target.notify(MessageReceivedHandler{target.handler, std::move(sender), message});
  }
  return false;
}

bool CPipeCommunicator::OnMessage(const std::shared_ptr<Connection>& connection,
                                  const std::shared_ptr<Message>& message) {
  // First, so that it ends last: a communicator destroyed from a report here is freed only
  // after the dispatch has returned.
  OwnThreadScope scope(this);
  const DispatchTarget target{Communicator::Handler(), [this] { Disconnect(); },
                              [this](MessageReceivedHandler notification) {
                                Notify(std::move(notification));
                              },
                              [this] { return DestructionBegun(); }};
  const bool handled = DispatchInbound(target, connection, message);
  // Destroyed meanwhile: nothing is left to hand the message on to.
  return handled || scope.FreesAtEnd();
}

void CPipeCommunicator::Notify(MessageReceivedHandler notification) {
  data_->notifications->Post([this, notification = std::move(notification)] {
    OwnThreadScope scope(this);
    // One still queued when the destruction begins is dropped: reports have ended.
    if (!DestructionBegun()) notification();
  });
}

}  // namespace Kest::Communication::Base
