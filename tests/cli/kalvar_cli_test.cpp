// kalvar-cli driven as a program: files, output, exit status and messages.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../storage/scratch_folder.h"
#include "program_run.h"

namespace kalvar {
namespace {

using Outcome = testing::Finished;
using testing::slurp;

// The fixture runs the built program as a child process, so a test sees what a user sees: files,
// two output streams and an exit status. Tests name files without a folder, both in the arguments
// and for readBytes and exists, so program and test must share a working directory.
class KalvarCli : public testing::ScratchFolder {
protected:
    Outcome invoke(std::vector<std::string> args) {
        return testing::runProgram(KALVAR_CLI_PATH, std::move(args), capture("out"), capture("err"));
    }
    // Output captures live beside the scratch folder, so that they never show among its files.
    std::string capture(const char* which) const { return folder_.string() + "." + which; }
    // The captures lie outside the scratch folder and have to be removed by name.
    // std::filesystem::remove returns false for a file that is not there, which covers a test that
    // ends before its first run. The base class comes last because capture() still builds its
    // paths from folder_.
    void TearDown() override {
        std::filesystem::remove(capture("out"));
        std::filesystem::remove(capture("err"));
        ScratchFolder::TearDown();
    }
};

TEST_F(KalvarCli, CleanDefaultAnswerDecodesToItsNumber) {
    const Outcome sim = invoke({"simulate", "--seed", "1234", "--set", "deviationMask=0", "-o", "clean.sig"});
    ASSERT_EQ(sim.status, 0) << sim.err;
    EXPECT_EQ(sim.out, "clean.sig: 13800 samples at 15000 Hz, seed 1234\n");
    // Four header bytes come before one byte for each sample: 13800 + 4 = 13804.
    EXPECT_EQ(readBytes("clean.sig").size(), 13804u);

    const Outcome dec = invoke({"decode", "clean.sig"});
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(dec.out, "Algorithm 1  Category 3  Number 2369168\n");
    EXPECT_EQ(dec.err, "");
}

TEST_F(KalvarCli, SeedMakesTheSignalRepeatableAndDefaultsToSaveFileName) {
    // This run has no -o, so its signal lands under the default name c.___; the next two name
    // their files and leave it alone. The two comparisons need each other: equal seeds must agree
    // and different seeds must differ, or a program that ignored the seed would pass.
    ASSERT_EQ(invoke({"simulate", "--seed", "77"}).status, 0);
    ASSERT_EQ(invoke({"simulate", "--seed", "77", "-o", "again.sig"}).status, 0);
    ASSERT_EQ(invoke({"simulate", "--seed", "78", "-o", "other.sig"}).status, 0);
    EXPECT_EQ(readBytes("c.___"), readBytes("again.sig")) << "the default name is saveFileName";
    EXPECT_NE(readBytes("c.___"), readBytes("other.sig")) << "the phase deviation draws from the seed";
    ASSERT_EQ(invoke({"simulate", "--seed", "1", "--set", "saveFileName=named.sig"}).status, 0);
    EXPECT_TRUE(exists("named.sig"));
}

TEST_F(KalvarCli, JsonReportsEveryWindowAndTheConstruction) {
    ASSERT_EQ(invoke({"simulate", "--seed", "5", "--set", "deviationMask=0", "-o", "a.sig"}).status, 0);
    const Outcome dec = invoke({"decode", "a.sig", "--json", "--set", "estimateBasis=3"});
    ASSERT_EQ(dec.status, 0) << dec.err;
    const auto doc = nlohmann::json::parse(dec.out);
    EXPECT_EQ(doc["sampleCount"], 13800);
    EXPECT_EQ(doc["sampleRate"], 15000);
    EXPECT_EQ(doc["windowLength"], 150);
    // 13800 samples at 150 a window make 92 windows with no remainder, and at 15000 Hz a window
    // lasts 10 ms. The sizes of decisions and values and the final 93 below follow from this
    // count.
    EXPECT_EQ(doc["windowCount"], 92);
    ASSERT_EQ(doc["algorithms"].size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const auto& a = doc["algorithms"][i];
        SCOPED_TRACE(i);
        EXPECT_EQ(a["algorithm"], i + 1);
        ASSERT_EQ(a["decisions"].size(), 92u);
        ASSERT_EQ(a["values"].size(), 92u);
        EXPECT_EQ(a["values"][10].size(), 6u) << "six tone oscillators";
        EXPECT_EQ(a["decisions"][4], 11) << "the first S";
        EXPECT_EQ(a["result"].size(), 8u);
        EXPECT_EQ(a["category"], "3");
        EXPECT_EQ(a["number"], "2369168");
        EXPECT_GE(a["sCount"].get<int>(), 2);
        // The runs cover the windows one after the other.
        int next = 1;
        // In a run, r[1] is the first window, counted from 1, and r[2] the number of windows. next
        // holds where the following run must begin: a run at 1 with 4 windows moves it to 5. After
        // 92 windows it stands at 93, so a gap, an overlap or a missing tail shows.
        for (const auto& r : a["runs"]) {
            ASSERT_EQ(r.size(), 3u);
            EXPECT_EQ(r[1], next);
            next += r[2].get<int>();
        }
        EXPECT_EQ(next, 93);
    }
}

TEST_F(KalvarCli, UsageErrorsExitTwoWithOneLine) {
    // This signal announces ten samples and holds ten, so the decode cases that use it fail
    // because of their options; a missing file would give status 3 instead.
    writeBytes("a.sig", signalImage(10, 15000, 10));
    const std::vector<std::vector<std::string>> cases = {
        {"decode", "a.sig", "--set", "nosuch=1"},
        {"decode", "a.sig", "--set", "activeBit=9"},
        {"simulate", "--set", "devLevel=much"},
        {"simulate", "--seed", "x"},
        {"simulate", "--set", "signalInterval=1e30"}, // the rate would come out as 0
        {"decode"},
        {"decode", "a.sig", "--frobnicate"},
        {"render-nothing"},
        {},
        // An empty value is no 0, and a whole number beyond reach is not the largest one.
        {"simulate", "--seed", ""},
        {"decode", ""},
        {"sweep", "--trials", "", "--vary", "devSnrDb=1,2"},
        {"sweep", "--trials", "99999999999999999999"},
        {"sweep", "--vary", "devSnrDb=1,2", "--plot", ""},
        {"sweep", "--vary", "devSnrDb=1,2", "--plot", "-"},
        {"merge", "a.sig", "--plot", ""},
        {"sweep", "--preset", ""},
        {"scan", "-", "-"},
        {"export-wav", "--analog", "-o", "x.wav", "--set", "sampleRate=500"},
    };
    for (const auto& args : cases) {
        const Outcome r = invoke(args);
        SCOPED_TRACE(args.empty() ? "(no arguments)" : args.back());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("kalvar-cli: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // None of the simulate cases above names an output, so a file written by one of them would
    // bear the default name c.___.
    EXPECT_FALSE(exists("c.___")) << "a refused simulate writes nothing";
}

// An answer by its number: built as an exchange sends it (two packets, "R" for a repeat), it
// decodes to that number; what is no number or category is refused.
TEST_F(KalvarCli, AnAnswerByItsNumberDecodesToThatNumber) {
    struct Case {
        const char* category;
        const char* number;
    };
    // The numbers differ in their repeats: 9988776 holds 99, 88 and 77, 4400123 holds 44 and 00,
    // and 5012347 has no digit twice in a row.
    for (const Case& c : {Case{"1", "9988776"}, Case{"0", "4400123"}, Case{"7", "5012347"}}) {
        SCOPED_TRACE(c.number);
        ASSERT_EQ(invoke({"simulate", "--seed", "3", "--set", "deviationMask=0", "--number", c.number, "--category",
                          c.category, "-o", "n.sig"})
                      .status,
                  0);
        const Outcome dec = invoke({"decode", "n.sig"});
        EXPECT_EQ(dec.out, std::string("Algorithm 1  Category ") + c.category + "  Number " + c.number + "\n");
    }
    // Refused, in this order: six digits instead of seven, a letter among the digits, a category
    // of two digits, a number without its category, and a fixed number together with random ones.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"simulate", "--number", "998877", "--category", "1"},
          std::vector<std::string>{"simulate", "--number", "99887a6", "--category", "1"},
          std::vector<std::string>{"simulate", "--number", "9988776", "--category", "12"},
          std::vector<std::string>{"simulate", "--number", "9988776"},
          std::vector<std::string>{"sweep", "--number", "9988776", "--category", "1", "--random-numbers"}}) {
        const Outcome r = invoke(bad);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(KalvarCli, AnUnknownCommandIsNamedShownSafelyAndTheCommandsListed) {
    struct Case {
        std::string word, shown;
    };
    // ESC [2J clears a terminal, so echoing the word raw would act on the screen; control bytes
    // come out as \x and two capital hex digits instead. The word of 100 letters is cut to 64 and
    // three dots.
    for (const Case& c : {Case{"decod", "decod"}, Case{"de\x01\x1b[2Jcod", "de\\x01\\x1B[2Jcod"},
                          Case{std::string(100, 'x'), std::string(64, 'x') + "..."}}) {
        // This test writes no a.sig, so status 2 rather than 3 shows that the command word is
        // judged before the file is looked for.
        const Outcome r = invoke({c.word, "a.sig"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(
            r.err,
            "kalvar-cli: unknown command \"" + c.shown +
                "\" (commands: simulate, decode, render, scan, "
                "listen, sweep, merge, import-wav, export-wav, fields, limits; kalvar-cli --help shows the usage)\n");
    }
}

TEST_F(KalvarCli, RefusedFilesExitThreeNamingFileAndReason) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    // short.sig announces 100 samples and holds 40, and big.sig lies one above the limit of 49997.
    // nothing.sig has a whole header with a count of 0 and gets the same reason as empty.sig,
    // which has no bytes at all.
    const std::vector<Case> cases = {
        {"missing.sig", {}, "missing"},
        {"empty.sig", {}, "empty"},
        {"three.sig", {0x0A, 0x00, 0x98}, "shorter than its header"},
        {"short.sig", signalImage(100, 15000, 40), "shorter than its header"},
        {"big.sig", signalImage(49998, 15000, 49998), "count above 49997"},
        {"rate0.sig", signalImage(10, 0, 10), "frequency 0"},
        {"nothing.sig", signalImage(0, 15000, 0), "empty"},
        {"folder.sig", {}, "a folder without a file in it"},
    };
    std::filesystem::create_directory("folder.sig");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        if (name != "missing.sig" && name != "folder.sig") writeBytes(name, c.bytes);
        const Outcome r = invoke({"decode", name});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err.rfind("kalvar-cli: " + name + ": " + c.reason, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const Outcome r = invoke({"simulate", "--seed", "1", "-o", "nowhere/a.sig"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.rfind("kalvar-cli: nowhere/a.sig: cannot create", 0), 0u) << r.err;
}

// An answer that runs beyond the signal is written as the workbench makes it, cut at the
// signal's end, and the command says so; one that fits is written without a word about it.
TEST_F(KalvarCli, AnAnswerBeyondTheSignalIsWrittenAndSaidToBeCut) {
    // A gap of 1000 ms is 15000 samples at 15000 Hz, more than the whole signal of 13800; a start
    // at sample 13000 leaves 800 samples for the answer.
    const std::vector<std::vector<std::string>> cut = {
        {"simulate", "-o", "gap.sig", "--seed", "1", "--set", "lineGapMs=1000"},
        {"simulate", "-o", "late.sig", "--seed", "1", "--set", "answerStartSample=13000"},
        {"export-wav", "--analog", "-o", "late.wav", "--seed", "1", "--set", "answerStartSample=13000"},
    };
    for (const auto& args : cut) {
        // Each case must hold "-o" followed by a file name, as stepping past end() would be
        // undefined.
        const std::string& file = *(std::find(args.begin(), args.end(), "-o") + 1);
        SCOPED_TRACE(file);
        const Outcome r = invoke(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning: the answer runs to sample "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("beyond the 13800 samples of the signal, and is cut there"), std::string::npos) << r.err;
        EXPECT_TRUE(exists(file));
    }
    const Outcome fits = invoke({"simulate", "-o", "fits.sig", "--seed", "1"});
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(fits.err, "");
}

// scan reads a recording whose header announces more audio than the file holds as far as it
// goes, and says how much is missing, as decode and import-wav do.
TEST_F(KalvarCli, ACutShortRecordingIsScannedWithAWarning) {
    // Two whole packets (0.02 to 0.74 s), cut at 0.8 s.
    ASSERT_EQ(invoke({"export-wav", "--analog", "-o", "whole.wav", "--seed", "3", "--set", "signalInterval=2",
                      "--number", "2369168", "--category", "3"})
                  .status,
              0);
    std::vector<std::uint8_t> bytes = readBytes("whole.wav");
    // resize would pad a shorter file with zeros instead of cutting it, so the length is checked
    // first. The whole file has 60044 bytes: 44 of header and 2 s x 15000 samples x 2 bytes. The
    // cut leaves 23956 bytes of audio, and 60000 - 23956 = 36044 is the figure the warning must
    // give.
    ASSERT_GT(bytes.size(), 24000u);
    bytes.resize(24000);
    writeBytes("cut.wav", bytes);
    const Outcome r = invoke({"scan", "cut.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Number 2369168"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("cut.wav: warning: 36044 bytes of the audio data its header announces are missing"),
              std::string::npos)
        << r.err;
    // Through a pipe the same, once the stream has ended, with either receiver.
    for (const char* receiver : {"5", "algorithms"}) {
        // The shell reports the status of the last command in a pipeline, so piped.status belongs
        // to kalvar-cli and not to cat. KALVAR_CLI_PATH is joined to the literals beside it and so
        // must be a string literal itself; the single quotes keep a path with spaces together.
        const Outcome piped = testing::runProgram(
            "/bin/sh", {"-c", std::string("cat cut.wav | '" KALVAR_CLI_PATH "' scan - --receiver ") + receiver},
            capture("out"), capture("err"));
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_NE(piped.err.find("-: warning: 36044 bytes of the audio data its header announces are missing"),
                  std::string::npos)
            << receiver << ": " << piped.err;
    }
}

} // namespace
} // namespace kalvar
