#include "communication/base/communication_handlers.h"

#include <exception>

namespace Kest::Communication {

void PrivateCommunicationHandler::OnConnected(const std::vector<std::u16string>& acceptedFlags,
                                              const VersionInfo& serverVersion) {
  try {
    wrapped_->OnConnected(acceptedFlags, serverVersion);
  } catch (const std::exception*) {
    // Dropped: the link is up whatever the owner's report made of it.
  }
}

void PrivateCommunicationHandler::OnDisconnected() { wrapped_->OnDisconnected(); }

void PrivateCommunicationHandler::OnRejected() { wrapped_->OnRejected(); }

void PrivateCommunicationHandler::OnRequest(const std::u16string& sender,
                                            const std::shared_ptr<Message>& request,
                                            std::shared_ptr<Message>& reply) {
  wrapped_->OnRequest(sender, request, reply);
}

void PrivateCommunicationHandler::OnMessage(const std::u16string& sender,
                                            const std::shared_ptr<Message>& message) {
  wrapped_->OnMessage(sender, message);
}

void PrivateCommunicationHandler::OnAsyncMessage(const std::shared_ptr<Message>& message,
                                                 const std::u16string& sender,
                                                 const std::uint64_t& asyncId) {
  wrapped_->OnAsyncMessage(message, sender, asyncId);
}

bool PrivateCommunicationHandler::GetInformationName(std::uint32_t languageId,
                                                     std::u16string& text) {
  return wrapped_->GetInformationName(languageId, text);
}

bool PrivateCommunicationHandler::GetInformationDescription(std::uint32_t languageId,
                                                            std::u16string& text) {
  return wrapped_->GetInformationDescription(languageId, text);
}

bool PrivateCommunicationHandler::GetInformationIcon(std::uint32_t languageId, ByteArray& bytes) {
  return wrapped_->GetInformationIcon(languageId, bytes);
}

bool PrivateCommunicationHandler::GetInformationLogo(std::uint32_t languageId, ByteArray& bytes) {
  return wrapped_->GetInformationLogo(languageId, bytes);
}

}  // namespace Kest::Communication
