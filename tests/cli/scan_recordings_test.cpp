// kalvar-cli scan on recordings made by another tone generator (sox), not by our synthesis:
// answers at known offsets in minutes of silence, noise and exchange tone, at the rates of
// telephone and audio equipment. Every answer is found with its start within one window, and
// nothing else is found.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../storage/scratch_folder.h"
#include "program_run.h"

namespace kalvar {
namespace {

using testing::Finished;

constexpr std::array<int, 13> kLow{0, 700, 700, 900, 700, 900, 1100, 700, 900, 1100, 1300, 1100, 1300};
constexpr std::array<int, 13> kHigh{0, 900, 1100, 1100, 1300, 1300, 1300, 1500, 1500, 1500, 1500, 1700, 1700};
constexpr int kS = 11, kR = 12;

struct Answer {
    int category;
    std::string number;
};

// The answer as an exchange sends it: twice "S", the category and the digits from the last to the
// first, a digit equal to the one after it sent as "R" (unless that one is itself an "R").
std::vector<int> combinationsOf(const Answer& a) {
    std::vector<int> packet{a.category};
    for (auto d = a.number.rbegin(); d != a.number.rend(); ++d) packet.push_back(*d == '0' ? 10 : *d - '0');
    std::vector<int> sent = packet;
    for (int k = 6; k >= 0; --k) {
        const auto i = static_cast<std::size_t>(k);
        if (packet[i] == packet[i + 1] && sent[i + 1] != kR) sent[i] = kR;
    }
    std::vector<int> all;
    for (int p = 0; p < 2; ++p) {
        all.push_back(kS);
        all.insert(all.end(), sent.begin(), sent.end());
    }
    return all;
}

class ScanRecordings : public testing::ScratchFolder, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        if (!testing::onPath("sox")) GTEST_SKIP() << "sox is not installed";
    }
    void TearDown() override {
        std::filesystem::remove(folder_.string() + ".out");
        std::filesystem::remove(folder_.string() + ".err");
        ScratchFolder::TearDown();
    }
    Finished run(const std::string& program, std::vector<std::string> args) {
        return testing::runProgram(program, std::move(args), folder_.string() + ".out", folder_.string() + ".err");
    }
    void sox(std::vector<std::string> args) {
        const Finished r = run("sox", std::move(args));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string rate() const { return std::to_string(GetParam()); }

    // One stretch of line: its file name, made with sox.
    std::string piece(const std::string& name, std::vector<std::string> synth) {
        // -R: the noise is the same on every run, so that a failure can be repeated.
        std::vector<std::string> args{"-R", "-n", "-r", rate(), "-b", "16", "-c", "1", name};
        args.insert(args.end(), synth.begin(), synth.end());
        sox(args);
        return name;
    }
    // The answer's combinations, 40 ms each, two tones of equal level, joined.
    std::string answer(const std::string& name, const Answer& a) {
        std::vector<std::string> parts;
        int k = 0;
        for (const int c : combinationsOf(a)) {
            const std::string part = name + "-" + std::to_string(k++) + ".wav";
            piece(part, {"synth", "0.04", "sine", std::to_string(kLow[static_cast<std::size_t>(c)]), "synth", "0.04",
                         "sine", "mix", std::to_string(kHigh[static_cast<std::size_t>(c)]), "vol", "0.5"});
            parts.push_back(part);
        }
        parts.push_back(name);
        sox(parts);
        return name;
    }
};

TEST_P(ScanRecordings, EveryAnswerIsFoundAtItsOffsetAndNothingElse) {
    const std::vector<Answer> answers{{3, "2369168"}, {7, "5012347"}, {1, "9988776"}, {10, "4400123"}};
    const std::string a0 = answer("a0.wav", answers[0]);
    const std::string a1 = answer("a1.wav", answers[1]);
    const std::string a2 = answer("a2.wav", answers[2]);
    const std::string a3 = answer("a3.wav", answers[3]);
    // The last answer under white noise 26 dB below it.
    const std::string hiss = piece("hiss.wav", {"synth", "0.72", "whitenoise", "vol", "0.025"});
    sox({"-R", "-m", a3, hiss, "a3-noisy.wav"});

    const std::string silence = piece("silence.wav", {"trim", "0", "30"});
    const std::string noise = piece("noise.wav", {"synth", "30", "whitenoise", "vol", "0.05"});
    const std::string tone = piece("tone.wav", {"synth", "30", "sine", "425", "vol", "0.3"});
    const std::string pink = piece("pink.wav", {"synth", "20", "pinknoise", "vol", "0.05"});
    const std::string tail = piece("tail.wav", {"trim", "0", "10"});
    sox({"-R", silence, a0, noise, a1, tone, a2, pink, "a3-noisy.wav", tail, "line.wav"});
    const double answerSeconds = 18 * 0.04;
    const std::vector<double> starts{30.0, 60.0 + answerSeconds, 90.0 + 2 * answerSeconds, 110.0 + 3 * answerSeconds};

    const Finished r = run(KALVAR_CLI_PATH, {"scan", "line.wav", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> found;
    std::stringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) found.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(found.size(), answers.size()) << r.out;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i]["number"], answers[i].number);
        EXPECT_EQ(found[i]["category"], answers[i].category == 10 ? "0" : std::to_string(answers[i].category));
        EXPECT_EQ(found[i]["complete"], true);
        EXPECT_EQ(found[i]["consistent"], true);
        EXPECT_LE(std::fabs(found[i]["start"].get<double>() - starts[i]), 0.0101) << "within one window";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ScanRecordings, ::testing::Values(8000, 44100, 48000),
                         [](const ::testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "Hz"; });

} // namespace
} // namespace kalvar
