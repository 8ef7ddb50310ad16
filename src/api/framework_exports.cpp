// The framework exports: create and destroy with the callback adapter and its table entry, the
// communicate call, the client query and the library's version.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/callback_adapter.h"
#include "api/export_guard.h"
#include "api/handle_tables.h"
#include "api/handles.h"
#include "api/marshalling.h"
#include "communication/base/framework.h"
#include "communication/base/version.h"
#include "kest/communication.h"
#include "platform/ole_automation.h"

// The cell behind a FrameworkHandle, one pointer wide: it owns the framework.
struct KestFramework {
  std::unique_ptr<Kest::Communication::Framework> framework;
};

namespace {

using Kest::Communication::Communicator;
using Kest::Communication::Framework;
using Kest::Communication::ReturnOnThrow;

// What the framework runs once connected: the caller's function, given the communicator as its
// handle.
struct InvokeCommunicateCallback {
  void (*function)(CommunicatorHandle);

  void operator()(Communicator* communicator) const {
    function(Kest::Communication::CommunicatorHandleOf(communicator));
  }
};

Framework* FrameworkOf(FrameworkHandle handle) {
  return handle != nullptr ? handle->framework.get() : nullptr;
}

}  // namespace

extern "C" {

FrameworkHandle frameworkCreate(const char16_t* name, const char16_t* secureCustomerKey,
                                const SAFEARRAY* requestedFlags,
                                const CommunicatorCallbacks* callbacks, bool connectNow) {
  return ReturnOnThrow<FrameworkHandle>(nullptr, [&]() -> FrameworkHandle {
    auto adapter = std::make_unique<::CommunicatorHandler>(callbacks);
    auto cell = std::make_unique<KestFramework>();
    cell->framework = std::make_unique<Framework>(
        Kest::Communication::TextArgument(name), Kest::Communication::TextArgument(secureCustomerKey),
        Kest::Communication::StringsFromSafeArray(requestedFlags), adapter.get());
    // Whether the communicator came up does not matter: a later call tries again.
    if (connectNow) cell->framework->EnsureCommunicator();
    if (!Kest::Communication::FrameworkHandlerMap.Record(
            Kest::Communication::HandleKey(cell.get()), adapter)) {
      return nullptr;  // the cell (and with it the framework) goes before the adapter
    }
    return cell.release();
  });
}

void frameworkDestroy(FrameworkHandle framework) {
  if (framework == nullptr) return;
  // Out of the table before the framework goes, and only by the one destroy that finds it there:
  // a handle that frameworkCreate did not make is ignored.
  const std::unique_ptr<::CommunicatorHandler> adapter =
      Kest::Communication::FrameworkHandlerMap.Take(Kest::Communication::HandleKey(framework));
  if (!adapter) return;
  // The adapter goes only after the framework: the final OnDisconnected runs in here.
  delete framework;
}

bool frameworkCommunicate(FrameworkHandle framework, void (*function)(CommunicatorHandle)) {
  Framework* target = FrameworkOf(framework);
  if (target == nullptr || function == nullptr) return false;
  return ReturnOnThrow(false, [&] {
    return target->Communicate(InvokeCommunicateCallback{function}, target->TimeoutMs());
  });
}

SAFEARRAY* frameworkGetClientIDsForFlag(FrameworkHandle framework, const char16_t* flag) {
  Framework* target = FrameworkOf(framework);
  if (target == nullptr) return nullptr;
  return ReturnOnThrow<SAFEARRAY*>(nullptr, [&]() -> SAFEARRAY* {
    std::vector<std::u16string> ids;
    if (!target->GetClientIDsForFlags({Kest::Communication::TextArgument(flag)}, ids)) {
      return nullptr;
    }
    return Kest::Platform::MakeBstrSafeArray(ids).release();
  });
}

BSTR frameworkGetVersionString(void) {
  return ReturnOnThrow<BSTR>(nullptr, [] {
    return Kest::Platform::MakeBstr(
               Kest::Communication::FormatVersion(Kest::Communication::LibraryVersion))
        .release();
  });
}

void frameworkGetVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
  const Kest::Communication::VersionInfo& version = Kest::Communication::LibraryVersion;
  if (major != nullptr) *major = static_cast<std::uint32_t>(version.major);
  if (minor != nullptr) *minor = static_cast<std::uint32_t>(version.minor);
  if (build != nullptr) *build = static_cast<std::uint32_t>(version.build);
}

}  // extern "C"
