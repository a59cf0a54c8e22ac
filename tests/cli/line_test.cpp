// The line signal out of the command line: export-wav --analog, and spandsp's Bell MF receiver
// reading the same trials as the workbench's algorithms in the sweep.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>

#include "../storage/scratch_folder.h"
#include "base/settings_fields.h"
#include "processing/reference/spandsp_receiver.h"
#include "cli/sweep/sweep_trial.h"
#include "program_run.h"
#include "workbench/workbench.h"

namespace kalvar {
namespace {

using testing::Finished;

class LineCli : public testing::ScratchFolder {
protected:
    Finished cli(std::vector<std::string> args) {
        return testing::runProgram(KALVAR_CLI_PATH, std::move(args), capture("out"), capture("err"));
    }
    std::string capture(const char* which) const { return folder_.string() + "." + which; }
    void TearDown() override {
        std::filesystem::remove(capture("out"));
        std::filesystem::remove(capture("err"));
        ScratchFolder::TearDown();
    }
    // The samples of a plain 16-bit mono WAV file (a 44-byte header).
    std::vector<double> wavSamples(const std::string& name) {
        const std::vector<std::uint8_t> bytes = readBytes(name);
        std::vector<double> v;
        for (std::size_t k = 44; k + 1 < bytes.size(); k += 2)
            v.push_back(static_cast<std::int16_t>(bytes[k] | (bytes[k + 1] << 8)) / 32768.0);
        return v;
    }
};

// The power of `hz` in the samples, as the mean square of a sine would give it.
double powerAt(const std::vector<double>& x, double hz, double rate) {
    double re = 0, im = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        re += x[k] * std::cos(2 * std::numbers::pi * hz * static_cast<double>(k) / rate);
        im += x[k] * std::sin(2 * std::numbers::pi * hz * static_cast<double>(k) / rate);
    }
    return 2 * (re * re + im * im) / static_cast<double>(x.size() * x.size());
}

TEST_F(LineCli, AnalogExportHoldsTheTwoTonesOfTheCombination) {
    struct Case {
        std::vector<std::string> extra;
        double rate;
        std::size_t samples;
        double apart; // how much stronger each of the two tones is than any other
    };
    // One combination "6" (1100 + 1300 Hz): linear at the signal's rate, A-law and band-limited at
    // 8 kHz, and through each speech codec (at its own rate or another it takes), every sample there.
    // A codec smears the combination's start and end over its frame, so the other tones rise.
    const Case cases[] = {
        {{}, 15000, 13800, 100},
        {{"--rate", "8000", "--set", "lineCoding=2", "--set", "lineBandLimit=1"}, 8000, 7360, 100},
        {{"--set", "lineCodec=1"}, 15000, 13800, 30},
        {{"--set", "lineCodec=2", "--set", "lineCodecKbps=8"}, 15000, 13800, 100},
        {{"--set", "lineCodec=3", "--rate", "8000"}, 8000, 7360, 100},
        {{"--set", "lineCodec=4", "--set", "lineCodecKbps=7.4", "--set", "lineCoding=1"}, 15000, 13800, 100},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"export-wav", "--analog", "--seed", "1", "--set", "answerStructureText=6",
                                      "-o",         "line.wav"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Finished r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "nothing clipped, nothing to warn of";
        const std::vector<double> x = wavSamples("line.wav");
        ASSERT_EQ(x.size(), c.samples);
        std::map<int, double> power;
        for (const int hz : {700, 900, 1100, 1300, 1500, 1700}) power[hz] = powerAt(x, hz, c.rate);
        for (const int hz : {700, 900, 1500, 1700}) {
            EXPECT_GT(power[1100], c.apart * power[hz])
                << hz << " Hz, " << c.extra.size() << " options, rate " << c.rate;
            EXPECT_GT(power[1300], c.apart * power[hz])
                << hz << " Hz, " << c.extra.size() << " options, rate " << c.rate;
        }
    }
}

TEST_F(LineCli, AnalogExportOfAnAnswerByNumberIsTheSimulatedOne) {
    const Finished r =
        cli({"export-wav", "--analog", "--number", "2369168", "--category", "3", "--seed", "4", "-o", "answer.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "answer.wav: 13800 samples at 15000 Hz, 16-bit PCM, the line before the comparator, seed 4\n");
    // The comparator at 0 over the WAV gives the answer simulate makes from the same seed and number.
    ASSERT_EQ(cli({"simulate", "--number", "2369168", "--category", "3", "--seed", "4", "-o", "answer.sig"}).status, 0);
    const std::vector<std::uint8_t> sig = readBytes("answer.sig");
    const std::vector<double> x = wavSamples("answer.wav");
    ASSERT_EQ(sig.size(), x.size() + 4);
    std::size_t differ = 0;
    for (std::size_t k = 0; k < x.size(); ++k) differ += (sig[k + 4] != 0) != (x[k] > 0) ? 1 : 0;
    EXPECT_LE(differ, 5u) << "only samples within a PCM step of 0 may differ";
}

TEST_F(LineCli, RefusalsExitTwoWithOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"export-wav", "x.sig", "--analog", "-o", "a.wav"}, "reads no signal file"},
        {{"export-wav", "x.sig", "--rate", "8000", "-o", "a.wav"}, "--rate goes with --analog"},
        {{"export-wav", "-o", "a.wav"}, "a signal file to read, or --analog"},
        {{"export-wav", "--analog", "--number", "1234567", "-o", "a.wav"}, "--number and --category go together"},
        {{"export-wav", "--analog", "--rate", "100", "-o", "a.wav"}, "--rate 100 Hz: expected 1000..192000 Hz"},
        {{"export-wav", "--analog", "--set", "lineBandLimit=1", "--set", "lineBandHighHz=8000", "-o", "a.wav"},
         "lineBandHighHz 8000 must lie below half the sampling rate"},
        {{"simulate", "--set", "lineGapMs=-5", "-o", "a.sig"}, "lineGapMs"},
        {{"simulate", "--set", "lineCoding=3", "-o", "a.sig"}, "lineCoding"},
        {{"simulate", "--set", "lineCodec=5", "-o", "a.sig"}, "lineCodec"},
        {{"export-wav", "--analog", "--set", "lineCodec=3", "--set", "lineCodecKbps=20", "-o", "a.wav"},
         "lineCodecKbps 20 kbit/s: MP3 at 8 kHz takes 8, 16, 24, 32, 40, 48, 56 or 64 kbit/s"},
        {{"sweep", "--trials", "1", "--vary", "lineCodec=1,2", "--set", "lineCodecKbps=16"},
         "lineCodecKbps 16 kbit/s: GSM 06.10 runs at 13 kbit/s only"},
        {{"sweep", "--receiver", "nobody", "--trials", "1"},
         "--receiver \"nobody\": expected algorithms, spandsp, 5 or all"},
        {{"sweep", "--talk-off", "--receiver", "spandsp"}, "not --receiver spandsp"},
    };
    for (const Case& c : cases) {
        const Finished r = cli(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(folder_ / "a.wav"));
    }
}

TEST(ExpectedCombinations, EqualNeighboursMergeUnlessAPauseOrAGapParts) {
    struct Case {
        const char* structure;
        float gapMs;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"11,3,8,12,1", 0, {11, 3, 8, 12, 1}},
        {"11,3,3,8", 0, {11, 3, 8}},
        {"11,3,3,8", 20, {11, 3, 3, 8}},
        {"11,3,0,3,8", 0, {11, 3, 3, 8}},
        {"0,0", 0, {}},
    };
    for (const Case& c : cases) {
        Settings s;
        ASSERT_EQ(applySetting(std::string("answerStructureText=") + c.structure, s), "");
        s.lineGapMs = c.gapMs;
        EXPECT_EQ(cli::expectedCombinations(s), c.expected) << c.structure;
    }
}

// spandsp's receiver wants a pause between two signals and KP of 55 ms or more; the workbench's
// answers by default run 40 ms combinations back to back.
TEST(SpandspTrial, ReadsAPausedAnswerAndNotTheBackToBackOne) {
    if (!cli::spandspBuiltIn()) GTEST_SKIP() << "built without spandsp";
    struct Case {
        std::vector<std::string> settings;
        std::uint64_t read;
    };
    const std::vector<std::string> paced{"answerInterval=0.07", "lineGapMs=40", "signalInterval=2.2"};
    std::vector<std::string> muLaw = paced;
    muLaw.insert(muLaw.end(), {"lineCoding=1", "lineBandLimit=1", "lineLevelDbm0=-20"});
    const Case cases[] = {{paced, 1}, {muLaw, 1}, {{}, 0}};
    for (const Case& c : cases) {
        auto set = std::make_unique<Workbench>();
        std::string text;
        ASSERT_EQ(cli::answerStructureOfNumber("3", "2369168", text), "");
        std::vector<std::string> assignments = c.settings;
        assignments.push_back("answerStructureText=" + text);
        ASSERT_EQ(settingsFromAssignments(assignments, set->settings), "");
        const cli::Packet sent{3, 8, 6, 1, 9, 6, 3, 2};
        cli::AlgorithmTally tally;
        ASSERT_EQ(cli::runSpandspTrial(*set, 11, sent, tally), "");
        EXPECT_EQ(tally.trials, 1u);
        EXPECT_EQ(tally.packetsRead, c.read) << c.settings.size();
        EXPECT_EQ(tally.digitErrors, c.read == 1 ? 0u : 8u);
    }
}

// On four worker threads, each with a receiver of its own (run under the thread sanitizer too).
TEST_F(LineCli, SweepPrintsTheAlgorithmsAndSpandspSideBySideOnThreads) {
    if (!cli::spandspBuiltIn()) {
        const Finished r = cli({"sweep", "--receiver", "spandsp", "--trials", "1"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("this build has no spandsp"), std::string::npos) << r.err;
        return;
    }
    const Finished r =
        cli({"sweep", "-j", "4", "--receiver", "all", "--random-numbers", "--trials", "8", "--no-progress", "--set",
             "answerInterval=0.07", "--set", "lineGapMs=40", "--set", "signalInterval=2.2", "--csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream rows(r.out);
    std::string header, one, spandsp, linear, rest;
    while (std::getline(rows, header) && header.rfind("#", 0) == 0) {
    }
    std::getline(rows, one);
    std::getline(rows, spandsp);
    std::getline(rows, linear);
    EXPECT_EQ(one.rfind("1,1,8,", 0), 0u) << one;
    EXPECT_EQ(spandsp.rfind("1,spandsp,8,8,1.000000,", 0), 0u) << spandsp;
    EXPECT_EQ(linear.rfind("1,5,8,8,1.000000,", 0), 0u) << linear;
    EXPECT_FALSE(std::getline(rows, rest)) << rest;
}

// Receiver 5 alone reads the gapless default (which spandsp cannot) and runs no algorithm;
// limits takes it by its name as well.
TEST_F(LineCli, TheReceiverOfTheLineRunsAloneBySweepAndLimits) {
    const Finished r =
        cli({"sweep", "--receiver", "5", "--random-numbers", "--trials", "20", "--no-progress", "--csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream rows(r.out);
    std::string header, only, rest;
    while (std::getline(rows, header) && header.rfind("#", 0) == 0) {
    }
    std::getline(rows, only);
    EXPECT_EQ(only.rfind("1,5,20,20,1.000000,", 0), 0u) << only;
    EXPECT_FALSE(std::getline(rows, rest)) << rest;
    const Finished limits =
        cli({"limits", "--receiver", "5", "--quantity", "twist-up", "--trials", "400", "--no-progress"});
    ASSERT_EQ(limits.status, 0) << limits.err;
    EXPECT_NE(limits.out.find("algorithm 5  twist"), std::string::npos) << limits.out;

    // The talk-off material too: receiver 5 reads its values, the algorithms the same line
    // through the comparator, each with the figures it has alone.
    const std::vector<std::string> talkOff = {"sweep", "--talk-off", "tones,fax-calling", "--hours", "0.02", "--json"};
    std::vector<std::string> both = talkOff;
    both.insert(both.end(), {"--receiver", "all"});
    const Finished alone = cli(talkOff);
    const Finished withFive = cli(both);
    ASSERT_EQ(withFive.status, alone.status) << withFive.err;
    const auto rowsOf = [](const std::string& json, bool five) {
        nlohmann::json kept = nlohmann::json::array();
        const nlohmann::json doc = nlohmann::json::parse(json);
        for (const auto& row : doc["rows"])
            if ((row["algorithm"] == 5) == five) kept.push_back(row);
        return kept;
    };
    EXPECT_EQ(rowsOf(withFive.out, false), rowsOf(alone.out, false));
    EXPECT_EQ(rowsOf(withFive.out, true).size(), 4u) << "two materials at two levels";
    EXPECT_NE(nlohmann::json::parse(withFive.out)["run"]["command"].get<std::string>().find("--receiver all"),
              std::string::npos);
    const Finished quiet = cli({"limits", "--receiver", "5", "--quantity", "talk-off", "--talk-off", "tones", "--hours",
                                "0.05", "--no-progress"});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_NE(quiet.out.find("algorithm 5  talk-off"), std::string::npos) << quiet.out;
}

// --line-rate gives receiver 5 the line at another rate (15 kHz: the line as it is made, no
// conversion), while spandsp keeps reading it at 8 kHz; the run's record says so, and a rate
// receiver 5 cannot read, or no receiver 5, is refused.
TEST_F(LineCli, TheReceiverOfTheLineReadsTheLineAtTheRateItIsGiven) {
    const Finished r = cli({"sweep", "--receiver", "5,spandsp", "--random-numbers", "--trials", "6", "--no-progress",
                            "--line-rate", "15000", "--set", "answerInterval=0.07", "--set", "lineGapMs=40", "--set",
                            "signalInterval=2.2", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["lineRate"], 15000);
    EXPECT_NE(doc["run"]["command"].get<std::string>().find("--line-rate 15000"), std::string::npos);
    for (const auto& row : doc["points"][0]["algorithms"]) EXPECT_EQ(row["packetsRead"], 6) << row.dump();
    const Finished table =
        cli({"sweep", "--receiver", "5", "--random-numbers", "--trials", "4", "--no-progress", "--line-rate", "44100"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("receiver 5 reading the line at 44100 Hz"), std::string::npos) << table.out;

    const std::vector<std::vector<std::string>> refused = {
        {"sweep", "--line-rate", "16000"},
        {"sweep", "--receiver", "5", "--line-rate", "3999"},
        {"sweep", "--receiver", "5", "--talk-off", "tones", "--line-rate", "16000"},
        {"limits", "--receiver", "1", "--line-rate", "16000"},
        {"limits", "--receiver", "5", "--line-rate", "200000"},
    };
    for (const auto& args : refused) {
        const Finished f = cli(args);
        EXPECT_EQ(f.status, 2) << args.back() << ": " << f.err;
        EXPECT_NE(f.err.find("--line-rate"), std::string::npos) << f.err;
    }
}

} // namespace
} // namespace kalvar
