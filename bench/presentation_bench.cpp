// What the screen costs: the signal view at its largest (33 rows of 600 samples, one line per
// sample) and a serial run of the default answer with the window mark, the progress panel, the
// frequency diagrams of all three algorithms and the construction panels, on the offscreen
// display. Both should stay well inside one 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/settings.h"
#include "machine/machine.h"
#include "presentation/panel_observer.h"
#include "presentation/signal_view.h"
#include "processing/observer.h"
#include "processing/runs.h"
#include "signal/random.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"
#include "workbench/workbench.h"

namespace {

using namespace kalvar;

void drawView() { drawSignalView(kViewLeft, kViewTop, kViewSamplesPerRow, kViewPulseHeight, kViewRowPitch); }

void BM_SignalViewFull(benchmark::State& state) {
    resetSettings(workbench().settings);
    workbench().sampleArray.clear();
    workbench().sampleArray.setCount(25000);
    workbench().sampleArray.setRate(15000);
    workbench().synthesizer.random.seed(1);
    for (std::size_t k = 1; k <= 25000; ++k)
        workbench().sampleArray.sample(k) = workbench().synthesizer.random.uniform() < 0.5L ? 255 : 0;
    for (auto _ : state) {
        workbench().settings.pulseViewShown = false;
        drawView();
    }
    state.counters["lines"] = benchmark::Counter(19800, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SignalViewFull)->Unit(benchmark::kMillisecond);

// Argument: 1 = the default algorithm 1 alone, 3 = all three algorithms (three diagrams and
// three sets of construction panels). Every "Show of process" option is on by default.
void BM_ProcessingRunAllPanels(benchmark::State& state) {
    resetSettings(workbench().settings);
    workbench().settings.algorithm2On = state.range(0) == 3;
    workbench().settings.algorithm3On = state.range(0) == 3;
    workbench().synthesizer.random.seed(1);
    workbench().synthesizer.synthesizeAnswer(workbench().sampleArray);
    installPresentationObserver();
    workbench().receiver.windowLogEnabled = false;
    for (auto _ : state) {
        workbench().settings.pulseViewShown = false;
        workbench().receiver.serialRun(workbench().sampleArray);
    }
    state.counters["windows"] =
        benchmark::Counter(workbench().settings.windowCount, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ProcessingRunAllPanels)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The same run with the observer that draws nothing: the estimation's own share.
void BM_ProcessingRunNoScreen(benchmark::State& state) {
    resetSettings(workbench().settings);
    workbench().settings.algorithm2On = state.range(0) == 3;
    workbench().settings.algorithm3On = state.range(0) == 3;
    workbench().synthesizer.random.seed(1);
    workbench().synthesizer.synthesizeAnswer(workbench().sampleArray);
    showSignalViewHeadless(workbench().sampleArray, workbench().settings);
    workbench().receiver.setObserver(nullptr);
    workbench().receiver.windowLogEnabled = false;
    for (auto _ : state) workbench().receiver.serialRun(workbench().sampleArray);
}
BENCHMARK(BM_ProcessingRunNoScreen)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    setenv("KALVAR_VIDEO", "offscreen", 1);
    machine::StartOptions options;
    options.role = machine::Role::Detached;
    std::string error;
    if (!machine::machineStart(options, &error) || !machine::displayOpen(&error)) {
        std::fprintf(stderr, "bench_presentation: %s\n", error.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    machine::machineStop();
    return 0;
}
