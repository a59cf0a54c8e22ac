// The exit statuses of kalvar-cli's commands. A command returns one of them; what each means for
// a command is said at its run function.
#pragma once

namespace kalvar::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNoAnswer = 1; // scan, listen: no complete and consistent answer
inline constexpr int kExitRowFails = 1; // sweep, merge: a preset row missed its must-accept rate
inline constexpr int kExitUsage = 2;    // unknown field, bad value, bad option
inline constexpr int kExitFile = 3;     // a signal file was refused (missing, short, ...) or not written
inline constexpr int kExitOutput = 3;   // a CSV, JSON, PNG or shard file could not be written
inline constexpr int kExitWorker = 4;   // a worker thread failed (its trials threw)

} // namespace kalvar::cli
