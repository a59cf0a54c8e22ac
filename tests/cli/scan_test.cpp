// kalvar-cli scan driven as a program: answers found at their time in signal files, in audio
// recordings longer than a block and on standard input; the three output shapes; refused files
// among good ones; the same output on any number of threads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>
#include <sstream>

#include "../storage/audio_fixture.h"
#include "../storage/scratch_folder.h"
#include "program_run.h"

namespace kalvar {
namespace {

using testing::Finished;
using Bytes = std::vector<std::uint8_t>;

// The default answer: category 3, number 2369168, its first combination at sample 300 of 15000 Hz.
constexpr double kAnswerStart = 300.0 / 15000.0;
// Its two packets whole, as an exchange sends them.
constexpr const char* kTwoWholePackets = "11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3,2";

// A last line without a newline still counts, and empty text gives no lines, so the size can be
// compared with the number of answers.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

// Every line has to be a whole JSON value: parse throws on anything else, a blank line included,
// and the test fails.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> all;
    for (const std::string& line : lines(text)) all.push_back(nlohmann::json::parse(line));
    return all;
}

using testing::put16;
using testing::put32;

// A mono 16-bit PCM WAV file.
Bytes wavImage(std::uint32_t rate, const std::vector<std::int16_t>& samples) {
    Bytes b;
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 bytes: 44 header bytes + data - 8 = 36 + data.
    put32(b, 36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);
    put16(b, 1);
    put32(b, rate);
    // Bytes per second, at two bytes a sample and one channel; the block size of 2 that follows
    // has to agree with it.
    put32(b, rate * 2);
    put16(b, 2);
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data);
    for (const std::int16_t s : samples) put16(b, static_cast<std::uint16_t>(s));
    return b;
}

// The samples of a mono 16-bit WAV file as export-wav writes it (a 44-byte header).
std::vector<std::int16_t> wavSamples(const Bytes& image) {
    std::vector<std::int16_t> s;
    // The header is skipped unread, so extra chunks before the data would be taken for samples. An
    // odd byte at the end is dropped.
    for (std::size_t at = 44; at + 1 < image.size(); at += 2)
        s.push_back(static_cast<std::int16_t>(image[at] | (image[at + 1] << 8)));
    return s;
}

// A signal file image with these samples.
Bytes signalFile(std::uint16_t rate, const Bytes& samples) {
    Bytes b;
    // The count is a 16-bit field, so an image can describe at most 65535 samples; the tests here
    // stay at 49997 or below. One byte per sample follows the four header bytes.
    put16(b, static_cast<std::uint32_t>(samples.size()));
    put16(b, rate);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

class Scan : public testing::ScratchFolder {
protected:
    Finished run(const std::string& program, std::vector<std::string> args) {
        return testing::runProgram(program, std::move(args), capture("out"), capture("err"));
    }
    Finished cli(std::vector<std::string> args) { return run(KALVAR_CLI_PATH, std::move(args)); }
    Finished scan(std::vector<std::string> args, const std::vector<std::string>& more = {}) {
        args.insert(args.begin(), "scan");
        args.insert(args.end(), more.begin(), more.end());
        return cli(std::move(args));
    }
    // The default answer's two packets, both whole (the default lacks the second's last digit),
    // without deviations, as a signal file: complete and consistent.
    void simulateAnswer(const std::string& name, std::vector<std::string> sets = {}) {
        std::vector<std::string> args = {"simulate",
                                         "--seed",
                                         "1",
                                         "--set",
                                         "deviationMask=0",
                                         "--set",
                                         std::string("answerStructureText=") + kTwoWholePackets,
                                         "-o",
                                         name};
        for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
        const Finished r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The answer's samples inside a signal file of `total` samples, `before` of them first.
    void padAnswer(const std::string& answer, const std::string& name, std::size_t before, std::size_t total) {
        const Bytes image = readBytes(answer);
        Bytes samples(total, 0);
        std::copy(image.begin() + 4, image.end(), samples.begin() + static_cast<std::ptrdiff_t>(before));
        writeBytes(name, signalFile(15000, samples));
    }
    // The answer as the line carries it (two whole packets) at 44100 Hz, inside 5 s of silence
    // either side.
    void lineAt44100(const std::string& name) {
        const Finished exported = cli({"export-wav", "--analog", "--rate", "44100", "--seed", "1", "--number",
                                       "2369168", "--category", "3", "-o", "line44k.wav"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        std::vector<std::int16_t> held(5 * 44100, 0);
        const std::vector<std::int16_t> line = wavSamples(readBytes("line44k.wav"));
        held.insert(held.end(), line.begin(), line.end());
        held.insert(held.end(), 5 * 44100, 0);
        writeBytes(name, wavImage(44100, held));
    }
    // export-wav of the answer (15000 Hz), the comparator's bits, held at 44100 Hz, inside 5 s of
    // silence either side: square waves, for the algorithms.
    void answerAt44100(const std::string& answer, const std::string& name) {
        const Finished exported = cli({"export-wav", answer, "-o", "answer15k.wav"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        const std::vector<std::int16_t> line = wavSamples(readBytes("answer15k.wav"));
        ASSERT_EQ(line.size(), 13800u);
        std::vector<std::int16_t> held(5 * 44100, 0);
        for (std::size_t n = 0; n * 15000 / 44100 < line.size(); ++n) held.push_back(line[n * 15000 / 44100]);
        held.insert(held.end(), 5 * 44100, 0);
        writeBytes(name, wavImage(44100, held));
    }
    std::string capture(const char* which) const { return folder_.string() + "." + which; }
    void TearDown() override {
        std::filesystem::remove(capture("out"));
        std::filesystem::remove(capture("err"));
        ScratchFolder::TearDown();
    }
};

TEST_F(Scan, SignalFileAnswerIsFoundOncePerAlgorithmAtItsTime) {
    simulateAnswer("answer.sig");
    // Before the answer: 1 s (whole windows), and 20011 samples (not whole windows). Algorithm
    // 3 reads the answer only where the windows fall as in the simulated block (as decode's
    // serial run does), so it is asked only there.
    struct Case {
        const char* name;
        std::size_t before;
        int algorithms;
    };
    for (const Case c : {Case{"answer.sig", 0, 3}, Case{"aligned.sig", 15000, 3}, Case{"unaligned.sig", 20011, 2}}) {
        SCOPED_TRACE(c.name);
        if (c.before > 0) padAnswer("answer.sig", c.name, c.before, 49997);
        std::vector<std::string> sets = {"--set", "estimateBasis=3"};
        if (c.algorithms == 3) sets.insert(sets.end(), {"--set", "algorithm3On=1"});
        const Finished r = scan({c.name, "--json"}, sets);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto found = jsonLines(r.out);
        ASSERT_EQ(found.size(), static_cast<std::size_t>(c.algorithms)) << r.out;
        for (int a = 1; a <= c.algorithms; ++a) {
            const nlohmann::json& j = found[static_cast<std::size_t>(a - 1)];
            EXPECT_EQ(j["algorithm"], a);
            EXPECT_EQ(j["category"], "3");
            EXPECT_EQ(j["number"], "2369168");
            EXPECT_EQ(j["complete"], true);
            EXPECT_EQ(j["consistent"], true);
            const double start = static_cast<double>(c.before) / 15000.0 + kAnswerStart;
            EXPECT_NEAR(j["start"].get<double>(), start, 0.010);
            EXPECT_GT(j["end"].get<double>(), start + 0.5) << "two packets of 40 ms combinations";
        }
    }
    // Whole windows before it move the answer by exactly their time.
    const Finished alone = scan({"answer.sig"});
    const Finished aligned = scan({"aligned.sig"});
    ASSERT_EQ(lines(alone.out).size(), 1u);
    double s0 = 0, e0 = 0, s1 = 0, e1 = 0;
    ASSERT_EQ(std::sscanf(alone.out.c_str(), "answer.sig  %lf-%lf", &s0, &e0), 2) << alone.out;
    ASSERT_EQ(std::sscanf(aligned.out.c_str(), "aligned.sig  %lf-%lf", &s1, &e1), 2) << aligned.out;
    EXPECT_DOUBLE_EQ(s1, s0 + 1.0);
    EXPECT_DOUBLE_EQ(e1, e0 + 1.0);
    EXPECT_EQ(aligned.out, "aligned.sig  1.020-1.740  Algorithm 1  Category 3  Number 2369168\n");
}

// The sign fit needs no alignment of the windows with the combinations: it reads the answer
// after 20011 samples too, at its time.
TEST_F(Scan, AlgorithmFourReadsAnUnalignedAnswer) {
    simulateAnswer("answer.sig");
    padAnswer("answer.sig", "unaligned.sig", 20011, 49997);
    const Finished r = scan({"unaligned.sig", "--json"}, {"--set", "estimateBasis=0", "--set", "algorithm4On=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto found = jsonLines(r.out);
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_EQ(found[0]["algorithm"], 4);
    EXPECT_EQ(found[0]["category"], "3");
    EXPECT_EQ(found[0]["number"], "2369168");
    EXPECT_EQ(found[0]["complete"], true);
    EXPECT_EQ(found[0]["consistent"], true);
    EXPECT_NEAR(found[0]["start"].get<double>(), 20011.0 / 15000.0 + kAnswerStart, 0.010);
}

// A recording at 44.1 kHz, 10.9 s long, far more than a block holds: the answer comes out
// within one 10 ms window of where it lies, with either rate conversion into the comparator.
TEST_F(Scan, AudioAt44100InsideSilenceIsFoundWithinAWindow) {
    simulateAnswer("answer.sig");
    answerAt44100("answer.sig", "recording.wav");
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--band-limit"}}) {
        SCOPED_TRACE(extra.empty() ? "linear" : "band-limited");
        const Finished r = scan({"recording.wav", "--json", "--receiver", "algorithms"}, extra);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto found = jsonLines(r.out);
        ASSERT_EQ(found.size(), 1u) << r.out;
        EXPECT_EQ(found[0]["number"], "2369168");
        EXPECT_EQ(found[0]["category"], "3");
        EXPECT_NEAR(found[0]["start"].get<double>(), 5.0 + kAnswerStart, 0.010);
    }
}

// Receiver 5 reads audio by default, at its own rate: gapless, gapped and at Bell's timing (one
// answer each, the packets' pauses inside it), 8, 16 and 44.1 kHz, in 16-bit PCM, a mu-law WAV
// and headerless mu-law, inside a longer recording. The level comes in dBFS, or in dBm0 for
// G.711 (the line is sent at -7 dBm0 per tone: -10.1 dBFS). A signal file is still read by the
// algorithms, and --receiver algorithms reads audio behind the comparator.
TEST_F(Scan, ReceiverFiveReadsAudioAtItsOwnRateByDefault) {
    enum class Coding { pcm16, ulawWav, ulawRaw };
    struct Case {
        const char* rate;
        std::vector<std::string> sets;
        Coding coding;
    };
    const std::vector<std::string> gapped = {"answerInterval=0.06", "lineGapMs=10", "signalInterval=2.2"};
    const std::vector<std::string> bell = {"answerInterval=0.068", "lineGapMs=68", "signalInterval=3"};
    const Case cases[] = {{"8000", {}, Coding::pcm16},
                          {"16000", {}, Coding::pcm16},
                          {"44100", {}, Coding::pcm16},
                          {"8000", gapped, Coding::pcm16},
                          {"8000", bell, Coding::pcm16},
                          {"44100", bell, Coding::pcm16},
                          {"11025", {"lineCoding=1", "lineBandLimit=1"}, Coding::pcm16},
                          {"8000", {}, Coding::ulawWav},
                          {"8000", bell, Coding::ulawRaw}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + (c.sets.empty() ? "" : " " + c.sets.front()) + " coding " +
                     std::to_string(static_cast<int>(c.coding)));
        std::vector<std::string> args = {"export-wav", "--analog", "--rate",     c.rate, "--seed", "4",
                                         "--number",   "4417093",  "--category", "2",    "-o",     "line.wav"};
        for (const std::string& set : c.sets) args.insert(args.end(), {"--set", set});
        const Finished exported = cli(args);
        ASSERT_EQ(exported.status, 0) << exported.err;
        // The line inside 3 s of silence either side.
        const std::vector<std::int16_t> line = wavSamples(readBytes("line.wav"));
        const auto rate = static_cast<std::uint32_t>(std::stoul(c.rate));
        std::vector<std::int16_t> held(3 * rate, 0);
        held.insert(held.end(), line.begin(), line.end());
        held.insert(held.end(), 3 * rate, 0);
        std::vector<float> values;
        for (const std::int16_t v : held) values.push_back(v / 32768.0f);
        std::vector<std::string> scanned = {"recording.wav", "--json"};
        switch (c.coding) {
        case Coding::pcm16: writeBytes("recording.wav", wavImage(rate, held)); break;
        case Coding::ulawWav:
            testing::writeAudio("recording.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, static_cast<int>(rate), 1, values);
            break;
        case Coding::ulawRaw:
            testing::writeAudio("recording.ul", SF_FORMAT_RAW | SF_FORMAT_ULAW, static_cast<int>(rate), 1, values);
            scanned = {"recording.ul", "--json", "--raw", "ul", "--input-rate", c.rate};
            break;
        }
        const Finished r = scan(scanned);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto found = jsonLines(r.out);
        ASSERT_EQ(found.size(), 1u) << r.out;
        EXPECT_EQ(found[0]["algorithm"], 5);
        EXPECT_EQ(found[0]["receiver"], 5);
        EXPECT_EQ(found[0]["number"], "4417093");
        EXPECT_EQ(found[0]["category"], "2");
        EXPECT_EQ(found[0]["complete"], true);
        EXPECT_EQ(found[0]["consistent"], true);
        EXPECT_EQ(found[0]["packetsAgreed"], 2);
        // The answer begins at sample 300 of the 15000 Hz signal.
        EXPECT_NEAR(found[0]["start"].get<double>(), 3.0 + kAnswerStart, 0.004);
        const bool g711 = c.coding != Coding::pcm16;
        EXPECT_EQ(found[0]["levelUnit"], g711 ? "dBm0" : "dBFS");
        EXPECT_NEAR(found[0]["level"].get<double>(), g711 ? -7.0 : -10.1, 0.6);
        EXPECT_GT(found[0]["snr"].get<double>(), 10.0);
    }
    simulateAnswer("answer.sig");
    const Finished r = scan({"answer.sig", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto found = jsonLines(r.out);
    ASSERT_FALSE(found.empty()) << r.out;
    for (const auto& a : found) {
        EXPECT_NE(a["algorithm"], 5);
        EXPECT_FALSE(a.contains("receiver"));
    }
    const Finished algorithms = scan({"recording.wav", "--json", "--receiver", "algorithms"});
    for (const auto& a : jsonLines(algorithms.out)) EXPECT_NE(a["algorithm"], 5) << algorithms.out;
}

// An answer made here tone by tone: "S", category 2, 4417093 sent last digit first ("R" for the
// repeated 4), twice, 40 ms
// per combination, each tone at `amplitude` (of 32768), at 8 kHz, 1 s into 3 s of silence;
// `before` and `after` are combinations 50 ms before its "S" and after its last digit.
std::vector<std::int16_t> madeAnswer(double amplitude, int before = 0, int after = 0) {
    constexpr std::array<int, 13> low{0, 700, 700, 900, 700, 900, 1100, 700, 900, 1100, 1300, 1100, 1300};
    constexpr std::array<int, 13> high{0, 900, 1100, 1100, 1300, 1300, 1300, 1500, 1500, 1500, 1500, 1700, 1700};
    std::vector<int> combinations;
    if (before != 0) combinations.insert(combinations.end(), {before, 0});
    for (int round = 0; round < 2; ++round) combinations.insert(combinations.end(), {11, 2, 3, 9, 10, 7, 1, 12, 4});
    if (after != 0) combinations.insert(combinations.end(), {0, after});
    std::vector<std::int16_t> samples(8000, 0);
    for (const int c : combinations) {
        // A pause of 50 ms, or 40 ms of the pair.
        const std::size_t n = c == 0 ? 400 : 320;
        for (std::size_t k = 0; k < n; ++k) {
            const double t = static_cast<double>(k) / 8000.0;
            const double v = c == 0 ? 0.0
                                    : amplitude * (std::sin(2.0 * std::numbers::pi * low[c] * t) +
                                                   std::sin(2.0 * std::numbers::pi * high[c] * t));
            samples.push_back(static_cast<std::int16_t>(std::lround(v)));
        }
    }
    samples.insert(samples.end(), 2 * 8000, 0);
    return samples;
}

// The level is that of the tones, in dBFS (a full-scale sine at 0). Below the minimum level
// (default -35 dBm0, -38.1 dBFS) an answer is not read; --min-level reads it: at -70 dBFS,
// crosstalk's level, only with --min-level -75.
TEST_F(Scan, TheLevelIsToldAndTheMinimumLevelKeepsFaintAnswersOut) {
    struct Case {
        double dbfs;
        std::vector<std::string> options;
        bool read;
    };
    const Case cases[] = {{-20.0, {}, true},
                          {-36.0, {}, true},
                          {-41.0, {}, false},
                          {-41.0, {"--min-level", "-45"}, true},
                          {-20.0, {"--min-level", "-15"}, false},
                          {-70.0, {}, false},
                          {-70.0, {"--min-level", "-75"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dbfs) + (c.options.empty() ? "" : " " + c.options.back()));
        writeBytes("faint.wav", wavImage(8000, madeAnswer(32768.0 * std::pow(10.0, c.dbfs / 20.0))));
        std::vector<std::string> args = {"faint.wav", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Finished r = scan(args);
        EXPECT_EQ(r.status, c.read ? 0 : 1) << r.err;
        const auto found = jsonLines(r.out);
        ASSERT_EQ(found.size(), c.read ? 1u : 0u) << r.out;
        if (!c.read) continue;
        EXPECT_EQ(found[0]["number"], "4417093");
        EXPECT_NEAR(found[0]["level"].get<double>(), c.dbfs, 0.5);
        EXPECT_EQ(found[0]["levelUnit"], "dBFS");
    }
    // The text line ends in the level and S/N, the CSV row in receiver 5's columns.
    writeBytes("faint.wav", wavImage(8000, madeAnswer(32768.0 * std::pow(10.0, -20.0 / 20.0))));
    const Finished text = scan({"faint.wav"});
    EXPECT_EQ(text.out.substr(0, text.out.find("S/N")),
              "faint.wav  1.002-1.723  Algorithm 5  Category 2  Number 4417093  -20 dBFS  ");
    const Finished csv = scan({"faint.wav", "--csv"});
    EXPECT_EQ(lines(csv.out).at(1).rfind("faint.wav,1.002,1.723,5,2,4417093,true,true,5,2,-20.0,dBFS,", 0), 0u)
        << csv.out;
}

// START is the start of the first "S" and END the end of the last element: a digit just before
// the "S", or just after the last packet, moves neither.
TEST_F(Scan, TonesBeforeOrAfterAnAnswerMoveNeitherItsStartNorItsEnd) {
    const double amplitude = 32768.0 * std::pow(10.0, -20.0 / 20.0);
    writeBytes("alone.wav", wavImage(8000, madeAnswer(amplitude)));
    const auto alone = jsonLines(scan({"alone.wav", "--json"}).out);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_NEAR(alone[0]["start"].get<double>(), 1.0, 0.004);
    EXPECT_NEAR(alone[0]["end"].get<double>(), 1.0 + 18 * 0.04, 0.004);
    for (const auto& [before, after] : {std::pair{5, 0}, std::pair{0, 5}, std::pair{12, 8}}) {
        SCOPED_TRACE(std::to_string(before) + " " + std::to_string(after));
        writeBytes("between.wav", wavImage(8000, madeAnswer(amplitude, before, after)));
        const auto found = jsonLines(scan({"between.wav", "--json"}).out);
        ASSERT_EQ(found.size(), 1u);
        // The tone before shifts the whole answer by its 40 ms and 50 ms of pause.
        const double shift = before != 0 ? 0.09 : 0.0;
        EXPECT_NEAR(found[0]["start"].get<double>(), alone[0]["start"].get<double>() + shift, 0.0015);
        EXPECT_NEAR(found[0]["end"].get<double>(), alone[0]["end"].get<double>() + shift, 0.0015);
        EXPECT_EQ(found[0]["number"], "4417093");
        EXPECT_EQ(found[0]["consistent"], true);
    }
}

// An answer as an exchange sends it, from a tone generator that is not ours, 5 s into a
// recording at 44.1 kHz: "S", the category, the digits from the last to the first, twice,
// 40 ms per combination. Category 5, number 4170953.
TEST_F(Scan, SoxAnswerInsideSilenceIsFoundWithinAWindow) {
    if (!testing::onPath("sox")) GTEST_SKIP() << "sox is not on PATH";
    // Both tables are indexed by combination number, from 1 to 12; entry 0 only fills the place.
    // Combination 11, the "S", is 1100 Hz with 1700 Hz.
    constexpr std::array<int, 13> low{0, 700, 700, 900, 700, 900, 1100, 700, 900, 1100, 1300, 1100, 1300};
    constexpr std::array<int, 13> high{0, 900, 1100, 1100, 1300, 1300, 1300, 1500, 1500, 1500, 1500, 1700, 1700};
    // After "S" and category 5 comes 4170953 read backwards, with the digit 0 sent as combination
    // 10. No two neighbours are equal, so no repeat sign is needed.
    const std::size_t packet[] = {11, 5, 3, 5, 9, 10, 7, 1, 4};
    const std::vector<std::string> format = {"-r", "44100", "-c", "1", "-e", "signed-integer", "-b", "16"};
    // sox applies format options to the file named after them, so the format goes directly before
    // the output name and the effects come last.
    auto sox = [&](std::vector<std::string> head, const std::string& file, std::vector<std::string> tail) {
        head.insert(head.end(), format.begin(), format.end());
        head.push_back(file);
        head.insert(head.end(), tail.begin(), tail.end());
        const Finished r = run("sox", head);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    // -R: the same output at every run; -D: no dither, so that the silence stays silent.
    sox({"-R", "-D", "-n"}, "silence.wav", {"trim", "0", "5"});
    std::vector<std::string> pieces = {"-R", "-D", "silence.wav"};
    for (int round = 0; round < 2; ++round) {
        for (const std::size_t c : packet) {
            const std::string name = "c" + std::to_string(c) + ".wav";
            // A combination is made once and its file reused: the 18 places in the recording need
            // only 8 different files.
            if (!exists(name)) {
                sox({"-R", "-D", "-n"}, name,
                    {"synth", "0.04", "sine", std::to_string(low[c]), "sine", std::to_string(high[c]), "channels", "1",
                     "gain", "-6"});
            }
            pieces.push_back(name);
        }
    }
    pieces.push_back("silence.wav");
    // Given several inputs, sox joins them in order. At 44100 Hz 0.04 s is exactly 1764 samples,
    // so no rounding builds up over the 18 combinations and the answer ends at 5.72 s.
    sox(pieces, "recording.wav", {});

    const Finished r = scan({"recording.wav", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto found = jsonLines(r.out);
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_EQ(found[0]["category"], "5");
    EXPECT_EQ(found[0]["number"], "4170953");
    EXPECT_NEAR(found[0]["start"].get<double>(), 5.0, 0.010);
    EXPECT_NEAR(found[0]["end"].get<double>(), 5.0 + 18 * 0.04, 0.010);
}

TEST_F(Scan, StandardInputIsScannedAsAFileIs) {
    simulateAnswer("answer.sig");
    lineAt44100("recording.wav");
    for (const char* name : {"answer.sig", "recording.wav"}) {
        SCOPED_TRACE(name);
        const Finished fromFile = scan({name});
        ASSERT_EQ(fromFile.status, 0) << fromFile.err;
        const std::string command = std::string("cat ") + name + " | '" KALVAR_CLI_PATH "' scan -";
        const Finished piped = run("/bin/sh", {"-c", command});
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, "-" + fromFile.out.substr(std::string(name).size()));
        EXPECT_EQ(piped.err, fromFile.err); // the summary alone
    }
}

// Live input: an answer is told as soon as its audio has come in, at any size of the pieces the
// pipe brings. The audio after the answer's end is held back until its line has come out, so the
// test counts in audio, not in the time a loaded machine takes: the line must come with at most
// 200 ms of audio after the answer's end, or it never comes (the wait below only guards a hang).
TEST_F(Scan, LiveInputTellsEachAnswerWithin200MsOfItsAudio) {
    const Finished exported = cli({"export-wav", "--analog", "--rate", "8000", "--number", "9324835", "--category", "0",
                                   "--seed", "1", "-o", "answer.wav"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::vector<std::int16_t> line = wavSamples(readBytes("answer.wav"));
    line.insert(line.end(), 2 * 8000, 0);
    writeBytes("long.wav", wavImage(8000, line));
    const Finished whole = scan({"long.wav"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string told = whole.out.substr(whole.out.find(' '));
    const double end = std::stod(told.substr(told.find('-') + 1));
    ASSERT_GT(end, 0.5);

    Bytes raw;
    for (const std::int16_t v : line) testing::put16(raw, static_cast<std::uint16_t>(v));
    Bytes unknownLength = wavImage(8000, line); // as a program writing to a pipe marks it
    for (const std::size_t at : {4u, 40u})
        std::fill_n(unknownLength.begin() + static_cast<std::ptrdiff_t>(at), 4, 0xFF);
    struct Case {
        const char* what;
        Bytes image;
        std::size_t header;
        std::vector<std::string> options;
        std::size_t piece;
    };
    const std::vector<Case> cases = {
        {"WAV of its own length, 1-byte pieces", wavImage(8000, line), 44, {}, 1},
        {"WAV of its own length, 160-byte pieces", wavImage(8000, line), 44, {}, 160},
        {"WAV of an unknown length, 4096-byte pieces", unknownLength, 44, {}, 4096},
        {"raw, 333-byte pieces", raw, 0, {"--raw", "s16le", "--input-rate", "8000"}, 333},
    };
    std::signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        std::vector<std::string> args = {KALVAR_CLI_PATH, "scan", "-"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        const auto send = [&](std::size_t from, std::size_t to) {
            for (std::size_t at = from; at < to;) {
                const std::size_t n = std::min(c.piece, to - at);
                const ssize_t w = ::write(in[1], c.image.data() + at, n);
                if (w <= 0) return false;
                at += static_cast<std::size_t>(w);
            }
            return true;
        };
        const auto held = c.header + static_cast<std::size_t>((end + 0.2) * 8000) * 2;
        ASSERT_TRUE(send(0, held));
        std::string got;
        while (got.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) break;
            char buffer[512];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, "-" + told) << "told with 200 ms of audio after the answer";
        send(held, c.image.size());
        ::close(in[1]);
        char buffer[512];
        while (::read(out[0], buffer, sizeof buffer) > 0) {
        }
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST_F(Scan, TextLinesMarkIncompleteAndInconsistentAnswers) {
    simulateAnswer("incomplete.sig", {"answerStructureText=11,3,8,6,1"});
    simulateAnswer("inconsistent.sig", {"answerStructureText=11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3,4"});
    const Finished r = scan({"incomplete.sig", "inconsistent.sig"});
    EXPECT_EQ(r.status, 1) << "no complete and consistent answer";
    EXPECT_EQ(r.out, "incomplete.sig  0.020-0.220  Algorithm 1  Category 3  Number ????168 (incomplete) "
                     "(inconsistent)\n"
                     "inconsistent.sig  0.020-0.740  Algorithm 1  Category 3  Number 2369168 (inconsistent)\n");
    const auto found = jsonLines(scan({"incomplete.sig", "inconsistent.sig", "--json"}).out);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]["complete"], false);
    EXPECT_EQ(found[0]["consistent"], false) << "no whole packet";
    EXPECT_EQ(found[0]["packetsAgreed"], 0);
    EXPECT_EQ(found[1]["complete"], true);
    EXPECT_EQ(found[1]["consistent"], false);
}

TEST_F(Scan, NoAnswerExitsOneWithoutALine) {
    // Noise alone through the comparator, and a steady tone that is no MF pair.
    const Finished noise = cli({"simulate", "--seed", "3", "-o", "noise.sig", "--set", "deviationMask=36", "--set",
                                "devSnrDb=-40", "--set", "answerStructureText=0"});
    ASSERT_EQ(noise.status, 0) << noise.err;
    std::vector<std::int16_t> tone(3 * 44100);
    for (std::size_t k = 0; k < tone.size(); ++k)
        tone[k] = static_cast<std::int16_t>(
            12000.0 * std::sin(2.0 * 3.14159265358979 * 1000.0 * static_cast<double>(k) / 44100.0));
    writeBytes("tone.wav", wavImage(44100, tone));
    writeBytes("zeros.sig", signalFile(15000, Bytes(30000, 0)));
    for (const char* format : {"--json", "--csv", "--band-limit"}) {
        SCOPED_TRACE(format);
        const Finished r = scan({"noise.sig", "tone.wav", "zeros.sig", format},
                                {"--set", "estimateBasis=3", "--set", "algorithm3On=1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string(format) == "--csv"
                             ? "file,start,end,algorithm,category,number,complete,consistent,receiver,"
                               "packets_agreed,level,level_unit,snr\n"
                             : "");
        // The text's summary; JSON and CSV have none when standard error is no terminal.
        EXPECT_EQ(r.err, std::string(format) == "--band-limit"
                             ? "scan: 3 files, 5.9 s of line, 0 answers, 0 complete and consistent\n"
                             : "");
    }
}

TEST_F(Scan, RefusedFileAmongGoodOnesExitsThreeAndTheOthersArePrinted) {
    simulateAnswer("answer.sig");
    lineAt44100("recording.wav");
    ASSERT_EQ(::mkdir("folder", 0700), 0);
    writeBytes("short.sig", {10, 0, 0x98, 0x3A, 1, 2});
    const Finished r = scan({"answer.sig", "missing.sig", "recording.wav", "folder", "short.sig"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "answer.sig  0.020-0.740  Algorithm 1  Category 3  Number 2369168\n"
                     "recording.wav  5.019-5.740  Algorithm 5  Category 3  Number 2369168  -10 dBFS  S/N 13 dB\n");
    EXPECT_EQ(r.err, "kalvar-cli: missing.sig: missing (No such file or directory)\n"
                     "kalvar-cli: folder: a folder without a file in it\n"
                     "kalvar-cli: short.sig: shorter than its header (14 bytes needed, 6 present)\n"
                     "scan: 5 files (3 refused), 11.8 s of line, 2 answers, 2 complete and consistent\n");

    const Finished none = scan({"missing.sig"});
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.out, "");
}

TEST_F(Scan, JsonLinesAndCsvRows) {
    simulateAnswer("answer.sig");
    simulateAnswer("a,b.sig", {"answerStructureText=11,3,8,6,1"});
    const Finished json = scan({"answer.sig", "a,b.sig", "--json"}, {"--set", "estimateBasis=3"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto rows = jsonLines(json.out);
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::string> keys = {"file",   "start",    "end",        "algorithm",    "category",
                                           "number", "complete", "consistent", "packetsAgreed"};
    for (const std::string& line : lines(json.out)) {
        std::vector<std::string> seen;
        const nlohmann::ordered_json row = nlohmann::ordered_json::parse(line);
        for (auto it = row.begin(); it != row.end(); ++it) seen.push_back(it.key());
        EXPECT_EQ(seen, keys) << line;
    }
    EXPECT_EQ(json.out.substr(0, json.out.find('\n')),
              R"({"file":"answer.sig","start":0.02,"end":0.74,"algorithm":1,"category":"3","number":"2369168",)"
              R"("complete":true,"consistent":true,"packetsAgreed":2})");
    EXPECT_EQ(rows[3]["file"], "a,b.sig");
    EXPECT_EQ(rows[3]["algorithm"], 2);
    EXPECT_EQ(rows[3]["number"], "????168");

    const Finished csv = scan({"answer.sig", "a,b.sig", "--csv"}, {"--set", "estimateBasis=3"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // Receiver 5's columns come at the end; the algorithms' rows give packets_agreed alone.
    EXPECT_EQ(csv.out, "file,start,end,algorithm,category,number,complete,consistent,receiver,packets_agreed,level,"
                       "level_unit,snr\n"
                       "answer.sig,0.020,0.740,1,3,2369168,true,true,,2,,,\n"
                       "answer.sig,0.020,0.740,2,3,2369168,true,true,,2,,,\n"
                       "\"a,b.sig\",0.020,0.220,1,3,????168,false,false,,0,,,\n"
                       "\"a,b.sig\",0.020,0.220,2,3,????168,false,false,,0,,,\n");
    // With --receiver algorithms the header ends in the algorithms' own packets_agreed.
    const Finished own = scan({"answer.sig", "--csv", "--receiver", "algorithms"}, {"--set", "estimateBasis=3"});
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(own.out, "file,start,end,algorithm,category,number,complete,consistent,packets_agreed\n"
                       "answer.sig,0.020,0.740,1,3,2369168,true,true,2\n"
                       "answer.sig,0.020,0.740,2,3,2369168,true,true,2\n");

    // A start half-way between two milliseconds (180 samples at 8 kHz) is the same time in the
    // text, the CSV and the JSON.
    ASSERT_EQ(cli({"export-wav", "--analog", "--rate", "8000", "--seed", "1", "--number", "1037389", "--category", "1",
                   "-o", "half.wav"})
                  .status,
              0);
    const Finished text = scan({"half.wav"});
    const Finished halfJson = scan({"half.wav", "--json"});
    const Finished halfCsv = scan({"half.wav", "--csv"});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::string start = text.out.substr(text.out.find("  ") + 2, 5);
    EXPECT_EQ(start, "0.022") << text.out;
    EXPECT_EQ(jsonLines(halfJson.out).at(0)["start"], 0.022) << halfJson.out;
    EXPECT_NE(halfCsv.out.find("half.wav," + start + ","), std::string::npos) << halfCsv.out;
}

TEST_F(Scan, UsageErrorsExitTwoWithOneLine) {
    simulateAnswer("answer.sig");
    const std::vector<std::vector<std::string>> cases = {
        {"answer.sig", "--rate", "0"},
        {"answer.sig", "--rate", "65536"},
        {"answer.sig", "--threshold", "1.5"},
        {"answer.sig", "--channel", "0"},
        {"answer.sig", "-j", "0"},
        {"answer.sig", "--set", "nosuch=1"},
        {"answer.sig", "--json", "--csv"},
        {"answer.sig", "--min-level", "nan"},
        {"answer.sig", "--min-level", "30"},
        {"answer.sig", "--receiver", "4"},
        {"answer.sig", "--rate", "65535", "--set", "estimateInterval=0.9"}, // a window beyond the block
        {},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "(no file)" : args.back());
        const Finished r = scan(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("kalvar-cli: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Several files on threads: each file's lines together, in the order of the files given, and
// the refusals in that order too, whatever the number of threads.
TEST_F(Scan, JobsOnThreadsGiveTheSameOutput) {
    simulateAnswer("answer.sig");
    lineAt44100("recording.wav");
    padAnswer("answer.sig", "late.sig", 30000, 49997);
    simulateAnswer("incomplete.sig", {"answerStructureText=11,3,8,6,1"});
    writeBytes("zeros.sig", signalFile(15000, Bytes(40000, 0)));
    ASSERT_EQ(::mkdir("folder", 0700), 0);
    const std::vector<std::string> files = {"recording.wav", "answer.sig",     "missing.sig",   "late.sig",
                                            "zeros.sig",     "incomplete.sig", "recording.wav", "folder"};
    for (const char* shape : {"--json", "--csv"}) {
        SCOPED_TRACE(shape);
        std::vector<std::string> args = files;
        args.insert(args.end(), {shape, "--set", "estimateBasis=3"});
        auto jobs = [&](const char* n) {
            std::vector<std::string> a = args;
            a.insert(a.end(), {"-j", n});
            return scan(a);
        };
        const Finished one = jobs("1");
        EXPECT_EQ(one.status, 3);
        // Two algorithms on each signal file's answer, receiver 5 on each recording's.
        EXPECT_EQ(lines(one.out).size(), (std::string(shape) == "--csv" ? 1u : 0u) + 8u) << one.out;
        EXPECT_EQ(lines(one.err).size(), 2u) << one.err;
        for (const char* n : {"3", "8"}) {
            const Finished many = jobs(n);
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.out, one.out);
            EXPECT_EQ(many.err, one.err);
        }
    }
}

} // namespace
} // namespace kalvar
