/*
 * Checks the table of named settings fields: how FIELD=VALUE texts are parsed, refused, derived
 * and listed. applySetting takes one assignment and answers with an empty string on success or a
 * one-line reason on refusal. settingsFromAssignments starts from the defaults, applies a list in
 * order and then runs the derivations, so its results also show the dependent fields. The later
 * tests hold the listing, the switches and the quantities to the same table by feeding their names
 * back through applySetting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/settings_fields.h"
#include "workbench/workbench.h"

namespace kalvar {
namespace {

TEST(SettingsFields, RefusesWhatTheFieldCannotHoldAndChangesNothing) {
    struct Case {
        const char* assignment;
        const char* reason; // part of the message
    };
    // Each row sits just past a limit or breaks one format rule. 0x10000 is 65536, too large for a
    // signed 16-bit field; deviationMask has seven bits, so 128 is the first value outside it;
    // saveMode takes 1, 2 or 4, so 3 is no choice although it lies between them.
    const Case cases[] = {
        {"nosuch=1", "unknown settings field \"nosuch\""},
        {"sampleRate", "is not FIELD=VALUE"},
        {"activeBit=8", "0..7"},
        {"sampleRate=65536", "1..65535"},
        {"sampleRate=0", "1..65535"},
        {"answerStartSample=-1", "0..32767"},
        {"autoSaveNumber=1000", "0..999"},
        {"portAddress=0x10000", "-32768..32767"},
        {"windowOffset=12x", "not an integer"},
        {"windowOffset=", "not an integer"},
        {"windowOffset=1.5", "not an integer"},
        {"saveMode=3", "not one of the 3 choices"},
        {"saveMode=8", "not one of the 3 choices"},
        {"deviationMask=128", "not a mask of 7 items"},
        {"algorithm3On=2", "not 0 or 1"},
        {"devLevel=abc", "not a decimal number"},
        {"devLevel=nan", "not a decimal number"},
        {"devLevel=1e39", "not a decimal number"}, // beyond a float
        {"signalInterval=0", "not above 0"},
        {"singleInterval=5.5", "outside"},
        {"devPhaseOn=2", "devPhaseOn: \"2\" is not 0 or 1"},
        {"windowLength=10", "derived from"},
        {"signalSaved=1", "program state"},
        {"answerStructureText=11,3,13", "combination numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        Settings s;
        const std::string message = applySetting(c.assignment, s);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        // The command line promises a refusal on one line, so the message itself must hold no line
        // break.
        EXPECT_TRUE(message.find('\n') == std::string::npos);
        // A fresh record stands for the state before the call. The comparison is a sample of
        // fields of different types, not the whole record.
        Settings fresh;
        EXPECT_EQ(s.activeBit, fresh.activeBit);
        EXPECT_EQ(s.sampleRate, fresh.sampleRate);
        EXPECT_EQ(s.saveMode, fresh.saveMode);
        EXPECT_EQ(s.devLevel, fresh.devLevel);
        EXPECT_EQ(s.answerCombinations, fresh.answerCombinations);
    }
    Settings s;
    // 256 characters are one more than the longest text the field takes.
    EXPECT_NE(applySetting("saveFileName=" + std::string(256, 'a'), s).find("longer than 255"), std::string::npos);
}

TEST(SettingsFields, TakesEachTypeAsWritten) {
    Settings s;
    // The assignment splits at the first equals sign, so "loadFileName=x=y" stores "x=y". An empty
    // value is fine for a text field, while the test above has it refused for an integer. The rows
    // share one Settings, so they must not depend on each other.
    for (const char* a :
         {"portAddress=0x278", "plotLeft=-12", "devLevel=0.25", "signalInterval=1.5e0", "algorithm3On=1",
          "saveFileName=out/a b.sig", "renameBaseName=", "saveMode=4", "deviationMask=0", "loadFileName=x=y"}) {
        EXPECT_EQ(applySetting(a, s), "") << a;
    }
    EXPECT_EQ(s.portAddress, 0x278);
    EXPECT_EQ(s.plotLeft, -12);
    EXPECT_FLOAT_EQ(s.devLevel, 0.25f);
    EXPECT_DOUBLE_EQ(s.signalInterval, 1.5);
    EXPECT_TRUE(s.algorithm3On);
    EXPECT_EQ(s.saveFileName, "out/a b.sig");
    EXPECT_EQ(s.renameBaseName, "");
    EXPECT_EQ(s.saveMode, 4);
    EXPECT_EQ(s.loadFileName, "x=y");
}

TEST(SettingsFields, StructureTextSetsTheAnswer) {
    Settings s;
    ASSERT_EQ(applySetting("answerStructureText=11,3,2", s), "");
    EXPECT_EQ(s.answerCombinationCount, 3);
    EXPECT_EQ(s.answerCombinations[1], 11);
    EXPECT_EQ(s.answerCombinations[3], 2);
    // The default list holds an 8 in slot 4; a shorter list has to clear it.
    EXPECT_EQ(s.answerCombinations[4], 0);
    EXPECT_EQ(s.answerStructureText, "11,3,2");
}

TEST(SettingsFields, DerivationsFollowTheMasksAndTheSignalLength) {
    Settings s;
    // 33 is 1 + 32, so bit 0 (frequency) and bit 5 (noise) are on, and the default phase bit, 4,
    // is off. estimateBasis 3 sets the bits of both algorithms, and activeBit 3 gives the mask 1
    // << 3 = 8.
    ASSERT_EQ(settingsFromAssignments({"deviationMask=33", "estimateBasis=3", "soundChoice=0", "performMode=2",
                                       "activeBit=3", "signalInterval=2.0"},
                                      s),
              "");
    EXPECT_TRUE(s.devFrequencyOn);
    EXPECT_TRUE(s.devNoiseOn);
    EXPECT_FALSE(s.devPhaseOn);
    EXPECT_TRUE(s.algorithm1On);
    EXPECT_TRUE(s.algorithm2On);
    EXPECT_FALSE(s.soundOn);
    EXPECT_TRUE(s.performByStep);
    EXPECT_EQ(s.activeBitMask, 8);
    EXPECT_EQ(s.sampleCount, 30000); // frequency kept: 15000 * 2.0
    // 30000 samples in windows of 150 make 200.
    EXPECT_EQ(s.windowCount, 200);

    // Later assignments win, and the record starts from the defaults every time.
    ASSERT_EQ(settingsFromAssignments({"activeParameter=2", "sampleCount=6000", "sampleCount=3000"}, s), "");
    EXPECT_EQ(s.sampleCount, 3000);
    // 3000 / 0.92 is 3260.9, rounded to 3261. It also proves the reset: with the 2.0 s left from
    // the call above the rate would have been 1500.
    EXPECT_EQ(s.sampleRate, 3261); // points kept: 3000 / 0.92
    // The first call had switched the phase off; it is on again because the default mask 4 is
    // back.
    EXPECT_TRUE(s.devPhaseOn);
    // One malformed entry makes the whole call report a refusal, even after a valid one.
    EXPECT_NE(settingsFromAssignments({"deviationMask=0", "bad"}, s), "");
}

} // namespace
} // namespace kalvar

namespace kalvar {
namespace {

// The switches the dialogs derive from a group's bit are set through that bit, in every
// command, and the derivations keep them.
TEST(SettingsFields, DerivedSwitchesSetTheirGroupsBit) {
    struct Case {
        const char* assignment;
        // A pointer to member lets one loop read a different switch in each row.
        bool Settings::*field;
        bool on;
    };
    for (const Case& c :
         {Case{"devNoiseOn=1", &Settings::devNoiseOn, true}, Case{"devPhaseOn=0", &Settings::devPhaseOn, false},
          Case{"devFrequencyOn=1", &Settings::devFrequencyOn, true},
          Case{"devDistortionOn=1", &Settings::devDistortionOn, true},
          Case{"deviationRandom=1", &Settings::deviationRandom, true},
          Case{"algorithm2On=1", &Settings::algorithm2On, true}, Case{"algorithm1On=0", &Settings::algorithm1On, false},
          Case{"zeroSampleIsMinusOne=0", &Settings::zeroSampleIsMinusOne, false}}) {
        SCOPED_TRACE(c.assignment);
        Settings s;
        // The derivations recompute these switches from their masks. Had the assignment set only
        // the bool, this call would overwrite it again, which is why the check comes after the
        // whole sequence and not after applySetting.
        ASSERT_EQ(settingsFromAssignments({c.assignment}, s), "");
        EXPECT_EQ(s.*(c.field), c.on) << "after the derivations";
    }
    Settings s;
    ASSERT_EQ(settingsFromAssignments({"devNoiseOn=1"}, s), "");
    EXPECT_EQ(s.deviationMask, 4 | 32) << "bit 5 of deviationMask, the phase bit kept";
}

// The listing of "kalvar-cli fields": every field of the table, each with its unit and meaning,
// and a default that --set takes back as it is listed (so range, type and default agree).
TEST(SettingsFields, DescriptionsCoverEveryFieldAndTheirDefaultsSetBack) {
    const std::vector<FieldDescription> all = describeFields();
    std::set<std::string> names;
    for (const FieldDescription& f : all) {
        SCOPED_TRACE(f.name);
        // insert reports false in second when the name is already there, which exposes a duplicate
        // entry.
        EXPECT_TRUE(names.insert(f.name).second) << "listed once";
        EXPECT_FALSE(f.type.empty());
        EXPECT_FALSE(f.range.empty());
        EXPECT_FALSE(f.unit.empty()) << "a unit (or \"choice\", \"mask\", \"switch\")";
        EXPECT_FALSE(f.what.empty()) << "what it does";
        Settings s;
        resetSettings(s);
        const std::string refusal = applySetting(f.name + "=" + f.defaultValue, s);
        // The equality works in both directions: a settable field must accept its own listed
        // default, and a derived or state field such as windowLength or signalSaved must refuse
        // even that.
        EXPECT_EQ(refusal.empty(), f.settable) << refusal;
    }
    // Names offered as settable must be found in the listing too, so the two cannot drift apart.
    for (const std::string& name : settableFieldNames()) EXPECT_EQ(names.count(name), 1u) << name;

    struct Row {
        const char* name;
        const char* type;
        const char* range;
        const char* unit;
        const char* defaultValue;
    };
    // One row for each kind of range text. A change to a default, a unit or the wording of a range
    // has to be repeated here.
    const Row rows[] = {
        {"sampleRate", "uint16", "1..65535", "Hz", "15000"},
        {"signalInterval", "float64", "above 0", "s", "0.92"},
        {"saveMode", "int16", "one of 1, 2, 4", "choice", "1"},
        {"singleCombinationMask", "int16", "one of 1, 2, 4, ... 2048", "choice of 12", "1"},
        {"deviationMask", "int16", "mask 0..127", "mask", "4"},
        {"devSnrDb", "float32", "any decimal", "dB", "10"},
        {"devNoiseOn", "bool", "0 or 1, through deviationMask (bit 5)", "switch", "0"},
        {"windowLength", "uint16", "derived from sampleRate and estimateInterval", "samples", "150"},
        {"answerStructureText", "text", "1 to 30 combinations 0..12, by commas", "combination numbers",
         "2,11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3"},
        {"signalSaved", "bool", "program state", "flag", "0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto f =
            std::find_if(all.begin(), all.end(), [&](const FieldDescription& d) { return d.name == r.name; });
        // The assertion has to stop the test here, since f is dereferenced below and end() must
        // not be.
        ASSERT_NE(f, all.end());
        EXPECT_EQ(f->type, r.type);
        EXPECT_EQ(f->range, r.range);
        EXPECT_EQ(f->unit, r.unit);
        EXPECT_EQ(f->defaultValue, r.defaultValue);
    }
}

// The command line's facts about fields name fields of the table: a switch that turns the
// field's effect on, and the fields a limits quantity sets, which take a number.
TEST(SettingsFields, SwitchesAndQuantitiesNameFieldsThatTakeTheirValues) {
    Settings s;
    for (const FieldSwitch& w : switchedFields()) {
        // Starting each switch from the defaults keeps the one tested before from influencing it.
        resetSettings(s);
        EXPECT_EQ(applySetting(w.switchName + "=1", s), "") << w.field;
        // switchIsOn is asked only after the derivations, so a switch that they put back would
        // fail here.
        deriveAfterSettings(s);
        EXPECT_TRUE(switchIsOn(w.switchName, s)) << w.field;
        EXPECT_EQ(applySetting(w.switchName + "=0", s), "") << w.field;
        deriveAfterSettings(s);
        EXPECT_FALSE(switchIsOn(w.switchName, s)) << w.field;
    }
    EXPECT_FALSE(switchIsOn("devSnrDb", s)); // a number, no switch
    ASSERT_FALSE(fieldQuantities().empty());
    for (const FieldQuantity& q : fieldQuantities()) {
        // 1 serves as a value that these fields accept; the number itself has no further meaning
        // for the check.
        for (const char* field : q.fields) EXPECT_EQ(applySetting(std::string(field) + "=1", s), "") << q.name;
    }
    // switchOfField gives a pointer-like result that is empty for a field without a switch, as the
    // next line shows for sampleRate. Here the signal-to-noise figure has an effect only with the
    // noise switched on.
    EXPECT_EQ(switchOfField("devSnrDb")->switchName, "devNoiseOn");
    EXPECT_FALSE(switchOfField("sampleRate"));
    EXPECT_EQ(fieldAxisLabel("constructSplit"), "constructSplit");
}

} // namespace
} // namespace kalvar
