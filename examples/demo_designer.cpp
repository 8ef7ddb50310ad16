// "Designer": a lighting-design program that offers a luminaire to the catalogue, and the
// director of the demonstration. It makes the private world, lets its communicator start the
// message service through the library's service check, starts "Catalogue" as a second process,
// and then walks through what the two exchange, waiting at each step for the other side to
// report what it saw. Any step that does not happen ends the run with a failure.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "demo_channel.h"
#include "demo_roles.h"
#include "demo_text.h"
#include "demo_world.h"
#include "kest/communication.h"

namespace KestDemo {
namespace {

constexpr char kMe[] = "Designer";
constexpr char kService[] = "service";
// Limits each single wait, not the whole run; it leaves room for reconnecting, as the private
// world's timers are 1 to 4 seconds.
constexpr std::chrono::seconds kBound{30};

// The service grants these when asked; Designer also asks for SendExitCommand, which it is not
// granted.
const std::vector<std::string> kGrantedByService{"AcceptLuminaire", "OfferLuminaire",
                                                 "SaveLuminaire", "OfferLamp"};
const std::vector<std::u16string> kDesignerFlags{u"OfferLuminaire", u"SaveLuminaire",
                                                 u"SendExitCommand"};

// Global because the callbacks are plain functions without a context argument. They post here what
// the acts wait for; leaving is atomic since a callback may read it on another thread.
EventBoard board;
std::atomic<bool> leaving{false};

void OnConnected(SAFEARRAY* granted, std::int32_t major, std::int32_t minor, std::int32_t build,
                 std::int32_t) {
  // The callback owns the granted array, so it is freed on return. Say comes before Post, so the
  // act that waits for the event goes on only after the line is in the transcript.
  OwnedArray flags(granted);
  Say(kMe, ConnectedLine(granted, major, minor, build));
  board.Post("Designer connected");
}

void OnDisconnected() {
  // leaving tells the two causes apart: the kill in ServiceKilled finds it false, the destruction
  // in Leave finds it true.
  Say(kMe, leaving ? "<- disconnected: communicator destroyed" : "<- lost its link to the service");
  board.Post("Designer disconnected");
}

void OnRejected() {
  Say(kMe, "<- rejected by the service");
  board.Post("Designer rejected");
}

// Lets unique_ptr release the C handle; the deleter is not called for null, so a story that fails
// before creation destroys nothing.
struct CommunicatorFree {
  void operator()(KestCommunicator* communicator) const { communicatorDestroy(communicator); }
};
using OwnedCommunicator = std::unique_ptr<KestCommunicator, CommunicatorFree>;

OwnedMessage NewMessage(std::uint32_t typeId) {
  return OwnedMessage(messageCreate(static_cast<std::int32_t>(typeId)));
}

// The luminaire that Designer offers; the saved one also carries its light distribution.
OwnedMessage MakeLuminaire(bool withIntensities) {
  OwnedMessage luminaire = NewMessage(messageTypeLuminaireData());
  MessageHandle m = luminaire.get();
  messageAddStringPart(m, u"Entity", u"Luminaire", 0);
  // The escape takes exactly four hex digits, so the text is U+00D8 followed by the digits 120.
  // Catalogue copies this part into its reply.
  messageAddStringPart(m, u"Name", u"Downlight DL-120 \u00d8120", 0);
  messageAddUInt32Part(m, u"Power", 18, 0);
  // The handle refers to a part inside the message and is not freed here; Type and Dimmable become
  // its children, one level below Power.
  PartHandle lamp = messageAddEmptyPart(m, u"Lamp", 1);
  messagePartAddStringPart(lamp, u"Type", u"LED module 830", 0);
  messagePartAddBooleanPart(lamp, u"Dimmable", 1, 0);
  static constexpr double kIntensities[] = {1250.0, 1180.5, 960.0, 410.25, 0.0};
  if (withIntensities) {
    messageAddDoubleArrayPart(m, u"Intensities", kIntensities, std::size(kIntensities), 0);
  }
  return luminaire;
}

// The failure line and status of a step that did not happen.
int Failed(const std::string& step) {
  std::fprintf(stderr, "kest_demo: the demonstration failed: %s\n", step.c_str());
  return 1;
}

// Holds what the acts share. Connect must run first because later acts send through designer_, and
// Leave last because it destroys it. The world and the child belong to RunDesigner and must
// outlive the story.
class Story {
 public:
  Story(PrivateWorld& world, ChildProcess& catalogue) : world_(world), catalogue_(catalogue) {}

  // Each act returns an empty text when it went as told, else what did not happen.
  std::string Connect();
  std::string RequestAndReply(const char* when);
  std::string Notification();
  std::string AsynchronousMessage();
  std::string BroadcastByFlag();
  std::string InformationQuery();
  std::string EntityFile();
  std::string ServiceKilled();
  std::string Leave();

 private:
  PrivateWorld& world_;
  ChildProcess& catalogue_;
  OwnedCommunicator designer_;
};

// Brings up Designer with the service, then Catalogue. Designer must be connected before the child
// starts, because Catalogue asks for the holders of OfferLuminaire right after its own connection.
std::string Story::Connect() {
  Heading("Two programs connect; the first one starts the service");
  Say(kService, std::string("\"KestComService\" is ") +
              (serviceHelperIsRunning() ? "running" : "stopped"));
  Say(kMe, "creates its communicator, asking for OfferLuminaire, SaveLuminaire, SendExitCommand");
  // Only the three connection callbacks are filled in: Designer starts the exchanges and handles
  // no requests, messages or information queries.
  const CommunicatorCallbacks callbacks{nullptr,     nullptr,        nullptr,    nullptr, OnConnected,
                                        OnDisconnected, OnRejected, nullptr,    nullptr, nullptr};
  OwnedArray flags = MakeStringList(kDesignerFlags);
  designer_.reset(communicatorCreate(u"Designer", kCustomerKey, flags.get(), &callbacks));
  if (!designer_) return "Designer's communicator was not created";
  // Taking this event off the board matters later: ServiceKilled waits for the same text and must
  // see the second connection, not this one.
  if (!board.Await("Designer connected", kBound)) return "Designer did not connect";
  if (!world_.WaitServiceRunning(kBound)) return "the service does not run";
  Say(kService, "started by Designer's service check (process " +
                    std::to_string(world_.ServiceProcessId()) + ")");
  Say(kMe, std::string("communicatorIsSet: SaveLuminaire ") +
               (communicatorIsSet(designer_.get(), u"SaveLuminaire") ? "yes" : "no") +
               ", SendExitCommand " +
               (communicatorIsSet(designer_.get(), u"SendExitCommand") ? "yes" : "no"));

  if (!catalogue_.Start(kResponderRole)) return "the Catalogue process did not start";
  if (!board.Await("Catalogue connected", kBound)) return "Catalogue did not connect";
  // Told after Catalogue has printed the result of its flag query, so that line stands before the
  // ones below.
  if (!board.Await("Catalogue ready", kBound)) return "Catalogue did not find Designer";
  OwnedArray ids(communicatorGetClientsFromProcessId(designer_.get(),
                                                     static_cast<std::uint32_t>(catalogue_.Id())));
  if (!ids) return "the service did not answer which clients process " +
                   std::to_string(catalogue_.Id()) + " runs";
  Say(kMe, "asks which clients process " + std::to_string(catalogue_.Id()) +
               " runs: " + Join(StringsOf(ids.get())));
  return {};
}

// Runs before and after the service is killed. The same child answers both times from a running
// counter, so the catalogue number goes from CAT-1001 to CAT-1002.
std::string Story::RequestAndReply(const char* when) {
  Heading(std::string("A request and its reply") + when);
  OwnedMessage luminaire = MakeLuminaire(false);
  Say(kMe, "-> Catalogue: " + Describe(luminaire.get()));
  MessageHandle reply = nullptr;
  const bool sent = communicatorSendTo(designer_.get(), u"Catalogue", luminaire.get(), &reply);
  // Owned before the checks, so that a reply is freed on every way out. A successful send without
  // a reply still fails the act.
  OwnedMessage answer(reply);
  if (!sent || !answer) return "the request got no reply";
  Say(kMe, "<- reply from Catalogue: " + Describe(answer.get()));
  if (messageGetTypeId(answer.get()) != messageTypeAcknowledgment()) return "the reply was a refusal";
  return {};
}

std::string Story::Notification() {
  Heading("A notification (a type without reply)");
  OwnedMessage status = NewMessage(messageTypePrintDataStatus());
  messageAddStringPart(status.get(), u"Status", u"data sheet printed", 0);
  messageAddInt32Part(status.get(), u"Pages", 2, 0);
  Say(kMe, "-> Catalogue: " + Describe(status.get()));
  MessageHandle reply = nullptr;
  const bool sent = communicatorSendTo(designer_.get(), u"Catalogue", status.get(), &reply);
  OwnedMessage none(reply);
  if (!sent) return "the notification was not sent";
  Say(kMe, std::string("   sent; ") + (none ? "a reply came" : "no reply is awaited"));
  // The send's result does not show what the receiver saw, so arrival is learnt from the child:
  // its OnMessage tells "message PrintDataStatus", and the reader puts "Catalogue " in front.
  if (!board.Await("Catalogue message PrintDataStatus", kBound)) return "Catalogue did not get it";
  return {};
}

std::string Story::AsynchronousMessage() {
  Heading("An asynchronous message and its id");
  OwnedMessage selection = NewMessage(messageTypeLampSelectionRequest());
  messageAddStringPart(selection.get(), u"Luminaire", u"Downlight DL-120", 0);
  messageAddDoublePart(selection.get(), u"MinimumFlux", 1800.0, 0);
  Say(kMe, "-> Catalogue, asynchronously: " + Describe(selection.get()));
  std::uint64_t id = 0;
  if (!communicatorSendAsyncTo(designer_.get(), u"Catalogue", selection.get(), &id)) {
    return "the asynchronous message was not sent";
  }
  // The wait also checks the id: if the send yields 7, Catalogue must tell "async 7", which
  // arrives as "Catalogue async 7". A different id would let the wait run out.
  if (!board.Await("Catalogue async " + std::to_string(id), kBound)) {
    return "Catalogue did not get asynchronous message #" + std::to_string(id);
  }
  Say(kMe, "   sent as #" + std::to_string(id) + ", the id that Catalogue received with it");
  return {};
}

std::string Story::BroadcastByFlag() {
  Heading("A broadcast to the holders of a flag");
  OwnedMessage lamps = NewMessage(messageTypeLampSelectionData());
  messageAddStringPart(lamps.get(), u"Lamp", u"LED module 830, 1900 lm", 0);
  Say(kMe, "-> every holder of AcceptLuminaire: " + Describe(lamps.get()));
  // No receiver is named. Catalogue is reached because it asked for AcceptLuminaire, which the
  // service grants; Designer did not ask for it.
  if (!communicatorSendBroadcastWithFlag(designer_.get(), lamps.get(), u"AcceptLuminaire")) {
    return "the broadcast was not sent";
  }
  if (!board.Await("Catalogue message LampSelectionData", kBound)) return "Catalogue did not get it";
  return {};
}

std::string Story::InformationQuery() {
  Heading("An information query, answered by the other program's callbacks");
  Say(kMe, "-> asks the service about Catalogue, in language 1031");
  MessageHandle reply = nullptr;
  // The language reaches Catalogue's callbacks: 1031 selects the name "Leuchtenkatalog", any other
  // value "Luminaire catalogue".
  const bool asked = communicatorGetClientInformation(designer_.get(), u"Catalogue", 1031, &reply);
  OwnedMessage answer(reply);
  if (!asked || !answer) return "the information query got no answer";
  Say(kMe, "<- " + Describe(answer.get()));
  return {};
}

std::string Story::EntityFile() {
  Heading("An entity file: saved (needs SaveLuminaire), loaded, its summary read");
  const std::filesystem::path file = world_.Folder() / "DL-120.luminaire";
  const std::u16string path = Utf16(file.string());
  OwnedMessage luminaire = MakeLuminaire(true);
  if (!saveLuminaire(path.c_str(), luminaire.get(), designer_.get())) return "saveLuminaire failed";
  std::error_code error;
  // With the error_code overload a failed size query does not throw; the size is only printed.
  Say(kMe, "saveLuminaire -> " + file.filename().string() + ", " +
               std::to_string(std::filesystem::file_size(file, error)) +
               " bytes (envelope, digest, encrypted content)");
  // The outcome is told, not checked; load below goes on with the same path.
  Say(kMe, std::string("saveLamp of the same message: ") +
               (saveLamp(path.c_str(), luminaire.get(), designer_.get()) ? "saved" : "refused") +
               " (not a lamp, and no SaveLamp flag)");
  MessageHandle loaded = nullptr;
  const bool read = load(path.c_str(), &loaded);
  OwnedMessage content(loaded);
  if (!read) return "load failed";
  Say(kMe, "load        <- " + Describe(content.get()));
  MessageHandle summary = nullptr;
  const bool readSummary = loadSummary(path.c_str(), &summary);
  OwnedMessage summaryMessage(summary);
  if (!readSummary) return "loadSummary failed";
  Say(kMe, "loadSummary <- " + Describe(summaryMessage.get()) + " (read without the key)");
  return {};
}

std::string Story::ServiceKilled() {
  Heading("The service is killed; both programs reconnect when it is started again");
  // The id is read before the kill, while it still names the process about to end; the last line
  // reads the id again for the new one.
  Say(kService, "killed with SIGKILL (process " + std::to_string(world_.ServiceProcessId()) + ")");
  if (!world_.KillService()) return "the service could not be killed";
  // These waits need not follow the order of events: the board keeps what has not been taken yet,
  // so a Catalogue that reconnects before Designer is still found.
  if (!board.Await("Designer disconnected", kBound)) return "Designer did not notice";
  if (!board.Await("Catalogue disconnected", kBound)) return "Catalogue did not notice";
  if (!board.Await("Designer connected", kBound)) return "Designer did not reconnect";
  if (!board.Await("Catalogue connected", kBound)) return "Catalogue did not reconnect";
  if (!world_.WaitServiceRunning(kBound)) return "the service does not run again";
  Say(kService, "started again by a reconnecting communicator's service check (process " +
                    std::to_string(world_.ServiceProcessId()) + ")");
  return {};
}

std::string Story::Leave() {
  Heading("Both programs leave; the service stops");
  // This line ends AwaitParent in the child, which then destroys its framework and returns 0, the
  // one exit status that Wait accepts.
  catalogue_.Tell("leave");
  if (!catalogue_.Wait(kBound)) return "the Catalogue process did not end cleanly";
  // Set before the reset, since OnDisconnected chooses its text by it.
  leaving = true;
  designer_.reset();
  // Comes after both clients are gone: a communicator still alive could start the service again
  // through its service check, as in ServiceKilled.
  if (!world_.StopService()) return "the service did not stop";
  Say(kService, "stopped with SIGTERM");
  return {};
}

}  // namespace

// Plays the acts in order and tears everything down before it judges the outcome, so a failed act
// is cleaned up like a full run. Returns 0 only when the world was made, no act failed and no
// sanitizer report was found.
int RunDesigner(const std::filesystem::path& serviceProgram) {
  const OwnedBstr version(frameworkGetVersionString());
  Narrate("Kest.Communication " + Utf8(version.get()) +
          ": two programs talking through the message service");
  std::string error;
  std::unique_ptr<PrivateWorld> world =
      PrivateWorld::Make(serviceProgram, kGrantedByService, Timers{2, 1, 1, 4}, error);
  if (!world) return Failed(error);
  Narrate("A private world in " + world->Folder().string() + ": fresh key material, a registry");
  Narrate("with small timers (IOTimeout 2 s, ConnectTimer 1 s, AliveTimer 1 s, AliveTimeout 4 s),");
  Narrate("a service table naming the service program, a runtime folder, and the pipe namespace");
  Narrate("\"" + world->PipeNamespace() + "\".");
  std::string failure;
  {
    // Declared before the story and so destroyed after it: on an early failure Designer's
    // communicator goes first, then the child is told to leave, or killed, while the world still
    // exists.
    ChildProcess catalogue("Catalogue", board);
    Story story(*world, catalogue);
    const std::function<std::string()> acts[] = {
        [&] { return story.Connect(); },
        [&] { return story.RequestAndReply(""); },
        [&] { return story.Notification(); },
        [&] { return story.AsynchronousMessage(); },
        [&] { return story.BroadcastByFlag(); },
        [&] { return story.InformationQuery(); },
        [&] { return story.EntityFile(); },
        [&] { return story.ServiceKilled(); },
        [&] { return story.RequestAndReply(" after the reconnection"); },
        [&] { return story.Leave(); },
    };
    for (const auto& act : acts) {
      // An empty text means success; the first other one stops the run, since later acts build on
      // earlier ones.
      failure = act();
      if (!failure.empty()) break;
    }
  }
  // Read after the block, when the child has been waited for, and before the reset, which gives up
  // the world. The folder's name is copied because the closing line still needs it.
  const std::string reports = world->SanitizerReports();
  const std::string folder = world->Folder().string();
  world.reset();
  if (!failure.empty()) return Failed(failure);
  if (!reports.empty()) return Failed("a sanitizer reported:\n" + reports);
  Narrate("\nEverything went as told; " + folder + " is removed.");
  return 0;
}

}  // namespace KestDemo
