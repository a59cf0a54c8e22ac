// The receiver over a stream: answers found at their time in streams longer than the block,
// whatever the pieces the stream comes in, and noise never taken for an answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/answer_structure.h"
#include "base/settings_fields.h"
#include "processing/stream_receiver.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

// The sink holds a pointer to this object, so the object must stay in place and alive for as long
// as the sink is used.
struct Found {
    std::vector<StreamAnswer> answers;
    StreamReceiver::AnswerSink sink() {
        return [this](const StreamAnswer& a) { answers.push_back(a); };
    }
};

Settings settingsOf(const std::vector<std::string>& assignments) {
    Settings s;
    // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value. After
    // a failure the settings are still returned and the test goes on with them.
    EXPECT_EQ(settingsFromAssignments(assignments, s), "");
    return s;
}

// The samples of an answer synthesized with the settings and seed, without the header.
std::vector<std::uint8_t> answerSamples(const Settings& settings, std::uint32_t seed) {
    // Synthesis works on a copy, so nothing it writes into the settings reaches the caller.
    Settings s = settings;
    auto block = std::make_unique<SampleArray>();
    Synthesizer synth(s);
    synth.random.seed(seed);
    synth.synthesizeAnswer(*block);
    return {block->data() + kFirstSampleOffset, block->data() + kFirstSampleOffset + block->count()};
}

// A fractional sample count is cut off, not rounded.
std::vector<std::uint8_t> silence(double seconds, const Settings& s) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(seconds * s.sampleRate), 0);
}

// Feeds the stream in pieces of `piece` samples.
std::vector<StreamAnswer> scan(const Settings& s, const std::vector<std::uint8_t>& stream, std::size_t piece) {
    StreamReceiver rx(s);
    Found found;
    // The last piece may be shorter than the others. The piece size must not be 0, or the loop
    // would never advance.
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t n = std::min(piece, stream.size() - at);
        rx.feed(std::span<const std::uint8_t>(stream.data() + at, n), found.sink());
    }
    // Called once after the last piece and with the same sink, so answers reported only at the end
    // of the stream join the list behind the earlier ones.
    rx.finish(found.sink());
    return found.answers;
}

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

TEST(StreamReceiver, FindsTheAnswerAtItsTimeInAStreamLongerThanTheBlock) {
    const Settings s = settingsOf({"estimateBasis=3"});
    std::vector<std::uint8_t> stream = silence(3.0, s);
    append(stream, answerSamples(s, 11));
    append(stream, silence(4.0, s));
    ASSERT_GT(stream.size(), static_cast<std::size_t>(kMaxSamples) * 2);

    const std::vector<StreamAnswer> answers = scan(s, stream, 4096);
    ASSERT_EQ(answers.size(), 2u) << "one answer per algorithm switched on";
    for (const StreamAnswer& a : answers) {
        SCOPED_TRACE(a.algorithm);
        EXPECT_EQ(a.category, "3");
        EXPECT_EQ(a.number, "2369168");
        EXPECT_TRUE(a.complete);
        EXPECT_EQ(a.packets, 2);
        // The default answer's second packet lacks its last digit: one whole packet, so not
        // consistent.
        EXPECT_EQ(a.wholePackets, 1);
        EXPECT_EQ(a.packetsAgreed, 1);
        EXPECT_FALSE(a.consistent);
        // The answer's first combination starts at sample answerStartSample + 1 of its block.
        const double start = 3.0 + s.answerStartSample / static_cast<double>(s.sampleRate);
        EXPECT_NEAR(a.startSeconds, start, 0.010);
        EXPECT_NEAR(a.endSeconds, start + 14 * 0.04, 0.010);
    }
}

TEST(StreamReceiver, ThePiecesTheStreamComesInChangeNothing) {
    const Settings s =
        settingsOf({"estimateBasis=3", "algorithm3On=1", "deviationMask=36", "devSnrDb=10", "windowOffset=37"});
    std::vector<std::uint8_t> stream = silence(0.5, s);
    append(stream, answerSamples(s, 3));
    append(stream, silence(0.3, s));
    append(stream, answerSamples(s, 4));
    const std::vector<StreamAnswer> whole = scan(s, stream, stream.size());
    ASSERT_GE(whole.size(), 4u) << "two answers for each of algorithms 1 and 2 at least";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{150}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        const std::vector<StreamAnswer> pieces = scan(s, stream, piece);
        ASSERT_EQ(pieces.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(pieces[i].algorithm, whole[i].algorithm);
            EXPECT_EQ(pieces[i].firstWindow, whole[i].firstWindow);
            EXPECT_EQ(pieces[i].lastWindow, whole[i].lastWindow);
            EXPECT_EQ(pieces[i].result, whole[i].result);
            EXPECT_EQ(pieces[i].complete, whole[i].complete);
            EXPECT_EQ(pieces[i].consistent, whole[i].consistent);
        }
    }
}

TEST(StreamReceiver, AnswersSeparatedByAPauseAreReportedApartAndInOrder) {
    Settings s = settingsOf({});
    std::vector<std::uint8_t> stream = answerSamples(s, 1);
    // Changes the settings only after the first answer's samples were made, so the stream holds
    // two different numbers. After category 4 come 12, 4, 2, 5, 1, 7, 9; 12 takes the value of the
    // 4 after it, and read backwards this gives 9715244.
    ASSERT_TRUE(applyAnswerStructure("11,4,12,4,2,5,1,7,9,11,4,12,4,2,5,1,7,9", s));
    append(stream, answerSamples(s, 2));
    const std::vector<StreamAnswer> answers = scan(s, stream, 1000);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].number, "2369168");
    EXPECT_EQ(answers[1].category, "4");
    EXPECT_EQ(answers[1].number, "9715244") << "R stands for the digit after it";
    EXPECT_LT(answers[0].endSeconds, answers[1].startSeconds);
    // The first answer fills a block of 13800 samples, so the second block starts there and its
    // first combination answerStartSample later.
    EXPECT_NEAR(answers[1].startSeconds, (13800.0 + s.answerStartSample) / s.sampleRate, 0.010);
}

TEST(StreamReceiver, AnAnswerCutShortIsIncompleteAndDisagreeingPacketsInconsistent) {
    Settings s = settingsOf({});
    ASSERT_TRUE(applyAnswerStructure("11,3,8,6,1", s));
    std::vector<StreamAnswer> answers = scan(s, answerSamples(s, 1), 512);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].complete);
    EXPECT_FALSE(answers[0].consistent) << "no whole packet";
    EXPECT_EQ(answers[0].wholePackets, 0);

    ASSERT_TRUE(applyAnswerStructure("11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3,2", s));
    answers = scan(s, answerSamples(s, 1), 512);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].complete);
    EXPECT_TRUE(answers[0].consistent) << "two whole packets that agree";
    EXPECT_EQ(answers[0].packetsAgreed, 2);

    ASSERT_TRUE(applyAnswerStructure("11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3,4", s));
    answers = scan(s, answerSamples(s, 1), 512);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].complete);
    EXPECT_FALSE(answers[0].consistent) << "the last digit differs between the packets";
    EXPECT_EQ(answers[0].wholePackets, 2);
    EXPECT_EQ(answers[0].packetsAgreed, 1);
}

TEST(StreamReceiver, ReadsAGappedAnswerWhosePausesFallAcrossTwoWindows) {
    // 60 ms combinations with 10 ms pauses, 5 ms off the window grid: every pause half fills two
    // windows, which are too weak to carry, yet each still decides one of its neighbours.
    for (const char* late : {"answerStartSample=300", "answerStartSample=375", "answerStartSample=345"}) {
        SCOPED_TRACE(late);
        Settings s = settingsOf({"answerInterval=0.06", "lineGapMs=10", "signalInterval=2.2", late, "algorithm4On=1"});
        ASSERT_TRUE(applyAnswerStructure("11,4,12,4,2,5,1,7,9,11,4,12,4,2,5,1,7,9", s));
        const std::vector<StreamAnswer> answers = scan(s, answerSamples(s, 5), 4096);
        ASSERT_EQ(answers.size(), 2u) << "one answer for each of algorithms 1 and 4";
        for (const StreamAnswer& a : answers) {
            SCOPED_TRACE(a.algorithm);
            EXPECT_EQ(a.category, "4");
            EXPECT_EQ(a.number, "9715244");
            EXPECT_TRUE(a.complete);
            EXPECT_TRUE(a.consistent);
            EXPECT_EQ(a.packets, 2);
        }
    }
}

TEST(StreamReceiver, TheSecondPhaseReadsAnOffGridAnswerTheFirstMisreads) {
    // A gapped answer through MP3 off the window grid: on the first grid a pause and a coded
    // combination's ragged edges share windows and a packet is lost, on the grid half a window
    // later both packets come through. Both phases read the answer: it is reported once. On
    // the grid the first phase reads it better (through MP3) or both alike (no codec), and the
    // first phase's answer is reported as it always was.
    struct Case {
        const char* codec;
        int answerStartSample;
        const char* firstPhaseNumber; // what the first grid alone reads
        bool firstPhaseComplete;
        int phase; // whose answer is reported
    };
    for (const Case c : {Case{"lineCodec=0", 300, "9715244", true, 0}, Case{"lineCodec=3", 300, "9715244", true, 0},
                         Case{"lineCodec=3", 385, "9714524", true, 1}, Case{"lineCodec=3", 405, "S152444", false, 1}}) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.answerStartSample));
        Settings s = settingsOf({"answerInterval=0.06", "lineGapMs=10", "signalInterval=2.2", c.codec,
                                 "answerStartSample=" + std::to_string(c.answerStartSample)});
        ASSERT_TRUE(applyAnswerStructure("11,4,12,4,2,5,1,7,9,11,4,12,4,2,5,1,7,9", s));
        const std::vector<std::uint8_t> samples = answerSamples(s, 5);
        StreamOptions firstOnly;
        firstOnly.secondPhase = false;
        StreamReceiver first(s, firstOnly);
        Found alone;
        first.feed(samples, alone.sink());
        first.finish(alone.sink());
        ASSERT_EQ(alone.answers.size(), 1u);
        EXPECT_EQ(alone.answers[0].number, c.firstPhaseNumber);
        EXPECT_EQ(alone.answers[0].complete, c.firstPhaseComplete);
        EXPECT_EQ(alone.answers[0].consistent, c.phase == 0);

        const std::vector<StreamAnswer> both = scan(s, samples, 4096);
        ASSERT_EQ(both.size(), 1u) << "the two phases' answers are one answer";
        EXPECT_EQ(both[0].category, "4");
        EXPECT_EQ(both[0].number, "9715244");
        EXPECT_TRUE(both[0].complete);
        EXPECT_TRUE(both[0].consistent);
        EXPECT_EQ(both[0].phase, c.phase);
        if (c.phase == 0) {
            EXPECT_EQ(both[0].startSeconds, alone.answers[0].startSeconds);
            EXPECT_EQ(both[0].endSeconds, alone.answers[0].endSeconds);
        }
    }
}

TEST(StreamReceiver, ReadsAFaintAnswerWhoseWindowsOnlyNowAndThenCarry) {
    // At 4 dB S/N the sign fit's windows remove some 40 % of the cost of no fit, seldom the
    // share of a clean combination: the stretch holds them all, as the block does.
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Settings s = settingsOf({"estimateBasis=0", "algorithm4On=1", "deviationMask=36", "devSnrDb=4"});
        ASSERT_TRUE(applyAnswerStructure("11,4,12,4,2,5,1,7,9,11,4,12,4,2,5,1,7,9", s));
        const std::vector<StreamAnswer> answers = scan(s, answerSamples(s, seed), 4096);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].number, "9715244");
        EXPECT_TRUE(answers[0].complete);
        EXPECT_TRUE(answers[0].consistent);
        // The place is the answer's, from its first "S" to the end of its last combination.
        const double start = s.answerStartSample / static_cast<double>(s.sampleRate);
        EXPECT_NEAR(answers[0].startSeconds, start, 0.020);
        EXPECT_NEAR(answers[0].endSeconds, start + 18 * 0.04, 0.020);
    }
}

TEST(StreamReceiver, ReadsAnswersAtTheMostTwistTheyMayHave) {
    // At 6 dB of twist the comparator leaves algorithm 1's weaker tone below its gate in most
    // windows; the stronger tone's share lets them carry, so that the stretch holds the answer.
    for (const char* twist : {"devA1A2Db=6", "devA1A2Db=-6"}) {
        SCOPED_TRACE(twist);
        Settings s = settingsOf({"devAmplitudeOn=1", twist});
        ASSERT_TRUE(applyAnswerStructure("11,4,12,4,2,5,1,7,9,11,4,12,4,2,5,1,7,9", s));
        int read = 0;
        for (std::uint32_t seed = 1; seed <= 8; ++seed) {
            for (const StreamAnswer& a : scan(s, answerSamples(s, seed), 4096))
                read += a.complete && a.consistent && a.number == "9715244" ? 1 : 0;
        }
        EXPECT_GE(read, 2) << "of 8 answers";
    }
}

TEST(StreamReceiver, NoiseAndSilenceAreNoAnswer) {
    // Noise alone through the comparator: an answer of empty combinations over a noise floor.
    Settings noise =
        settingsOf({"estimateBasis=3", "algorithm3On=1", "deviationMask=36", "devSnrDb=-40", "answerStructureText=0"});
    std::vector<std::uint8_t> stream;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) append(stream, answerSamples(noise, seed));
    append(stream, silence(2.0, noise));
    EXPECT_TRUE(scan(noise, stream, 8192).empty());
}

} // namespace
} // namespace kalvar
