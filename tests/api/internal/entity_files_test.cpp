// Entity files through the six exports, with a fake communicator for the save gates: the layout
// byte for byte, the protected content opened by zlib and Botan, the gates, every envelope and
// content check, locking, and a save that fails part-way.

#include "api/entity_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "api/entity_exports.h"
#include "api/internal/entity_test_support.h"
#include "api/internal/fake_communicator.h"
#include "api/handles.h"
#include "communication/flag_registry.h"
#include "communication/message_test_support.h"
#include "communication/message_type_registry.h"
#include "kest/communication.h"
#include "platform/exclusive_file.h"
#include "platform/platform_fixtures.h"
#include "reference/reference_entity_file.h"
#include "support/disk_watch.h"
#include "support/key_material_fixture.h"
#include "utilities/io/little_endian.h"

namespace Kest::Communication {
namespace {

using Kest::Testing::DiskFault;
using Kest::Testing::DiskWatch;
using Platform::Testing::TempFolder;
using Testing::Describe;
using Testing::Encoded;
using Testing::EntityMessage;
using Testing::FakeCommunicator;
using Testing::FixtureValue;
using Testing::ReadBytes;
using Testing::WriteBytes;

[[maybe_unused]] const ::testing::Environment* const kFixtureKeyMaterial =
    ::testing::AddGlobalTestEnvironment(new Kest::Testing::FixtureKeyMaterialEnvironment(KEST_TEST_DATA_DIR));

using SaveExport = bool (*)(const char16_t*, MessageHandle, CommunicatorHandle);

// A message handle owned by the test.
struct Handle {
  explicit Handle(std::shared_ptr<Message> message) : handle(NewMessageHandle(std::move(message))) {}
  explicit Handle(MessageHandle taken = nullptr) : handle(taken) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { messageDestroy(handle); }
  MessageHandle handle;
};

// What load or loadSummary gives: the message, or nothing; *out must be NULL on failure.
std::shared_ptr<Message> Loaded(bool (*loader)(const char16_t*, MessageHandle*), const std::string& path) {
  MessageHandle out = reinterpret_cast<MessageHandle>(&out);  // anything but NULL
  const std::u16string path16 = std::filesystem::path(path).u16string();
  if (!loader(path16.c_str(), &out)) {
    EXPECT_EQ(out, nullptr);
    return nullptr;
  }
  Handle owned(out);
  EXPECT_NE(out, nullptr);
  return out != nullptr ? owned.handle->message : nullptr;
}

// An entity of one kind, its export and the flag that lets it be saved.
struct SaveKind {
  const char* what;
  SaveExport save;
  std::shared_ptr<Message> message;
  const std::u16string& flag;
};

std::vector<SaveKind> EachSaveKind() {
  std::shared_ptr<Message> shaping = MakeMessage(MessageTypes::LightShapingData, 1);
  shaping->AddPart(u"Lens", PartDataType::Int32, {7, 0, 0, 0}, 0);  // no "Entity" part at all
  return {
      {"luminaire", saveLuminaire, EntityMessage(MessageTypes::LuminaireData, u"Luminaire"), Flags::SaveLuminaire},
      {"lamp", saveLamp, EntityMessage(MessageTypes::LampData, u"Lamp"), Flags::SaveLamp},
      {"module", saveModule, EntityMessage(MessageTypes::ModuleData, u"Module"), Flags::SaveModule},
      {"light-shaping part", saveLightShapingPart, shaping, Flags::SaveLightShapingPart},
  };
}

class EntityFileTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  bool SaveAs(SaveExport save, const std::shared_ptr<Message>& message, Communicator* comm,
              const std::string& path) {
    Handle handle(message);
    return save(std::filesystem::path(path).u16string().c_str(), handle.handle,
                CommunicatorHandleOf(comm));
  }

  // A luminaire saved through a communicator granted every save flag.
  ByteArray SavedLuminaire(const std::shared_ptr<Message>& message) {
    EXPECT_TRUE(SaveAs(saveLuminaire, message, &granted_, path_));
    return ReadBytes(path_);
  }

  TempFolder folder_;
  std::string path_ = folder_ / "downlight.lum";
  FakeCommunicator granted_{{Flags::SaveLuminaire, Flags::SaveLamp, Flags::SaveModule,
                             Flags::SaveLightShapingPart}};
};

// ---- the layout --------------------------------------------------------------------------------

TEST_F(EntityFileTest, ASavedFileHasTheEnvelopeAndPayloadLayout) {
  const ByteArray file = SavedLuminaire(EntityMessage(MessageTypes::LuminaireData, u"Luminaire"));
  ASSERT_GT(file.size(), 28u + 89u);
  const ByteArray head(file.begin(), file.begin() + 24);
  const ByteArray payload(file.begin() + 28, file.end());
  EXPECT_EQ(Utilities::IO::LoadLittleEndian<std::uint32_t>(file.data()), file.size() - 28);
  EXPECT_EQ(ByteArray(file.begin() + 4, file.begin() + 24), Reference::BotanSha1(payload));
  EXPECT_EQ(Utilities::IO::LoadLittleEndian<std::uint32_t>(file.data() + 24), Reference::ZlibCrc32(head));

  const std::uint32_t contentLength = Utilities::IO::LoadLittleEndian<std::uint32_t>(payload.data() + 81);
  ASSERT_EQ(payload.size(), 89u + contentLength);
  const ByteArray content(payload.begin() + 85, payload.begin() + 85 + contentLength);
  EXPECT_EQ(payload, Reference::EntityPayload(content));
  // The fixed bytes, spelled out: type 0, has-reply 0, version 0, two parts, "SUMMARY" of 38
  // bytes, "CONTENT" of 38 + L bytes with data type 4, and no sub-parts.
  EXPECT_EQ(Testing::Hex(ByteArray(payload.begin(), payload.begin() + 21)),
            "00 00 00 00 00 00 00 00 00 02 00 00 00 26 00 00 00 07 00 00 00");
  EXPECT_EQ(Utilities::IO::LoadLittleEndian<std::uint32_t>(payload.data() + 51), 38u + contentLength);
  EXPECT_EQ(Utilities::IO::LoadLittleEndian<std::uint32_t>(payload.data() + 73), 4u);
}

// Opened without the library: a wrong layer, key or IV would survive a round trip with itself.
TEST_F(EntityFileTest, TheProtectedContentOpensWithZlibAndBotan) {
  std::shared_ptr<Message> message = EntityMessage(MessageTypes::LuminaireData, u"Luminaire");
  const ByteArray payload = [&] {
    const ByteArray file = SavedLuminaire(message);
    return ByteArray(file.begin() + 28, file.end());
  }();
  const std::uint32_t contentLength = Utilities::IO::LoadLittleEndian<std::uint32_t>(payload.data() + 81);
  const ByteArray content(payload.begin() + 85, payload.begin() + 85 + contentLength);
  const std::optional<ByteArray> inner =
      Reference::OpenContent(FixtureValue("entity-file-key"), FixtureValue("cbc-iv"), content);
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(*inner, Encoded(message));
}

TEST_F(EntityFileTest, SavingTwiceGivesIdenticalBytes) {
  std::shared_ptr<Message> message = EntityMessage(MessageTypes::LuminaireData, u"Luminaire");
  const ByteArray first = SavedLuminaire(message);
  ASSERT_TRUE(SaveAs(saveLuminaire, message, &granted_, folder_ / "again.lum"));
  EXPECT_EQ(ReadBytes(folder_ / "again.lum"), first);
}

// ---- what a round trip keeps -------------------------------------------------------------------

TEST_F(EntityFileTest, EachKindSavesThroughItsFlagAndLoadsBack) {
  for (const SaveKind& c : EachSaveKind()) {
    SCOPED_TRACE(c.what);
    FakeCommunicator comm({c.flag});
    const std::string path = folder_ / c.what;
    ASSERT_TRUE(SaveAs(c.save, c.message, &comm, path));
    EXPECT_EQ(comm.asked(), std::vector<std::u16string>{c.flag});
    const std::shared_ptr<Message> loaded = Loaded(load, path);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Describe(*loaded), Describe(*c.message));
  }
}

TEST_F(EntityFileTest, TheRoutingPartsAreNotSavedAndTheCallersMessageStays) {
  std::shared_ptr<Message> message = EntityMessage(MessageTypes::LuminaireData, u"Luminaire");
  message->AddPart(u"Sender", PartDataType::String, EncodeString(u"{client}"), 0);
  message->AddPart(u"Target", PartDataType::String, EncodeString(u"t"), 0);
  MessagePart* note = message->AddPart(u"Note", PartDataType::Empty, {}, 9);
  note->AddPart(u"Sender", PartDataType::String, EncodeString(u"kept below the top"), 0);
  message->AddPart(u"Destination", PartDataType::String, EncodeString(u"a"), 0);
  message->AddPart(u"Destination", PartDataType::String, EncodeString(u"b"), 1);
  const std::string before = Describe(*message);

  SavedLuminaire(message);
  EXPECT_EQ(Describe(*message), before);

  std::shared_ptr<Message> expected = CloneMessage(message);
  for (const char16_t* name : {u"Sender", u"Target", u"Destination"}) expected->RemovePartsByName(name);
  ASSERT_EQ(expected->GetParts().size(), 4u);
  const std::shared_ptr<Message> loaded = Loaded(load, path_);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Describe(*loaded), Describe(*expected));
}

TEST_F(EntityFileTest, TheSummaryOfASavedFileIsOneEmptyPart) {
  SavedLuminaire(EntityMessage(MessageTypes::LuminaireData, u"Luminaire"));
  const std::shared_ptr<Message> summary = Loaded(loadSummary, path_);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(Describe(*summary), "0 v0\n  SUMMARY #0 type 0 = []\n");
}

// ---- the gates ---------------------------------------------------------------------------------

TEST_F(EntityFileTest, ARefusedSaveCreatesNothingAndLeavesAnExistingFileAlone) {
  std::shared_ptr<Message> notAString = MakeMessage(MessageTypes::LuminaireData, 1);
  notAString->AddPart(u"Entity", PartDataType::Int32, {9, 0, 0, 0}, 0);
  std::shared_ptr<Message> lampThenLuminaire = EntityMessage(MessageTypes::LuminaireData, u"Lamp");
  lampThenLuminaire->AddPart(u"Entity", PartDataType::String, EncodeString(u"Luminaire"), 0);
  std::shared_ptr<Message> noEntity = EntityMessage(MessageTypes::LuminaireData, u"Luminaire");
  noEntity->RemovePartsByName(u"Entity");
  const std::shared_ptr<Message> luminaire = EntityMessage(MessageTypes::LuminaireData, u"Luminaire");

  FakeCommunicator otherFlags({Flags::SaveLamp, Flags::OfferLuminaire});
  FakeCommunicator throwing({Flags::SaveLuminaire}, true);
  struct Case {
    const char* what;
    SaveExport save;
    std::shared_ptr<Message> message;
    Communicator* comm;
  };
  const Case cases[] = {
      {"flag not granted", saveLuminaire, luminaire, &otherFlags},
      {"no communicator", saveLuminaire, luminaire, nullptr},
      {"the flag check fails", saveLuminaire, luminaire, &throwing},
      {"no message", saveLuminaire, nullptr, &granted_},
      {"lamp export of a luminaire", saveLamp, luminaire, &granted_},
      {"light-shaping export of a luminaire", saveLightShapingPart, luminaire, &granted_},
      {"word in another case", saveLuminaire, EntityMessage(MessageTypes::LuminaireData, u"luminaire"), &granted_},
      {"trailing blank", saveLuminaire, EntityMessage(MessageTypes::LuminaireData, u"Luminaire "), &granted_},
      {"not a string value", saveLuminaire, notAString, &granted_},
      {"only the first Entity counts", saveLuminaire, lampThenLuminaire, &granted_},
      {"no Entity part", saveLuminaire, noEntity, &granted_},
      {"module word for a module export of a lamp", saveModule, EntityMessage(MessageTypes::LampData, u"Module"),
       &granted_},
  };
  const ByteArray existing = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string missing = folder_ / "missing";
    EXPECT_FALSE(SaveAs(c.save, c.message, c.comm, missing));
    EXPECT_FALSE(std::filesystem::exists(missing));
    WriteBytes(path_, existing);
    EXPECT_FALSE(SaveAs(c.save, c.message, c.comm, path_));
    EXPECT_EQ(ReadBytes(path_), existing);
  }
  for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u""}) {
    Handle handle(luminaire);
    EXPECT_FALSE(saveLuminaire(path, handle.handle, granted_.handle()));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1);
}

// ---- what loading refuses ----------------------------------------------------------------------

TEST_F(EntityFileTest, EveryEnvelopeAndContentCheckRefusesItsFile) {
  const ByteArray key = FixtureValue("entity-file-key");
  const ByteArray iv = FixtureValue("cbc-iv");
  const ByteArray entity = Encoded(EntityMessage(MessageTypes::LampData, u"Lamp"));
  const ByteArray valid = Reference::EntityFile(Reference::EntityPayload(Reference::ProtectContent(key, iv, entity)));
  WriteBytes(path_, valid);
  ASSERT_NE(Loaded(load, path_), nullptr);
  auto withParts = [](std::vector<Reference::Part> parts) {
    return Reference::EntityFile(Reference::EncodeMessage(0, 0, 0, parts));
  };
  auto content = [](ByteArray bytes) { return Reference::Part{u"CONTENT", 4, 0, std::move(bytes), {}}; };
  const Reference::Part summary{u"SUMMARY", 0, 0, {}, {}};
  ByteArray otherKey = key;
  otherKey[0] ^= 1;

  struct Case {
    const char* what;
    ByteArray file;
    bool loads;
    bool summaryLoads;
  };
  const Case cases[] = {
      {"empty file", {}, false, false},
      {"one byte", {0}, false, false},
      {"ends inside the envelope", ByteArray(valid.begin(), valid.begin() + 27), false, false},
      {"ends inside the payload", ByteArray(valid.begin(), valid.end() - 1), false, false},
      {"length beyond the end", Reference::EntityFile(Reference::EntityPayload({1}), 200), false, false},
      {"length of 2^31", Reference::EntityFile(ByteArray(64, 0), 0x80000000u), false, false},
      {"length of 2^32 - 1", Reference::EntityFile(ByteArray(64, 0), 0xFFFFFFFFu), false, false},
      {"empty payload", Reference::EntityFile({}), false, false},
      {"payload does not decode", Reference::EntityFile({1, 2, 3, 4, 5}), false, false},
      {"no CONTENT", withParts({summary}), false, true},
      {"no SUMMARY", withParts({content(Reference::ProtectContent(key, iv, entity))}), true, false},
      {"content is not gzip", withParts({summary, content({'p', 'l', 'a', 'i', 'n'})}), false, true},
      {"content does not decrypt", withParts({summary, content(Reference::ZlibGzip(ByteArray(32, 7), 6))}),
       false, true},
      {"content under another key", withParts({summary, content(Reference::ProtectContent(otherKey, iv, entity))}),
       false, true},
      {"content does not decode", withParts({summary, content(Reference::ProtectContent(key, iv, {'x', 'y'}))}),
       false, true},
      {"appended bytes", [&] { ByteArray longer = valid; longer.resize(valid.size() + 100, 0xAB); return longer; }(),
       true, true},
      {"other parts, other order, a summary with a value", withParts({
           Reference::Part{u"Extra", 17, 4, Reference::StringValue(u"x"), {}},
           content(Reference::ProtectContent(key, iv, entity)),
           Reference::Part{u"SUMMARY", 4, 2, {9, 8}, {Reference::Part{u"Line", 17, 0, Reference::StringValue(u"s"), {}}}},
       }), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path_, c.file);
    const std::shared_ptr<Message> loaded = Loaded(load, path_);
    EXPECT_EQ(loaded != nullptr, c.loads);
    if (loaded) {
      EXPECT_EQ(Encoded(loaded), entity);
    }
    EXPECT_EQ(Loaded(loadSummary, path_) != nullptr, c.summaryLoads);
  }
}

TEST_F(EntityFileTest, TheSummaryIsADeepCopyOfTheStoredPart) {
  WriteBytes(path_, Reference::EntityFile(Reference::EncodeMessage(0, 0, 0, {
      Reference::Part{u"SUMMARY", 4, 2, {9, 8}, {Reference::Part{u"Line", 17, 5, Reference::StringValue(u"s"), {}}}},
      Reference::Part{u"SUMMARY", 0, 0, {}, {}}})));
  const std::shared_ptr<Message> summary = Loaded(loadSummary, path_);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(Describe(*summary), "0 v0\n  SUMMARY #2 type 4 = [09 08]\n    Line #5 type 17 = [01 00 00 00 73 00]\n");
}

TEST_F(EntityFileTest, AnySingleDamagedByteIsFound) {
  const ByteArray file = SavedLuminaire(EntityMessage(MessageTypes::LuminaireData, u"Luminaire"));
  std::vector<std::size_t> offsets;
  for (std::size_t offset = 0; offset < 28; ++offset) offsets.push_back(offset);
  for (std::size_t offset = 28; offset < file.size(); offset += 13) offsets.push_back(offset);
  offsets.push_back(file.size() - 1);
  for (const std::size_t offset : offsets) {
    SCOPED_TRACE(offset);
    ByteArray damaged = file;
    damaged[offset] ^= 0x20;
    WriteBytes(path_, damaged);
    EXPECT_EQ(Loaded(load, path_), nullptr);
    EXPECT_EQ(Loaded(loadSummary, path_), nullptr);
  }
}

TEST_F(EntityFileTest, MissingFilesAndNullArgumentsGiveFalse) {
  EXPECT_EQ(Loaded(load, folder_ / "missing"), nullptr);
  EXPECT_EQ(Loaded(loadSummary, folder_ / "missing"), nullptr);
  EXPECT_EQ(Loaded(load, folder_.path().string()), nullptr);  // a folder
  SavedLuminaire(EntityMessage(MessageTypes::LuminaireData, u"Luminaire"));
  const std::u16string path16 = std::filesystem::path(path_).u16string();
  EXPECT_FALSE(load(path16.c_str(), nullptr));
  EXPECT_FALSE(loadSummary(path16.c_str(), nullptr));
  MessageHandle out = nullptr;
  EXPECT_FALSE(load(nullptr, &out));
  EXPECT_FALSE(loadSummary(nullptr, &out));
  EXPECT_EQ(out, nullptr);
}

// A reader that cannot tell how much it holds could not bound a declared length: refused.
TEST_F(EntityFileTest, AReaderThatCannotTellWhatRemainsIsRefused) {
  class Blind : public Utilities::IO::BinaryReader {
   public:
    explicit Blind(ByteArray bytes) : bytes_(std::move(bytes)) {}
    bool Read(void* buffer, std::uint64_t count) override {
      if (count > bytes_.size() - at_) return false;
      std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), count, static_cast<std::uint8_t*>(buffer));
      at_ += count;
      return true;
    }

   private:
    ByteArray bytes_;
    std::size_t at_ = 0;
  };
  Blind reader(SavedLuminaire(EntityMessage(MessageTypes::LuminaireData, u"Luminaire")));
  std::shared_ptr<Message> outer = MakeMessage();
  EXPECT_FALSE(ReadEntityEnvelope(reader, outer));
}

// ---- locking and faults ------------------------------------------------------------------------

TEST_F(EntityFileTest, ASaveAndAnotherOpenerExcludeEachOther) {
  const std::shared_ptr<Message> message = EntityMessage(MessageTypes::LuminaireData, u"Luminaire");
  const ByteArray saved = SavedLuminaire(message);
  const std::u16string path16 = std::filesystem::path(path_).u16string();
  {
    auto reader = Platform::SharedFileReader::Open(path16);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(SaveAs(saveLuminaire, EntityMessage(MessageTypes::LuminaireData, u"Luminaire"), &granted_, path_));
  }
  {
    auto writer = Platform::ExclusiveFileWriter::Create(path16);
    ASSERT_NE(writer, nullptr);
    EXPECT_FALSE(SaveAs(saveLuminaire, message, &granted_, path_));
    EXPECT_EQ(Loaded(load, path_), nullptr);
    EXPECT_EQ(Loaded(loadSummary, path_), nullptr);
  }
  EXPECT_EQ(ReadBytes(path_), saved);
}

// Saves of two messages and loads race on one path: every load that succeeds gives one of the two
// messages whole, and so does the file at the end; bytes of two saves never mix.
TEST_F(EntityFileTest, RacingSavesNeverMixTheirBytes) {
  std::shared_ptr<Message> first = EntityMessage(MessageTypes::LuminaireData, u"Luminaire");
  std::shared_ptr<Message> second = EntityMessage(MessageTypes::LuminaireData, u"Luminaire");
  second->AddPart(u"Curve", PartDataType::ByteArray, ByteArray(20000, 0x5A), 0);
  const std::string expected[] = {Describe(*first), Describe(*second)};
  std::atomic<int> saved{0};
  std::atomic<int> mixed{0};
  std::vector<std::thread> threads;
  for (const auto& message : {first, second}) {
    threads.emplace_back([&, message] {
      for (int round = 0; round < 40; ++round) saved += SaveAs(saveLuminaire, message, &granted_, path_) ? 1 : 0;
    });
  }
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {
      for (int round = 0; round < 40; ++round) {
        const std::shared_ptr<Message> loaded = Loaded(load, path_);
        if (loaded && Describe(*loaded) != expected[0] && Describe(*loaded) != expected[1]) ++mixed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(saved.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
  const std::shared_ptr<Message> last = Loaded(load, path_);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(Describe(*last) == expected[0] || Describe(*last) == expected[1]);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1);
}

// In a child process limited to files of `limit` bytes, the save of a large entity over the file
// at path, which holds `before`; as on a full disk, the write of the new file fails part-way. 0
// when the save failed and left the folder holding just the old file, byte for byte (or, without
// a limit, when the save succeeded). The child checks for itself: a death test's child may run
// in a fixture of its own.
int SaveUnderFileSizeLimit(const std::string& path, rlim_t limit, const ByteArray& before) {
  std::signal(SIGXFSZ, SIG_IGN);
  const struct rlimit bound = {limit, limit};
  if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) return 2;
  std::shared_ptr<Message> large = EntityMessage(MessageTypes::LuminaireData, u"Luminaire");
  large->AddPart(u"Scan", PartDataType::ByteArray, Testing::NoiseBytes(20000), 0);
  FakeCommunicator comm({Flags::SaveLuminaire});
  Handle handle(large);
  const bool saved = saveLuminaire(std::filesystem::path(path).u16string().c_str(), handle.handle, comm.handle());
  const auto entries = std::distance(std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()), {});
  if (limit == RLIM_INFINITY) return saved && ReadBytes(path).size() > 20000 && entries == 1 ? 0 : 3;
  return !saved && ReadBytes(path) == before && entries == 1 ? 0 : 4;
}

TEST_F(EntityFileTest, ASaveThatFailsPartWayKeepsTheFileItWouldReplace) {
  const ByteArray saved = SavedLuminaire(EntityMessage(MessageTypes::LuminaireData, u"Luminaire"));
  ASSERT_LT(saved.size(), 4096u);
  EXPECT_EXIT(std::exit(SaveUnderFileSizeLimit(path_, 4096, saved)), ::testing::ExitedWithCode(0), "");
  // The same save without the limit succeeds: the limit, not the entity, made it fail.
  EXPECT_EXIT(std::exit(SaveUnderFileSizeLimit(path_, RLIM_INFINITY, saved)), ::testing::ExitedWithCode(0), "");
}

// The last steps of a save, where the disk syncs the new file, renames it over the old one and
// syncs the folder, can fail too: every export then reports false, and up to the rename the file
// it would have replaced stays as it was. Without a fault the same saves succeed, so each reaches
// those steps.
TEST_F(EntityFileTest, ASaveThatTheDiskRefusesIsReportedAndKeepsTheOldFile) {
  const struct {
    const char* step;
    DiskFault fault;
    bool saved;
    bool oldFileKept;
  } faults[] = {
      {"no fault", DiskFault::kNone, true, false},
      {"the new file's sync", DiskFault::kFileSync, false, true},
      {"the rename", DiskFault::kRename, false, true},
      {"the folder's sync", DiskFault::kFolderSync, false, false},  // renamed already
  };
  const ByteArray old = {'o', 'l', 'd'};
  for (const SaveKind& kind : EachSaveKind()) {
    for (const auto& row : faults) {
      SCOPED_TRACE(std::string(kind.what) + ", " + row.step);
      WriteBytes(path_, old);
      const DiskWatch watch(folder_.path(), row.fault);
      EXPECT_EQ(SaveAs(kind.save, kind.message, &granted_, path_), row.saved);
      EXPECT_EQ(ReadBytes(path_) == old, row.oldFileKept);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1);
    }
  }
}

}  // namespace
}  // namespace Kest::Communication
