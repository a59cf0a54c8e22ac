/*
 * Carries out the limits command from its options to its output and exit status. Everything that
 * can be refused early, from the plan to targets that cannot be written, is checked before the
 * first trial. Then the searches run, either all of them or one shard's share. A shard run ends by
 * writing its shard text; any other run writes the CSV and JSON asked for, and prints the table
 * unless one of those took standard output.
 */
#include "cli/limits/limits_command.h"

#include <unistd.h>

#include <optional>
#include <span>
#include <vector>

#include "cli/common/messages.h"
#include "cli/common/output.h"
#include "cli/limits/config.h"
#include "cli/limits/outputs.h"
#include "cli/limits/run.h"
#include "cli/limits/shards.h"
#include "cli/sweep/sweep_pool.h"
#include "storage/file_access.h"

namespace kalvar::cli {

namespace {

// Gives an empty text on success and otherwise a message with the path, ready to be passed to
// refuse.
std::string writeText(const std::string& path, const std::string& text) {
    const FileOutcome outcome = writeWholeFile(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (outcome) return {};
    return "cannot write " + path + ": " + describeFileOutcome(outcome);
}

} // namespace

using namespace limits;

int runLimits(const LimitsOptions& options, std::ostream& out, std::ostream& err) {
    const Refusal refuse{err, "limits"};
    LimitsConfig config;
    if (const std::string refusal = resolveConfig(options, config); !refusal.empty()) return refuse(refusal);
    const long long jobs = options.jobs ? *options.jobs : availableProcessors();
    if (const std::string refusal = jobsRefusal(jobs); !refusal.empty()) return refuse(refusal);

    // A shardN of 0 means an unsharded run, which the code below tests for. The option counts
    // shards from 0 and shardK from 1, so "0/4" is held as 1 of 4.
    unsigned shardK = 0, shardN = 0;
    if (options.shard) {
        const std::string& kn = *options.shard;
        const std::size_t slash = kn.find('/');
        std::uint64_t k = 0, n = 0;
        if (slash == std::string::npos || !readUnsigned(kn.substr(0, slash), k) ||
            !readUnsigned(kn.substr(slash + 1), n) || n < 1 || k >= n || n > 1'000'000)
            return refuse("--shard " + kn + ": expected K/N with 0 <= K < N");
        if (options.csv || options.json)
            return refuse("--shard writes a shard file; --csv and --json come from the merge");
        shardK = static_cast<unsigned>(k) + 1; // counted from 1 here
        shardN = static_cast<unsigned>(n);
    } else if (!options.output.empty()) {
        return refuse("--output names the shard file of --shard");
    }
    if (toStandardOutput(options.csv) && toStandardOutput(options.json))
        return refuse("--csv and --json cannot both go to standard output");
    if (options.csv && options.json && !toStandardOutput(options.csv) && !toStandardOutput(options.json) &&
        sameFile(*options.csv, *options.json))
        return refuse("--csv and --json name the same file " + *options.json);
    if (const std::string refusal = checkSearches(config); !refusal.empty()) return refuse(refusal);
    // A target that cannot be written is refused before the searches, so that it costs no waiting.
    for (const std::optional<std::string>* target : {&options.csv, &options.json}) {
        if (*target && !toStandardOutput(*target)) {
            if (const std::string refusal = outputTargetRefusal(**target); !refusal.empty())
                return refuse(refusal, kExitOutput);
        }
    }
    if (!options.output.empty() && options.output != "-") {
        if (const std::string refusal = outputTargetRefusal(options.output); !refusal.empty())
            return refuse(refusal, kExitOutput);
    }

    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < config.searches.size(); ++i) {
        // Deals the searches out in turn: of 10 searches, "1/4" takes 1, 5 and 9. The test for 0
        // comes first because it guards the modulo. The shards of one run must share the options
        // that shape the plan, or the same number would mean different searches.
        if (shardN == 0 || i % shardN == shardK - 1) chosen.push_back(i);
    }
    std::vector<SearchResult> results;
    const std::string failure = runChosen(config, chosen, static_cast<unsigned>(jobs),
                                          !options.noProgress && ::isatty(STDERR_FILENO) == 1, results);
    if (!failure.empty()) {
        // The kind of failure is told by how its text begins, so rewording those messages in the
        // worker pool would change the exit status. Any other text, such as a preparer's refusal,
        // counts as a usage error.
        const bool worker = failure.rfind("worker ", 0) == 0 || failure.rfind("cannot start worker", 0) == 0;
        return refuse(failure, worker ? kExitWorker : kExitUsage);
    }

    if (shardN > 0) {
        const std::string text = shardText(config, shardK, shardN, chosen, results);
        // A shard file goes to standard output when no name is given or the name is "-". No table
        // is printed in this mode.
        if (options.output.empty() || options.output == "-") {
            out << text;
            return kExitOk;
        }
        if (const std::string refusal = writeText(options.output, text); !refusal.empty())
            return refuse(refusal, kExitOutput);
        return kExitOk;
    }
    bool tableShown = true;
    std::vector<std::string> texts;
    std::vector<WholeFile> files;
    // The entries in files point into the strings held here. If the vector grew and moved them, a
    // short string's characters would move too and its span would dangle, so there must be room
    // for every form in the loop below.
    texts.reserve(2);
    for (const auto& [target, form] :
         {std::pair{&options.csv, LimitsForm::Csv}, std::pair{&options.json, LimitsForm::Json}}) {
        if (!*target) continue;
        texts.push_back(formText(config, results, form));
        if (toStandardOutput(*target)) {
            out << texts.back();
            // A form sent to standard output replaces the table, so that a program reading it gets
            // that form alone. The check further up ensures that at most one form goes there.
            tableShown = false;
        } else {
            files.push_back(
                {**target, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(texts.back().data()),
                                                         texts.back().size())});
        }
    }
    // The files as one set: a failure of either leaves both old ones as they were.
    std::size_t failed = 0;
    // The table is printed after this, so a failed write ends the run without it; failed is the
    // index used to name the file in the message.
    if (const FileOutcome written = writeWholeFiles(files, failed); !written)
        return refuse("cannot write " + files[failed].path + ": " + describeFileOutcome(written), kExitOutput);
    if (tableShown) out << formText(config, results, LimitsForm::Table);
    return kExitOk;
}

} // namespace kalvar::cli
