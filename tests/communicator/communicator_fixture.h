#ifndef KEST_TESTS_COMMUNICATOR_COMMUNICATOR_FIXTURE_H_
#define KEST_TESTS_COMMUNICATOR_COMMUNICATOR_FIXTURE_H_

// What the communicator tests share: a private world (ServiceEnvironment), the routing test
// service in this process, communicators that are destroyed at the end of each test, and counts
// of this process's threads and descriptors.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/process_counts.h"
#include "base/recording_handler.h"
#include "communication/base/communicator.h"
#include "communication/base/communicator_factory.h"
#include "communication/message.h"
#include "communication/message_part.h"
#include "communication/message_type_registry.h"
#include "communication/value_encodings.h"
#include "platform/platform_fixtures.h"
#include "support/service_environment.h"
#include "support/test_service.h"

namespace Kest::Communication::Testing {

using Kind = RecordingHandler::Kind;

// Waits until the process is back to at most threads threads and descriptors descriptors: the
// threads of a destroyed communicator are gone when its destroy returns, but the service's side
// of its links closes a little later.
inline bool WaitForCountsAtMost(std::size_t threads, std::size_t descriptors) {
  return Platform::Testing::WaitUntil(
      [&] { return ThreadCount() <= threads && DescriptorCount() <= descriptors; },
      std::chrono::seconds(60));
}

// WaitForCountsAtMost, telling the counts reached when they stay above.
inline ::testing::AssertionResult CountsBackTo(std::size_t threads, std::size_t descriptors) {
  if (WaitForCountsAtMost(threads, descriptors)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ThreadCount() << " threads (were " << threads << "), "
                                       << DescriptorCount() << " descriptors (were "
                                       << descriptors << ")";
}

// A message of type with one "Token" String part.
inline std::shared_ptr<Message> Tokened(std::uint32_t type, const std::u16string& token) {
  auto message = MakeMessage(type, 1);
  message->AddPart(u"Token", PartDataType::String, EncodeString(token), 0);
  return message;
}

inline std::u16string TokenOf(const std::shared_ptr<Message>& message) {
  MessagePart* part = nullptr;
  if (!message || !message->GetPartByName(u"Token", part, 0)) return u"<none>";
  return DecodeString(part->GetValue());
}

// A request from `from` to the client `to` with token; success when its own token came back.
inline ::testing::AssertionResult RoundTrip(Communicator& from, const std::u16string& to,
                                            const std::u16string& token) {
  std::shared_ptr<Message> reply;
  if (!from.SendTo(to, Tokened(MessageTypes::LuminaireData, token), reply)) {
    return ::testing::AssertionFailure() << "no reply";
  }
  if (TokenOf(reply) != token) return ::testing::AssertionFailure() << "another reply";
  return ::testing::AssertionSuccess();
}

// Answers every request with an Acknowledgment that carries the request's token.
inline void EchoTokens(RecordingHandler& handler) {
  handler.onRequest = [](const std::u16string&, const std::shared_ptr<Message>& request,
                         std::shared_ptr<Message>& reply) {
    reply = Tokened(MessageTypes::Acknowledgment, TokenOf(request));
  };
}

class CommunicatorTest : public ::testing::Test {
 protected:
  explicit CommunicatorTest(Kest::Testing::TestServiceConfig config = {})
      : service_(std::move(config)) {}

  void SetUp() override { ASSERT_TRUE(service_.Start()); }
  void TearDown() override {
    for (Communicator* communicator : made_) DestroyCommunicator(communicator);
    made_.clear();
  }

  // A communicator called name reporting to handler, which must outlive the fixture's end (a
  // member, or one of handlers_); destroyed at the end.
  Communicator* Make(const std::u16string& name, RecordingHandler& handler,
                     const std::vector<std::u16string>& flags = {}) {
    Communicator* communicator = CreateCommunicator(name, &handler, u"customer key", flags);
    if (communicator != nullptr) made_.push_back(communicator);
    return communicator;
  }
  // Destroys a communicator of this fixture before the end.
  void Destroy(Communicator* communicator) {
    std::erase(made_, communicator);
    DestroyCommunicator(communicator);
  }

  Kest::Testing::ServiceEnvironment environment_;
  // The service runs in this process: the service table must not start another one.
  Platform::Testing::ScopedEnvironment noServiceTable_{"KEST_SERVICE_DIR",
                                                       environment_.Folder() + "/no-services"};
  Kest::Testing::TestService service_;
  std::list<RecordingHandler> handlers_;  // live until after the communicators are destroyed
  std::vector<Communicator*> made_;
};

}  // namespace Kest::Communication::Testing

#endif  // KEST_TESTS_COMMUNICATOR_COMMUNICATOR_FIXTURE_H_
