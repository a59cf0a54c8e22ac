// The merge of shard files on arbitrary text: whatever the text, merge ends with one of its exit
// statuses, never crashes, hangs or runs a trial, and a refusal is one line of printable text
// (what it quotes of a shard shown with its control bytes as \xNN). Every input goes to the
// sweep's merger and to the limits merger, each twice: as it stands, and after the lines a shard
// of this program starts with, so that the fuzzer spends its time on the records and the tallies.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/limits/limits_command.h"
#include "cli/sweep/sweep_command.h"
#include "cli/sweep/sweep_shard.h"
#include "kalvar_version.h"

using namespace kalvar::cli;

namespace {

bool printableLine(const std::string& text) {
    if (text.empty() || text.back() != '\n') return false;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c > 126) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string sweepHead =
        std::string("kalvar-shard sweep ") + std::to_string(kSweepShardFormat) + "\nversion " + kalvar::kVersion + "\n";
    for (const std::string& shard : {text, sweepHead + text}) {
        std::ostringstream out, err;
        const int status = mergeSweepShards({ShardInput{"fuzz", shard}}, SweepOutputs{}, out, err);
        if (status != kExitOk && status != kExitRowFails && status != kExitUsage && status != kExitOutput)
            __builtin_trap();
        if (status != kExitOk && status != kExitRowFails && !printableLine(err.str())) __builtin_trap();
    }
    const std::string limitsHead = std::string(kLimitShardMark) + "\nversion " + kalvar::kVersion + "\n";
    for (const std::string& shard : {text, limitsHead + text}) {
        std::string refusal;
        const std::string merged = mergeLimitShards({shard}, LimitsForm::Csv, refusal, {"fuzz"});
        if (refusal.empty() == merged.empty()) __builtin_trap();
        if (!refusal.empty() && !printableLine(refusal + "\n")) __builtin_trap();
    }
    return 0;
}
