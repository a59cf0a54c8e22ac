#include "shell/dialog_tables.h"

#include <limits>
#include <type_traits>

#include "base/settings.h"
#include "shell/commands.h"
#include "shell/hints.h"
#include "toolkit/controls.h"

namespace kalvar {

namespace {

// A settings field by its name: the name "--set" knows and the member it stands for.
#define FIELD(name) #name, &Settings::name

constexpr FieldBinding choiceOf(std::string_view field, std::int16_t Settings::*member,
                                std::uint16_t shownBits = 0xFFFF) {
    return {field, member, ValueFormat::choice, 0, 0, NumberRule::any, 0, 0, shownBits};
}
constexpr FieldBinding choiceOf(std::string_view field, std::uint16_t Settings::*member) {
    return {field, member, ValueFormat::choice};
}
template <typename Real>
constexpr FieldBinding decimalOf(std::string_view field, Real Settings::*member, std::uint8_t width,
                                 std::uint8_t decimals, NumberRule rule = NumberRule::any) {
    static_assert(std::is_floating_point_v<Real>);
    return {field, member, ValueFormat::decimal, width, decimals, rule};
}
// An integer line, by default over the whole range of its field's type.
template <typename Int>
constexpr FieldBinding integerOf(std::string_view field, Int Settings::*member,
                                 std::int64_t low = std::numeric_limits<Int>::min(),
                                 std::int64_t high = std::numeric_limits<Int>::max()) {
    static_assert(std::is_integral_v<Int>);
    return {field, member, ValueFormat::integer, 0, 0, NumberRule::any, low, high};
}
constexpr FieldBinding textOf(std::string_view field, std::string Settings::*member) {
    return {field, member, ValueFormat::text};
}
template <typename Member>
constexpr FieldBinding ownCodeOf(std::string_view field, Member member, ValueFormat format) {
    return {field, member, format};
}

// A radio or check-box line standing for `code` in its group's field.
constexpr LineSpec item(std::string_view text, std::int16_t code, std::uint8_t hotPos = 1) {
    return {text, hotPos, {}, {}, false, code};
}

// Used as a template value, so its twelve characters set the field width: eight, a point and
// three.
constexpr std::string_view kNameTemplate = "12345678.123";

// --- " Quit " --------------------------------------------------------------------------------
constexpr LineSpec quitText[] = {{"Do you wish to QUIT ?", 0}};
// A text group carries no value, which is why the value list of this dialog is empty.
constexpr GroupSpec quitGroups[] = {{16, 16, kGroupText, "", quitText}};
// "Yes" sends a code in the button range, which translateButton turns into cmExit. "No" sends
// cmCancel and so closes without that step.
constexpr ButtonSpec quitButtons[] = {
    {50, 40, "Yes", 1, cmYesButton, kHintQuit},
    {133, 40, "No", 1, cmCancel, kHintClose},
};

// --- " Answer simulation " -------------------------------------------------------------------
constexpr LineSpec answerStructure[] = {{"", 0, "10,10,10,10,10,10,10,10,10,10,10,10,10,10,10",
                                         ownCodeOf(FIELD(answerStructureText), ValueFormat::answerStructure)}};
constexpr LineSpec answerTimes[] = {
    {"Interval", 1, "0.000", decimalOf(FIELD(answerInterval), 1, 3)},
    {"Begin   ", 1, "0.000", decimalOf(FIELD(answerBegin), 1, 3)},
};
// Gives three text values in this order: structure, interval, begin. An empty title does not
// affect the value order.
constexpr GroupSpec answerGroups[] = {
    {16, 16, kGroupInput, "Structure", answerStructure},
    {16, 55, kGroupInput, "", answerTimes},
};
// "Start" sends a button code and not the action itself, so the typed fields are read back before
// cmSimulateAnswer is posted.
constexpr ButtonSpec answerButtons[] = {
    {170, 70, "Start", 1, cmAnswerStartButton, kHintNone},
    {228, 70, " Ok ", 0, cmOK, kHintAccept},
    {279, 70, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Single simulation " -------------------------------------------------------------------
// Combination k is bit k - 1 of singleCombinationMask.
constexpr LineSpec singleCombinations[] = {
    {" 1  700+900", 2},  {" 2  700+1100", 2},     {" 3  900+1100", 2},      {" 4  700+1300", 2},
    {" 5  900+1300", 2}, {" 6 1100+1300", 2},     {" 7  700+1500", 2},      {" 8  900+1500", 2},
    {" 9 1100+1500", 2}, {"10 1300+1500 (0)", 2}, {"11 1100+1700 (S)", 15}, {"12 1300+1700 (R)", 15},
};
constexpr LineSpec singleInterval[] = {
    {"Interval", 1, "0.000", decimalOf(FIELD(singleInterval), 1, 3, NumberRule::singleInterval)}};
constexpr LineSpec singleDisplay[] = {item("Sin1 & Sin2 ", kShowSines, 4), item("Sin1 + Sin2", kShowSum, 11),
                                      item("Pulse", kShowPulse)};
constexpr GroupSpec singleGroups[] = {
    {16, 16, kGroupRadio, "     Nn Frequences", singleCombinations, choiceOf(FIELD(singleCombinationMask))},
    {16, 211, kGroupInput, "", singleInterval},
    {16, 240, kGroupCheck, "Display options", singleDisplay, choiceOf(FIELD(singleDisplayMask))},
};
constexpr ButtonSpec singleButtons[] = {
    {16, 309, "sTart", 2, cmSingleStartButton, kHintNone},
    {75, 309, " Ok ", 0, cmOK, kHintAccept},
    {127, 309, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Simulation deviations " ---------------------------------------------------------------
constexpr LineSpec deviationActive[] = {
    item("Frequency  ", kDeviateFrequency), item("Amplitude ", kDeviateAmplitude), item("Phase     ", kDeviatePhase),
    item("Treshold  ", kDeviateThreshold),  item("Interval  ", kDeviateInterval),  item("Noise     ", kDeviateNoise),
    item("Destortion", kDeviateDistortion),
};
constexpr LineSpec deviationValues[] = {
    {"F1+;F2+   ", 1, "-0.001;-0.001", ownCodeOf(FIELD(devFreq1), ValueFormat::frequencyPair)},
    {"A1/A2 (dB)", 1, "-10.0", decimalOf(FIELD(devA1A2Db), 2, 2)},
    {"Pi*       ", 1, "0.10", decimalOf(FIELD(devPhasePi), 2, 2)},
    {"Level+    ", 1, "-0.10", decimalOf(FIELD(devLevel), 2, 2)},
    {"T+        ", 1, "-0.10", decimalOf(FIELD(devTime), 2, 2)},
    {"S/N (dB)  ", 3, "20.0", decimalOf(FIELD(devSnrDb), 2, 1)},
    {"H3/H1 (dB)", 1, "-15.0", decimalOf(FIELD(devH3H1Db), 2, 1)},
};
constexpr LineSpec deviationKind[] = {item("Define ", kDeviationsDefined), item("Random ", kDeviationsRandom)};
constexpr GroupSpec deviationGroups[] = {
    {16, 16, kGroupCheck, "Active parameters", deviationActive, choiceOf(FIELD(deviationMask))},
    {160, 16, kGroupInput, "Values", deviationValues},
    {16, 140, kGroupRadio, "Kind", deviationKind, choiceOf(FIELD(deviationKind))},
};
constexpr ButtonSpec deviationButtons[] = {
    {146, 155, " Ok ", 0, cmOK, kHintAccept},
    {195, 155, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Record " ------------------------------------------------------------------------------
constexpr LineSpec recordTime[] = {
    {"Delay    ", 1, "1.00", decimalOf(FIELD(recordDelay), 1, 2)},
    {"Scr saver", 1, "600", integerOf(FIELD(saverSeconds))},
};
constexpr LineSpec recordSyncMode[] = {item("Single", kSyncSingle), item("Serial", kSyncSerial)};
constexpr LineSpec recordSyncLevel[] = {item("High   ", kSyncHigh), item("Low", kSyncLow)};
constexpr LineSpec recordPort[] = {
    {"Adress  ", 1, "0379", ownCodeOf(FIELD(portAddress), ValueFormat::portAddress)},
    {"Sync bit", 1, "1", integerOf(FIELD(syncBit), 0, 7)},
};
constexpr LineSpec recordFrequency[] = {
    {"Delay", 1, "10000", integerOf(FIELD(recordDelayCount))},
    {"Wait ", 1, "10000", integerOf(FIELD(recordWait))},
    {"Test ", 1, "10000", integerOf(FIELD(recordTest))},
};
constexpr GroupSpec recordGroups[] = {
    {16, 16, kGroupInput, "Time", recordTime},
    {170, 16, kGroupRadio, "Synchro mode", recordSyncMode, choiceOf(FIELD(syncMode))},
    {170, 70, kGroupRadio, "Synchro level", recordSyncLevel, choiceOf(FIELD(syncLevel))},
    {170, 124, kGroupInput, "Port", recordPort},
    {16, 70, kGroupInput, "Frequency", recordFrequency},
};
constexpr ButtonSpec recordButtons[] = {
    {16, 140, "Start", 1, cmRecordStartButton, kHintNone},
    {16, 165, "Wait", 1, cmRecordWaitButton, kHintNone},
    {100, 140, " Ok ", 0, cmOK, kHintAccept},
    {100, 165, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Parameters " --------------------------------------------------------------------------
constexpr std::int64_t kWordMax = std::numeric_limits<std::uint16_t>::max();
constexpr LineSpec parameterSampling[] = {
    {"Frequency", 1, "30000", integerOf(FIELD(sampleRate), 1, kWordMax)},
    {"Points   ", 1, "10000", integerOf(FIELD(sampleCount), 1, kWordMax)},
};
constexpr LineSpec parameterInterval[] = {
    {"Interval ", 1, "0.001", decimalOf(FIELD(signalInterval), 1, 2, NumberRule::positive)}};
constexpr LineSpec parameterActive[] = {item("Frequency  ", kKeepFrequency), item("Points", kKeepPoints)};
constexpr LineSpec parameterBit[] = {{"Active bit ", 1, "1", integerOf(FIELD(activeBit), 0, 7)}};
constexpr GroupSpec parameterGroups[] = {
    {16, 16, kGroupInput, "Diskretisation", parameterSampling},
    {16, 80, kGroupInput, "", parameterInterval},
    // The group shows the low byte of the field.
    {180, 16, kGroupRadio, "Active parameter", parameterActive, choiceOf(FIELD(activeParameter), 0xFF)},
    {180, 80, kGroupInput, "", parameterBit},
};
constexpr ButtonSpec parameterButtons[] = {
    {16, 110, " Ok ", 0, cmOK, kHintAccept},
    {80, 110, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Save " --------------------------------------------------------------------------------
constexpr LineSpec saveNameLine[] = {{"", 0, kNameTemplate, textOf(FIELD(saveFileName)), true}};
constexpr LineSpec saveModes[] = {item("Manual", kSaveManual), item("Auto", kSaveAuto),
                                  item("auto Num", kSaveAutoNumbered, 6)};
constexpr GroupSpec saveGroups[] = {
    {16, 16, kGroupInput, "File name", saveNameLine},
    {16, 50, kGroupRadio, "Mode", saveModes, choiceOf(FIELD(saveMode))},
};
constexpr ButtonSpec saveButtons[] = {
    {16, 120, "Save", 1, cmSaveButton, kHintNone},
    {67, 120, " Ok ", 0, cmOK, kHintAccept},
    {120, 120, "Cancel", 0, cmCancel, kHintClose},
    {136, 67, "Reset", 1, cmResetNumber, kHintClose},
};

// --- " Rename " ------------------------------------------------------------------------------
constexpr LineSpec renameNames[] = {
    {"Current", 1, kNameTemplate, textOf(FIELD(currentFileName))},
    {"New    ", 1, kNameTemplate, textOf(FIELD(renameNewName))},
    {"Base   ", 1, kNameTemplate, textOf(FIELD(renameBaseName))},
};
constexpr LineSpec renameModes[] = {item("Manual", kRenameManual), item("Auto", kRenameAuto)};
constexpr LineSpec renameSources[] = {item("Algorithm 1", kRenameByAlgorithm1, 11),
                                      item("Algorithm 2", kRenameByAlgorithm2, 11)};
constexpr GroupSpec renameGroups[] = {
    {16, 16, kGroupInput, "File name", renameNames},
    {16, 80, kGroupRadio, "Mode", renameModes, choiceOf(FIELD(renameMode))},
    {16, 133, kGroupRadio, "Using result", renameSources, choiceOf(FIELD(renameResultSource))},
};
constexpr ButtonSpec renameButtons[] = {
    {16, 190, "Rename", 1, cmRenameButton, kHintNone},
    {85, 190, " Ok ", 0, cmOK, kHintAccept},
    {140, 190, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Load " --------------------------------------------------------------------------------
constexpr LineSpec loadNameLine[] = {{"", 0, kNameTemplate, textOf(FIELD(loadFileName)), true}};
constexpr GroupSpec loadGroups[] = {{16, 16, kGroupInput, "File name", loadNameLine}};
constexpr ButtonSpec loadButtons[] = {
    {16, 60, "Load", 1, cmLoadButton, kHintNone},
    {70, 60, " Ok ", 0, cmOK, kHintAccept},
    {125, 60, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Estimate parameters " -----------------------------------------------------------------
constexpr LineSpec estimateNumbers[] = {
    {"Interval", 1, "1.000", decimalOf(FIELD(estimateInterval), 2, 3, NumberRule::wholePeriodWindow)},
    {"Samples ", 1, "100", integerOf(FIELD(estimateSamples), 1)},
    {"Begin   ", 2, "0.000", decimalOf(FIELD(estimateBegin), 1, 3)},
};
constexpr LineSpec estimateBasis[] = {item("Sine", kBasisSine), item("sQuere", kBasisSquare, 2)};
constexpr LineSpec estimateForms[] = {item("Sin + Cos", kFormSinPlusCos), item("Max(Sin, Cos)", kFormMaxSinCos)};
constexpr LineSpec estimateLevels[] = {item("-1,+1    ", kLevelsMinusOnePlusOne, 2), item(" 0, 1", kLevelsZeroOne, 2)};
constexpr LineSpec estimateDiscretization[] = {item("Real", kDiscretizationReal),
                                               item("rEgular  ", kDiscretizationRegular, 2)};
constexpr GroupSpec estimateGroups[] = {
    {16, 25, kGroupInput, "", estimateNumbers},
    {16, 81, kGroupCheck, "Basis", estimateBasis, choiceOf(FIELD(estimateBasis))},
    {16, 134, kGroupRadio, "Result form", estimateForms, choiceOf(FIELD(estimateResultForm))},
    {173, 16, kGroupRadio, "Signal levels", estimateLevels, choiceOf(FIELD(estimateSignalLevels))},
    {173, 81, kGroupRadio, "Diskretization", estimateDiscretization, choiceOf(FIELD(estimateDiscretization))},
};
constexpr ButtonSpec estimateButtons[] = {
    {16, 188, " Ok ", 0, cmOK, kHintAccept},
    {70, 188, "Cancel", 0, cmCancel, kHintClose},
    {140, 188, "Start", 1, cmEstimateStartButton, kHintNone},
};

// --- " Construct parameters " ----------------------------------------------------------------
constexpr LineSpec constructFilter[] = {{"Filter", 1, "2", integerOf(FIELD(constructFilter))}};
constexpr LineSpec constructInterpolation[] = {item("Interpolation ", kInterpolationOn)};
constexpr LineSpec constructPlaces[] = {item("C1[1-8]", kPlaceStart), item("  [1-8]S1", kPlaceBeforeS1, 9),
                                        item("  [1-8]S2", kPlaceBeforeS2, 9), item("S1[1-8]", kPlaceAfterS1)};
constexpr LineSpec constructLogics[] = {item("c1 & c2 = ?", kMergeUnknown, 2), item("[N]S + S[8-N] ", kMergeSplit, 2)};
constexpr LineSpec constructN[] = {{"N value", 1, "2", integerOf(FIELD(constructN))}};
constexpr GroupSpec constructGroups[] = {
    {16, 16, kGroupInput, "", constructFilter},
    {16, 45, kGroupCheck, "", constructInterpolation, choiceOf(FIELD(constructInterpolation))},
    {16, 73, kGroupCheck, "Array place", constructPlaces, choiceOf(FIELD(constructArrayPlace))},
    {16, 153, kGroupRadio, "Compilation logics", constructLogics, choiceOf(FIELD(constructLogic))},
    {16, 206, kGroupInput, "", constructN},
};
constexpr ButtonSpec constructButtons[] = {
    {16, 237, " Ok ", 0, cmOK, kHintAccept},
    {70, 237, "Cancel", 0, cmCancel, kHintClose},
    {140, 237, "Start", 1, cmConstructStartButton, kHintNone},
};

// --- processing " Options " ------------------------------------------------------------------
constexpr LineSpec optionStartup[] = {item("Manual ", kStartupManual), item("Auto ", kStartupAuto)};
constexpr LineSpec optionPerform[] = {item("Auto", kPerformAuto), item("By step", kPerformByStep)};
constexpr LineSpec optionShow[] = {item("current Estimate", kShowEstimate, 9), item("Interval", kShowInterval),
                                   item("Frequency diagram", kShowFrequencyDiagram),
                                   item("Preparing array", kShowPreparingArray),
                                   item("Initial array", kShowInitialArray)};
constexpr GroupSpec optionGroups[] = {
    {16, 16, kGroupRadio, "Startup", optionStartup, choiceOf(FIELD(startupMode))},
    {16, 69, kGroupRadio, "Perform", optionPerform, choiceOf(FIELD(performMode))},
    {16, 122, kGroupCheck, "Show of process", optionShow, choiceOf(FIELD(showProcessMask))},
};
constexpr ButtonSpec optionButtons[] = {
    {16, 222, " Ok ", 0, cmOK, kHintAccept},
    {70, 222, "Cancel", 0, cmCancel, kHintClose},
};

// --- sound " Options " -----------------------------------------------------------------------
constexpr LineSpec soundSwitch[] = {item("Sound   ", kSoundOn)};
constexpr GroupSpec soundGroups[] = {{16, 16, kGroupCheck, "", soundSwitch, choiceOf(FIELD(soundChoice))}};
constexpr ButtonSpec soundButtons[] = {
    {16, 47, " Ok ", 0, cmOK, kHintAccept},
    {70, 47, "Cancel", 0, cmCancel, kHintClose},
};

#undef FIELD

constexpr std::array<DialogSpec, kDialogCount> layouts{{
    {DialogId::Quit, cmQuitDialog, " Quit ", quitGroups, quitButtons},
    {DialogId::Answer, cmAnswerDialog, " Answer simulation ", answerGroups, answerButtons},
    {DialogId::Single, cmSingleDialog, " Single simulation ", singleGroups, singleButtons},
    {DialogId::Deviations, cmDeviationsDialog, " Simulation deviations ", deviationGroups, deviationButtons},
    {DialogId::Record, cmRecordDialog, " Record ", recordGroups, recordButtons},
    {DialogId::Parameters, cmParametersDialog, " Parameters ", parameterGroups, parameterButtons},
    {DialogId::Save, cmSaveDialog, " Save ", saveGroups, saveButtons},
    {DialogId::Rename, cmRenameDialog, " Rename ", renameGroups, renameButtons},
    {DialogId::Load, cmLoadDialog, " Load ", loadGroups, loadButtons},
    {DialogId::Estimate, cmEstimateDialog, " Estimate parameters ", estimateGroups, estimateButtons},
    {DialogId::Construct, cmConstructDialog, " Construct parameters ", constructGroups, constructButtons},
    {DialogId::ProcessOptions, cmOptionsDialog, " Options ", optionGroups, optionButtons},
    {DialogId::SoundOptions, cmSoundDialog, " Options ", soundGroups, soundButtons},
}};

} // namespace

std::span<const DialogSpec, kDialogCount> dialogSpecs() { return layouts; }

// The id is not range-checked, so it must be one of the enumerators.
const DialogSpec& dialogSpec(DialogId id) { return layouts[static_cast<std::size_t>(id)]; }

// Searches by command and not by title, as two dialogs are titled " Options ". A code can lie in
// the dialog range and still have no row: 13 passes isDialogCommand and gives null here, so
// callers must check the result.
const DialogSpec* dialogSpecForCommand(Command code) {
    for (const DialogSpec& layout : layouts) {
        if (layout.openCommand == code) return &layout;
    }
    return nullptr;
}

bool groupHasChoiceValue(const GroupSpec& group) { return group.kind == kGroupRadio || group.kind == kGroupCheck; }

bool groupHasTextValues(const GroupSpec& group) { return group.kind == kGroupInput; }

} // namespace kalvar
