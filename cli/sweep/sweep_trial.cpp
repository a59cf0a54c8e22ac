/*
 * Makes one simulated answer per trial, has the receivers read it and adds their results to
 * integer tallies. The seeds come from base seed, point and trial alone, so a trial gives the same
 * signal whichever worker or shard runs it. runTrial leads: it fills the settings, then
 * synthesizes the line for the receivers of the line, then synthesizes the answer again from the
 * same seed for the algorithms, serially or as a stream. All steps share the Workbench, so
 * settings must be complete before a synthesis, and the generator is seeded just before each one.
 */
#include "cli/sweep/sweep_trial.h"

#include <stdexcept>

#include "processing/linear_receiver.h"
#include "processing/reference/spandsp_receiver.h"
#include "signal/line_coding.h"
#include "processing/construction.h"
#include "signal/line_model.h"
#include "processing/receiver.h"
#include "signal/mf_code.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"

namespace kalvar::cli {

// The finaliser of splitmix64: every input bit reaches every output bit.
std::uint64_t mixBits(std::uint64_t z) {
    // The added constant keeps an input of 0 from coming out as 0. Each step can be undone modulo
    // 2^64 (the multipliers are odd), so different inputs never give the same output.
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

Packet sentWithRepeats(const Packet& packet) {
    Packet sent = packet;
    // Runs from the end because each choice depends on whether the place after it already went out
    // as "R". Three equal digits 5 5 5 in the last places become 5 R 5: place 6 turns into "R",
    // and place 5 then stays a digit.
    for (int k = 6; k >= 0; --k) {
        const auto i = static_cast<std::size_t>(k);
        if (packet[i] == packet[i + 1] && sent[i + 1] != kCombinationRepeat) sent[i] = kCombinationRepeat;
    }
    return sent;
}

void AlgorithmTally::add(const AlgorithmTally& other) {
    trials += other.trials;
    packetsRead += other.packetsRead;
    falseSure += other.falseSure;
    partial += other.partial;
    digitErrors += other.digitErrors;
    digits += other.digits;
    // A count added to AlgorithmTally has to be summed in this method too, or it is lost when
    // tallies are joined.
    for (int r = 0; r < kCombinationValues; ++r) {
        for (int c = 0; c < kCombinationValues; ++c) confusion[r][c] += other.confusion[r][c];
    }
}

TrialSeeds trialSeeds(std::uint32_t baseSeed, std::uint32_t point, std::uint32_t trial) {
    // Mixing between the two XORs keeps point and trial apart: with a plain XOR, point 1 trial 0
    // and point 0 trial 1 would share a key. Under one base seed and point, different trials
    // always get different keys.
    const std::uint64_t key = mixBits(mixBits(mixBits(baseSeed) ^ point) ^ trial);
    // The constants 1 to 4 split the key into separate seeds, so drawing more from one never
    // shifts another. Changing a constant changes every simulated trial.
    return {static_cast<std::uint32_t>(mixBits(key ^ 1) >> 32), mixBits(key ^ 2), mixBits(key ^ 3), mixBits(key ^ 4)};
}

Arrival arrivalOf(std::uint64_t seed, std::uint16_t windowLength) {
    Arrival a;
    // A window length of 0 would divide by zero below; taken as 1, it gives a delay of 0.
    const std::uint32_t window = windowLength > 0 ? windowLength : 1;
    // The delay uses the low 32 bits and the fraction the top 24, so they share none. With a
    // window of 160, low bits of 1000 give a delay of 40 samples.
    a.delaySamples = static_cast<std::uint16_t>((seed & 0xFFFFFFFFULL) % window);
    // 24 bits, so that the float holds the fraction exactly and it stays below 1.
    a.fraction = static_cast<float>(static_cast<double>(seed >> 40) / 16777216.0);
    return a;
}

void applyArrival(const Arrival& arrival, bool line, Settings& s) {
    // Adds to the start already set, so a second call on the same settings delays the answer
    // twice. The sum is narrowed to 16 bits and must stay within 32767.
    s.answerStartSample = static_cast<std::int16_t>(s.answerStartSample + arrival.delaySamples);
    if (line) s.lineDelayFraction = arrival.fraction;
}

RandomAnswer randomAnswer(std::uint64_t seed) {
    std::uint64_t state = seed;
    RandomAnswer a;
    for (std::uint8_t& c : a.packet) {
        state += 0x9E3779B97F4A7C15ULL;
        // The remainder 0..9 is moved to 1..10, where 10 stands for the digit 0; the value 0 is
        // kept for an undecided place.
        c = static_cast<std::uint8_t>(1 + mixBits(state) % 10);
    }
    a.sent = sentWithRepeats(a.packet);
    return a;
}

std::string answerStructureOfNumber(const std::string& category, const std::string& number, std::string& text) {
    const auto digit = [](char c) -> std::uint8_t { return c == '0' ? 10 : static_cast<std::uint8_t>(c - '0'); };
    const auto isDigits = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (category.size() != 1 || !isDigits(category)) return "--category " + category + ": expected one digit 0..9";
    if (number.size() != 7 || !isDigits(number)) return "--number " + number + ": expected seven digits";
    RandomAnswer a;
    a.packet[0] = digit(category[0]);
    // For number 2369168, place 1 takes number[6] = 8 and place 7 takes number[0] = 2.
    for (std::size_t k = 1; k <= 7; ++k) a.packet[k] = digit(number[7 - k]); // the last digit first
    a.sent = sentWithRepeats(a.packet);
    // Reached only after both checks, so a refused category or number leaves the caller's text as
    // it was.
    text.clear();
    for (int packet = 0; packet < 2; ++packet) {
        if (!text.empty()) text += ',';
        text += std::to_string(kCombinationSeparator);
        for (const std::uint8_t c : a.sent) text += ',' + std::to_string(c);
    }
    return {};
}

void putAnswer(const RandomAnswer& answer, Settings& s) {
    s.answerCombinations.fill(0);
    // Entries start at place 1 and place 0 stays 0. Two packets of "S" and eight combinations
    // leave k at 19, so the count is 18.
    std::size_t k = 1;
    for (int packet = 0; packet < 2; ++packet) {
        s.answerCombinations[k++] = kCombinationSeparator;
        for (std::uint8_t c : answer.sent) s.answerCombinations[k++] = c;
    }
    s.answerCombinationCount = static_cast<std::uint8_t>(k - 1);
}

std::uint8_t sentInWindow(const SynthesisState& synthesis, std::uint32_t firstSample, std::uint16_t windowLength) {
    const std::int64_t middle = static_cast<std::int64_t>(firstSample) + windowLength / 2;
    for (int i = 0; i < synthesis.spanCount; ++i) {
        const SynthesisSpan& span = synthesis.spans[static_cast<std::size_t>(i)];
        // A span covers samples start + 1 to start + count, because window samples count from 1.
        // With start 100 and count 50, samples 101..150 belong to it; a window of 160 from sample
        // 41 has its middle at 121 and so matches.
        if (middle > span.start && middle <= static_cast<std::int64_t>(span.start) + span.count)
            return span.combination;
    }
    return 0;
}

namespace {

// A trial of a stream's answers (the stream receiver's or receiver 5's): read when one is
// complete, consistent and the sent packet; false-sure when one is complete and consistent with
// another; partial when one is not both. The digits are compared with the first (none: every
// place is wrong).
template <class Answer>
void tallyAnswers(const std::vector<Answer>& answers, const Packet& sent, AlgorithmTally& t) {
    // These are flags, not counts: two right answers in a trial still add one packet read, and an
    // extra wrong or incomplete answer can set the other flags beside it.
    bool read = false, falseSure = false, partial = false;
    for (const Answer& answer : answers) {
        const bool sure = answer.complete && answer.consistent;
        read = read || (sure && answer.result == sent);
        falseSure = falseSure || (sure && answer.result != sent);
        partial = partial || !sure;
    }
    std::uint64_t wrong = 8;
    if (!answers.empty()) {
        wrong = 0;
        for (std::size_t k = 0; k < 8; ++k) wrong += answers.front().result[k] != sent[k] ? 1 : 0;
    }
    t.trials += 1;
    t.digits += 8;
    t.digitErrors += wrong;
    t.packetsRead += read ? 1 : 0;
    t.falseSure += falseSure ? 1 : 0;
    t.partial += partial ? 1 : 0;
}

// The trial's answer through the stream receiver: the samples of the block as one stream.
void streamTrial(const Workbench& set, StreamReceiver& stream, const Packet& sent, TrialTally& tally) {
    const Settings& settings = set.settings;
    stream.restart(settings);
    // Indexed by algorithm number, which starts at 1, hence the extra place.
    std::array<std::vector<StreamAnswer>, kAlgorithmCount + 1> found;
    const auto sink = [&found](const StreamAnswer& a) { found[static_cast<std::size_t>(a.algorithm)].push_back(a); };
    const SampleArray& array = set.sampleArray;
    const std::uint16_t length = settings.windowLength;
    std::uint32_t at = 0;
    const std::uint32_t count = array.count();
    while (at < count) {
        // Window by window, so that each window's gated decision can be set against what was sent.
        const std::uint32_t n = std::min<std::uint32_t>(length, count - at);
        const std::uint64_t before = stream.windowsDone();
        stream.feed(std::span<const std::uint8_t>(array.data() + kFirstSampleOffset + at, n), sink);
        at += n;
        // A piece that completes no window leaves the earlier decisions in place, and counting
        // them again would enter one window twice.
        if (stream.windowsDone() > before) {
            // With offset 0, length 160 and three windows done, the newest starts at sample 0 + 2
            // * 160 + 1 = 321.
            const auto firstSample =
                static_cast<std::uint32_t>(settings.windowOffset + (stream.windowsDone() - 1) * length + 1);
            const std::uint8_t truth = sentInWindow(set.synthesizer.synthesis, firstSample, length);
            for (int a = 1; a <= kAlgorithmCount; ++a) {
                if (!algorithmOn(a, settings)) continue;
                const std::uint8_t decided = stream.lastGatedDecisions()[static_cast<std::size_t>(a)];
                // A decision outside the table counts as undecided, which keeps the column index
                // in range.
                tally[algorithmSlot(a)].confusion[truth][decided < kCombinationValues ? decided : 0] += 1;
            }
        }
    }
    // Finishing can still hand over answers, so the tallies wait until after it.
    stream.finish(sink);
    for (int a = 1; a <= kAlgorithmCount; ++a) {
        if (!algorithmOn(a, settings)) continue;
        AlgorithmTally& t = tally[algorithmSlot(a)];
        tallyAnswers(found[static_cast<std::size_t>(a)], sent, t);
    }
}

} // namespace

bool spandspSure(const std::vector<std::uint8_t>& combinations, Packet& packet) {
    if (combinations.size() != 18) return false;
    std::array<Packet, 2> packets{};
    for (std::size_t p = 0; p < 2; ++p) {
        if (combinations[9 * p] != kCombinationSeparator) return false;
        for (std::size_t j = 0; j < 8; ++j) packets[p][j] = combinations[9 * p + 1 + j];
        // Two equal combinations side by side were never sent: equal neighbours go out as "R".
        for (std::size_t j = 0; j + 1 < 8; ++j) {
            if (packets[p][j] == packets[p][j + 1]) return false;
        }
        // Neighbouring "R"s were refused above, so each "R" has a plain value after it. One in the
        // last place has none, stays "R" and fails the digit check below.
        for (int k = 6; k >= 0; --k) {
            const auto i = static_cast<std::size_t>(k);
            if (packets[p][i] == kCombinationRepeat) packets[p][i] = packets[p][i + 1];
        }
        for (const std::uint8_t c : packets[p]) {
            if (c < 1 || c > 10) return false;
        }
    }
    if (packets[0] != packets[1]) return false;
    // Written only on success; every refusal leaves the caller's packet untouched.
    packet = packets[0];
    return true;
}

std::string lineAt8kHz(Workbench& set, std::uint32_t synthesisSeed, std::vector<std::int16_t>& pcm) {
    Synthesizer& synthesizer = set.synthesizer;
    synthesizer.random.seed(synthesisSeed);
    LineSignal line;
    synthesizer.synthesizeLine(line);
    return lineAsPcm(line.value, line.rate, kDefaultLineRate, lineCodingOf(set.settings), true, pcm);
}

namespace {

// The trial's line at `rate` and at 8 kHz (`at8kHz` empty when nobody reads it there): one
// synthesis, converted once for each.
std::string linesOf(Workbench& set, std::uint32_t synthesisSeed, std::uint32_t rate, bool want8kHz,
                    std::vector<std::int16_t>& atRate, std::vector<std::int16_t>& at8kHz) {
    Synthesizer& synthesizer = set.synthesizer;
    // Seeded once for both rates, so the two receivers get the same deviations and noise.
    synthesizer.random.seed(synthesisSeed);
    LineSignal line;
    synthesizer.synthesizeLine(line);
    const LineCoding coding = lineCodingOf(set.settings);
    if (want8kHz) {
        if (std::string failed = lineAsPcm(line.value, line.rate, kDefaultLineRate, coding, true, at8kHz);
            !failed.empty())
            return failed;
    }
    if (rate == kDefaultLineRate && want8kHz) {
        atRate = at8kHz;
        return {};
    }
    return lineAsPcm(line.value, line.rate, rate, coding, true, atRate);
}

} // namespace

std::string runSpandspTrial(Workbench& set, std::uint32_t synthesisSeed, const Packet& sent, AlgorithmTally& tally) {
    std::vector<std::int16_t> pcm;
    // The arrival is not applied here: the settings must already hold it. runTrial does not come
    // this way; it makes the line itself and calls spandspTrialOn.
    if (std::string failed = lineAt8kHz(set, synthesisSeed, pcm); !failed.empty())
        return "spandsp's line at 8 kHz: " + failed;
    return spandspTrialOn(pcm, set.settings, sent, tally);
}

std::string spandspTrialOn(std::span<const std::int16_t> pcm, const Settings& settings, const Packet& sent,
                           AlgorithmTally& tally) {
    const std::optional<std::vector<std::uint8_t>> read = spandspCombinations(pcm);
    if (!read) return "this build has no spandsp";
    // Worked out from the settings, so these must still hold the answer the line was made from.
    const std::vector<std::uint8_t> expected = expectedCombinations(settings);

    // The first packet it read: the eight combinations after its first "S", each "R" the value
    // of the one after it.
    Packet packet{};
    for (std::size_t k = 0; k < read->size(); ++k) {
        if ((*read)[k] != kCombinationSeparator) continue;
        // Places past the end of the reading stay 0, which matches no digit and so counts as
        // wrong.
        for (std::size_t j = 0; j < 8 && k + 1 + j < read->size(); ++j) packet[j] = (*read)[k + 1 + j];
        break;
    }
    for (int k = 6; k >= 0; --k) {
        const auto i = static_cast<std::size_t>(k);
        if (packet[i] == kCombinationRepeat) packet[i] = packet[i + 1];
    }
    std::uint64_t wrong = 0;
    for (std::size_t k = 0; k < 8; ++k) wrong += packet[k] != sent[k] ? 1 : 0;
    tally.trials += 1;
    tally.digits += 8;
    tally.digitErrors += wrong;
    // Stricter than the digit count: if only the first of two packets was read, and rightly, there
    // are 0 digit errors, yet the trial is not read and counts as partial.
    tally.packetsRead += *read == expected ? 1 : 0;
    Packet agreed{};
    const bool sure = spandspSure(*read, agreed);
    tally.falseSure += sure && agreed != sent ? 1 : 0;
    // Reading nothing at all is neither partial nor false-sure; it shows only as digit errors.
    tally.partial += !sure && !read->empty() ? 1 : 0;
    return {};
}

void linearTrialOn(std::span<const std::int16_t> pcm, double rate, const Packet& sent, AlgorithmTally& tally) {
    // A new receiver for each trial, so nothing carries over from the last one.
    LinearReceiver rx(rate);
    std::vector<LinearAnswer> answers;
    const auto sink = [&answers](const LinearAnswer& a) { answers.push_back(a); };
    rx.feed(pcm, sink);
    rx.finish(sink);
    tallyAnswers(answers, sent, tally);
}

void runTrial(Workbench& set, const SweepPlan& plan, std::uint32_t point, std::uint32_t trial, std::uint32_t baseSeed,
              TrialTally& tally, StreamReceiver* stream) {
    const SweepPoint& p = plan.points[point];
    const TrialSeeds seeds = trialSeeds(baseSeed, point, trial);
    Settings& settings = set.settings;
    SampleArray& sampleArray = set.sampleArray;
    Receiver& receiver = set.receiver;
    // Copied afresh for each trial, since the random answer and the arrival below change the
    // settings in place.
    settings = p.settings;
    Packet sent = p.sent;
    if (plan.randomNumbers) {
        const RandomAnswer answer = randomAnswer(seeds.numbers);
        // Table and packet are replaced together and before any synthesis; otherwise the signal
        // would carry one number and be judged against another.
        putAnswer(answer, settings);
        sent = answer.packet;
    }
    const Arrival arrival = arrivalOf(seeds.arrival, settings.windowLength);
    // A background under the answer puts every trial on the line.
    set.synthesizer.under = {plan.under, plan.underLevelDb, seeds.under};
    const bool lineModel = lineModelInUse(settings) || plan.under != nullptr;
    if (plan.spandsp || plan.linear) {
        // The receivers of the line always read the line: it is sampled anywhere even where the
        // algorithms' signal is the comparator's alone. Both read the same line.
        const Settings kept = settings;
        if (!plan.aligned) applyArrival(arrival, true, settings);
        std::vector<std::int16_t> pcm, pcm8kHz;
        // Without receiver 5 the rate is 8 kHz, and linesOf then converts the line just once.
        const std::uint32_t rate = plan.linear ? plan.lineRate : kDefaultLineRate;
        std::string failed = linesOf(set, seeds.synthesis, rate, plan.spandsp, pcm, pcm8kHz);
        if (!failed.empty())
            failed =
                (plan.spandsp ? "spandsp's line at 8 kHz: " : "the line at " + std::to_string(rate) + " Hz: ") + failed;
        if (failed.empty() && plan.spandsp) failed = spandspTrialOn(pcm8kHz, settings, sent, tally[kSpandspTally]);
        if (failed.empty() && plan.linear) linearTrialOn(pcm, rate, sent, tally[kLinearTally]);
        // Put back before the arrival is applied again for the algorithms, which would otherwise
        // get the delay twice. It also comes before the throw, so a failed trial leaves the
        // settings without the arrival.
        settings = kept;
        // Both possible failures come before any tally is changed, so a trial that throws has
        // added nothing.
        if (!failed.empty()) throw std::runtime_error(failed);
    }
    if (!plan.algorithms) return;
    if (!plan.aligned) applyArrival(arrival, lineModel, settings);
    // The same seed as for the line; without it the draws would go on from where the line's
    // synthesis stopped.
    set.synthesizer.random.seed(seeds.synthesis);
    set.synthesizer.synthesizeAnswer(sampleArray);
    // As the program shows a new answer before processing it: the header becomes the signal's.
    showSignalViewHeadless(sampleArray, settings);
    // With no stream receiver passed in, a stream plan falls through to the serial run.
    if (plan.stream && stream != nullptr) {
        streamTrial(set, *stream, sent, tally);
        return;
    }
    // The confusion counts below are taken from this log.
    receiver.windowLogEnabled = true;
    receiver.serialRun(sampleArray);

    const std::uint16_t length = settings.windowLength;
    for (const WindowEstimate& e : receiver.windowLog) {
        const std::uint8_t truth = sentInWindow(set.synthesizer.synthesis, sampleNumberAt(e.start), length);
        const std::uint8_t decided = e.decision < kCombinationValues ? e.decision : 0;
        tally[algorithmSlot(e.algorithm)].confusion[truth][decided] += 1;
    }
    for (int a = 1; a <= kAlgorithmCount; ++a) {
        if (!algorithmOn(a, settings)) continue;
        AlgorithmTally& t = tally[algorithmSlot(a)];
        const Construction& c = receiver.construction[static_cast<std::size_t>(a)];
        const auto& result = c.result;
        std::uint64_t wrong = 0;
        bool decided = false;
        for (std::size_t k = 0; k < 8; ++k) {
            wrong += result[k] != sent[k] ? 1 : 0;
            decided = decided || result[k] != 0;
        }
        const bool sure = resultComplete(c) && resultConsistent(c);
        t.trials += 1;
        t.digits += 8;
        t.digitErrors += wrong;
        // Here a packet is read when all eight places are right, even if the result is not
        // complete and consistent, so one trial can count as both read and partial. A complete,
        // consistent result with one wrong digit adds 1 digit error and 1 false-sure.
        t.packetsRead += wrong == 0 ? 1 : 0;
        t.falseSure += sure && wrong != 0 ? 1 : 0;
        t.partial += decided && !sure ? 1 : 0;
    }
}

} // namespace kalvar::cli
