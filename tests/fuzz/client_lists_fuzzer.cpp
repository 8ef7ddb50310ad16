// Feeds arbitrary bytes, as the encoded reply that the service sends to a client-list request, to
// the two readers of such replies: ClientIdsOfReply (behind GetClientsFromProcessId and
// GetClientsFromHash) and CollectClientIDs (behind the framework's GetClientIDsForFlags, here on
// a communicator whose Send answers with the decoded reply). Whatever the library decodes is
// also read by the independent reader of tests/reference, and the ids must be, in the order of
// the top-level "Client" parts (exact, case-sensitive names; parts of other names, "ID" parts
// below the first and deeper ones are never read):
//   - ClientIdsOfReply: the text of the first direct "ID" sub-part of each, whatever its data
//     type, "Not a string!" when its value holds no complete string form, nothing from a
//     "Client" without "ID";
//   - CollectClientIDs: the same, but only from an "ID" of data type String; nothing at all when
//     the send fails.
// The first byte chooses whether the send succeeds (bit 0 clear) and is not part of the reply.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/internal/fake_communicator.h"
#include "communication/base/communicator_messages.h"
#include "communication/base/framework.h"
#include "communication/message.h"
#include "communication/message_encoding.h"
#include "communication/message_part.h"
#include "communication/message_type_registry.h"
#include "reference/reference_entity_file.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::Message;

// Answers every Send with one reply, or fails it.
class ReplyingCommunicator : public Kest::Communication::Testing::FakeCommunicator {
 public:
  ReplyingCommunicator(std::shared_ptr<Message> reply, bool sent) : reply_(std::move(reply)), sent_(sent) {}
  bool Send(const std::shared_ptr<Message>&, std::shared_ptr<Message>& reply) override {
    if (sent_) reply = reply_;
    return sent_;
  }

 private:
  const std::shared_ptr<Message> reply_;
  const bool sent_;
};

// The ids of a reply as the reference reader sees it; only "ID" parts of data type String when
// stringsOnly.
std::vector<std::u16string> ExpectedIds(const Kest::Reference::Message& reply, bool stringsOnly) {
  std::vector<std::u16string> ids;
  for (const Kest::Reference::Part& client : reply.parts) {
    if (client.name != u"Client") continue;
    for (const Kest::Reference::Part& id : client.parts) {
      if (id.name != u"ID") continue;
      if (!stringsOnly || id.dataType == Kest::Communication::PartDataType::String) {
        ids.push_back(Kest::Reference::TextOfStringValue(id.value).value_or(u"Not a string!"));
      }
      break;
    }
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool sent = (data[0] & 1) == 0;
  const ByteArray form(data + 1, data + size);
  std::shared_ptr<Message> reply;
  // What the decoder makes of the bytes is the message codec target's business.
  if (!Kest::Communication::DeserializeMessage(form, reply)) return 0;
  const std::optional<Kest::Reference::Message> reference =
      Kest::Reference::DecodeMessage(form, Kest::Communication::kMaxPartNestingDepth);
  if (!reference) std::abort();

  if (Kest::Communication::Base::ClientIdsOfReply(*reply) != ExpectedIds(*reference, false)) {
    std::abort();
  }

  const auto request =
      Kest::Communication::MakeMessage(Kest::Communication::MessageTypes::FeatureRequestAny, 1);
  std::vector<std::u16string> collected;
  ReplyingCommunicator communicator(reply, sent);
  Kest::Communication::CollectClientIDs{request, collected}(&communicator);
  if (collected != (sent ? ExpectedIds(*reference, true) : std::vector<std::u16string>{})) {
    std::abort();
  }
  return 0;
}
