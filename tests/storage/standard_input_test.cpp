// Standard input read whole: a pipe or a redirected file up to the limit, refusals beyond it and
// for what is no file, and the bytes then read as a signal file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "scratch_folder.h"
#include "storage/standard_input.h"

namespace kalvar {
namespace {

// Standard input replaced by `fd` for the test's duration.
class StandardInput : public testing::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        saved_ = ::dup(STDIN_FILENO);
        ASSERT_GE(saved_, 0);
    }
    void TearDown() override {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
        ScratchFolder::TearDown();
    }
    void standardInputFrom(int fd) {
        ASSERT_GE(fd, 0);
        if (fd == STDIN_FILENO) return; // opened where a closed standard input was
        ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
        ::close(fd);
    }
    // A pipe whose writer sends `bytes` and closes, from a thread (more than a pipe buffer holds).
    std::thread pipeIn(std::vector<std::uint8_t> bytes) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        standardInputFrom(ends[0]);
        return std::thread([w = ends[1], bytes = std::move(bytes)] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(w, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break; // the reader gave up
                done += static_cast<std::size_t>(n);
            }
            ::close(w);
        });
    }

    int saved_ = -1;
};

TEST_F(StandardInput, PipeAndRedirectedFileAreReadWholeUpToTheLimit) {
    std::vector<std::uint8_t> big(200000);
    for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<std::uint8_t>(k * 7);
    writeBytes("big", big);
    struct Case {
        bool pipe;
        std::size_t limit;
        bool taken;
    };
    for (const Case c : {Case{true, big.size(), true}, Case{false, big.size(), true}, Case{true, big.size() - 1, false},
                         Case{false, big.size() - 1, false}}) {
        SCOPED_TRACE(std::string(c.pipe ? "pipe" : "file") + " limit " + std::to_string(c.limit));
        std::thread writer;
        if (c.pipe) {
            writer = pipeIn(big);
        } else {
            standardInputFrom(::open("big", O_RDONLY));
        }
        std::vector<std::uint8_t> got;
        const FileOutcome o = readStandardInput(got, c.limit);
        if (writer.joinable()) {
            ::close(STDIN_FILENO); // the writer may still be blocked on a refused pipe
            writer.join();
        }
        if (c.taken) {
            ASSERT_TRUE(o) << describeFileOutcome(o);
            EXPECT_TRUE(got == big);
        } else {
            EXPECT_EQ(describeFileOutcome(o), "unreadable (standard input holds more than " + std::to_string(c.limit) +
                                                  " bytes; give the file by its name)");
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST_F(StandardInput, NothingOrNoFileIsRefused) {
    std::thread writer = pipeIn({});
    std::vector<std::uint8_t> got;
    EXPECT_EQ(describeFileOutcome(readStandardInput(got)), "empty");
    writer.join();
    standardInputFrom(::open("/dev/null", O_RDONLY));
    EXPECT_EQ(describeFileOutcome(readStandardInput(got)), "unreadable (standard input is a device, not a file)");
    standardInputFrom(::open(".", O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(describeFileOutcome(readStandardInput(got)), "unreadable (Is a directory)");
}

TEST_F(StandardInput, BytesReadAsASignalFileFollowItsRules) {
    std::array<std::uint8_t, kSampleBlockBytes> block{};
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* text; // empty: taken
    };
    const Case cases[] = {
        {signalImage(5, 15000, 7), ""},
        {signalImage(5, 15000, 4), "shorter than its header (9 bytes needed, 8 present)"},
        {{1, 0, 2}, "shorter than its header (4 bytes needed, 3 present)"},
        {signalImage(0xFFFF, 15000, 4), "count above 49997 (65535)"},
        {signalImage(5, 0, 5), "frequency 0"},
        {{}, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describeFileOutcome(readSignalBytes(c.bytes, block)), c.text);
    }
    ASSERT_TRUE(readSignalBytes(signalImage(5, 15000, 7), block));
    EXPECT_EQ(blockCount(block), 5);
    EXPECT_EQ(blockRate(block), 15000);
    EXPECT_EQ(block[4 + 4], 5);
    EXPECT_EQ(block[4 + 5], 0) << "bytes beyond the count are left out";
}

} // namespace
} // namespace kalvar
