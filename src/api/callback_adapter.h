#ifndef KEST_API_CALLBACK_ADAPTER_H_
#define KEST_API_CALLBACK_ADAPTER_H_

// The only place where the library calls into the caller's code: the handler of a communicator
// made through the C interface, over a copy of the caller's block of ten callbacks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "communication/base/communicator_handler.h"
#include "communication/base/version.h"
#include "communication/byte_array.h"
#include "kest/communication.h"

// Turns each report of the core into one C call: strings become new BSTRs, string lists new
// VT_BSTR arrays and messages new MessageHandles, each handed to the callee, who frees it; what the
// information entries return is taken back into strings and bytes and freed here.
//
// A NULL entry makes no call and allocates nothing: connection reports and notifications are
// dropped, information queries answer false and a request keeps its preset Reject. When a BSTR,
// array or handle for a call cannot be had, that call is skipped the same way.
//
// Holds nothing but the copy of the block, which never changes, and takes no lock: the core calls
// it on several threads at once. Owned by a handle table; the core holds it by plain pointer. No
// operation touches the adapter once its C call has begun, so a callee may destroy its own
// communicator, and with it this adapter, from inside the call.
class CommunicatorHandler final : public Kest::Communication::CommunicatorHandler {
 public:
  // A copy of *callbacks; NULL counts as a block of ten NULL entries.
  explicit CommunicatorHandler(const CommunicatorCallbacks* callbacks) noexcept;
  ~CommunicatorHandler() = default;

  CommunicatorHandler(const CommunicatorHandler&) = delete;
  CommunicatorHandler& operator=(const CommunicatorHandler&) = delete;

  void OnConnected(const std::vector<std::u16string>& acceptedFlags,
                   const Kest::Communication::VersionInfo& serverVersion) override;
  void OnDisconnected() override;
  void OnRejected() override;
  void OnRequest(const std::u16string& sender,
                 const std::shared_ptr<Kest::Communication::Message>& request,
                 std::shared_ptr<Kest::Communication::Message>& reply) override;
  void OnMessage(const std::u16string& sender,
                 const std::shared_ptr<Kest::Communication::Message>& message) override;
  void OnAsyncMessage(const std::shared_ptr<Kest::Communication::Message>& message,
                      const std::u16string& sender, const std::uint64_t& asyncId) override;
  bool GetInformationName(std::uint32_t languageId, std::u16string& text) override;
  bool GetInformationDescription(std::uint32_t languageId, std::u16string& text) override;
  bool GetInformationIcon(std::uint32_t languageId,
                          Kest::Communication::ByteArray& bytes) override;
  bool GetInformationLogo(std::uint32_t languageId,
                          Kest::Communication::ByteArray& bytes) override;

 private:
  const CommunicatorCallbacks callbacks_;
};

#endif  // KEST_API_CALLBACK_ADAPTER_H_
