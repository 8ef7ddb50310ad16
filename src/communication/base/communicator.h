#ifndef KEST_COMMUNICATION_BASE_COMMUNICATOR_H_
#define KEST_COMMUNICATION_BASE_COMMUNICATOR_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kest::Communication {

class CommunicatorHandler;
class Message;

// One communicator: the owner's side of a link to the central message service. A communicator
// handle of the C interface points to it.
//
// The connected flag is set under the CommunicatorData mutex (recursive), which is also held
// while OnConnected and OnDisconnected run. In the library's lock order it comes under the
// communicator's connection lock and is never held together with the pipe server's state mutex
// or the communicator's running/stopping mutex. The flag is read without it, so that a query
// never waits for a report.
class Communicator {
 public:
  Communicator(const Communicator&) = delete;
  Communicator& operator=(const Communicator&) = delete;

  virtual const std::u16string& GetName() const = 0;
  virtual const std::u16string& GetPipeName() const = 0;
  // Sends message to every destination at once; no reply is awaited.
  virtual bool SendToMany(const std::vector<std::u16string>& destinations,
                          const std::shared_ptr<Message>& message) = 0;
  // Sends message to destination; when its type expects a reply, waits for it.
  virtual bool SendTo(const std::u16string& destination, const std::shared_ptr<Message>& message,
                      std::shared_ptr<Message>& reply) = 0;
  // The link's send primitive: one frame to the service and, when the type expects one, its reply.
  virtual bool Send(const std::shared_ptr<Message>& message, std::shared_ptr<Message>& reply) = 0;
  // Sends message wrapped in an AsyncMessage; asyncId receives the id it travels under.
  virtual bool SendAsyncTo(const std::u16string& destination, const std::shared_ptr<Message>& message,
                           std::uint64_t& asyncId) = 0;
  virtual bool SendBroadcast(const std::shared_ptr<Message>& message) = 0;
  virtual bool SendBroadcastWithFlag(const std::shared_ptr<Message>& message,
                                     const std::u16string& flag) = 0;
  virtual bool SendBroadcastWithFlags(const std::shared_ptr<Message>& message,
                                      const std::vector<std::u16string>& flags) = 0;
  virtual bool GetClientInformation(const std::u16string& client, std::uint32_t languageId,
                                    std::shared_ptr<Message>& reply) = 0;
  virtual bool GetClientsFromProcessId(std::uint32_t processId,
                                       std::vector<std::u16string>& clientIds) = 0;
  virtual bool GetClientsFromHash(const std::u16string& hashKey, std::u16string& clientId) = 0;
  // Whether the service granted flag on the current link.
  virtual bool IsSet(const std::u16string& flag) = 0;
  virtual ~Communicator();

  // Whether the outgoing link to the service is up. Takes no lock: a thread that asks while the
  // owner destroys the communicator from a report of its link (which holds the CommunicatorData
  // mutex) must not wait for that report, which waits for it.
  bool IsConnected() const;

 protected:
  // A communicator that reports to handler (not owned, never changed), not connected.
  explicit Communicator(CommunicatorHandler* handler);

  CommunicatorHandler* Handler() const;
  // The CommunicatorData mutex, for holding it around a report of the connected state.
  std::recursive_mutex& ConnectedMutex() const;
  // Sets the connected flag under the CommunicatorData mutex.
  void SetConnected(bool connected);

 private:
  struct CommunicatorData;
  std::unique_ptr<CommunicatorData> data_;
};

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_BASE_COMMUNICATOR_H_
