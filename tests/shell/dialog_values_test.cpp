#include "shell/dialog_values.h"

#include <gtest/gtest.h>

#include <sstream>

#include "shell/commands.h"
#include "shell/dialog_numbers.h"
#include "shell/dialog_tables.h"

namespace kalvar {
namespace {

// T makes a typed text and C the bits of a radio or check box group. The lists below hold no field
// names, so their order alone ties a value to its field.
DialogValue T(const char* text) { return DialogValue::ofText(text); }
DialogValue C(std::uint16_t bits) { return DialogValue::ofChoice(bits); }

// Everything the dialogs show plus every value derived when one is accepted: two records
// with the same image look the same to the user and to every subsystem the dialogs feed.
std::string image(const Settings& s) {
    std::ostringstream out;
    for (const DialogSpec& layout : dialogSpecs()) {
        for (const DialogValue& v : fillDialogValues(layout.id, s)) {
            out << (v.choice ? std::to_string(v.bits) : v.text) << '|';
        }
        out << '\n';
    }
    out << int(s.singleCombination) << s.showSines << s.showSum << s.showPulse << s.startupAuto << s.performByStep
        << int(s.showProcessLevel) << s.showFrequencyDiagram << s.showIntervalTrace << s.algorithm1On << s.algorithm2On
        << s.zeroSampleIsMinusOne << s.devFrequencyOn << s.devAmplitudeOn << s.devPhaseOn << s.devThresholdOn
        << s.devIntervalOn << s.devNoiseOn << s.devDistortionOn << s.deviationRandom << s.soundOn << int(s.recordRepeat)
        << ' ' << s.activeBitMask << ' ' << s.syncBitMask << ' ' << s.syncExpected << ' ' << s.delayTicks << ' '
        << s.ticksPerSecond << ' ' << s.samplingPeriodUs << ' ' << s.sampleRate << ' ' << s.sampleCount << ' '
        << s.signalInterval << ' ' << s.answerInterval << ' ' << s.answerBegin << ' ' << s.singleInterval << ' '
        << s.estimateInterval << ' ' << s.recordDelay;
    return out.str();
}

// The values as the record reads them back after the fill routine, for every dialog.
void fillAndTakeEveryDialog(Settings& s) {
    for (const DialogSpec& layout : dialogSpecs()) {
        // The values are taken into the same record that later dialogs are filled from, so a
        // change made by one dialog would carry on into the next.
        const DialogValues values = fillDialogValues(layout.id, s);
        EXPECT_TRUE(takeDialogValues(layout.id, values, s)) << layout.title;
    }
}

// A record in which no two neighbouring values agree, so that a swapped field shows.
Settings unusualSettings() {
    // Numbers shown as text are chosen to fit their field's format, such as 1.25 with two decimals
    // or 20.5 with one. A finer value would be rounded by the fill and would not survive the round
    // trip.
    Settings s;
    s.answerStructureText = "11,1,2,3,4,5,6,7";
    s.answerInterval = 0.05f;
    s.answerBegin = 0.125f;
    s.singleCombinationMask = 2048;
    s.singleInterval = 1.25f;
    s.singleDisplayMask = 5;
    // 0x55 sets bits 0, 2, 4 and 6, so each deviation switch differs from its neighbour.
    s.deviationMask = 0x55;
    s.devFreq1 = 0.05f;
    s.devFreq2 = -0.01f;
    s.devA1A2Db = -3.5f;
    s.devPhasePi = 0.25f;
    s.devLevel = 0.2f;
    s.devTime = 0.05f;
    s.devSnrDb = 20.5f;
    s.devH3H1Db = -15.5f;
    s.deviationKind = 2;
    s.recordDelay = 1.25;
    s.saverSeconds = 600;
    s.syncMode = 1;
    s.syncLevel = 2;
    s.portAddress = 0x278;
    s.syncBit = 3;
    s.recordDelayCount = 9000;
    s.recordWait = 25;
    s.recordTest = -4;
    // These three agree, 20000 * 0.5 = 10000, so settling the sampling on accept changes none of
    // them.
    s.sampleRate = 20000;
    s.sampleCount = 10000;
    s.signalInterval = 0.5;
    s.activeParameter = 1;
    s.activeBit = 2;
    s.saveFileName = "sig.1";
    s.saveMode = 4;
    s.currentFileName = "cur.2";
    s.renameNewName = "new.3";
    s.renameBaseName = "b";
    s.renameMode = 1;
    s.renameResultSource = 2;
    s.loadFileName = "load.4";
    s.estimateInterval = 0.02f;
    s.estimateSamples = 3;
    s.estimateBegin = 0.5f;
    s.estimateBasis = 3;
    s.estimateResultForm = 2;
    s.estimateSignalLevels = 2;
    s.estimateDiscretization = 2;
    s.constructFilter = 4;
    s.constructInterpolation = 1;
    s.constructArrayPlace = 6;
    s.constructLogic = 1;
    s.constructN = 5;
    s.startupMode = 1;
    s.performMode = 2;
    s.showProcessMask = 9;
    s.soundChoice = 0;
    // Bring the derived values in line, as the program always has them.
    deriveAllValues(s);
    return s;
}

TEST(DialogValues, ButtonCodesTranslateToTheirActions) {
    const std::pair<std::uint16_t, std::uint16_t> mapped[] = {
        {67, 255}, {70, 143}, {71, 145}, {72, 160}, {73, 149}, {80, 57}, {82, 140}, {85, 110}, {90, 120}, {95, 180},
    };
    for (std::uint16_t code = kFirstButtonCode; code <= kLastButtonCode; ++code) {
        std::uint16_t expected = cmNothing;
        for (const auto& [from, to] : mapped) {
            if (from == code) expected = to;
        }
        EXPECT_EQ(translateButton(static_cast<Command>(code)), expected) << code;
    }
    EXPECT_EQ(translateButton(cmOK), cmNothing);
}

TEST(DialogValues, FillShowsTheDefaultsInTheirFormats) {
    const Settings s;
    const std::pair<DialogId, DialogValues> expected[] = {
        {DialogId::Quit, {}},
        {DialogId::Answer, {T("2,11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3"), T("0.040"), T("0.097")}},
        {DialogId::Single, {C(1), T("0.040"), C(3)}},
        {DialogId::Deviations,
         {C(4), T("0.020;0.020"), T("6.00"), T("2.00"), T("0.10"), T("0.10"), T("10.0"), T("-30.0"), C(1)}},
        {DialogId::Record, {T("0.30"), T("3"), C(2), C(1), T("0379"), T("5"), T("10000"), T("18"), T("0")}},
        {DialogId::Parameters, {T("15000"), T("13800"), T("0.92"), C(1), T("7")}},
        {DialogId::Save, {T("c.___"), C(1)}},
        {DialogId::Rename, {T("c.___"), T("c.___"), T("c"), C(2), C(1)}},
        {DialogId::Load, {T("4417093.d_1")}},
        {DialogId::Estimate, {T("0.010"), T("1"), T("0.000"), C(1), C(1), C(1), C(1)}},
        {DialogId::Construct, {T("2"), C(0), C(13), C(2), T("8")}},
        {DialogId::ProcessOptions, {C(2), C(1), C(31)}},
        {DialogId::SoundOptions, {C(1)}},
    };
    for (const auto& [id, values] : expected) {
        EXPECT_EQ(fillDialogValues(id, s), values) << dialogSpec(id).title;
    }
}

TEST(DialogValues, FillMatchesTheShapeOfEveryDialog) {
    const Settings s = unusualSettings();
    for (const DialogSpec& layout : dialogSpecs()) {
        const DialogValues filled = fillDialogValues(layout.id, s);
        const DialogValues shape = emptyDialogValues(layout.id);
        // Stops here on a different size, because the loop below indexes both lists by the length
        // of the shape.
        ASSERT_EQ(filled.size(), shape.size()) << layout.title;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            // Compares only whether each value is a choice or a text, not what it holds.
            EXPECT_EQ(filled[i].choice, shape[i].choice) << layout.title << " value " << i;
        }
    }
}

TEST(DialogValues, FillThenTakeKeepsTheSettings) {
    // Each record is copied into s, so the accepts can change it freely.
    for (Settings s : {Settings{}, unusualSettings()}) {
        const std::string before = image(s);
        fillAndTakeEveryDialog(s);
        EXPECT_EQ(image(s), before);
        // The structure text now rules the combination list; a second accept keeps it.
        const auto combinations = s.answerCombinations;
        // The list is compared from after the first accept, since that accept may rebuild it from
        // the structure text; from then on it must stay the same.
        fillAndTakeEveryDialog(s);
        EXPECT_EQ(s.answerCombinations, combinations);
        EXPECT_EQ(image(s), before);
    }
}

TEST(DialogValues, SingleIntervalLiesInItsRange) {
    const std::pair<const char*, bool> cases[] = {
        {"5", true},      {"5.000", true},   {"0", true},     {"2.5", true},
        {"5.001", false}, {"-0.001", false}, {"1e39", false}, {"x", false},
    };
    for (const auto& [text, accepted] : cases) {
        Settings s;
        s.singleInterval = 0.04f;
        const bool ok = takeSingle({C(1), T(text), C(3)}, s);
        EXPECT_EQ(ok, accepted) << text;
        if (accepted) EXPECT_EQ(s.singleInterval, *parseFloat32(text)) << text;
        else EXPECT_EQ(s.singleInterval, 0.04f) << text;
    }
}

TEST(DialogValues, TakeSingleDerivesCombinationAndTraces) {
    Settings s;
    EXPECT_TRUE(takeSingle({C(2048), T("0.040"), C(1)}, s));
    EXPECT_EQ(s.singleCombinationMask, 2048);
    EXPECT_EQ(s.singleCombination, 12);
    EXPECT_FALSE(s.showSines); // "Sin1 & Sin2 " alone draws neither
    EXPECT_FALSE(s.showSum);
    EXPECT_FALSE(s.showPulse);
    EXPECT_TRUE(takeSingle({C(4), T("0.040"), C(7)}, s));
    EXPECT_EQ(s.singleCombination, 3);
    EXPECT_TRUE(s.showSines);
    EXPECT_TRUE(s.showSum);
    EXPECT_TRUE(s.showPulse);
}

DialogValues deviationValues(const char* frequencies, std::uint16_t active = 4) {
    // Each fixed value differs from its default, for example 3.00 against 6.00 and choice 2
    // against 1, so a stored field can be told from an untouched one.
    return {C(active), T(frequencies), T("3.00"), T("1.00"), T("0.20"), T("0.30"), T("15.0"), T("-20.0"), C(2)};
}

TEST(DialogValues, TakeDeviationsSplitsTheFrequencyPair) {
    Settings s;
    EXPECT_TRUE(takeDeviations(deviationValues("0.050;0.010", 0x7F & ~4), s));
    EXPECT_FLOAT_EQ(s.devFreq1, 0.05f);
    EXPECT_FLOAT_EQ(s.devFreq2, 0.01f);
    EXPECT_TRUE(s.devFrequencyOn && s.devAmplitudeOn && s.devThresholdOn && s.devIntervalOn && s.devNoiseOn &&
                s.devDistortionOn);
    EXPECT_FALSE(s.devPhaseOn);
    EXPECT_TRUE(s.deviationRandom);
}

TEST(DialogValues, RefusedNumberKeepsItsFieldAndTheRestIsStored) {
    for (const char* pair : {"0.05", "0.05;", "x;0.01", "0.05;0.01;0.02"}) {
        Settings s;
        EXPECT_FALSE(takeDeviations(deviationValues(pair, 32), s)) << pair;
        EXPECT_TRUE(s.devNoiseOn) << pair;
        EXPECT_FLOAT_EQ(s.devA1A2Db, 3.0f);
        EXPECT_FLOAT_EQ(s.devPhasePi, 1.0f);
        EXPECT_FLOAT_EQ(s.devLevel, 0.2f);
        EXPECT_FLOAT_EQ(s.devTime, 0.3f);
        EXPECT_FLOAT_EQ(s.devSnrDb, 15.0f);
        EXPECT_FLOAT_EQ(s.devH3H1Db, -20.0f);
        EXPECT_EQ(s.deviationKind, 2);
    }
    Settings s;
    takeDeviations(deviationValues("x;0.01"), s);
    EXPECT_FLOAT_EQ(s.devFreq1, 0.02f); // the bad half keeps its value,
    EXPECT_FLOAT_EQ(s.devFreq2, 0.01f); // the good one is stored
}

TEST(DialogValues, ParametersSettleTheSamplingAgainstTheInterval) {
    Settings s;
    EXPECT_TRUE(takeParameters({T("20000"), T("13800"), T("0.50"), C(1), T("7")}, s));
    EXPECT_EQ(s.sampleRate, 20000);
    EXPECT_EQ(s.sampleCount, 10000);
    EXPECT_DOUBLE_EQ(s.signalInterval, 0.5);

    EXPECT_TRUE(takeParameters({T("20000"), T("12000"), T("0.50"), C(2), T("3")}, s));
    EXPECT_EQ(s.sampleRate, 24000); // the points are kept, the rate follows
    EXPECT_EQ(s.sampleCount, 12000);
    EXPECT_EQ(s.activeBitMask, 8);
}

TEST(DialogValues, ParametersRefuseValuesThatCannotBeSampled) {
    // The last two cases hold values above 0 that only fail together: 1 / 10 = 0.1 and 1 * 0.1 =
    // 0.1 both end as 0.
    const std::pair<DialogValues, const char*> cases[] = {
        {{T("0"), T("13800"), T("0.92"), C(1), T("7")}, "rate 0"},
        {{T("15000"), T("0"), T("0.92"), C(2), T("7")}, "count 0"},
        {{T("15000"), T("13800"), T("0.00"), C(1), T("7")}, "interval 0"},
        {{T("15000"), T("13800"), T("-1"), C(1), T("7")}, "negative interval"},
        {{T("15000"), T("13800"), T("0.92"), C(1), T("8")}, "bit 8"},
        {{T("70000"), T("13800"), T("0.92"), C(1), T("7")}, "rate beyond 16 bits"},
        {{T("15000"), T("1"), T("10"), C(2), T("7")}, "1 point over 10 s settles to rate 0"},
        {{T("1"), T("13800"), T("0.1"), C(1), T("7")}, "rate 1 over 0.1 s settles to count 0"},
    };
    for (const auto& [values, what] : cases) {
        Settings s;
        EXPECT_FALSE(takeParameters(values, s)) << what;
        EXPECT_EQ(s.sampleRate, 15000) << what;
        EXPECT_EQ(s.sampleCount, 13800) << what;
        // Rate, count and interval are refused together: with 1 point over 10 s, even the typed 10
        // is not stored.
        EXPECT_DOUBLE_EQ(s.signalInterval, 0.92) << what;
        EXPECT_EQ(s.activeBit, 7) << what;
    }
}

TEST(DialogValues, TakeRecordReadsThePortAsHexAndTheModeAsRepeat) {
    Settings s;
    EXPECT_TRUE(takeRecord({T("0.50"), T("600"), C(1), C(2), T("278"), T("2"), T("2000"), T("20"), T("-3")}, s));
    EXPECT_EQ(s.portAddress, 0x278);
    EXPECT_EQ(s.recordRepeat, 0);
    EXPECT_EQ(s.syncExpected, 0); // level "Low"
    EXPECT_EQ(s.syncBitMask, 4);
    EXPECT_EQ(s.delayTicks, 1000);
    EXPECT_EQ(s.ticksPerSecond, 20);
    EXPECT_EQ(s.saverSeconds, 600);
    EXPECT_EQ(s.recordTest, -3);

    Settings t;
    EXPECT_FALSE(takeRecord({T("0.50"), T("600"), C(2), C(1), T("37G"), T("8"), T("2000"), T("20"), T("0")}, t));
    EXPECT_EQ(t.portAddress, 0x379);
    EXPECT_EQ(t.syncBit, 5);
    EXPECT_EQ(t.recordDelayCount, 2000); // the rest is stored
}

TEST(DialogValues, EstimateRefusesWindowsWithoutAWholePeriod) {
    const std::pair<const char*, bool> cases[] = {
        {"0.010", true},   {"0.001", true}, // 700 Hz * 1 ms = 0.7 periods rounds to 1
        {"0.0007", false},                  // 0.49 periods: no whole period of 700 Hz
        {"0.0", false},    {"-0.010", false},
    };
    for (const auto& [text, accepted] : cases) {
        Settings s;
        EXPECT_EQ(takeEstimate({T(text), T("1"), T("0.000"), C(1), C(1), C(1), C(1)}, s), accepted) << text;
        EXPECT_EQ(s.estimateInterval, accepted ? *parseFloat32(text) : 0.01f) << text;
    }
    Settings s;
    EXPECT_FALSE(takeEstimate({T("0.010"), T("0"), T("0.000"), C(1), C(1), C(1), C(1)}, s));
    EXPECT_EQ(s.estimateSamples, 1);
}

TEST(DialogValues, TakeEstimateDerivesAlgorithmsAndLevels) {
    Settings s;
    // The second choice in each group: algorithm 2 takes the place of algorithm 1, and a zero
    // sample no longer counts as minus one.
    EXPECT_TRUE(takeEstimate({T("0.010"), T("2"), T("0.000"), C(2), C(2), C(2), C(2)}, s));
    EXPECT_FALSE(s.algorithm1On);
    EXPECT_TRUE(s.algorithm2On);
    EXPECT_FALSE(s.zeroSampleIsMinusOne);
    EXPECT_EQ(s.estimateSamples, 2);
    EXPECT_EQ(s.estimateResultForm, 2);
    EXPECT_EQ(s.estimateDiscretization, 2);
}

TEST(DialogValues, TakeOptionsDerivesTheRunSwitches) {
    Settings s;
    EXPECT_TRUE(takeOptions({C(1), C(2), C(0)}, s));
    EXPECT_FALSE(s.startupAuto);
    EXPECT_TRUE(s.performByStep);
    EXPECT_EQ(s.showProcessLevel, 0);
    EXPECT_FALSE(s.showFrequencyDiagram);
    EXPECT_FALSE(s.showIntervalTrace);
    // Mask 9 sets bits 0 and 3 but gives level 2, so the level is derived and is not the mask
    // itself.
    EXPECT_TRUE(takeOptions({C(2), C(1), C(9)}, s));
    EXPECT_TRUE(s.startupAuto);
    EXPECT_EQ(s.showProcessLevel, 2);
}

TEST(DialogValues, TakeSoundFollowsTheCheckBox) {
    Settings s;
    // Off and then on, so both directions are seen whatever the record starts with.
    EXPECT_TRUE(takeSound({C(0)}, s));
    EXPECT_FALSE(s.soundOn);
    EXPECT_TRUE(takeSound({C(1)}, s));
    EXPECT_TRUE(s.soundOn);
}

TEST(DialogValues, AnswerStructureBecomesTheCombinationList) {
    Settings s;
    EXPECT_TRUE(takeAnswer({T("11,1,2,12"), T("0.050"), T("0.100")}, s));
    EXPECT_EQ(s.answerStructureText, "11,1,2,12");
    EXPECT_EQ(s.answerCombinationCount, 4);
    // The combinations are counted from 1, so the four entries lie at indexes 1 to 4.
    EXPECT_EQ(s.answerCombinations[1], 11);
    EXPECT_EQ(s.answerCombinations[4], 12);
    EXPECT_FLOAT_EQ(s.answerInterval, 0.05f);

    // A text that is no list of combinations keeps the old one; the numbers are still stored.
    EXPECT_FALSE(takeAnswer({T("11,,2"), T("0.060"), T("0.100")}, s));
    EXPECT_EQ(s.answerStructureText, "11,1,2,12");
    EXPECT_EQ(s.answerCombinationCount, 4);
    EXPECT_FLOAT_EQ(s.answerInterval, 0.06f);
}

TEST(DialogValues, NamesAndMasksAreStoredAsTheyStand) {
    Settings s;
    EXPECT_TRUE(takeSave({T("abc.d"), C(4)}, s));
    EXPECT_EQ(s.saveFileName, "abc.d");
    EXPECT_EQ(s.saveMode, 4);
    EXPECT_TRUE(takeRename({T("a.1"), T("b.2"), T("e"), C(1), C(2)}, s));
    EXPECT_EQ(s.currentFileName, "a.1");
    EXPECT_EQ(s.renameNewName, "b.2");
    EXPECT_EQ(s.renameBaseName, "e");
    EXPECT_EQ(s.renameMode, 1);
    EXPECT_EQ(s.renameResultSource, 2);
    // An empty name is accepted and stored, since takeLoad does not ask for any text.
    EXPECT_TRUE(takeLoad({T("")}, s));
    EXPECT_EQ(s.loadFileName, "");
    EXPECT_TRUE(takeConstruct({T("0"), C(1), C(15), C(1), T("3")}, s));
    EXPECT_EQ(s.constructFilter, 0);
    EXPECT_EQ(s.constructInterpolation, 1);
    EXPECT_EQ(s.constructArrayPlace, 15);
    EXPECT_EQ(s.constructLogic, 1);
    EXPECT_EQ(s.constructN, 3);
}

} // namespace
} // namespace kalvar
