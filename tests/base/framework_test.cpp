#include "communication/base/framework.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "communication/base/communicator.h"
#include "communication/message.h"
#include "communication/message_part.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"

namespace Kest::Communication {
namespace {

// A communicator without a link whose Send answers with a scripted reply and keeps what it was
// asked to send. Only what the client query uses does anything.
class ScriptedCommunicator : public Communicator {
 public:
  ScriptedCommunicator(bool sent, std::shared_ptr<Message> reply)
      : Communicator(nullptr), sent_(sent), reply_(std::move(reply)) {}

  bool Send(const std::shared_ptr<Message>& message, std::shared_ptr<Message>& reply) override {
    requests.push_back(message);
    if (sent_) reply = reply_;
    return sent_;
  }

  const std::u16string& GetName() const override { return name_; }
  const std::u16string& GetPipeName() const override { return name_; }
  bool SendToMany(const std::vector<std::u16string>&, const std::shared_ptr<Message>&) override {
    return false;
  }
  bool SendTo(const std::u16string&, const std::shared_ptr<Message>&,
              std::shared_ptr<Message>&) override {
    return false;
  }
  bool SendAsyncTo(const std::u16string&, const std::shared_ptr<Message>&,
                   std::uint64_t&) override {
    return false;
  }
  bool SendBroadcast(const std::shared_ptr<Message>&) override { return false; }
  bool SendBroadcastWithFlag(const std::shared_ptr<Message>&, const std::u16string&) override {
    return false;
  }
  bool SendBroadcastWithFlags(const std::shared_ptr<Message>&,
                              const std::vector<std::u16string>&) override {
    return false;
  }
  bool GetClientInformation(const std::u16string&, std::uint32_t,
                            std::shared_ptr<Message>&) override {
    return false;
  }
  bool GetClientsFromProcessId(std::uint32_t, std::vector<std::u16string>&) override {
    return false;
  }
  bool GetClientsFromHash(const std::u16string&, std::u16string&) override { return false; }
  bool IsSet(const std::u16string&) override { return false; }

  std::vector<std::shared_ptr<Message>> requests;

 private:
  const bool sent_;
  const std::shared_ptr<Message> reply_;
  const std::u16string name_ = u"scripted";
};

MessagePart* AddText(MessagePart* parent, const std::u16string& name, const std::u16string& text) {
  return parent->AddPart(name, PartDataType::String, EncodeString(text), 0);
}

// Of these "Client" parts only the first and the fourth name a client, each through its first
// "ID" sub-part of type String; the last part has another name.
std::shared_ptr<Message> MixedReply() {
  std::shared_ptr<Message> reply = MakeMessage(MessageTypes::FeatureReply, 1);
  AddText(reply->AddPart(u"Client", PartDataType::Empty, {}, 0), u"ID", u"a");
  reply->AddPart(u"Client", PartDataType::Empty, {}, 0)
      ->AddPart(u"ID", PartDataType::Int32, ByteArray{1, 0, 0, 0}, 0);
  AddText(reply->AddPart(u"Client", PartDataType::Empty, {}, 0), u"Name", u"x");
  MessagePart* twice = reply->AddPart(u"Client", PartDataType::Empty, {}, 0);
  AddText(twice, u"ID", u"b");
  AddText(twice, u"ID", u"c");
  AddText(reply->AddPart(u"Member", PartDataType::Empty, {}, 0), u"ID", u"d");
  AddText(reply->AddPart(u"client", PartDataType::Empty, {}, 0), u"ID", u"e");
  return reply;
}

TEST(CollectClientIDsTest, TakesTheFirstStringIdOfEachClientPart) {
  ScriptedCommunicator communicator(true, MixedReply());
  const std::shared_ptr<Message> request = MakeMessage(MessageTypes::FeatureRequestAny, 1);
  std::vector<std::u16string> ids;
  CollectClientIDs{request, ids}(&communicator);
  EXPECT_EQ(ids, (std::vector<std::u16string>{u"a", u"b"}));
  ASSERT_EQ(communicator.requests.size(), 1u);
  EXPECT_EQ(communicator.requests[0], request);
}

TEST(CollectClientIDsTest, AnIdThatDoesNotDecodeReadsAsNotAString) {
  std::shared_ptr<Message> reply = MakeMessage(MessageTypes::FeatureReply, 1);
  reply->AddPart(u"Client", PartDataType::Empty, {}, 0)
      ->AddPart(u"ID", PartDataType::String, ByteArray{9, 0}, 0);
  ScriptedCommunicator communicator(true, reply);
  std::vector<std::u16string> ids;
  CollectClientIDs{MakeMessage(MessageTypes::FeatureRequestAny, 1), ids}(&communicator);
  EXPECT_EQ(ids, std::vector<std::u16string>{u"Not a string!"});
}

TEST(CollectClientIDsTest, NothingWithoutAReply) {
  for (bool sent : {false, true}) {
    ScriptedCommunicator communicator(sent, sent ? nullptr : MixedReply());
    std::vector<std::u16string> ids;
    CollectClientIDs{MakeMessage(MessageTypes::FeatureRequestAny, 1), ids}(&communicator);
    EXPECT_TRUE(ids.empty()) << "sent " << sent;
  }
}

// An empty flag list asks nothing: no communicator is created, so there is no wait either.
TEST(FrameworkTest, AnEmptyFlagListFailsAtOnce) {
  Framework framework(u"Planner", u"key", {}, nullptr);
  std::vector<std::u16string> ids = {u"stale"};
  EXPECT_FALSE(framework.GetClientIDsForFlags({}, ids));
  EXPECT_TRUE(ids.empty());
}

// A communicator that cannot be created makes every call fail at once, and each call tries again.
TEST(FrameworkTest, WithoutANameEveryCallFailsAtOnce) {
  for (const auto& [name, key] : {std::pair<std::u16string, std::u16string>{u"", u"key"},
                                  std::pair<std::u16string, std::u16string>{u"Planner", u""}}) {
    Framework framework(name, key, {u"AcceptLuminaire"}, nullptr);
    const auto start = std::chrono::steady_clock::now();
    bool called = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_FALSE(framework.EnsureCommunicator());
      EXPECT_FALSE(framework.Communicate([&](Communicator*) { called = true; },
                                         framework.TimeoutMs()));
      std::vector<std::u16string> ids;
      EXPECT_FALSE(framework.GetClientIDsForFlags({u"AcceptLuminaire"}, ids));
    }
    EXPECT_FALSE(called);
    // Nine calls that each waited for a connection would take half a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

}  // namespace
}  // namespace Kest::Communication
