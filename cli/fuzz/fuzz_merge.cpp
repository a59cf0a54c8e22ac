// The merge of sweep shards on arbitrary shard files: whatever the text, merge ends with one of
// its exit statuses and never crashes, hangs or runs a trial. Every input goes in twice: as it
// stands, and after the two lines a shard of this program starts with, so that the fuzzer
// spends its time on the run's record and the tallies.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/sweep_command.h"
#include "cli/sweep_shard.h"
#include "kalvar_version.h"

using namespace kalvar::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string head = std::string("kalvar-shard sweep 1\nversion ") + kalvar::kVersion + "\n";
    for (const std::string& shard : {text, head + text}) {
        std::ostringstream out, err;
        const int status = mergeSweepShards({ShardInput{"fuzz", shard}}, SweepOutputs{}, out, err);
        if (status != kExitOk && status != kExitRowFails && status != kExitUsage && status != kExitOutput)
            __builtin_trap();
        if (status != kExitOk && status != kExitRowFails && err.str().empty()) __builtin_trap();
    }
    return 0;
}
