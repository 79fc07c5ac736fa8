// The recorder's status on the session bus without Qt (sd-bus): the object
// /Recorder with the interface org.brimla.AudioRecorder, as the window
// publishes it: Command(u), the read-only status properties with
// PropertiesChanged at most four times a second, and the signals
// TrackStarted(s), TrackFinished(s name, t frames, s rule), Overrun(t).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "recorder/AudioRecorderMain.h"
#include "recorder/RecorderStatus.h"

struct sd_bus;
struct sd_bus_slot;

namespace brimla::record {

inline constexpr const char* kBusName = "org.brimla.AudioRecorder";
inline constexpr const char* kBusObject = "/Recorder";
inline constexpr const char* kBusInterface = "org.brimla.AudioRecorder";

class TRecordBus {
public:
  explicit TRecordBus(recorder::TFormAudioRecorderMain& Recorder);
  ~TRecordBus();
  TRecordBus(const TRecordBus&) = delete;
  TRecordBus& operator=(const TRecordBus&) = delete;

  // Connects to the session bus, exports the object and takes Name. False
  // with the reason in Error; the bus is let go then.
  bool Start(const std::string& Name, std::string& Error);
  bool Running() const { return FBus != nullptr; }

  // For the program's poll: the descriptor, the events to wait for, and the
  // longest wait in ms the bus allows (-1: any).
  int Fd() const;
  short Events() const;
  int TimeoutMs() const;
  // Handles what arrived (method calls and property reads).
  void Process();
  // Announces the properties that changed since the last announcement, at
  // most every 250 ms.
  void Publish(std::chrono::steady_clock::time_point Now);

  void TrackStarted(const std::string& Name);
  void TrackFinished(const std::string& Name, uint64_t Frames, const std::string& Rule);
  void Overrun(uint64_t Count);

  // Leaves the bus, the last announcements sent.
  void Stop();

private:
  recorder::TFormAudioRecorderMain& FRec;
  sd_bus* FBus = nullptr;
  sd_bus_slot* FSlot = nullptr;
  recorder::TRecorderStatus FPublished;
  recorder::TStatusThrottle FThrottle;
};

} // namespace brimla::record
