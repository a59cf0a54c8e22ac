#include "processing/stream_receiver.h"

#include <algorithm>
#include <cmath>

#include "processing/window_estimator.h"
#include "signal/mf_code.h"

namespace kalvar {

StreamReceiver::StreamReceiver(const Settings& settings, StreamOptions options)
    : settings_(settings), options_(options), window_(std::make_unique<SampleArray>()), receiver_(settings_),
      builder_(std::make_unique<Receiver>(settings_)) {
    restart(settings);
}

void StreamReceiver::restart(const Settings& settings) {
    settings_ = settings;
    held_.clear();
    if (options_.secondPhase) {
        // The same stream half a window later: its first window starts that much after ours.
        Settings later = settings;
        const unsigned half = std::max<unsigned>(1, settings.windowLength) / 2;
        later.windowOffset = static_cast<std::uint16_t>(std::min<unsigned>(0xFFFF, settings.windowOffset + half));
        if (half == 0) {
            later_.reset();
        } else if (later_) {
            later_->restart(later);
        } else {
            StreamOptions single = options_;
            single.secondPhase = false;
            later_ = std::make_unique<StreamReceiver>(later, single);
        }
    }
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
    lookBackWindows_ =
        static_cast<std::size_t>(std::max(0.0, std::ceil(options_.lookBackSeconds / windowSeconds - 1e-9)));
    for (Stretch& st : stretches_) st.recent.assign(lookBackWindows_, 0);
    longestWindows_ = static_cast<std::size_t>(std::max(1.0, std::ceil(options_.longestAnswerSeconds / windowSeconds)));
    pending_.reserve(windowLength_);
}

StreamReceiver::~StreamReceiver() = default;

double StreamReceiver::secondsFed() const { return static_cast<double>(samplesFed_) / rate_; }

double StreamReceiver::windowStartSeconds(std::uint64_t window) const {
    // With offset 80, length 160 and rate 8000, window 3 starts at (80 + 480) / 8000 = 0.07 s.
    return (static_cast<double>(offset_) + static_cast<double>(window) * windowLength_) / rate_;
}

void StreamReceiver::feed(std::span<const std::uint8_t> samples, const AnswerSink& sink) {
    if (!later_) {
        feedPhase(samples, sink);
        return;
    }
    const AnswerSink first = [this](const StreamAnswer& a) { hold(a, 0); };
    const AnswerSink second = [this](const StreamAnswer& a) { hold(a, 1); };
    // Half a window at a time, so that the two phases go through the stream side by side.
    const std::size_t piece = std::max<std::size_t>(1, windowLength_ / 2);
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const auto part = samples.subspan(at, std::min(piece, samples.size() - at));
        feedPhase(part, first);
        later_->feedPhase(part, second);
        release(sink, false);
    }
}

namespace {

// How well an answer was read: complete and consistent, complete, neither.
int standing(const StreamAnswer& a) { return a.complete ? (a.consistent ? 2 : 1) : 0; }

// Whether `candidate` was read better than `held`; of two read alike, the one of phase 0.
bool readBetter(const StreamAnswer& candidate, const StreamAnswer& held) {
    if (standing(candidate) != standing(held)) return standing(candidate) > standing(held);
    if (candidate.packetsAgreed != held.packetsAgreed) return candidate.packetsAgreed > held.packetsAgreed;
    return candidate.phase < held.phase;
}

} // namespace

void StreamReceiver::hold(const StreamAnswer& answer, int phase) {
    StreamAnswer a = answer;
    a.phase = phase;
    for (StreamAnswer& h : held_) {
        if (h.algorithm != a.algorithm || h.phase == a.phase) continue;
        if (h.startSeconds < a.endSeconds && a.startSeconds < h.endSeconds) {
            if (readBetter(a, h)) h = a;
            return;
        }
    }
    held_.push_back(a);
}

bool StreamReceiver::passed(int algorithm, double seconds) const {
    // An answer starts at most the look-back before the window that opened its stretch, and a
    // stretch that is open may still give one.
    const double margin = std::max(options_.pauseSeconds, options_.lookBackSeconds) + windowLength_ / rate_;
    if (windowStartSeconds(windows_) < seconds + margin) return false;
    const Stretch& st = stretches_[static_cast<std::size_t>(algorithm)];
    return !st.open || windowStartSeconds(st.firstWindow) >= seconds;
}

void StreamReceiver::release(const AnswerSink& sink, bool all) {
    while (!held_.empty()) {
        const StreamAnswer& a = held_.front();
        if (!all && !(a.phase == 0 ? later_->passed(a.algorithm, a.endSeconds) : passed(a.algorithm, a.endSeconds)))
            break;
        const StreamAnswer out = a;
        held_.pop_front();
        if (sink) sink(out);
    }
}

void StreamReceiver::feedPhase(std::span<const std::uint8_t> samples, const AnswerSink& sink) {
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

bool StreamReceiver::carries(int algorithm) const {
    const unsigned stride = settings_.estimateSamples == 0 ? 1u : settings_.estimateSamples;
    const double used = std::ceil(static_cast<double>(windowLength_) / stride);
    const double gate = options_.minimumStrength[static_cast<std::size_t>(algorithm)];
    return receiverRules(algorithm).carries(receiver_.oscillatorValues, used, gate);
}

void StreamReceiver::processWindow(const AnswerSink& sink) {
    const std::uint64_t window = windows_++;
    for (int a = 1; a <= kAlgorithmCount; ++a) {
        if (!algorithmOn(a, settings_)) continue;
        receiver_.estimateOscillators(kFirstSampleOffset, a, *window_);
        receiver_.windowDone(a);
        const std::uint8_t decision = receiver_.decideCombination(a);
        const bool carrying = decision != 0 && carries(a);
        lastGated_[static_cast<std::size_t>(a)] = carrying ? decision : 0;
        Stretch& st = stretches_[static_cast<std::size_t>(a)];
        if (!st.open) {
            if (!carrying) {
                // Kept for the look-back of a stretch that may open soon.
                if (lookBackWindows_ > 0) {
                    st.recent[(st.recentAt + st.recentCount) % lookBackWindows_] = decision;
                    if (st.recentCount < lookBackWindows_) ++st.recentCount;
                    else st.recentAt = (st.recentAt + 1) % lookBackWindows_;
                }
                continue;
            }
            // The windows just before the first carrying one that decided its combination too (its
            // first windows, too weak to carry). The look-back holds none of the last stretch's.
            std::size_t back = 0;
            while (back < st.recentCount &&
                   st.recent[(st.recentAt + st.recentCount - 1 - back) % lookBackWindows_] == decision)
                ++back;
            st.open = true;
            st.firstWindow = window - back;
            st.decisions.assign(back, decision);
            st.carried.assign(back, false);
            st.recentAt = 0;
            st.recentCount = 0;
        }
        st.decisions.push_back(decision);
        st.carried.push_back(carrying);
        if (carrying) st.lastCarrying = window;
        if (st.decisions.size() >= longestWindows_ || window - st.lastCarrying >= pauseWindows_) closeStretch(a, sink);
    }
}

void StreamReceiver::closeStretch(int algorithm, const AnswerSink& sink) {
    Stretch& st = stretches_[static_cast<std::size_t>(algorithm)];
    if (!st.open) return;
    st.open = false;
    // The windows after the last carrying one: only those that still decided its combination
    // (its last windows) belong to the answer, not the quiet ones of the pause.
    std::size_t end = static_cast<std::size_t>(st.lastCarrying - st.firstWindow) + 1;
    while (end < st.decisions.size() && st.decisions[end] == st.decisions[end - 1]) ++end;
    st.decisions.resize(end);
    st.carried.resize(end);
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
    if (packets.empty()) return;

    // The runs that stand for the answer: a combination at least "Filter" windows long, as many
    // of them carrying. Noise, or a tone between the grid's, makes runs that pass the filter now
    // and then, but seldom ones that carried again and again. An answer is reported when an "S"
    // that stands is followed by `minimumRuns` runs that stand, with no other run between them
    // (no pause, no run that did not carry) and no two alike side by side (no exchange sends
    // that; a voice's or a modem's tone held across a split run does): the start of a packet.
    // Its place is from the start of its first standing "S" to the end of its last standing run.
    std::vector<Run>& runs = runs_;
    runs.clear();
    const std::size_t filter = std::max<std::size_t>(1, settings_.constructFilter);
    for (std::size_t i = 0; i < st.decisions.size();) {
        std::size_t j = i, carried = 0;
        for (; j < st.decisions.size() && st.decisions[j] == st.decisions[i]; ++j) carried += st.carried[j] ? 1 : 0;
        if (j - i >= filter) runs.push_back({st.decisions[i], i, j, st.decisions[i] != 0 && carried >= filter});
        i = j;
    }
    bool opens = false;
    std::size_t first = 0, last = 0;
    bool sFound = false;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (!runs[r].stands) continue;
        last = runs[r].end;
        if (runs[r].combination != kCombinationSeparator) continue;
        if (!sFound) first = runs[r].begin;
        sFound = true;
        std::size_t k = 1;
        while (k <= static_cast<std::size_t>(options_.minimumRuns) && r + k < runs.size() && runs[r + k].stands &&
               runs[r + k].combination != runs[r + k - 1].combination)
            ++k;
        opens = opens || k > static_cast<std::size_t>(options_.minimumRuns);
    }
    if (!opens) return;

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
    if (!later_) {
        for (int a = 1; a <= kAlgorithmCount; ++a) closeStretch(a, sink);
        return;
    }
    const AnswerSink first = [this](const StreamAnswer& a) { hold(a, 0); };
    const AnswerSink second = [this](const StreamAnswer& a) { hold(a, 1); };
    for (int a = 1; a <= kAlgorithmCount; ++a) {
        closeStretch(a, first);
        later_->closeStretch(a, second);
    }
    release(sink, true);
}

} // namespace kalvar
