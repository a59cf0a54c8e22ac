// "kalvar-cli listen": a sound card's capture input decoded live, by default by receiver 5 on the
// card's own samples at its own rate (else by the stream receiver behind the comparator), each
// answer printed as soon as it ends, until Ctrl+C (SIGINT), SIGTERM or SIGHUP.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kalvar::cli {

struct ListenOptions {
    std::string device = "default";       // a capture device's name as SDL lists it
    std::vector<std::string> assignments; // --set FIELD=VALUE, in order, from the defaults
    double threshold = 0.0;               // comparator level, fraction of full scale
    bool json = false;                    // one JSON object per answer and line
    double seconds = 0.0;                 // stop after this much line; 0: until a signal
    bool lineReceiver = true;             // receiver 5; false (--receiver algorithms): the comparator
    std::optional<double> minLevel;       // --min-level in dBFS; none: scan's default
};

// Listens until SIGINT, SIGTERM or SIGHUP (or `seconds` of line), then reports an answer still going on
// and ends. Exit status: 0 when a complete and consistent answer was heard, kExitNoAnswer (1)
// when none was, kExitUsage (2) for a bad option, kExitFile (3) when the device cannot be
// opened.
int runListen(const ListenOptions& options, std::ostream& out, std::ostream& err);

} // namespace kalvar::cli
