#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "communication/flag_registry.h"
#include "communication/message_encoding.h"
#include "communication/message_type_registry.h"

namespace Kest::Communication {
namespace {

struct TypeRow {
  std::uint32_t id;
  const char16_t* name;
  bool hasReply;
};

// The closed table of message types as the protocol defines it, in ascending id order.
const TypeRow kExpectedTypes[] = {
    {0, u"None", false},
    {5, u"AsyncMessage", false},
    {6, u"AsyncMessageReply", false},
    {10, u"ConnectionRequest", true},
    {15, u"ServerTime", true},
    {20, u"ServerPass", true},
    {30, u"ClientPass", true},
    {100, u"Hello", true},
    {200, u"Welcome", false},
    {300, u"Reject", false},
    {310, u"ClientFromProcessIdRequest", true},
    {311, u"ClientFromHashRequest", true},
    {320, u"ClientListReply", false},
    {400, u"Alive", false},
    {700, u"ConnectionClosing", false},
    {800, u"ClientExit", false},
    {900, u"ServerExit", false},
    {1000, u"FeatureRequestAll", true},
    {1100, u"FeatureRequestAny", true},
    {1300, u"FeatureReply", false},
    {1400, u"InformationRequest", true},
    {1500, u"InformationReply", false},
    {1800, u"Acknowledgment", false},
    {1900, u"NewMember", false},
    {1910, u"MemberLeft", false},
    {2000, u"Broadcast", false},
    {2001, u"ExitCommand", false},
    {10000, u"UnknownData", false},
    {11000, u"LampData", true},
    {12000, u"ModuleData", true},
    {13000, u"LuminaireData", true},
    {13100, u"PXRData", true},
    {13200, u"LDTData", true},
    {13300, u"IESData", true},
    {14100, u"TKVData", true},
    {15000, u"LightShapingData", true},
    {16000, u"LampSelectionData", false},
    {16001, u"LampSelectionRequest", false},
    {17000, u"PrintData", false},
    {17001, u"PrintDataStatus", false},
    {18000, u"CalculationRequest", true},
    {18001, u"CalculationStatus", true},
    {19000, u"FacadeElementData", true},
};

TEST(MessageTypeRegistryTest, HoldsExactlyTheTableInAscendingOrder) {
  const auto& entries = GetMessageTypeRegistry().GetEntries();
  ASSERT_EQ(entries.size(), std::size(kExpectedTypes));
  auto entry = entries.begin();
  for (const TypeRow& row : kExpectedTypes) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(entry->first, static_cast<std::int32_t>(row.id));
    EXPECT_EQ(entry->second.id, row.id);
    EXPECT_EQ(entry->second.name, row.name);
    EXPECT_EQ(entry->second.hasReply, row.hasReply);
    EXPECT_EQ(HasReply(row.id), row.hasReply);
    ++entry;
  }
}

TEST(MessageTypeRegistryTest, ConstantsNameTheRegisteredIds) {
  const std::pair<std::uint32_t, const char16_t*> constants[] = {
      {MessageTypes::None, u"None"},
      {MessageTypes::Hello, u"Hello"},
      {MessageTypes::Alive, u"Alive"},
      {MessageTypes::InformationRequest, u"InformationRequest"},
      {MessageTypes::Broadcast, u"Broadcast"},
      {MessageTypes::FacadeElementData, u"FacadeElementData"},
  };
  for (const auto& [id, name] : constants) {
    const MessageTypeEntry* entry = GetMessageTypeRegistry().Find(static_cast<std::int32_t>(id));
    ASSERT_NE(entry, nullptr) << id;
    EXPECT_EQ(entry->name, name);
  }
}

TEST(MessageTypeRegistryTest, FirstRegistrationOfAnIdWins) {
  const MessageTypeEntry& entry =
      RegisterMessageType(GetMessageTypeRegistry(), 100, false, u"NotHello");
  EXPECT_EQ(&entry, GetMessageTypeRegistry().Find(100));
  EXPECT_EQ(entry.name, u"Hello");
  EXPECT_TRUE(entry.hasReply);
  EXPECT_EQ(GetMessageTypeRegistry().GetEntries().size(), std::size(kExpectedTypes));
}

TEST(MessageTypeRegistryTest, UnregisteredIdsHaveNoEntryAndNoReply) {
  for (const std::uint32_t id : {301u, 4242u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(GetMessageTypeRegistry().Find(static_cast<std::int32_t>(id)), nullptr);
    EXPECT_FALSE(HasReply(id));
  }
  EXPECT_TRUE(EmptyTypeName.empty());
}

TEST(MessageTypeRegistryTest, OrdersIdsAsSignedNumbers) {
  MessageTypeRegistry local;
  RegisterMessageType(local, 5, false, u"Five");
  RegisterMessageType(local, -1, false, u"AboveTwoToTheThirtyOne");
  EXPECT_EQ(local.GetEntries().begin()->second.id, 0xFFFFFFFFu);
}

const char16_t* const kExpectedFlags[] = {
    u"AcceptLuminaire",       u"OfferLuminaire",          u"AcceptLightShapingPart",
    u"OfferLightShapingPart", u"AcceptLamp",              u"OfferLamp",
    u"AcceptModule",          u"OfferModule",             u"AcceptTKV",
    u"OfferTKV",              u"AcceptTKW",               u"OfferTKW",
    u"AcceptPXR",             u"OfferPXR",                u"AcceptLDT",
    u"OfferLDT",              u"AcceptIES",               u"OfferIES",
    u"AcceptPrintData",       u"OfferPrintData",          u"AcceptFacadeElement",
    u"OfferFacadeElement",    u"SaveLuminaire",           u"SaveLightShapingPart",
    u"SaveLamp",              u"SaveModule",              u"SendCalculationStatus",
    u"AcceptCalculationStatus", u"SendCalculationRequest", u"AcceptCalculationRequest",
    u"Broadcast",             u"SetServerTime",           u"SendExitCommand",
};

TEST(FlagRegistryTest, HoldsExactlyTheTableInRegistrationOrder) {
  const FlagRegistry::Names& names = GetFlagRegistry().GetNames();
  ASSERT_EQ(names.size(), std::size(kExpectedFlags));
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], kExpectedFlags[i]) << i;
}

TEST(FlagRegistryTest, ConstantsCopyTheRegisteredNames) {
  EXPECT_EQ(Flags::AcceptLuminaire, u"AcceptLuminaire");
  EXPECT_EQ(Flags::SaveLuminaire, u"SaveLuminaire");
  EXPECT_EQ(Flags::SaveLightShapingPart, u"SaveLightShapingPart");
  EXPECT_EQ(Flags::Broadcast, u"Broadcast");
  EXPECT_EQ(Flags::SendExitCommand, u"SendExitCommand");
}

TEST(FlagRegistryTest, InterningAKnownNameReturnsItsEntry) {
  const std::u16string& entry = InternFlagName(GetFlagRegistry(), u"Broadcast");
  EXPECT_EQ(&entry, &GetFlagRegistry().GetNames()[30]);
  EXPECT_EQ(GetFlagRegistry().GetNames().size(), std::size(kExpectedFlags));
}

TEST(FlagRegistryTest, NamesDifferingInCaseAreDistinctAndEntriesStayPut) {
  FlagRegistry local;
  const std::u16string& first = InternFlagName(local, u"Broadcast");
  EXPECT_EQ(&InternFlagName(local, u"broadcast"), &local.GetNames()[1]);
  // Many appends later, the first entry is still where it was: callers keep references to it.
  for (int i = 0; i < 1000; ++i) {
    std::u16string name = u"Flag";
    for (const char digit : std::to_string(i)) name += static_cast<char16_t>(digit);
    InternFlagName(local, name.c_str());
  }
  EXPECT_EQ(local.GetNames().size(), 1002u);
  EXPECT_EQ(&first, &local.GetNames()[0]);
  EXPECT_EQ(&InternFlagName(local, u"Broadcast"), &first);
}

}  // namespace
}  // namespace Kest::Communication
