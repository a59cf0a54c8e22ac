// One receiver object for every program and the library: receiver 5 (LinearReceiver) on the
// line's own samples at their rate, or receivers 1..4 (StreamReceiver) on the comparator's bits at
// the signal's rate, chosen and set by options by name ("receiver=N" and the settings fields), fed
// in chunks of any size, its answers with every field either receiver gives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "processing/linear_receiver.h"
#include "processing/stream_receiver.h"

namespace kalvar {

// An answer as receiver 5 or one of receivers 1..4 read it.
struct ReceivedAnswer {
    double startSeconds = 0.0; // from the stream's first sample (since the last restart)
    double endSeconds = 0.0;
    int receiver = 5;                     // 1..5
    std::array<std::uint8_t, 8> result{}; // category, then the digits in the order sent
    std::string category;                 // one digit, or "?" where undecided
    std::string number;                   // seven digits, first digit first, "?" where undecided
    int packets = 0;                      // packets begun ("S" read)
    bool complete = false;
    bool consistent = false;
    // Whole packets (eight digits after an "S", "R" resolved) and those equal to the answer.
    int wholePackets = 0;
    int packetsAgreed = 0;
    // Receiver 5 only: the tones' mean level against a full-scale sine and their S/N in dB (NaN
    // from 1..4).
    double levelDb = std::numeric_limits<double>::quiet_NaN();
    double snrDb = std::numeric_limits<double>::quiet_NaN();
};

// What an option refused: the option itself or its value, or the rate for the receiver chosen.
struct ReceiverRefusal {
    enum class Kind : std::uint8_t { option, rate };
    Kind kind;
    std::string reason;
};

// Which receiver, and how it is set.
struct ReceiverChoice {
    // 5: receiver 5 on the line's samples; 1..4: that receiver on the comparator's bits;
    // 0: every receiver 1..4 the settings switch on.
    int receiver = 5;
    Settings settings;  // receivers 1..4: the signal's rate (sampleRate) and everything else
    LinearOptions line; // receiver 5
};

// The option NAME=VALUE taken out of `list`: true and its value, or false when absent (the last
// one given counts).
bool takeOption(std::vector<std::string>& list, std::string_view name, std::string& value);
// The settings "FIELD=VALUE" options make, from the defaults as --set takes them, with sound and
// stepping off. Throws ReceiverRefusal (option).
Settings settingsByOptions(const std::vector<std::string>& options);

// The choice a list of "FIELD=VALUE" options makes: "receiver=N" (1..5, default 5; the last one
// counts) and the settings fields as --set takes them (the one asked for among 1..4 switched on,
// sound and stepping off). Throws ReceiverRefusal (option).
ReceiverChoice receiverChoice(std::vector<std::string> options);

class ReceiverByOptions {
public:
    using AnswerSink = std::function<void(const ReceivedAnswer&)>;

    // A receiver for `rate` samples per second as `choice` makes it; receivers 1..4 read at the
    // settings' sampleRate only. Throws ReceiverRefusal (rate).
    ReceiverByOptions(double rate, ReceiverChoice choice);
    // A receiver by options (receiverChoice), at 4000 Hz up to 1 MHz. Throws ReceiverRefusal.
    ReceiverByOptions(double rate, const std::vector<std::string>& options);
    ~ReceiverByOptions();
    ReceiverByOptions(const ReceiverByOptions&) = delete;
    ReceiverByOptions& operator=(const ReceiverByOptions&) = delete;

    int receiver() const { return choice_.receiver; }
    const ReceiverChoice& choice() const { return choice_; }

    // The next samples of the stream: receiver 5 reads their values (int16 at full scale 32768);
    // receivers 1..4 take a sample above 0.5 (float) or above 0 (int16) as a one.
    void feed(std::span<const float> samples, const AnswerSink& sink);
    void feed(std::span<const std::int16_t> samples, const AnswerSink& sink);
    // The comparator's bits as the stream receiver reads them (receivers 1..4 only).
    void feedBits(std::span<const std::uint8_t> bits, const AnswerSink& sink);
    // The end of the stream: an answer still going on ends here.
    void finish(const AnswerSink& sink);
    // A new stream: its times count from 0 again.
    void restart();
    // Samples fed since the start or the last restart.
    std::uint64_t samplesFed() const { return samples_; }

private:
    template <typename T>
    void feedAsBits(std::span<const T> samples, const AnswerSink& sink);
    StreamReceiver::AnswerSink streamSink(const AnswerSink& sink) const;

    ReceiverChoice choice_;
    std::unique_ptr<LinearReceiver> linear_;
    std::unique_ptr<StreamReceiver> stream_;
    std::vector<std::uint8_t> bits_;
    std::uint64_t samples_ = 0;
};

} // namespace kalvar
