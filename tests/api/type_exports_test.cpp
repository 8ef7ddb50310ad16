// The message-type and flag exports against the tables they hand out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "kest/communication.h"

namespace Kest::ApiTesting {
namespace {

struct TypeRow {
  std::uint32_t (*exported)();  // NULL for the types that have no id export
  // Signed like the elements of messageTypeAll, whereas the id exports return unsigned; the first
  // test casts it to compare.
  std::int32_t id;
  const char16_t* name;
  bool hasReply;
};

// Rows stand in ascending id order, which the list test checks, so a new type goes in at its place
// and not at the end. It also changes the 43 expected there and, if it has an id export, the 34 in
// the first test.
const std::vector<TypeRow>& TypeTable() {
  static const std::vector<TypeRow> rows = {
      {messageTypeNone, 0, u"None", false},
      {nullptr, 5, u"AsyncMessage", false},
      {nullptr, 6, u"AsyncMessageReply", false},
      {nullptr, 10, u"ConnectionRequest", true},
      {messageTypeServerTime, 15, u"ServerTime", true},
      {nullptr, 20, u"ServerPass", true},
      {nullptr, 30, u"ClientPass", true},
      {messageTypeHello, 100, u"Hello", true},
      {messageTypeWelcome, 200, u"Welcome", false},
      {messageTypeReject, 300, u"Reject", false},
      {nullptr, 310, u"ClientFromProcessIdRequest", true},
      {nullptr, 311, u"ClientFromHashRequest", true},
      {nullptr, 320, u"ClientListReply", false},
      {messageTypeAlive, 400, u"Alive", false},
      {nullptr, 700, u"ConnectionClosing", false},
      {messageTypeClientExit, 800, u"ClientExit", false},
      {messageTypeServerExit, 900, u"ServerExit", false},
      {messageTypeFeatureRequestAll, 1000, u"FeatureRequestAll", true},
      {messageTypeFeatureRequestAny, 1100, u"FeatureRequestAny", true},
      {messageTypeFeatureReply, 1300, u"FeatureReply", false},
      {messageTypeInformationRequest, 1400, u"InformationRequest", true},
      {messageTypeInformationReply, 1500, u"InformationReply", false},
      {messageTypeAcknowledgment, 1800, u"Acknowledgment", false},
      {messageTypeNewMember, 1900, u"NewMember", false},
      {messageTypeMemberLeft, 1910, u"MemberLeft", false},
      {messageTypeBroadcast, 2000, u"Broadcast", false},
      {messageTypeExitCommand, 2001, u"ExitCommand", false},
      {messageTypeUnknownData, 10000, u"UnknownData", false},
      {messageTypeLampData, 11000, u"LampData", true},
      {messageTypeModuleData, 12000, u"ModuleData", true},
      {messageTypeLuminaireData, 13000, u"LuminaireData", true},
      {messageTypePXRData, 13100, u"PXRData", true},
      {messageTypeLDTData, 13200, u"LDTData", true},
      {messageTypeIESData, 13300, u"IESData", true},
      {messageTypeTKVData, 14100, u"TKVData", true},
      {messageTypeLightShapingData, 15000, u"LightShapingData", true},
      {messageTypeLampSelectionData, 16000, u"LampSelectionData", false},
      {messageTypeLampSelectionRequest, 16001, u"LampSelectionRequest", false},
      {messageTypePrintData, 17000, u"PrintData", false},
      {messageTypePrintDataStatus, 17001, u"PrintDataStatus", false},
      {messageTypeCalculationRequest, 18000, u"CalculationRequest", true},
      {messageTypeCalculationStatus, 18001, u"CalculationStatus", true},
      {messageTypeFacadeElementData, 19000, u"FacadeElementData", true},
  };
  return rows;
}

struct FlagRow {
  BSTR (*exported)();
  const char16_t* name;
};

// In registration order.
const std::vector<FlagRow>& FlagTable() {
  // This order is compared element by element with flagTypeGetAll, so moving a row fails that test
  // even though the names stay the same.
  static const std::vector<FlagRow> rows = {
      {flagTypeAcceptLuminaire, u"AcceptLuminaire"},
      {flagTypeOfferLuminaire, u"OfferLuminaire"},
      {flagTypeAcceptLightShapingPart, u"AcceptLightShapingPart"},
      {flagTypeOfferLightShapingPart, u"OfferLightShapingPart"},
      {flagTypeAcceptLamp, u"AcceptLamp"},
      {flagTypeOfferLamp, u"OfferLamp"},
      {flagTypeAcceptModule, u"AcceptModule"},
      {flagTypeOfferModule, u"OfferModule"},
      {flagTypeAcceptTKV, u"AcceptTKV"},
      {flagTypeOfferTKV, u"OfferTKV"},
      {flagTypeAcceptTKW, u"AcceptTKW"},
      {flagTypeOfferTKW, u"OfferTKW"},
      {flagTypeAcceptPXR, u"AcceptPXR"},
      {flagTypeOfferPXR, u"OfferPXR"},
      {flagTypeAcceptLDT, u"AcceptLDT"},
      {flagTypeOfferLDT, u"OfferLDT"},
      {flagTypeAcceptIES, u"AcceptIES"},
      {flagTypeOfferIES, u"OfferIES"},
      {flagTypeAcceptPrintData, u"AcceptPrintData"},
      {flagTypeOfferPrintData, u"OfferPrintData"},
      {flagTypeAcceptFacadeElement, u"AcceptFacadeElement"},
      {flagTypeOfferFacadeElement, u"OfferFacadeElement"},
      {flagTypeSaveLuminaire, u"SaveLuminaire"},
      {flagTypeSaveLightShapingPart, u"SaveLightShapingPart"},
      {flagTypeSaveLamp, u"SaveLamp"},
      {flagTypeSaveModule, u"SaveModule"},
      {flagTypeSendCalculationStatus, u"SendCalculationStatus"},
      {flagTypeAcceptCalculationStatus, u"AcceptCalculationStatus"},
      {flagTypeSendCalculationRequest, u"SendCalculationRequest"},
      {flagTypeAcceptCalculationRequest, u"AcceptCalculationRequest"},
      {flagTypeBroadcast, u"Broadcast"},
      {flagTypeSetServerTime, u"SetServerTime"},
      {flagTypeSendExitCommand, u"SendExitCommand"},
  };
  return rows;
}

// Rows without an id export, such as ConnectionRequest with 10, skip the id check but still need
// the right name and reply answer.
TEST(TypeExportsTest, EveryRegisteredTypeAnswersItsIdNameAndReply) {
  int exported = 0;
  for (const auto& row : TypeTable()) {
    if (row.exported != nullptr) {
      EXPECT_EQ(row.exported(), static_cast<std::uint32_t>(row.id)) << row.id;
      ++exported;
    }
    // Owned by the loop body, so each name is freed before the next row.
    OwnedBstr name(messageTypeName(row.id));
    ASSERT_NE(name, nullptr) << row.id;
    EXPECT_EQ(Text(name.get()), row.name) << row.id;
    EXPECT_EQ(messageTypeHasReply(row.id), row.hasReply) << row.id;
  }
  // The 43 rows less the 9 with a null export; a row that lost its export would otherwise skip its
  // check unnoticed.
  EXPECT_EQ(exported, 34);
}

TEST(TypeExportsTest, UnregisteredIdHasAnEmptyNameAndNoReply) {
  // Neighbours of registered ids (99 below 100, 301 above 300, 1 above 0, 19001 above 19000), a
  // negative id and both ends of the range; a lookup that took the nearest entry would fail here.
  for (std::int32_t id : {99, 301, 1, -1, 19001, INT32_MIN, INT32_MAX}) {
    OwnedBstr name(messageTypeName(id));
    // SysStringLen gives 0 for null as well, so this assertion is what tells a missing string from
    // an empty one.
    ASSERT_NE(name, nullptr) << id;
    EXPECT_EQ(SysStringLen(name.get()), 0u) << id;
    // A BSTR has a terminator beyond its counted length, so index 0 may be read even at length 0.
    EXPECT_EQ(name.get()[0], u'\0') << id;
    EXPECT_FALSE(messageTypeHasReply(id)) << id;
  }
}

TEST(TypeExportsTest, AllListsEveryTypeAscending) {
  OwnedArray all(messageTypeAll());
  ASSERT_TRUE(IsPlainList(all.get()));
  EXPECT_EQ(all->cbElements, sizeof(std::int32_t));
  std::vector<std::int32_t> expected;
  for (const auto& row : TypeTable()) expected.push_back(row.id);
  // Equality with a sorted table is what proves the export ascending, so the table's own order is
  // checked first.
  ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end()));
  EXPECT_EQ(Elements<std::int32_t>(all.get()), expected);
  // Written out by hand, so that a type lost from both the table and the export still fails.
  EXPECT_EQ(expected.size(), 43u);
}

TEST(FlagExportsTest, EveryFlagExportReturnsItsName) {
  for (const auto& row : FlagTable()) {
    OwnedBstr name(row.exported());
    // The failure text gives the row's index, found by subtracting addresses: 0 for
    // AcceptLuminaire, 32 for SendExitCommand. That needs row to be a reference into the static
    // vector, not a copy.
    ASSERT_NE(name, nullptr) << "flag " << &row - FlagTable().data();
    EXPECT_EQ(Text(name.get()), row.name);
  }
}

TEST(FlagExportsTest, GetAllListsEveryFlagInRegistrationOrder) {
  OwnedArray all(flagTypeGetAll());
  ASSERT_TRUE(IsPlainList(all.get()));
  // This bit marks the elements as BSTRs, which SafeArrayDestroy then frees along with the array.
  EXPECT_NE(all->fFeatures & FADF_BSTR, 0);
  std::vector<std::u16string> expected;
  for (const auto& row : FlagTable()) expected.emplace_back(row.name);
  EXPECT_EQ(Texts(all.get()), expected);
  // 11 pairs of Accept and Offer, 4 Save flags and 7 others.
  EXPECT_EQ(expected.size(), 33u);
}

// The name belongs both to a flag and to message type 2000; sharing it must not list the flag
// twice or change its text.
TEST(FlagExportsTest, BroadcastIsOneFlagAndAlsoATypeName) {
  OwnedArray all(flagTypeGetAll());
  const std::vector<std::u16string> names = Texts(all.get());
  EXPECT_EQ(std::count(names.begin(), names.end(), u"Broadcast"), 1);
  EXPECT_EQ(TakeText(flagTypeBroadcast()), TakeText(messageTypeName(2000)));
}

// Each call hands out a string of its own, so freeing one never touches another.
TEST(FlagExportsTest, EachCallReturnsADistinctString) {
  // Held raw because the test frees it by hand while second is still in use.
  BSTR first = flagTypeSaveLamp();
  OwnedBstr second(flagTypeSaveLamp());
  ASSERT_NE(first, nullptr);
  // Compares the addresses, not the characters, which are equal.
  EXPECT_NE(first, second.get());
  SysFreeString(first);
  // Read after the other string is freed, so a shared buffer would be gone by now.
  EXPECT_EQ(Text(second.get()), u"SaveLamp");
}

}  // namespace
}  // namespace Kest::ApiTesting
