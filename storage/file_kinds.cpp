#include "storage/file_kinds.h"

#include <array>
#include <cstring>

#include "storage/audio_files.h"
#include "storage/ffmpeg_audio.h"

namespace kalvar {

namespace {

bool startsWith(std::span<const std::uint8_t> head, const char* mark, std::size_t at = 0) {
    const std::size_t n = std::strlen(mark);
    return head.size() >= at + n && std::memcmp(head.data() + at, mark, n) == 0;
}

// The length of the MPEG audio frame whose header is at `at`, or 0 when there is none.
std::size_t mpegFrameBytes(std::span<const std::uint8_t> head, std::size_t at) {
    if (head.size() < at + 4) return 0;
    const std::uint8_t* h = head.data() + at;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;   // 1: III, 2: II, 3: I
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
    static constexpr std::array<std::array<int, 15>, 5> kbps = {{
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // 1, I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // 1, II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // 1, III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // 2 and 2.5, I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // 2 and 2.5, II and III
    }};
    static constexpr std::array<int, 3> rates = {44100, 48000, 32000};
    const bool one = version == 3;
    const int row = one ? 3 - layer : (layer == 3 ? 3 : 4);
    const long bitrate = kbps[static_cast<std::size_t>(row)][static_cast<std::size_t>(bitrateIndex)] * 1000L;
    const long rate = rates[static_cast<std::size_t>(rateIndex)] >> (one ? 0 : version == 2 ? 1 : 2);
    if (layer == 3) return static_cast<std::size_t>((12 * bitrate / rate + padding) * 4);
    const long perFrame = layer == 1 && !one ? 72 : 144;
    return static_cast<std::size_t>(perFrame * bitrate / rate + padding);
}

// An ADTS frame's length (AAC), or 0 when there is no ADTS header at `at`.
std::size_t adtsFrameBytes(std::span<const std::uint8_t> head, std::size_t at) {
    if (head.size() < at + 7) return 0;
    const std::uint8_t* h = head.data() + at;
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || ((h[2] >> 2) & 0xF) > 12) return 0;
    const std::size_t length = ((h[3] & 3u) << 11) | (static_cast<std::size_t>(h[4]) << 3) | (h[5] >> 5);
    return length >= 7 ? length : 0;
}

// Two frames in a row (the second's header where the first ends): one header alone is often a
// chance pair of bytes.
template <typename FrameBytes>
bool framesInARow(std::span<const std::uint8_t> head, FrameBytes frameBytes) {
    const std::size_t first = frameBytes(head, 0);
    return first > 0 && frameBytes(head, first) > 0;
}

// GSM 06.10 as sox writes it: 33-byte frames, each beginning with the signature nibble D.
bool gsmFrames(std::span<const std::uint8_t> head) {
    constexpr std::size_t kFrame = 33;
    if (head.size() < 4 * kFrame) return false;
    for (std::size_t at = 0; at + kFrame <= head.size(); at += kFrame)
        if ((head[at] & 0xF0) != 0xD0) return false;
    return true;
}

// A name as a shell takes it in a command line.
std::string shellWord(const std::string& name) {
    const bool plain = !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789._/+-,:@%=") == std::string::npos;
    if (plain) return name;
    std::string quoted = "'";
    for (const char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool endsWithNoCase(const std::string& name, const char* tail) {
    const std::size_t n = std::strlen(tail);
    if (name.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

// The words for a kind that is read through ffmpeg (or sox); nullptr for the containers the
// audio library reads itself, whose refusal says more than a name would.
const char* kindWords(FileKind kind) {
    switch (kind) {
    case FileKind::mpegAudio: return "MPEG audio (MP3, ...)";
    case FileKind::id3Tagged: return "audio behind an ID3 tag (MP3, ...)";
    case FileKind::adtsAac: return "AAC audio (ADTS)";
    case FileKind::mp4: return "an MP4 container (M4A, AAC, ...)";
    case FileKind::matroska: return "a Matroska container (MKV, WebM)";
    case FileKind::au: return "AU (Sun/NeXT) audio";
    case FileKind::gsm: return "GSM 06.10 frames";
    case FileKind::amr: return "AMR audio";
    case FileKind::asf: return "an ASF container (WMA, ...)";
    default: return nullptr;
    }
}

} // namespace

FileKind markedFileKind(std::span<const std::uint8_t> head) {
    if (startsWith(head, "ID3")) return FileKind::id3Tagged;
    if (startsWith(head, "ftyp", 4)) return FileKind::mp4;
    if (startsWith(head, "\x1A\x45\xDF\xA3")) return FileKind::matroska;
    if (startsWith(head, ".snd") || startsWith(head, "dns.")) return FileKind::au;
    if (startsWith(head, "#!AMR")) return FileKind::amr;
    if (startsWith(head, "\x30\x26\xB2\x75\x8E\x66\xCF\x11")) return FileKind::asf;
    if (startsWith(head, "OggS")) return FileKind::ogg;
    if (startsWith(head, "RIFF") || startsWith(head, "RIFX") || startsWith(head, "RF64") || startsWith(head, "riff"))
        return FileKind::riff;
    if (startsWith(head, "FORM")) return FileKind::aiff;
    if (startsWith(head, "fLaC")) return FileKind::flac;
    if (startsWith(head, "caff")) return FileKind::caf;
    return FileKind::unknown;
}

FileKind recogniseFileKind(std::span<const std::uint8_t> head, FileFault asSignal) {
    if (const FileKind marked = markedFileKind(head); marked != FileKind::unknown) return marked;
    if (framesInARow(head, mpegFrameBytes)) return FileKind::mpegAudio;
    if (framesInARow(head, adtsFrameBytes)) return FileKind::adtsAac;
    if (gsmFrames(head)) return FileKind::gsm;
    const bool noSignalHeader = asSignal == FileFault::longerThanHeader || asSignal == FileFault::countTooLarge ||
                                asSignal == FileFault::zeroRate;
    return noSignalHeader ? FileKind::rawAudio : FileKind::unknown;
}

bool kindTellsMore(FileKind kind) {
    return kind == FileKind::rawAudio || kind == FileKind::otherAudio || kindWords(kind) != nullptr;
}

bool decoderReadsKind(FileKind kind) { return kind != FileKind::gsm && kindWords(kind) != nullptr; }

FileOutcome refusedAsSignal(const std::string& name, FileOutcome asSignal, bool mpegFrames) {
    if (asSignal) return asSignal;
    // MPEG frame marks: the header words of such bytes count more samples than a block holds.
    if (asSignal.fault == FileFault::countTooLarge && mpegFrames) {
        asSignal.detail = "if it is MPEG audio (MP3, ...): that is not read as a line recording";
        return asSignal;
    }
    // A name that promised audio: say that it is neither.
    if (!kindTellsMore(asSignal.kind) && isAudioFileName(name))
        return audio_detail::fault(FileFault::notAudio, "nor a signal file: " + describeFileOutcome(asSignal));
    return asSignal;
}

std::string describeRefusedFile(const std::string& name, const FileOutcome& outcome) {
    const std::string file = shellWord(name);
    if (ffmpegBuiltIn() && decoderReadsKind(outcome.kind))
        return name + ": " + kindWords(outcome.kind) + ", " + describeFileOutcome(outcome);
    if (const char* words = kindWords(outcome.kind)) {
        const std::string way = outcome.kind == FileKind::gsm ? "sox -t gsm -r 8000 " + file + " -t wav -"
                                                              : "ffmpeg -i " + file + " -f wav -";
        return name + ": " + words + ", neither a line recording taken here nor a signal file; read it as WAV: " + way +
               " | kalvar-cli scan -";
    }
    const bool container = outcome.kind == FileKind::riff || outcome.kind == FileKind::ogg ||
                           outcome.kind == FileKind::aiff || outcome.kind == FileKind::flac ||
                           outcome.kind == FileKind::caf;
    if (container && (outcome.fault == FileFault::notAudio || outcome.fault == FileFault::badAudio)) {
        // A container the library reads, with an encoding it lacks or damaged: ffmpeg knows
        // more encodings and forgives more.
        return name + ": " + describeFileOutcome(outcome) + "; if ffmpeg reads it: ffmpeg -i " + file +
               " -f wav - | kalvar-cli scan -";
    }
    if (outcome.kind == FileKind::otherAudio) {
        return name + ": " + describeFileOutcome(outcome) + "; read it as WAV: ffmpeg -i " + file +
               " -f wav - | kalvar-cli scan -";
    }
    if (outcome.kind == FileKind::rawAudio) {
        // The reason as a signal file, without what a look for MPEG frames added.
        FileOutcome asSignal = outcome;
        if (asSignal.fault == FileFault::countTooLarge) asSignal.detail.clear();
        const bool aLaw = endsWithNoCase(name, ".al");
        return name + ": " + describeFileOutcome(asSignal) + "; if it is raw audio (" + (aLaw ? "A-law" : "u-law") +
               " at 8000 Hz): sox -t " + (aLaw ? "al" : "ul") + " -r 8000 " + file + " -t wav - | kalvar-cli scan -";
    }
    return name + ": " + describeFileOutcome(outcome);
}

} // namespace kalvar
