// Feeds the dispatcher of a communicator's own pipe one message built from the input, with a
// recording handler and a connection that records what is sent back on it, and holds the result
// to what the dispatcher promises for each kind of message:
//   - ConnectionClosing: handled, nobody hears of it; ServerExit: handled, one disconnect;
//     ClientExit: handled, the connection is closed;
//   - InformationRequest: handled, exactly one InformationReply sent, with one part for each
//     query that answers, in order, each of its data type, number 0 and the value that query
//     gave (the text's string form for the name and description), asked with the "LangID" value
//     (0 unless it is 4 bytes long), and none at all without "LangID"; when that reply cannot be
//     sent, on as any request;
//   - AsyncMessage: handled; OnAsyncMessage once with the "AsyncID" value (0 unless it is 8 bytes
//     long), the "Sender" text and the decoded "Message", and not at all when one of the three is
//     missing or "Message" does not decode;
//   - a type with a reply: OnRequest once with the "Sender" text (empty without one), and exactly
//     one answer sent: the handler's, or Reject when it leaves the preset alone;
//   - anything else: one notification, which reaches OnMessage once with the sender and message.
//
// The input: byte 0 with bit 7 clear picks the type from a table, with it set takes the type
// from bytes 1 to 4 (little-endian). The next byte holds bit 0: no handler, bit 1: sends fail,
// bit 2: the handler answers requests itself, bits 3 to 6: it answers the name, description,
// icon and logo queries. Then parts follow until the input ends, each a selector byte (bits 0-2:
// the name "Sender", "AsyncID", "LangID", "Message", "Flag", "Client"; bit 3: the value is the
// encoding of a small message that holds the bytes; bits 4-7 pick the data type), a size byte
// and that many value bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/fake_connection.h"
#include "base/recording_handler.h"
#include "communication/base/inbound_dispatch.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_part.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"
#include "fuzz/fuzz_environment.h"
#include "fuzz/reference_view.h"
#include "reference/reference_entity_file.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::Message;
using Kest::Communication::MessagePart;
using Kest::Communication::Testing::RecordingHandler;
namespace Types = Kest::Communication::MessageTypes;
namespace DataType = Kest::Communication::PartDataType;
using Kind = RecordingHandler::Kind;

constexpr std::uint8_t kChosenType = 0x80;
constexpr std::uint8_t kNoHandler = 1;
constexpr std::uint8_t kSendsFail = 2;
constexpr std::uint8_t kAnswers = 4;
constexpr int kFirstQueryBit = 3;
constexpr std::uint8_t kEncodedValue = 8;

const std::uint32_t kTypes[] = {Types::ConnectionClosing, Types::ServerExit,
                                Types::InformationRequest, Types::AsyncMessage,
                                Types::ClientExit, Types::Alive, Types::PrintData,
                                Types::PrintDataStatus};
const ByteArray kIcon = {1, 2, 3};
const ByteArray kLogo = {4};
const char16_t* const kNames[] = {u"Sender", u"AsyncID", u"LangID", u"Message", u"Flag", u"Client"};
const std::uint32_t kDataTypes[] = {DataType::Empty,  DataType::Boolean, DataType::ByteArray,
                                    DataType::Int32,  DataType::UInt32,  DataType::Int64,
                                    DataType::UInt64, DataType::Double,  DataType::DoubleArray,
                                    DataType::String};

// Records what is sent back on it.
class AnsweringConnection : public Kest::Communication::Testing::FakeConnection {
 public:
  using FakeConnection::FakeConnection;
  bool Send(const std::shared_ptr<Message>& message) override {
    sent.push_back(message);
    return sendsSucceed && message != nullptr;
  }
  std::vector<std::shared_ptr<Message>> sent;
  bool sendsSucceed = true;
};

ByteArray Encode(const std::shared_ptr<Message>& message) {
  ByteArray form;
  if (!Kest::Communication::SerializeMessage(message, form)) std::abort();
  return form;
}

const ByteArray* First(const Message& message, const std::u16string& name) {
  MessagePart* part = nullptr;
  return message.GetPartByName(name, part, 0) ? &part->GetValue() : nullptr;
}

// The unsigned little-endian number a value of exactly size bytes holds, else 0.
std::uint64_t Number(const ByteArray& value, std::size_t size) {
  if (value.size() != size) return 0;
  std::uint64_t number = 0;
  for (std::size_t i = size; i-- > 0;) number = number << 8 | value[i];
  return number;
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Kest::Fuzzing::PrepareFuzzEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> rest(data, size);
  if (rest.size() < 2) return 0;
  std::uint32_t type = kTypes[(rest[0] & 0x7F) % std::size(kTypes)];
  if ((rest[0] & kChosenType) != 0) {
    if (rest.size() < 6) return 0;
    type = static_cast<std::uint32_t>(Number(ByteArray(rest.begin() + 1, rest.begin() + 5), 4));
    rest = rest.subspan(4);
  }
  const std::uint8_t setting = rest[1];
  rest = rest.subspan(2);

  auto message = Kest::Communication::MakeMessage(type, 1);
  while (rest.size() >= 2) {
    const std::uint8_t selector = rest[0];
    const std::size_t count = std::min<std::size_t>(rest[1], rest.size() - 2);
    ByteArray value(rest.begin() + 2, rest.begin() + 2 + static_cast<std::ptrdiff_t>(count));
    rest = rest.subspan(2 + count);
    if ((selector & kEncodedValue) != 0) {
      auto inner = Kest::Communication::MakeMessage(Types::PrintData, 1);
      inner->AddByteArrayPart(u"Data", std::move(value), 0);
      value = Encode(inner);
    }
    message->AddPart(kNames[(selector & 7) % std::size(kNames)],
                     kDataTypes[(selector >> 4) % std::size(kDataTypes)], std::move(value), 0);
  }

  RecordingHandler recorder;
  const bool withHandler = (setting & kNoHandler) == 0;
  const bool answers = (setting & kAnswers) != 0;
  const bool queries[4] = {(setting >> kFirstQueryBit & 1) != 0,
                           (setting >> (kFirstQueryBit + 1) & 1) != 0,
                           (setting >> (kFirstQueryBit + 2) & 1) != 0,
                           (setting >> (kFirstQueryBit + 3) & 1) != 0};
  if (queries[0]) recorder.name = u"name";
  if (queries[1]) recorder.description = u"description";
  if (queries[2]) recorder.icon = kIcon;
  if (queries[3]) recorder.logo = kLogo;
  const auto ownAnswer = Kest::Communication::MakeMessage(Types::PrintDataStatus, 1);
  if (answers) {
    recorder.onRequest = [&ownAnswer](const std::u16string&, const std::shared_ptr<Message>&,
                                      std::shared_ptr<Message>& reply) { reply = ownAnswer; };
  }
  int disconnects = 0;
  std::vector<Kest::Communication::Base::MessageReceivedHandler> notifications;
  const Kest::Communication::Base::DispatchTarget target{
      withHandler ? &recorder : nullptr, [&disconnects] { ++disconnects; },
      [&notifications](Kest::Communication::Base::MessageReceivedHandler notification) {
        notifications.push_back(std::move(notification));
      }};
  const auto connection = std::make_shared<AnsweringConnection>(
      std::make_shared<Kest::Communication::Base::SimpleConnectionManager>());
  connection->sendsSucceed = (setting & kSendsFail) == 0;

  const bool handled = Kest::Communication::Base::DispatchInbound(target, connection, message);
  for (const auto& notification : notifications) notification();

  const ByteArray* senderValue = First(*message, u"Sender");
  const std::u16string sender =
      senderValue != nullptr ? Kest::Communication::DecodeString(*senderValue) : std::u16string();
  const std::vector<RecordingHandler::Event> events = recorder.Events();
  const auto countOf = [&events](Kind kind) {
    std::size_t found = 0;
    for (const auto& event : events) found += event.kind == kind ? 1 : 0;
    return found;
  };
  Require(disconnects == (type == Types::ServerExit ? 1 : 0));
  Require(connection->closed == (type == Types::ClientExit));

  // The information reply comes first when one is sent; what follows is the answer to a request.
  std::size_t answerAt = 0;
  bool asRequest = Kest::Communication::HasReply(type);
  if (type == Types::InformationRequest) {
    Require(!connection->sent.empty() && connection->sent[0] != nullptr &&
            connection->sent[0]->GetTypeId() == Types::InformationReply);
    const ByteArray* language = First(*message, u"LangID");
    std::vector<Kest::Reference::Part> expected;
    if (language != nullptr && withHandler) {
      const Kest::Reference::Part replies[] = {
          {u"Name", DataType::String, 0, Kest::Reference::StringValue(u"name"), {}},
          {u"Description", DataType::String, 0, Kest::Reference::StringValue(u"description"), {}},
          {u"Icon", DataType::ByteArray, 0, kIcon, {}},
          {u"Logo", DataType::ByteArray, 0, kLogo, {}}};
      for (int i = 0; i < 4; ++i) {
        if (queries[i]) expected.push_back(replies[i]);
      }
      Require(countOf(Kind::Information) == 4);
      for (const auto& event : events) {
        if (event.kind == Kind::Information) Require(event.languageId == Number(*language, 4));
      }
    } else {
      Require(countOf(Kind::Information) == 0);
    }
    Require(connection->sent[0]->GetVersion() == 1 &&
            Kest::Fuzzing::ReferenceParts(connection->sent[0]->GetParts()) == expected);
    answerAt = 1;
    asRequest = !connection->sendsSucceed;
  }

  if (type == Types::ConnectionClosing || type == Types::ServerExit ||
      type == Types::ClientExit) {
    Require(handled && connection->sent.empty() && events.empty() && notifications.empty());
  } else if (type == Types::AsyncMessage) {
    Require(handled && connection->sent.empty() && notifications.empty());
    const ByteArray* id = First(*message, u"AsyncID");
    const ByteArray* inner = First(*message, u"Message");
    std::shared_ptr<Message> decoded;
    const bool delivered = withHandler && id != nullptr && senderValue != nullptr &&
                           inner != nullptr && Kest::Communication::DeserializeMessage(*inner, decoded);
    Require(events.size() == (delivered ? 1u : 0u));
    if (delivered) {
      Require(events[0].kind == Kind::Async && events[0].sender == sender &&
              events[0].asyncId == Number(*id, 8) &&
              Encode(events[0].message) == Encode(decoded));
    }
  } else if (asRequest) {
    Require(!handled);
    Require(connection->sent.size() == answerAt + 1 && notifications.empty());
    Require(countOf(Kind::Request) == (withHandler ? 1u : 0u));
    for (const auto& event : events) {
      if (event.kind == Kind::Request) Require(event.sender == sender && event.message == message);
    }
    const std::shared_ptr<Message>& answer = connection->sent[answerAt];
    Require(answer != nullptr);
    if (withHandler && answers) {
      Require(answer == ownAnswer);
    } else {
      Require(answer->GetTypeId() == Types::Reject && answer->GetParts().empty());
    }
  } else if (type == Types::InformationRequest) {
    Require(handled && connection->sent.size() == 1 && notifications.empty());
  } else {
    Require(!handled && connection->sent.empty() && notifications.size() == 1);
    Require(events.size() == (withHandler ? 1u : 0u));
    if (withHandler) {
      Require(events[0].kind == Kind::Message && events[0].sender == sender &&
              events[0].message == message);
    }
  }
  return 0;
}
