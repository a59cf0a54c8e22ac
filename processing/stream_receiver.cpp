#include "processing/stream_receiver.h"

#include <algorithm>
#include <cmath>

#include "processing/window_estimator.h"

namespace kalvar {

StreamReceiver::StreamReceiver(const Settings& settings, StreamOptions options)
    : settings_(settings), options_(options), window_(std::make_unique<SampleArray>()), receiver_(settings_),
      builder_(std::make_unique<Receiver>(settings_)) {
    restart(settings);
}

void StreamReceiver::restart(const Settings& settings) {
    settings_ = settings;
    pending_.clear();
    samplesFed_ = 0;
    windows_ = 0;
    stretches_ = {};
    lastGated_ = {};
    receiver_.forgetEarlierWindows();
    windowLength_ = std::max<std::uint16_t>(1, settings_.windowLength);
    rate_ = settings_.sampleRate > 0 ? settings_.sampleRate : 1.0;
    // Every window is the whole signal of the scratch block: its samples 1 .. windowLength.
    settings_.sampleCount = windowLength_;
    settings_.windowOffset = 0;
    settings_.showFrequencyDiagram = false;
    settings_.performByStep = false;
    window_->setCount(windowLength_);
    window_->setRate(settings_.sampleRate);
    receiver_.windowLogEnabled = false;
    builder_->windowLogEnabled = false;
    offset_ = settings.windowOffset;
    skip_ = offset_;
    const double windowSeconds = windowLength_ / rate_;
    pauseWindows_ = static_cast<unsigned>(std::max(1.0, std::ceil(options_.pauseSeconds / windowSeconds - 1e-9)));
    longestWindows_ = static_cast<std::size_t>(std::max(1.0, std::ceil(options_.longestAnswerSeconds / windowSeconds)));
    pending_.reserve(windowLength_);
}

StreamReceiver::~StreamReceiver() = default;

double StreamReceiver::secondsFed() const { return static_cast<double>(samplesFed_) / rate_; }

double StreamReceiver::windowStartSeconds(std::uint64_t window) const {
    return (static_cast<double>(offset_) + static_cast<double>(window) * windowLength_) / rate_;
}

void StreamReceiver::feed(std::span<const std::uint8_t> samples, const AnswerSink& sink) {
    std::size_t at = 0;
    samplesFed_ += samples.size();
    if (skip_ > 0) {
        const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, samples.size()));
        skip_ -= skipped;
        at = skipped;
    }
    while (at < samples.size()) {
        const std::size_t take = std::min<std::size_t>(windowLength_ - pending_.size(), samples.size() - at);
        if (pending_.empty() && take == windowLength_) {
            // A whole window straight from the caller's buffer.
            std::copy_n(samples.data() + at, take, window_->data() + kFirstSampleOffset);
        } else {
            pending_.insert(pending_.end(), samples.data() + at, samples.data() + at + take);
            if (pending_.size() < windowLength_) break;
            std::copy(pending_.begin(), pending_.end(), window_->data() + kFirstSampleOffset);
            pending_.clear();
        }
        at += take;
        processWindow(sink);
    }
}

std::uint8_t StreamReceiver::gatedDecision(int algorithm) const {
    const std::uint8_t decision = receiver_.decideCombination(algorithm);
    if (decision == 0) return 0;
    const unsigned stride = settings_.estimateSamples == 0 ? 1u : settings_.estimateSamples;
    const double used = std::ceil(static_cast<double>(windowLength_) / stride);
    const double gate = options_.minimumStrength[static_cast<std::size_t>(algorithm)];
    return receiverRules(algorithm).carries(receiver_.oscillatorValues, used, gate) ? decision : 0;
}

void StreamReceiver::processWindow(const AnswerSink& sink) {
    const std::uint64_t window = windows_++;
    for (int a = 1; a <= kAlgorithmCount; ++a) {
        if (!algorithmOn(a, settings_)) continue;
        receiver_.estimateOscillators(kFirstSampleOffset, a, *window_);
        receiver_.windowDone(a);
        const std::uint8_t gated = gatedDecision(a);
        lastGated_[static_cast<std::size_t>(a)] = gated;
        Stretch& st = stretches_[static_cast<std::size_t>(a)];
        if (gated != 0) {
            if (!st.open) {
                st.open = true;
                st.firstWindow = window;
                st.decisions.clear();
            }
            // The windows since the last carrying one were quiet.
            st.decisions.resize(static_cast<std::size_t>(window - st.firstWindow), 0);
            st.decisions.push_back(gated);
            st.lastCarrying = window;
            if (st.decisions.size() >= longestWindows_) closeStretch(a, sink);
        } else if (st.open && window - st.lastCarrying >= pauseWindows_) {
            closeStretch(a, sink);
        }
    }
}

void StreamReceiver::closeStretch(int algorithm, const AnswerSink& sink) {
    Stretch& st = stretches_[static_cast<std::size_t>(algorithm)];
    if (!st.open) return;
    st.open = false;
    Receiver& b = *builder_;
    const auto a = static_cast<std::size_t>(algorithm);
    b.construction[a] = Construction{};
    std::uint16_t windowByte = 0;
    for (const std::uint8_t d : st.decisions) b.recordGivenDecision(algorithm, d, ++windowByte);
    b.filterRuns(algorithm);
    b.clearConstructionRows(algorithm);
    b.constructPacket(algorithm);
    const Construction& c = b.construction[a];

    const std::vector<Packet> packets = packetsAfterEachS(c);
    if (packets.empty() || static_cast<int>(c.filteredCount) < 1 + options_.minimumRuns) return;

    // The answer's place: from the first to the last run of a combination that passed the filter,
    // so that a stray window of noise next to the answer does not move its start or its end.
    std::size_t first = 0, last = st.decisions.size();
    bool seen = false;
    const std::size_t filter = std::max<std::size_t>(1, settings_.constructFilter);
    for (std::size_t i = 0; i < st.decisions.size();) {
        std::size_t j = i;
        while (j < st.decisions.size() && st.decisions[j] == st.decisions[i]) ++j;
        if (st.decisions[i] != 0 && j - i >= filter) {
            if (!seen) first = i;
            seen = true;
            last = j;
        }
        i = j;
    }
    if (!seen) last = st.decisions.size();

    StreamAnswer answer;
    answer.firstWindow = st.firstWindow + first;
    answer.lastWindow = st.firstWindow + last - 1;
    answer.startSeconds = windowStartSeconds(answer.firstWindow);
    answer.endSeconds = windowStartSeconds(answer.lastWindow + 1);
    answer.algorithm = algorithm;
    answer.result = c.result;
    answer.category = b.readCategory(algorithm);
    answer.number = b.readNumber(algorithm);
    answer.packets = static_cast<int>(packets.size());
    const PacketAgreement agreement = packetAgreement(c);
    answer.wholePackets = agreement.wholePackets;
    answer.packetsAgreed = agreement.packetsAgreed;
    answer.complete = resultComplete(c);
    answer.consistent = agreement.consistent;
    if (sink) sink(answer);
}

void StreamReceiver::finish(const AnswerSink& sink) {
    for (int a = 1; a <= kAlgorithmCount; ++a) closeStretch(a, sink);
}

} // namespace kalvar
