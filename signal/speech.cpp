/*
 * Speaks a fixed set of sentences through espeak-ng, turns them into level-matched utterances and
 * strings those into random talk. spokenCorpus makes the corpus once at the engine's own rate;
 * speechUtterances resamples it for each new rate and keeps the result, and speechTalk and
 * speechUnavailable both go through it. The engine, the corpus and the per-rate cache share one
 * lock, taken in speechUtterances, so spokenCorpus relies on its caller holding it.
 */
#include "signal/speech.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "signal/line_coding.h"
#include "signal/line_model.h"

namespace kalvar {

namespace {

// A few sentences a caller might say on the phone, each spoken by a male and a female voice.
struct Sentence {
    const char* language;
    const char* text;
};

constexpr Sentence kSentences[] = {
    {"en", "Hello, could you put me through to the accounts office, please? I have been waiting since nine."},
    {"en", "The meeting moved to Thursday afternoon, so we will need the figures by Wednesday evening."},
    {"de", "Guten Tag, ich rufe wegen der Rechnung vom letzten Monat an. Können Sie mich bitte verbinden?"},
    {"fr", "Bonjour, je voudrais parler au service technique, la ligne coupe depuis ce matin."},
    {"es", "Buenas tardes, llamo para confirmar la cita del martes a las cuatro y media."},
    {"it", "Pronto, sono io. Ti richiamo più tardi perché adesso sono in macchina con i bambini."},
    {"nl", "Goedemorgen, ik bel over de bestelling van vorige week. Die is nog steeds niet aangekomen."},
    {"pl", "Dzień dobry, dzwonię w sprawie zamówienia. Czy mogę rozmawiać z kierownikiem?"},
};

// Male and female variants, at a speaking rate (words per minute) and base pitch (0-100) each.
struct Variant {
    const char* suffix;
    int wordsPerMinute;
    int pitch;
};
constexpr Variant kVariants[] = {{"+m3", 165, 40}, {"+f3", 180, 60}};

// espeak-ng's global state, used by one thread at a time.
std::mutex& engineLock() {
    static std::mutex lock;
    return lock;
}

// Points at a local buffer of spokenCorpus while one sentence is spoken and is null otherwise,
// when collect drops whatever it is handed.
std::vector<short>* collecting = nullptr; // the utterance being spoken, under engineLock

// Samples arrive in chunks, so each is appended to the current buffer; a null wave marks the end
// of synthesis and adds nothing.
int collect(short* wave, int count, espeak_EVENT*) {
    if (wave != nullptr && count > 0 && collecting != nullptr)
        collecting->insert(collecting->end(), wave, wave + count);
    return 0; // go on
}

struct Corpus {
    std::uint32_t rate = 0;
    std::vector<SpeechUtterance> utterances;
};

// Drops the silence before the first and after the last sample above 1 % of full scale.
std::vector<double> trimmed(const std::vector<short>& wave) {
    constexpr int kSilent = 327;
    const auto loud = [](short v) { return std::abs(static_cast<int>(v)) > kSilent; };
    const auto first = std::find_if(wave.begin(), wave.end(), loud);
    // base() turns the reverse hit into the position just past the last loud sample. With no loud
    // sample, first is end() and last is begin(), so the loop does not run and the result is
    // empty.
    const auto last = std::find_if(wave.rbegin(), wave.rend(), loud).base();
    std::vector<double> out;
    for (auto it = first; it < last; ++it) out.push_back(*it / 32768.0);
    return out;
}

// Scales to an RMS of 1 over the frames within 40 dB of the whole utterance's RMS.
void toUnitSpurtRms(std::vector<float>& x, double rate) {
    const auto frame = std::max<std::size_t>(1, static_cast<std::size_t>(rate / 100.0));
    double all = 0.0;
    for (float v : x) all += double{v} * v;
    if (x.empty() || all <= 0.0) return;
    // A power ratio of 1e-4 is 40 dB: an utterance RMS of 0.2 is a mean power of 0.04, so frames
    // above 4e-6, an RMS of 0.002, count. At least one frame reaches the mean, so counted is not 0
    // at the division below.
    const double floor = all / static_cast<double>(x.size()) * 1e-4;
    double sum = 0.0;
    std::size_t counted = 0;
    for (std::size_t at = 0; at < x.size(); at += frame) {
        const std::size_t end = std::min(x.size(), at + frame);
        double e = 0.0;
        for (std::size_t i = at; i < end; ++i) e += double{x[i]} * x[i];
        if (e / static_cast<double>(end - at) > floor) {
            sum += e;
            counted += end - at;
        }
    }
    const double gain = 1.0 / std::sqrt(sum / static_cast<double>(counted));
    for (float& v : x) v = static_cast<float>(v * gain);
}

// The corpus at espeak-ng's own rate, or why it cannot be made. Under engineLock.
const Corpus* spokenCorpus(std::string& failure) {
    static std::optional<Corpus> corpus;
    static std::string why;
    // Success and failure are both final for the process: voice data installed after a failed
    // attempt is not noticed until a restart.
    if (corpus || !why.empty()) {
        failure = why;
        return corpus ? &*corpus : nullptr;
    }
    // Where espeak-ng looks for its data (ESPEAK_DATA_PATH, else the place it was built with):
    // without its phoneme tables it would only print its own complaint and fail.
    espeak_ng_InitializePath(nullptr);
    const char* dataPath = nullptr;
    (void)espeak_Info(&dataPath);
    const bool haveData =
        dataPath != nullptr && std::filesystem::is_regular_file(std::filesystem::path(dataPath) / "phontab");
    // Missing data becomes -1 and so shares the failure path with an engine that refuses to start;
    // the DONT_EXIT option makes the library return an error rather than end the process.
    const int rate =
        haveData ? espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) : -1;
    if (rate <= 0) {
        why = "espeak-ng cannot start: its voice data was not found (install espeak-ng-data, or set "
              "ESPEAK_DATA_PATH to the folder that holds espeak-ng-data)";
        failure = why;
        return corpus ? &*corpus : nullptr;
    }
    espeak_SetSynthCallback(collect);
    Corpus made;
    made.rate = static_cast<std::uint32_t>(rate);
    for (const Sentence& sentence : kSentences) {
        for (const Variant& variant : kVariants) {
            const std::string voice = std::string(sentence.language) + variant.suffix;
            // A voice that cannot be selected is skipped, so the corpus may be smaller on some
            // machines, and the same seed then picks other utterances in speechTalk.
            if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) continue;
            espeak_SetParameter(espeakRATE, variant.wordsPerMinute, 0);
            espeak_SetParameter(espeakPITCH, variant.pitch, 0);
            std::vector<short> wave;
            collecting = &wave;
            const std::string text = sentence.text;
            const espeak_ERROR spoken =
                espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
            // Waits for the speech to finish, so that collecting is cleared, and wave destroyed,
            // only after the last callback.
            espeak_Synchronize();
            collecting = nullptr;
            if (spoken != EE_OK) continue;
            std::vector<double> line = trimmed(wave);
            // Drops anything shorter than half a second after trimming: at 22050 Hz, fewer than
            // 11025 samples.
            if (line.size() < made.rate / 2) continue;
            BandLimit(made.rate, 300.0, 3400.0).run(line);
            SpeechUtterance u{voice, std::vector<float>(line.begin(), line.end())};
            // Scaled after the band limit, because the filter removes energy and would shift a
            // level set earlier.
            toUnitSpurtRms(u.samples, made.rate);
            made.utterances.push_back(std::move(u));
        }
    }
    espeak_Terminate();
    // Refusing an empty corpus also protects speechTalk, which takes a remainder by the number of
    // utterances.
    if (made.utterances.empty()) {
        why = "espeak-ng speaks none of the corpus's voices (en, de, fr, es, it, nl, pl): its voice data is "
              "incomplete";
        failure = why;
        return corpus ? &*corpus : nullptr;
    }
    corpus = std::move(made);
    failure.clear();
    return &*corpus;
}

std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

} // namespace

const std::vector<SpeechUtterance>& speechUtterances(std::uint32_t rateHz) {
    if (rateHz < 8000) throw std::invalid_argument("speech: sampling rate below 8000 Hz");
    // A std::map leaves its elements in place when others are added, and nothing is erased here,
    // so references already handed out stay valid.
    static std::map<std::uint32_t, std::vector<SpeechUtterance>> byRate;
    const std::lock_guard<std::mutex> hold(engineLock());
    if (const auto found = byRate.find(rateHz); found != byRate.end()) return found->second;
    std::string failure;
    const Corpus* corpus = spokenCorpus(failure);
    if (corpus == nullptr) throw std::runtime_error("speech: " + failure);
    std::vector<SpeechUtterance> atRate;
    for (const SpeechUtterance& u : corpus->utterances) {
        SpeechUtterance r{u.voice, {}};
        // A failure throws before the emplace, so no partial set is cached and the next call for
        // this rate tries again.
        if (const std::string failed = resampledSamples(u.samples, corpus->rate, rateHz, r.samples); !failed.empty())
            throw std::runtime_error("speech: at " + std::to_string(rateHz) + " Hz: " + failed);
        // Resampling can change the level slightly and the frames fall differently, so the RMS is
        // set again at the new rate.
        toUnitSpurtRms(r.samples, rateHz);
        atRate.push_back(std::move(r));
    }
    return byRate.emplace(rateHz, std::move(atRate)).first->second;
}

std::string speechUnavailable() {
    try {
        (void)speechUtterances(8000);
    } catch (const std::exception& e) {
        const std::string why = e.what();
        // Cuts the 8 characters of the "speech: " prefix, leaving the bare reason.
        return why.rfind("speech: ", 0) == 0 ? why.substr(8) : why;
    }
    return {};
}

std::vector<float> speechTalk(std::uint32_t rateHz, double seconds, double minPauseSeconds, double maxPauseSeconds,
                              std::uint64_t seed, std::vector<bool>* spurts) {
    const std::vector<SpeechUtterance>& corpus = speechUtterances(rateHz);
    const auto wanted = static_cast<std::size_t>(std::max(0.0, seconds) * rateHz);
    std::vector<float> talk;
    if (spurts != nullptr) spurts->clear();
    std::uint64_t state = seed;
    // The length is tested only between rounds, so the result usually runs past wanted and ends
    // with a pause: at 8000 Hz and 10 s, talk of 79000 samples still gains a whole utterance. Zero
    // or negative seconds give an empty result.
    while (talk.size() < wanted) {
        const SpeechUtterance& u = corpus[splitmix(state) % corpus.size()];
        talk.insert(talk.end(), u.samples.begin(), u.samples.end());
        // The top 53 bits fit a double exactly, giving a draw in [0, 1). With pauses of 0.5 to 1.5
        // s, a draw of 0.25 gives 0.75 s, or 6000 samples at 8000 Hz.
        const double draw = static_cast<double>(splitmix(state) >> 11) * 0x1.0p-53;
        const auto pause =
            static_cast<std::size_t>((minPauseSeconds + (maxPauseSeconds - minPauseSeconds) * draw) * rateHz);
        talk.insert(talk.end(), pause, 0.0f);
        if (spurts != nullptr) {
            spurts->insert(spurts->end(), u.samples.size(), true);
            spurts->insert(spurts->end(), pause, false);
        }
    }
    return talk;
}

} // namespace kalvar
