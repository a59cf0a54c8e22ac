// kalvar-cli's inputs driven as a program: "-" for standard input in every command that reads
// a file, decode over several files and folders, audio known by its content in any container
// that is taken and refused in every other, and the list of settings fields.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>

#include "../storage/audio_fixture.h"
#include "base/settings.h"
#include "storage/ffmpeg_audio.h"
#include "storage/file_access.h"
#include "../storage/scratch_folder.h"
#include "base/settings_fields.h"
#include "program_run.h"

namespace kalvar {
namespace {

using testing::Finished;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// An audio file's frames, as floats, with its rate.
std::vector<float> readFrames(const std::string& name, int& rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(name.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << name;
    if (f == nullptr) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    rate = info.samplerate;
    return frames;
}

constexpr const char* kAnswerLine = "Algorithm 1  Category 3  Number 2369168";

class CliInputs : public testing::ScratchFolder {
protected:
    Finished cli(std::vector<std::string> args) {
        return testing::runProgram(KALVAR_CLI_PATH, std::move(args), capture("out"), capture("err"));
    }
    // A command line through the shell, for pipes and redirections; the program is $CLI.
    Finished shell(const std::string& command) {
        return testing::runProgram("/bin/sh", {"-c", "CLI='" KALVAR_CLI_PATH "'; " + command}, capture("out"),
                                   capture("err"));
    }
    // The default answer without deviations, its two packets both whole (the default lacks the
    // second's last digit) so that scan finds it complete and consistent, as a signal file; and
    // the same as audio in `format`.
    void answer(const std::string& name) {
        const Finished r = cli({"simulate", "--seed", "1", "--set", "deviationMask=0", "--set",
                                "answerStructureText=11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3,2", "-o", name});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void answerAudio(const std::string& name, int format) {
        answer("answer-for-audio.sig");
        const Finished r = cli({"export-wav", "answer-for-audio.sig", "-o", "answer-for-audio.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        int rate = 0;
        const std::vector<float> frames = readFrames("answer-for-audio.wav", rate);
        testing::writeAudio(name, format, rate, 1, frames);
        std::filesystem::remove("answer-for-audio.sig");
        std::filesystem::remove("answer-for-audio.wav");
    }
    std::string capture(const char* which) const { return folder_.string() + "." + which; }
    void TearDown() override {
        std::filesystem::remove(capture("out"));
        std::filesystem::remove(capture("err"));
        ScratchFolder::TearDown();
    }
};

// "-" reads standard input, from a pipe or a redirected file, as the named file is read: the
// same output with "-" for the name, the same files written. (A rendered screen shows the
// file's name, so the pictures from standard input are compared among themselves: the signal
// file and its FLAC recording draw the same.)
TEST_F(CliInputs, StandardInputIsReadAsTheNamedFileIs) {
    answer("answer.sig");
    answerAudio("answer.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    struct Case {
        std::vector<std::string> args; // FILE stands for the input
        const char* written;           // a file the command writes, compared too
    };
    const std::vector<Case> cases = {
        {{"decode", "FILE"}, nullptr},
        {{"decode", "FILE", "--json"}, nullptr},
        {{"import-wav", "FILE", "-o", "out.sig"}, "out.sig"},
        {{"render", "FILE", "-o", "out.png"}, "out.png"},
        // The recording is the comparator's bits, square waves: for the algorithms.
        {{"scan", "FILE", "--receiver", "algorithms"}, nullptr},
    };
    std::vector<std::uint8_t> pictureFromInput;
    for (const char* input : {"answer.sig", "answer.flac"}) {
        for (const Case& c : cases) {
            const bool render = c.args[0] == "render";
            if (c.args[0] == "import-wav" && input == std::string("answer.sig")) continue;
            std::vector<std::string> named = c.args;
            std::string piped = "cat " + std::string(input) + " | \"$CLI\"";
            std::string redirected = "\"$CLI\"";
            for (std::string& a : named) {
                const std::string word = a == "FILE" ? std::string("-") : a;
                piped += " " + word;
                redirected += " " + word;
                if (a == "FILE") a = input;
            }
            redirected += std::string(" < ") + input;
            SCOPED_TRACE(piped);
            const Finished byName = cli(named);
            ASSERT_EQ(byName.status, 0) << byName.err;
            EXPECT_EQ(byName.out.empty(), render);
            std::vector<std::uint8_t> expected = c.written ? readBytes(c.written) : std::vector<std::uint8_t>{};
            for (const std::string& command : {piped, redirected}) {
                SCOPED_TRACE(command);
                if (c.written) std::filesystem::remove(c.written);
                const Finished fromInput = shell(command);
                EXPECT_EQ(fromInput.status, 0) << fromInput.err;
                EXPECT_EQ(fromInput.out, replaceAll(byName.out, input, "-"));
                EXPECT_EQ(fromInput.err, byName.err);
                if (!c.written) continue;
                if (render && pictureFromInput.empty()) pictureFromInput = readBytes(c.written);
                if (render) expected = pictureFromInput;
                EXPECT_FALSE(expected.empty());
                EXPECT_TRUE(readBytes(c.written) == expected) << c.written;
            }
        }
    }
}

TEST_F(CliInputs, StandardInputThatHoldsNoFileIsRefused) {
    struct Case {
        std::string command;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"\"$CLI\" decode - < /dev/null", 3, "kalvar-cli: -: unreadable (standard input is a device, not a file)\n"},
        {"true | \"$CLI\" decode -", 3, "kalvar-cli: -: empty\n"},
        {"true | \"$CLI\" import-wav - -o x.sig", 3, "kalvar-cli: -: empty\n"},
        {"\"$CLI\" render - -o x.png < .", 3, "kalvar-cli: render: -: unreadable (Is a directory)\n"},
        {"true | \"$CLI\" decode - -", 2, "kalvar-cli: decode: standard input (-) can be read only once\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Finished r = shell(c.command);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(exists("x.sig") || exists("x.png"));
}

// Several files and folders: every line names its file, a folder gives its files in name order
// (not what is hidden, not its folders), a refused file is named and the rest decoded.
TEST_F(CliInputs, DecodeNamesEveryFileOfSeveralAndOfFolders) {
    answer("top.sig");
    ASSERT_EQ(::mkdir("calls", 0700), 0);
    ASSERT_EQ(::mkdir("calls/inner", 0700), 0);
    ASSERT_EQ(::mkdir("empty", 0700), 0);
    answer("calls/b.sig");
    answer("calls/inner/skipped.sig");
    answer("calls/.hidden.sig");
    answerAudio("calls/a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    writeBytes("calls/c.sig", signalImage(100, 15000, 40));

    const Finished text = cli({"decode", "top.sig", "calls/", "empty"});
    EXPECT_EQ(text.status, 3);
    EXPECT_EQ(text.out, std::string("top.sig: ") + kAnswerLine + "\ncalls/a.flac: " + kAnswerLine +
                            "\ncalls/b.sig: " + kAnswerLine + "\n");
    EXPECT_EQ(text.err, "kalvar-cli: calls/c.sig: shorter than its header (104 bytes needed, 44 present)\n"
                        "kalvar-cli: empty: a folder without a file in it\n");

    const Finished json = cli({"decode", "--json", "calls", "top.sig", "--set", "estimateBasis=3"});
    EXPECT_EQ(json.status, 3);
    std::vector<std::string> files;
    for (const std::string& line : lines(json.out)) {
        const auto doc = nlohmann::json::parse(line);
        files.push_back(doc["file"]);
        ASSERT_EQ(doc["algorithms"].size(), 2u);
        EXPECT_EQ(doc["algorithms"][1]["number"], "2369168");
    }
    EXPECT_EQ(files, (std::vector<std::string>{"calls/a.flac", "calls/b.sig", "top.sig"}));

    const Finished good = cli({"decode", "top.sig", "calls/b.sig"});
    EXPECT_EQ(good.status, 0) << "every file decoded";
    EXPECT_EQ(good.err, "");
    const Finished one = cli({"decode", "top.sig", "--json"});
    EXPECT_FALSE(nlohmann::json::parse(one.out).contains("file")) << "one file: as it always was";
}

// Audio is known by its content in decode and render, whatever the name; what is no audio the
// program takes is refused in one line (no library talking on standard error), and a file that
// begins with FF FF is a signal file with a count above the limit.
TEST_F(CliInputs, AudioIsKnownByItsContentAndOtherFormatsAreRefused) {
    struct Taken {
        const char* name;
        int format;
    };
    for (const Taken& t :
         {Taken{"answer-flac.sig", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
          Taken{"answer-ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
          Taken{"answer.aiff.d_1", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
          Taken{"answer-wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}, Taken{"answer-au", SF_FORMAT_AU | SF_FORMAT_ULAW}}) {
        SCOPED_TRACE(t.name);
        answerAudio(t.name, t.format);
        const Finished decoded = cli({"decode", t.name});
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_EQ(decoded.out, std::string(kAnswerLine) + "\n");
        EXPECT_EQ(decoded.err, "");
        const Finished rendered = cli({"render", t.name, "-o", "answer.png"});
        EXPECT_EQ(rendered.status, 0) << rendered.err;
        EXPECT_TRUE(exists("answer.png"));
    }

    std::vector<std::uint8_t> mpeg;
    for (int k = 0; k < 40; ++k) {
        mpeg.insert(mpeg.end(), {0xFF, 0xFB, 0x90, 0x64});
        mpeg.resize(mpeg.size() + 413, 0x55);
    }
    writeBytes("frames.mp3", mpeg);
    std::vector<std::uint8_t> tagged{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    tagged.insert(tagged.end(), mpeg.begin(), mpeg.end());
    writeBytes("tagged.mp3", tagged);
    writeBytes("ffff.sig", signalImage(0xFFFF, 0x3A98, 2000));
    // Each refusal names what the file is and the way to read it, in the same words for every
    // command; the way names the file as it was given ("-" for standard input).
    auto viaFfmpeg = [](const char* what) {
        return [what](const std::string& file) {
            return std::string(what) +
                   ", neither a line recording taken here nor a signal file; read it as WAV: " + "ffmpeg -i " + file +
                   " -f wav - | kalvar-cli scan -";
        };
    };
    auto way = [&](const char* what) -> std::function<std::string(const std::string&)> {
        if (!ffmpegBuiltIn()) return viaFfmpeg(what);
        return [what](const std::string&) {
            return std::string(what) + ", unsupported or damaged audio (no frame could be decoded)";
        };
    };
    struct Case {
        const char* file;
        std::function<std::string(const std::string&)> reason; // every command
    };
    const std::vector<Case> cases = {
        {"ffff.sig",
         [](const std::string& file) {
             return "count above 49997 (65535); if it is raw audio (u-law at 8000 Hz): sox -t ul -r 8000 " + file +
                    " -t wav - | kalvar-cli scan -";
         }},
        // Frames of nothing but noise: FFmpeg, when the build has it, decodes none of them.
        {"frames.mp3", way("MPEG audio (MP3, ...)")},
        {"tagged.mp3", way("audio behind an ID3 tag (MP3, ...)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = c.file;
        const std::string reason = c.reason(file);
        const Finished decoded = cli({"decode", file});
        EXPECT_EQ(decoded.status, 3);
        EXPECT_EQ(decoded.err, "kalvar-cli: " + file + ": " + reason + "\n");
        const Finished rendered = cli({"render", file, "-o", "refused.png"});
        EXPECT_EQ(rendered.status, 3);
        EXPECT_EQ(rendered.err, "kalvar-cli: render: " + file + ": " + reason + "\n");
        const Finished imported = cli({"import-wav", file, "-o", "refused.sig"});
        EXPECT_EQ(imported.status, 3);
        EXPECT_EQ(imported.err, "kalvar-cli: " + file + ": " + reason + "\n");
        const Finished piped = shell("\"$CLI\" decode - < " + file);
        EXPECT_EQ(piped.err, "kalvar-cli: -: " + c.reason("-") + "\n");
    }
    EXPECT_FALSE(exists("refused.png") || exists("refused.sig"));
}

// Damaged audio is named in every reader, never taken for a signal file that happens to begin
// with a container's marks; audio cut short is read as far as it goes with a warning, whatever
// its container; MPEG audio inside a WAV is refused as MPEG frames are; render never writes over
// what it reads.
TEST_F(CliInputs, DamagedAudioIsNamedInEveryReader) {
    answerAudio("whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    answerAudio("whole.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    answerAudio("whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::vector<std::uint8_t> wav = readBytes("whole.wav");
    ASSERT_GT(wav.size(), 44u);

    // A WAV whose format chunk counts no channel: the library refuses it.
    std::vector<std::uint8_t> noChannel = wav;
    noChannel[22] = 0;
    noChannel[23] = 0;
    writeBytes("no-channel.wav", noChannel);
    // A WAV whose format tag says MPEG Layer 3, with MPEG frames as its data.
    std::vector<std::uint8_t> frames;
    for (int k = 0; k < 40; ++k) {
        frames.insert(frames.end(), {0xFF, 0xFB, 0x90, 0x64});
        frames.resize(frames.size() + 413, 0);
    }
    std::vector<std::uint8_t> mpeg{'R',  'I',  'F', 'F', 0, 0, 0,    0, 'W', 'A', 'V',  'E',  'f', 'm',
                                   't',  ' ',  30,  0,   0, 0, 0x55, 0, 2,   0,   0x44, 0xAC, 0,   0,
                                   0x00, 0x7D, 0,   0,   1, 0, 0,    0, 12,  0,   1,    0,    0,   0,
                                   0,    0,    0,   0,   0, 0, 0,    0, 'd', 'a', 't',  'a'};
    const auto dataBytes = static_cast<std::uint32_t>(frames.size());
    for (int i = 0; i < 4; ++i) mpeg.push_back(static_cast<std::uint8_t>(dataBytes >> (8 * i)));
    mpeg.insert(mpeg.end(), frames.begin(), frames.end());
    const auto riffBytes = static_cast<std::uint32_t>(mpeg.size() - 8);
    for (int i = 0; i < 4; ++i) mpeg[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riffBytes >> (8 * i));
    writeBytes("mpeg.wav", mpeg);
    struct Refused {
        const char* file;
        const char* reason;
    };
    std::vector<Refused> refusedFiles = {{"no-channel.wav", ": unsupported or damaged audio ("}};
    if (ffmpegBuiltIn()) {
        // FFmpeg decodes the MPEG frames inside (silence): read, no answer in it.
        const Finished scanned = cli({"scan", "mpeg.wav"});
        EXPECT_NE(scanned.status, 3) << scanned.err;
        EXPECT_NE(scanned.err.find("scan: 1 file, 1.0 s of line, 0 answers"), std::string::npos) << scanned.err;
        EXPECT_EQ(scanned.out, "");
    } else {
        refusedFiles.push_back(
            {"mpeg.wav",
             ": not audio (WAV (Microsoft) holding MPEG audio (MP3, ...) is not read as a line recording)"});
    }
    for (const Refused& c : refusedFiles) {
        for (const char* command : {"decode", "scan", "import-wav"}) {
            SCOPED_TRACE(std::string(command) + " " + c.file);
            std::vector<std::string> args{command, c.file};
            if (std::string(command) == "import-wav") args.insert(args.end(), {"-o", "refused.sig"});
            const Finished r = cli(args);
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.err.rfind(std::string("kalvar-cli: ") + c.file + c.reason, 0), 0u) << r.err;
            // scan's summary line follows.
            const bool scan = std::string(command) == "scan";
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), scan ? 2 : 1) << r.err;
            if (scan) {
                EXPECT_NE(r.err.find("\nscan: 1 file (1 refused), "), std::string::npos) << r.err;
            }
        }
    }
    EXPECT_FALSE(exists("refused.sig"));

    // Cut short in the middle of the data: the containers that announce their data's size say
    // how many bytes are missing, FLAC how many frames could not be read.
    struct Cut {
        const char* whole;
        const char* cut;
        const char* warning;
    };
    for (const Cut& c : {Cut{"whole.aiff", "cut.aiff", "bytes of the audio data its header announces are missing"},
                         Cut{"whole.flac", "cut.flac", "frames of the audio its header announces could not be read"}}) {
        SCOPED_TRACE(c.cut);
        std::vector<std::uint8_t> bytes = readBytes(c.whole);
        bytes.resize(bytes.size() / 2);
        writeBytes(c.cut, bytes);
        const Finished decoded = cli({"decode", c.cut});
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_NE(decoded.err.find(std::string("kalvar-cli: ") + c.cut + ": warning: "), std::string::npos)
            << decoded.err;
        EXPECT_NE(decoded.err.find(c.warning), std::string::npos) << decoded.err;
        const Finished imported = cli({"import-wav", c.cut, "-o", "part.sig"});
        EXPECT_EQ(imported.status, 0) << imported.err;
        EXPECT_NE(imported.err.find(c.warning), std::string::npos) << imported.err;
    }
    const Finished whole = cli({"decode", "whole.aiff", "whole.flac"});
    EXPECT_EQ(whole.err, "") << "nothing is missing from a whole file";

    // A float file with values that are no numbers: taken as silence, and said.
    std::vector<float> damaged = testing::sineWave(700, 8000, 800);
    for (std::size_t k = 0; k < damaged.size(); k += 4) damaged[k] = std::numeric_limits<float>::quiet_NaN();
    damaged[1] = std::numeric_limits<float>::infinity();
    testing::writeAudio("nan.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1, damaged);
    for (const char* command : {"decode", "import-wav"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command, "nan.wav"};
        if (std::string(command) == "import-wav") args.insert(args.end(), {"-o", "nan.sig"});
        const Finished r = cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("kalvar-cli: nan.wav: warning: 201 samples are no numbers (NaN or infinite"),
                  std::string::npos)
            << r.err;
    }

    const std::vector<std::uint8_t> before = readBytes("whole.wav");
    const Finished rendered = cli({"render", "whole.wav", "-o", "./whole.wav"});
    EXPECT_EQ(rendered.status, 2);
    EXPECT_EQ(rendered.err,
              "kalvar-cli: render: whole.wav and ./whole.wav are the same file: the signal would be lost\n");
    EXPECT_TRUE(readBytes("whole.wav") == before);
}

// "fields" lists every field of the table, one line each: name, type, range, unit, default and
// what it does, in columns.
TEST_F(CliInputs, FieldsListsEverySettableFieldWithItsUnitAndMeaning) {
    const Finished r = cli({"fields"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> rows = lines(r.out);
    const std::vector<FieldDescription> fields = describeFields();
    ASSERT_EQ(rows.size(), fields.size() + 1) << "a header, then one line per field";
    EXPECT_TRUE(std::regex_match(rows[0], std::regex("FIELD +TYPE +RANGE +UNIT +DEFAULT +WHAT IT DOES")));
    const std::regex column("  +");
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const FieldDescription& f = fields[k];
        SCOPED_TRACE(f.name);
        std::vector<std::string> cells;
        std::sregex_token_iterator it(rows[k + 1].begin(), rows[k + 1].end(), column, -1), end;
        cells.assign(it, end);
        ASSERT_EQ(cells.size(), 6u) << rows[k + 1];
        EXPECT_EQ(cells[0], f.name);
        EXPECT_EQ(cells[3], f.unit);
        EXPECT_EQ(cells[4], f.defaultValue);
        EXPECT_EQ(cells[5], f.what);
    }
    for (const std::string& name : settableFieldNames()) {
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                [&](const std::string& row) { return row.rfind(name + " ", 0) == 0; }),
                  1)
            << name;
    }
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex("\nsampleRate +uint16 +1\\.\\.65535 +Hz +15000 +samples per second")));
}

} // namespace
} // namespace kalvar

namespace kalvar {
namespace {

// Bytes a random generator of our own makes the same on every machine.
std::vector<std::uint8_t> noiseBytes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> head, const std::vector<std::uint8_t>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Files that are no signal file, whatever their first four bytes count: each is refused by
// scan, decode and import-wav in the same one line, naming what it is and the way to read it,
// with status 3. Real signal files, with the few bytes a copy may trail, load as before; one
// cut short keeps its reason.
TEST_F(CliInputs, WhatIsNoSignalFileIsNamedTheSameByEveryCommand) {
    // A format FFmpeg reads, when the build has it: what it could not decode, with its reason
    // (the line begins so).
    auto via = [](const std::string& what, const std::string& way) {
        return [what, way](const std::string& file) {
            if (ffmpegBuiltIn() && way == "ffmpeg -i") return what + ", unsupported or damaged audio (";
            return what + ", neither a line recording taken here nor a signal file; read it as WAV: " + way + " " +
                   file + " " + (way.rfind("sox", 0) == 0 ? "-t wav -" : "-f wav -") + " | kalvar-cli scan -";
        };
    };
    // The sox type follows the name: A-law for ".al", else u-law (also for standard input).
    auto raw = [](const std::string& reason) {
        return [=](const std::string& file) {
            const bool aLaw = file.size() > 3 && file.substr(file.size() - 3) == ".al";
            return reason + "; if it is raw audio (" + (aLaw ? "A-law" : "u-law") + " at 8000 Hz): sox -t " +
                   (aLaw ? "al" : "ul") + " -r 8000 " + file + " -t wav - | kalvar-cli scan -";
        };
    };
    std::vector<std::uint8_t> mpeg; // MPEG-1 layer III, 128 kbit/s at 44100 Hz: 417-byte frames
    for (int k = 0; k < 30; ++k) mpeg = concat(concat(mpeg, {0xFF, 0xFB, 0x90, 0x64}), noiseBytes(413, k));
    std::vector<std::uint8_t> adts; // 200-byte ADTS frames
    for (int k = 0; k < 30; ++k)
        adts =
            concat(concat(adts, {0xFF, 0xF1, 0x50, 0x80, 200 >> 3, ((200 & 7) << 5) | 0x1F, 0xFC}), noiseBytes(193, k));
    std::vector<std::uint8_t> gsm; // 33-byte frames, each with its signature nibble
    for (int k = 0; k < 100; ++k)
        gsm = concat(concat(gsm, {static_cast<std::uint8_t>(0xD0 | (k & 15))}), noiseBytes(32, k));
    // A raw recording whose first bytes happen to count 32123 samples at 31223 Hz.
    const std::vector<std::uint8_t> rawLong = concat({0x7B, 0x7D, 0xF7, 0x79}, noiseBytes(480000, 1));
    struct Case {
        const char* file;
        std::vector<std::uint8_t> bytes;
        std::function<std::string(const std::string&)> reason;
    };
    std::vector<Case> cases = {
        {"song.mp3", mpeg, via("MPEG audio (MP3, ...)", "ffmpeg -i")},
        {"tagged.mp3", concat({'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, mpeg),
         via("audio behind an ID3 tag (MP3, ...)", "ffmpeg -i")},
        {"voice.aac", adts, via("AAC audio (ADTS)", "ffmpeg -i")},
        {"voice.m4a", concat({0, 0, 0, 32, 'f', 't', 'y', 'p', 'M', '4', 'A', ' '}, noiseBytes(5000, 2)),
         via("an MP4 container (M4A, AAC, ...)", "ffmpeg -i")},
        {"call.webm", concat({0x1A, 0x45, 0xDF, 0xA3}, noiseBytes(3000, 3)),
         via("a Matroska container (MKV, WebM)", "ffmpeg -i")},
        {"call.amr", concat({'#', '!', 'A', 'M', 'R', '\n'}, noiseBytes(1300, 5)), via("AMR audio", "ffmpeg -i")},
        {"call.gsm", gsm, via("GSM 06.10 frames", "sox -t gsm -r 8000")},
        {"line.ul", rawLong, raw("longer than its header (32127 bytes expected, 480004 present)")},
        {"line.al", concat({0x10, 0xD5, 0x55, 0x55}, noiseBytes(3000, 6)), raw("count above 49997 (54544)")},
        {"line.raw", concat({0x10, 0x00, 0x00, 0x00}, noiseBytes(3000, 7)), raw("frequency 0")},
        // A container the audio library reads, in an encoding it lacks: its reason, and ffmpeg.
        {"odd.ogg", concat({'O', 'g', 'g', 'S', 0, 2}, noiseBytes(3000, 8)),
         [](const std::string& file) {
             return "unsupported or damaged audio (File contains data in an unimplemented format); if ffmpeg reads "
                    "it: ffmpeg -i " +
                    file + " -f wav - | kalvar-cli scan -";
         }},
        // A signal file whose copy trails more than the last record's padding.
        {"padded.sig", concat({100, 0, 0x98, 0x3A}, std::vector<std::uint8_t>(100 + 128, 0)),
         raw("longer than its header (104 bytes expected, 232 present)")},
    };
    for (const Case& c : cases) writeBytes(c.file, c.bytes);
    // What sox makes, when it is there: its raw u-law and its GSM frames.
    if (std::system("command -v sox >/dev/null 2>&1") == 0) {
        const Finished made = shell("sox -n -r 8000 -c 1 -t ul made.ul synth 30 sine 1000 2>&1 && "
                                    "sox -n -r 8000 -c 1 made.gsm synth 2 sine 1000 2>&1");
        ASSERT_EQ(made.status, 0);
        const std::vector<std::uint8_t> ul = readBytes("made.ul");
        const int count = ul[0] | (ul[1] << 8);
        cases.push_back({"made.ul",
                         {},
                         raw(count <= kMaxSamples ? "longer than its header (" + std::to_string(count + 4) +
                                                        " bytes expected, 240000 present)"
                                                  : "count above 49997 (" + std::to_string(count) + ")")});
        cases.push_back({"made.gsm", {}, via("GSM 06.10 frames", "sox -t gsm -r 8000")});
    }
    // One line, the whole of it or (ending in a bracket) its beginning.
    auto expectLine = [](const std::string& err, const std::string& line) {
        if (line.back() != '(') {
            EXPECT_EQ(err, line + "\n");
            return;
        }
        EXPECT_EQ(err.rfind(line, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = c.file;
        const std::string line = "kalvar-cli: " + file + ": " + c.reason(file);
        const Finished scanned = cli({"scan", file});
        EXPECT_EQ(scanned.status, 3);
        expectLine(scanned.err.substr(0, scanned.err.find("\nscan: ") + 1), line);
        const Finished decoded = cli({"decode", file});
        EXPECT_EQ(decoded.status, 3);
        expectLine(decoded.err, line);
        EXPECT_EQ(decoded.out, "");
        const Finished imported = cli({"import-wav", file, "-o", "refused.sig"});
        EXPECT_EQ(imported.status, 3);
        expectLine(imported.err, line);
        const Finished piped = shell("\"$CLI\" decode - < " + file);
        expectLine(piped.err, "kalvar-cli: -: " + c.reason("-"));
    }
    EXPECT_FALSE(exists("refused.sig"));

    // Real signal files: as Save writes it, with a last record's padding, and cut short.
    answer("answer.sig");
    std::vector<std::uint8_t> padded = readBytes("answer.sig");
    padded.resize(padded.size() + kSignalTrailingBytes, 0x1A);
    writeBytes("answer-padded.sig", padded);
    for (const char* file : {"answer.sig", "answer-padded.sig"}) {
        SCOPED_TRACE(file);
        const Finished decoded = cli({"decode", file});
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_EQ(decoded.out, std::string(kAnswerLine) + "\n");
        const Finished scanned = cli({"scan", file});
        EXPECT_EQ(scanned.status, 0) << scanned.err;
    }
    padded.resize(5000);
    writeBytes("answer-cut.sig", padded);
    const std::string cut = "kalvar-cli: answer-cut.sig: shorter than its header (13804 bytes needed, 5000 present)\n";
    EXPECT_EQ(cli({"decode", "answer-cut.sig"}).err, cut);
    const Finished scannedCut = cli({"scan", "answer-cut.sig"});
    EXPECT_EQ(scannedCut.status, 3);
    EXPECT_EQ(scannedCut.err.rfind(cut, 0), 0u) << scannedCut.err;
}

} // namespace
} // namespace kalvar
