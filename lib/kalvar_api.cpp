// libkalvar's C API over the receiver object the programs use (ReceiverByOptions: receiver 5 on
// the line's own samples, receivers 1..4 on the comparator's bits, set by options by name) and
// the Synthesizer with the settings taken by name through the field table. Every entry point
// catches what the C++ code throws and turns it into a status and a reason.
#include "kalvar/receiver.h"

#include <array>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "base/settings.h"
#include "processing/receiver_by_options.h"
#include "signal/line_coding.h"
#include "signal/line_model.h"
#include "signal/mf_code.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"

namespace {

using namespace kalvar;

// A failure with its status, thrown inside the library and caught at its boundary.
struct Failure {
    int status;
    std::string reason;
};

void copyReason(const std::string& text, char* reason, std::size_t size) {
    if (reason == nullptr || size == 0) return;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(reason, text.data(), n);
    reason[n] = '\0';
}

// Runs `body`, and turns whatever it throws into a status and a reason in `why`.
template <typename Body>
int guarded(std::string& why, Body&& body) {
    try {
        why.clear();
        return body();
    } catch (const Failure& f) {
        why = f.reason;
        return f.status;
    } catch (const ReceiverRefusal& r) {
        why = r.reason;
        return r.kind == ReceiverRefusal::Kind::rate ? KALVAR_ERR_RATE : KALVAR_ERR_OPTION;
    } catch (const std::bad_alloc&) {
        why = "out of memory";
        return KALVAR_ERR_NO_MEMORY;
    } catch (const std::exception& e) {
        why = e.what();
        return KALVAR_ERR_INTERNAL;
    } catch (...) {
        why = "an unknown exception";
        return KALVAR_ERR_INTERNAL;
    }
}

std::vector<std::string> optionList(const char* const* options) {
    std::vector<std::string> list;
    if (options == nullptr) return list;
    for (const char* const* o = options; *o != nullptr; ++o) list.emplace_back(*o);
    return list;
}

void checkFormat(int format) {
    if (format != KALVAR_INT16 && format != KALVAR_FLOAT)
        throw Failure{KALVAR_ERR_FORMAT,
                      "format " + std::to_string(format) + ": expected KALVAR_INT16 or KALVAR_FLOAT"};
}

void copyText(const std::string& text, char* to, std::size_t size) { copyReason(text, to, size); }

kalvar_answer answerOf(const ReceivedAnswer& a) {
    kalvar_answer out{};
    out.start_seconds = a.startSeconds;
    out.end_seconds = a.endSeconds;
    out.receiver = a.receiver;
    copyText(a.category, out.category, sizeof out.category);
    copyText(a.number, out.number, sizeof out.number);
    out.complete = a.complete ? 1 : 0;
    out.consistent = a.consistent ? 1 : 0;
    out.packets = a.packets;
    out.packets_agreed = a.packetsAgreed;
    out.level_db = a.levelDb;
    out.snr_db = a.snrDb;
    return out;
}

} // namespace

struct kalvar_rx {
    int format = KALVAR_INT16;
    std::unique_ptr<ReceiverByOptions> receiver;
    kalvar_answer_fn fn = nullptr;
    void* user = nullptr;
    std::deque<kalvar_answer> kept;
    ReceiverByOptions::AnswerSink sink = [this](const ReceivedAnswer& a) { take(answerOf(a)); };
    std::string why;

    void take(const kalvar_answer& a) {
        if (fn != nullptr) {
            fn(user, &a);
        } else {
            kept.push_back(a);
        }
    }
};

struct kalvar_synth {
    Settings settings;
    std::unique_ptr<Synthesizer> synthesizer;
    std::vector<std::int16_t> pcm;
    std::vector<float> floats;
    std::unique_ptr<SampleArray> array;
    std::string why;
};

extern "C" {

const char* kalvar_version(void) { return KALVAR_VERSION_STRING; }

int kalvar_version_number(void) { return KALVAR_VERSION; }

const char* kalvar_strerror(int status) {
    switch (status) {
    case KALVAR_OK: return "no error";
    case KALVAR_NO_ANSWER: return "no answer waiting";
    case KALVAR_ERR_ARGUMENT: return "invalid argument";
    case KALVAR_ERR_OPTION: return "an option refused";
    case KALVAR_ERR_RATE: return "a sample rate the receiver does not read";
    case KALVAR_ERR_FORMAT: return "no such sample format";
    case KALVAR_ERR_NO_MEMORY: return "out of memory";
    case KALVAR_ERR_SYNTHESIS: return "no answer synthesized";
    case KALVAR_ERR_INTERNAL: return "internal error";
    default: return "unknown status";
    }
}

int kalvar_rx_open(kalvar_rx** rx, double rate, int format, const char* const* options, char* reason,
                   size_t reason_size) {
    std::string why;
    if (rx != nullptr) *rx = nullptr;
    const int status = guarded(why, [&]() -> int {
        if (rx == nullptr) throw Failure{KALVAR_ERR_ARGUMENT, "rx is null"};
        checkFormat(format);
        auto r = std::make_unique<kalvar_rx>();
        r->format = format;
        r->receiver = std::make_unique<ReceiverByOptions>(rate, optionList(options));
        *rx = r.release();
        return KALVAR_OK;
    });
    copyReason(why, reason, reason_size);
    return status;
}

int kalvar_rx_set_callback(kalvar_rx* rx, kalvar_answer_fn fn, void* user) {
    if (rx == nullptr) return KALVAR_ERR_ARGUMENT;
    rx->fn = fn;
    rx->user = user;
    return KALVAR_OK;
}

int kalvar_rx_feed(kalvar_rx* rx, const void* samples, size_t count) {
    if (rx == nullptr) return KALVAR_ERR_ARGUMENT;
    return guarded(rx->why, [&]() -> int {
        if (count == 0) return KALVAR_OK;
        if (samples == nullptr) throw Failure{KALVAR_ERR_ARGUMENT, "samples is null"};
        if (rx->format == KALVAR_INT16) {
            rx->receiver->feed(std::span<const std::int16_t>(static_cast<const std::int16_t*>(samples), count),
                               rx->sink);
        } else {
            rx->receiver->feed(std::span<const float>(static_cast<const float*>(samples), count), rx->sink);
        }
        return KALVAR_OK;
    });
}

int kalvar_rx_flush(kalvar_rx* rx) {
    if (rx == nullptr) return KALVAR_ERR_ARGUMENT;
    return guarded(rx->why, [&]() -> int {
        rx->receiver->finish(rx->sink);
        rx->receiver->restart();
        return KALVAR_OK;
    });
}

int kalvar_rx_next(kalvar_rx* rx, kalvar_answer* answer) {
    if (rx == nullptr || answer == nullptr) return KALVAR_ERR_ARGUMENT;
    if (rx->kept.empty()) return KALVAR_NO_ANSWER;
    *answer = rx->kept.front();
    rx->kept.pop_front();
    return KALVAR_OK;
}

size_t kalvar_rx_pending(const kalvar_rx* rx) { return rx == nullptr ? 0 : rx->kept.size(); }

uint64_t kalvar_rx_samples(const kalvar_rx* rx) { return rx == nullptr ? 0 : rx->receiver->samplesFed(); }

const char* kalvar_rx_reason(const kalvar_rx* rx) { return rx == nullptr ? "" : rx->why.c_str(); }

void kalvar_rx_close(kalvar_rx* rx) { delete rx; }

int kalvar_synth_open(kalvar_synth** synth, const char* const* options, char* reason, size_t reason_size) {
    std::string why;
    if (synth != nullptr) *synth = nullptr;
    const int status = guarded(why, [&]() -> int {
        if (synth == nullptr) throw Failure{KALVAR_ERR_ARGUMENT, "synth is null"};
        auto s = std::make_unique<kalvar_synth>();
        std::vector<std::string> list = optionList(options);
        std::string category, number;
        const bool hasCategory = takeOption(list, "category", category);
        const bool hasNumber = takeOption(list, "number", number);
        if (hasCategory != hasNumber) throw Failure{KALVAR_ERR_OPTION, "category= and number= go together"};
        if (hasNumber) {
            const auto digits = [](const std::string& t, std::size_t n) {
                return t.size() == n && t.find_first_not_of("0123456789") == std::string::npos;
            };
            if (!digits(category, 1))
                throw Failure{KALVAR_ERR_OPTION, "category=" + category + ": expected one digit 0..9"};
            if (!digits(number, 7)) throw Failure{KALVAR_ERR_OPTION, "number=" + number + ": expected seven digits"};
            // The packet as an exchange sends it, the last digit first: a combination equal to
            // the one after it goes as "R", unless that one is itself sent as "R".
            const auto code = [](char c) { return c == '0' ? 10 : c - '0'; };
            std::array<int, 8> packet{};
            packet[0] = code(category[0]);
            for (std::size_t k = 1; k <= 7; ++k) packet[k] = code(number[7 - k]);
            std::array<int, 8> sent = packet;
            for (int k = 6; k >= 0; --k) {
                const auto i = static_cast<std::size_t>(k);
                if (packet[i] == packet[i + 1] && sent[i + 1] != kCombinationRepeat) sent[i] = kCombinationRepeat;
            }
            std::string text;
            for (int p = 0; p < 2; ++p) {
                if (!text.empty()) text += ',';
                text += std::to_string(kCombinationSeparator);
                for (const int c : sent) text += ',' + std::to_string(c);
            }
            list.push_back("answerStructureText=" + text);
        }
        s->settings = settingsByOptions(list);
        if (s->settings.answerSimulationOn != kAnswerSimulationOn)
            throw Failure{KALVAR_ERR_OPTION, "answerSimulationOn is " + std::to_string(s->settings.answerSimulationOn) +
                                                 ", so no answer is made"};
        if (s->settings.sampleRate == 0 || s->settings.sampleCount == 0)
            throw Failure{KALVAR_ERR_OPTION, "signalInterval leaves no samples"};
        if (const std::string line = lineModelRefusal(s->settings); !line.empty())
            throw Failure{KALVAR_ERR_OPTION, line};
        s->synthesizer = std::make_unique<Synthesizer>(s->settings);
        *synth = s.release();
        return KALVAR_OK;
    });
    copyReason(why, reason, reason_size);
    return status;
}

int kalvar_synth_line(kalvar_synth* synth, uint32_t rate, int format, uint32_t seed, const void** samples,
                      size_t* count) {
    if (synth == nullptr) return KALVAR_ERR_ARGUMENT;
    return guarded(synth->why, [&]() -> int {
        if (samples == nullptr || count == nullptr) throw Failure{KALVAR_ERR_ARGUMENT, "samples or count is null"};
        *samples = nullptr;
        *count = 0;
        checkFormat(format);
        if (rate < 1000 || rate > 192000)
            throw Failure{KALVAR_ERR_RATE, "rate " + std::to_string(rate) + " Hz: expected 1000..192000 Hz"};
        synth->synthesizer->random.seed(seed);
        LineSignal line;
        synth->synthesizer->synthesizeLine(line);
        if (const std::string failed =
                lineAsPcm(line.value, line.rate, rate, lineCodingOf(synth->settings), false, synth->pcm);
            !failed.empty())
            throw Failure{KALVAR_ERR_SYNTHESIS, failed};
        if (format == KALVAR_INT16) {
            *samples = synth->pcm.data();
            *count = synth->pcm.size();
        } else {
            synth->floats.resize(synth->pcm.size());
            for (std::size_t k = 0; k < synth->pcm.size(); ++k)
                synth->floats[k] = static_cast<float>(synth->pcm[k]) / 32768.0f;
            *samples = synth->floats.data();
            *count = synth->floats.size();
        }
        return KALVAR_OK;
    });
}

int kalvar_synth_bits(kalvar_synth* synth, int format, uint32_t seed, const void** samples, size_t* count,
                      uint32_t* rate) {
    if (synth == nullptr) return KALVAR_ERR_ARGUMENT;
    return guarded(synth->why, [&]() -> int {
        if (samples == nullptr || count == nullptr) throw Failure{KALVAR_ERR_ARGUMENT, "samples or count is null"};
        *samples = nullptr;
        *count = 0;
        checkFormat(format);
        if (!synth->array) synth->array = std::make_unique<SampleArray>();
        SampleArray& array = *synth->array;
        array.clear();
        synth->synthesizer->random.seed(seed);
        synth->synthesizer->synthesizeAnswer(array);
        const std::size_t n = array.count();
        const std::uint16_t mask = synth->settings.activeBitMask;
        synth->pcm.resize(n);
        synth->floats.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const bool one = sampleIsOne(array.sample(k + 1), mask);
            synth->pcm[k] = one ? 1 : 0;
            synth->floats[k] = one ? 1.0f : 0.0f;
        }
        if (format == KALVAR_INT16) {
            *samples = synth->pcm.data();
        } else {
            *samples = synth->floats.data();
        }
        *count = n;
        if (rate != nullptr) *rate = synth->settings.sampleRate;
        return KALVAR_OK;
    });
}

const char* kalvar_synth_reason(const kalvar_synth* synth) { return synth == nullptr ? "" : synth->why.c_str(); }

void kalvar_synth_close(kalvar_synth* synth) { delete synth; }

} // extern "C"
