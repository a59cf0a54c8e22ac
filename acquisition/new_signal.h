// The one road a new signal in the workbench's sample array takes, whether it was simulated or
// recorded: saved (in the automatic save modes), shown in the signal view, processed (when
// startupAuto is set) and renamed after its number (in the automatic rename mode).
#pragma once

namespace kalvar {

void takeUpNewSignal();

} // namespace kalvar
