// Encoding and decoding of messages, next to a plain memcpy of the same number of bytes, for three
// shapes: one large ByteArray part, many small String parts, and a tree three levels deep.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "communication/byte_array.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_part.h"
#include "communication/value_encodings.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::MakeMessage;
using Kest::Communication::Message;
using Kest::Communication::MessagePart;
namespace PartDataType = Kest::Communication::PartDataType;

std::u16string NumberedName(const char16_t* stem, int number) {
  std::u16string name = stem;
  for (const char digit : std::to_string(number)) name += static_cast<char16_t>(digit);
  return name;
}

// (a) one part holding 1 MiB of bytes.
std::shared_ptr<Message> OneLargePart() {
  auto message = MakeMessage(11000, 1);
  ByteArray value(1 << 20);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 31);
  message->AddByteArrayPart(u"Content", std::move(value), 0);
  return message;
}

// (b) 10,000 top-level String parts of a few code units each.
std::shared_ptr<Message> ManySmallStrings() {
  auto message = MakeMessage(1500, 1);
  for (int i = 0; i < 10000; ++i) {
    message->AddPart(u"Flag", PartDataType::String,
                     Kest::Communication::EncodeString(NumberedName(u"Accept", i)), 0);
  }
  return message;
}

// (c) 1,000 parts three levels deep: 10 top-level parts, 9 children each, 10 grandchildren each.
std::shared_ptr<Message> ThreeLevelTree() {
  auto message = MakeMessage(13000, 1);
  for (int top = 0; top < 10; ++top) {
    MessagePart* group = message->AddPart(NumberedName(u"Group", top), PartDataType::Empty, {}, 0);
    for (int middle = 0; middle < 9; ++middle) {
      MessagePart* item = group->AddPart(u"Item", PartDataType::UInt32, {1, 0, 0, 0}, middle);
      for (int leaf = 0; leaf < 10; ++leaf) {
        item->AddPart(u"Value", PartDataType::Double, ByteArray(8, 0x3F), leaf);
      }
    }
  }
  return message;
}

std::int64_t CountParts(const Kest::Communication::PartList& parts) {
  std::int64_t count = 0;
  for (const auto& part : parts) count += 1 + CountParts(part->GetSubParts());
  return count;
}

void Serialize(benchmark::State& state, std::shared_ptr<Message> (*build)()) {
  const std::shared_ptr<Message> message = build();
  std::size_t size = 0;
  for (auto _ : state) {
    ByteArray out;
    if (!Kest::Communication::SerializeMessage(message, out)) state.SkipWithError("encode failed");
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.SetItemsProcessed(state.iterations() * CountParts(message->GetParts()));
}

// The same with one output array kept across calls, as a caller that reuses its buffer does: the
// output's pages are then warm, and only the writer's own buffer is new in each call.
void SerializeIntoKeptOutput(benchmark::State& state, std::shared_ptr<Message> (*build)()) {
  const std::shared_ptr<Message> message = build();
  ByteArray out;
  for (auto _ : state) {
    if (!Kest::Communication::SerializeMessage(message, out)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
  state.SetItemsProcessed(state.iterations() * CountParts(message->GetParts()));
}

void Deserialize(benchmark::State& state, std::shared_ptr<Message> (*build)()) {
  const std::shared_ptr<Message> message = build();
  ByteArray form;
  Kest::Communication::SerializeMessage(message, form);
  for (auto _ : state) {
    std::shared_ptr<Message> decoded;
    if (!Kest::Communication::DeserializeMessage(form, decoded)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(form.size()));
  state.SetItemsProcessed(state.iterations() * CountParts(message->GetParts()));
}

// The floor: copying the encoded form's bytes once into a buffer that already exists.
void Memcpy(benchmark::State& state, std::shared_ptr<Message> (*build)()) {
  ByteArray form;
  Kest::Communication::SerializeMessage(build(), form);
  ByteArray target(form.size());
  for (auto _ : state) {
    std::memcpy(target.data(), form.data(), form.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(form.size()));
}

// The cost of fresh memory alone: a new array of the form's size filled by one memcpy.
void MemcpyIntoNewArray(benchmark::State& state, std::shared_ptr<Message> (*build)()) {
  ByteArray form;
  Kest::Communication::SerializeMessage(build(), form);
  for (auto _ : state) {
    ByteArray target;
    target.reserve(form.size());
    target.insert(target.end(), form.begin(), form.end());
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(form.size()));
}

BENCHMARK_CAPTURE(Serialize, OneLargePart, OneLargePart);
BENCHMARK_CAPTURE(SerializeIntoKeptOutput, OneLargePart, OneLargePart);
BENCHMARK_CAPTURE(Deserialize, OneLargePart, OneLargePart);
BENCHMARK_CAPTURE(Memcpy, OneLargePart, OneLargePart);
BENCHMARK_CAPTURE(MemcpyIntoNewArray, OneLargePart, OneLargePart);
BENCHMARK_CAPTURE(Serialize, ManySmallStrings, ManySmallStrings);
BENCHMARK_CAPTURE(SerializeIntoKeptOutput, ManySmallStrings, ManySmallStrings);
BENCHMARK_CAPTURE(Deserialize, ManySmallStrings, ManySmallStrings);
BENCHMARK_CAPTURE(Memcpy, ManySmallStrings, ManySmallStrings);
BENCHMARK_CAPTURE(Serialize, ThreeLevelTree, ThreeLevelTree);
BENCHMARK_CAPTURE(SerializeIntoKeptOutput, ThreeLevelTree, ThreeLevelTree);
BENCHMARK_CAPTURE(Deserialize, ThreeLevelTree, ThreeLevelTree);
BENCHMARK_CAPTURE(Memcpy, ThreeLevelTree, ThreeLevelTree);

}  // namespace

BENCHMARK_MAIN();
