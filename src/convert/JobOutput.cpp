/*
 * Takes a job's encoded output from its temporary name to its final one. TagOutput writes the tags
 * into the file at Job.Part, and Publish then renames that file to Job.Target, replacing or
 * refusing an existing file as Job.Replace says. PublishJob turns the outcome into the job's
 * state. Tagging has to come first, because no file is left at Job.Part after publishing.
 */
#include "convert/JobOutput.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "audio/Loudness.h"
#include "formats/Id3v2Tag.h"
#include "formats/M3UData.h"
#include "formats/MPGTools.h"

namespace brimla::convert {

namespace fs = std::filesystem;

uint64_t StableHash(const std::string& Text) {
  uint64_t h = 14695981039346656037ull;
  // The byte is unsigned so that values above 127 are not sign-extended, which would flip the
  // upper bits of h and tie the result to the platform's char type.
  for (unsigned char c : Text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string PartNameOf(const std::string& Target) {
  const fs::path t(Target);
  std::string name = t.filename().string();
  // NAME_MAX is 255 bytes; "." and ".part" need six of them.
  constexpr size_t kKeep = 200;
  // Up to 249 bytes are kept as they are. A longer name becomes 200 bytes, "~" and 16 hex digits,
  // which is 217, or 223 with the dot and ".part". The hash covers the whole name, so long names
  // that differ only after byte 200 still get different part names, barring a hash collision.
  if (name.size() > 255 - 6) {
    char hash[24];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(StableHash(name)));
    name = name.substr(0, kKeep) + hash;
  }
  return (t.parent_path() / ("." + name + ".part")).string();
}

bool IsCompleteMp3(const std::string& Path) {
  std::error_code ec;
  // On an error file_size returns the largest value, not 0, so ec is tested after it.
  if (!fs::is_regular_file(Path, ec) || fs::file_size(Path, ec) == 0 || ec) {
    return false;
  }
  formats::TMPEGAudio info;
  return info.SetFileName(Path) == 0;
}

bool TagOutput(TJob& Job, double AlbumLoudness, double AlbumPeak, std::string& Why) {
  Job.Entry->WriteTag(Job.Part);
  if (!Job.Id3v2) {
    return true;
  }
  formats::TId3v2Fields fields = formats::Id3v2FieldsOf(*Job.Entry, Job.Track);
  if (Job.Loudness) {
    const double track = Job.Loudness->Integrated();
    if (std::isfinite(track)) {
      fields.UserTexts.emplace_back("REPLAYGAIN_TRACK_GAIN", audio::ReplayGainText(track));
      fields.UserTexts.emplace_back("REPLAYGAIN_TRACK_PEAK",
                                    audio::ReplayPeakText(Job.Loudness->Peak()));
    }
    // The album values also need Job.Loudness: without a measurement of its own a job gets none of
    // the four texts.
    if (std::isfinite(AlbumLoudness)) {
      fields.UserTexts.emplace_back("REPLAYGAIN_ALBUM_GAIN", audio::ReplayGainText(AlbumLoudness));
      fields.UserTexts.emplace_back("REPLAYGAIN_ALBUM_PEAK", audio::ReplayPeakText(AlbumPeak));
    }
  }
  return formats::WriteId3v2Tag(Job.Part, fields, Why);
}

namespace {

// rename() that never replaces: EEXIST when the target is there.
int RenameNoReplace(const char* From, const char* To) {
  if (::renameat2(AT_FDCWD, From, AT_FDCWD, To, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // EINVAL and ENOSYS mean the flag or the call is not supported here. Other errors, EEXIST among
  // them, are final.
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  // A file system without it: a hard link fails on an existing name too.
  if (::link(From, To) == 0) {
    ::unlink(From);
    return 0;
  }
  if (errno == EEXIST) {
    return EEXIST;
  }
  if (::access(To, F_OK) == 0) {
    return EEXIST;
  }
  return ::rename(From, To) == 0 ? 0 : errno;
}

} // namespace

TPublish Publish(TJob& Job, std::string& Why) {
  std::error_code ec;
  const int err = Job.Replace ? (::rename(Job.Part.c_str(), Job.Target.c_str()) == 0 ? 0 : errno)
                              : RenameNoReplace(Job.Part.c_str(), Job.Target.c_str());
  if (err != 0) {
    fs::remove(Job.Part, ec);
    if (err == EEXIST) {
      return TPublish::Exists;
    }
    Why = "cannot rename the finished file to " + Job.Target + ": " + std::strerror(err);
    return TPublish::Failed;
  }
  const auto size = fs::file_size(Job.Target, ec);
  // An unreadable size counts as 0 bytes and does not undo the publishing, since the rename has
  // already succeeded.
  Job.Bytes = ec ? 0 : static_cast<int64_t>(size);
  return TPublish::Done;
}

void PublishJob(TJob& Job) {
  std::string why;
  switch (Publish(Job, why)) {
  case TPublish::Done:
    Job.State = TJobState::Converted;
    Job.Listed = true;
    break;
  case TPublish::Exists:
    Job.State = TJobState::Skipped;
    Job.Reason = "exists already: " + Job.Target + " appeared while converting";
    break;
  case TPublish::Failed:
    Job.State = TJobState::Failed;
    Job.Reason = why;
    break;
  }
}

} // namespace brimla::convert
