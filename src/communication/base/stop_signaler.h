#ifndef KEST_COMMUNICATION_BASE_STOP_SIGNALER_H_
#define KEST_COMMUNICATION_BASE_STOP_SIGNALER_H_

namespace Kest::Communication {

// Something whose long waits (for a pipe client, between two messages) end when it is asked to
// stop.
class IStopSignaler {
 public:
  // Whether a stop has been requested; may be called from any thread.
  virtual bool IsStopRequested() const = 0;

 protected:
  // Not for deleting through: the derived class owns its life.
  ~IStopSignaler() = default;
};

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_BASE_STOP_SIGNALER_H_
