/*
 * Holds the layout of the dialogs as constant data and finds one by id or by opening command. Each
 * dialog is built from the bottom up: line arrays are referenced by a group array, which one row
 * of the final table joins with a button array. The specs hold just spans and string views, so the
 * arrays behind them need static storage. The order of groups and lines is also the order in which
 * dialog values are filled and read, so moving one here requires the same move in both of those
 * routines.
 */
#include "shell/dialog_tables.h"

#include "shell/commands.h"
#include "shell/hints.h"
#include "toolkit/controls.h"

namespace kalvar {

namespace {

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
constexpr LineSpec answerStructure[] = {{"", 0, "10,10,10,10,10,10,10,10,10,10,10,10,10,10,10"}};
constexpr LineSpec answerTimes[] = {{"Interval", 1, "0.000"}, {"Begin   ", 1, "0.000"}};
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
constexpr LineSpec singleCombinations[] = {
    {" 1  700+900", 2},      {" 2  700+1100", 2},     {" 3  900+1100", 2},
    {" 4  700+1300", 2},     {" 5  900+1300", 2},     {" 6 1100+1300", 2},
    {" 7  700+1500", 2},     {" 8  900+1500", 2},     {" 9 1100+1500", 2},
    {"10 1300+1500 (0)", 2}, {"11 1100+1700 (S)", 15}, {"12 1300+1700 (R)", 15},
};
constexpr LineSpec singleInterval[] = {{"Interval", 1, "0.000"}};
// The hot positions pick digits here: 4 is the "1" of "Sin1" and 11 is the final "2" of the second
// line.
constexpr LineSpec singleDisplay[] = {{"Sin1 & Sin2 ", 4}, {"Sin1 + Sin2", 11}, {"Pulse", 1}};
// The twelve radio lines share one value, so this dialog has three: the combination, the interval
// text and the display mask.
constexpr GroupSpec singleGroups[] = {
    {16, 16, kGroupRadio, "     Nn Frequences", singleCombinations},
    {16, 211, kGroupInput, "", singleInterval},
    {16, 240, kGroupCheck, "Display options", singleDisplay},
};
// The hot key is T, at position 2, because the combination "11 1100+1700 (S)" already uses S.
constexpr ButtonSpec singleButtons[] = {
    {16, 309, "sTart", 2, cmSingleStartButton, kHintNone},
    {75, 309, " Ok ", 0, cmOK, kHintAccept},
    {127, 309, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Simulation deviations " ---------------------------------------------------------------
constexpr LineSpec deviationActive[] = {
    {"Frequency  "}, {"Amplitude "}, {"Phase     "}, {"Treshold  "},
    {"Interval  "},  {"Noise     "}, {"Destortion"},
};
// These lines run parallel to deviationActive, one input for each check box, so both arrays must
// keep the same order. The first input holds two numbers in a single text value, separated by a
// semicolon, and its template is wide enough for two signed numbers.
constexpr LineSpec deviationValues[] = {
    {"F1+;F2+   ", 1, "-0.001;-0.001"}, {"A1/A2 (dB)", 1, "-10.0"}, {"Pi*       ", 1, "0.10"},
    {"Level+    ", 1, "-0.10"},         {"T+        ", 1, "-0.10"}, {"S/N (dB)  ", 3, "20.0"},
    {"H3/H1 (dB)", 1, "-15.0"},
};
constexpr LineSpec deviationKind[] = {{"Define "}, {"Random "}};
// Nine values: one mask for the check boxes, seven texts, then the kind.
constexpr GroupSpec deviationGroups[] = {
    {16, 16, kGroupCheck, "Active parameters", deviationActive},
    {160, 16, kGroupInput, "Values", deviationValues},
    {16, 140, kGroupRadio, "Kind", deviationKind},
};
constexpr ButtonSpec deviationButtons[] = {
    {146, 155, " Ok ", 0, cmOK, kHintAccept},
    {195, 155, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Record " ------------------------------------------------------------------------------
constexpr LineSpec recordTime[] = {{"Delay    ", 1, "1.00"}, {"Scr saver", 1, "600"}};
constexpr LineSpec recordSyncMode[] = {{"Single"}, {"Serial"}};
constexpr LineSpec recordSyncLevel[] = {{"High   "}, {"Low"}};
// The address template is four characters wide, which matches the four digits parseHexWord accepts
// at most.
constexpr LineSpec recordPort[] = {{"Adress  ", 1, "0379"}, {"Sync bit", 1, "1"}};
constexpr LineSpec recordFrequency[] = {
    {"Delay", 1, "10000"}, {"Wait ", 1, "10000"}, {"Test ", 1, "10000"}};
// The array order counts here, not the screen position: "Frequency" stands on the left at y 70,
// yet its three values come last, after those of "Port".
constexpr GroupSpec recordGroups[] = {
    {16, 16, kGroupInput, "Time", recordTime},
    {170, 16, kGroupRadio, "Synchro mode", recordSyncMode},
    {170, 70, kGroupRadio, "Synchro level", recordSyncLevel},
    {170, 124, kGroupInput, "Port", recordPort},
    {16, 70, kGroupInput, "Frequency", recordFrequency},
};
// "Start" and "Wait" both read the fields back first; they differ in the action posted afterwards,
// cmRecord or cmRecordOnSync.
constexpr ButtonSpec recordButtons[] = {
    {16, 140, "Start", 1, cmRecordStartButton, kHintNone},
    {16, 165, "Wait", 1, cmRecordWaitButton, kHintNone},
    {100, 140, " Ok ", 0, cmOK, kHintAccept},
    {100, 165, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Parameters " --------------------------------------------------------------------------
constexpr LineSpec parameterSampling[] = {{"Frequency", 1, "30000"}, {"Points   ", 1, "10000"}};
constexpr LineSpec parameterInterval[] = {{"Interval ", 1, "0.001"}};
constexpr LineSpec parameterActive[] = {{"Frequency  "}, {"Points"}};
constexpr LineSpec parameterBit[] = {{"Active bit ", 1, "1"}};
// Five values: frequency, points, interval, the radio choice and the active bit. The choice must
// be read before the derived values are worked out, because it is an input to them.
constexpr GroupSpec parameterGroups[] = {
    {16, 16, kGroupInput, "Diskretisation", parameterSampling},
    {16, 80, kGroupInput, "", parameterInterval},
    {180, 16, kGroupRadio, "Active parameter", parameterActive},
    {180, 80, kGroupInput, "", parameterBit},
};
constexpr ButtonSpec parameterButtons[] = {
    {16, 110, " Ok ", 0, cmOK, kHintAccept},
    {80, 110, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Save " --------------------------------------------------------------------------------
constexpr LineSpec fileNameLine[] = {{"", 0, kNameTemplate, true}};
// The third line takes N, at position 6, since A is already the hot key of "Auto".
constexpr LineSpec saveModes[] = {{"Manual"}, {"Auto"}, {"auto Num", 6}};
constexpr GroupSpec saveGroups[] = {
    {16, 16, kGroupInput, "File name", fileNameLine},
    {16, 50, kGroupRadio, "Mode", saveModes},
};
// "Reset" sends 130, which lies outside the button range 65 to 100, so translateButton has no part
// in it.
constexpr ButtonSpec saveButtons[] = {
    {16, 120, "Save", 1, cmSaveButton, kHintNone},
    {67, 120, " Ok ", 0, cmOK, kHintAccept},
    {120, 120, "Cancel", 0, cmCancel, kHintClose},
    {136, 67, "Reset", 1, cmResetNumber, kHintClose},
};

// --- " Rename " ------------------------------------------------------------------------------
constexpr LineSpec renameNames[] = {
    {"Current", 1, kNameTemplate}, {"New    ", 1, kNameTemplate}, {"Base   ", 1, kNameTemplate}};
constexpr LineSpec renameModes[] = {{"Manual"}, {"Auto"}};
constexpr LineSpec renameSources[] = {{"Algorithm 1", 11}, {"Algorithm 2", 11}};
// Three names come first, then the mode, then the result source.
constexpr GroupSpec renameGroups[] = {
    {16, 16, kGroupInput, "File name", renameNames},
    {16, 80, kGroupRadio, "Mode", renameModes},
    {16, 133, kGroupRadio, "Using result", renameSources},
};
constexpr ButtonSpec renameButtons[] = {
    {16, 190, "Rename", 1, cmRenameButton, kHintNone},
    {85, 190, " Ok ", 0, cmOK, kHintAccept},
    {140, 190, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Load " --------------------------------------------------------------------------------
constexpr GroupSpec loadGroups[] = {{16, 16, kGroupInput, "File name", fileNameLine}};
constexpr ButtonSpec loadButtons[] = {
    {16, 60, "Load", 1, cmLoadButton, kHintNone},
    {70, 60, " Ok ", 0, cmOK, kHintAccept},
    {125, 60, "Cancel", 0, cmCancel, kHintClose},
};

// --- " Estimate parameters " -----------------------------------------------------------------
constexpr LineSpec estimateNumbers[] = {
    {"Interval", 1, "1.000"}, {"Samples ", 1, "100"}, {"Begin   ", 2, "0.000"}};
constexpr LineSpec estimateBasis[] = {{"Sine"}, {"sQuere", 2}};
constexpr LineSpec estimateForms[] = {{"Sin + Cos"}, {"Max(Sin, Cos)"}};
// Position 2 skips the sign in the first line and the blank in the second, which gives the hot
// keys 1 and 0.
constexpr LineSpec estimateLevels[] = {{"-1,+1    ", 2}, {" 0, 1", 2}};
constexpr LineSpec estimateDiscretization[] = {{"Real"}, {"rEgular  ", 2}};
// Three texts are followed by four choices. "Basis" is a check group, so its mask can hold both
// lines at once, unlike the radio groups after it.
constexpr GroupSpec estimateGroups[] = {
    {16, 25, kGroupInput, "", estimateNumbers},
    {16, 81, kGroupCheck, "Basis", estimateBasis},
    {16, 134, kGroupRadio, "Result form", estimateForms},
    {173, 16, kGroupRadio, "Signal levels", estimateLevels},
    {173, 81, kGroupRadio, "Diskretization", estimateDiscretization},
};
constexpr ButtonSpec estimateButtons[] = {
    {16, 188, " Ok ", 0, cmOK, kHintAccept},
    {70, 188, "Cancel", 0, cmCancel, kHintClose},
    {140, 188, "Start", 1, cmEstimateStartButton, kHintNone},
};

// --- " Construct parameters " ----------------------------------------------------------------
constexpr LineSpec constructFilter[] = {{"Filter", 1, "2"}};
constexpr LineSpec constructInterpolation[] = {{"Interpolation "}};
// Position 9 is the last digit of the two middle lines, so their hot keys are 1 and 2, while the
// outer lines use C and S.
constexpr LineSpec constructPlaces[] = {
    {"C1[1-8]"}, {"  [1-8]S1", 9}, {"  [1-8]S2", 9}, {"S1[1-8]"}};
constexpr LineSpec constructLogics[] = {{"c1 & c2 = ?", 2}, {"[N]S + S[8-N] ", 2}};
constexpr LineSpec constructN[] = {{"N value", 1, "2"}};
// "N value" stands last, so its text comes after the three choice values and not next to the
// filter.
constexpr GroupSpec constructGroups[] = {
    {16, 16, kGroupInput, "", constructFilter},
    {16, 45, kGroupCheck, "", constructInterpolation},
    {16, 73, kGroupCheck, "Array place", constructPlaces},
    {16, 153, kGroupRadio, "Compilation logics", constructLogics},
    {16, 206, kGroupInput, "", constructN},
};
constexpr ButtonSpec constructButtons[] = {
    {16, 237, " Ok ", 0, cmOK, kHintAccept},
    {70, 237, "Cancel", 0, cmCancel, kHintClose},
    {140, 237, "Start", 1, cmConstructStartButton, kHintNone},
};

// --- processing " Options " ------------------------------------------------------------------
constexpr LineSpec optionStartup[] = {{"Manual "}, {"Auto "}};
constexpr LineSpec optionPerform[] = {{"Auto"}, {"By step"}};
constexpr LineSpec optionShow[] = {
    {"current Estimate", 9}, {"Interval"}, {"Frequency diagram"}, {"Preparing array"},
    {"Initial array"}};
// Three choice values and no typed text, so reading this dialog back has no number to refuse.
constexpr GroupSpec optionGroups[] = {
    {16, 16, kGroupRadio, "Startup", optionStartup},
    {16, 69, kGroupRadio, "Perform", optionPerform},
    {16, 122, kGroupCheck, "Show of process", optionShow},
};
// With no action button, accepting just stores the settings: translateButton turns cmOK into
// cmNothing.
constexpr ButtonSpec optionButtons[] = {
    {16, 222, " Ok ", 0, cmOK, kHintAccept},
    {70, 222, "Cancel", 0, cmCancel, kHintClose},
};

// --- sound " Options " -----------------------------------------------------------------------
constexpr LineSpec soundSwitch[] = {{"Sound   "}};
constexpr GroupSpec soundGroups[] = {{16, 16, kGroupCheck, "", soundSwitch}};
constexpr ButtonSpec soundButtons[] = {
    {16, 47, " Ok ", 0, cmOK, kHintAccept},
    {70, 47, "Cancel", 0, cmCancel, kHintClose},
};

// Rows must stand in the order of DialogId, because dialogSpec uses the enumerator as an index:
// Record is 4 and has the fifth row. A new dialog needs an enumerator, a larger kDialogCount and a
// row at the same position. A row left out would still compile and leave an empty spec at the end.
constexpr std::array<DialogSpec, kDialogCount> layouts{{
    {DialogId::Quit, cmQuitDialog, " Quit ", quitGroups, quitButtons},
    {DialogId::Answer, cmAnswerDialog, " Answer simulation ", answerGroups, answerButtons},
    {DialogId::Single, cmSingleDialog, " Single simulation ", singleGroups, singleButtons},
    {DialogId::Deviations, cmDeviationsDialog, " Simulation deviations ", deviationGroups,
     deviationButtons},
    {DialogId::Record, cmRecordDialog, " Record ", recordGroups, recordButtons},
    {DialogId::Parameters, cmParametersDialog, " Parameters ", parameterGroups, parameterButtons},
    {DialogId::Save, cmSaveDialog, " Save ", saveGroups, saveButtons},
    {DialogId::Rename, cmRenameDialog, " Rename ", renameGroups, renameButtons},
    {DialogId::Load, cmLoadDialog, " Load ", loadGroups, loadButtons},
    {DialogId::Estimate, cmEstimateDialog, " Estimate parameters ", estimateGroups,
     estimateButtons},
    {DialogId::Construct, cmConstructDialog, " Construct parameters ", constructGroups,
     constructButtons},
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

// One value stands for the whole group, however many lines it has. A text group fails both this
// test and the next one, and so adds nothing to the value list.
bool groupHasChoiceValue(const GroupSpec& group) {
    return group.kind == kGroupRadio || group.kind == kGroupCheck;
}

bool groupHasTextValues(const GroupSpec& group) { return group.kind == kGroupInput; }

} // namespace kalvar
