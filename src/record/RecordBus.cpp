/*
 * Connects the recorder to sd-bus in both directions. Start opens the bus, exports kVtable with
 * the recorder as user data and takes the name; after that Process dispatches incoming calls to
 * the handlers here, which act on the recorder or read its status. Outgoing news goes through
 * Publish, which compares the current status with FPublished, and through the three signal
 * methods. The owner waits on Fd, Events and TimeoutMs, then calls Process.
 */
#include "record/RecordBus.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace brimla::record {

namespace {

recorder::TFormAudioRecorderMain& Rec(void* UserData) {
  return *static_cast<recorder::TFormAudioRecorderMain*>(UserData);
}

// A negative return makes sd-bus answer the caller with an error, so a message without a readable
// number does not reach the recorder.
int Command(sd_bus_message* M, void* UserData, sd_bus_error* /*Error*/) {
  uint32_t n = 0;
  const int r = sd_bus_message_read(M, "u", &n);
  if (r < 0) {
    return r;
  }
  // A number the recorder does not know does nothing, as in the window.
  Rec(UserData).Command(n);
  return sd_bus_reply_method_return(M, "");
}

// One getter serves all the properties, both for a client's read and when sd-bus gathers the
// values for PropertiesChanged. Each call takes a new status.
int GetProperty(sd_bus* /*Bus*/, const char* /*Path*/, const char* /*Interface*/,
                const char* Property, sd_bus_message* Reply, void* UserData,
                sd_bus_error* /*Error*/) {
  const recorder::TRecorderStatus s = Rec(UserData).Status();
  const std::string p = Property;
  if (p == "State") {
    return sd_bus_message_append(Reply, "s", recorder::StateName(s.State));
  }
  if (p == "Position") {
    // The arguments are variadic, so the cast gives sd-bus exactly the 64 bits that "x" reads.
    return sd_bus_message_append(Reply, "x", static_cast<int64_t>(s.Position));
  }
  if (p == "Track") {
    return sd_bus_message_append(Reply, "s", s.Track.c_str());
  }
  if (p == "TrackCount") {
    return sd_bus_message_append(Reply, "u", s.TrackCount);
  }
  if (p == "LevelLeft") {
    return sd_bus_message_append(Reply, "d", s.LevelLeft);
  }
  if (p == "LevelRight") {
    return sd_bus_message_append(Reply, "d", s.LevelRight);
  }
  if (p == "Overruns") {
    return sd_bus_message_append(Reply, "t", static_cast<uint64_t>(s.Overruns));
  }
  if (p == "DiskSecondsLeft") {
    return sd_bus_message_append(Reply, "x", static_cast<int64_t>(s.DiskSecondsLeft));
  }
  // What is left is OutputFolder. A property added to kVtable needs its own branch above, or it
  // would be answered with the folder.
  return sd_bus_message_append(Reply, "s", s.OutputFolder.c_str());
}

constexpr uint64_t kChange = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// The type letters must agree with what GetProperty appends and what the signal methods pass.
// Offset 0 hands GetProperty the user data pointer unchanged.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Command", "u", "", Command, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("State", "s", GetProperty, 0, kChange),
    SD_BUS_PROPERTY("Position", "x", GetProperty, 0, kChange),
    SD_BUS_PROPERTY("Track", "s", GetProperty, 0, kChange),
    SD_BUS_PROPERTY("TrackCount", "u", GetProperty, 0, kChange),
    SD_BUS_PROPERTY("LevelLeft", "d", GetProperty, 0, kChange),
    SD_BUS_PROPERTY("LevelRight", "d", GetProperty, 0, kChange),
    SD_BUS_PROPERTY("Overruns", "t", GetProperty, 0, kChange),
    SD_BUS_PROPERTY("DiskSecondsLeft", "x", GetProperty, 0, kChange),
    SD_BUS_PROPERTY("OutputFolder", "s", GetProperty, 0, kChange),
    SD_BUS_SIGNAL("TrackStarted", "s", 0),
    SD_BUS_SIGNAL("TrackFinished", "sts", 0),
    SD_BUS_SIGNAL("Overrun", "t", 0),
    SD_BUS_VTABLE_END,
};

} // namespace

TRecordBus::TRecordBus(recorder::TFormAudioRecorderMain& Recorder) : FRec(Recorder) {}

TRecordBus::~TRecordBus() {
  Stop();
}

bool TRecordBus::Start(const std::string& Name, std::string& Error) {
  Stop();
  int r = sd_bus_open_user(&FBus);
  if (r < 0) {
    FBus = nullptr;
    Error = std::string("no session bus: ") + std::strerror(-r);
    return false;
  }
  r = sd_bus_add_object_vtable(FBus, &FSlot, kBusObject, kBusInterface, kVtable, &FRec);
  // The object is exported before the name is taken, so a client that sees the name appear finds
  // the object there. Flags of 0 ask for no queueing: a name in use fails with -EEXIST.
  if (r >= 0) {
    r = sd_bus_request_name(FBus, Name.c_str(), 0);
  }
  if (r < 0) {
    Error = r == -EEXIST ? Name + " is already taken on the session bus (is another recorder "
                                  "running?); give another name with --dbus-name"
                         : "cannot publish " + Name + " on the session bus: " + std::strerror(-r);
    Stop();
    return false;
  }
  // The starting point for Publish: only what differs from this status gets announced.
  FPublished = FRec.Status();
  return true;
}

void TRecordBus::Stop() {
  // Clearing both pointers lets Stop run again, as it does from Start and the destructor.
  if (FSlot) {
    sd_bus_slot_unref(FSlot);
    FSlot = nullptr;
  }
  if (FBus) {
    sd_bus_flush_close_unref(FBus);
    FBus = nullptr;
  }
}

int TRecordBus::Fd() const {
  return FBus ? sd_bus_get_fd(FBus) : -1;
}

short TRecordBus::Events() const {
  const int e = FBus ? sd_bus_get_events(FBus) : 0;
  // If sd-bus reports an error, waiting for input still lets the poll wake up when the bus has
  // something.
  return static_cast<short>(e < 0 ? POLLIN : e);
}

int TRecordBus::TimeoutMs() const {
  uint64_t until = 0;
  // sd-bus gives an absolute time in microseconds on the monotonic clock, and UINT64_MAX when it
  // has no deadline.
  if (!FBus || sd_bus_get_timeout(FBus, &until) < 0 || until == UINT64_MAX) {
    return -1;
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t now =
      static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  // Rounds up, so that poll does not wake before the deadline: 1500 µs left gives 2 ms. A deadline
  // already past gives 0.
  return until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
}

void TRecordBus::Process() {
  // Each call handles a step at most; a positive result means there may be more. Zero or an error
  // ends the loop.
  while (FBus && sd_bus_process(FBus, nullptr) > 0) {
  }
}

void TRecordBus::Publish(std::chrono::steady_clock::time_point Now) {
  if (!FBus) {
    return;
  }
  const recorder::TRecorderStatus s = FRec.Status();
  const std::vector<std::string> changed = recorder::ChangedProperties(FPublished, s);
  // The throttle is asked only when something changed.
  if (changed.empty() || !FThrottle.Due(Now, changed)) {
    return;
  }
  // Updated only when an announcement goes out, so changes the throttle holds back still count as
  // changed on a later call.
  FPublished = s;
  std::vector<char*> names;
  // The pointers lead into the strings of changed, which must stay untouched until the emit call
  // returns. The list ends with a null pointer.
  for (const std::string& n : changed) {
    names.push_back(const_cast<char*>(n.c_str()));
  }
  names.push_back(nullptr);
  sd_bus_emit_properties_changed_strv(FBus, kBusObject, kBusInterface, names.data());
  sd_bus_flush(FBus);
}

// Without a connection the signal is dropped, so callers need not check Running first.
void TRecordBus::TrackStarted(const std::string& Name) {
  if (FBus) {
    sd_bus_emit_signal(FBus, kBusObject, kBusInterface, "TrackStarted", "s", Name.c_str());
  }
}

void TRecordBus::TrackFinished(const std::string& Name, uint64_t Frames, const std::string& Rule) {
  if (FBus) {
    sd_bus_emit_signal(FBus, kBusObject, kBusInterface, "TrackFinished", "sts", Name.c_str(),
                       Frames, Rule.c_str());
  }
}

void TRecordBus::Overrun(uint64_t Count) {
  if (FBus) {
    sd_bus_emit_signal(FBus, kBusObject, kBusInterface, "Overrun", "t", Count);
  }
}

} // namespace brimla::record
