#ifndef KEST_COMMUNICATION_BASE_COMMUNICATION_HANDLERS_H_
#define KEST_COMMUNICATION_BASE_COMMUNICATION_HANDLERS_H_

// The two small handlers of the communicator: the forwarding handler that every communicator made
// by CreateCommunicator reports through, and the handler that answers nothing.

#include "communication/base/communicator_handler.h"

namespace Kest::Communication {

// Passes every report on to the owner's handler, unchanged. The communicator holds this one
// rather than the owner's, so that the owner's handler can be freed after the communicator is
// gone; PrivateHandlerMap owns it.
class PrivateCommunicationHandler final : public CommunicatorHandler {
 public:
  // wrapped is not owned and must outlive this object.
  explicit PrivateCommunicationHandler(CommunicatorHandler* wrapped) : wrapped_(wrapped) {}
  ~PrivateCommunicationHandler() = default;

  // An exception thrown as a pointer to a standard exception is dropped here: the connected
  // report runs in the middle of a connect, which must go on. Any other exception passes.
  void OnConnected(const std::vector<std::u16string>& acceptedFlags,
                   const VersionInfo& serverVersion) override;
  void OnDisconnected() override;
  void OnRejected() override;
  void OnRequest(const std::u16string& sender, const std::shared_ptr<Message>& request,
                 std::shared_ptr<Message>& reply) override;
  void OnMessage(const std::u16string& sender, const std::shared_ptr<Message>& message) override;
  void OnAsyncMessage(const std::shared_ptr<Message>& message, const std::u16string& sender,
                      const std::uint64_t& asyncId) override;
  bool GetInformationName(std::uint32_t languageId, std::u16string& text) override;
  bool GetInformationDescription(std::uint32_t languageId, std::u16string& text) override;
  bool GetInformationIcon(std::uint32_t languageId, ByteArray& bytes) override;
  bool GetInformationLogo(std::uint32_t languageId, ByteArray& bytes) override;

 private:
  CommunicatorHandler* const wrapped_;
};

// Ignores every report and gives no information: the information queries leave their out
// argument as it is and return false. A handler that cares for a few reports only derives from it.
class EmptyCommunicationHandler : public CommunicatorHandler {
 public:
  EmptyCommunicationHandler() = default;
  virtual ~EmptyCommunicationHandler() = default;

  void OnConnected(const std::vector<std::u16string>&, const VersionInfo&) override {}
  void OnDisconnected() override {}
  void OnRejected() override {}
  void OnRequest(const std::u16string&, const std::shared_ptr<Message>&,
                 std::shared_ptr<Message>&) override {}
  void OnMessage(const std::u16string&, const std::shared_ptr<Message>&) override {}
  void OnAsyncMessage(const std::shared_ptr<Message>&, const std::u16string&,
                      const std::uint64_t&) override {}
  bool GetInformationName(std::uint32_t, std::u16string&) override { return false; }
  bool GetInformationDescription(std::uint32_t, std::u16string&) override { return false; }
  bool GetInformationIcon(std::uint32_t, ByteArray&) override { return false; }
  bool GetInformationLogo(std::uint32_t, ByteArray&) override { return false; }
};

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_BASE_COMMUNICATION_HANDLERS_H_
