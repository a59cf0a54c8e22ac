// Every receiver of the table (processing/receivers.h) alone, over the default answer and over
// one with 6 dB of twist, in serial runs with nothing drawn: Receiver/<name>/plain and
// Receiver/<name>/twisted. The entries are made from the table, so a new receiver's row is its
// entry here. Items are samples of the signal, so items_per_second is the samples per second one
// thread decodes; number_ok says whether the run read the answer's number.
//
// The receivers of the line (processing/reference/reference_receivers.h) over the same answer's
// line at 8 kHz as 16-bit PCM, gapless and with pauses (60 ms on, 10 ms off):
// LineReceiver/<name>/gapless and LineReceiver/<name>/gapped. Items are samples at 8 kHz.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/settings_fields.h"
#include "processing/linear_receiver.h"
#include "processing/receiver.h"
#include "processing/receivers.h"
#include "processing/reference/spandsp_receiver.h"
#include "signal/line_coding.h"
#include "signal/mf_code.h"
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

// The default answer's line at 8 kHz, and the combinations it sends.
bool lineAt8kHz(bool gapped, std::vector<std::int16_t>& pcm, std::vector<std::uint8_t>& sent) {
    Settings settings;
    std::vector<std::string> assignments = {"devPhaseOn=0"};
    if (gapped) assignments.insert(assignments.end(), {"answerInterval=0.06", "lineGapMs=10", "signalInterval=2.2"});
    if (!settingsFromAssignments(assignments, settings).empty()) return false;
    Synthesizer synth(settings);
    synth.random.seed(2024);
    LineSignal line;
    synth.synthesizeLine(line);
    sent = expectedCombinations(settings);
    return lineAsPcm(line.value, line.rate, 8000, LineCoding::linear, false, pcm).empty();
}

void readLine(benchmark::State& state, bool spandsp, bool gapped) {
    std::vector<std::int16_t> pcm;
    std::vector<std::uint8_t> sent;
    if (!lineAt8kHz(gapped, pcm, sent)) {
        state.SkipWithError("no line");
        return;
    }
    std::vector<std::uint8_t> read;
    for (auto _ : state) {
        read.clear();
        if (spandsp) {
            read = spandspCombinations(pcm).value_or(std::vector<std::uint8_t>{});
        } else {
            LinearReceiver rx(8000);
            const auto sink = [&read](const LinearAnswer& a) { read = a.combinations; };
            rx.feed(std::span<const std::int16_t>(pcm), sink);
            rx.finish(sink);
        }
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pcm.size()));
    // The default answer is no two whole packets; what counts is that every combination came.
    const auto separator = std::find(sent.begin(), sent.end(), kCombinationSeparator);
    state.counters["combinations_ok"] = read == std::vector<std::uint8_t>(separator, sent.end()) ? 1 : 0;
}

const bool registered = [] {
    for (const bool gapped : {false, true}) {
        const std::string timing = gapped ? "/gapped" : "/gapless";
        benchmark::RegisterBenchmark(("LineReceiver/5" + timing).c_str(), [gapped](benchmark::State& s) {
            readLine(s, false, gapped);
        })->Unit(benchmark::kMicrosecond);
        if (spandspBuiltIn())
            benchmark::RegisterBenchmark(("LineReceiver/spandsp" + timing).c_str(), [gapped](benchmark::State& s) {
                readLine(s, true, gapped);
            })->Unit(benchmark::kMicrosecond);
    }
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
