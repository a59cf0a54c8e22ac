// Every receiver of the table (processing/receivers.h) alone, over the default answer and over
// one with 6 dB of twist, in serial runs with nothing drawn: Receiver/<name>/plain and
// Receiver/<name>/twisted. The entries are made from the table, so a new receiver's row is its
// entry here. Items are samples of the signal, so items_per_second is the samples per second one
// thread decodes; number_ok says whether the run read the answer's number.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/settings_fields.h"
#include "processing/receiver.h"
#include "processing/receivers.h"
#include "signal/synthesis.h"

namespace kalvar {
namespace {

void decodeWith(benchmark::State& state, const ReceiverRow& row, bool twisted) {
    Settings settings;
    std::vector<std::string> assignments = {"estimateBasis=0"};
    if (twisted) assignments.insert(assignments.end(), {"devAmplitudeOn=1", "deviationRandom=0", "devA1A2Db=6"});
    if (!settingsFromAssignments(assignments, settings).empty()) {
        state.SkipWithError("settings refused");
        return;
    }
    for (const ReceiverRow& r : kReceivers) settings.*(r.on) = false;
    settings.*(row.on) = true;
    auto array = std::make_unique<SampleArray>();
    Synthesizer synth(settings);
    synth.random.seed(2024);
    synth.synthesizeAnswer(*array);
    showSignalViewHeadless(*array, settings);
    Receiver rx(settings);
    rx.windowLogEnabled = false;
    rx.serialRun(*array); // builds the references once
    for (auto _ : state) {
        rx.serialRun(*array);
        benchmark::DoNotOptimize(rx.construction[static_cast<std::size_t>(row.id)].result);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * settings.sampleCount);
    state.counters["number_ok"] = rx.readNumber(row.id) == "2369168" ? 1 : 0;
}

const bool registered = [] {
    for (const ReceiverRow& row : kReceivers) {
        const std::string name = "Receiver/" + std::string(row.name);
        benchmark::RegisterBenchmark((name + "/plain").c_str(), [&row](benchmark::State& s) {
            decodeWith(s, row, false);
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((name + "/twisted").c_str(), [&row](benchmark::State& s) {
            decodeWith(s, row, true);
        })->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace
} // namespace kalvar

BENCHMARK_MAIN();
