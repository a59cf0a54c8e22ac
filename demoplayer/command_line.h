// The player's command line and its texts.
//
//   rovel [?]                       "Program for special use", exit 0
//   rovel l+ FILE [d=n] [p=n] [s+]  load the key script and stay resident
//   rovel l-                        unload the resident copy
//
// Parameters are compared exactly (lower case). From the third parameter on, one that starts
// with "d=", "p=" or "s+" sets an option, any other is ignored. d=n: start delay in ticks,
// n > 0, above 3060 taken as 3060. p=n: pace in ticks, n > 0, above 170 taken as 170.
// s+: click for every typed key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "demoplayer/playback.h"

namespace demoplayer {

inline constexpr std::string_view kPlayerName = "Rovel";

inline constexpr std::string_view kTextSpecialUse = "Program for special use";
inline constexpr std::string_view kTextInvalidOptions = "Invalid options! Aborting.";
inline constexpr std::string_view kTextInvalidDelay = "Invalid parameter d! Aborting.";
inline constexpr std::string_view kTextInvalidPace = "Invalid parameter p! Aborting.";
inline constexpr std::string_view kTextPressAnyKey = "Press any key...";
inline constexpr std::string_view kTextNoFileName = "Name of file expected!";

inline std::string textAlreadyLoading() { return std::string(kPlayerName) + " already loading !"; }
inline std::string textNotLoading() { return std::string(kPlayerName) + " not been loading !"; }
inline std::string textLoaded() { return std::string(kPlayerName) + " loaded !"; }
inline std::string textUnloaded() { return std::string(kPlayerName) + " unloaded !"; }
inline std::string textErrorLoading() { return "Error loading " + std::string(kPlayerName) + " !"; }
inline std::string textFileNotFound(const std::string& f) { return "File " + f + " not found!"; }
inline std::string textFileEmpty(const std::string& f) { return "File " + f + " is empty."; }
inline std::string textFileReadError(const std::string& f) { return "Error loading file " + f + "!"; }

inline constexpr std::size_t kMaxFileName = 79;
inline constexpr unsigned kMaxStartDelay = 3060;
inline constexpr unsigned kMaxPace = 170;

enum class PlayerAction { Help, Load, Unload, Invalid };

struct CommandLine {
    PlayerAction action = PlayerAction::Help;
    std::string fileName; // "l+": the second parameter, cut to 79 characters
    PlayerOptions options;
    std::string optionError; // "l+": the message of the first bad d= or p= value, else empty
};

// args are the parameters after the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args);

} // namespace demoplayer
