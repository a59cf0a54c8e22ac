// kalvar-cli on headerless audio (--raw FORMAT --input-rate HZ --channels N): telephony files
// in µ-law, A-law, bare PCM, float and GSM, made by sox from our own line signal, read by scan,
// decode and import-wav to the number the answer carries and to the signal the same samples
// with a header give; standard input; the refusals of the options; a file that ends inside a
// frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../storage/scratch_folder.h"
#include "program_run.h"

namespace kalvar {
namespace {

using testing::Finished;

constexpr const char* kNumber = "Category 3  Number 2369168";

class RawInput : public testing::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        if (!testing::onPath("sox")) GTEST_SKIP() << "sox is not on PATH";
        // The answer as the line carries it (two whole packets), at a telephone's 8 kHz.
        const Finished made = cli({"export-wav", "--analog", "--seed", "9", "--rate", "8000", "--number", "2369168",
                                   "--category", "3", "-o", "line.wav"});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    Finished cli(std::vector<std::string> args) {
        return testing::runProgram(KALVAR_CLI_PATH, std::move(args), capture("out"), capture("err"));
    }
    Finished shell(const std::string& command) {
        return testing::runProgram("/bin/sh", {"-c", "CLI='" KALVAR_CLI_PATH "'; " + command}, capture("out"),
                                   capture("err"));
    }
    // line.wav converted by sox into `name` with the output options `format` (no header).
    void convert(const std::string& name, std::vector<std::string> format) {
        std::vector<std::string> args{"-D", "line.wav"};
        args.insert(args.end(), format.begin(), format.end());
        args.push_back(name);
        const Finished r = testing::runProgram("sox", args, capture("out"), capture("err"));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string capture(const char* which) const { return folder_.string() + "." + which; }
    void TearDown() override {
        std::filesystem::remove(capture("out"));
        std::filesystem::remove(capture("err"));
        ScratchFolder::TearDown();
    }
};

// Each encoding by name and through standard input, in every command that reads one: the same
// number, and nothing on standard error. The µ-law file begins with silence, FF FF, which is also
// an MPEG frame's sync: headerless input is taken as it is said to be, never looked at for marks.
TEST_F(RawInput, TelephonyFilesGiveTheirNumberInEveryCommand) {
    struct Case {
        const char* raw;
        const char* file;
        std::vector<std::string> sox;
        const char* channels;
        // The same samples in a file with a header, which must import to the same signal (the
        // decoding alone would not see a wrong sign or byte order); none for GSM.
        std::vector<std::string> twin;
    };
    const std::vector<Case> cases = {
        {"ul", "line.ul", {"-t", "ul"}, "1", {"-t", "wav", "-e", "u-law"}},
        {"al", "line.al", {"-t", "al"}, "1", {"-t", "wav", "-e", "a-law"}},
        {"s8", "line.s8", {"-t", "s8"}, "1", {"-t", "aiff", "-b", "8"}},
        {"u8", "line.u8", {"-t", "u8"}, "1", {"-t", "wav", "-b", "8"}},
        {"s16le", "line.s16", {"-t", "s16", "-L"}, "1", {"-t", "wav", "-b", "16"}},
        {"s16be", "line.s16be", {"-t", "s16", "-B"}, "1", {"-t", "aiff", "-b", "16"}},
        {"s24le", "line.s24", {"-t", "s24", "-L"}, "1", {"-t", "wav", "-b", "24"}},
        {"s32le", "line.s32", {"-t", "s32", "-L"}, "1", {"-t", "wav", "-b", "32"}},
        {"f32le", "line.f32", {"-t", "f32", "-L"}, "1", {"-t", "wav", "-e", "floating-point", "-b", "32"}},
        {"f64le", "line.f64", {"-t", "f64", "-L"}, "1", {"-t", "wav", "-e", "floating-point", "-b", "64"}},
        {"gsm", "line.gsm", {"-t", "gsm"}, "1", {}},
        // Two channels, the answer on both: scan and import-wav take the second.
        {"s16le", "stereo.s16", {"-t", "s16", "-L", "-c", "2"}, "2", {"-t", "wav", "-b", "16", "-c", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        convert(c.file, c.sox);
        const std::vector<std::string> raw{"--raw", c.raw, "--input-rate", "8000", "--channels", c.channels};
        // decode takes the first channel; scan and import-wav the one named.
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.end(), raw.begin(), raw.end());
            if (args[0] != "decode") args.insert(args.end(), {"--channel", c.channels});
            return args;
        };
        const Finished decoded = cli(with({"decode", c.file}));
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_EQ(decoded.out, std::string("Algorithm 1  ") + kNumber + "\n");
        EXPECT_EQ(decoded.err, "");

        const Finished scanned = cli(with({"scan", "--no-progress", c.file}));
        EXPECT_EQ(scanned.status, 0) << scanned.err;
        EXPECT_NE(scanned.out.find(std::string(c.file) + "  0.0"), std::string::npos) << scanned.out;
        EXPECT_NE(scanned.out.find(kNumber), std::string::npos) << scanned.out;
        EXPECT_EQ(std::count(scanned.out.begin(), scanned.out.end(), '\n'), 1) << scanned.out;

        std::string options;
        for (const std::string& a : raw) options += " " + a;
        const Finished piped = shell("cat " + std::string(c.file) + " | \"$CLI\" scan --no-progress -" + options +
                                     " --channel " + c.channels);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_NE(piped.out.find(kNumber), std::string::npos) << piped.out;
        const Finished decodedFromInput = shell("\"$CLI\" decode -" + options + " < " + c.file);
        EXPECT_EQ(decodedFromInput.out, decoded.out) << decodedFromInput.err;

        const Finished imported = cli(with({"import-wav", c.file, "-o", "back.sig"}));
        EXPECT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(imported.out, "back.sig: 13800 samples at 15000 Hz from " + std::string(c.file) +
                                    " (8000 Hz, channel " + c.channels + " of " + c.channels + ")\n");
        EXPECT_EQ(cli({"decode", "back.sig"}).out, decoded.out);
        if (!c.twin.empty()) {
            convert("twin", c.twin);
            const Finished twin = cli({"import-wav", "twin", "-o", "twin.sig", "--channel", c.channels});
            ASSERT_EQ(twin.status, 0) << twin.err;
            EXPECT_EQ(readBytes("back.sig"), readBytes("twin.sig"));
        }
    }
}

// A file that ends inside a frame is read to its last whole frame, with the warning a file cut
// short gets.
TEST_F(RawInput, BytesShortOfAFrameAreLeftOutWithAWarning) {
    convert("line.s16", {"-t", "s16", "-L"});
    ASSERT_EQ(shell("printf x >> line.s16").status, 0);
    const std::string warning = "warning: 1 byte at the end makes no whole frame (the file is cut short or damaged); ";
    const Finished decoded = cli({"decode", "line.s16", "--raw", "s16le", "--input-rate", "8000"});
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.err, "kalvar-cli: line.s16: " + warning + "decoded what is there\n");
    EXPECT_NE(decoded.out.find(kNumber), std::string::npos);
    // From a pipe the length is known only at the end.
    const Finished piped = shell("cat line.s16 | \"$CLI\" scan --no-progress - --raw s16le --input-rate 8000");
    EXPECT_EQ(piped.status, 0);
    EXPECT_NE(piped.err.find("kalvar-cli: -: " + warning + "scanned what is there\n"), std::string::npos) << piped.err;
    EXPECT_NE(piped.out.find(kNumber), std::string::npos);
}

TEST_F(RawInput, RefusedOptionsExitTwoWithOneLine) {
    convert("line.ul", {"-t", "ul"});
    struct Case {
        std::vector<std::string> options;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {{"--raw", "mp3", "--input-rate", "8000"},
         "--raw mp3: not an encoding read here (ul, al, s8, u8, s16le, s16be, s24le, s32le, f32le, f64le, gsm)"},
        {{"--raw", "ul"},
         "--raw ul: give the input's sampling rate with --input-rate HZ (headerless audio does not "
         "say it)"},
        {{"--input-rate", "8000"}, "--input-rate: only with --raw (an audio file's header gives its rate)"},
        {{"--channels", "2"}, "--channels: only with --raw (an audio file's header gives its channels)"},
        {{"--raw", "ul", "--input-rate", "0"}, "--input-rate 0: the sampling rate must lie in 1..2147483647 Hz"},
        {{"--raw", "ul", "--input-rate", "4000000"},
         "--input-rate 4000000: out of reach of the comparator's 15000 Hz (a factor of 256 at most)"},
        {{"--raw", "ul", "--input-rate", "8000", "--channels", "0"}, "--channels 0: expected 1..1024"},
    };
    for (const char* command : {"scan", "decode", "import-wav"}) {
        for (const Case& c : cases) {
            std::vector<std::string> args{command, "line.ul"};
            if (std::string(command) == "import-wav") args.insert(args.end(), {"-o", "x.sig"});
            args.insert(args.end(), c.options.begin(), c.options.end());
            SCOPED_TRACE(std::string(command) + " " + c.reason);
            const Finished r = cli(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "kalvar-cli: " + std::string(command) + ": " + c.reason + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
    // The reach is that of the comparator's rate the command ends up with.
    const Finished slow =
        cli({"decode", "line.ul", "--set", "sampleRate=8000", "--raw", "ul", "--input-rate", "4000000"});
    EXPECT_EQ(slow.err, "kalvar-cli: decode: --input-rate 4000000: out of reach of the comparator's 8000 Hz (a factor "
                        "of 256 at most)\n");
    EXPECT_FALSE(exists("x.sig")) << "nothing written";
}

} // namespace
} // namespace kalvar
