// The receiver object the programs and the library share: its answers are those of the receiver
// behind it, field for field, with the options it was given.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/settings_fields.h"
#include "processing/receiver_by_options.h"
#include "signal/line_coding.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

std::vector<ReceivedAnswer> received(ReceiverByOptions& rx, auto feed) {
    std::vector<ReceivedAnswer> found;
    const ReceiverByOptions::AnswerSink sink = [&](const ReceivedAnswer& a) { found.push_back(a); };
    feed(rx, sink);
    rx.finish(sink);
    return found;
}

void expectSame(const ReceivedAnswer& a, const ReceivedAnswer& b) {
    EXPECT_EQ(a.startSeconds, b.startSeconds);
    EXPECT_EQ(a.endSeconds, b.endSeconds);
    EXPECT_EQ(a.receiver, b.receiver);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.category, b.category);
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.packets, b.packets);
    EXPECT_EQ(a.complete, b.complete);
    EXPECT_EQ(a.consistent, b.consistent);
    EXPECT_EQ(a.wholePackets, b.wholePackets);
    EXPECT_EQ(a.packetsAgreed, b.packetsAgreed);
    EXPECT_EQ(std::isnan(a.levelDb), std::isnan(b.levelDb));
    if (!std::isnan(a.levelDb)) {
        EXPECT_EQ(a.levelDb, b.levelDb);
        EXPECT_EQ(a.snrDb, b.snrDb);
    }
}

TEST(ReceiverByOptions, Receiver5GivesTheLinearReceiversAnswerWithItsOptions) {
    Settings s;
    resetSettings(s);
    Synthesizer synth(s);
    synth.random.seed(5);
    LineSignal line;
    synth.synthesizeLine(line);
    std::vector<std::int16_t> pcm;
    ASSERT_EQ(lineAsPcm(line.value, line.rate, 8000, LineCoding::linear, false, pcm), "");

    LinearReceiver direct(8000);
    std::vector<LinearAnswer> expected;
    direct.feed(std::span<const std::int16_t>(pcm), [&](const LinearAnswer& a) { expected.push_back(a); });
    direct.finish([&](const LinearAnswer& a) { expected.push_back(a); });
    ASSERT_EQ(expected.size(), 1u);

    ReceiverByOptions rx(8000, std::vector<std::string>{});
    const auto found = received(rx, [&](ReceiverByOptions& r, const ReceiverByOptions::AnswerSink& sink) {
        r.feed(std::span<const std::int16_t>(pcm), sink);
    });
    ASSERT_EQ(found.size(), 1u);
    const LinearAnswer& e = expected[0];
    ReceivedAnswer want;
    want.startSeconds = e.startSeconds;
    want.endSeconds = e.endSeconds;
    want.receiver = 5;
    want.result = e.result;
    want.category = e.category;
    want.number = e.number;
    want.packets = e.packets;
    want.complete = e.complete;
    want.consistent = e.consistent;
    want.wholePackets = e.wholePackets;
    want.packetsAgreed = e.packetsAgreed;
    want.levelDb = e.levelDb;
    want.snrDb = e.snrDb;
    expectSame(found[0], want);
    EXPECT_TRUE(found[0].complete) << found[0].category << " " << found[0].number << " " << found[0].packets;
    EXPECT_EQ(rx.samplesFed(), pcm.size());

    // Its options reach it: a minimum level above the line's leaves nothing to report.
    ReceiverChoice strict;
    strict.line.minimumLevelDb = -3.0;
    ReceiverByOptions quiet(8000, std::move(strict));
    EXPECT_TRUE(received(quiet, [&](ReceiverByOptions& r, const ReceiverByOptions::AnswerSink& sink) {
                    r.feed(std::span<const std::int16_t>(pcm), sink);
                }).empty());
}

TEST(ReceiverByOptions, ReceiversOneToFourGiveTheStreamReceiversAnswersOfTheOnesAskedFor) {
    Settings s;
    EXPECT_EQ(settingsFromAssignments({"algorithm3On=1"}, s), "");
    auto block = std::make_unique<SampleArray>();
    Synthesizer synth(s);
    synth.random.seed(7);
    synth.synthesizeAnswer(*block);
    std::vector<std::uint8_t> bits(block->data() + kFirstSampleOffset,
                                   block->data() + kFirstSampleOffset + block->count());
    bits.resize(bits.size() + s.sampleRate / 2, 0);

    StreamReceiver direct(s);
    std::vector<StreamAnswer> expected;
    direct.feed(bits, [&](const StreamAnswer& a) { expected.push_back(a); });
    direct.finish([&](const StreamAnswer& a) { expected.push_back(a); });
    ASSERT_GE(expected.size(), 2u) << "receivers 1 and 3 both answer";

    const auto feedBits = [&](ReceiverByOptions& r, const ReceiverByOptions::AnswerSink& sink) {
        r.feedBits(bits, sink);
    };
    // 0: every receiver the settings switch on, as scan and listen read; 3 by options: only its own.
    struct Case {
        ReceiverByOptions* rx;
        int only;
    };
    ReceiverChoice all;
    all.receiver = 0;
    all.settings = s;
    ReceiverByOptions every(s.sampleRate, std::move(all));
    ReceiverByOptions three(s.sampleRate, std::vector<std::string>{"receiver=3"});
    for (const Case& c : {Case{&every, 0}, Case{&three, 3}}) {
        SCOPED_TRACE(c.only);
        const auto found = received(*c.rx, feedBits);
        std::vector<ReceivedAnswer> want;
        for (const StreamAnswer& e : expected) {
            if (c.only != 0 && e.algorithm != c.only) continue;
            ReceivedAnswer w;
            w.startSeconds = e.startSeconds;
            w.endSeconds = e.endSeconds;
            w.receiver = e.algorithm;
            w.result = e.result;
            w.category = e.category;
            w.number = e.number;
            w.packets = e.packets;
            w.complete = e.complete;
            w.consistent = e.consistent;
            w.wholePackets = e.wholePackets;
            w.packetsAgreed = e.packetsAgreed;
            want.push_back(w);
        }
        ASSERT_EQ(found.size(), want.size());
        for (std::size_t k = 0; k < found.size(); ++k) expectSame(found[k], want[k]);
    }
}

} // namespace
} // namespace kalvar
