/*
 * Turns a list of options into one receiver and passes its answers to the caller in a common form.
 * The options are parsed first, then the rate is checked, and the constructor builds exactly one
 * of linear_ and stream_. The later calls branch on which of the two exists. Answers pass through
 * receivedOf before they reach the caller's sink, and those of the stream receiver are filtered by
 * number first.
 */
#include "processing/receiver_by_options.h"

#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/settings_fields.h"

namespace kalvar {

namespace {

ReceivedAnswer receivedOf(const LinearAnswer& a) {
    ReceivedAnswer out;
    out.startSeconds = a.startSeconds;
    out.endSeconds = a.endSeconds;
    out.receiver = 5;
    out.result = a.result;
    out.category = a.category;
    out.number = a.number;
    out.packets = a.packets;
    out.complete = a.complete;
    out.consistent = a.consistent;
    out.wholePackets = a.wholePackets;
    out.packetsAgreed = a.packetsAgreed;
    out.levelDb = a.levelDb;
    out.snrDb = a.snrDb;
    return out;
}

// levelDb and snrDb are not set here, so they keep the NaN they start with.
ReceivedAnswer receivedOf(const StreamAnswer& a) {
    ReceivedAnswer out;
    out.startSeconds = a.startSeconds;
    out.endSeconds = a.endSeconds;
    out.receiver = a.algorithm;
    out.result = a.result;
    out.category = a.category;
    out.number = a.number;
    out.packets = a.packets;
    out.complete = a.complete;
    out.consistent = a.consistent;
    out.wholePackets = a.wholePackets;
    out.packetsAgreed = a.packetsAgreed;
    return out;
}

// The choice by options, with the rate the library's receivers read.
ReceiverChoice checkedChoice(double rate, const std::vector<std::string>& options) {
    // Made before the rate check because the refusal names the receiver; a bad option is therefore
    // refused ahead of a bad rate.
    ReceiverChoice choice = receiverChoice(options);
    // Written as a negated range so that a NaN rate is refused too; 4000 and 1e6 themselves pass.
    if (!(rate >= 4000 && rate <= 1e6))
        throw ReceiverRefusal{ReceiverRefusal::Kind::rate, "rate " + std::to_string(rate) + " Hz: receiver " +
                                                               std::to_string(choice.receiver) +
                                                               " reads 4000 Hz and up"};
    return choice;
}

} // namespace

bool takeOption(std::vector<std::string>& list, std::string_view name, std::string& value) {
    bool found = false;
    for (auto it = list.begin(); it != list.end();) {
        // The character after the name must be "=", so "receivers=3" does not match "receiver". An
        // empty value, as in "receiver=", does match.
        if (it->size() > name.size() && it->compare(0, name.size(), name) == 0 && (*it)[name.size()] == '=') {
            value = it->substr(name.size() + 1);
            found = true;
            // Each match is erased, not just the one that counts, so no duplicate is left for the
            // settings parser. Erasing yields the next position, hence no increment here.
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

Settings settingsByOptions(const std::vector<std::string>& options) {
    Settings settings;
    if (const std::string refusal = settingsFromAssignments(options, settings); !refusal.empty())
        throw ReceiverRefusal{ReceiverRefusal::Kind::option, refusal};
    // Set after the assignments, so no option can turn sound or stepping back on.
    settings.soundOn = false;
    settings.performByStep = false;
    return settings;
}

// Takes the list by value, since it removes and appends entries. For example, "receiver=3" is
// taken out, gives the number 3 and appends "algorithm3On=1".
ReceiverChoice receiverChoice(std::vector<std::string> options) {
    ReceiverChoice choice;
    std::string receiver;
    if (takeOption(options, "receiver", receiver)) {
        if (receiver.size() != 1 || receiver[0] < '1' || receiver[0] > '5')
            throw ReceiverRefusal{ReceiverRefusal::Kind::option, "receiver=" + receiver + ": expected 1..5"};
        choice.receiver = receiver[0] - '0';
    }
    // The receiver asked for runs, whatever the fields switch on.
    if (choice.receiver != 5) options.push_back("algorithm" + receiver + "On=1");
    choice.settings = settingsByOptions(options);
    return choice;
}

ReceiverByOptions::ReceiverByOptions(double rate, ReceiverChoice choice) : choice_(std::move(choice)) {
    if (choice_.receiver == 5) {
        linear_ = std::make_unique<LinearReceiver>(rate, choice_.line);
    } else {
        // An exact comparison: the samples are not resampled, so the two rates have to be equal.
        if (rate != choice_.settings.sampleRate)
            throw ReceiverRefusal{ReceiverRefusal::Kind::rate,
                                  "rate " + std::to_string(rate) + " Hz: receivers 1..4 read the " +
                                      "comparator's bits at the signal's rate, sampleRate=" +
                                      std::to_string(choice_.settings.sampleRate)};
        stream_ = std::make_unique<StreamReceiver>(choice_.settings);
    }
}

ReceiverByOptions::ReceiverByOptions(double rate, const std::vector<std::string>& options)
    : ReceiverByOptions(rate, checkedChoice(rate, options)) {}

ReceiverByOptions::~ReceiverByOptions() = default;

// The returned function holds a reference to sink, so it may be used only while the caller's sink
// lives, here within one feed or finish call. With receiver 2 chosen, answers of 1, 3 and 4 are
// dropped; with 0 all pass.
StreamReceiver::AnswerSink ReceiverByOptions::streamSink(const AnswerSink& sink) const {
    const int wanted = choice_.receiver;
    return [&sink, wanted](const StreamAnswer& a) {
        if (wanted == 0 || a.algorithm == wanted) sink(receivedOf(a));
    };
}

template <typename T>
void ReceiverByOptions::feedAsBits(std::span<const T> samples, const AnswerSink& sink) {
    // The buffer is kept between chunks to reuse its storage; the loop overwrites every element.
    bits_.resize(samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
        bool one = false;
        if constexpr (std::is_same_v<T, float>) {
            // Strictly above: exactly 0.5 gives a zero, and so does NaN.
            one = samples[k] > 0.5f;
        } else {
            one = samples[k] > 0;
        }
        bits_[k] = one ? 0xFF : 0x00;
    }
    stream_->feed(bits_, streamSink(sink));
}

void ReceiverByOptions::feed(std::span<const float> samples, const AnswerSink& sink) {
    if (linear_) {
        linear_->feed(samples, [&sink](const LinearAnswer& a) { sink(receivedOf(a)); });
    } else {
        feedAsBits(samples, sink);
    }
    // Counted after the receiver returns, so a sink called during this feed sees samplesFed
    // without the current chunk.
    samples_ += samples.size();
}

void ReceiverByOptions::feed(std::span<const std::int16_t> samples, const AnswerSink& sink) {
    if (linear_) {
        linear_->feed(samples, [&sink](const LinearAnswer& a) { sink(receivedOf(a)); });
    } else {
        feedAsBits(samples, sink);
    }
    samples_ += samples.size();
}

void ReceiverByOptions::feedBits(std::span<const std::uint8_t> bits, const AnswerSink& sink) {
    // Thrown before anything is fed or counted, so the object's state stays as it was.
    if (!stream_) throw std::logic_error("receiver 5 reads the line's samples, not the comparator's bits");
    stream_->feed(bits, streamSink(sink));
    samples_ += bits.size();
}

void ReceiverByOptions::finish(const AnswerSink& sink) {
    if (linear_) {
        linear_->finish([&sink](const LinearAnswer& a) { sink(receivedOf(a)); });
    } else {
        stream_->finish(streamSink(sink));
    }
}

void ReceiverByOptions::restart() {
    if (linear_) {
        linear_->restart();
    } else {
        // The stream receiver is given the settings of the original choice again, so the new
        // stream runs under the same options.
        stream_->restart(choice_.settings);
    }
    samples_ = 0;
}

} // namespace kalvar
