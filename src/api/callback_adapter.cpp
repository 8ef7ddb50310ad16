#include "api/callback_adapter.h"

#include <new>

#include "api/handles.h"
#include "platform/ole_automation.h"

namespace {

using Kest::Communication::ByteArray;
using Kest::Communication::Message;
using Kest::Platform::UniqueBstr;
using Kest::Platform::UniqueSafeArray;

// A handle made for a callee, freed here unless it was handed over.
using UniqueHandle = std::unique_ptr<KestMessage>;

UniqueHandle NewHandle(const std::shared_ptr<Message>& message) noexcept {
  try {
    return UniqueHandle(Kest::Communication::NewMessageHandle(message));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The sender and the message of a report, allocated together so that a call is made with both or
// not at all.
struct SenderAndMessage {
  UniqueBstr sender;
  UniqueHandle message;

  SenderAndMessage(const std::u16string& from, const std::shared_ptr<Message>& what) noexcept
      : sender(Kest::Platform::MakeBstr(from)), message(sender ? NewHandle(what) : nullptr) {}

  bool Complete() const { return sender && message; }
};

// The text an information entry returned, taken over and freed; false for NULL (or when no copy
// can be had), and text is then untouched.
bool TakeText(BSTR given, std::u16string& text) noexcept {
  UniqueBstr owned(given);
  if (!owned) return false;
  try {
    text.assign(owned.get(), SysStringLen(owned.get()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The bytes of the array an information entry returned, taken as single bytes from index 0 for
// the count of its first dimension (the lower bound does not matter); the array is destroyed.
bool TakeBytes(SAFEARRAY* given, ByteArray& bytes) noexcept {
  UniqueSafeArray owned(given);
  if (!owned) return false;
  const std::uint32_t count = Kest::Platform::SafeArrayElementCount(owned.get());
  const auto* data = static_cast<const std::uint8_t*>(owned->pvData);
  try {
    bytes.assign(data, data + count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

CommunicatorCallbacks CopyOf(const CommunicatorCallbacks* callbacks) noexcept {
  return callbacks != nullptr ? *callbacks : CommunicatorCallbacks{};
}

}  // namespace

CommunicatorHandler::CommunicatorHandler(const CommunicatorCallbacks* callbacks) noexcept
    : callbacks_(CopyOf(callbacks)) {}

void CommunicatorHandler::OnConnected(const std::vector<std::u16string>& acceptedFlags,
                                      const Kest::Communication::VersionInfo& serverVersion) {
  if (callbacks_.OnConnected == nullptr) return;
  UniqueSafeArray flags = Kest::Platform::MakeBstrSafeArray(acceptedFlags);
  if (!flags) return;
  callbacks_.OnConnected(flags.release(), serverVersion.major, serverVersion.minor,
                         serverVersion.build, 0);
}

void CommunicatorHandler::OnDisconnected() {
  if (callbacks_.OnDisconnected != nullptr) callbacks_.OnDisconnected();
}

void CommunicatorHandler::OnRejected() {
  if (callbacks_.OnRejected != nullptr) callbacks_.OnRejected();
}

void CommunicatorHandler::OnRequest(const std::u16string& sender,
                                    const std::shared_ptr<Message>& request,
                                    std::shared_ptr<Message>& reply) {
  if (callbacks_.OnRequest == nullptr) return;
  SenderAndMessage arguments(sender, request);
  if (!arguments.Complete()) return;
  MessageHandle given = nullptr;
  callbacks_.OnRequest(arguments.sender.release(), arguments.message.release(), &given);
  // The stored handle stays the callee's; the reply takes a reference of its own, so the callee
  // may destroy the handle whenever it likes.
  if (given != nullptr && given->message) reply = given->message;
}

void CommunicatorHandler::OnMessage(const std::u16string& sender,
                                    const std::shared_ptr<Message>& message) {
  if (callbacks_.OnMessage == nullptr) return;
  SenderAndMessage arguments(sender, message);
  if (!arguments.Complete()) return;
  callbacks_.OnMessage(arguments.sender.release(), arguments.message.release());
}

void CommunicatorHandler::OnAsyncMessage(const std::shared_ptr<Message>& message,
                                         const std::u16string& sender,
                                         const std::uint64_t& asyncId) {
  if (callbacks_.OnAsyncMessage == nullptr) return;
  SenderAndMessage arguments(sender, message);
  if (!arguments.Complete()) return;
  callbacks_.OnAsyncMessage(arguments.sender.release(), arguments.message.release(), asyncId);
}

bool CommunicatorHandler::GetInformationName(std::uint32_t languageId, std::u16string& text) {
  if (callbacks_.GetInformationName == nullptr) return false;
  return TakeText(callbacks_.GetInformationName(languageId), text);
}

bool CommunicatorHandler::GetInformationDescription(std::uint32_t languageId,
                                                    std::u16string& text) {
  if (callbacks_.GetInformationDescription == nullptr) return false;
  return TakeText(callbacks_.GetInformationDescription(languageId), text);
}

bool CommunicatorHandler::GetInformationIcon(std::uint32_t languageId, ByteArray& bytes) {
  if (callbacks_.GetInformationIcon == nullptr) return false;
  return TakeBytes(callbacks_.GetInformationIcon(languageId), bytes);
}

bool CommunicatorHandler::GetInformationLogo(std::uint32_t languageId, ByteArray& bytes) {
  if (callbacks_.GetInformationLogo == nullptr) return false;
  return TakeBytes(callbacks_.GetInformationLogo(languageId), bytes);
}
