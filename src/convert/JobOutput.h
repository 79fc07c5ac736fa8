// How a job's output reaches its final name: written under a hidden name in
// the same folder, tagged there, then renamed into place in one step, so a
// file under a final name is always whole, even after a SIGKILL.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "convert/ConvertBatch.h"

namespace brimla::convert {

// The hidden name a job writes before its output is whole: ".NAME.part" in
// the target's folder, shortened (with a hash of the name) to fit a file name.
std::string PartNameOf(const std::string& Target);

// True when Path is an MP3 a finished run could have left: a file whose
// MPEG stream is found and confirmed.
bool IsCompleteMp3(const std::string& Path);

// Writes the job's tags into its hidden file: the ID3v1 tag always, the
// ID3v2.4 tag unless the job is ID3v1 only, with the ReplayGain values of
// its loudness and, for an album, Album's (finite values only).
// False with the reason on failure.
bool TagOutput(TJob& Job, double AlbumLoudness, double AlbumPeak, std::string& Why);

enum class TPublish { Done, Exists, Failed };
// Renames the hidden file to the target. The target is replaced only when
// the job may replace it; otherwise a file that appeared there meanwhile is
// kept (Exists) and the hidden file removed. Sets the job's Bytes.
TPublish Publish(TJob& Job, std::string& Why);

// Publish, with the job's state from the outcome: converted and listed, or
// skipped when a file appeared under the target's name, or failed.
void PublishJob(TJob& Job);

// Stable over runs, builds and machines: 64-bit FNV-1a of the bytes.
uint64_t StableHash(const std::string& Text);

} // namespace brimla::convert
