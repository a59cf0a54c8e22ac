// kalvar-cli listen through SDL's real capture path: the disk driver plays a raw file of float
// frames as the sound card's input, at the card's pace.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../storage/scratch_folder.h"
#include "program_run.h"

namespace kalvar {
namespace {

using testing::Finished;
using testing::slurp;

class Listen : public testing::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        // The card's inputs, as floats at 48 kHz: 1 s of silence, the answer, then 2 s of silence.
        // line.f32: the answer as the line carries it (two whole packets), for receiver 5.
        ASSERT_EQ(cli({"export-wav", "--analog", "--rate", "48000", "--seed", "3", "--number", "2369168", "--category",
                       "3", "-o", "line.wav"})
                      .status,
                  0);
        std::vector<float> line(48000, 0.0f);
        for (const std::int16_t v : pcmOf("line.wav")) line.push_back(v / 32768.0f);
        writeFloats("line.f32", line);
        // bits.f32: the comparator's bits of the default answer (export-wav of a signal file,
        // 15000 Hz), each held for 48000/15000 frames: square waves, for the algorithms.
        ASSERT_EQ(cli({"simulate", "--seed", "3", "--set", "deviationMask=0", "-o", "a.sig"}).status, 0);
        ASSERT_EQ(cli({"export-wav", "a.sig", "-o", "a.wav"}).status, 0);
        const std::vector<std::int16_t> pcm = pcmOf("a.wav");
        ASSERT_EQ(pcm.size(), 13800u);
        std::vector<float> bits(48000, 0.0f);
        for (std::size_t f = 0; f < pcm.size() * 16 / 5; ++f) bits.push_back(pcm[f * 5 / 16] / 32768.0f);
        writeFloats("bits.f32", bits);
    }
    // The samples of a plain 16-bit mono WAV file (a 44-byte header).
    static std::vector<std::int16_t> pcmOf(const std::string& name) {
        std::ifstream wav(name, std::ios::binary);
        wav.seekg(0, std::ios::end);
        const auto bytes = static_cast<std::size_t>(wav.tellg());
        std::vector<std::int16_t> pcm((bytes - 44) / 2);
        wav.seekg(44);
        wav.read(reinterpret_cast<char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
        return pcm;
    }
    static void writeFloats(const std::string& name, std::vector<float> line) {
        line.resize(line.size() + 48000 * 2, 0.0f);
        std::ofstream raw(name, std::ios::binary);
        raw.write(reinterpret_cast<const char*>(line.data()),
                  static_cast<std::streamsize>(line.size() * sizeof(float)));
    }
    void TearDown() override {
        for (const char* which : {".out", ".err"}) std::filesystem::remove(folder_.string() + which);
        ScratchFolder::TearDown();
    }
    Finished cli(std::vector<std::string> args) {
        return testing::runProgram(KALVAR_CLI_PATH, std::move(args), folder_.string() + ".out",
                                   folder_.string() + ".err");
    }
    // kalvar-cli listen on the disk driver playing `input`, in the background.
    pid_t startListening(std::vector<std::string> args, const char* input = "line.f32") {
        args.insert(args.begin(), {KALVAR_CLI_PATH, "listen"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", (folder_ / input).c_str(), 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (folder_.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, (folder_.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILEIN");
        return pid;
    }
    static int waitFor(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out() const { return slurp(folder_.string() + ".out"); }
};

// Receiver 5 on the card's own samples: the answer's line with its level; Ctrl+C, SIGTERM and
// SIGHUP (the terminal closed) end the listening alike.
TEST_F(Listen, AnAnswerOnTheCardIsPrintedWhenItEndsAndCtrlCEndsTheListening) {
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(stop);
        const pid_t pid = startListening({});
        // Its line comes some time after the card played the answer: how long depends on the
        // host, so the test waits for the line, not for a time.
        for (int i = 0; i < 600 && out().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid, stop);
        EXPECT_EQ(waitFor(pid), 0) << "a complete, consistent answer was heard";
        EXPECT_EQ(out(), "default  1.022-1.738  Algorithm 5  Category 3  Number 2369168  -10 dBFS  S/N 79 dB\n");
    }
}

// An answer cut off by the end (--seconds) or by a signal is reported as far as it went.
TEST_F(Listen, SecondsEndTheListeningAndJsonNamesTheDevice) {
    const pid_t pid = startListening({"--seconds", "1.2", "--json"});
    EXPECT_EQ(waitFor(pid), 1) << "no complete, consistent answer was heard";
    EXPECT_EQ(out(), "{\"file\":\"default\",\"start\":1.022,\"end\":1.198,\"algorithm\":5,\"category\":\"3\","
                     "\"number\":\"????168\",\"complete\":false,\"consistent\":false,\"receiver\":5,"
                     "\"packetsAgreed\":0,\"level\":-10.1,\"levelUnit\":\"dBFS\",\"snr\":87.9}\n");
    // The algorithms behind the comparator, on the comparator's bits.
    const pid_t bits = startListening({"--seconds", "1.2", "--json", "--receiver", "algorithms"}, "bits.f32");
    EXPECT_EQ(waitFor(bits), 1) << "no complete, consistent answer was heard";
    EXPECT_EQ(out(), "{\"file\":\"default\",\"start\":1.02,\"end\":1.2,\"algorithm\":1,\"category\":\"3\","
                     "\"number\":\"????168\",\"complete\":false,\"consistent\":false,\"packetsAgreed\":0}\n");
}

TEST_F(Listen, ADeviceThatIsNotThereIsRefusedWithExitThree) {
    const pid_t pid = startListening({"--device", "no such card"});
    EXPECT_EQ(waitFor(pid), 3);
    EXPECT_NE(
        slurp(folder_.string() + ".err").find("kalvar-cli: listen: cannot open the capture device \"no such card\""),
        std::string::npos);
}

} // namespace
} // namespace kalvar
