#include "support/service_routing.h"

#include <algorithm>
#include <functional>
#include <set>

#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_part.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"
#include "crypto/digests.h"
#include "utilities/io/little_endian.h"

namespace Kest::Testing {
namespace {

using Communication::ByteArray;
using Communication::MakeMessage;
using Communication::Message;
using Communication::MessagePart;
namespace MessageTypes = Communication::MessageTypes;
namespace PartDataType = Communication::PartDataType;

std::vector<std::u16string> TextsOf(const Message& message, const std::u16string& name) {
  std::vector<std::u16string> texts;
  for (const MessagePart* part : message.GetPartsByName(name)) {
    texts.push_back(Communication::DecodeString(part->GetValue()));
  }
  return texts;
}

bool HoldsAny(const ClientRecord& client, const std::vector<std::u16string>& flags) {
  return std::any_of(flags.begin(), flags.end(), [&](const std::u16string& flag) {
    return std::find(client.flags.begin(), client.flags.end(), flag) != client.flags.end();
  });
}

// A reply of type replyType naming every client that matches, in id order.
std::shared_ptr<Message> ClientList(const ClientDirectory& clients, std::uint32_t replyType,
                                    const std::function<bool(const ClientRecord&)>& matches) {
  auto reply = MakeMessage(replyType, 1);
  for (const auto& [id, client] : clients) {
    if (!matches(client)) continue;
    MessagePart* entry = reply->AddPart(u"Client", PartDataType::Empty, {}, 0);
    entry->AddPart(u"ID", PartDataType::String, Communication::EncodeString(id), 0);
  }
  return reply;
}

// A copy of message for a receiver, with the sender's id as its only "Sender".
std::shared_ptr<Message> Stamped(const Message& message, const std::u16string& sender) {
  auto copy = MakeMessage();
  copy->CopyFrom(message);
  copy->RemovePartsByName(u"Sender");
  copy->AddPart(u"Sender", PartDataType::String, Communication::EncodeString(sender), 0);
  return copy;
}

// The answer of a receiver that cannot answer: a Reject without parts.
std::shared_ptr<Message> Refusal() { return MakeMessage(MessageTypes::Reject, 1); }

RoutingPlan RouteTo(const ClientDirectory& clients, const std::u16string& sender,
                    const Message& message, const std::vector<std::u16string>& destinations) {
  RoutingPlan plan;
  const bool expectsReply = Communication::HasReply(message.GetTypeId());
  std::set<std::u16string> reached;
  for (const std::u16string& destination : destinations) {
    if (clients.count(destination) == 0 || !reached.insert(destination).second) continue;
    plan.deliveries.push_back({destination, Stamped(message, sender)});
    if (expectsReply) break;
  }
  if (expectsReply) {
    plan.relayReply = !plan.deliveries.empty();
    (plan.relayReply ? plan.fallback : plan.answer) = Refusal();
  }
  return plan;
}

RoutingPlan RouteBroadcast(const ClientDirectory& clients, const std::u16string& sender,
                           const Message& broadcast) {
  RoutingPlan plan;
  MessagePart* carried = nullptr;
  std::shared_ptr<Message> inner;
  if (!broadcast.GetPartByName(u"Message", carried, 0) ||
      !Communication::DeserializeMessage(carried->GetValue(), inner) || !inner) {
    return plan;
  }
  const bool hasFlags = !broadcast.GetPartsByName(u"Flag").empty();
  const std::vector<std::u16string> flags = TextsOf(broadcast, u"Flag");
  for (const auto& [id, client] : clients) {
    if (id == sender || (hasFlags && !HoldsAny(client, flags))) continue;
    plan.deliveries.push_back({id, Stamped(*inner, sender)});
  }
  return plan;
}

}  // namespace

std::u16string CustomerKeyHashText(const std::u16string& key) {
  Communication::ByteArray digest;
  std::u16string hex;
  if (!Crypto::CryptoWrapper::ComputeCustomerKeyHash(key, digest) ||
      !Crypto::CryptoWrapper::BytesToHexString(digest, hex)) {
    return {};
  }
  return hex;
}

RoutingPlan PlanRoute(const ClientDirectory& clients, const std::u16string& sender,
                      const Message& message) {
  switch (message.GetTypeId()) {
    case MessageTypes::ClientFromProcessIdRequest: {
      MessagePart* part = nullptr;
      const bool asked = message.GetPartByName(u"ProcessID", part, 0) &&
                         part->GetValue().size() == sizeof(std::uint32_t);
      const std::uint32_t processId =
          asked ? Utilities::IO::LoadLittleEndian<std::uint32_t>(part->GetValue().data()) : 0;
      RoutingPlan plan;
      plan.answer = ClientList(clients, MessageTypes::ClientListReply, [&](const ClientRecord& c) {
        return asked && c.processId == processId;
      });
      return plan;
    }
    case MessageTypes::ClientFromHashRequest: {
      const std::vector<std::u16string> keys = TextsOf(message, u"HashKey");
      RoutingPlan plan;
      plan.answer = ClientList(clients, MessageTypes::ClientListReply, [&](const ClientRecord& c) {
        return !keys.empty() && !c.customerKeyHash.empty() && c.customerKeyHash == keys.front();
      });
      return plan;
    }
    case MessageTypes::FeatureRequestAny: {
      const std::vector<std::u16string> flags = TextsOf(message, u"Flag");
      RoutingPlan plan;
      plan.answer = ClientList(clients, MessageTypes::FeatureReply,
                               [&](const ClientRecord& c) { return HoldsAny(c, flags); });
      return plan;
    }
    case MessageTypes::InformationRequest: {
      const std::vector<std::u16string> named = TextsOf(message, u"Client");
      return RouteTo(clients, sender, message,
                     named.empty() ? named : std::vector<std::u16string>{named.front()});
    }
    case MessageTypes::Broadcast:
      return RouteBroadcast(clients, sender, message);
    case MessageTypes::Alive:
    case MessageTypes::ClientExit:
    case MessageTypes::ConnectionClosing:
      return {};
    default:
      return RouteTo(clients, sender, message, TextsOf(message, u"Destination"));
  }
}

}  // namespace Kest::Testing
