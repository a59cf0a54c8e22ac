// The headless front end's "render" command: a signal file drawn on the offscreen screen as
// the program would show it after loading it, and the screen written as a PNG picture.
#pragma once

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
