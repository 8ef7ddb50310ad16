// A destroy and a create that meet at one address. The create runs while the destroyed object's
// block is free and gets that very block (reusing_allocator.h), as a busy allocator may hand it to
// a create on any thread at any moment. The new owner's table entry and the handlers it reports to
// must survive the old owner's destroy, which ends around it.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "api/handle_tables.h"
#include "api/handles.h"
#include "api/reuse/reusing_allocator.h"
#include "base/case_name.h"
#include "communicator/communicator_fixture.h"
#include "kest/communication.h"

namespace Kest::Communication::Testing {
namespace {

using Kest::Testing::ReuseWhenFreed;
using Kest::Testing::WasReused;

// The final reports that the C callbacks below received.
std::atomic<int> g_disconnected{0};

void CountDisconnected() { ++g_disconnected; }

constexpr CommunicatorCallbacks kCounting = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                             CountDisconnected, nullptr, nullptr, nullptr, nullptr};

// How the objects behind the handles are made and destroyed.
enum class Route { Framework, CommunicatorExports, CommunicatorFactory };

struct ReuseCase {
  std::string name;
  Route route;
};

class HandleReuseTest : public CommunicatorTest, public ::testing::WithParamInterface<ReuseCase> {
 protected:
  void SetUp() override {
    CommunicatorTest::SetUp();
    g_disconnected = 0;
  }

  // A new connected object of the route, reporting to the owner of its place in the order.
  void* Create() {
    const int index = made_++;
    const char16_t* const name = index == 0 ? u"First" : u"Second";
    switch (GetParam().route) {
      case Route::Framework:
        return frameworkCreate(name, u"key", nullptr, &kCounting, true);
      case Route::CommunicatorExports:
        return communicatorCreate(name, u"key", nullptr, &kCounting);
      case Route::CommunicatorFactory:
        return CreateCommunicator(name, &owners_[index], u"key", {});
    }
    return nullptr;
  }

  void Destroy(void* handle) {
    switch (GetParam().route) {
      case Route::Framework: return frameworkDestroy(static_cast<FrameworkHandle>(handle));
      case Route::CommunicatorExports:
        return communicatorDestroy(static_cast<CommunicatorHandle>(handle));
      case Route::CommunicatorFactory: return DestroyCommunicator(static_cast<Communicator*>(handle));
    }
  }

  // The start of the block that a handle of the route points into.
  const void* BlockOf(void* handle) const {
    if (GetParam().route == Route::Framework) return handle;
    return dynamic_cast<const void*>(static_cast<Communicator*>(handle));
  }

  // Whether the handle's adapter is recorded; the factory's own map cannot be seen from here.
  bool Recorded(void* handle) const {
    switch (GetParam().route) {
      case Route::Framework: return FrameworkHandlerMap.Contains(HandleKey(handle));
      case Route::CommunicatorExports: return CommunicatorHandlerMap.Contains(HandleKey(handle));
      case Route::CommunicatorFactory: return true;
    }
    return false;
  }

  // The final disconnections that the owners heard, the second one's separately for the factory.
  int Disconnections(int owner) const {
    if (GetParam().route != Route::CommunicatorFactory) return g_disconnected.load();
    return static_cast<int>(owners_[owner].Count(Kind::Disconnected));
  }

  int made_ = 0;
  RecordingHandler owners_[2];
};

TEST_P(HandleReuseTest, TheDestroyOfTheFormerOwnerLeavesTheNewOneWhole) {
  void* first = Create();
  ASSERT_NE(first, nullptr);
  void* second = nullptr;
  const std::function<void()> createMeanwhile = [&] { second = Create(); };
  ReuseWhenFreed(BlockOf(first), createMeanwhile);
  Destroy(first);
  ASSERT_TRUE(WasReused()) << "the seam did not place the second object";
  ASSERT_EQ(second, first);
  EXPECT_EQ(Disconnections(0), 1);  // the first one's end

  // The second owner's adapter is still recorded, and it hears its own communicator's end.
  EXPECT_TRUE(Recorded(second));
  g_disconnected = 0;
  Destroy(second);
  EXPECT_EQ(Disconnections(1), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, HandleReuseTest,
    ::testing::Values(ReuseCase{"Framework", Route::Framework},
                      ReuseCase{"CommunicatorExports", Route::CommunicatorExports},
                      ReuseCase{"CommunicatorFactory", Route::CommunicatorFactory}),
    CaseName());

}  // namespace
}  // namespace Kest::Communication::Testing
