// Real speech for the line: a small corpus of sentences spoken by libespeak-ng in several
// languages and voices, made once per process and kept as utterances at any sampling rate.
//
// espeak-ng keeps global state and is not safe to call from several threads, so the corpus is
// synthesized once, under a lock, the first time any rate is asked for; each rate's copy is then
// resampled (libsamplerate) once and kept. Nothing is played: espeak-ng runs in its synchronous
// retrieval mode and hands the samples to a callback.
//
// Each utterance is trimmed of its leading and trailing silence, limited to the telephone band
// (300-3400 Hz, as speech reaches the line through a handset and the exchange) and scaled to an
// RMS of 1 over its talk-spurts: the 10 ms frames within 40 dB of the utterance's own RMS, so the
// gaps between words do not count (the level convention of signal/talk_off.h). Samples are
// linear; the loudest peaks lie some 10-20 dB above the RMS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvar {

struct SpeechUtterance {
    std::string voice; // the espeak-ng voice, e.g. "de+f3"
    std::vector<float> samples;
};

// The corpus at `rateHz` (at least 8000 Hz). Throws std::runtime_error with a one-line reason
// when espeak-ng cannot start (its voice data missing) or speaks none of the corpus's voices.
// Safe to call from several threads; the reference stays valid for the whole process.
const std::vector<SpeechUtterance>& speechUtterances(std::uint32_t rateHz);

// The reason the corpus cannot be made, or an empty text when it can (it is made then).
std::string speechUnavailable();

// A stretch of talk made from the corpus: utterances drawn from the seed, each whole, with
// pauses of minPauseSeconds..maxPauseSeconds between them (drawn uniformly), until at least
// `seconds` are filled; at unit RMS over the talk-spurts. `spurts`, when given, receives one flag
// per sample: true inside an utterance.
std::vector<float> speechTalk(std::uint32_t rateHz, double seconds, double minPauseSeconds, double maxPauseSeconds,
                              std::uint64_t seed, std::vector<bool>* spurts = nullptr);

} // namespace kalvar
