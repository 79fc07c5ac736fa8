// The recorder's main window without its widgets: the live input that feeds
// the meters, the wave recorder with the per-buffer split logic, the player,
// the track rows, the split sliders and mode check boxes, the settings kept
// in the store, and the remote commands. The Qt window shows this state and
// forwards the user's actions; everything here runs on the main thread except
// the live input's level callback, which only writes the level feed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/MMWPlay.h"
#include "audio/MMWRec.h"
#include "audio/MMWavIn.h"
#include "audio/MMWavOut.h"
#include "formats/M3UData.h"
#include "formats/M3UListBox.h"
#include "platform/Registry.h"
#include "platform/WaveDriver.h"
#include "recorder/RecorderLevels.h"
#include "recorder/RecorderOptions.h"
#include "recorder/RecorderStatus.h"
#include "recorder/SelectTrackNames.h"
#include "recorder/SplitLog.h"
#include "recorder/TrackSplitter.h"

namespace brimla::recorder {

inline constexpr const char* kMainKey = "Software\\Brimla";
inline constexpr const char* kTimerKey = "SOFTWARE\\Brimla\\Brimla Audio Recorder\\Timer";
inline constexpr const char* kCaption = "Brimla Audio Recorder";
inline constexpr const char* kSessionPlaylistName = "brimlaaudiorecorder.m3u";
inline constexpr const char* kHelpFileName = "BrimlaAudioRecorder.chm";

// The system's default device (ALSA's "default"): a first start and a stored
// device that no longer exists record from it.
inline constexpr int32_t kDefaultDevice = -1;

// Recorder buffers: 8096 bytes, ten of them.
inline constexpr int32_t kRecBufferSize = 8096;
inline constexpr int32_t kRecNumBuffers = 10;
// How long Auto Track holds a pause back before it goes to the earlier track.
inline constexpr int64_t kHeldPauseMs = 60000;
// The display timer's interval.
inline constexpr int kTimerInterval = 97;

// Window size rules.
inline constexpr int kDesignWidth = 588;
inline constexpr int kDesignHeight = 348;
inline constexpr int kMinConstraintWidth = 545;
inline constexpr int kMinConstraintHeight = 360;

// Colours as the store keeps them: 0x00BBGGRR.
inline constexpr uint32_t clLime = 0x0000FF00;
inline constexpr uint32_t clBlack = 0x00000000;
inline constexpr uint32_t clRed = 0x000000FF;
inline constexpr uint32_t clTeal = 0x00808000;
inline constexpr uint32_t clMaroon = 0x00000080;

// Remote commands (D-Bus Command(uint32), same numbers as the window messages).
enum TRecorderCommand : uint32_t {
  cmdRecord = 3100,
  cmdStop = 3200,
  cmdPlay = 3300,
  cmdNext = 3400,
  cmdPrevious = 3500,
  cmdAutoStartOn = 3600,
  cmdAutoStartOff = 3700,
  cmdAutoTrackOn = 3800,
  cmdAutoTrackOff = 3900,
};

// The first-run prompt: five lines joined by CR LF.
std::string FirstRunText();
// "%d Hz; 16 Bits; Stereo" and its variants.
std::string WaveFormatText(int SampleRate, bool Bits16, bool Stereo);
// The display timer's texts for a position in milliseconds.
std::string TimeText(int64_t Ms);
// The size in kB that SizeText shows.
int64_t SizeKb(int64_t Ms, int32_t BytesPerSecond);
std::string SizeText(int64_t Ms, int32_t BytesPerSecond);
// A name from a name list made safe as a file name in its folder: folder
// separators and control characters become "_".
std::string SanitizeTrackName(const std::string& Name);
// Where the program starts: Cwd when it can be written, else the user's music
// folder (xdg-user-dir MUSIC), else the home folder.
std::string ChooseStartFolder(const std::string& Cwd);

// A slider: its range and position. Setting the position goes through the
// controller so that its change handler runs.
struct TSlider {
  int Min = 0;
  int Max = 100;
  int Position = 0;
};

// One row of the track list (grid rows 1 and following).
struct TTrackRow {
  std::string Nb;       // "%.2d" of the row number
  std::string Name;     // file name, ending in ".wav"
  std::string Time;     // "h:mm:ss:hs"
  std::string Size;     // kB
  int64_t SizeKb = -1;  // the number Size shows; -1 while it shows none
  std::string FilePath; // the full path the track was written to
  // Ended by Stop holding nothing the gate counts as sound (kept, marked).
  bool Silent = false;
};

// The grid font and the colours derived from it (ApplyViewFont).
struct TViewFont {
  std::string Name = "Sans Serif";
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  int Size = 9; // not passed on to the other controls
  uint32_t Color = clLime;
};

struct TViewColors {
  uint32_t FontColor = clLime; // grid, labels, combo, panels
  uint32_t Background = clBlack;
  uint32_t MeterBar = clLime; // bars of both level meters
  uint32_t MeterBackground = clBlack;
};

// Driver tables for tests and benchmarks; empty: ALSA.
struct TRecorderDrivers {
  std::optional<platform::TWaveInDriver> WaveIn;
  std::optional<platform::TWaveOutDriver> WaveOut;
};

class TFormAudioRecorderMain : private TSplitActions {
public:
  explicit TFormAudioRecorderMain(TRecorderDrivers Drivers = {});
  ~TFormAudioRecorderMain();
  TFormAudioRecorderMain(const TFormAudioRecorderMain&) = delete;
  TFormAudioRecorderMain& operator=(const TFormAudioRecorderMain&) = delete;

  // --- What the window shows and answers -----------------------------------
  // Modal dialogs the controller opens (General Options over Options, Devices);
  // each returns whether the user chose OK. Unset: nothing is shown.
  std::function<bool()> OnShowGeneralOptions;
  std::function<bool()> OnShowDevices;
  // State to show again: flags, sliders, labels, status bar, check boxes.
  std::function<void()> OnChanged;
  // The track rows or the current row changed.
  std::function<void()> OnRowsChanged;
  // The display timer is switched on or off; while on, the window calls
  // TimerTimer every kTimerInterval ms.
  std::function<void(bool Enabled)> OnTimerEnabledChanged;
  // The view font or colours changed (ApplyViewFont).
  std::function<void()> OnFontChanged;
  // The live input failed (no device, a sound server that went away): the
  // window calls RetryLiveInput once Ms milliseconds have passed.
  std::function<void(int Ms)> OnRetryLater;

  // --- Start and close ----------------------------------------------------------
  // The start-up sequence up to the live input; FirstRunPrompt when due.
  void FormCreate();
  // The start-up sequence without the live input and the first-run question
  // (brimla-record); LoadStored false leaves the stored settings alone.
  void Initialise(bool LoadStored);
  // The close message: SaveSettings (and a recording ends with its file finalised).
  void FormClose();
  void LoadSettings();
  void SaveSettings();
  void FirstRunPrompt();
  std::string Caption() const { return kCaption; }

  // --- Window state -------------------------------------------------------------------
  std::string FStartFolder;
  std::string FSessionPlaylist;
  int32_t FTrackCounter = 0;
  bool FPlaying = false;
  bool FRecording = false;
  bool FStopping = false;
  int32_t FBytesPerSecond = 176400;
  std::unique_ptr<formats::TM3UData> FAudioSource;

  // The per-buffer decision: levels, their history and the gate, the mode
  // rules, the buffers Auto Start left out since the last one kept or the
  // pause Auto Track holds back, and the current track's counters.
  TTrackSplitter FSplitter;
  int32_t FWindowIndex() const { return FSplitter.History().WindowIndex(); }
  // The split log of the recording.
  TSplitLog FSplitLog;

  // Sliders (positions in their units) and their value labels.
  TSlider NoiseGate{20, 200, 132};
  TSlider WhideGate{2, 20, 8};
  TSlider MinSec{1, 180, 132};
  TSlider MaxMin{1, 74, 74};
  TSlider Volume{25, 400, 100};
  std::string lblWhideGateStr, lblMinSecStr, lblMaxMinStr, lblVolume = "100 %";

  // Check boxes; Allow Mute is enabled and visible only without Auto Start
  // and Auto Track.
  bool cbAutoStart = false;
  bool cbAutoTrack = false;
  bool cbAllowMute = false;
  bool cbAllowMaxRec = false;
  bool cbAllowMuteEnabled = true;
  bool miDisableTimeCounters = false;

  // Gate presets: the sorted names and the combo's text.
  std::vector<std::string> cbAutoTrackNameItems;
  std::string cbAutoTrackNameText;

  // The recording view: lamp, Time and Size, menus disabled while recording.
  bool RecordingView = false;
  bool GridEnabled = true;
  bool ledRecordOnVisible = false;
  bool lblMuteVisible = false;
  bool TimerEnabled() const { return FTimerEnabled; }
  std::string lblTime, lblSize;

  // Status bar: panel 0 "Output Folder", 1 the folder, 2 the format text.
  bool SimplePanel = true;
  std::string StatusPanel[3];
  std::string GetOutputFolder();
  void SetOutputFolder(const std::string& Folder);
  // Overruns counted by the driver during the current (or last) recording,
  // and the text the status bar shows for them ("" when there were none).
  uint64_t Overruns() const { return FOverruns; }
  std::string OverrunText() const;
  // Why the live input does not run ("" when it runs): shown where the meters are.
  std::string InputMessage;

  // Grid: Tracks[r - 1] is grid row r; Row is the current row (0: the header).
  std::vector<TTrackRow> Tracks;
  int Row = 0;
  static const char* HeaderText(int Col); // "Nb", "Track Name", "Time", "Size (kB)"
  std::string Cell(int Col, int GridRow) const;
  int RowCount() const { return static_cast<int>(Tracks.size()) + 1; }
  void SetRow(int GridRow); // the user selects a row
  // Column widths and the size rule for a window of the given size.
  static void ColumnWidths(int WindowWidth, int Widths[4]);
  static void ConstrainSize(int& Width, int& Height);

  // View font and colours.
  TViewFont GridFont;
  TViewColors Colors;
  void ApplyViewFont(const TViewFont& Font, uint32_t Background);

  // Levels for the meters: from the live input while idle, from the
  // recorder while recording.
  TLevelFeed Levels;
  // The live input's own gate history (its thread only) and the time gate it
  // sums over, set by the main thread.
  TLevelHistory FLiveHistory;
  std::atomic<int> FLiveGateN{8};

  // Dialog models.
  TRecorderOptionsModel Options;
  TTrackNamesModel TrackNames;
  TAudioFileInfoModel AudioFileInfo;
  // One playlist entry per track row.
  formats::TM3uListBox lbM3U;

  // --- Recording ---------------------------------------------------------------------
  void sbRecordClick();
  void StartTrack();
  void sbStopClick();
  // The recorder's events.
  void RecBufferFilled(audio::ChainHeader* lpWaveHdr);
  void WaveRecorderStop();
  void WaveRecorderFileChanged();
  void TimerTimer();
  // The path of the next track's file; makes its row.
  std::string PrepareTrack();
  void AdvanceTrackRow();

  // --- Sliders and check boxes (setting from code runs the handler too) ------
  void SetNoiseGate(int Position);
  void SetWhideGate(int Position);
  void SetMinSec(int Position);
  void SetMaxMin(int Position);
  void SetVolume(int Position);
  void WhideGateChange();
  void MinSecChange();
  void MaxMinChange();
  void VolumeChange();
  void SetAutoStart(bool Checked);
  void SetAutoTrack(bool Checked);
  void SetAllowMute(bool Checked);
  void SetAllowMaxRec(bool Checked);
  void cbAutoStartClick();
  void cbAutoTrackClick();
  void cbAllowMuteClick();
  void miDisableTimeCountersClick();

  // --- Options, format, presets ----------------------------------------------------
  void ApplyOptionLimits();
  void UpdateWaveFormat();
  void ShowWaveFormat();
  void SetDefaultRecorderFormat();
  // The recorder's format while it is closed; a format it refuses leaves the old one.
  void SetRecorderFormat(audio::TMMMode Mode, audio::TMMBits Bits, int Rate);
  void miGeneralOptionsClick();
  // After General Options was confirmed.
  void GeneralOptionsAccepted();
  void miInputDeviceClick();
  void LoadGatePreset(const std::string& Key);
  void SaveGatePreset(const std::string& Key);
  void SaveGatePreset(platform::RegistryBatch& Batch, const std::string& Key);
  void pbAutoRackNameClick();
  void cbAutoTrackNameChange();

  // Options, "Measure noise floor": listens to the live input for 5 s of a
  // quiet passage; NoiseFloorPoll (the window's meter timer) then proposes a
  // Noise Gate and a Time Gate and applies them on OK. NoiseFloorText says
  // what is going on while it listens ("" otherwise).
  TNoiseFloorMeter NoiseFloor;
  std::string NoiseFloorText;
  bool miMeasureNoiseFloorClick();
  void NoiseFloorPoll();
  // Sets both gates, widening the sliders' ranges where they do not reach.
  void ApplyGates(int NoiseGatePosition, int TimeGatePosition);

  // Where this session's split log lies.
  std::string SplitLogPath() { return TSplitLog::PathFor(GetOutputFolder(), FSessionPlaylist); }

  // --- Playback and the list -------------------------------------------------------------
  void sbPlayClick();
  void sbNextClick();
  void sbPreviousClick();
  void WavePlayerStop();
  void miNewClick();

  // --- Remote commands ---------------------------------------------------------------------
  // 3100..3900 act like the user's action; false (and nothing done) for another number.
  bool Command(uint32_t Number);

  // --- Status for scripts, the status bar and the status line -------------------------
  // The state now, as the bus properties and brimla-record show it.
  TRecorderStatus Status() const;
  // A track's file begins (the recording started, or moved on to this file).
  std::function<void(const std::string& Name)> OnTrackStarted;
  // A track's file is finished and closed: its name, the audio frames it
  // holds (read back from the file) and what ended it.
  std::function<void(const std::string& Name, uint64_t Frames, TTrackRule Rule)> OnTrackFinished;
  // The device lost audio; Count is the recording's total so far.
  std::function<void(uint64_t Count)> OnOverrun;
  // While recording, the disk's time left fell below kDiskLowSeconds.
  std::function<void(int64_t SecondsLeft)> OnDiskLow;
  // Four times a second from the window's or the program's loop: picks up
  // overruns, and once a second asks the disk how much room is left (never
  // per buffer).
  void StatusTick(std::chrono::steady_clock::time_point Now);
  // Asks the disk now: seconds of recording left at the current format.
  void DiskTick();
  // Whether anybody watches the recording as it goes (a window on screen).
  // Nobody: the recorder's buffers come kUnwatchedBatchMs at a time, each
  // hand-over a wake-up less; the tracks are the same.
  static constexpr uint32_t kUnwatchedBatchMs = 200;
  void SetWatched(bool Watched);
  int64_t DiskSecondsLeft() const { return FDiskSecondsLeft; }
  // "Disk: 1:23:45 left" for the status bar ("" when not known); red below kDiskLowSeconds.
  std::string DiskText() const;
  bool DiskLow() const { return FDiskSecondsLeft >= 0 && FDiskSecondsLeft < kDiskLowSeconds; }
  // The folder new tracks go to (Audio Source Data's path, else the output folder).
  std::string TrackFolder() const;
  // Bytes free on the volume of a folder (statvfs); tests put a volume of their own here.
  std::function<int64_t(const std::string& Path)> FreeSpace;
  // An armed schedule as the status bar shows it ("Timer: 21:00 to 23:00"),
  // "" when none; set by the Timer.
  std::string ScheduleText;
  void SetScheduleText(const std::string& Text);

  // --- Components ---------------------------------------------------------------------------
  audio::TMMWaveIn WaveIn;
  audio::TMMWaveRecorder WaveRecorder{"WaveRecorder"};
  audio::TMMWavePlayer WavePlayer;
  audio::TMMWaveOut WaveOut; // holds the output device number; never opened
  // The live input's start, with its failure shown in InputMessage; a
  // failure while idle asks for a retry (OnRetryLater), waiting longer each time.
  bool StartLiveInput();
  // Opens the live input again after a failure, unless a recording or
  // playback runs (their end starts it anyway).
  void RetryLiveInput();
  // The first and the longest wait between two retries.
  static constexpr int kRetryFirstMs = 500;
  static constexpr int kRetryMaxMs = 8000;
  // Without meters (brimla-record) the device stays closed between recordings.
  bool LiveInputWanted = true;

private:
  // Sets a check box as a click would (its handler runs when the state changes).
  void SetCheckBox(bool& Box, bool Checked, void (TFormAudioRecorderMain::*Click)());
  void Changed();
  void RowsChanged();
  void SetTimerEnabled(bool On);
  void SetRecordingView(bool Recording);
  void SetSlider(TSlider& S, int Position);
  // Next and Previous: the row, played when playback runs.
  void GoToRow(int Target);
  // Ends the recording: the live input runs again, the window is idle.
  void GoIdle();
  // A track could not start or go on: the reason, then idle.
  void FailRecording(const std::string& Why);
  void AskStop();
  // What the per-buffer decision asks for (TSplitActions). SplitTrack moves
  // the recording to the next track's file, CurrentToNew as the recorder's
  // switch; Rule and BackFrames (held buffers that begin the new track) go to
  // the split log.
  bool SplitTrack(bool CurrentToNew, TSplitRule Rule, int64_t BackFrames) override;
  bool WriteHeld(uint8_t* Data, uint32_t Bytes) override;
  void ShowTime(bool On) override;
  void GateSums(double Left, double Right, int N) override;
  void ShowMute(bool Shown) override;
  void FinishTrackTexts() override { FinishRowTexts(); }
  bool SameSizeAsBefore() override;
  void EndRecording() override;
  // The controls and the format the decision of a buffer reads.
  TSplitSettings SplitSettings() const;
  // One line of the split log for the boundary after the current track.
  void LogSplit(TSplitRule Rule, int64_t Frame, const std::string& Ended, const std::string& Began);
  std::string RowName() const;
  void BeginTrackCounters();
  void FinishRowTexts();
  // Held by another row, or a file on disk.
  bool PathTaken(const std::string& Path) const;
  std::string UniquePath(const std::string& Folder, const std::string& Name) const;
  int64_t TrackMs() const;
  void CaptureFormat();
  // The ring for this recording's lead-in, onsets and held pauses.
  void PrepareSplitter();
  // Ms of audio in whole buffers of the recorder, rounded.
  size_t LeadBuffers(int64_t Ms) const override;
  // The split log of a recording: opened at Record, closed when it ends.
  void OpenSplitLog();
  void EndSplitLog(TSplitRule Rule);
  void LogSplitStats(TSplitRule Rule, bool Gated);
  // Track events: the file being written, the switches asked for and not
  // yet done, and what ends the recording's last file.
  struct TTrackFile {
    std::string Name, Path;
    TTrackRule EndRule = TTrackRule::Record; // of the file before this one
  };
  void FileBegins(const std::string& Path);
  void SwitchAsked(const std::string& Path, TTrackRule Rule);
  void SwitchFailed();
  void FileEnds(TTrackRule Rule);
  void CheckOverruns();
  TTrackFile FFile;
  std::deque<TTrackFile> FSwitches;
  TTrackRule FStopRule = TTrackRule::Stop;
  uint64_t FOverrunsTold = 0;
  int64_t FDiskSecondsLeft = -1;
  bool FDiskLowTold = false;
  std::chrono::steady_clock::time_point FLastDiskTick{};

  bool FTimerEnabled = false;
  bool FStopAsked = false;       // the recorder was asked to stop for this track
  bool FEndAfterStop = false;    // the stop event returns the window to idle
  bool FRecordAfterStop = false; // Record/Split came while the recorder was stopping
  bool FRecorderFailed = false;
  bool FInData = false; // inside RecBufferFilled
  std::string FFailText;
  uint64_t FOverruns = 0;
  TSampleFormat FFormat;
  TSampleFormat FLiveFormat; // the live input's, set while it is closed
  int FRetryMs = 0;          // the wait before the next retry; 0 while the input runs
  bool FStartingLive = false;
  void LiveInputFailed(const std::string& Why);
  int64_t FSizeLimit = 0; // data bytes a file may take
  std::string FOutputFolder;
};

} // namespace brimla::recorder
