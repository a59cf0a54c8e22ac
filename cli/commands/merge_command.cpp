#include "cli/commands/merge_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>

#include "cli/common/messages.h"
#include "cli/common/output.h"
#include "base/text_utils.h"
#include "cli/commands/commands.h"
#include "cli/limits/limits_command.h"
#include "cli/sweep/sweep_command.h"
#include "cli/sweep/sweep_shard.h"
#include "storage/file_access.h"

namespace kalvar::cli {

namespace {

// Every kind of shard file and who merges it.
using Merger = int (*)(const std::vector<ShardInput>&, const MergeOptions&, std::ostream&, std::ostream&);

int mergeSweep(const std::vector<ShardInput>& shards, const MergeOptions& options, std::ostream& out,
               std::ostream& err) {
    return mergeSweepShards(shards, SweepOutputs{options.csv, options.json, options.plot}, out, err);
}

// A limits run's shards give the table, or with --csv or --json that form, to standard output or
// the file named.
int mergeLimits(const std::vector<ShardInput>& shards, const MergeOptions& options, std::ostream& out,
                std::ostream& err) {
    const Refusal refuse{err, "merge"};
    if (!options.plot.empty()) {
        return refuse("--plot draws a sweep's figures; a limits run has none to draw");
    }
    if (options.csv && options.json) {
        return refuse("a limits run is merged to one form: --csv or --json");
    }
    const LimitsForm form = options.csv ? LimitsForm::Csv : options.json ? LimitsForm::Json : LimitsForm::Table;
    std::vector<std::string> texts, names;
    for (const ShardInput& shard : shards) {
        texts.push_back(shard.text);
        names.push_back(shard.name);
    }
    std::string refusal;
    const std::string merged = mergeLimitShards(texts, form, refusal, names);
    if (!refusal.empty()) {
        return refuse(refusal, kExitFile);
    }
    const std::optional<std::string>& target = options.csv ? options.csv : options.json;
    if (!target || target->empty() || *target == "-") {
        out << merged;
        out.flush();
        return out ? kExitOk : kExitFile;
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(merged.data()), merged.size());
    if (const FileOutcome written = writeWholeFile(*target, bytes); !written) {
        err << "kalvar-cli: merge: cannot write " << *target << ": " << describeFileOutcome(written) << "\n";
        return kExitFile;
    }
    return kExitOk;
}

struct ShardKind {
    const char* name;
    Merger merge;
};
constexpr ShardKind kShardKinds[] = {
    {kSweepShardKind, mergeSweep},
    {"limits", mergeLimits},
};

// The whole file, or why not.
std::string readShard(const std::string& name, std::string& text) {
    FileOutcome failure;
    const int fd = openRegularFile(name, failure);
    if (fd < 0) return describeFileOutcome(failure);
    text.clear();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return std::strerror(e);
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > kMaxShardBytes) {
            ::close(fd);
            return "larger than " + std::to_string(kMaxShardBytes >> 20) + " MB, more than any shard holds";
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

// "kalvar-shard KIND ..." gives KIND; an empty text for anything else.
std::string kindOf(const std::string& text) {
    const std::string head = "kalvar-shard ";
    const std::size_t end = text.find_first_of(" \n", head.size());
    if (text.compare(0, head.size(), head) != 0 || end == std::string::npos) return {};
    return text.substr(head.size(), end - head.size());
}

} // namespace

int runMerge(const MergeOptions& options, std::ostream& out, std::ostream& err) {
    const Refusal refuse{err, "merge"};
    if (options.files.empty()) {
        return refuse("no shard file");
    }
    // An output in place of a shard would lose the shard.
    for (const auto& [option, target] : {std::pair{"--csv", options.csv}, std::pair{"--json", options.json},
                                         std::pair{"--plot", std::optional<std::string>(options.plot)}}) {
        if (!target || target->empty() || *target == "-") continue;
        for (const std::string& name : options.files) {
            if (sameFile(*target, name)) {
                err << "kalvar-cli: merge: " << option << " " << *target << " is one of the shards\n";
                return kExitUsage;
            }
        }
    }
    std::vector<ShardInput> shards;
    std::vector<std::string> kinds;
    for (const std::string& name : options.files) {
        ShardInput shard{name, {}};
        if (const std::string why = readShard(name, shard.text); !why.empty()) {
            err << "kalvar-cli: merge: " << name << ": " << why << "\n";
            return kExitFile;
        }
        const std::string k = kindOf(shard.text);
        if (k.empty()) {
            err << "kalvar-cli: merge: " << name << ": not a shard file (its first line is no \"kalvar-shard KIND\")\n";
            return kExitFile;
        }
        kinds.push_back(k);
        shards.push_back(std::move(shard));
    }
    // The shard of another kind than most is the one named, wherever it stands; of two that
    // differ with no majority, the later one.
    if (const std::optional<ShardDisagreement> d = shardDisagreement(kinds)) {
        const std::size_t odd = d->told ? d->odd : std::max(d->odd, d->other);
        const std::size_t good = d->told ? d->other : std::min(d->odd, d->other);
        err << "kalvar-cli: merge: " << options.files[odd] << ": a " << visibleText(kinds[odd]) << " shard among "
            << visibleText(kinds[good]) << " shards\n";
        return kExitFile;
    }
    const std::string kind = kinds.front();
    std::string known;
    for (const ShardKind& k : kShardKinds) {
        if (kind == k.name) return k.merge(shards, options, out, err);
        known += (known.empty() ? "" : ", ") + std::string(k.name);
    }
    err << "kalvar-cli: merge: " << options.files.front() << ": shards of kind \"" << visibleText(kind)
        << "\", which this kalvar-cli does not merge (kinds: " << known << ")\n";
    return kExitFile;
}

} // namespace kalvar::cli
