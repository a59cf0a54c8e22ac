// libkalvar's C API: answers read back from the synthesizer in any chunk size, by callback and by
// polling, for receiver 5 on the line and receivers 1..4 on the comparator's bits; refusals with
// their status and reason; streams after a flush; objects on several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kalvar/receiver.h"

namespace {

struct Line {
    std::vector<std::int16_t> pcm;
    std::vector<float> floats;
    std::uint32_t rate = 0;
};

// The answer "2" 2369168 (or what `options` make) as the line carries it at `rate`, both formats.
Line synthesized(std::uint32_t rate, std::vector<const char*> options = {}, std::uint32_t seed = 1) {
    options.push_back(nullptr);
    kalvar_synth* s = nullptr;
    char why[200] = "";
    EXPECT_EQ(kalvar_synth_open(&s, options.data(), why, sizeof why), KALVAR_OK) << why;
    Line line;
    line.rate = rate;
    const void* data = nullptr;
    std::size_t n = 0;
    EXPECT_EQ(kalvar_synth_line(s, rate, KALVAR_INT16, seed, &data, &n), KALVAR_OK) << kalvar_synth_reason(s);
    const auto* p = static_cast<const std::int16_t*>(data);
    line.pcm.assign(p, p + n);
    EXPECT_EQ(kalvar_synth_line(s, rate, KALVAR_FLOAT, seed, &data, &n), KALVAR_OK);
    const auto* f = static_cast<const float*>(data);
    line.floats.assign(f, f + n);
    kalvar_synth_close(s);
    return line;
}

std::string text(const kalvar_answer& a) {
    return std::to_string(a.receiver) + " " + a.category + " " + a.number + " " + std::to_string(a.complete) +
           std::to_string(a.consistent) + " packets " + std::to_string(a.packets) + " agreed " +
           std::to_string(a.packets_agreed) + " " + std::to_string(a.start_seconds) + "-" +
           std::to_string(a.end_seconds);
}

// Every answer of one stream fed in chunks of `chunk` samples (0: all at once), polled.
template <typename T>
std::vector<std::string> scanned(const std::vector<T>& samples, double rate, int format, std::size_t chunk,
                                 std::vector<const char*> options = {}) {
    options.push_back(nullptr);
    kalvar_rx* rx = nullptr;
    char why[200] = "";
    EXPECT_EQ(kalvar_rx_open(&rx, rate, format, options.data(), why, sizeof why), KALVAR_OK) << why;
    if (rx == nullptr) return {};
    const std::size_t step = chunk == 0 ? samples.size() : chunk;
    for (std::size_t at = 0; at < samples.size(); at += step) {
        const std::size_t n = std::min(step, samples.size() - at);
        EXPECT_EQ(kalvar_rx_feed(rx, samples.data() + at, n), KALVAR_OK) << kalvar_rx_reason(rx);
    }
    EXPECT_EQ(kalvar_rx_samples(rx), samples.size());
    EXPECT_EQ(kalvar_rx_flush(rx), KALVAR_OK);
    std::vector<std::string> out;
    kalvar_answer a;
    while (kalvar_rx_next(rx, &a) == KALVAR_OK) out.push_back(text(a));
    EXPECT_EQ(kalvar_rx_pending(rx), 0u);
    kalvar_rx_close(rx);
    return out;
}

TEST(LibReceiver, ReadsTheLineInAnyChunkSizeAndFormatAtAnyRate) {
    for (const std::uint32_t rate : {8000u, 16000u, 44100u}) {
        SCOPED_TRACE(rate);
        const Line line = synthesized(rate, {"category=4", "number=1180045"});
        const std::vector<std::string> whole = scanned(line.pcm, rate, KALVAR_INT16, 0);
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_EQ(whole[0].substr(0, 29), "5 4 1180045 11 packets 2 agre") << whole[0];
        EXPECT_NE(whole[0].find("agreed 2"), std::string::npos) << whole[0];
        for (const std::size_t chunk : {1u, 7u, 160u, 4096u}) {
            EXPECT_EQ(scanned(line.pcm, rate, KALVAR_INT16, chunk), whole) << chunk;
            EXPECT_EQ(scanned(line.floats, rate, KALVAR_FLOAT, chunk), whole) << chunk;
        }
    }
}

TEST(LibReceiver, ReceiversOneToFourReadTheComparatorsBits) {
    kalvar_synth* s = nullptr;
    // Without deviations: each receiver reads a clean answer whole.
    const char* options[] = {"category=7", "number=5550123", "deviationMask=0", nullptr};
    ASSERT_EQ(kalvar_synth_open(&s, options, nullptr, 0), KALVAR_OK);
    const void* data = nullptr;
    std::size_t n = 0;
    std::uint32_t rate = 0;
    ASSERT_EQ(kalvar_synth_bits(s, KALVAR_INT16, 3, &data, &n, &rate), KALVAR_OK);
    const auto* p = static_cast<const std::int16_t*>(data);
    const std::vector<std::int16_t> bits(p, p + n);
    kalvar_synth_close(s);
    ASSERT_EQ(rate, 15000u);
    for (const char* receiver : {"receiver=1", "receiver=2", "receiver=3", "receiver=4"}) {
        const std::vector<std::string> answers = scanned(bits, rate, KALVAR_INT16, 333, {receiver});
        ASSERT_EQ(answers.size(), 1u) << receiver;
        EXPECT_EQ(answers[0].substr(0, 24), std::string(1, receiver[9]) + " 7 5550123 11 packets 2") << answers[0];
        EXPECT_NE(answers[0].find("agreed 2"), std::string::npos) << answers[0];
    }
}

void count(void* user, const kalvar_answer* a) { static_cast<std::vector<std::string>*>(user)->push_back(text(*a)); }

TEST(LibReceiver, CallbackGetsWhatPollingGetsAndAFlushBeginsANewStream) {
    const Line line = synthesized(8000);
    const std::vector<std::string> polled = scanned(line.pcm, 8000, KALVAR_INT16, 160);
    ASSERT_EQ(polled.size(), 1u);
    kalvar_rx* rx = nullptr;
    ASSERT_EQ(kalvar_rx_open(&rx, 8000, KALVAR_INT16, nullptr, nullptr, 0), KALVAR_OK);
    std::vector<std::string> heard;
    ASSERT_EQ(kalvar_rx_set_callback(rx, count, &heard), KALVAR_OK);
    for (int stream = 0; stream < 2; ++stream) {
        ASSERT_EQ(kalvar_rx_feed(rx, line.pcm.data(), line.pcm.size()), KALVAR_OK);
        ASSERT_EQ(kalvar_rx_flush(rx), KALVAR_OK);
        EXPECT_EQ(kalvar_rx_samples(rx), 0u);
    }
    EXPECT_EQ(kalvar_rx_pending(rx), 0u);
    kalvar_rx_close(rx);
    // The second stream's times count from its own first sample again.
    EXPECT_EQ(heard, std::vector<std::string>({polled[0], polled[0]}));
}

TEST(LibReceiver, LevelAndSnrFollowTheLine) {
    const Line clean = synthesized(8000, {"lineLevelDbm0=-20"});
    const Line noisy = synthesized(8000, {"lineLevelDbm0=-20", "devNoiseOn=1", "devSnrDb=10"});
    kalvar_answer a[2];
    for (int k = 0; k < 2; ++k) {
        const Line& line = k == 0 ? clean : noisy;
        kalvar_rx* rx = nullptr;
        ASSERT_EQ(kalvar_rx_open(&rx, 8000, KALVAR_INT16, nullptr, nullptr, 0), KALVAR_OK);
        ASSERT_EQ(kalvar_rx_feed(rx, line.pcm.data(), line.pcm.size()), KALVAR_OK);
        ASSERT_EQ(kalvar_rx_flush(rx), KALVAR_OK);
        ASSERT_EQ(kalvar_rx_next(rx, &a[k]), KALVAR_OK);
        kalvar_answer none;
        EXPECT_EQ(kalvar_rx_next(rx, &none), KALVAR_NO_ANSWER);
        kalvar_rx_close(rx);
    }
    EXPECT_LT(a[0].level_db, -10.0);
    EXPECT_GT(a[0].snr_db, a[1].snr_db + 10.0);
}

TEST(LibReceiver, RefusesWithAStatusAndAReasonAndLeavesNoObject) {
    struct Case {
        double rate;
        int format;
        std::vector<const char*> options;
        int status;
        const char* reasonHas;
    };
    const std::vector<Case> cases = {
        {8000, KALVAR_INT16, {"noSuchField=1"}, KALVAR_ERR_OPTION, "noSuchField"},
        {8000, KALVAR_INT16, {"devSnrDb=loud"}, KALVAR_ERR_OPTION, "devSnrDb"},
        {8000, KALVAR_INT16, {"receiver=6"}, KALVAR_ERR_OPTION, "receiver=6"},
        {3000, KALVAR_INT16, {}, KALVAR_ERR_RATE, "4000"},
        {NAN, KALVAR_FLOAT, {}, KALVAR_ERR_RATE, "rate"},
        {8000, KALVAR_INT16, {"receiver=2"}, KALVAR_ERR_RATE, "sampleRate=15000"},
        {8000, 9, {}, KALVAR_ERR_FORMAT, "format 9"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> options = c.options;
        options.push_back(nullptr);
        kalvar_rx* rx = reinterpret_cast<kalvar_rx*>(&options);
        char why[200] = "unchanged";
        EXPECT_EQ(kalvar_rx_open(&rx, c.rate, c.format, options.data(), why, sizeof why), c.status) << c.reasonHas;
        EXPECT_EQ(rx, nullptr);
        EXPECT_NE(std::string(why).find(c.reasonHas), std::string::npos) << why;
    }
    // A reason cut to its buffer is still terminated.
    kalvar_rx* rx = nullptr;
    const char* bad[] = {"noSuchField=1", nullptr};
    char small[6];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(kalvar_rx_open(&rx, 8000, KALVAR_INT16, bad, small, sizeof small), KALVAR_ERR_OPTION);
    EXPECT_EQ(std::strlen(small), 5u);

    EXPECT_EQ(kalvar_rx_open(nullptr, 8000, KALVAR_INT16, nullptr, nullptr, 0), KALVAR_ERR_ARGUMENT);
    EXPECT_EQ(kalvar_rx_feed(nullptr, nullptr, 1), KALVAR_ERR_ARGUMENT);
    EXPECT_EQ(kalvar_rx_flush(nullptr), KALVAR_ERR_ARGUMENT);
    ASSERT_EQ(kalvar_rx_open(&rx, 8000, KALVAR_INT16, nullptr, nullptr, 0), KALVAR_OK);
    EXPECT_EQ(kalvar_rx_feed(rx, nullptr, 10), KALVAR_ERR_ARGUMENT);
    EXPECT_NE(std::string(kalvar_rx_reason(rx)), "");
    EXPECT_EQ(kalvar_rx_feed(rx, nullptr, 0), KALVAR_OK);
    EXPECT_EQ(std::string(kalvar_rx_reason(rx)), "");
    kalvar_rx_close(rx);
    kalvar_rx_close(nullptr);

    kalvar_synth* s = nullptr;
    const char* half[] = {"number=1234567", nullptr};
    EXPECT_EQ(kalvar_synth_open(&s, half, nullptr, 0), KALVAR_ERR_OPTION);
    const char* shortNumber[] = {"category=1", "number=123", nullptr};
    EXPECT_EQ(kalvar_synth_open(&s, shortNumber, nullptr, 0), KALVAR_ERR_OPTION);
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(kalvar_synth_open(&s, nullptr, nullptr, 0), KALVAR_OK);
    const void* data = nullptr;
    std::size_t n = 0;
    EXPECT_EQ(kalvar_synth_line(s, 500, KALVAR_INT16, 1, &data, &n), KALVAR_ERR_RATE);
    EXPECT_NE(std::string(kalvar_synth_reason(s)).find("500"), std::string::npos);
    kalvar_synth_close(s);

    // Every status has a text of its own.
    std::vector<std::string> texts;
    for (int status = KALVAR_ERR_INTERNAL; status <= KALVAR_NO_ANSWER; ++status)
        texts.emplace_back(kalvar_strerror(status));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = i + 1; j < texts.size(); ++j) EXPECT_NE(texts[i], texts[j]);
    }
    EXPECT_EQ(std::string(kalvar_version()), KALVAR_VERSION_STRING);
    EXPECT_EQ(kalvar_version_number(), KALVAR_VERSION);
}

TEST(LibReceiver, ObjectsOnSeveralThreadsAtOnceReadAsOneAlone) {
    const std::vector<const char*> numbers = {"1111111", "2369168", "9876543", "5050505"};
    std::vector<Line> lines;
    std::vector<std::vector<std::string>> alone;
    for (const char* n : numbers) {
        const std::string option = std::string("number=") + n;
        lines.push_back(synthesized(8000, {"category=3", option.c_str(), "devNoiseOn=1", "devSnrDb=6"}, 11));
        alone.push_back(scanned(lines.back().pcm, 8000, KALVAR_INT16, 160));
    }
    std::vector<std::vector<std::string>> together(numbers.size());
    std::vector<Line> madeTogether(numbers.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        threads.emplace_back([&, k] {
            const std::string option = std::string("number=") + numbers[k];
            for (int round = 0; round < 3; ++round) {
                madeTogether[k] = synthesized(8000, {"category=3", option.c_str(), "devNoiseOn=1", "devSnrDb=6"}, 11);
                together[k] = scanned(madeTogether[k].pcm, 8000, KALVAR_INT16, 160);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        EXPECT_EQ(madeTogether[k].pcm, lines[k].pcm) << numbers[k];
        EXPECT_EQ(together[k], alone[k]) << numbers[k];
        ASSERT_FALSE(alone[k].empty());
        EXPECT_NE(alone[k][0].find(numbers[k]), std::string::npos) << alone[k][0];
    }
}

} // namespace
