// The headless front end's "render" command: a signal file drawn on the offscreen screen as
// the program would show it after loading it, and the screen written as a PNG picture.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace kalvar {

// Defaults, then every FIELD=VALUE in order (with the derivations accepting a dialog runs);
// the file ("-": standard input) loaded as Load reads it; on a private offscreen machine the signal view (with
// `process`, a whole serial run with its panels, never waiting for a key); the screen saved
// to `png`. Returns 0, 2 for a refused setting, 3 for a refused signal file or a picture that
// could not be written, 1 when no offscreen screen could be opened. Failures are reported on
// standard error as one line.
int renderCommand(const std::string& file, const std::string& png,
                  const std::vector<std::pair<std::string, std::string>>& sets, bool process);

} // namespace kalvar

namespace kalvar::cli {

struct RenderOptions {
    std::string file;                     // signal or audio file, "-" standard input
    std::string picture;                  // PNG file, "-" standard output
    std::vector<std::string> assignments; // --set FIELD=VALUE, in order
    bool process = false;                 // a whole run with its panels after the signal
};

// Every assignment split at its "=" (one without it is refused with kExitUsage on `err`), then
// renderCommand.
int runRender(const RenderOptions& options, std::ostream& err);

} // namespace kalvar::cli
