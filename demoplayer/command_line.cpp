/*
 * Turns the player's parameters into a CommandLine: the first one selects the action, and only
 * "l+" goes on to read a file name and options from the rest. Option values pass through
 * decimalClamped, which tells text that is no number apart from a number that is merely too large.
 * Nothing is printed here; a refusal travels back as the Invalid action or in optionError.
 */
#include "demoplayer/command_line.h"

#include <optional>

namespace demoplayer {
namespace {

// A decimal integer with an optional sign, the whole text; its value clamped to [0, limit]
// (a negative number gives 0, which the caller refuses like any value not above 0).
std::optional<unsigned> decimalClamped(std::string_view text, unsigned limit) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // With limit 170, "999" runs 9, 99, then 999 cut to 171; further digits are cut to 171
        // again, and the result is 170.
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > limit) value = limit + 1; // stays above the limit, never overflows
    }
    if (negative) return 0u;
    return value > limit ? limit : value;
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    if (args.empty() || args[0] == "?") {
        cl.action = PlayerAction::Help;
        return cl;
    }
    if (args[0] == "l-") {
        cl.action = PlayerAction::Unload;
        return cl;
    }
    if (args[0] != "l+") {
        cl.action = PlayerAction::Invalid;
        return cl;
    }
    cl.action = PlayerAction::Load;
    // Without a second parameter the action stays Load and fileName stays empty, which
    // readKeyScriptFile answers with NoName.
    if (args.size() > 1) cl.fileName = args[1].substr(0, kMaxFileName);
    for (std::size_t i = 2; i < args.size() && cl.optionError.empty(); ++i) {
        const std::string_view a = args[i];
        const std::string_view prefix = a.substr(0, 2);
        if (prefix == "d=") {
            const auto n = decimalClamped(a.substr(2), kMaxStartDelay);
            // An empty result covers "d=" and "d=5x", and 0 covers "d=0" and "d=-5"; the loop then
            // ends, so a later bad value cannot replace the message.
            if (!n || *n == 0) cl.optionError = kTextInvalidDelay;
            else cl.options.startDelay = static_cast<std::uint16_t>(*n);
        } else if (prefix == "p=") {
            const auto n = decimalClamped(a.substr(2), kMaxPace);
            if (!n || *n == 0) cl.optionError = kTextInvalidPace;
            else cl.options.pace = static_cast<std::uint8_t>(*n);
        } else if (prefix == "s+") {
            cl.options.clickOn = true;
        }
    }
    return cl;
}

} // namespace demoplayer
