/*
 * Adds the options that several commands share to a CLI11 command, and walks the finished tree of
 * commands to put a check on their values. Options are bound by reference to fields the caller
 * owns, so those fields must outlive the parse. Where "not given" must differ from a typed value,
 * a callback fills the field, as CLI11 runs it only for an option that was given. checkValuesOf
 * sees only options that exist already, so it comes after the last one is added.
 */
#include "cli/parser/option_blocks.h"

#include <charconv>

namespace kalvar::cli {

// Without allow_extra_args(false) a vector option may go on taking words after its value: in
// "--set A=1 x.sig" the file name could land among the assignments.
CLI::Option* addSetOption(CLI::App& command, std::vector<std::string>& assignments, const std::string& help) {
    return command.add_option("--set", assignments, help)->type_name("FIELD=VALUE")->allow_extra_args(false);
}

void addRawInputOptions(CLI::App& command, RawInputOptions& raw) {
    command
        .add_option_function<std::string>(
            "--raw", [&raw](const std::string& f) { raw.format = f; },
            "Read every input as headerless audio in this encoding: ul (mu-law), al (A-law), s8, u8, s16le, s16be, "
            "s24le, s32le, f32le, f64le (signed, unsigned or float, bits, byte order), gsm (GSM 06.10); with "
            "--input-rate")
        ->type_name("FORMAT");
    command
        .add_option_function<long long>(
            "--input-rate", [&raw](const long long& r) { raw.rate = r; },
            "With --raw: the input's sampling rate in Hz (required: headerless audio does not say it)")
        ->type_name("HZ");
    command
        .add_option_function<long long>(
            "--channels", [&raw](const long long& n) { raw.channels = n; },
            "With --raw: the channels interleaved in the input (default 1)")
        ->type_name("N");
}

CLI::Option* addJobsOption(CLI::App& command, std::optional<long long>& jobs, const std::string& help) {
    return command.add_option_function<long long>(
        "-j,--jobs", [&jobs](const long long& n) { jobs = n; }, help);
}

CLI::Option* addLineRateOption(CLI::App& command, std::optional<long long>& lineRate, const std::string& line) {
    return command
        .add_option_function<long long>(
            "--line-rate", [&lineRate](const long long& r) { lineRate = r; },
            "The rate in Hz at which receiver 5 reads " + line +
                " (default 8000, the rate spandsp reads; 4000..192000)")
        ->type_name("HZ");
}

CLI::Option* addNoProgressOption(CLI::App& command, bool& noProgress, const std::string& shown) {
    return command.add_flag("--no-progress", noProgress, "No progress " + shown + " on standard error");
}

CLI::Option* addOutputOption(CLI::App& command, const std::string& name, std::optional<std::string>& target,
                             const std::string& help) {
    return command
        .add_option_function<std::string>(
            name, [&target](const std::string& f) { target = f; }, help)
        ->expected(0, 1)
        ->type_name("[FILE]");
}

// Has the form CLI11 expects of a check: an empty text accepts, any other text is the error shown.
std::string plotFileCheck(const std::string& name) {
    if (name.empty()) return "an empty name: name the PNG file";
    if (name == "-") return "a PNG goes to a file, not to standard output: name the file";
    return {};
}

// An empty value would otherwise be taken as 0 for a number; an integer beyond the parser's
// reach is refused too instead of being taken as the largest one.
void checkValuesOf(CLI::App& app) {
    for (CLI::Option* option : app.get_options()) {
        // Flags, and options whose value may be left out, have a minimum of 0; an empty text is
        // allowed there.
        if (option->get_items_expected_min() < 1) continue;
        // A prefix test, since CLI11 appends the descriptions of an option's checks to its type
        // name.
        const bool integer = option->get_type_name().rfind("INT", 0) == 0;
        option->check(CLI::Validator(
            [integer](const std::string& text) -> std::string {
                if (text.empty()) return "an empty value";
                if (!integer) return {};
                // from_chars takes no leading plus sign.
                const char* first = text.c_str() + (text[0] == '+' ? 1 : 0);
                const char* last = text.c_str() + text.size();
                long long value = 0;
                const auto [end, error] = std::from_chars(first, last, value);
                // 9223372036854775808, one past the largest long long, is refused here; "12x"
                // stops before the end and is left to the parser's own error.
                if (end == last && error == std::errc::result_out_of_range)
                    return text + " is beyond the range of a whole number here";
                return {};
            },
            ""));
    }
    // The empty filter yields every subcommand; without an argument CLI11 returns only those
    // already parsed.
    for (CLI::App* sub : app.get_subcommands({})) checkValuesOf(*sub);
}

} // namespace kalvar::cli
