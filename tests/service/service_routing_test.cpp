/*
 * Checks PlanRoute, which takes a directory of clients, the sender's name and a message and gives
 * back a plan: the deliveries to make, whether a reply is relayed, a fallback for that case, and
 * an answer of the service's own. Most cases are rows of one table, run by a single parameterized
 * test with Alice as the sender. Two separate tests then look at the parts that travel with a
 * delivered message. Nothing is sent, so a plan depends only on the directory and the message
 * built for the case.
 */
#include "support/service_routing.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/case_name.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"
#include "service/message_helpers.h"

namespace Kest::Testing {
namespace {

namespace MessageTypes = Communication::MessageTypes;
using Communication::ByteArray;

// Alice (process 11, flags X and Y), Bob (process 11, Y), Carol (process 22, no flag).
ClientDirectory Directory() {
  // The clients overlap on purpose of the lookups: process 11 and flag Y each match two clients,
  // flag X one, flag Z none. Keys are stored as their hash text, the form a HashKey part is
  // compared with.
  ClientDirectory clients;
  clients[u"Alice"] = {u"Alice", u"pipe/alice", 11, CustomerKeyHashText(u"alice-key"),
                       {u"X", u"Y"}};
  clients[u"Bob"] = {u"Bob", u"pipe/bob", 11, CustomerKeyHashText(u"bob-key"), {u"Y"}};
  clients[u"Carol"] = {u"Carol", u"pipe/carol", 22, CustomerKeyHashText(u"carol-key"), {}};
  return clients;
}

// Each flag becomes a part of its own. An empty list writes no Flag part at all, which is not the
// same as one empty flag: the first reaches every other client, the second nobody.
std::shared_ptr<Message> BroadcastOf(const std::vector<std::u16string>& flags,
                                     const std::shared_ptr<Message>& inner) {
  auto broadcast = Communication::MakeMessage(MessageTypes::Broadcast, 1);
  for (const auto& flag : flags) {
    broadcast->AddPart(u"Flag", Communication::PartDataType::String,
                       Communication::EncodeString(flag), 0);
  }
  ByteArray encoded{0x01, 0x02};  // not a message, unless inner is given
  if (inner) {
    EXPECT_TRUE(Communication::SerializeMessage(inner, encoded));
  }
  broadcast->AddByteArrayPart(u"Message", encoded, 0);
  return broadcast;
}

// Takes the raw bytes, so a case can send a value of the wrong width under the Int32 type. {11, 0,
// 0, 0} is process 11, lowest byte first.
std::shared_ptr<Message> ProcessIdRequest(ByteArray value) {
  auto request = Communication::MakeMessage(MessageTypes::ClientFromProcessIdRequest, 1);
  request->AddPart(u"ProcessID", Communication::PartDataType::Int32, std::move(value), 0);
  return request;
}

// Lets two messages be compared as a whole, by their encoded bytes.
ByteArray Encoded(const std::shared_ptr<Message>& message) {
  ByteArray bytes;
  EXPECT_TRUE(Communication::SerializeMessage(message, bytes));
  return bytes;
}

struct RouteCase {
  const char* name;
  // A function and not a message, because the test calls it twice: once for the message to route,
  // once for an untouched twin to compare it with afterwards.
  std::function<std::shared_ptr<Message>()> message;  // sent by Alice
  std::vector<std::u16string> deliveredTo;
  // Looked at per delivery, so it has no effect in rows that deliver to nobody.
  std::uint32_t deliveredType;
  // Whether the receiver's reply is to go back to the sender; if so, the plan must also hold a
  // Reject as its fallback.
  bool relayReply;
  std::optional<std::uint32_t> answerType;  // what the service answers itself, if anything
  std::vector<std::u16string> answerIds;    // the clients that answer names
};

class RouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, DeliversAndAnswersAsTheMessageAsks) {
  const RouteCase& c = GetParam();
  const auto message = c.message();
  const RoutingPlan plan = PlanRoute(Directory(), u"Alice", *message);

  std::vector<std::u16string> destinations;
  for (const Delivery& delivery : plan.deliveries) {
    destinations.push_back(delivery.destination);
    EXPECT_EQ(delivery.message->GetTypeId(), c.deliveredType);
    // The receiver learns who sent it, and only that: a "Sender" the sender wrote is replaced.
    EXPECT_EQ(Texts(*delivery.message, u"Sender"), std::vector<std::u16string>{u"Alice"});
    // Each delivery must be an object of its own: writing the Sender part into the sender's
    // message would change it.
    EXPECT_NE(delivery.message, message);
  }
  // Compares order and repeats too, so a client reached twice fails the case.
  EXPECT_EQ(destinations, c.deliveredTo);
  EXPECT_EQ(plan.relayReply, c.relayReply);
  if (c.relayReply) {
    ASSERT_TRUE(plan.fallback);
    EXPECT_EQ(plan.fallback->GetTypeId(), MessageTypes::Reject);
  }
  // Stops the test on a mismatch, so below an answer implies that answerType holds a value.
  ASSERT_EQ(plan.answer != nullptr, c.answerType.has_value());
  if (plan.answer) {
    EXPECT_EQ(plan.answer->GetTypeId(), *c.answerType);
    // A Reject carries no Client part, so its rows expect an empty list.
    EXPECT_EQ(ClientIdsOf(*plan.answer), c.answerIds);
  }
  // The sender's own message is never changed.
  EXPECT_EQ(Encoded(message), Encoded(c.message()));
}

const auto kNotification = MessageTypes::LampSelectionData;  // expects no reply
const auto kRequest = MessageTypes::LuminaireData;           // expects a reply

INSTANTIATE_TEST_SUITE_P(
    Table, RouteTest,
    ::testing::Values(
        RouteCase{"NotificationToOne",
                  [] { return MessageWith(kNotification, {{u"Destination", u"Bob"}}); },
                  {u"Bob"}, kNotification, false, std::nullopt, {}},
        RouteCase{"NotificationToEachKnownNameOnce",
                  [] {
                    // Four names give two deliveries: the unknown one is skipped, the second Bob
                    // is ignored, and the order is that of first mention.
                    return MessageWith(kNotification, {{u"Destination", u"Bob"},
                                                       {u"Destination", u"Nobody"},
                                                       {u"Destination", u"Carol"},
                                                       {u"Destination", u"Bob"}});
                  },
                  {u"Bob", u"Carol"}, kNotification, false, std::nullopt, {}},
        RouteCase{"ForgedSenderIsReplaced",
                  [] {
                    // The test wants the Sender texts to be exactly Alice, so adding her name
                    // beside the forged one would fail as well.
                    return MessageWith(kNotification,
                                       {{u"Sender", u"Mallory"}, {u"Destination", u"Bob"}});
                  },
                  {u"Bob"}, kNotification, false, std::nullopt, {}},
        RouteCase{"NotificationForNobodyIsDropped",
                  [] { return MessageWith(kNotification, {{u"Destination", u"Nobody"}}); },
                  {}, kNotification, false, std::nullopt, {}},
        RouteCase{"RequestGoesToTheFirstNameAndItsReplyBack",
                  [] {
                    // Both names are known, yet only Carol is reached: a request goes to one
                    // client, and the order in the message decides which.
                    return MessageWith(kRequest,
                                       {{u"Destination", u"Carol"}, {u"Destination", u"Bob"}});
                  },
                  {u"Carol"}, kRequest, true, std::nullopt, {}},
        RouteCase{"RequestForNobodyIsRefused",
                  [] { return MessageWith(kRequest, {{u"Destination", u"Nobody"}}); },
                  {}, kRequest, false, MessageTypes::Reject, {}},
        RouteCase{"RequestWithoutDestinationIsRefused",
                  [] { return MessageWith(kRequest, {}); }, {}, kRequest, false,
                  MessageTypes::Reject, {}},
        RouteCase{"AsyncMessageGoesByDestination",
                  [] {
                    // Routed like a notification: no reply is relayed and the service gives no
                    // answer.
                    return MessageWith(MessageTypes::AsyncMessage,
                                       {{u"AsyncID", u"x"}, {u"Destination", u"Carol"}});
                  },
                  {u"Carol"}, MessageTypes::AsyncMessage, false, std::nullopt, {}},
        RouteCase{"InformationRequestGoesToTheNamedClient",
                  [] {
                    // The receiver is named by the Client part here, not by Destination, and its
                    // reply is relayed as for other requests.
                    return MessageWith(MessageTypes::InformationRequest, {{u"Client", u"Bob"}});
                  },
                  {u"Bob"}, MessageTypes::InformationRequest, true, std::nullopt, {}},
        RouteCase{"InformationRequestForNobodyIsRefused",
                  [] {
                    // A request that reaches nobody is answered with Reject, whereas a
                    // notification for nobody is dropped in silence.
                    return MessageWith(MessageTypes::InformationRequest,
                                       {{u"Client", u"Nobody"}});
                  },
                  {}, MessageTypes::InformationRequest, false, MessageTypes::Reject, {}},
        RouteCase{"BroadcastReachesTheOtherHoldersOfAFlag",
                  [] {
                    // Nobody holds Z, while Alice and Bob hold Y: one matching flag is enough, and
                    // Alice is left out as the sender. What Bob gets has the type of the carried
                    // message, not Broadcast.
                    return BroadcastOf({u"Z", u"Y"}, MessageWith(kNotification, {}));
                  },
                  {u"Bob"}, kNotification, false, std::nullopt, {}},
        RouteCase{"BroadcastWithoutFlagReachesEveryOtherClient",
                  [] { return BroadcastOf({}, MessageWith(kNotification, {})); },
                  {u"Bob", u"Carol"}, kNotification, false, std::nullopt, {}},
        RouteCase{"BroadcastWithAnEmptyFlagReachesNobody",
                  [] { return BroadcastOf({u""}, MessageWith(kNotification, {})); }, {},
                  kNotification, false, std::nullopt, {}},
        RouteCase{"BroadcastThatDoesNotDecodeIsDropped",
                  [] { return BroadcastOf({}, nullptr); }, {}, kNotification, false,
                  std::nullopt, {}},
        RouteCase{"ClientsOfAProcess",
                  [] { return ProcessIdRequest({11, 0, 0, 0}); }, {}, 0, false,
                  MessageTypes::ClientListReply, {u"Alice", u"Bob"}},
        RouteCase{"ClientsOfAProcessWithoutAny",
                  [] { return ProcessIdRequest({99, 0, 0, 0}); }, {}, 0, false,
                  MessageTypes::ClientListReply, {}},
        RouteCase{"ProcessIdOfAnotherWidthMatchesNobody",
                  [] { return ProcessIdRequest({22, 0, 0, 0, 0, 0, 0, 0}); }, {}, 0, false,
                  MessageTypes::ClientListReply, {}},
        RouteCase{"ClientOfAKeyHash",
                  [] {
                    // The hash text comes from the same function that filled the directory, so it
                    // matches Bob's entry.
                    return MessageWith(MessageTypes::ClientFromHashRequest,
                                       {{u"HashKey", CustomerKeyHashText(u"bob-key")}});
                  },
                  {}, 0, false, MessageTypes::ClientListReply, {u"Bob"}},
        RouteCase{"KeyHashOfNobody",
                  [] {
                    // The plain key finds nobody, as the text is compared as it stands and not
                    // hashed first. The answer is still a client list, only an empty one.
                    return MessageWith(MessageTypes::ClientFromHashRequest,
                                       {{u"HashKey", u"bob-key"}});
                  },
                  {}, 0, false, MessageTypes::ClientListReply, {}},
        RouteCase{"HoldersOfAnyFlag",
                  [] {
                    // Alice holds both flags but is listed once. Unlike in a broadcast, the sender
                    // is among the results.
                    return MessageWith(MessageTypes::FeatureRequestAny,
                                       {{u"Flag", u"X"}, {u"Flag", u"Y"}});
                  },
                  {}, 0, false, MessageTypes::FeatureReply, {u"Alice", u"Bob"}},
        RouteCase{"HoldersOfAFlagNobodyHas",
                  [] {
                    // No holder is a valid result: an empty FeatureReply, not a Reject.
                    return MessageWith(MessageTypes::FeatureRequestAny, {{u"Flag", u"Z"}});
                  },
                  {}, 0, false, MessageTypes::FeatureReply, {}},
        RouteCase{"AliveIsNotRouted",
                  [] { return MessageWith(MessageTypes::Alive, {{u"Destination", u"Bob"}}); },
                  {}, 0, false, std::nullopt, {}}),
    Communication::Testing::CaseName());

TEST(RouteTest, InformationRequestKeepsItsParts) {
  auto request = MessageWith(MessageTypes::InformationRequest, {{u"Client", u"Bob"}});
  // A part that routing itself has no use for, to show that it travels along with its value
  // unchanged.
  request->AddPart(u"LangID", Communication::PartDataType::Int32, {7, 0, 0, 0}, 0);
  const RoutingPlan plan = PlanRoute(Directory(), u"Alice", *request);
  // Has to end the test on failure, since front() on an empty vector is undefined.
  ASSERT_EQ(plan.deliveries.size(), 1u);
  const Message& delivered = *plan.deliveries.front().message;
  EXPECT_EQ(Texts(delivered, u"Client"), std::vector<std::u16string>{u"Bob"});
  Communication::MessagePart* language = nullptr;
  // The pointer is null until the lookup fills it, so a miss must stop the test before it is used.
  ASSERT_TRUE(delivered.GetPartByName(u"LangID", language, 0));
  EXPECT_EQ(language->GetValue(), (ByteArray{7, 0, 0, 0}));
}

TEST(RouteTest, BroadcastDeliversTheCarriedMessageWithItsParts) {
  // A type that would have its reply relayed if sent directly, which gives the checks on the
  // plan's reply and answer below their point.
  auto inner = MessageWith(kRequest, {{u"Payload", u"lamp 42"}});
  // Carol holds no flag herself, so both holders of Y, Alice and Bob, are reached: a sender need
  // not hold the flag it addresses. The broadcast is a temporary that this function lets go after
  // this statement, so the checks rest on the messages in the plan.
  const RoutingPlan plan = PlanRoute(Directory(), u"Carol", *BroadcastOf({u"Y"}, inner));
  ASSERT_EQ(plan.deliveries.size(), 2u);
  for (const Delivery& delivery : plan.deliveries) {
    EXPECT_EQ(delivery.message->GetTypeId(), kRequest);
    EXPECT_EQ(Texts(*delivery.message, u"Payload"), std::vector<std::u16string>{u"lamp 42"});
    EXPECT_EQ(Texts(*delivery.message, u"Sender"), std::vector<std::u16string>{u"Carol"});
  }
  // Nothing goes back: a broadcast expects no reply, whatever it carries.
  EXPECT_FALSE(plan.relayReply);
  // The service itself stays silent as well: it neither answers nor refuses a broadcast.
  EXPECT_FALSE(plan.answer);
}

}  // namespace
}  // namespace Kest::Testing
