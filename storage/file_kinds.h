// What a file that is neither taken audio nor a signal file most likely is, and the one line
// that says so wherever such a file is refused (scan, decode, render, import-wav, export-wav).
//
// A signal file has no mark of its own, so a file is taken for one whenever its header fits.
// When it does not, the content often tells what the file is: MPEG frames, ADTS, an MP4 or
// Matroska container, AU, AMR, GSM 06.10 frames, or, with no mark at all, raw samples. The
// refusal then names the kind and the way to read it: through ffmpeg (or sox, for what sox
// makes) as WAV on standard input.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "storage/file_access.h"

namespace kalvar {

// The kind from the first bytes of a file (a few KiB tell more than a few bytes: MPEG and ADTS
// frames and GSM frames are recognised by a run of them). `asSignal` is why the bytes were
// refused as a signal file: a header no signal file has (a count or length that does not
// fit, a frequency of 0) without any mark is raw audio; a file merely cut short stays unknown.
FileKind recogniseFileKind(std::span<const std::uint8_t> head, FileFault asSignal);

// The kind from a container's first bytes alone (AU, ID3, RIFF, Ogg, ...), for refusals the
// audio library made; unknown when there is no such mark.
FileKind markedFileKind(std::span<const std::uint8_t> head);

// Whether describeRefusedFile says more of a kind than the reason does: a format read through
// ffmpeg or sox, or raw audio. A container the audio library reads (WAV, FLAC, ...) keeps the
// library's reason.
bool kindTellsMore(FileKind kind);

// Whether FFmpeg reads a kind (MPEG, AAC, MP4, Matroska, ASF, AMR, AU, ...), so that bytes of that
// kind go to it when the build has it; raw audio and bytes without a mark never do.
bool decoderReadsKind(FileKind kind);

// The outcome of bytes tried as a signal file because the audio library did not know them: a
// good one as it is; a refusal says what the signal-file rules found, with a note for a count
// too large where MPEG frame marks begin (`mpegFrames`), and under a name that promised audio
// (".wav") that it is neither, unless the content tells more (kindTellsMore).
FileOutcome refusedAsSignal(const std::string& name, FileOutcome asSignal, bool mpegFrames);

// The refusal of `name` ("-" for standard input) in one line, without the program's prefix:
// in a build with FFmpeg, audio of a kind it reads that it could not decode is named with the
// reason ("song.mp3: MPEG audio (MP3, ...), unsupported or damaged audio (...)"); otherwise
// "song.mp3: MPEG audio (MP3, ...), neither a line recording taken here nor a signal file;
// read it as WAV: ffmpeg -i song.mp3 -f wav - | kalvar-cli scan -". Raw audio keeps the reason
// and adds the sox line; a container the audio library reads (WAV, Ogg, FLAC, ...) refused as
// audio keeps the library's reason and adds the ffmpeg line; anything else is the reason alone.
std::string describeRefusedFile(const std::string& name, const FileOutcome& outcome);

} // namespace kalvar
