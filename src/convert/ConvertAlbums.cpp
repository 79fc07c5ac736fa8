// --replaygain album: the albums of a batch, and how an album ends. Its
// files wait, whole, under their hidden names until the last one is done;
// then the album's gain goes into every one and they are renamed into place.
#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "convert/ConvertBatch.h"
#include "convert/JobOutput.h"

namespace brimla::convert {

namespace fs = std::filesystem;

void TBatch::GroupAlbums() {
  if (FOptions.ReplayGain != TReplayGain::Album || FOptions.Decode) {
    return;
  }
  // An album: the files of one source folder with one album name.
  std::map<std::string, std::vector<TJob*>> albums;
  for (auto& j : FJobs) {
    const bool resumed = j->State == TJobState::Skipped && j->Listed;
    if (j->State == TJobState::Pending || (resumed && FOptions.Existing == TExisting::Resume)) {
      albums[fs::path(j->Source).parent_path().string() + '\0' + j->Entry->Album()].push_back(
          j.get());
    }
  }
  for (auto& [key, jobs] : albums) {
    const bool open = std::any_of(jobs.begin(), jobs.end(),
                                  [](TJob* J) { return J->State == TJobState::Pending; });
    if (!open) {
      continue; // resumed whole
    }
    TAlbum album;
    for (TJob* j : jobs) {
      // A resumed album is measured again whole: its gain needs every track.
      if (j->State == TJobState::Skipped) {
        j->State = TJobState::Pending;
        j->Reason.clear();
        j->Listed = false;
        j->Replace = true;
      }
      j->Album = static_cast<int>(FAlbums.size());
      album.Jobs.push_back(j);
    }
    album.Remaining = static_cast<int>(album.Jobs.size());
    FAlbums.push_back(std::move(album));
  }
}

void TBatch::AlbumJobFinished(TJob& Job) {
  const bool held = Job.State == TJobState::Converted;
  if (!held) {
    Queue(Job); // failed or stopped: told now
  }
  bool last = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    TAlbum& a = FAlbums[static_cast<size_t>(Job.Album)];
    last = --a.Remaining == 0;
  }
  if (last) {
    FinishAlbum(Job.Album);
  }
}

void TBatch::FinishAlbum(int Index) {
  TAlbum& a = FAlbums[static_cast<size_t>(Index)];
  // A track cut short by a stop would leave the album's gain wrong.
  if (std::any_of(a.Jobs.begin(), a.Jobs.end(),
                  [](TJob* J) { return J->State == TJobState::Stopped; })) {
    return; // SettleHeld removes the rest
  }
  std::vector<const audio::TLoudness*> streams;
  double peak = 0;
  for (TJob* j : a.Jobs) {
    if (j->State == TJobState::Converted && j->Loudness) {
      streams.push_back(j->Loudness.get());
      peak = std::max(peak, j->Loudness->Peak());
    }
  }
  const double loudness = audio::TLoudness::Integrated(streams);
  for (TJob* j : a.Jobs) {
    if (j->State != TJobState::Converted) {
      continue;
    }
    std::string why;
    std::error_code ec;
    if (!TagOutput(*j, loudness, peak, why)) {
      Fail(*j, why);
      fs::remove(j->Part, ec);
    } else {
      PublishJob(*j);
    }
    Queue(*j);
  }
  a.Ended = true;
}

void TBatch::SettleHeld() {
  for (TAlbum& a : FAlbums) {
    if (a.Ended) {
      continue;
    }
    for (TJob* j : a.Jobs) {
      if (j->State == TJobState::Converted) {
        std::error_code ec;
        fs::remove(j->Part, ec);
        j->State = TJobState::Stopped;
        j->Reason = "stopped before its album ended";
        Queue(*j);
      }
    }
    a.Ended = true;
  }
}

} // namespace brimla::convert
