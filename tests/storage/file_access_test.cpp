/*
 * Exercises reading a signal file into a fixed block, replacing a file whole, and renaming without
 * overwriting, against real files with relative names. The fixtures derive from ScratchFolder,
 * whose helpers write, read and list those files. Failures come back as a FileOutcome, so the
 * tests compare its fault and, for reading, its description. After a refused or failed write or
 * rename, the tests also look at what is left on disk.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "scratch_folder.h"
#include "storage/file_access.h"

namespace kalvar {
namespace {

using Block = std::array<std::uint8_t, kSampleBlockBytes>;

class FileAccess : public testing::ScratchFolder {};

TEST_F(FileAccess, ReadsCountPlusFourBytesAndIgnoresTheRest) {
    writeBytes("long.sig", signalImage(100, 15000, 146)); // 150 bytes, header says 104
    Block block;
    // A filler other than 0 shows whether the read clears the unused end of the block or leaves it
    // as it was.
    block.fill(0xAA);
    const FileOutcome o = readSignalFile("long.sig", block);
    ASSERT_TRUE(o) << describeFileOutcome(o);
    EXPECT_EQ(blockCount(block), 100);
    EXPECT_EQ(blockRate(block), 15000);
    // signalImage numbers its samples from 1 and the header takes 4 bytes, so sample 100 lies at
    // index 4 + 100 - 1 = 103.
    EXPECT_EQ(block[4], 1);
    EXPECT_EQ(block[103], 100);
    EXPECT_EQ(block[104], 0) << "bytes after the signal are cleared, not read";
    EXPECT_EQ(block[kSampleBlockBytes - 1], 0);
}

TEST_F(FileAccess, ReadsTheLargestSignalABlockHolds) {
    writeBytes("full.sig", signalImage(49997, 30000, 49997));
    Block block;
    ASSERT_TRUE(readSignalFile("full.sig", block));
    EXPECT_EQ(blockCount(block), 49997);
    // The last sample fills the block's last byte; its value is the low byte of 49997, which is
    // 77.
    EXPECT_EQ(block[kSampleBlockBytes - 1], static_cast<std::uint8_t>(49997));
}

struct BadFile {
    const char* what;
    std::vector<std::uint8_t> bytes; // ignored for the missing file and the folder
    FileFault fault;
    const char* text; // start of the description
};

TEST_F(FileAccess, RefusesEveryBadFileWithItsReason) {
    // The count is judged before the length: 65535 with 10 sample bytes gives countTooLarge, not
    // shorterThanHeader. The truncated case needs 4 + 100 = 104 bytes and has 4 + 46 = 50.
    const std::vector<BadFile> cases = {
        {"missing", {}, FileFault::missing, "missing"},
        {"folder", {}, FileFault::unreadable, "unreadable"},
        {"empty", {}, FileFault::empty, "empty"},
        {"three bytes", {0x10, 0x00, 0x98}, FileFault::shorterThanHeader, "shorter than its header"},
        {"truncated", signalImage(100, 15000, 46), FileFault::shorterThanHeader,
         "shorter than its header (104 bytes needed, 50 present)"},
        {"count 49998", signalImage(49998, 15000, 49998), FileFault::countTooLarge, "count above 49997"},
        {"count 65535", signalImage(65535, 15000, 10), FileFault::countTooLarge, "count above 49997"},
        {"frequency 0", signalImage(10, 0, 10), FileFault::zeroRate, "frequency 0"},
    };
    std::filesystem::create_directory("folder");
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        // Writing here would create the file that has to be missing, or would hit the folder made
        // above.
        if (c.fault != FileFault::missing && c.fault != FileFault::unreadable) writeBytes(c.what, c.bytes);
        Block block;
        const FileOutcome o = readSignalFile(c.what, block);
        EXPECT_EQ(o.fault, c.fault);
        // rfind from position 0 matches at the very start, so this is a prefix test.
        EXPECT_EQ(describeFileOutcome(o).rfind(c.text, 0), 0u) << describeFileOutcome(o);
    }
}

TEST_F(FileAccess, APipeIsRefusedInsteadOfWaitedOn) {
    // With no writer on the pipe, a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    Block block;
    EXPECT_EQ(readSignalFile("pipe", block).fault, FileFault::unreadable);
}

TEST_F(FileAccess, WriteReplacesTheFileWholeAndLeavesNoTemporary) {
    // The old content is longer than the new, so a write over it in place would leave a tail that
    // the comparison finds.
    writeBytes("a.sig", std::vector<std::uint8_t>(500, 7));
    std::filesystem::permissions("a.sig", std::filesystem::perms(0640));
    const std::vector<std::uint8_t> fresh{1, 2, 3, 4, 5};
    ASSERT_TRUE(writeWholeFile("a.sig", fresh));
    EXPECT_EQ(readBytes("a.sig"), fresh);
    EXPECT_EQ(std::filesystem::status("a.sig").permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(entries(), std::vector<std::string>{"a.sig"});
}

TEST_F(FileAccess, WriteThroughALinkKeepsTheLink) {
    writeBytes("real.sig", {9});
    std::filesystem::create_symlink("real.sig", "link.sig");
    ASSERT_TRUE(writeWholeFile("link.sig", std::vector<std::uint8_t>{1, 2}));
    EXPECT_TRUE(std::filesystem::is_symlink("link.sig"));
    EXPECT_EQ(readBytes("real.sig"), (std::vector<std::uint8_t>{1, 2}));
}

// A write that fails half-way (here: the file size limit) must not touch the old file.
TEST_F(FileAccess, FailedWriteKeepsTheOldFile) {
    const std::vector<std::uint8_t> old(200, 7);
    writeBytes("a.sig", old);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowering just the soft limit allows it to be raised again afterwards. The old 200 bytes fit
    // under 1000, the new 13804 do not.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const FileOutcome o = writeWholeFile("a.sig", std::vector<std::uint8_t>(13804, 1));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are back before the checks, so a failing check cannot leave them changed
    // for later tests.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(o.fault, FileFault::cannotWrite);
    EXPECT_EQ(readBytes("a.sig"), old);
    EXPECT_EQ(entries(), std::vector<std::string>{"a.sig"});
}

TEST_F(FileAccess, WriteRefusesWhatIsNoFileAndAMissingFolder) {
    std::filesystem::create_directory("folder");
    EXPECT_EQ(writeWholeFile("folder", std::vector<std::uint8_t>{1}).fault, FileFault::cannotCreate);
    EXPECT_EQ(writeWholeFile("nowhere/a.sig", std::vector<std::uint8_t>{1}).fault, FileFault::cannotCreate);
    EXPECT_EQ(writeWholeFile("", std::vector<std::uint8_t>{1}).fault, FileFault::cannotCreate);
    EXPECT_TRUE(std::filesystem::is_directory("folder"));
}

using RenameFunction = FileOutcome (*)(const std::string&, const std::string&);

class Rename : public testing::ScratchFolder, public ::testing::WithParamInterface<RenameFunction> {};

TEST_P(Rename, NeverReplacesAnExistingFile) {
    const RenameFunction rename = GetParam();
    writeBytes("old.sig", {1});
    writeBytes("taken.sig", {2});
    EXPECT_EQ(rename("old.sig", "taken.sig").fault, FileFault::targetExists);
    EXPECT_EQ(readBytes("old.sig"), std::vector<std::uint8_t>{1});
    EXPECT_EQ(readBytes("taken.sig"), std::vector<std::uint8_t>{2});
    // A file's own name counts as an existing target too.
    EXPECT_EQ(rename("old.sig", "old.sig").fault, FileFault::targetExists);

    ASSERT_TRUE(rename("old.sig", "new.sig"));
    EXPECT_FALSE(exists("old.sig"));
    EXPECT_EQ(readBytes("new.sig"), std::vector<std::uint8_t>{1});
    EXPECT_EQ(rename("old.sig", "again.sig").fault, FileFault::missing) << "the second rename finds no source";
    EXPECT_FALSE(exists("again.sig"));
}

// Runs the same steps through both functions, so the link fallback has to give the same faults and
// leave the same files.
INSTANTIATE_TEST_SUITE_P(AtomicAndLinkFallback, Rename, ::testing::Values(&renameNoReplace, &detail::renameByLink));

} // namespace
} // namespace kalvar
