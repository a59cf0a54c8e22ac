// sweep --under: a recording or speech laid under every trial's answer on the line, at a level
// against the answer's tones, from a place drawn per trial; its record, its shards and its
// refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../storage/scratch_folder.h"
#include "program_run.h"
#include "cli/sweep/sweep_plan.h"
#include "cli/sweep/sweep_trial.h"
#include "signal/line_background.h"
#include "signal/synthesis.h"
#include "storage/audio_files.h"
#include "storage/recording.h"
#include "workbench/workbench.h"

namespace kalvar::cli {
namespace {

constexpr double kPi = 3.14159265358979323846;

using Outcome = kalvar::testing::Finished;
using kalvar::testing::slurp;

class SweepUnder : public kalvar::testing::ScratchFolder {
protected:
    static Outcome cli(std::vector<std::string> args) {
        return kalvar::testing::runProgram(KALVAR_CLI_PATH, std::move(args), "stdout.txt", "stderr.txt");
    }
    // A WAV of a 1 kHz tone at 16 kHz, 2 s.
    static void writeTone(const std::string& name) {
        std::vector<std::int16_t> pcm(32000);
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<std::int16_t>(
                std::lround(8000.0 * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(i) / 16000.0)));
        ASSERT_TRUE(exportPcm(pcm, 16000, name));
    }
};

// The mean square of the line over the samples where the answer's combinations lie.
double powerOverAnswer(const LineSignal& line, const SynthesisState& synthesis) {
    double sum = 0.0;
    std::size_t n = 0;
    for (int i = 0; i < synthesis.spanCount; ++i) {
        const SynthesisSpan& span = synthesis.spans[static_cast<std::size_t>(i)];
        if (span.combination == 0) continue;
        for (std::int64_t k = span.start; k < span.start + span.count && k < std::ssize(line.value); ++k) {
            sum += line.value[static_cast<std::size_t>(k)] * line.value[static_cast<std::size_t>(k)];
            ++n;
        }
    }
    return sum / static_cast<double>(n);
}

// A tone file under the line at 0, -10 and +6 dB: the line's power over the answer rises by the
// background's share, at every rate and with the line model on or off.
TEST_F(SweepUnder, ARecordedToneRaisesTheLinesPowerByItsLevel) {
    writeTone("tone.wav");
    std::vector<float> samples;
    std::uint32_t rate = 0;
    ASSERT_EQ(readRecording("tone.wav", samples, rate), "");
    ASSERT_EQ(rate, 16000u);
    const auto tone = LineBackground::recording("tone.wav", std::move(samples), rate);
    struct Case {
        std::uint16_t rate;
        bool bandLimit;
    };
    for (const Case c : {Case{15000, false}, Case{8000, true}}) {
        for (double levelDb : {0.0, -10.0, 6.0}) {
            SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(levelDb) + " dB");
            Workbench set;
            set.settings.sampleRate = c.rate;
            set.settings.lineBandLimit = c.bandLimit;
            LineSignal clean, under;
            set.synthesizer.random.seed(5);
            set.synthesizer.synthesizeLine(clean);
            const double answer = powerOverAnswer(clean, set.synthesizer.synthesis);
            set.synthesizer.under = {tone, levelDb, 77};
            set.synthesizer.random.seed(5);
            set.synthesizer.synthesizeLine(under);
            const double ratio = std::pow(10.0, levelDb / 10.0);
            EXPECT_NEAR(powerOverAnswer(under, set.synthesizer.synthesis) / answer, 1.0 + ratio, 0.05 * (1.0 + ratio));
            // The difference is the tone alone, at its level against the answer's.
            LineSignal difference = under;
            for (std::size_t k = 0; k < under.value.size(); ++k) difference.value[k] -= clean.value[k];
            EXPECT_NEAR(powerOverAnswer(difference, set.synthesizer.synthesis) / answer, ratio, 0.05 * ratio);
        }
    }
}

// The place in the background follows the trial's seed alone: a trial run twice gives the same
// signal; the same answer over another place differs; each trial draws its own place.
TEST_F(SweepUnder, ThePlaceRepeatsPerSeedAndDiffersPerTrial) {
    SweepPlan plan;
    ASSERT_EQ(buildPoints(plan, {}), "");
    plan.underSource = "speech";
    ASSERT_EQ(loadUnder(plan), "");
    const auto signalOf = [&plan](std::uint32_t trial) {
        Workbench set;
        TrialTally tally{};
        runTrial(set, plan, 0, trial, 1, tally);
        return std::vector<std::uint8_t>(set.sampleArray.data(), set.sampleArray.data() + kSampleBlockBytes);
    };
    const std::vector<std::uint8_t> withSpeech = signalOf(3);
    EXPECT_EQ(signalOf(3), withSpeech);
    plan.under.reset();
    EXPECT_NE(signalOf(3), withSpeech) << "the speech lies under the answer";

    Workbench set;
    const auto speech = LineBackground::speech();
    const auto lineAt = [&set, &speech](std::uint64_t place) {
        set.synthesizer.under = {speech, 0.0, place};
        set.synthesizer.random.seed(9);
        LineSignal line;
        set.synthesizer.synthesizeLine(line);
        return line.value;
    };
    EXPECT_EQ(lineAt(trialSeeds(1, 0, 3).under), lineAt(trialSeeds(1, 0, 3).under));
    EXPECT_NE(lineAt(trialSeeds(1, 0, 3).under), lineAt(trialSeeds(1, 0, 4).under));
    EXPECT_NE(trialSeeds(1, 0, 3).under, trialSeeds(1, 0, 4).under);
    EXPECT_NE(trialSeeds(1, 0, 3).under, trialSeeds(2, 0, 3).under);
}

// The record names what lay under and at what level; shards of runs with different backgrounds
// do not merge.
TEST_F(SweepUnder, TheRecordNamesTheBackgroundAndShardsOfAnotherDoNotMerge) {
    writeTone("tone.wav");
    const Outcome run = cli({"sweep", "--trials", "3", "--under", "tone.wav:-10", "--json", "run.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json doc = nlohmann::json::parse(slurp("run.json"));
    EXPECT_EQ(doc["under"]["source"], "tone.wav");
    EXPECT_EQ(doc["under"]["levelDb"], -10.0);
    EXPECT_NE(doc["run"]["command"].get<std::string>().find("--under tone.wav:-10"), std::string::npos);
    const Outcome table = cli({"sweep", "--trials", "2", "--under", "speech"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find(", under speech at 0 dB against the answer\n"), std::string::npos) << table.out;

    // Shards of one background merge into the whole run; one of another background is refused.
    const std::vector<std::string> speech0 = {"sweep", "--trials", "4", "--under", "speech:0"};
    std::vector<std::string> whole = speech0;
    whole.insert(whole.end(), {"--csv", "whole.csv"});
    ASSERT_EQ(cli(whole).status, 0);
    const auto shard = [&](std::vector<std::string> args, const std::string& share, const std::string& file) {
        args.insert(args.end(), {"--shard", share, "--shard-file", file});
        const Outcome r = cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    shard(speech0, "0/2", "a0");
    shard(speech0, "1/2", "a1");
    shard({"sweep", "--trials", "4", "--under", "speech:-10"}, "1/2", "b1");
    ASSERT_EQ(cli({"merge", "a0", "a1", "--csv", "merged.csv"}).status, 0);
    EXPECT_EQ(slurp("merged.csv"), slurp("whole.csv"));
    const Outcome merged = cli({"merge", "a0", "b1"});
    EXPECT_NE(merged.status, 0);
    EXPECT_NE(merged.err.find("--under speech:"), std::string::npos) << merged.err;
}

TEST_F(SweepUnder, BadBackgroundsAndLevelsExitTwoWithOneLine) {
    writeTone("tone.wav");
    writeBytes("text.wav", {'n', 'o', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
    // A WAV header whose data chunk holds nothing.
    writeBytes("empty.wav",
               {'R', 'I', 'F',  'F',  36, 0, 0,    0,    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0, 1, 0,
                1,   0,   0x40, 0x1F, 0,  0, 0x80, 0x3E, 0,   0,   2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0});
    ASSERT_TRUE(exportPcm(std::vector<std::int16_t>(800, 0), 8000, "silent.wav"));
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--under", "no-such.wav"}, "cannot read no-such.wav"},
        {{"--under", "text.wav:0"}, "cannot read text.wav"},
        {{"--under", "empty.wav"}, "holds no samples"},
        {{"--under", "silent.wav"}, "holds only silence"},
        {{"--under", "speech:loud"}, "is not a number of dB"},
        {{"--under", "tone.wav:"}, "is not a number of dB"},
        {{"--under", "speech:-6dB"}, "is not a number of dB"},
        {{"--under", "speech:nan"}, "is not a number of dB"},
        {{"--under", "speech:25"}, "within -60..20 dB"},
        {{"--under", ":-3"}, "expected speech or a file"},
        {{"--under", "speech", "--talk-off", "voice"}, "--talk-off"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"sweep", "--trials", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[1]);
        const Outcome r = cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("kalvar-cli: sweep: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A machine without espeak-ng's voice data (ESPEAK_DATA_PATH names an empty one): speech under
// the answers and the talk-off material voice are refused with one line, nothing crashes.
TEST_F(SweepUnder, WithoutVoiceDataSpeechIsRefused) {
    std::filesystem::create_directory("espeak-ng-data");
    ASSERT_EQ(::setenv("ESPEAK_DATA_PATH", std::filesystem::current_path().c_str(), 1), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"sweep", "--trials", "1", "--under", "speech"},
        {"sweep", "--talk-off", "voice", "--hours", "0.01"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[3]);
        const Outcome r = cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("espeak-ng cannot start: its voice data was not found"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    ::unsetenv("ESPEAK_DATA_PATH");
}

} // namespace
} // namespace kalvar::cli
