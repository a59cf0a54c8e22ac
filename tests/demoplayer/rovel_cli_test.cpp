// The command line of rovel as a user meets it: every row runs the real program, with its own
// machine, and compares the whole standard output and the exit code.
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "rovel_process.h"

namespace demoplayer {
namespace {

using testing::RunResult;
using testing::runRovel;
using testing::ScratchFolder;

constexpr const char* kPress = "Press any key...\n";

struct Step {
    std::vector<std::string> args; // "@" stands for the valid script, "@empty" for the empty one
    std::string out;
    int exitCode;
};

// The steps run in order on one machine, so each one meets the resident copy that the earlier ones
// left or removed.
struct Case {
    const char* name;
    std::vector<Step> steps;
};

std::string abortText(const std::string& message) { return message + "\n" + kPress; }

const Step kUnload{{"l-"}, "Rovel unloaded !\n", 0};
// As a last step this shows that a refused start left no copy behind, or that an unload really
// removed it.
const Step kNothingLoaded{{"l-"}, "Rovel not been loading !\n", 0};

Step loads(std::vector<std::string> args) { return {std::move(args), "Rovel loaded !\n", 0}; }

std::vector<Case> cases() {
    return {
        {"no parameter", {{{}, "Program for special use\n", 0}}},
        {"question mark", {{{"?"}, "Program for special use\n", 0}}},
        {"l+ twice", {loads({"l+", "@"}), {{"l+", "@"}, "Rovel already loading !\n", 2}, kUnload}},
        {"l- twice", {loads({"l+", "@"}), kUnload, kNothingLoaded}},
        {"l- with nothing loaded", {kNothingLoaded}},
        {"bad option", {{{"x"}, abortText("Invalid options! Aborting."), 2}, kNothingLoaded}},
        {"upper-case L+", {{{"L+", "@"}, abortText("Invalid options! Aborting."), 2}, kNothingLoaded}},
        {"d=3060", {loads({"l+", "@", "d=3060"}), kUnload}},
        {"d=5000", {loads({"l+", "@", "d=5000"}), kUnload}},
        {"d=0", {{{"l+", "@", "d=0"}, abortText("Invalid parameter d! Aborting."), 2}, kNothingLoaded}},
        {"d=-5", {{{"l+", "@", "d=-5"}, abortText("Invalid parameter d! Aborting."), 2}, kNothingLoaded}},
        {"d=x", {{{"l+", "@", "d=x"}, abortText("Invalid parameter d! Aborting."), 2}, kNothingLoaded}},
        {"p=170", {loads({"l+", "@", "p=170"}), kUnload}},
        {"p=171", {loads({"l+", "@", "p=171"}), kUnload}},
        {"p=0", {{{"l+", "@", "p=0"}, abortText("Invalid parameter p! Aborting."), 2}, kNothingLoaded}},
        {"D=10 ignored", {loads({"l+", "@", "D=10", "s+"}), kUnload}},
        {"no file name", {{{"l+"}, abortText("Name of file expected!"), 2}, kNothingLoaded}},
        {"missing file", {{{"l+", "no-such.key"}, abortText("File no-such.key not found!"), 2}, kNothingLoaded}},
        {"empty file", {{{"l+", "@empty"}, abortText("File empty.key is empty."), 2}, kNothingLoaded}},
        {"bad option before a missing file",
         {{{"l+", "no-such.key", "d=x"}, abortText("Invalid parameter d! Aborting."), 2}, kNothingLoaded}},
        {"loaded copy wins over a bad option",
         {loads({"l+", "@"}), {{"l+", "@", "d=x"}, "Rovel already loading !\n", 2}, kUnload}},
    };
}

// Holds copies of the expected and the actual result, so that the worker threads only collect and
// the test itself compares once a case is done.
struct Outcome {
    std::string caseName;
    std::size_t step;
    Step expected;
    RunResult got;
};

std::vector<Outcome> runCase(const Case& c, const ScratchFolder& dir) {
    // The cases run at the same time, and a shared name would let one find the resident copy of
    // another.
    const std::string machineName = testing::uniqueMachineName("cli");
    std::vector<Outcome> outcomes;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        // The placeholders are replaced in a copy because the case is const. They become bare file
        // names, the same form in which the expected messages quote them.
        std::vector<std::string> args = c.steps[i].args;
        for (auto& a : args) {
            if (a == "@") a = "demo.key";
            if (a == "@empty") a = "empty.key";
        }
        // Steps are numbered from 1 in the failure messages.
        outcomes.push_back({c.name, i + 1, c.steps[i], runRovel(args, machineName, dir.path())});
    }
    // Whatever the rows did, no resident copy outlives the test.
    runRovel({"l-"}, machineName, dir.path());
    return outcomes;
}

TEST(RovelCommandLine, TextsAndExitCodesOfEveryRow) {
    ScratchFolder dir;
    dir.write("demo.key", testing::scriptBytes({0x1E61, 0x1C0D}));
    dir.write("empty.key", {});

    // The rows are independent (a machine each), and each abort waits a one-second tone:
    // run them side by side.
    const std::vector<Case> all = cases();
    std::vector<std::future<std::vector<Outcome>>> running;
    // std::launch::async gives each case a thread of its own; the default policy may put the work
    // off until get() and run the rows one after another. std::cref avoids copying the case and
    // the folder, whose copy would have a destructor of its own. Both are declared before the
    // futures, so they outlive the threads.
    for (const Case& c : all) running.push_back(std::async(std::launch::async, runCase, std::cref(c), std::cref(dir)));
    // Results are taken in table order, whichever case finishes first, so failures are listed in
    // that order too.
    for (auto& f : running) {
        for (const Outcome& o : f.get()) {
            EXPECT_EQ(o.got.out, o.expected.out) << o.caseName << ", step " << o.step;
            EXPECT_EQ(o.got.exitCode, o.expected.exitCode) << o.caseName << ", step " << o.step;
        }
    }
}

TEST(RovelCommandLine, ALongFileNameIsCutTo79Characters) {
    ScratchFolder dir;
    // No such file exists in the empty folder, so the not-found message shows the name rovel
    // really used: 79 of the 90 characters.
    const std::string name(90, 'k');
    const RunResult r = runRovel({"l+", name}, testing::uniqueMachineName("long"), dir.path());
    EXPECT_EQ(r.out, abortText("File " + std::string(79, 'k') + " not found!"));
    EXPECT_EQ(r.exitCode, 2);
}

} // namespace
} // namespace demoplayer
