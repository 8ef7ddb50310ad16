#include "platform/pipe.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/platform_fixtures.h"
#include "platform/unique_fd.h"

namespace Kest::Platform {
namespace {

using namespace std::chrono_literals;
using Testing::ScopedEnvironment;

// A prefix of this process, so that parallel test processes never share a pipe.
std::string ProcessNamespace() { return "kest-test-" + std::to_string(::getpid()) + "/"; }

std::u16string PipePath(const std::u16string& name) { return u"\\\\.\\pipe\\" + name; }

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

const auto kNeverStop = [] { return false; };

class PipeTest : public ::testing::Test {
 protected:
  // A listener and a connected pair of streams on the test's own pipe.
  void Connect() {
    server_.reset();
    client_.reset();
    listener_.reset();
    listener_ = PipeListener::Listen(path_);
    ASSERT_NE(listener_, nullptr);
    client_ = ConnectPipe(path_);
    ASSERT_NE(client_, nullptr);
    server_ = listener_->Accept(kNeverStop);  // the client waits in the queue already
    ASSERT_NE(server_, nullptr);
  }

  ScopedEnvironment namespace_{"KEST_PIPE_NAMESPACE", ProcessNamespace()};
  std::u16string path_ = PipePath(u"KEST/Communication/Test");
  std::unique_ptr<PipeListener> listener_;
  std::unique_ptr<PipeStream> client_;
  std::unique_ptr<PipeStream> server_;
};

TEST_F(PipeTest, ExactCountsArriveWhateverPiecesTheySendIn) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // More than a socket buffer holds, written in odd pieces while the other side reads in others.
  const std::vector<std::uint8_t> sent = Pattern(3 * 1024 * 1024 + 17);
  std::thread writer([&] {
    std::size_t offset = 0;
    for (std::size_t piece = 1; offset < sent.size(); piece = piece * 3 + 1) {
      const std::size_t count = std::min(piece, sent.size() - offset);
      ASSERT_TRUE(client_->WriteExact(std::span(sent).subspan(offset, count), WaitBudget::Steps(10)));
      offset += count;
    }
  });
  std::vector<std::uint8_t> received(sent.size());
  std::size_t offset = 0;
  for (std::size_t piece : {4U, 44U, 4U, 1U}) {
    ASSERT_TRUE(server_->ReadExact(std::span(received).subspan(offset, piece), WaitBudget::Steps(10)));
    offset += piece;
  }
  ASSERT_TRUE(server_->ReadExact(std::span(received).subspan(offset), WaitBudget::Steps(10)));
  writer.join();
  EXPECT_EQ(received, sent);

  // And the other way round on the same connection.
  const std::vector<std::uint8_t> reply = Pattern(48);
  ASSERT_TRUE(server_->WriteExact(reply, WaitBudget::Steps(1)));
  std::vector<std::uint8_t> got(reply.size());
  ASSERT_TRUE(client_->ReadExact(got, WaitBudget::Steps(1)));
  EXPECT_EQ(got, reply);
}

// Reads below, at and above the read-ahead, so that they start, end and straddle its refills at
// many different offsets, and take some bytes from it and the rest from the pipe.
TEST_F(PipeTest, ReadsOfAnySizeTakeEachByteOnceAndInOrder) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::size_t sizes[] = {1, 3, 4, 44, kPipeReadAhead - 1, 2, kPipeReadAhead,
                               7, kPipeReadAhead + 1, 5, 2 * kPipeReadAhead + 3, 20};
  const std::size_t total = std::accumulate(std::begin(sizes), std::end(sizes), std::size_t{0});
  const std::vector<std::uint8_t> sent = Pattern(total);
  // More than the socket buffers hold, so the writer runs beside the reader.
  auto written = std::async(std::launch::async,
                            [&] { return client_->WriteExact(sent, WaitBudget::Steps(10)); });
  std::vector<std::uint8_t> received(total);
  std::size_t offset = 0;
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(
        server_->ReadExact(std::span(received).subspan(offset, size), WaitBudget::Steps(10)));
    offset += size;
  }
  EXPECT_TRUE(written.get());
  EXPECT_EQ(received, sent);
}

// A read that fails takes with it the bytes that arrived for it, and nothing the reads after it
// are owed: the same whether those bytes were read ahead already or still in the pipe.
TEST_F(PipeTest, AFailedReadLosesOnlyTheBytesThatArrivedForIt) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::vector<std::uint8_t> sent = Pattern(10);
  const auto part = [&](std::size_t from, std::size_t count) {
    return std::span(sent).subspan(from, count);
  };
  std::vector<std::uint8_t> bytes(4);
  // Read ahead with the first word, the next three bytes wait in the stream...
  ASSERT_TRUE(client_->WriteExact(part(0, 7), WaitBudget::Steps(1)));
  ASSERT_TRUE(server_->ReadExact(bytes, WaitBudget::Steps(1)));
  // ...and are lost with the word they begin, which never completes.
  EXPECT_FALSE(server_->ReadExact(bytes, WaitBudget::Steps(1)));
  ASSERT_TRUE(client_->WriteExact(part(7, 3), WaitBudget::Steps(1)));
  EXPECT_FALSE(server_->ReadExact(bytes, WaitBudget::Steps(1)));
  ASSERT_TRUE(client_->WriteExact(part(0, 4), WaitBudget::Steps(1)));
  ASSERT_TRUE(server_->ReadExact(bytes, WaitBudget::Steps(1)));
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(sent.begin(), sent.begin() + 4));
  EXPECT_FALSE(server_->IsClosed());
}

TEST_F(PipeTest, AGatheredWriteSendsItsPiecesAsOneRun) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // More pieces than one system call is given, empty ones among them, and more bytes than the
  // socket buffers hold, so that calls end inside pieces and between them.
  const std::vector<std::uint8_t> all = Pattern(3 * 1024 * 1024);
  std::vector<std::span<const std::uint8_t>> pieces;
  for (std::size_t offset = 0, size = 0; offset < all.size(); size = (size * 5 + 3) % 90001) {
    const std::size_t count = std::min(size, all.size() - offset);
    pieces.push_back(std::span(all).subspan(offset, count));
    offset += count;
  }
  ASSERT_GT(pieces.size(), 40u);
  auto written = std::async(std::launch::async,
                            [&] { return client_->WriteGathered(pieces, WaitBudget::Steps(10)); });
  std::vector<std::uint8_t> received(all.size());
  ASSERT_TRUE(server_->ReadExact(received, WaitBudget::Steps(10)));
  EXPECT_TRUE(written.get());
  EXPECT_EQ(received, all);

  // Nothing to write fails at once, as an empty write does.
  const std::span<const std::uint8_t> nothing[] = {{}, {}};
  EXPECT_FALSE(client_->WriteGathered(nothing, WaitBudget::Unlimited()));
  EXPECT_FALSE(client_->WriteGathered({}, WaitBudget::Unlimited()));
  EXPECT_FALSE(client_->IsClosed());
}

TEST_F(PipeTest, SecondListenerOnOneNameIsRefusedUntilTheFirstGoes) {
  PipeStatus status = PipeStatus::kFailed;
  listener_ = PipeListener::Listen(path_, &status);
  ASSERT_NE(listener_, nullptr);
  EXPECT_EQ(status, PipeStatus::kOk);

  EXPECT_EQ(PipeListener::Listen(path_, &status), nullptr);
  EXPECT_EQ(status, PipeStatus::kInUse);

  listener_.reset();
  EXPECT_NE(PipeListener::Listen(path_, &status), nullptr);
  EXPECT_EQ(status, PipeStatus::kOk);
}

// A listener busy elsewhere keeps one client waiting and refuses the rest at once, so that they
// retry instead of queueing behind work they would time out waiting for.
TEST_F(PipeTest, ABusyListenerQueuesOneClientAndRefusesTheNext) {
  listener_ = PipeListener::Listen(path_);
  ASSERT_NE(listener_, nullptr);
  auto waiting = ConnectPipe(path_);
  ASSERT_NE(waiting, nullptr);
  const auto start = std::chrono::steady_clock::now();
  PipeStatus status = PipeStatus::kOk;
  EXPECT_EQ(ConnectPipe(path_, &status), nullptr);
  EXPECT_EQ(status, PipeStatus::kNoListener);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);

  // Once the waiting client is taken, the next one gets its place in the queue.
  auto served = listener_->Accept(kNeverStop);
  ASSERT_NE(served, nullptr);
  EXPECT_NE(ConnectPipe(path_, &status), nullptr);
  EXPECT_EQ(status, PipeStatus::kOk);
}

TEST_F(PipeTest, ConnectFailsAtOnceWhenNobodyListens) {
  PipeStatus status = PipeStatus::kOk;
  EXPECT_EQ(ConnectPipe(path_, &status), nullptr);
  EXPECT_EQ(status, PipeStatus::kNoListener);

  // A listener that went away leaves nothing behind to connect to.
  PipeListener::Listen(path_).reset();
  EXPECT_EQ(ConnectPipe(path_, &status), nullptr);
  EXPECT_EQ(status, PipeStatus::kNoListener);
}

TEST_F(PipeTest, NamespacePrefixesKeepListenersApart) {
  std::unique_ptr<PipeListener> first;
  std::unique_ptr<PipeListener> second;
  {
    ScopedEnvironment prefix("KEST_PIPE_NAMESPACE", ProcessNamespace() + "A/");
    first = PipeListener::Listen(path_);
  }
  {
    ScopedEnvironment prefix("KEST_PIPE_NAMESPACE", ProcessNamespace() + "B/");
    second = PipeListener::Listen(path_);  // the same pipe path, another namespace
    ASSERT_NE(second, nullptr);
    auto client = ConnectPipe(path_);
    ASSERT_NE(client, nullptr);
    const std::uint8_t byte = 42;
    ASSERT_TRUE(client->WriteExact(std::span(&byte, 1), WaitBudget::Steps(1)));
    auto accepted = second->Accept(kNeverStop);
    ASSERT_NE(accepted, nullptr);
    std::uint8_t got = 0;
    ASSERT_TRUE(accepted->ReadExact(std::span(&got, 1), WaitBudget::Steps(1)));
    EXPECT_EQ(got, byte);
  }
  ASSERT_NE(first, nullptr);
  // Without the prefix nobody listens on the bare name.
  ScopedEnvironment unset("KEST_PIPE_NAMESPACE", std::nullopt);
  EXPECT_EQ(ConnectPipe(path_), nullptr);
  // The connection of namespace B never reached the listener of namespace A.
  std::atomic<int> waits{0};
  EXPECT_EQ(first->Accept([&] { return waits++ == 1; }), nullptr);
}

// A peer in another language finds the library by the documented rule alone: a leading NUL, the
// namespace, then the whole pipe path in UTF-8, without terminator. Both ends of the library
// build the address alike, so only a plain socket on the documented address tells a wrong rule.
TEST_F(PipeTest, PlainSocketsMeetTheLibraryAtTheDocumentedAddress) {
  const std::u16string path = PipePath(u"KEST/L\u00FCmen \U0001F4A1");
  std::string address(1, '\0');
  address += ProcessNamespace() + "\\\\.\\pipe\\KEST/L\xC3\xBCmen \xF0\x9F\x92\xA1";
  sockaddr_un unix_address{};
  unix_address.sun_family = AF_UNIX;
  ASSERT_LE(address.size(), sizeof unix_address.sun_path);
  std::memcpy(unix_address.sun_path, address.data(), address.size());
  const auto* plain_address = reinterpret_cast<const sockaddr*>(&unix_address);
  const auto plain_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());

  // Sends one byte each way between a library stream and a plain socket.
  auto exchange = [](PipeStream& stream, int plain) {
    const std::uint8_t out = 0x5A;
    ASSERT_TRUE(stream.WriteExact(std::span(&out, 1), WaitBudget::Steps(4)));
    std::uint8_t in = 0;
    ASSERT_EQ(::recv(plain, &in, 1, MSG_WAITALL), 1);
    EXPECT_EQ(in, out);
    ASSERT_EQ(::send(plain, &in, 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(stream.ReadExact(std::span(&in, 1), WaitBudget::Steps(4)));
    EXPECT_EQ(in, out);
  };

  {  // The library connects to a plain listener.
    UniqueFd plain_listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(plain_listener.valid());
    ASSERT_EQ(::bind(plain_listener.get(), plain_address, plain_length), 0);
    ASSERT_EQ(::listen(plain_listener.get(), 1), 0);
    std::unique_ptr<PipeStream> client = ConnectPipe(path);
    ASSERT_NE(client, nullptr);
    UniqueFd accepted(::accept4(plain_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.valid());
    exchange(*client, accepted.get());
  }
  {  // A plain client connects to the library's listener.
    std::unique_ptr<PipeListener> listener = PipeListener::Listen(path);
    ASSERT_NE(listener, nullptr);
    UniqueFd plain_client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(plain_client.valid());
    ASSERT_EQ(::connect(plain_client.get(), plain_address, plain_length), 0);
    std::unique_ptr<PipeStream> server = listener->Accept(kNeverStop);
    ASSERT_NE(server, nullptr);
    exchange(*server, plain_client.get());
  }
}

TEST_F(PipeTest, NamesThatCannotBeAnAddressFailCleanly) {
  // The abstract address holds 107 bytes after its leading NUL.
  const std::size_t room = 107 - ProcessNamespace().size();
  const std::u16string fits(room, u'x');
  const std::u16string too_long(room + 1, u'x');
  const struct {
    const char* what;
    std::u16string path;
  } cases[] = {
      {"empty", u""},
      {"U+0000 inside", std::u16string(u"\\\\.\\pipe\\a\0b", 12)},
      {"lone high surrogate", u"\\\\.\\pipe\\\xD800"},
      {"lone low surrogate", u"\\\\.\\pipe\\\xDC00x"},
      {"one byte too long", too_long},
      {"too long in UTF-8", std::u16string(room / 2 + 1, u'\u00E9')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PipeStatus status = PipeStatus::kOk;
    EXPECT_EQ(PipeListener::Listen(c.path, &status), nullptr);
    EXPECT_EQ(status, PipeStatus::kBadName);
    status = PipeStatus::kOk;
    EXPECT_EQ(ConnectPipe(c.path, &status), nullptr);
    EXPECT_EQ(status, PipeStatus::kBadName);
  }
  auto longest = PipeListener::Listen(fits);
  ASSERT_NE(longest, nullptr);
  EXPECT_NE(ConnectPipe(fits), nullptr);
}

TEST_F(PipeTest, CloseFromAnotherThreadEndsAWaitWithoutDeadline) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  for (bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "read" : "write");
    if (!reading) {
      // A writer blocks once the peer's buffers are full.
      ASSERT_NO_FATAL_FAILURE(Connect());
    }
    PipeStream& stream = *server_;
    std::promise<bool> started;
    auto result = std::async(std::launch::async, [&] {
      started.set_value(true);
      if (reading) {
        std::vector<std::uint8_t> bytes(4);
        return stream.ReadExact(bytes, WaitBudget::Unlimited());
      }
      const std::vector<std::uint8_t> bytes(64 * 1024 * 1024);
      return stream.WriteExact(bytes, WaitBudget::Unlimited());
    });
    started.get_future().wait();
    // Still waiting a while later: the transfer has nothing to finish with.
    ASSERT_EQ(result.wait_for(50ms), std::future_status::timeout);
    stream.Close();
    ASSERT_EQ(result.wait_for(1500ms), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(stream.IsClosed());
    // Closed for good: later transfers fail at once, and so does the peer's next read.
    std::uint8_t byte = 0;
    EXPECT_FALSE(stream.ReadExact(std::span(&byte, 1), WaitBudget::Steps(1)));
    EXPECT_FALSE(stream.WriteExact(std::span(&byte, 1), WaitBudget::Steps(1)));
  }
}

TEST_F(PipeTest, ABudgetRunsOutOnASilentPeer) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::vector<std::uint8_t> bytes(4);
  for (std::uint32_t steps : {0U, 1U, 2U}) {
    SCOPED_TRACE(steps);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server_->ReadExact(bytes, WaitBudget::Steps(steps)));
    const auto waited = std::chrono::steady_clock::now() - start;
    // Never less than the budget (a budget of 0 still grants one step), and not much more: the
    // budget is the whole transfer's, not a count of something smaller or larger.
    EXPECT_GE(waited, kPipeWaitStep * std::max(steps, 1U) - 5ms);
    EXPECT_LT(waited, kPipeWaitStep * std::max(steps, 1U) + 1s);
    EXPECT_FALSE(server_->IsClosed());
  }
  // A transfer that ran out of time leaves the stream usable.
  const std::vector<std::uint8_t> sent = Pattern(4);
  ASSERT_TRUE(client_->WriteExact(sent, WaitBudget::Steps(1)));
  ASSERT_TRUE(server_->ReadExact(bytes, WaitBudget::Steps(1)));
  EXPECT_EQ(bytes, sent);
}

TEST_F(PipeTest, ABudgetCoversTheWholeTransferNotEachWait) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // A peer that sends one byte every 50 ms ends every single wait early; 100 bytes from it take
  // 5 s, which a budget of 2 steps must not grant.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const std::uint8_t byte = 1;
    while (!stop && client_->WriteExact(std::span(&byte, 1), WaitBudget::Steps(1))) {
      std::this_thread::sleep_for(50ms);
    }
  });
  std::vector<std::uint8_t> bytes(100);
  EXPECT_FALSE(server_->ReadExact(bytes, WaitBudget::Steps(2)));
  stop = true;
  trickle.join();
  EXPECT_FALSE(server_->IsClosed());
}

TEST_F(PipeTest, AWriteRunsOutOfBudgetWhenThePeerNeverReads) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::vector<std::uint8_t> bytes(64 * 1024 * 1024);
  EXPECT_FALSE(client_->WriteExact(bytes, WaitBudget::Steps(1)));
  EXPECT_FALSE(client_->IsClosed());
}

TEST_F(PipeTest, APeerThatWentAwayClosesTheStreamForGood) {
  const struct {
    const char* what;
    std::size_t sent_before_leaving;
    std::size_t asked;
  } cases[] = {
      {"nothing sent", 0, 4},
      {"part of the count sent", 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::vector<std::uint8_t> sent = Pattern(c.sent_before_leaving);
    if (!sent.empty()) {
      ASSERT_TRUE(client_->WriteExact(sent, WaitBudget::Steps(1)));
    }
    client_.reset();
    std::vector<std::uint8_t> bytes(c.asked);
    // Without a budget too: the wait ends instead of failing over and over.
    EXPECT_FALSE(server_->ReadExact(bytes, WaitBudget::Unlimited()));
    EXPECT_TRUE(server_->IsClosed());
    EXPECT_FALSE(server_->WriteExact(bytes, WaitBudget::Steps(1)));
  }
}

TEST_F(PipeTest, WhatAPeerSentBeforeLeavingCanStillBeRead) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::vector<std::uint8_t> sent = Pattern(48);
  ASSERT_TRUE(client_->WriteExact(sent, WaitBudget::Steps(1)));
  client_.reset();
  std::vector<std::uint8_t> bytes(sent.size());
  // In two reads: the end of the stream is seen only by a read that needs more than was sent,
  // not by the one that read the rest ahead.
  ASSERT_TRUE(server_->ReadExact(std::span(bytes).first(4), WaitBudget::Steps(1)));
  ASSERT_TRUE(server_->ReadExact(std::span(bytes).subspan(4), WaitBudget::Steps(1)));
  EXPECT_EQ(bytes, sent);
  EXPECT_FALSE(server_->ReadExact(std::span(bytes).first(1), WaitBudget::Steps(1)));
  EXPECT_TRUE(server_->IsClosed());
}

TEST_F(PipeTest, WritingToAVanishedPeerFailsWithoutASignal) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  server_.reset();
  const std::vector<std::uint8_t> bytes = Pattern(1024);
  // Without MSG_NOSIGNAL the second write would kill the test process with SIGPIPE.
  bool written = true;
  for (int i = 0; i < 3 && written; ++i) written = client_->WriteExact(bytes, WaitBudget::Steps(1));
  EXPECT_FALSE(written);
  EXPECT_TRUE(client_->IsClosed());
}

TEST_F(PipeTest, EmptyTransfersAndClosedStreamsFailAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_FALSE(server_->ReadExact({}, WaitBudget::Unlimited()));
  EXPECT_FALSE(server_->WriteExact({}, WaitBudget::Unlimited()));
  EXPECT_FALSE(server_->IsClosed());

  // Bytes waiting, in the pipe or read ahead, do not make a closed stream readable.
  const std::vector<std::uint8_t> sent = Pattern(8);
  std::vector<std::uint8_t> bytes(4);
  ASSERT_TRUE(client_->WriteExact(sent, WaitBudget::Steps(1)));
  ASSERT_TRUE(server_->ReadExact(bytes, WaitBudget::Steps(1)));  // the other 4 are read ahead
  ASSERT_TRUE(client_->WriteExact(sent, WaitBudget::Steps(1)));
  server_->Close();
  server_->Close();  // idempotent
  EXPECT_FALSE(server_->ReadExact(bytes, WaitBudget::Unlimited()));
  EXPECT_FALSE(server_->ReadExact(std::span(bytes).first(1), WaitBudget::Unlimited()));
  // The peer sees the end of the stream.
  EXPECT_FALSE(client_->ReadExact(bytes, WaitBudget::Unlimited()));
  EXPECT_TRUE(client_->IsClosed());
}

TEST_F(PipeTest, AcceptGivesUpWhenAskedToStop) {
  listener_ = PipeListener::Listen(path_);
  ASSERT_NE(listener_, nullptr);

  // A stop already requested: not a single wait.
  int calls = 0;
  EXPECT_EQ(listener_->Accept([&] { return ++calls > 0; }), nullptr);
  EXPECT_EQ(calls, 1);

  // A stop requested by another thread while Accept waits is seen within a step.
  std::atomic<bool> stop{false};
  std::promise<void> waiting;
  std::atomic<bool> announced{false};
  auto accepted = std::async(std::launch::async, [&] {
    return listener_->Accept([&] {
      if (!announced.exchange(true)) waiting.set_value();
      return stop.load();
    });
  });
  waiting.get_future().wait();
  stop = true;
  ASSERT_EQ(accepted.wait_for(1500ms), std::future_status::ready);
  EXPECT_EQ(accepted.get(), nullptr);
}

TEST_F(PipeTest, AcceptServesClientsThatArriveWhileItWaits) {
  listener_ = PipeListener::Listen(path_);
  ASSERT_NE(listener_, nullptr);
  std::atomic<int> waits{0};
  auto accepted = std::async(std::launch::async, [&] {
    // Gives up only after several steps: the client below comes long before.
    return listener_->Accept([&] { return ++waits > 20; });
  });
  std::unique_ptr<PipeStream> client;
  ASSERT_TRUE(Testing::WaitUntil([&] { return waits > 0; }));
  client = ConnectPipe(path_);
  ASSERT_NE(client, nullptr);
  auto server = accepted.get();
  ASSERT_NE(server, nullptr);
  EXPECT_LT(waits.load(), 20);
}

}  // namespace
}  // namespace Kest::Platform
