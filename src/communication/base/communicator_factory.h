#ifndef KEST_COMMUNICATION_BASE_COMMUNICATOR_FACTORY_H_
#define KEST_COMMUNICATION_BASE_COMMUNICATOR_FACTORY_H_

// Making and destroying communicators, each with the forwarding handler it reports through.

#include <functional>
#include <string>
#include <vector>

namespace Kest::Communication {

class Communicator;
class CommunicatorHandler;

// Makes and starts a communicator called name that reports to handler (not owned; it must outlive
// the communicator) through a PrivateCommunicationHandler of its own, kept in PrivateHandlerMap.
// Blocks until the first connection attempt has ended and been reported on this thread. NULL for
// an empty name or customer key or a null handler, and when the process has no valid key material
// (RequireProcessKeyMaterial tells why, once), with the service not contacted; NULL also when the
// communicator cannot start.
Communicator* CreateCommunicator(const std::u16string& name, CommunicatorHandler* handler,
                                 const std::u16string& secureCustomerKey,
                                 const std::vector<std::u16string>& flags);

// Shuts communicator down (OnDisconnected when its link was up) and frees it, then its forwarding
// handler, then runs afterFree (with which a caller frees the handler it gave, once nothing can
// call it any more). Null does nothing; a communicator of another kind only loses its map entry.
// May be called from one of the communicator's own reports: the frees then come once that thread
// has left the report (see CPipeCommunicator). The map entry goes first, so that a communicator
// made at the same address once this one is freed records its own.
void DestroyCommunicator(Communicator* communicator, std::function<void()> afterFree = {});

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_BASE_COMMUNICATOR_FACTORY_H_
