// kalvar-cli import-wav and export-wav driven as programs, against our own signals and against
// answers made by another tone generator (sox).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "../storage/audio_fixture.h"
#include "../storage/scratch_folder.h"
#include "program_run.h"

namespace kalvar {
namespace {

using testing::Finished;
using testing::slurp;

// Runs the built programs as child processes and hands back exit status, standard output and
// standard error as a Finished. The tests name their files relatively, both in the arguments of a
// child and in direct filesystem calls, so both have to resolve to the same scratch folder.
class AudioCli : public testing::ScratchFolder {
protected:
    // Runs `program` (a path, or a name looked up on PATH) with `args`, capturing its output.
    Finished run(const std::string& program, std::vector<std::string> args) {
        return testing::runProgram(program, std::move(args), capture("out"), capture("err"));
    }
    // The tool under test is named by a path fixed at build time, so an installed copy on PATH is
    // not picked up by mistake; sox below is given as a bare name and looked up there.
    Finished cli(std::vector<std::string> args) { return run(KALVAR_CLI_PATH, std::move(args)); }
    // Returns void because ASSERT_EQ leaves the function with a bare return. A failure therefore
    // ends this helper, and the calling test goes on with its next statement.
    void sox(std::vector<std::string> args) {
        const Finished r = run("sox", std::move(args));
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Output captures live beside the scratch folder, so that they never show among its files.
    std::string capture(const char* which) const { return folder_.string() + "." + which; }
    // remove only returns false for a file that is not there, so a test that was skipped before it
    // ran a program tears down without an error.
    void TearDown() override {
        std::filesystem::remove(capture("out"));
        std::filesystem::remove(capture("err"));
        ScratchFolder::TearDown();
    }
};

TEST_F(AudioCli, SimulatedAnswerComesBackFromWavSampleForSample) {
    // The fixed seed makes the simulated deviations repeatable, so that the number decoded at the
    // end can be written into the test.
    ASSERT_EQ(cli({"simulate", "--seed", "9", "-o", "answer.sig"}).status, 0); // default deviations
    const Finished exported = cli({"export-wav", "answer.sig", "-o", "answer.wav"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, "answer.wav: 13800 samples at 15000 Hz, 16-bit PCM\n");
    // 44 bytes of header and two bytes for each of the 13800 samples, 27644 in total.
    EXPECT_EQ(readBytes("answer.wav").size(), 44u + 2u * 13800u) << "a plain 16-bit mono WAV";

    const Finished imported = cli({"import-wav", "answer.wav", "-o", "back.sig"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "back.sig: 13800 samples at 15000 Hz from answer.wav (15000 Hz, channel 1 of 1)\n");
    EXPECT_EQ(imported.err, "");
    // Comparing whole files covers the header as well as the samples: rate and count have to
    // survive the trip through WAV too.
    EXPECT_EQ(readBytes("back.sig"), readBytes("answer.sig"));

    const Finished original = cli({"decode", "answer.sig"});
    const Finished back = cli({"decode", "back.sig"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, original.out);
    // The number follows from the default structure text: after the S (11) come category 3 and the
    // digits 8, 6, 1, 9, 6, 3, 2, sent last digit first, which read backwards give 2369168.
    EXPECT_EQ(back.out, "Algorithm 1  Category 3  Number 2369168\n");
}

// An answer as an exchange sends it, from a tone generator that is not ours: "S", the category,
// the digits from the last to the first, twice, 40 ms per combination, after 30 ms of silence.
// Category 5, number 4170953.
using SoxCase = std::tuple<int, const char*, bool>; // rate, encoding, noise

// The parameters multiply to twelve cases: three rates, two sample encodings, each with and
// without noise.
class SoxAnswer : public AudioCli, public ::testing::WithParamInterface<SoxCase> {};

TEST_P(SoxAnswer, DecodesToItsNumberAfterImport) {
    // The generator is an outside program; where it is absent the case is skipped instead of
    // counted as a failure.
    if (!testing::onPath("sox")) GTEST_SKIP() << "sox is not on PATH";
    const auto [rate, encoding, noise] = GetParam();
    // The two tones of combinations 1..12: digits 1..9, 0, S and R.
    constexpr std::array<int, 13> low{0, 700, 700, 900, 700, 900, 1100, 700, 900, 1100, 1300, 1100, 1300};
    // Read together with low at the same index: combination 3 is 900 + 1100 Hz, and 11, the S, is
    // 1100 + 1700 Hz. Index 0 is a filler, so that the combination number can be used directly.
    constexpr std::array<int, 13> high{0, 900, 1100, 1100, 1300, 1300, 1300, 1500, 1500, 1500, 1500, 1700, 1700};
    // The S, category 5, then the digits 3, 5, 9, 0, 7, 1, 4, where combination 10 stands for the
    // digit 0. Read from the end they are 4170953, the number expected below.
    const std::size_t packet[] = {11, 5, 3, 5, 9, 10, 7, 1, 4};

    const std::string r = std::to_string(rate);
    std::vector<std::string> format = {"-r", r, "-c", "1"};
    // These options fix the encoding of the files sox writes, so the float cases send 32-bit
    // floating point through the importer and the others 16-bit integers.
    if (std::string(encoding) == "float") {
        format.insert(format.end(), {"-e", "floating-point", "-b", "32"});
    } else {
        format.insert(format.end(), {"-e", "signed-integer", "-b", "16"});
    }
    // Builds a sox command line in the order sox demands: global options and inputs, then the
    // format options, which apply to the file named right after them, then that output file, then
    // the effects. The head is taken by value, so the caller's list stays as it was.
    auto output = [&](std::vector<std::string> head, const std::string& file, std::vector<std::string> tail) {
        head.insert(head.end(), format.begin(), format.end());
        head.push_back(file);
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // -R: the same noise at every run; -D: no dither, so that the silence stays silent.
    sox(output({"-R", "-D", "-n"}, "lead.wav", {"trim", "0", "0.03"}));
    // The list becomes the head of the joining command: sox plays several inputs one after the
    // other, so the order of the names is the order of the signal.
    std::vector<std::string> pieces = {"-R", "-D", "lead.wav"};
    for (int round = 0; round < 2; ++round) {
        for (const std::size_t c : packet) {
            const std::string name = "c" + std::to_string(c) + ".wav";
            // Combination 5 occurs twice in the packet and the second round repeats the first, so
            // eight tone files serve all eighteen pieces.
            if (!exists(name)) {
                sox(output({"-R", "-D", "-n"}, name,
                           {"synth", "0.04", "sine", std::to_string(low[c]), "sine", std::to_string(high[c]),
                            "channels", "1", "gain", "-6"}));
            }
            // Outside the condition, because a tone that already exists still has to take its
            // place in the sequence.
            pieces.push_back(name);
        }
    }
    // With noise to come, the joined tones go to an intermediate file, since answer.wav is then
    // written by the mixing step. Either way the import below reads answer.wav.
    sox(output(pieces, noise ? "packet.wav" : "answer.wav", {}));
    if (noise) {
        // White noise about 9 dB below the two tones.
        sox(output({"-R", "-D", "-n"}, "noise.wav", {"synth", "0.75", "whitenoise", "gain", "-16"}));
        // Tones and noise are equally long: 0.03 s of silence and 18 * 0.04 s of combinations make
        // 0.75 s, so the noise covers the silence at the start as well.
        sox(output({"-R", "-D", "-m", "packet.wav", "noise.wav"}, "answer.wav", {}));
    }

    const Finished imported = cli({"import-wav", "answer.wav", "-o", "answer.sig"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    // Only the start is compared, since the rest of the line names the rate of the recording,
    // which differs from case to case.
    EXPECT_EQ(imported.out.rfind("answer.sig: ", 0), 0u) << imported.out;
    const Finished decoded = cli({"decode", "answer.sig"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, "Algorithm 1  Category 5  Number 4170953\n");
}

INSTANTIATE_TEST_SUITE_P(RatesAndEncodings, SoxAnswer,
                         ::testing::Combine(::testing::Values(8000, 44100, 48000), ::testing::Values("pcm16", "float"),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<SoxCase>& p) {
                             // Builds names such as 8000Hz_pcm16_noisy. GoogleTest wants them
                             // unique and made of letters, digits and underscores, so a new
                             // encoding label must keep to that.
                             return std::to_string(std::get<0>(p.param)) + "Hz_" + std::get<1>(p.param) +
                                    (std::get<2>(p.param) ? "_noisy" : "_clean");
                         });

TEST_F(AudioCli, LongRecordingIsCutWithANote) {
    // 5.333 s of a square wave of about 680 Hz at 15000 Hz: two exports of 40000 samples joined.
    std::vector<std::uint8_t> image = signalImage(40000, 15000, 0);
    // The level changes every 11 samples, a period of 22, and 15000 / 22 is about 682 Hz. Each
    // sample is one byte, 0 or 255.
    for (int k = 0; k < 40000; ++k) image.push_back((k / 11) % 2 ? 255 : 0);
    writeBytes("half.sig", image);
    ASSERT_EQ(cli({"export-wav", "half.sig", "-o", "half.wav"}).status, 0);
    // Called through run and not the sox helper, so that a failure ends this test and not just a
    // helper.
    ASSERT_EQ(run("sox", {"half.wav", "half.wav", "long.wav"}).status, 0) << "sox joins two halves";

    const Finished r = cli({"import-wav", "long.wav", "-o", "long.sig"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "kalvar-cli: long.wav: note: cut to the first 49997 samples (3.333 s of 5.333 s)\n");
    // 49997 samples of one byte each and four bytes more for the header.
    EXPECT_EQ(readBytes("long.sig").size(), 50001u);

    // A stretch of it, at another rate and threshold.
    const Finished part = cli({"import-wav", "long.wav", "-o", "part.sig", "--start", "1", "--duration", "0.5",
                               "--threshold", "-0.25", "--rate", "8000"});
    ASSERT_EQ(part.status, 0) << part.err;
    // 0.5 s at the requested 8000 Hz gives 4000 samples, while the brackets still show the
    // recording's own 15000 Hz.
    EXPECT_EQ(part.out, "part.sig: 4000 samples at 8000 Hz from long.wav (15000 Hz, channel 1 of 1)\n");
    // The chosen stretch fits the block, so the cut at 49997 samples must not be mentioned.
    EXPECT_EQ(part.err, "");
}

// decode holds one block: a longer recording is decoded as far as it reaches, with a note that
// names what was left out and the command that reads all of it; what is not a whole answer is
// marked, and the JSON says so per algorithm.
TEST_F(AudioCli, DecodeSaysWhatTheBlockLeftOutAndMarksAnIncompleteNumber) {
    // Mask 0 switches the deviations off, so what the decoder misses later is due to the cut
    // alone.
    ASSERT_EQ(cli({"simulate", "--seed", "7", "--set", "deviationMask=0", "-o", "a.sig"}).status, 0);
    ASSERT_EQ(cli({"export-wav", "a.sig", "-o", "a.wav"}).status, 0);
    ASSERT_EQ(run("sox", {"-n", "-r", "15000", "-b", "16", "silence.wav", "trim", "0", "5"}).status, 0);
    // 5 s of silence, 0.92 s of answer and 5 s of silence make the 10.920 s named in the note. The
    // answer begins after the 3.333 s that the block holds, so decode meets nothing but silence.
    ASSERT_EQ(run("sox", {"silence.wav", "a.wav", "silence.wav", "long.wav"}).status, 0);

    const Finished whole = cli({"decode", "a.wav"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, "Algorithm 1  Category 3  Number 2369168\n");
    EXPECT_EQ(whole.err, "") << "a recording that fits says nothing";

    const Finished cut = cli({"decode", "long.wav"});
    EXPECT_EQ(cut.status, 0) << "exit codes stay as scripts know them";
    EXPECT_EQ(cut.err, "kalvar-cli: long.wav: note: decoded the first 3.333 s of 10.920 s (the block holds 49997 "
                       "samples at 15000 Hz); kalvar-cli scan reads the whole recording\n");
    EXPECT_NE(cut.out.find(" (incomplete)\n"), std::string::npos) << cut.out;

    // estimateBasis 3 turns both algorithms on; without it the second entry of the JSON array read
    // below could not be counted on.
    const Finished json = cli({"decode", "a.wav", "--json", "--set", "estimateBasis=3"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["algorithms"][0]["complete"], true);
    // The default answer's second packet lacks its last digit: one whole packet, not consistent.
    EXPECT_EQ(doc["algorithms"][0]["consistent"], false);
    // complete and consistent are separate statements: one whole packet is enough for a complete
    // number, while a second one that agrees is needed for a consistent one.
    EXPECT_EQ(doc["algorithms"][0]["wholePackets"], 1);
    EXPECT_EQ(doc["algorithms"][0]["packetsAgreed"], 1);
    EXPECT_EQ(doc["algorithms"][1]["complete"], true);
    EXPECT_EQ(doc["algorithms"][1]["consistent"], false);
    const Finished cutJson = cli({"decode", "long.wav", "--json"});
    EXPECT_EQ(nlohmann::json::parse(cutJson.out)["algorithms"][0]["complete"], false);
}

// An output that is the input, or two outputs in one file, would lose what was there: refused
// as a usage error, before anything is written.
TEST_F(AudioCli, ClashingNamesAreRefusedAndNothingIsTouched) {
    ASSERT_EQ(cli({"simulate", "--seed", "1", "-o", "a.sig"}).status, 0);
    ASSERT_EQ(cli({"export-wav", "a.sig", "-o", "a.wav"}).status, 0);
    // A link gives the same file a second name, so comparing the path texts would not notice the
    // clash.
    std::filesystem::create_symlink("a.sig", "link.sig");
    // The contents are read before the first command, for comparison once the refused commands
    // have run.
    const std::string signal = slurp("a.sig"), audio = slurp("a.wav");
    const std::vector<std::vector<std::string>> cases = {
        {"import-wav", "a.wav", "-o", "a.wav"},
        {"import-wav", "a.wav", "-o", "./sub/../a.wav"},
        {"export-wav", "a.sig", "-o", "a.sig"},
        {"export-wav", "a.sig", "-o", "link.sig"},
        {"sweep", "--trials", "1", "--csv", "r.out", "--json", "./r.out"},
        {"sweep", "--trials", "1", "--vary", "devLevel=0,0.1", "--csv", "r.out", "--plot", "r.out"},
        {"sweep", "--trials", "1", "--vary", "devLevel=0,0.1", "--json", "r.out", "--plot", "r.out"},
    };
    // The folder has to exist before the loop: "./sub/../a.wav" leads to a.wav on disk only if sub
    // is there to pass through.
    std::filesystem::create_directory("sub");
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const Finished r = cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("same file"), std::string::npos) << r.err;
        // One line break means one line of message, without a usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(slurp("a.sig"), signal);
    EXPECT_EQ(slurp("a.wav"), audio);
    // The sweep rows name an output that did not exist before, so its absence shows that the clash
    // was found before either output was opened.
    EXPECT_FALSE(std::filesystem::exists("r.out"));
}

// A stereo recording with one tone on each channel: a channel alone holds one tone, the channels
// mixed hold the combination, in import-wav and in scan alike.
TEST_F(AudioCli, MixTakesEveryChannelIntoOne) {
    if (!testing::onPath("sox")) GTEST_SKIP() << "sox is not installed";
    // One combination, the S (1100 + 1700 Hz), its tones on the two channels.
    sox({"-n", "-r", "8000", "-c", "1", "low.wav", "synth", "0.2", "sine", "1100", "vol", "0.5"});
    sox({"-n", "-r", "8000", "-c", "1", "high.wav", "synth", "0.2", "sine", "1700", "vol", "0.5"});
    // -M puts the two inputs side by side as channels, where -m would have added them into one.
    sox({"-M", "low.wav", "high.wav", "stereo.wav"});
    const Finished one = cli({"import-wav", "stereo.wav", "-o", "one.sig"});
    ASSERT_EQ(one.status, 0) << one.err;
    const Finished mixed = cli({"import-wav", "stereo.wav", "-o", "mixed.sig", "--mix"});
    ASSERT_EQ(mixed.status, 0) << mixed.err;
    // 0.2 s at the default 15000 Hz are 3000 samples, although the recording itself has 8000 Hz.
    EXPECT_EQ(mixed.out, "mixed.sig: 3000 samples at 15000 Hz from stereo.wav (8000 Hz, 2 channels mixed)\n");
    // Reads the second entry of the first algorithm's decisions, a combination number. get<int>
    // throws if the value is not a number, which fails the test as well.
    const auto decisions = [this](const char* file) {
        const Finished d = cli({"decode", file, "--json"});
        return nlohmann::json::parse(d.out)["algorithms"][0]["decisions"][1].get<int>();
    };
    EXPECT_EQ(decisions("mixed.sig"), 11) << "1100 + 1700 Hz is the S";
    EXPECT_NE(decisions("one.sig"), 11) << "one channel holds one tone only";
    // Mixing the channels and picking one of them contradict each other, so the pair is a usage
    // error, although either option alone is accepted.
    EXPECT_EQ(cli({"import-wav", "stereo.wav", "-o", "x.sig", "--mix", "--channel", "2"}).status, 2);
}

// A WAV whose data chunk announces 100000 bytes while 3000 are there: imported (and decoded) as
// far as it goes, with a warning that says how much is missing.
TEST_F(AudioCli, AudioShortOfWhatItsHeaderAnnouncesIsNamed) {
    using testing::put16, testing::put32, testing::putTag;
    std::vector<std::uint8_t> wav;
    // In a RIFF file the size field leaves out its own eight bytes: 4 for WAVE, 24 for the fmt
    // chunk and 8 for the data chunk's head make 36, plus the announced audio.
    putTag(wav, "RIFF"), put32(wav, 36 + 100000), putTag(wav, "WAVE"), putTag(wav, "fmt "), put32(wav, 16);
    // PCM, one channel, 8000 Hz, 16000 bytes per second, 2 bytes per frame, 16 bits. The numbers
    // agree with each other, so the missing audio is the one thing wrong with the file.
    put16(wav, 1), put16(wav, 1), put32(wav, 8000), put32(wav, 16000), put16(wav, 2), put16(wav, 16);
    putTag(wav, "data"), put32(wav, 100000);
    // 3000 zero bytes are 1500 silent samples; 100000 - 3000 leaves the 97000 bytes that the
    // warning names.
    wav.resize(wav.size() + 3000, 0);
    writeBytes("short.wav", wav);
    const Finished r = cli({"import-wav", "short.wav", "-o", "short.sig"});
    EXPECT_EQ(r.status, 0) << "what is there is a recording";
    EXPECT_EQ(r.err, "kalvar-cli: short.wav: warning: 97000 bytes of the audio data its header announces are missing "
                     "(the file is cut short or damaged); imported what is there\n");
    const Finished d = cli({"decode", "short.wav"});
    // Only the beginning of the warning is compared here, so decode may end the sentence in its
    // own way.
    EXPECT_NE(d.err.find("warning: 97000 bytes"), std::string::npos) << d.err;
}

TEST_F(AudioCli, BadOptionsExitTwoWithOneLine) {
    // The one input that exists, for the export rows. a.wav is left out on purpose: a missing
    // input ends with status 3, so status 2 shows that the options are checked before the file is
    // opened.
    writeBytes("a.sig", signalImage(10, 15000, 10));
    const std::vector<std::vector<std::string>> cases = {
        {"import-wav", "a.wav", "-o", "x.sig", "--rate", "0"},
        {"import-wav", "a.wav", "-o", "x.sig", "--rate", "65536"},
        {"import-wav", "a.wav", "-o", "x.sig", "--rate", "-5"},
        {"import-wav", "a.wav", "-o", "x.sig", "--threshold", "1.5"},
        {"import-wav", "a.wav", "-o", "x.sig", "--threshold", "nan"},
        {"import-wav", "a.wav", "-o", "x.sig", "--channel", "0"},
        {"import-wav", "a.wav", "-o", "x.sig", "--start", "-1"},
        {"import-wav", "a.wav", "-o", "x.sig", "--duration", "0"},
        {"import-wav", "a.wav", "-o", "x.sig", "--duration", "-2"},
        {"import-wav", "a.wav"},
        {"export-wav", "a.sig"},
        {"export-wav", "a.sig", "-o", "x.wav", "--set", "activeBit=8"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const Finished r = cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("kalvar-cli: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The input is the only entry left, so no refused command created x.sig or x.wav.
    EXPECT_EQ(entries(), std::vector<std::string>{"a.sig"}) << "nothing written";
}

TEST_F(AudioCli, RefusedNumbersAreShownWholeWithTheirUnit) {
    // A value too small for six decimals used to come back as "-0.000000".
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"import-wav", "a.wav", "-o", "x.sig", "--start", "-0.0000001"}, "--start -1e-07 s:"},
        {{"import-wav", "a.wav", "-o", "x.sig", "--duration", "-1e-9"}, "--duration -1e-09 s:"},
        {{"import-wav", "a.wav", "-o", "x.sig", "--threshold", "1.0000001"}, "--threshold 1.0000001:"},
        {{"scan", "a.wav", "--threshold", "-1.0000001"}, "--threshold -1.0000001:"},
        {{"simulate", "-o", "x.sig", "--set", "singleInterval=9"}, "outside 0..5 s"},
    };
    // No input file exists here either, so the range checks have to come first. With six decimals
    // 1.0000001 would be shown as 1.000000, a value within the limit, and the refusal would make
    // no sense to the reader.
    for (const auto& [args, shown] : cases) {
        SCOPED_TRACE(shown);
        const Finished r = cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;
    }
}

TEST_F(AudioCli, RefusedFilesExitThreeNamingFileAndReason) {
    // 800 samples at 8000 Hz last 0.1 s, so the row with --start 0.1 begins exactly where the
    // audio ends.
    writeBytes("tone.sig", signalImage(800, 8000, 800));
    ASSERT_EQ(cli({"export-wav", "tone.sig", "-o", "tone.wav"}).status, 0);
    // A valid export is the base for the damaged files, so each of them differs from a readable
    // WAV in one respect.
    const std::vector<std::uint8_t> tone = readBytes("tone.wav");
    writeBytes("text.wav", {'R', 'I', 'F', 'X', ' ', 'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    writeBytes("empty.wav", {});
    // The first 44 bytes are the whole header without a single sample, which is told apart from a
    // damaged file.
    writeBytes("silence.wav", std::vector<std::uint8_t>(tone.begin(), tone.begin() + 44));
    // 30 bytes end inside the fmt chunk, before the sample format is fully described.
    writeBytes("torn.wav", std::vector<std::uint8_t>(tone.begin(), tone.begin() + 30));
    std::vector<std::uint8_t> odd = tone;
    // In this header the format tag is at offsets 20 and 21, low byte first, so 0x34 comes before
    // 0x12.
    odd[20] = 0x34; // an encoding (format tag 1234h) that nothing reads
    odd[21] = 0x12;
    writeBytes("odd.wav", odd);
    writeBytes("nothing.sig", signalImage(0, 15000, 0));
    // A folder with an audio name exists but cannot be read as a file, so it gets a reason other
    // than "missing".
    std::filesystem::create_directory("folder.wav");
    struct Case {
        std::vector<std::string> args;
        std::string file, reason;
    };
    // The file column is the one the message has to blame. For an output that cannot be created
    // that is the output, even though the input was fine. A reason that stops at an opening
    // bracket leaves the detail after it free.
    const std::vector<Case> cases = {
        {{"import-wav", "text.wav", "-o", "x.sig"}, "text.wav", "not audio ("},
        {{"import-wav", "empty.wav", "-o", "x.sig"}, "empty.wav", "empty"},
        {{"import-wav", "silence.wav", "-o", "x.sig"}, "silence.wav", "no audio (0 frames)"},
        {{"import-wav", "torn.wav", "-o", "x.sig"}, "torn.wav", "unsupported or damaged audio ("},
        {{"import-wav", "odd.wav", "-o", "x.sig"}, "odd.wav", "unsupported or damaged audio ("},
        {{"import-wav", "missing.wav", "-o", "x.sig"}, "missing.wav", "missing"},
        {{"import-wav", "folder.wav", "-o", "x.sig"}, "folder.wav", "unreadable"},
        {{"import-wav", "tone.wav", "-o", "x.sig", "--channel", "2"}, "tone.wav", "no such channel (channel 2 of 1)"},
        {{"import-wav", "tone.wav", "-o", "x.sig", "--start", "0.1"}, "tone.wav", "no audio (a start at 0.100 s"},
        {{"import-wav", "tone.wav", "-o", "x.sig", "--rate", "20"}, "tone.wav", "sampling rate out of reach"},
        {{"import-wav", "tone.wav", "-o", "nowhere/x.sig"}, "nowhere/x.sig", "cannot create"},
        {{"export-wav", "missing.sig", "-o", "x.wav"}, "missing.sig", "missing"},
        {{"export-wav", "nothing.sig", "-o", "x.wav"}, "nothing.sig", "empty"},
        {{"export-wav", "tone.sig", "-o", "nowhere/x.wav"}, "nowhere/x.wav", "cannot create"},
    };
    // Taken after the fixtures are in place, so any difference at the end comes from the commands
    // in the loop.
    const std::vector<std::string> before = entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.args.back());
        const Finished r = cli(c.args);
        EXPECT_EQ(r.status, 3);
        // Position 0 ties the whole beginning down: program, then file, then reason, in this
        // order.
        EXPECT_EQ(r.err.rfind("kalvar-cli: " + c.file + ": " + c.reason, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(entries(), before) << "a refused import or export writes nothing";
}

} // namespace
} // namespace kalvar
