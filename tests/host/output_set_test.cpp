// Several outputs of one run written as one set: a kill while any of them is written, a file
// size limit, a full disk or a refused target leaves every old output as it was; a temporary
// left by a killed process is removed by the next write of its output. And links in a shared
// folder (sticky, writable by all): followed only when they belong to the caller or to the
// folder's owner. Kills and limits run in child processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/output_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Folder {
    fs::path path;
    Folder() {
        char name[] = "/tmp/kalvar-output-set-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Folder() {
        std::error_code e;
        fs::remove_all(path, e);
    }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".kalvar-", 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::string text(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& name, const std::string& contents) { std::ofstream(name, std::ios::binary) << contents; }

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Three outputs, each with an old text on the disk and a new one to write; `big` of them (or
// none) gets a new text long enough to be caught while it is written.
struct OutputSet {
    std::vector<fs::path> paths;
    std::vector<std::string> old, fresh;
    OutputSet(const Folder& folder, int big) {
        for (const char* name : {"o.csv", "o.json", "o.png"}) {
            paths.push_back(folder.path / name);
            old.push_back(std::string("old ") + name);
            fresh.push_back(std::string("new ") + name);
            put(paths.back(), old.back());
        }
        if (big >= 0) fresh[static_cast<std::size_t>(big)].assign(48u << 20, 'n');
    }
    std::vector<host::OutputPart> parts() const {
        std::vector<host::OutputPart> p;
        for (std::size_t i = 0; i < paths.size(); ++i) p.push_back({paths[i].string(), bytesOf(fresh[i])});
        return p;
    }
    bool allOld() const {
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (text(paths[i]) != old[i]) return false;
        return true;
    }
    bool allNew() const {
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (fs::file_size(paths[i]) != fresh[i].size()) return false;
        return true;
    }
};

// A child writing the set, stopped (SIGSTOP) while the temporary of output `at` is written and
// none has replaced its target yet: the state any signal then finds. False when the child got
// past that point first (it is then killed; the caller tries again).
bool stoppedWhileWriting(const Folder& folder, const OutputSet& set, std::size_t at, pid_t& child) {
    const std::vector<host::OutputPart> parts = set.parts();
    child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
        (void)host::writeOutputFiles(parts);
        ::_exit(0);
    }
    // The child ended or got past: killed, the set put back as it was for another try.
    const auto missed = [&](bool running) {
        int status = 0;
        if (running) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        for (const std::string& name : folder.temporaries()) fs::remove(folder.path / name);
        for (std::size_t i = 0; i < set.paths.size(); ++i) put(set.paths[i], set.old[i]);
        return false;
    };
    // A bound against a hang, not a measure: the child's temporaries show up one by one.
    int status = 0;
    for (int i = 0; i < 40000 && folder.temporaries().size() < at + 1; ++i) {
        if (::waitpid(child, &status, WNOHANG) == child) return missed(false);
        std::this_thread::sleep_for(250us);
    }
    ::kill(child, SIGSTOP);
    const bool stopped = ::waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status);
    if (stopped && folder.temporaries().size() == at + 1 && set.allOld()) return true;
    return missed(true);
}

TEST(OutputSet, AKillWhileAnyOutputIsWrittenLeavesEveryOldOutput) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        for (std::size_t at = 0; at < 3; ++at) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " while output " + std::to_string(at) + " is written");
            Folder folder;
            const OutputSet set(folder, static_cast<int>(at));
            pid_t child = -1;
            bool stopped = false;
            for (int attempt = 0; attempt < 10 && !stopped; ++attempt)
                stopped = stoppedWhileWriting(folder, set, at, child);
            ASSERT_TRUE(stopped) << "the child was never caught writing output " << at;
            ::kill(child, sig);
            ::kill(child, SIGCONT);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), sig);
            EXPECT_TRUE(set.allOld());
            // An ending signal removes the temporaries; SIGKILL leaves them, and the next write
            // of the same outputs removes them (a live process's is kept).
            const std::vector<std::string> left = folder.temporaries();
            if (sig != SIGKILL) {
                EXPECT_EQ(left, std::vector<std::string>{});
                continue;
            }
            ASSERT_EQ(left.size(), at + 1);
            std::string alive = left[0];
            const std::size_t pid = alive.find('-', std::strlen(".kalvar-")) + 1;
            alive.replace(pid, alive.find('-', pid) - pid, "1");
            put(folder.path / alive, "a running process's");
            const OutputSet again(folder, -1);
            ASSERT_TRUE(host::writeOutputFiles(again.parts()));
            EXPECT_TRUE(again.allNew());
            EXPECT_EQ(folder.temporaries(), std::vector<std::string>{alive});
        }
    }
}

// Why a set fails, at which output: a file size limit, a full disk, a target that is no file.
// Every old output stays, no temporary is left.
TEST(OutputSet, AFailureAtAnyOutputLeavesEveryOldOutput) {
    for (std::size_t at = 0; at < 3; ++at) {
        SCOPED_TRACE("size limit at output " + std::to_string(at));
        Folder folder;
        OutputSet set(folder, -1);
        set.fresh[at].assign(20000, 'n');
        const std::vector<host::OutputPart> parts = set.parts();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_DFL);
            const struct rlimit limit { 4096, 4096 };
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::size_t failed = 99;
            const host::OutputResult r = host::writeOutputFiles(parts, &failed);
            ::_exit(r.step == host::OutputStep::write && r.error == EFBIG && failed == at ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "not a write failing with EFBIG at output " << at;
        EXPECT_TRUE(set.allOld());
        EXPECT_EQ(folder.temporaries(), std::vector<std::string>{});
    }
    for (std::size_t at = 0; at < 3; ++at) {
        SCOPED_TRACE("a folder at output " + std::to_string(at));
        Folder folder;
        OutputSet set(folder, -1);
        fs::remove(set.paths[at]);
        fs::create_directory(set.paths[at]);
        std::size_t failed = 99;
        const host::OutputResult r = host::writeOutputFiles(set.parts(), &failed);
        EXPECT_EQ(r.step, host::OutputStep::refused);
        EXPECT_EQ(failed, at);
        for (std::size_t i = 0; i < 3; ++i) {
            if (i == at) continue;
            EXPECT_EQ(text(set.paths[i]), set.old[i]);
        }
        EXPECT_EQ(folder.temporaries(), std::vector<std::string>{});
    }
}

TEST(OutputSet, AFullDiskAtAnyOutputLeavesEveryOldOutput) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    for (std::size_t at = 0; at < 3; ++at) {
        SCOPED_TRACE("full disk at output " + std::to_string(at));
        Folder folder;
        if (::mount("kalvar-test", folder.path.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        {
            OutputSet set(folder, -1);
            set.fresh[at].assign(256u << 10, 'n');
            std::size_t failed = 99;
            const host::OutputResult r = host::writeOutputFiles(set.parts(), &failed);
            EXPECT_EQ(r.step, host::OutputStep::write);
            EXPECT_EQ(r.error, ENOSPC);
            EXPECT_EQ(failed, at);
            EXPECT_TRUE(set.allOld());
            EXPECT_EQ(folder.temporaries(), std::vector<std::string>{});
        }
        ASSERT_EQ(::umount(folder.path.c_str()), 0) << std::strerror(errno);
    }
}

// --- Links in a shared folder ------------------------------------------------------------

constexpr uid_t kOtherUser = 4242, kFolderOwner = 4243;

// As root: a file of root's, and a link to it planted in a folder by a user.
TEST(OutputLinks, InASharedFolderOnlyTheCallersOrTheFolderOwnersLinkIsFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root to make";
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a sticky folder anyone may write to", 01777, 0, kOtherUser, false},
        {"the caller's link there", 01777, 0, 0, true},
        {"the folder owner's link there", 01777, kFolderOwner, kFolderOwner, true},
        {"another user's link where only the group may write", 01770, 0, kOtherUser, true},
        {"another user's link in a folder without the sticky bit", 0777, 0, kOtherUser, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const fs::path mine = folder.path / "root.txt", shared = folder.path / "shared";
        put(mine, "root's own");
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        const fs::path link = shared / "x.sig";
        fs::create_symlink(mine, link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

        const std::string fresh = "written";
        const host::OutputResult r = host::writeOutputFile(link.string(), bytesOf(fresh));
        EXPECT_EQ(host::linksMayBeFollowed(link.string()), c.followed);
        EXPECT_TRUE(fs::is_symlink(link));
        if (c.followed) {
            EXPECT_TRUE(r) << host::describeOutputFailure(r);
            EXPECT_EQ(text(mine), fresh);
        } else {
            EXPECT_EQ(r.step, host::OutputStep::refused);
            EXPECT_EQ(host::describeOutputFailure(r),
                      "a link planted by another user in a shared folder; not followed, nothing written");
            EXPECT_EQ(text(mine), "root's own");
        }
    }
}

// A chain whose second link is another user's in a shared folder is refused too, and so is a
// folder on the way that is such a link.
TEST(OutputLinks, EveryLinkOnTheWayIsChecked) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root to make";
    Folder folder;
    const fs::path mine = folder.path / "root.txt", shared = folder.path / "shared";
    put(mine, "root's own");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    fs::create_symlink(mine, shared / "planted");
    ASSERT_EQ(::lchown((shared / "planted").c_str(), kOtherUser, kOtherUser), 0);
    fs::create_symlink("planted", shared / "mine");
    const std::string fresh = "written";
    EXPECT_EQ(host::writeOutputFile((shared / "mine").string(), bytesOf(fresh)).step, host::OutputStep::refused);
    EXPECT_EQ(text(mine), "root's own");

    const fs::path rootsFolder = folder.path / "roots";
    fs::create_directory(rootsFolder);
    fs::create_directory_symlink(rootsFolder, shared / "drop");
    ASSERT_EQ(::lchown((shared / "drop").c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(host::writeOutputFile((shared / "drop" / "new.sig").string(), bytesOf(fresh)).step,
              host::OutputStep::refused);
    EXPECT_FALSE(fs::exists(rootsFolder / "new.sig"));
    ASSERT_EQ(::lchown((shared / "drop").c_str(), 0, 0), 0);
    EXPECT_TRUE(host::writeOutputFile((shared / "drop" / "new.sig").string(), bytesOf(fresh)));
    EXPECT_EQ(text(rootsFolder / "new.sig"), fresh);
}

} // namespace
