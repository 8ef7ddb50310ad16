#include "api/callback_adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/handles.h"
#include "communication/message.h"
#include "communication/message_type_registry.h"
#include "platform/ole_automation.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::MakeMessage;
using Kest::Communication::Message;
using Kest::Communication::VersionInfo;
namespace MessageTypes = Kest::Communication::MessageTypes;
namespace Platform = Kest::Platform;

// What the C callbacks below received, copied into standard types; everything they were handed
// is freed as the contract asks, so the leak checker sees any allocation the adapter loses.
struct Received {
  std::vector<std::string> calls;
  SAFEARRAY* flags = nullptr;  // the callee keeps it past the call, as it may
  std::int32_t major = -1, minor = -1, build = -1, reserved = -1;
  std::u16string sender;
  std::shared_ptr<Message> message;  // the message behind the handle the callee received
  std::uint64_t asyncId = 0;
  std::uint32_t languageId = 0;
};
Received received;

// What the request and information callbacks answer with.
enum class ReplyWith { Nothing, NewMessage, TheRequest };
struct Answers {
  ReplyWith reply = ReplyWith::Nothing;
  MessageHandle storedReply = nullptr;  // a handle the callee keeps and destroys later
  std::optional<std::u16string> text;   // nothing: the entry returns NULL
  std::optional<ByteArray> image;
  std::int32_t imageLowerBound = 0;
};
Answers answers;

void TakeSenderAndMessage(BSTR sender, MessageHandle message) {
  received.sender = Platform::BstrToString(sender);
  received.message = message->message;
  SysFreeString(sender);
  messageDestroy(message);
}

void RecordConnected(SAFEARRAY* flags, int32_t major, int32_t minor, int32_t build,
                     int32_t reserved) {
  received.calls.push_back("OnConnected");
  received.flags = flags;
  received.major = major;
  received.minor = minor;
  received.build = build;
  received.reserved = reserved;
}

// The strings of a one-dimensional VT_BSTR array with lower bound 0.
std::vector<std::u16string> FlagsOf(const SAFEARRAY* flags) {
  std::vector<std::u16string> texts;
  EXPECT_EQ(flags->cDims, 1);
  EXPECT_EQ(flags->rgsabound[0].lLbound, 0);
  const auto* elements = static_cast<const BSTR*>(flags->pvData);
  for (std::uint32_t i = 0; i < flags->rgsabound[0].cElements; ++i) {
    texts.push_back(Platform::BstrToString(elements[i]));
  }
  return texts;
}

void RecordDisconnected() { received.calls.push_back("OnDisconnected"); }
void RecordRejected() { received.calls.push_back("OnRejected"); }

void RecordMessage(BSTR sender, MessageHandle message) {
  received.calls.push_back("OnMessage");
  TakeSenderAndMessage(sender, message);
}

void RecordAsyncMessage(BSTR sender, MessageHandle message, uint64_t asyncId) {
  received.calls.push_back("OnAsyncMessage");
  received.asyncId = asyncId;
  TakeSenderAndMessage(sender, message);
}

void AnswerRequest(BSTR sender, MessageHandle request, MessageHandle* reply) {
  received.calls.push_back("OnRequest");
  EXPECT_EQ(*reply, nullptr);
  received.sender = Platform::BstrToString(sender);
  received.message = request->message;
  SysFreeString(sender);
  switch (answers.reply) {
    case ReplyWith::Nothing:
      messageDestroy(request);
      break;
    case ReplyWith::NewMessage:
      answers.storedReply = messageCreate(static_cast<int32_t>(messageTypeFeatureReply()));
      *reply = answers.storedReply;
      messageDestroy(request);
      break;
    case ReplyWith::TheRequest:
      answers.storedReply = request;  // destroyed by the test, after the call
      *reply = request;
      break;
  }
}

BSTR AnswerText(uint32_t languageId) {
  received.calls.push_back("Text");
  received.languageId = languageId;
  return answers.text ? Platform::MakeBstr(*answers.text).release() : nullptr;
}

SAFEARRAY* AnswerImage(uint32_t languageId) {
  received.calls.push_back("Image");
  received.languageId = languageId;
  if (!answers.image) return nullptr;
  const SAFEARRAYBOUND bound{static_cast<std::uint32_t>(answers.image->size()),
                             answers.imageLowerBound};
  SAFEARRAY* array = SafeArrayCreate(VT_UI1, 1, &bound);
  std::copy(answers.image->begin(), answers.image->end(), static_cast<std::uint8_t*>(array->pvData));
  return array;
}

constexpr CommunicatorCallbacks kRecordingBlock = {
    AnswerText,       AnswerText,     AnswerImage,   AnswerImage,   RecordConnected,
    RecordDisconnected, RecordRejected, RecordMessage, AnswerRequest, RecordAsyncMessage};

class CallbackAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    received = Received{};
    answers = Answers{};
  }
  void TearDown() override {
    SafeArrayDestroy(received.flags);
    messageDestroy(answers.storedReply);
    received.message.reset();
  }

  CommunicatorHandler adapter{&kRecordingBlock};
  std::shared_ptr<Message> message = MakeMessage(MessageTypes::LuminaireData, 1);
};

TEST_F(CallbackAdapterTest, OnConnectedPassesTheGrantedFlagsAndTheServiceVersion) {
  const std::vector<std::vector<std::u16string>> cases = {
      {}, {u"AcceptLuminaire"}, {u"SaveLamp", u"", u"Offer\0LDT"}};
  for (const std::vector<std::u16string>& flags : cases) {
    received = Received{};
    adapter.OnConnected(flags, VersionInfo{1, 2, 33});
    EXPECT_EQ(received.calls, std::vector<std::string>{"OnConnected"});
    EXPECT_EQ(received.major, 1);
    EXPECT_EQ(received.minor, 2);
    EXPECT_EQ(received.build, 33);
    EXPECT_EQ(received.reserved, 0);
    // The array is the callee's from the call on: it is still whole once the call has returned,
    // and the callee's own destroy is the one that frees it.
    ASSERT_NE(received.flags, nullptr);  // no flags: an array of zero elements, not NULL
    EXPECT_EQ(FlagsOf(received.flags), flags);
    EXPECT_EQ(SafeArrayDestroy(std::exchange(received.flags, nullptr)), 0);
  }
}

TEST_F(CallbackAdapterTest, ConnectionReportsReachTheirEntries) {
  adapter.OnDisconnected();
  adapter.OnRejected();
  EXPECT_EQ(received.calls, (std::vector<std::string>{"OnDisconnected", "OnRejected"}));
}

// The callee receives a new BSTR of the sender's full length and a new handle of the same message,
// shared and not copied; once it destroyed the handle the message has no reference left from it.
TEST_F(CallbackAdapterTest, NotificationsHandOverTheSenderAndASharedHandle) {
  const std::u16string sender(u"Plan\0er", 7);
  adapter.OnMessage(sender, message);
  EXPECT_EQ(received.sender, sender);
  EXPECT_EQ(received.message, message);

  received.message.reset();
  adapter.OnAsyncMessage(message, u"Async", 0xFEDCBA9876543210ULL);
  EXPECT_EQ(received.calls, (std::vector<std::string>{"OnMessage", "OnAsyncMessage"}));
  EXPECT_EQ(received.sender, u"Async");
  EXPECT_EQ(received.message, message);
  EXPECT_EQ(received.asyncId, 0xFEDCBA9876543210ULL);
  received.message.reset();
  EXPECT_EQ(message.use_count(), 1);
}

TEST_F(CallbackAdapterTest, NoCallForAMessageThatIsNotThere) {
  adapter.OnMessage(u"sender", nullptr);
  adapter.OnAsyncMessage(nullptr, u"sender", 1);
  std::shared_ptr<Message> reply = MakeMessage(MessageTypes::Reject, 1);
  const std::shared_ptr<Message> preset = reply;
  adapter.OnRequest(u"sender", nullptr, reply);
  EXPECT_TRUE(received.calls.empty());
  EXPECT_EQ(reply, preset);
}

TEST_F(CallbackAdapterTest, RequestReplyIsWhatTheCalleeStored) {
  for (ReplyWith with : {ReplyWith::Nothing, ReplyWith::NewMessage, ReplyWith::TheRequest}) {
    SetUp();
    answers.reply = with;
    const std::shared_ptr<Message> preset = MakeMessage(MessageTypes::Reject, 1);
    std::shared_ptr<Message> reply = preset;
    adapter.OnRequest(u"Asker", message, reply);
    EXPECT_EQ(received.calls, std::vector<std::string>{"OnRequest"});
    EXPECT_EQ(received.sender, u"Asker");
    EXPECT_EQ(received.message, message);
    switch (with) {
      case ReplyWith::Nothing:
        EXPECT_EQ(reply, preset);
        break;
      case ReplyWith::NewMessage:
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->GetTypeId(), MessageTypes::FeatureReply);
        break;
      case ReplyWith::TheRequest:
        EXPECT_EQ(reply, message);
        break;
    }
    // The callee destroys its stored handle after the call; the reply holds its own reference.
    const std::weak_ptr<Message> watch = reply;
    messageDestroy(answers.storedReply);
    answers.storedReply = nullptr;
    EXPECT_FALSE(watch.expired());
    received.message.reset();
  }
}

struct TextCase {
  std::optional<std::u16string> given;
  bool answered;
  std::u16string expected;
};

TEST_F(CallbackAdapterTest, InformationTextsAreTakenOverWithTheirFullLength) {
  const std::vector<TextCase> cases = {
      {std::nullopt, false, u"untouched"},
      {u"", true, u""},
      {std::u16string(u"Lu\0x", 4), true, std::u16string(u"Lu\0x", 4)},
  };
  for (const TextCase& row : cases) {
    answers.text = row.given;
    for (bool description : {false, true}) {
      std::u16string text = u"untouched";
      const bool answered = description ? adapter.GetInformationDescription(1031, text)
                                        : adapter.GetInformationName(1031, text);
      EXPECT_EQ(answered, row.answered);
      EXPECT_EQ(text, row.expected);
      EXPECT_EQ(received.languageId, 1031u);
    }
  }
}

struct ImageCase {
  std::optional<ByteArray> given;
  std::int32_t lowerBound;
  bool answered;
  ByteArray expected;
};

TEST_F(CallbackAdapterTest, InformationImagesAreCopiedAndTheArrayDestroyed) {
  const ByteArray untouched = {0xEE};
  const std::vector<ImageCase> cases = {
      {std::nullopt, 0, false, untouched},
      {ByteArray{}, 0, true, ByteArray{}},
      {ByteArray{1, 2, 3}, 0, true, ByteArray{1, 2, 3}},
      {ByteArray{1, 2, 3}, 5, true, ByteArray{1, 2, 3}},  // the lower bound does not matter
  };
  for (const ImageCase& row : cases) {
    answers.image = row.given;
    answers.imageLowerBound = row.lowerBound;
    for (bool logo : {false, true}) {
      ByteArray bytes = untouched;
      const bool answered =
          logo ? adapter.GetInformationLogo(7, bytes) : adapter.GetInformationIcon(7, bytes);
      EXPECT_EQ(answered, row.answered);
      EXPECT_EQ(bytes, row.expected);
      EXPECT_EQ(received.languageId, 7u);
    }
  }
}

// A NULL block and a block of NULL entries answer as the empty handler does: nothing is called
// or allocated, information queries give nothing and a request keeps its preset Reject.
TEST_F(CallbackAdapterTest, NullEntriesAnswerLikeTheEmptyHandler) {
  const CommunicatorCallbacks nothing{};
  for (const CommunicatorCallbacks* block : {static_cast<const CommunicatorCallbacks*>(nullptr),
                                             &nothing}) {
    CommunicatorHandler empty(block);
    empty.OnConnected({u"AcceptLuminaire"}, VersionInfo{3, 0, 367});
    empty.OnDisconnected();
    empty.OnRejected();
    empty.OnMessage(u"sender", message);
    empty.OnAsyncMessage(message, u"sender", 1);
    const std::shared_ptr<Message> preset = MakeMessage(MessageTypes::Reject, 1);
    std::shared_ptr<Message> reply = preset;
    empty.OnRequest(u"sender", message, reply);
    EXPECT_EQ(reply, preset);

    std::u16string text = u"untouched";
    ByteArray bytes = {9};
    EXPECT_FALSE(empty.GetInformationName(0, text));
    EXPECT_FALSE(empty.GetInformationDescription(0, text));
    EXPECT_FALSE(empty.GetInformationIcon(0, bytes));
    EXPECT_FALSE(empty.GetInformationLogo(0, bytes));
    EXPECT_EQ(text, u"untouched");
    EXPECT_EQ(bytes, ByteArray{9});
    EXPECT_EQ(message.use_count(), 1);  // no handle of it was made and left behind
  }
}

// The block is copied when the adapter is made: the caller's may go right after.
TEST_F(CallbackAdapterTest, KeepsItsOwnCopyOfTheBlock) {
  auto block = std::make_unique<CommunicatorCallbacks>(kRecordingBlock);
  CommunicatorHandler copied(block.get());
  *block = CommunicatorCallbacks{};
  block.reset();
  copied.OnRejected();
  EXPECT_EQ(received.calls, std::vector<std::string>{"OnRejected"});
}

}  // namespace
