/*
 * Builds the subcommands of kalvar-cli on the CLI11 parser and binds their options to the option
 * structs inside the command line. addCommands comes first: it calls one builder per command and
 * stores the parser objects in the Bindings, indexed by Command value. After a successful parse,
 * finishCommands looks up which of those objects was parsed and copies the few values that were
 * held aside in the Bindings. The parser keeps references to the Bindings and the structs, so they
 * must stay in place from addCommands until finishCommands has returned. Text lists, shares and
 * ranges are mostly stored as typed, with only simple checks made here.
 */
#include "cli/parser/subcommands.h"

#include "base/settings_fields.h"
#include "cli/parser/option_blocks.h"

namespace kalvar::cli {

namespace {

// Shared by simulate, decode and render; the other commands with --set word their own help,
// because the moment or the starting point of the assignments differs there.
const char* const kSetHelp = "Sets a settings field before the command runs (repeatable, applied in order; the derived "
                             "values follow as when a dialog is accepted)";

// The output name and the seed do not go straight into the struct: they land in `b`, and
// finishCommands copies them only when their options were given. That keeps "no --seed" (the time
// of day) apart from a typed "--seed 0". The two option pointers stored here are dereferenced
// there without a null test, so this builder has to run before it.
CLI::App* addSimulateCommand(CLI::App& app, Bindings& b) {
    SimulateOptions& simulate = b.line.simulate;
    CLI::App* simulateCommand = app.add_subcommand("simulate", "Simulate the answer and write it as a signal file");
    b.outputOption = simulateCommand->add_option("-o,--output", b.output,
                                                 "Signal file to write, - for standard output (default: saveFileName)");
    b.seedOption =
        simulateCommand->add_option("--seed", b.seed, "Seed of the random generator (default: the time of day)");
    addSetOption(*simulateCommand, simulate.assignments, kSetHelp);
    // Number and category are bound directly, with no check here of the seven digits or the one
    // digit, nor that the two come together: both are passed on as typed.
    simulateCommand->add_option(
        "--number", simulate.number,
        "The answer for this seven-digit number, as an exchange sends it: twice \"S\", the "
        "category and the digits from the last to the first, \"R\" for a digit equal to the one "
        "after it (with --category; after --set)");
    simulateCommand->add_option("--category", simulate.category, "The caller's category, one digit (with --number)");
    return simulateCommand;
}

// Needs only its own struct, not the Bindings: none of its options has a value that must be held
// aside until the parse is over.
CLI::App* addDecodeCommand(CLI::App& app, DecodeOptions& decode) {
    CLI::App* decodeCommand = app.add_subcommand(
        "decode", "Decode signal or audio files: one processing run each (several files, or a folder: every line "
                  "names its file)");
    // A vector positional collects every free word, so several files need no option name. Being
    // required, it makes a bare "decode" a usage error instead of a silent wait on standard input,
    // which has to be asked for with "-".
    decodeCommand
        ->add_option(
            "FILE", decode.files,
            "Signal file, audio file (WAV, AIFF, FLAC, Ogg, CAF, AU; MP3, M4A, WebM, ... through FFmpeg: known "
            "by content), folder (its files in "
            "name order), or - for standard input")
        ->required();
    // Takes exactly one word per use, so in "decode --set A=1 x.sig" the assignment list gets A=1
    // and x.sig is still a FILE.
    addSetOption(*decodeCommand, decode.assignments, kSetHelp);
    addRawInputOptions(*decodeCommand, decode.raw);
    decodeCommand->add_flag("--json", decode.json, "Print every window's estimate and the constructions as JSON");
    return decodeCommand;
}

// Input and output are both required, so the picture name can be bound straight to the struct:
// unlike simulate's output, there is no "not given" case to tell apart.
CLI::App* addRenderCommand(CLI::App& app, RenderOptions& render) {
    CLI::App* renderCommand =
        app.add_subcommand("render", "Draw a signal file as the program shows it and save the screen as PNG");
    renderCommand->add_option("FILE", render.file, "Signal or audio file to read, - for standard input")->required();
    renderCommand->add_option("-o,--output", render.picture, "PNG file to write (- for standard output)")->required();
    addSetOption(*renderCommand, render.assignments, kSetHelp);
    renderCommand->add_flag("--process", render.process, "Run the processing with its panels after drawing the signal");
    return renderCommand;
}

// --min-level for scan and listen.
void addMinLevelOption(CLI::App& command, std::optional<double>& minLevel) {
    // The level is written only when the option is given, because no single number could stand as
    // its default: which one applies depends on the audio. The two defaults in the help lie 3.1 dB
    // apart (-35 dBm0 against -38.1 dBFS) and mean the same samples. The range check has no such
    // distinction and applies one pair of bounds, both included, in either unit: 20 passes, 20.5
    // is a usage error.
    command
        .add_option_function<double>(
            "--min-level", [&minLevel](const double& db) { minLevel = db; },
            "Receiver 5: the level both tones must reach, in dBm0 on mu-law and A-law audio and in dBFS on other "
            "audio (default -35 dBm0, the MF receivers' must-reject level; -38.1 dBFS, the same samples)")
        ->check(CLI::Range(-200.0, 20.0))
        ->type_name("DB");
}

// Most of these options only matter to one of the two ways of reading audio. --rate, --threshold
// and --band-limit belong to the algorithms, --min-level to receiver 5. The parser does not tie
// them to --receiver, so a change of what a receiver uses has to be carried into the help texts by
// hand.
CLI::App* addScanCommand(CLI::App& app, ScanOptions& options) {
    CLI::App* scan = app.add_subcommand(
        "scan", "Find every answer in recordings of any length (signal files, audio files, folders of them, - for "
                "standard input) and print each with its time");
    scan->add_option(
            "FILE", options.files,
            "Signal or audio files (WAV, FLAC, AIFF, Ogg, CAF, AU; MP3, M4A, WebM, ... through FFmpeg), known by "
            "their content; a folder (its "
            "files in name order); - reads standard input")
        ->required();
    scan->add_flag("-r,--recursive", options.recursive,
                   "A folder's subfolders too: the files of its whole tree, in path order");
    addSetOption(*scan, options.assignments,
                 "Sets a settings field before the scan (repeatable, applied in order from the defaults; the "
                 "derived values follow as when a dialog is accepted)");
    addRateOption(*scan, options.rate,
                  "With --receiver algorithms: the comparator's sampling rate in Hz, not the input's: audio of any "
                  "rate is converted to it before the comparator (default: sampleRate, 15000); a signal file keeps "
                  "its own");
    scan->add_option("--threshold", options.threshold,
                     "With --receiver algorithms: the comparator level as a fraction of full scale, above it an "
                     "audio sample is 1 (default 0)");
    // --mix excludes --channel, so "--mix --channel 2" ends as a usage error rather than one of
    // them winning.
    addChannelOptions(*scan, options.channel, options.mix, "an audio file");
    addRawInputOptions(*scan, options.raw);
    scan->add_flag("--band-limit", options.bandLimited,
                   "With --receiver algorithms: convert audio to the rate through a band-limiting filter, as "
                   "import-wav does (slower) instead of reading the line at each sampling instant");
    CLI::Option* json = scan->add_flag("--json", options.json,
                                       "One JSON object per answer and line: file, start, end, algorithm, "
                                       "category, number, complete, consistent, packetsAgreed; receiver 5's "
                                       "answers have receiver before packetsAgreed and level, levelUnit, snr "
                                       "after it");
    CLI::Option* csv = scan->add_flag("--csv", options.csv, "CSV: a header line, then one row per answer");
    // One form of output per run. CLI11 makes an exclusion mutual, so the order in which the two
    // flags are typed does not matter, and declaring it on one side is enough.
    json->excludes(csv);
    // The check runs before the callback, so the comparison only ever sees "seconds" or "hms", and
    // everything that is not "hms" can stand for seconds. IsMember compares exactly here: "HMS" is
    // refused. A third form would need more than this bool.
    scan->add_option_function<std::string>(
            "--time", [&options](const std::string& form) { options.hms = form == "hms"; },
            "How the text gives START-END: seconds (default, 12.345) or hms (hh:mm:ss.mmm, the hours going on "
            "past 24); JSON and CSV keep seconds")
        ->check(CLI::IsMember({"seconds", "hms"}))
        ->type_name("FORM");
    // The same pattern as --time: the two accepted names become a bool, true for "5". When the
    // option is absent the callback does not run and the default in ScanOptions decides, so that
    // default and the one named in this help have to agree.
    scan->add_option_function<std::string>(
            "--receiver", [&options](const std::string& name) { options.lineReceiver = name == "5"; },
            "Who reads audio: 5 (receiver 5, the receiver of the line, the default: the audio's own samples at "
            "its own rate, 4000 Hz and up, no comparator, no rate conversion) or algorithms (the switched-on "
            "algorithms behind the comparator at --rate); signal files are read by the algorithms either way")
        ->check(CLI::IsMember({"algorithms", "5"}))
        ->type_name("NAME");
    addMinLevelOption(*scan, options.minLevel);
    addJobsOption(*scan, options.jobs,
                  "Files scanned at once, each on its own thread (default: one per processor this process may use); "
                  "the output is the same for any number");
    addNoProgressOption(*scan, options.noProgress, "line");
    // CLI11 prints the footer after the list of options, so "scan --help" ends with the
    // explanation of the output lines and the examples.
    scan->footer(scanOutputHelp());
    return scan;
}

// The live counterpart of scan, with no FILE, no raw input and no channel choice. JSON is the only
// other output form, so it needs no exclusion. The help of --json repeats scan's list of fields; a
// change of the fields has to reach both texts.
CLI::App* addListenCommand(CLI::App& app, ListenOptions& options) {
    CLI::App* listen = app.add_subcommand(
        "listen", "Decode a sound card's capture input live and print every answer when it ends, until Ctrl+C");
    // The name is stored as typed; whether such a device exists cannot be known while the command
    // line is being read.
    listen
        ->add_option("--device", options.device,
                     "Capture device by the name the sound system gives it (default: the default device)")
        ->type_name("NAME");
    addSetOption(*listen, options.assignments,
                 "Sets a settings field before listening (repeatable, applied in order from the defaults)");
    listen->add_option("--threshold", options.threshold,
                       "With --receiver algorithms: the comparator level as a fraction of full scale, above it a "
                       "sample is 1 (default 0)");
    listen->add_flag("--json", options.json,
                     "One JSON object per answer and line: file (the device), start, end, algorithm, category, "
                     "number, complete, consistent, packetsAgreed; receiver 5's answers have receiver before "
                     "packetsAgreed and level, levelUnit, snr after it");
    listen->add_option("--seconds", options.seconds, "Stop after this many seconds of line (default: at Ctrl+C)");
    // Maps the name to the bool exactly as scan's --receiver does; the accepted names and the
    // comparison with "5" should change in both places together.
    listen
        ->add_option_function<std::string>(
            "--receiver", [&options](const std::string& name) { options.lineReceiver = name == "5"; },
            "Who reads the card: 5 (receiver 5, the default: the card's own samples at its own rate) or "
            "algorithms (the switched-on algorithms behind the comparator at sampleRate)")
        ->check(CLI::IsMember({"algorithms", "5"}))
        ->type_name("NAME");
    addMinLevelOption(*listen, options.minLevel);
    return listen;
}

// Unlike scan's flags, --csv and --json do not exclude each other, as each can name its own file:
// "--csv a.csv --json a.json" gives both. Whether the shards are complete and belong to one run
// cannot be seen from their names, so the parser only asks for at least one.
CLI::App* addMergeCommand(CLI::App& app, MergeOptions& options) {
    CLI::App* merge = app.add_subcommand(
        "merge", "Join the shard files of a run split with --shard K/N into the figures of the whole run, "
                 "exactly as the run itself writes them");
    merge->add_option("SHARD", options.files, "Shard files, every one of the run's N once, in any order")->required();
    addOutputOption(
        *merge, "--csv", options.csv,
        "Write the figures as CSV to FILE (without FILE or with -: to standard output, instead of the table)");
    addOutputOption(*merge, "--json", options.json,
                    "Write the figures as JSON to FILE (without FILE or with -: to standard output)");
    // The check refuses "-" and an empty name while the command line is read, before any shard
    // file is opened.
    merge->add_option("--plot", options.plot, "Draw the packets read as PNG, as sweep --plot does")
        ->type_name("FILE")
        ->check(plotFileCheck);
    return merge;
}

// Takes the whole Bindings rather than its own struct because of --duration, whose default "to the
// end" is not a number and is settled in finishCommands.
CLI::App* addImportWavCommand(CLI::App& app, Bindings& b) {
    ImportWavOptions& in = b.line.importWav;
    CLI::App* importCommand = app.add_subcommand(
        "import-wav",
        "Turn an audio file (WAV, AIFF, FLAC, Ogg, CAF, AU; MP3, M4A, ... through FFmpeg) into a signal file as "
        "the line comparator sees it");
    importCommand->add_option("FILE", in.input, "Audio file to read (known by its content), - for standard input")
        ->required();
    importCommand->add_option("-o,--output", in.output, "Signal file to write")->required();
    addRateOption(*importCommand, in.rate, "Sampling rate of the signal in Hz (default 15000)");
    importCommand->add_option("--threshold", in.threshold,
                              "Comparator level as a fraction of full scale: above it a sample is 1 (default 0)");
    addChannelOptions(*importCommand, in.channel, in.mix, "the file");
    addRawInputOptions(*importCommand, in.raw);
    importCommand->add_option("--start", in.startSeconds, "Seconds into the file where the signal begins (default 0)");
    // The option is kept so that its count can be asked for after the parse: "--duration 0" is
    // then a given value of 0, not the same as leaving it out.
    b.durationOption =
        importCommand->add_option("--duration", b.duration, "Seconds of the file to take (default: to the end)");
    return importCommand;
}

// Serves two uses: turning a signal file into WAV, and with --analog simulating an answer without
// any input file. The parser does not link the options to the mode, so --seed, --number or
// --category without --analog reach the struct all the same.
CLI::App* addExportWavCommand(CLI::App& app, ExportWavOptions& ex) {
    CLI::App* exportCommand = app.add_subcommand(
        "export-wav", "Write a signal file as a 16-bit WAV file at the signal's own rate, or with --analog the "
                      "simulated answer as the line carries it before the comparator");
    // Not marked required, since --analog works without it; the parser therefore accepts a command
    // line that has no FILE.
    exportCommand->add_option("FILE", ex.input, "Signal file to read (not with --analog)");
    exportCommand->add_option("-o,--output", ex.output, "WAV file to write (- for standard output)")->required();
    addSetOption(*exportCommand, ex.assignments, "Sets a settings field first (activeBit: the signal's bit)");
    exportCommand->add_flag("--analog", ex.analog,
                            "Simulate the answer and write the line before the comparator: the sum of the tones with "
                            "the deviations and noise, through the line model (the line* fields), as 16-bit PCM; "
                            "full scale is 32768, a tone of amplitude 1 lies at lineLevelDbm0 (default -7 dBm0)");
    addRateOption(*exportCommand, ex.rate,
                  "With --analog: the WAV file's rate in Hz, the line resampled to it (default: the signal's rate)");
    // The callbacks leave seed, number and category untouched when their options are absent, so a
    // typed seed of 0 differs from none. The value must fit 32 bits: 4294967295 is the largest
    // taken, and 4294967296 fails the conversion. CLI11 names this type UINT, so checkValuesOf
    // adds only its test for an empty value.
    exportCommand->add_option_function<std::uint32_t>(
        "--seed", [&ex](const std::uint32_t& v) { ex.seed = v; },
        "With --analog: seed of the random generator (default: the time of day)");
    exportCommand->add_option_function<std::string>(
        "--number", [&ex](const std::string& v) { ex.number = v; },
        "With --analog: the answer for this seven-digit number, as an exchange sends it (with --category)");
    exportCommand->add_option_function<std::string>(
        "--category", [&ex](const std::string& v) { ex.category = v; },
        "With --analog: the caller's category, one digit (with --number)");
    return exportCommand;
}

// Has no options, hence no struct in CommandLine: the command value alone says what to run.
CLI::App* addFieldsCommand(CLI::App& app) {
    return app.add_subcommand("fields", "List every settings field: type, range, unit, default and what it does");
}

// The receiver names come in from the caller and the default grids from the field table, so the
// help follows both without an edit here. They shape only the help: a receiver or quantity that is
// not listed still passes the parser and is stored as typed.
CLI::App* addLimitsCommand(CLI::App& app, LimitsOptions& options, const std::vector<std::string>& receiverNames) {
    std::string receivers;
    // The comma goes before every name but the first: "1", "2", "3" become "1,2,3", and an empty
    // list gives an empty text.
    for (const std::string& n : receiverNames) receivers += (receivers.empty() ? "" : ",") + n;
    // The quantities' default grids, as the field table gives them.
    std::string steps, ranges;
    // Both texts use the syntax that --resolution and --range take, so a default can be copied
    // from the help, altered and typed back. For instance, a quantity snr with resolution 0.5,
    // easy 30 and hard 0 would add "snr=0.5" to the steps and "snr=30:0" to the ranges.
    for (const FieldQuantity& q : fieldQuantities()) {
        steps += (steps.empty() ? "" : " ") + std::string(q.name) + "=" + q.resolution;
        ranges += (ranges.empty() ? "" : " ") + std::string(q.name) + "=" + q.easy + ":" + q.hard;
    }
    CLI::App* limits = app.add_subcommand(
        "limits",
        "One number per receiver and quantity, found by bisection: the acceptable S/N, the twist both ways, the "
        "frequency deviation both ways, the shortest combination (each the last value at which the lower end of the "
        "95 % interval of the packets read still meets the criterion), and the talk-off rate, in one table");
    addSetOption(*limits, options.assignments,
                 "Sets a settings field for every search before its own values (repeatable, in order)");
    limits
        ->add_option("--receiver", options.receivers,
                     "The receivers: a list of " + receivers +
                         " (the algorithms, each switched on alone; spandsp: its Bell MF receiver, when the build "
                         "has it, which reads only answers with pauses, e.g. --set answerInterval=0.06 --set "
                         "lineGapMs=10 --set signalInterval=2.2; 5: the workbench's receiver of the line at 8 kHz), "
                         "or all (default 1,2,3, the workbench's)")
        ->type_name("LIST");
    limits
        ->add_option("--quantity", options.quantities,
                     "The quantities: all (default) or a list of snr, twist-up, twist-down, deviation-up (both tones "
                     "higher, %), deviation-down, shortest (ms), talk-off")
        ->type_name("LIST");
    limits->add_option("--trials", options.trials,
                       "Trials per bisection step (default 500); a step that has lost more packets than the criterion "
                       "allows stops at the end of its round of 50");
    limits
        ->add_option("--criterion", options.criterion,
                     "A step passes when the lower end of the 95 % interval of its packets read is at least this "
                     "share, in % (default 99)")
        ->type_name("PERCENT");
    // One QUANTITY=STEP per use, as with --set; several quantities need the option repeated.
    limits
        ->add_option("--resolution", options.resolutions,
                     "The bisection's step for a quantity (repeatable; defaults " + steps + ")")
        ->type_name("QUANTITY=STEP")
        ->allow_extra_args(false);
    // EASY comes first whichever of the two numbers is larger: for S/N the easy end is the higher
    // value, for a twist or a deviation it is the lower one.
    limits
        ->add_option("--range", options.ranges,
                     "Where a quantity's search starts (EASY, where the receiver should read) and ends (HARD) "
                     "(repeatable; defaults " +
                         ranges + ")")
        ->type_name("QUANTITY=EASY:HARD")
        ->allow_extra_args(false);
    limits->add_option("--hours", options.hours,
                       "Hours of talk-off material per receiver, shared out over the materials in whole minutes "
                       "(default 5)");
    // Here KINDS must follow the option, whereas sweep's --talk-off may stand alone: there the
    // option also chooses what is run, here it only narrows one column of the table.
    limits
        ->add_option("--talk-off", options.talkOff,
                     "The talk-off materials: all (default) or a list as sweep --talk-off takes it")
        ->type_name("KINDS");
    limits->add_option("--seed", options.seed, "Base seed (default 1); the figures depend only on it and the options");
    addJobsOption(*limits, options.jobs,
                  "Worker threads (default: one per processor this process may use). The figures do not depend on it");
    limits->add_flag("--stream", options.stream,
                     "Decode the answers with the stream receiver (as scan and listen do) instead of a serial run");
    limits->add_flag("--aligned", options.aligned,
                     "Start every answer on the receivers' window grid, as the workbench makes it (the best case), "
                     "instead of at a time drawn per trial");
    addLineRateOption(*limits, options.lineRate, "the answers' line");
    addOutputOption(
        *limits, "--csv", options.csv,
        "Write the limits as CSV to FILE (without FILE or with -: to standard output, instead of the table)");
    addOutputOption(*limits, "--json", options.json,
                    "Write the limits with every step as JSON to FILE (without FILE or with -: to standard output)");
    // The share is kept as text and not split here; that it was given at all is what marks a shard
    // run. The first line quoted in the help is taken from the constant, so the two cannot drift
    // apart. The std::string around it is needed because two plain character pointers cannot be
    // added.
    limits
        ->add_option_function<std::string>(
            "--shard", [&options](const std::string& s) { options.shard = s; },
            "Run only share K of N (K = 0 .. N-1) of the searches and write a shard file (first line \"" +
                std::string(kLimitShardMark) + "\"); the N shards merge into the whole run's outputs")
        ->type_name("K/N");
    // Three spellings of one option, all stored in the same field. --shard-file is also the name
    // sweep uses for its shard output, so the same words work for both commands.
    limits->add_option("-o,--output,--shard-file", options.output, "The shard file to write (default: standard output)")
        ->type_name("FILE");
    addNoProgressOption(*limits, options.noProgress, "line");
    return limits;
}

} // namespace

// Only describes the output; nothing here produces it, so any change to scan's lines or fields has
// to be repeated in this text. The adjacent literals form one string whose line breaks and column
// alignment are set by hand. It stands outside the unnamed namespace and is used above its
// definition, so its declaration has to come from a header.
std::string scanOutputHelp() {
    return "Scan output: a line per answer and algorithm, in the order the answers end:\n"
           "  FILE  START-END  Algorithm A  Category C  Number NNNNNNN [(incomplete)] [(inconsistent)]\n"
           "        [LEVEL UNIT  S/N SNR dB]\n"
           "START and END: the time into the file of the answer's first and last combination (the\n"
           "start of its first \"S\", the end of its last tone), in seconds (--time hms: hh:mm:ss.mmm);\n"
           "A: who read it, 5 for\n"
           "receiver 5 (audio, by default), else the switched-on algorithm (signal files, and audio\n"
           "with --receiver algorithms), each on its own; C and NNNNNNN: the caller's category and the\n"
           "seven-digit number, ? for an undecided one; (incomplete): the category or a digit is\n"
           "undecided; (inconsistent): fewer than two whole packets (the eight digits after an \"S\")\n"
           "equal the answer, or one differs from it, or two equal combinations were read side by side.\n"
           "Receiver 5 adds the tones' level, in dBm0 on mu-law and A-law audio and in dBFS on\n"
           "other audio, and their S/N. --json and --csv give the same as fields, and the whole\n"
           "packets equal to the answer (packetsAgreed, packets_agreed). At\n"
           "the end standard error gets one line: the files, the length of line read, the answers and\n"
           "those complete and consistent (with --json or --csv only when it is a terminal).\n"
           "\n"
           "Examples:\n"
           "  kalvar-cli scan night.wav                      every answer in a recording\n"
           "  kalvar-cli scan -r --time hms recordings/      a tree of recordings, times as hh:mm:ss.mmm\n"
           "  kalvar-cli scan --json calls/ | jq -r .number  the numbers of a folder's answers\n"
           "  kalvar-cli scan --channel 2 stereo.wav         the second channel of a stereo file\n"
           "  kalvar-cli scan --raw ul --input-rate 8000 line.ul\n"
           "                                                 headerless mu-law at 8 kHz (as sox -t ul -r 8000)\n";
}

// What a sweep does depends on which option is present: --vary spans the points, --preset takes a
// fixed table instead, and --talk-off measures false answers instead. The parser sets no exclusion
// between the three, so a combination reaches the command as typed. --shard and --shard-file are
// likewise stored independently of each other.
CLI::App* addSweepCommand(CLI::App& app, SweepOptions& options) {
    CLI::App* sweep = app.add_subcommand(
        "sweep", "Characterize the receiver: simulate and decode many answers per point over varied settings, "
                 "and report the packets read, digit errors and their 95 % intervals");
    // One axis per use, and the order of use counts. "--vary A=0:10:5 --vary B=1,2" has the A
    // values 0, 5 and 10, as TO is included, and two B values: 6 points, in the order (0,1),
    // (0,2), (5,1) and so on. At the default of 100 trials that is 600 answers.
    sweep
        ->add_option("--vary", options.vary,
                     "A setting to vary: FIELD=FROM:TO:STEP (TO included) or FIELD=V1,V2,...; once for a curve, "
                     "twice for a grid (the first varies slowest); at most 1000 values an axis and 10000 points")
        ->type_name("FIELD=RANGE")
        ->allow_extra_args(false);
    addSetOption(*sweep, options.assignments,
                 "Sets a settings field for every point before the varied one (repeatable, in order); the "
                 "switches devNoiseOn etc., deviationRandom, algorithm1On and algorithm2On set their group's bit");
    sweep->add_option("--trials", options.trials, "Trials per point (default 100)");
    sweep->add_option("--seed", options.seed,
                      "Base seed; every trial's seed is mixed from it and the trial's point and number (default 1)");
    addJobsOption(*sweep, options.jobs,
                  "Worker threads running the trials (default: one per processor this process may use). The figures do "
                  "not depend on it");
    sweep->add_flag("--random-numbers", options.randomNumbers,
                    "Every trial sends its own random category and number (two packets, \"R\" for a repeated digit)");
    sweep->add_option("--number", options.number,
                      "Every trial sends the answer for this seven-digit number as an exchange sends it (with "
                      "--category; instead of the answer Structure)");
    sweep->add_option("--category", options.category, "The caller's category for --number, one digit");
    sweep->add_flag("--stream", options.stream,
                    "Decode every answer with the stream receiver (as scan and listen do) instead of a serial run "
                    "over the block: a packet counts as read when it is found as a complete, consistent answer");
    // Changes the meaning of the figures, not just the speed: a result with it is a best case and
    // should not be compared with one made without it.
    sweep->add_flag("--aligned", options.aligned,
                    "Start every answer on the receivers' window grid at answerStartSample, as the workbench makes it "
                    "(the best case). Without it each trial's answer arrives up to a window later, at a time drawn "
                    "from the trial's seed, and its line is sampled at a drawn part of a sample, as in a recording");
    sweep
        ->add_option("--receiver", options.receivers,
                     "Who reads the answers, a comma-separated list: algorithms (the switched-on algorithms, the "
                     "default), spandsp (spandsp's Bell MF receiver on the linear line at 8 kHz: read when its "
                     "digits are exactly the answer's, both \"S\" and \"R\" included), 5 (the workbench's receiver of "
                     "the line, on the same line at 8 kHz: read when its answer is complete, consistent and right), "
                     "all (every one, on the same trials)")
        ->type_name("LIST");
    addLineRateOption(*sweep, options.lineRate, "every trial's line, made at sampleRate and converted");
    // SOURCE and LEVEL stay together in one text and are not split here. "speech:-10" puts the
    // speech 10 dB below the answer's tones, "speech" alone at the same level.
    sweep
        ->add_option_function<std::string>(
            "--under", [&options](const std::string& u) { options.under = u; },
            "Lay something under every trial's answer on the line, before the coding and the comparator: "
            "speech (sentences spoken by espeak-ng in several languages and voices, one talker going on) or "
            "FILE, a recording of any format the audio library reads (a line's noise, hum, crosstalk, "
            "babble; its channels mixed, its first 10 minutes), read from a place drawn from each trial's "
            "seed, wrapping round. LEVEL in dB against the answer: the background's RMS (speech: over its "
            "talk-spurts) against the RMS of the answer's tones while they sound, within -60..20; 0, the "
            "default, is the same level. Every trial then goes through the line. A file named speech is given as "
            "./speech")
        ->type_name("SOURCE[:LEVEL]");
    // The deviation of r1 has a relative and a fixed part: a tone of 1000 Hz may be off by 15 + 5
    // = 20 Hz. The name is not checked by the parser.
    sweep
        ->add_option("--preset", options.preset,
                     "A must-accept table instead of --vary: r1 (tones within +-(1.5 % + 5 Hz), twist +-6 dB, "
                     "30 ms, noise); implies --random-numbers; exit status 1 when a row fails")
        ->type_name("NAME");
    addOutputOption(
        *sweep, "--csv", options.csv,
        "Write the figures as CSV to FILE (without FILE or with -: to standard output, instead of the table); "
        "its first two lines record the run: version, seed, settings other than the defaults, and the command "
        "that writes the file again. Every output file is made after the last trial and replaced whole");
    addOutputOption(*sweep, "--json", options.json,
                    "Write the figures, confusion matrices included, as JSON to FILE (without FILE or with -: to "
                    "standard output); its \"run\" member records the run as the CSV does");
    sweep
        ->add_option("--plot", options.plot,
                     "Draw the packets read as PNG: a curve with its interval band per algorithm over one varied "
                     "setting, a heat map over two")
        ->type_name("FILE")
        ->check(plotFileCheck);
    addNoProgressOption(*sweep, options.noProgress, "bar");
    // expected(0, 1) lets the option stand alone; the callback then still runs, with an empty
    // text. So a set talkOff is what selects this mode, even when it is empty. The minimum of 0
    // also makes checkValuesOf pass the option over, which would otherwise refuse that empty text.
    sweep
        ->add_option_function<std::string>(
            "--talk-off", [&options](const std::string& kinds) { options.talkOff = kinds; },
            "The false-answer figure instead of --vary: material that holds no answer (all, or a list of "
            "white-noise, pink-noise, silence, dial-tone, busy-tone, ringing-tone, dtmf, speech, clicks, tones, "
            "fax-calling, fax-answer, v21, v23, bell103, bell202, music, voice), scanned by the stream receiver "
            "(--receiver 5 or all: by receiver 5 too, on the same line); false answers (complete and consistent) and "
            "partial reports per hour with their 95 % interval; exit status 1 when one was complete and consistent")
        ->expected(0, 1)
        ->type_name("[KINDS]");
    sweep->add_option("--hours", options.hours, "Hours of talk-off material per row and level (default 0.1)");
    // K counts from 0, so a run in four parts is 0/4, 1/4, 2/4 and 3/4. Because a trial's seed is
    // that of the whole run and not of the share, the parts can run on different machines and
    // still add up to the same figures.
    sweep
        ->add_option_function<std::string>(
            "--shard", [&options](const std::string& k) { options.shard = k; },
            "Run only share K of N (K = 0 .. N-1) of every point's trials, with the trial seeds of the whole "
            "run, and write its tallies to --shard-file; kalvar-cli merge joins the N shard files into the "
            "figures of the whole run")
        ->type_name("K/N");
    sweep
        ->add_option_function<std::string>(
            "--shard-file", [&options](const std::string& f) { options.shardFile = f; },
            "Where a shard's tallies go (- for standard output)")
        ->type_name("FILE");
    return sweep;
}

// Creates every command and records its parser object under its Command value; finishCommands
// relies on that pairing. A new command needs an enum value, a slot in `commands` and a line here.
// The enum runs from simulate = 0 to limits = 10, so the table must hold at least 11 slots. CLI11
// lists subcommands in the order they were added, so the order of these lines is the order in the
// help.
void addCommands(CLI::App& app, Bindings& b, const std::vector<std::string>& limitReceivers) {
    CommandLine& line = b.line;
    // The return type is spelled out because plain deduction would give a copy of the pointer, and
    // the assignments below would not reach the table.
    const auto at = [&b](Command c) -> CLI::App*& { return b.commands[static_cast<std::size_t>(c)]; };
    at(Command::simulate) = addSimulateCommand(app, b);
    at(Command::decode) = addDecodeCommand(app, line.decode);
    at(Command::render) = addRenderCommand(app, line.render);
    at(Command::scan) = addScanCommand(app, line.scan);
    at(Command::listen) = addListenCommand(app, line.listen);
    at(Command::sweep) = addSweepCommand(app, line.sweep);
    at(Command::merge) = addMergeCommand(app, line.merge);
    at(Command::importWav) = addImportWavCommand(app, b);
    at(Command::exportWav) = addExportWavCommand(app, line.exportWav);
    at(Command::fields) = addFieldsCommand(app);
    at(Command::limits) = addLimitsCommand(app, line.limits, limitReceivers);
}

// Call it only after a parse that succeeded, and after addCommands: the three option pointers are
// dereferenced without a test. The held-aside options belong to simulate and import-wav; for any
// other command they are empty and nothing is copied.
void finishCommands(Bindings& b) {
    for (std::size_t c = 0; c < b.commands.size(); ++c) {
        // A CLI11 App converts to true once it was parsed. For "kalvar-cli scan x.wav" only slot 3
        // does, which casts back to Command::scan. An empty slot is skipped, and if no command was
        // parsed the default set in CommandLine remains.
        if (b.commands[c] != nullptr && *b.commands[c]) b.line.command = static_cast<Command>(c);
    }
    // An Option converts to true when it received a value, the same question count() > 0 asks
    // below; only then does the struct's own default give way.
    if (*b.outputOption) b.line.simulate.output = b.output;
    if (*b.seedOption) b.line.simulate.seed = b.seed;
    if (b.durationOption->count() > 0) b.line.importWav.durationSeconds = b.duration;
}

} // namespace kalvar::cli
