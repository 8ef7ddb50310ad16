#ifndef KEST_TESTS_BASE_PIPE_PAIR_H_
#define KEST_TESTS_BASE_PIPE_PAIR_H_

#include <gtest/gtest.h>

#include <memory>

#include "base/base_test_environment.h"
#include "communication/base/pipe_path.h"
#include "platform/pipe.h"

namespace Kest::Communication::Testing {

// Both ends of one freshly connected pipe.
struct PipePair {
  std::unique_ptr<Platform::PipeStream> client;
  std::unique_ptr<Platform::PipeStream> server;
};

// Listens on a new pipe name, connects to it and accepts that client; the listener is gone again
// when this returns. Both ends are null on failure (with a test failure recorded).
inline PipePair MakePipePair() {
  PipePair pair;
  const std::u16string path = Base::MakePipePath(UniquePipeName());
  auto listener = Platform::PipeListener::Listen(path);
  EXPECT_NE(listener, nullptr);
  if (!listener) return pair;
  pair.client = Platform::ConnectPipe(path);
  EXPECT_NE(pair.client, nullptr);
  if (!pair.client) return pair;
  // Bounded, so that a client lost on the way fails the test instead of hanging it.
  int steps = 0;
  pair.server = listener->Accept([&steps] { return ++steps > 20; });
  EXPECT_NE(pair.server, nullptr);
  return pair;
}

}  // namespace Kest::Communication::Testing

#endif  // KEST_TESTS_BASE_PIPE_PAIR_H_
