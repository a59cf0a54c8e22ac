// The plan of a receiver sweep: which settings vary over which values, the settings of every
// point, and what every point's answer carries.
//
// A point's settings are built as the other commands build theirs: the defaults, every --set in
// order, then the point's own assignments (the varied fields' values, or a preset row), then
// the derivations. Every point is checked before any trial runs, so a bad value anywhere in a
// sweep is refused at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/settings.h"
#include "signal/line_background.h"

namespace kalvar::cli {

// One varied field and its values, as the texts handed to applySetting.
struct SweepAxis {
    std::string field;
    std::vector<std::string> values;
};

// "FIELD=FROM:TO:STEP" (TO included when a step lands on it within a millionth of a step) or
// "FIELD=V1,V2,..." or "FIELD=V". Returns an empty text on success, else a one-line reason.
// The field is only checked for being numeric and settable here; the values meet the field's
// own checks when the points are built.
std::string parseAxis(const std::string& text, SweepAxis& axis);

// The longest axis a sweep accepts.
inline constexpr std::size_t kMaxAxisValues = 1000;
// Points of a grid at most (the product of its axes): each point keeps its settings and its
// tallies, so a sweep's memory stays within some tens of megabytes.
inline constexpr std::size_t kMaxPoints = 10000;

// The combinations a packet carries in the order the decoder reads them (category, then the
// seven digits from the last to the first), every "R" already resolved to the digit it stands
// for.
using Packet = std::array<std::uint8_t, 8>;

struct SweepPoint {
    std::vector<std::string> values;      // one per axis (empty for a preset row)
    std::string label;                    // a preset row's name
    std::vector<std::string> assignments; // applied after the --set ones
    Settings settings;                    // ready for a trial (derived values included)
    Packet sent{};                        // what the answer's packet holds (fixed answers only)
};

// The rate the receivers of the line read a trial's line at unless told otherwise: the
// telephone network's, and the one spandsp's receiver takes.
inline constexpr std::uint32_t kDefaultLineRate = 8000;

struct SweepPlan {
    std::vector<SweepAxis> axes; // 0 (a preset), 1 or 2; the first one varies slowest
    std::string preset;          // empty, or the preset's name
    std::vector<SweepPoint> points;
    bool randomNumbers = false; // every trial draws its own category and number
    bool stream = false;        // the stream receiver decodes, not a serial run
    bool algorithms = true;     // the workbench's switched-on algorithms decode
    bool spandsp = false;       // spandsp's Bell MF receiver reads the line at 8 kHz
    bool linear = false;        // the workbench's receiver of the line ("5") reads it at lineRate
    // The rate receiver 5 reads the trial's line at (the line made at sampleRate and converted;
    // spandsp always reads it at 8 kHz).
    std::uint32_t lineRate = kDefaultLineRate;
    // Every trial's answer starts on the window grid at answerStartSample, as the workbench
    // makes it (the best case), instead of at a time drawn per trial (arrivalOf, sweep_trial.h).
    bool aligned = false;
    // Laid under every trial's answer (--under): "speech" or a file's name, its level in dB
    // against the answer's tones, and the background itself once loaded (loadUnder).
    std::string underSource; // empty: nothing under
    double underLevelDb = 0.0;
    std::shared_ptr<const LineBackground> under;
};

// "--under SOURCE[:LEVEL]": the source ("speech", or a file's name) and the level (dB, after
// the last colon; 0 when there is none). A name that holds a colon needs its level written out
// (noise:1.wav:0). The level lies within -60..+20 dB. An empty text, or a one-line refusal.
std::string parseUnder(const std::string& text, std::string& source, double& levelDb);

// Loads the plan's background: the speech corpus, or the file read whole (storage/recording.h).
// An empty text, or a one-line refusal (the file unreadable, empty or silent; no speech).
std::string loadUnder(SweepPlan& plan);

// A deviation's value does nothing while its switch is off: one line per field the sweep varies
// or sets whose switch is off at every point, e.g. "devSnrDb has no effect while noise is off:
// add --set devNoiseOn=1".
std::vector<std::string> switchedOffWarnings(const SweepPlan& plan, const std::vector<std::string>& assignments);

// Builds every point of the plan from the axes (their product, the first axis outermost) or
// the preset's rows, and checks each. Returns an empty text, or the first refusal as one line.
std::string buildPoints(SweepPlan& plan, const std::vector<std::string>& assignments);

// The packet of a fixed answer: the eight combinations after its first "S", each "R" taking the
// value of the one after it as the construction reads it. False when the answer holds no such
// packet of a category and seven digits.
bool packetOfAnswer(const Settings& s, Packet& packet);

// The names of the presets, and a preset's rows (name and assignments).
struct PresetRow {
    std::string label;
    std::vector<std::string> assignments;
};
std::vector<std::string> presetNames();
bool presetRows(const std::string& name, std::vector<PresetRow>& rows);

// What a must-accept row of a preset requires: the lower end of the 95 % interval of the rate
// of packets read correctly at least this.
inline constexpr double kMustAcceptRate = 0.99;

} // namespace kalvar::cli
