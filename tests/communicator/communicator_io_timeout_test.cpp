// The link under the shortest I/O time-outs a user may set, 0 among them: the handshakes, a
// request with its reply, and a reply that comes too late, with the link's state after it.
//
// The timer values are read once per process, so each case runs in a process of its own: a death
// test in "threadsafe" style runs the test anew in a fresh process, where its statement is the
// first use of them. That process tells what went wrong on its standard error.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "base/case_name.h"
#include "communication/base/timer_settings.h"
#include "communicator/communicator_fixture.h"
#include "platform/platform_fixtures.h"
#include "support/service_environment.h"
#include "support/test_service.h"

namespace Kest::Communication::Testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// AliveTimer is far longer than any bound below, so that only the missed reply's own handling can
// take the link down and bring it back within them.
constexpr std::uint32_t kConnectTimer = 1;
constexpr std::uint32_t kAliveTimer = 60;
// The most that a reconnection may take beyond ConnectTimer: one handshake on a loaded machine.
constexpr std::chrono::seconds kHandshakeBound{5};

struct IOTimeoutCase {
  std::string name;
  std::uint32_t ioTimeout;
};

// What went wrong in the fresh process.
class Findings {
 public:
  // Notes what when ok is false; returns ok.
  bool Check(bool ok, const std::string& what) {
    if (!ok) text_ << what << "\n";
    return ok;
  }
  // Ends the process: exit code 0 when nothing went wrong, else 1 with the findings on stderr.
  [[noreturn]] void Exit() const {
    const std::string text = text_.str();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(text.empty() ? 0 : 1);
  }

 private:
  std::ostringstream text_;
};

// Alice asks Bob, through the test service, with an I/O time-out of ioTimeout seconds.
Findings RunTheLink(std::uint32_t ioTimeout) {
  Findings findings;
  Kest::Testing::ServiceEnvironment::Timers timers;
  timers.ioTimeout = ioTimeout;
  timers.connectTimer = kConnectTimer;
  timers.aliveTimer = kAliveTimer;
  timers.aliveTimeout = 2 * kAliveTimer;
  Kest::Testing::ServiceEnvironment environment(timers);
  // The service runs in this process: the service table must not start another one.
  Platform::Testing::ScopedEnvironment noServiceTable{"KEST_SERVICE_DIR",
                                                      environment.Folder() + "/no-services"};
  if (!findings.Check(Base::TimerSettings::Instance().IOTimeout() == ioTimeout,
                      "the process runs with other timer values")) {
    return findings;
  }
  Kest::Testing::TestService service;
  if (!findings.Check(service.Start(), "the service does not start")) return findings;

  RecordingHandler aliceHandler, bobHandler;
  EchoTokens(bobHandler);
  Communicator* bob = CreateCommunicator(u"Bob", &bobHandler, u"customer key", {});
  Communicator* alice = CreateCommunicator(u"Alice", &aliceHandler, u"customer key", {});
  // Both handshakes of each link: the communicator's with the service, the service's delivery
  // link with Bob's own pipe, which a notification sets up.
  std::shared_ptr<Message> unused;
  if (findings.Check(alice != nullptr && bob != nullptr, "a communicator cannot be made") &&
      findings.Check(aliceHandler.WaitForCount(Kind::Connected, 1) &&
                         bobHandler.WaitForCount(Kind::Connected, 1),
                     "a communicator never connects") &&
      findings.Check(alice->SendTo(u"Bob", Tokened(MessageTypes::PrintData, u"note"), unused) &&
                         bobHandler.WaitForCount(Kind::Message, 1),
                     "no delivery link to Bob") &&
      findings.Check(RoundTrip(*alice, u"Bob", u"first"), "the first request gets no reply")) {
    // A reply held past the wait: the receive's deadline, at least one 500 ms wait step.
    const milliseconds wait =
        std::max<milliseconds>(std::chrono::seconds(ioTimeout), milliseconds(500));
    service.SetReplyDelay(wait + milliseconds(1000));
    const auto asked = Clock::now();
    findings.Check(!RoundTrip(*alice, u"Bob", u"late"), "a late reply was taken");
    const auto failedAt = Clock::now();
    service.SetReplyDelay(milliseconds(0));
    findings.Check(failedAt - asked >= wait * 9 / 10, "the request gave up before its deadline");
    findings.Check(failedAt - asked < wait + milliseconds(1000),
                   "the request outlasted its deadline");

    // Down before the request returned, reported once on this thread; up again within about
    // ConnectTimer, and the next request gets its own reply, not the late one.
    const auto disconnected = aliceHandler.EventsOf(Kind::Disconnected);
    findings.Check(!alice->IsConnected(), "the link says it is up after the missed reply");
    findings.Check(disconnected.size() == 1 &&
                       disconnected[0].thread == std::this_thread::get_id(),
                   "the link's loss was not reported once on the requesting thread");
    findings.Check(aliceHandler.WaitForCount(Kind::Connected, 2,
                                             std::chrono::seconds(kConnectTimer) + kHandshakeBound),
                   "the link does not come back within ConnectTimer and a handshake");
    findings.Check(RoundTrip(*alice, u"Bob", u"after"), "the next request gets no reply of its own");
    findings.Check(aliceHandler.Count(Kind::Disconnected) == 1, "the link went down again");
  }
  DestroyCommunicator(alice);
  DestroyCommunicator(bob);
  service.Stop();
  return findings;
}

class IOTimeoutTest : public ::testing::TestWithParam<IOTimeoutCase> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(IOTimeoutTest, TheLinkConnectsAnswersAndRecoversFromALateReply) {
  EXPECT_EXIT(RunTheLink(GetParam().ioTimeout).Exit(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, IOTimeoutTest,
                         ::testing::Values(IOTimeoutCase{"Zero", 0}, IOTimeoutCase{"One", 1}),
                         CaseName());

}  // namespace
}  // namespace Kest::Communication::Testing
