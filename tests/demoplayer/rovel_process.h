// Runs the rovel program on a machine of its own name, as a user would from a shell with no
// keyboard attached (standard input on /dev/null).
#pragma once

#include <string>
#include <vector>

namespace demoplayer::testing {

struct RunResult {
    std::string out;   // standard output
    int exitCode = -1; // -1: killed or timed out
};

// rovel ARGS with KALVAR_MACHINE=machineName, in folder dir (empty: the current one).
RunResult runRovel(const std::vector<std::string>& args, const std::string& machineName, const std::string& dir = {});
// The same, started through a launcher: launcher's words, then rovel's path, then ARGS.
RunResult runRovelVia(const std::vector<std::string>& launcher, const std::vector<std::string>& args,
                      const std::string& machineName, const std::string& dir = {});

// A machine name no other test or user meets.
std::string uniqueMachineName(const std::string& tag);

// A scratch folder, removed with its contents at the end of its scope.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Script bytes for key words (little-endian), followed by the end word 0.
std::vector<unsigned char> scriptBytes(const std::vector<unsigned short>& words);

} // namespace demoplayer::testing
