#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "machine_fixture.h"

namespace machine {
namespace {

class ParallelPort : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("KALVAR_PORT_REPLAY"); }
    std::string writeFile(const char* stem, const std::vector<std::uint8_t>& bytes) {
        auto p = std::filesystem::temp_directory_path() / (std::string(stem) + "-" + std::to_string(getpid()) + ".d_1");
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        files.push_back(p);
        return p;
    }
    ~ParallelPort() override {
        for (auto& f : files) std::filesystem::remove(f);
    }
    std::vector<std::filesystem::path> files;
};

TEST_F(ParallelPort, ReplayServesTheSampleBytesInALoop) {
    // count 3, rate 15000, then the samples
    setenv("KALVAR_PORT_REPLAY", writeFile("replay", {3, 0, 0x98, 0x3A, 0x80, 0x00, 0x7F}).c_str(), 1);
    const std::uint8_t want[] = {0x80, 0x00, 0x7F, 0x80, 0x00, 0x7F, 0x80};
    for (std::uint8_t w : want) EXPECT_EQ(inb(0x379), w);
    EXPECT_EQ(inb(0x279), 0x00); // every status port reads the same source
}

TEST_F(ParallelPort, BadReplayFileReadsTheFloatingBus) {
    for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{5, 0, 0x98, 0x3A, 1, 2},
                              std::vector<std::uint8_t>{0, 0, 0x98, 0x3A}}) {
        setenv("KALVAR_PORT_REPLAY",
               writeFile(bytes.empty() ? "empty"
                         : bytes[0]    ? "short"
                                       : "zero",
                         bytes)
                   .c_str(),
               1);
        EXPECT_EQ(inb(0x379), 0xFF);
        EXPECT_EQ(inb(0x379), 0xFF);
    }
    setenv("KALVAR_PORT_REPLAY", "/nonexistent/signal.d_1", 1);
    EXPECT_EQ(inb(0x379), 0xFF);
    // What is no regular file is refused without waiting on it: a named pipe nobody writes to
    // would otherwise hold the read (and the machine's start-up) for ever.
    const auto fifo = std::filesystem::temp_directory_path() / ("replay-fifo-" + std::to_string(getpid()));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    files.push_back(fifo);
    for (const std::string& path :
         {fifo.string(), std::string("/dev/zero"), std::filesystem::temp_directory_path().string()}) {
        SCOPED_TRACE(path);
        setenv("KALVAR_PORT_REPLAY", path.c_str(), 1);
        EXPECT_EQ(inb(0x379), 0xFF);
    }
}

TEST_F(ParallelPort, PortsWithoutHardwareReadTheFloatingBus) {
    EXPECT_EQ(inb(0x3BD), 0xFF); // no such port on this host (or no ppdev): 0FFh, no crash
    EXPECT_EQ(inb(0x300), 0xFF);
    EXPECT_EQ(inb(0x378), 0xFF); // the data register is not emulated
}

} // namespace
} // namespace machine
