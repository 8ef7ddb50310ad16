#ifndef KEST_COMMUNICATION_BASE_COMMUNICATOR_HANDLER_H_
#define KEST_COMMUNICATION_BASE_COMMUNICATOR_HANDLER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "communication/base/version.h"
#include "communication/byte_array.h"

namespace Kest::Communication {

class Message;

// What a communicator reports to its owner, on the threads each operation names. The owner keeps
// the handler alive for as long as the communicator lives and destroys it through its own type.
class CommunicatorHandler {
 public:
  // The outgoing link came up with the flags the service granted and the service's version: on
  // the thread that started the communicator for the first attempt, on the alive-timer thread for
  // a reconnect.
  virtual void OnConnected(const std::vector<std::u16string>& acceptedFlags,
                           const VersionInfo& serverVersion) = 0;
  // The outgoing link went down: on the alive-timer thread, on a reader thread for ServerExit, on
  // the destroying thread at the end.
  virtual void OnDisconnected() = 0;
  // The service answered Hello with Reject.
  virtual void OnRejected() = 0;
  // A message whose type expects a reply arrived, on the reader thread of its connection; reply
  // starts as a Reject and may be replaced.
  virtual void OnRequest(const std::u16string& sender, const std::shared_ptr<Message>& request,
                         std::shared_ptr<Message>& reply) = 0;
  // A message whose type expects no reply arrived, on a notification thread.
  virtual void OnMessage(const std::u16string& sender, const std::shared_ptr<Message>& message) = 0;
  // The message inside an AsyncMessage arrived, on the reader thread of its connection.
  virtual void OnAsyncMessage(const std::shared_ptr<Message>& message, const std::u16string& sender,
                              const std::uint64_t& asyncId) = 0;
  // The service asks for this client's name, description, icon or logo in a language; true when
  // the out argument was given.
  virtual bool GetInformationName(std::uint32_t languageId, std::u16string& text) = 0;
  virtual bool GetInformationDescription(std::uint32_t languageId, std::u16string& text) = 0;
  virtual bool GetInformationIcon(std::uint32_t languageId, ByteArray& bytes) = 0;
  virtual bool GetInformationLogo(std::uint32_t languageId, ByteArray& bytes) = 0;

 protected:
  // Never destroyed through this interface.
  ~CommunicatorHandler() = default;
};

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_BASE_COMMUNICATOR_HANDLER_H_
