#include "communication/base/inbound_dispatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/case_name.h"
#include "base/fake_connection.h"
#include "base/recording_handler.h"
#include "communication/base/simple_connection_manager.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_part.h"
#include "communication/message_test_support.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"

namespace Kest::Communication::Base {
namespace {

using Kind = Testing::RecordingHandler::Kind;
using Testing::Bytes;
using Testing::Describe;

// Records what the dispatcher sends back; sends succeed unless told otherwise.
class AnsweringConnection : public Testing::FakeConnection {
 public:
  using FakeConnection::FakeConnection;
  bool Send(const std::shared_ptr<Message>& message) override {
    sent.push_back(message);
    return sendSucceeds && message != nullptr;
  }
  std::vector<std::shared_ptr<Message>> sent;
  bool sendSucceeds = true;
};

class InboundDispatchTest : public ::testing::Test {
 protected:
  bool Dispatch(const std::shared_ptr<Message>& message) {
    return DispatchInbound(target_, connection_, message);
  }

  std::shared_ptr<Message> Request(std::uint32_t type, const std::u16string& sender) {
    auto message = MakeMessage(type, 1);
    message->AddPart(u"Sender", PartDataType::String, EncodeString(sender), 0);
    return message;
  }

  std::string SentDescription(std::size_t index) const {
    return index < connection_->sent.size() && connection_->sent[index]
               ? Describe(*connection_->sent[index])
               : std::string("nothing");
  }

  Testing::RecordingHandler handler_;
  int disconnects_ = 0;
  std::vector<MessageReceivedHandler> notifications_;
  DispatchTarget target_{&handler_, [this] { ++disconnects_; },
                         [this](MessageReceivedHandler notification) {
                           notifications_.push_back(std::move(notification));
                         }};
  std::shared_ptr<AnsweringConnection> connection_ =
      std::make_shared<AnsweringConnection>(std::make_shared<SimpleConnectionManager>());
};

TEST_F(InboundDispatchTest, NullArgumentsAndConnectionClosingReachNobody) {
  EXPECT_FALSE(DispatchInbound(target_, nullptr, MakeMessage(MessageTypes::PrintData, 1)));
  EXPECT_FALSE(Dispatch(nullptr));
  EXPECT_TRUE(Dispatch(MakeMessage(MessageTypes::ConnectionClosing, 1)));
  EXPECT_TRUE(handler_.Events().empty());
  EXPECT_TRUE(connection_->sent.empty());
  EXPECT_TRUE(notifications_.empty());
  EXPECT_EQ(disconnects_, 0);
}

TEST_F(InboundDispatchTest, ServerExitTakesTheLinkDownAndClientExitClosesTheConnection) {
  EXPECT_TRUE(Dispatch(MakeMessage(MessageTypes::ServerExit, 1)));
  EXPECT_EQ(disconnects_, 1);
  EXPECT_FALSE(connection_->closed);

  EXPECT_TRUE(Dispatch(MakeMessage(MessageTypes::ClientExit, 1)));
  EXPECT_TRUE(connection_->closed);
  EXPECT_TRUE(handler_.Events().empty());
}

struct InformationCase {
  std::string name;
  ByteArray languageValue;  // empty: no "LangID" part
  bool answers;
  std::uint32_t expectedLanguage;
  std::string expectedReply;
};

class InformationRequestTest : public InboundDispatchTest,
                               public ::testing::WithParamInterface<InformationCase> {};

TEST_P(InformationRequestTest, AnswersWithWhatTheQueriesGave) {
  const InformationCase& row = GetParam();
  if (row.answers) {
    handler_.name = u"";
    handler_.description = u"D";
    handler_.logo = Bytes("01 02");
  }
  auto request = Request(MessageTypes::InformationRequest, u"Asker");
  if (!row.languageValue.empty()) {
    request->AddPart(u"LangID", PartDataType::Int32, row.languageValue, 0);
  }
  EXPECT_TRUE(Dispatch(request));
  EXPECT_EQ(SentDescription(0), row.expectedReply);
  EXPECT_EQ(connection_->sent.size(), 1u);

  const auto queries = handler_.EventsOf(Kind::Information);
  EXPECT_EQ(queries.size(), row.languageValue.empty() ? 0u : 4u);
  for (const auto& query : queries) EXPECT_EQ(query.languageId, row.expectedLanguage);
  EXPECT_EQ(handler_.Count(Kind::Request), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InformationRequestTest,
    ::testing::Values(
        InformationCase{"FourByteLanguage", Bytes("07 04 00 00"), true, 0x0407,
                        "1500 v1\n"
                        "  Name #0 type 17 = [00 00 00 00]\n"
                        "  Description #0 type 17 = [01 00 00 00 44 00]\n"
                        "  Logo #0 type 4 = [01 02]\n"},
        InformationCase{"TwoByteLanguageReadsAsZero", Bytes("07 04"), false, 0, "1500 v1\n"},
        InformationCase{"NoLanguageAsksNothing", {}, true, 0, "1500 v1\n"}),
    Testing::CaseName());

TEST_F(InboundDispatchTest, AnInformationReplyThatCannotBeSentGoesOnAsARequest) {
  connection_->sendSucceeds = false;
  auto request = Request(MessageTypes::InformationRequest, u"Asker");
  request->AddPart(u"LangID", PartDataType::Int32, Bytes("00 00 00 00"), 0);
  EXPECT_FALSE(Dispatch(request));
  ASSERT_EQ(handler_.Count(Kind::Request), 1u);
  EXPECT_EQ(handler_.EventsOf(Kind::Request)[0].sender, u"Asker");
  EXPECT_EQ(SentDescription(1), "300 v1\n");
}

// A report that destroys the communicator (here: makes destroying true) is the last one: the
// queries after it are not asked, nothing is answered, and an information query does not go on as
// a request. A destruction under way before the dispatch lets no report through at all.
struct DestroyingCase {
  std::string name;
  std::optional<Testing::RecordingHandler::Query> destroysIn;  // nothing: before the dispatch
  bool request;  // a request rather than an information query
  std::size_t reports;
};

class DispatchWhileDestroyingTest : public InboundDispatchTest,
                                    public ::testing::WithParamInterface<DestroyingCase> {};

TEST_P(DispatchWhileDestroyingTest, NoReportFollowsAndNothingIsAnswered) {
  const DestroyingCase& row = GetParam();
  bool destroying = !row.request && !row.destroysIn;
  target_.destroying = [&destroying] { return destroying; };
  handler_.name = u"N";
  handler_.description = u"D";
  handler_.icon = Bytes("01");
  handler_.logo = Bytes("02");
  handler_.onInformation = [&](Testing::RecordingHandler::Query query) {
    if (query == row.destroysIn) destroying = true;
  };
  handler_.onRequest = [&](const std::u16string&, const std::shared_ptr<Message>&,
                           std::shared_ptr<Message>& reply) {
    reply = MakeMessage(MessageTypes::Acknowledgment, 1);
    destroying = true;
  };
  connection_->sendSucceeds = false;  // an answer that went out could not go on as a request
  std::shared_ptr<Message> message =
      Request(row.request ? MessageTypes::LuminaireData : MessageTypes::InformationRequest, u"A");
  message->AddPart(u"LangID", PartDataType::Int32, Bytes("00 00 00 00"), 0);

  EXPECT_EQ(Dispatch(message), !row.request);
  EXPECT_EQ(handler_.Events().size(), row.reports);
  EXPECT_EQ(handler_.Count(Kind::Request), row.request ? 1u : 0u);
  EXPECT_TRUE(connection_->sent.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchWhileDestroyingTest,
    ::testing::Values(
        DestroyingCase{"BeforeTheDispatch", std::nullopt, false, 0},
        DestroyingCase{"InTheNameQuery", Testing::RecordingHandler::Query::Name, false, 1},
        DestroyingCase{"InTheDescriptionQuery", Testing::RecordingHandler::Query::Description,
                       false, 2},
        DestroyingCase{"InTheIconQuery", Testing::RecordingHandler::Query::Icon, false, 3},
        DestroyingCase{"InTheLogoQuery", Testing::RecordingHandler::Query::Logo, false, 4},
        DestroyingCase{"InARequest", std::nullopt, true, 1}),
    Testing::CaseName());

TEST_F(InboundDispatchTest, ARequestIsAnsweredWithRejectOrWithTheHandlersReply) {
  EXPECT_FALSE(Dispatch(MakeMessage(MessageTypes::LuminaireData, 1)));  // no "Sender"
  ASSERT_EQ(handler_.Count(Kind::Request), 1u);
  EXPECT_EQ(handler_.EventsOf(Kind::Request)[0].sender, u"");
  EXPECT_EQ(SentDescription(0), "300 v1\n");

  handler_.onRequest = [](const std::u16string&, const std::shared_ptr<Message>& request,
                          std::shared_ptr<Message>& reply) {
    EXPECT_EQ(reply->GetTypeId(), MessageTypes::Reject);
    reply = MakeMessage(MessageTypes::Acknowledgment, 1);
    reply->AddPart(u"Echo", PartDataType::UInt32, Bytes("01 00 00 00"), 0);
    EXPECT_EQ(request->GetTypeId(), MessageTypes::LampData);
  };
  EXPECT_FALSE(Dispatch(Request(MessageTypes::LampData, u"Peer")));
  EXPECT_EQ(handler_.EventsOf(Kind::Request)[1].sender, u"Peer");
  EXPECT_EQ(SentDescription(1), "1800 v1\n  Echo #0 type 7 = [01 00 00 00]\n");
  EXPECT_TRUE(notifications_.empty());
}

TEST_F(InboundDispatchTest, ANotificationIsHandedOverWithItsSenderAndRunsOnMessage) {
  const auto message = Request(MessageTypes::PrintData, u"Peer");
  EXPECT_FALSE(Dispatch(message));
  EXPECT_FALSE(Dispatch(MakeMessage(MessageTypes::Acknowledgment, 1)));
  EXPECT_TRUE(handler_.Events().empty());  // nothing runs on the reader
  ASSERT_EQ(notifications_.size(), 2u);
  EXPECT_EQ(notifications_[0].sender, u"Peer");
  EXPECT_EQ(notifications_[0].message, message);
  EXPECT_EQ(notifications_[1].sender, u"");

  notifications_[0]();
  ASSERT_EQ(handler_.Count(Kind::Message), 1u);
  EXPECT_EQ(handler_.EventsOf(Kind::Message)[0].message, message);
  EXPECT_TRUE(connection_->sent.empty());
}

// An AsyncMessage from "Peer" with id 9 around an encoded PrintData; without is the part to
// leave out, damaged the part whose value is cut short.
std::shared_ptr<Message> AsyncMessage(const std::u16string& without,
                                      const std::u16string& damaged = u"") {
  auto inner = MakeMessage(MessageTypes::PrintData, 1);
  inner->AddPart(u"Page", PartDataType::UInt32, Bytes("03 00 00 00"), 0);
  ByteArray encoded;
  EXPECT_TRUE(SerializeMessage(inner, encoded));
  auto wrapper = MakeMessage(MessageTypes::AsyncMessage, 1);
  const struct {
    std::u16string name;
    std::uint32_t type;
    ByteArray value;
  } parts[] = {{u"AsyncID", PartDataType::Int64, Bytes("09 00 00 00 00 00 00 00")},
               {u"Sender", PartDataType::String, EncodeString(u"Peer")},
               {u"Message", PartDataType::ByteArray, encoded}};
  for (const auto& part : parts) {
    if (part.name == without) continue;
    ByteArray value = part.value;
    if (part.name == damaged) value.resize(4);
    wrapper->AddPart(part.name, part.type, value, 0);
  }
  return wrapper;
}

TEST_F(InboundDispatchTest, AnAsyncMessageDeliversItsInnerMessageOrIsDropped) {
  EXPECT_TRUE(Dispatch(AsyncMessage(u"")));
  auto delivered = handler_.EventsOf(Kind::Async);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].sender, u"Peer");
  EXPECT_EQ(delivered[0].asyncId, 9u);
  EXPECT_EQ(Describe(*delivered[0].message), "17000 v1\n  Page #0 type 7 = [03 00 00 00]\n");

  EXPECT_TRUE(Dispatch(AsyncMessage(u"", u"AsyncID")));  // a 4-byte id reads as 0
  delivered = handler_.EventsOf(Kind::Async);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].asyncId, 0u);

  for (const auto& broken : {AsyncMessage(u"AsyncID"), AsyncMessage(u"Sender"),
                             AsyncMessage(u"Message"), AsyncMessage(u"", u"Message")}) {
    EXPECT_TRUE(Dispatch(broken));
  }
  EXPECT_EQ(handler_.Events().size(), 2u);
  EXPECT_TRUE(connection_->sent.empty());
  EXPECT_TRUE(notifications_.empty());
}

TEST_F(InboundDispatchTest, WithoutAHandlerRequestsAreStillAnswered) {
  target_.handler = nullptr;
  EXPECT_FALSE(Dispatch(Request(MessageTypes::LuminaireData, u"Peer")));
  auto request = Request(MessageTypes::InformationRequest, u"Peer");
  request->AddPart(u"LangID", PartDataType::Int32, Bytes("01 00 00 00"), 0);
  EXPECT_TRUE(Dispatch(request));
  EXPECT_TRUE(Dispatch(AsyncMessage(u"")));
  EXPECT_EQ(SentDescription(0), "300 v1\n");
  EXPECT_EQ(SentDescription(1), "1500 v1\n");
}

}  // namespace
}  // namespace Kest::Communication::Base
