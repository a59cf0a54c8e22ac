#include <gtest/gtest.h>

#include <filesystem>

#include "base/settings.h"
#include "processing/construction.h"
#include "processing/runs.h"
#include "audio_fixture.h"
#include "platform/timer.h"
#include "scratch_folder.h"
#include "signal/random.h"
#include "signal/sample_array.h"
#include "signal/synthesis.h"
#include "storage/audio_files.h"
#include "storage/signal_files.h"

namespace kalvar {
namespace {

// The fields a file operation may change, to compare before and after a refused one.
struct FileState {
    std::string currentFileName, saveFileName, loadFileName, renameNewName;
    bool signalSaved, signalLoaded, processingDone, numberDecoded, pulseViewShown;
    std::uint16_t sampleCount, sampleRate, autoSaveNumber;

    static FileState now() {
        const Settings& s = settings;
        return {s.currentFileName, s.saveFileName, s.loadFileName, s.renameNewName, s.signalSaved,
                s.signalLoaded, s.processingDone, s.numberDecoded, s.pulseViewShown, s.sampleCount,
                s.sampleRate, s.autoSaveNumber};
    }
    bool operator==(const FileState&) const = default;
};

class SignalFiles : public testing::ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        resetSettings();
        settings.soundOn = false; // the beeps are counted, not heard
        setBeepsOn(false);
        // A previous signal and a state that a refused operation must leave alone.
        sampleArray.clear();
        sampleArray.setCount(50);
        sampleArray.setRate(15000);
        for (std::size_t k = 1; k <= 60; ++k) sampleArray.sample(k) = static_cast<std::uint8_t>(k * 3);
        settings.currentFileName = "prev.sig";
        settings.signalSaved = true;
        settings.processingDone = true;
        settings.numberDecoded = true;
        settings.pulseViewShown = true;
    }

    // Runs `operation`, which must fail with one beep and change neither the sample array nor
    // the file state.
    template <typename Operation>
    void expectRefusedUntouched(Operation operation) {
        const SampleArray before = sampleArray;
        const FileState state = FileState::now();
        const std::uint32_t beeps = fileFailureBeeps();
        EXPECT_FALSE(operation());
        EXPECT_EQ(fileFailureBeeps(), beeps + 1) << "one failure beep";
        EXPECT_FALSE(lastFileOutcome());
        EXPECT_TRUE(before.bytes == sampleArray.bytes) << "the signal in memory is kept";
        EXPECT_TRUE(state == FileState::now()) << "names and flags are kept";
    }
};

TEST_F(SignalFiles, RefusedLoadKeepsTheSignalAndEveryFlag) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        FileFault fault;
    };
    const std::vector<Case> cases = {
        {"missing", {}, FileFault::missing},
        {"empty", {}, FileFault::empty},
        {"three", {0x64, 0x00, 0x98}, FileFault::shorterThanHeader},
        {"truncated", signalImage(100, 15000, 46), FileFault::shorterThanHeader},
        {"count49998", signalImage(49998, 15000, 49998), FileFault::countTooLarge},
        {"rate0", signalImage(100, 0, 100), FileFault::zeroRate},
        {"folder", {}, FileFault::unreadable},
    };
    std::filesystem::create_directory("folder");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault != FileFault::missing && c.fault != FileFault::unreadable) writeBytes(c.name, c.bytes);
        settings.loadFileName = c.name;
        expectRefusedUntouched(loadSignal);
        EXPECT_EQ(lastFileOutcome().fault, c.fault);
    }
}

TEST_F(SignalFiles, LoadTakesTheHeadersBytesAndSetsTheFlags) {
    writeBytes("4417093.d_1", signalImage(100, 12000, 146));
    settings.loadFileName = "4417093.d_1";
    const std::uint32_t beeps = fileFailureBeeps();
    ASSERT_TRUE(loadSignal());
    EXPECT_EQ(fileFailureBeeps(), beeps);
    EXPECT_EQ(sampleArray.count(), 100);
    EXPECT_EQ(sampleArray.rate(), 12000);
    EXPECT_EQ(sampleArray.sample(100), 100);
    EXPECT_EQ(sampleArray.sample(101), 0) << "the rest of the block is cleared";
    EXPECT_TRUE(settings.signalLoaded);
    EXPECT_FALSE(settings.signalSaved);
    EXPECT_FALSE(settings.processingDone);
    EXPECT_FALSE(settings.numberDecoded);
    EXPECT_FALSE(settings.pulseViewShown);
    EXPECT_EQ(settings.currentFileName, "4417093.d_1");
    EXPECT_EQ(settings.sampleCount, 13800) << "the signal view takes the header, not the load";
    EXPECT_EQ(settings.sampleRate, 15000);
}

TEST_F(SignalFiles, SaveWritesHeaderAndSamples) {
    sampleArray.setCount(13800);
    sampleArray.setRate(15000);
    settings.saveFileName = "c.___";
    settings.signalSaved = false;
    ASSERT_TRUE(saveSignal());
    const auto bytes = readBytes("c.___");
    ASSERT_EQ(bytes.size(), 13804u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<std::uint8_t>{0xE8, 0x35, 0x98, 0x3A}));
    EXPECT_EQ(bytes[4], sampleArray.sample(1));
    EXPECT_EQ(settings.currentFileName, "c.___");
    EXPECT_TRUE(settings.signalSaved);

    // What was saved loads back byte for byte.
    const SampleArray saved = sampleArray;
    sampleArray.clear();
    settings.loadFileName = "c.___";
    ASSERT_TRUE(loadSignal());
    EXPECT_TRUE(saved.bytes == sampleArray.bytes);
}

TEST_F(SignalFiles, RefusedSaveKeepsTheOldFileAndTheFlags) {
    writeBytes("old.sig", {1, 2, 3});
    std::filesystem::create_directory("folder");
    settings.signalSaved = false;
    for (const char* name : {"folder", "nowhere/x.sig", ""}) {
        SCOPED_TRACE(name);
        settings.saveFileName = name;
        expectRefusedUntouched(saveSignal);
    }
    // Headers that a load would refuse are not saved.
    settings.saveFileName = "old.sig";
    sampleArray.setCount(50000);
    expectRefusedUntouched(saveSignal);
    EXPECT_EQ(lastFileOutcome().fault, FileFault::tooManySamples);
    sampleArray.setCount(10);
    sampleArray.setRate(0);
    expectRefusedUntouched(saveSignal);
    EXPECT_EQ(lastFileOutcome().fault, FileFault::zeroRate);
    EXPECT_EQ(readBytes("old.sig"), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(SignalFiles, RenameNeverReplacesAndSecondRenameFails) {
    writeBytes("prev.sig", {1});
    writeBytes("taken.sig", {2});
    settings.renameNewName = "taken.sig";
    expectRefusedUntouched(renameSignal);
    EXPECT_EQ(lastFileOutcome().fault, FileFault::targetExists);
    EXPECT_EQ(readBytes("taken.sig"), std::vector<std::uint8_t>{2});

    settings.renameNewName = "c2369168.1";
    ASSERT_TRUE(renameSignal());
    EXPECT_EQ(readBytes("c2369168.1"), std::vector<std::uint8_t>{1});
    EXPECT_EQ(settings.currentFileName, "prev.sig") << "the current name is not updated";
    settings.renameNewName = "other.sig";
    expectRefusedUntouched(renameSignal);
    EXPECT_EQ(lastFileOutcome().fault, FileFault::missing);
}

TEST_F(SignalFiles, AutoSaveFollowsTheSaveMode) {
    settings.signalSaved = false;
    settings.numberDecoded = false;
    settings.saveMode = 1;
    EXPECT_TRUE(autoSave());
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(settings.signalSaved);

    settings.saveMode = 4;
    EXPECT_TRUE(autoSave());
    EXPECT_TRUE(autoSave());
    EXPECT_EQ(entries(), (std::vector<std::string>{"c.1", "c.2"}));
    EXPECT_EQ(settings.saveFileName, "c.2");
    EXPECT_EQ(settings.currentFileName, "c.2");
    EXPECT_EQ(settings.renameNewName, "c.2") << "without a decoded number the new name is the current one";

    settings.saveMode = 2;
    settings.saveFileName = "same.sig";
    EXPECT_TRUE(autoSave());
    EXPECT_TRUE(autoSave());
    EXPECT_EQ(settings.autoSaveNumber, 2);
    EXPECT_EQ(entries(), (std::vector<std::string>{"c.1", "c.2", "same.sig"}));
}

TEST_F(SignalFiles, NewNameReadsTheDecodedNumberLastDigitFirst) {
    settings.renameBaseName = "c";
    settings.currentFileName = "c.1";
    settings.numberDecoded = true;
    auto& row = construction[1].result;
    const std::uint8_t digits[8] = {3, 0, 11, 10, 4, 3, 2, 1}; // elements 0..7
    std::copy(std::begin(digits), std::end(digits), row.begin());
    buildNewName();
    EXPECT_EQ(settings.renameNewName, "c12340S-.1");

    settings.renameBaseName = "";
    settings.currentFileName = "plain";
    buildNewName();
    EXPECT_EQ(settings.renameNewName, "12340S-.plain");

    settings.numberDecoded = false;
    buildNewName();
    EXPECT_EQ(settings.renameNewName, "plain");
}

TEST_F(SignalFiles, AutoRenameOnlyWithADecodedNumberOfASavedSignal) {
    struct Case {
        std::int16_t renameMode;
        bool numberDecoded, signalSaved, renamed;
    };
    const Case cases[] = {
        {2, true, true, true}, {1, true, true, false}, {2, false, true, false}, {2, true, false, false},
    };
    for (const Case& c : cases) {
        writeBytes("prev.sig", {1});
        std::filesystem::remove("new.sig");
        settings.currentFileName = "prev.sig";
        settings.renameNewName = "new.sig";
        settings.renameMode = c.renameMode;
        settings.numberDecoded = c.numberDecoded;
        settings.signalSaved = c.signalSaved;
        EXPECT_TRUE(autoRename());
        EXPECT_EQ(exists("new.sig"), c.renamed);
        EXPECT_NE(exists("prev.sig"), c.renamed);
    }
}

// The automatic sequence of a simulated answer: numbered save, processing, rename to the
// decoded number.
TEST_F(SignalFiles, SimulatedAnswerEndsUnderItsDecodedNumber) {
    connectFileNaming();
    settings.deviationMask = 0;
    deriveDeviationFlags();
    settings.saveMode = 4;
    seedRandom(1);
    synthesizeAnswer();
    ASSERT_TRUE(autoSave());
    EXPECT_EQ(settings.renameNewName, "c.1");
    ASSERT_TRUE(showSignalViewHeadless());
    serialRun();
    EXPECT_EQ(readNumber(1), "2369168");
    EXPECT_EQ(settings.renameNewName, "c2369168.1");
    ASSERT_TRUE(autoRename());
    EXPECT_EQ(entries(), std::vector<std::string>{"c2369168.1"});
    EXPECT_EQ(readBytes("c2369168.1").size(), 13804u);
}

// Load with a ".wav" name goes through the comparator; a refused audio file is refused as a
// bad signal file is: one beep, the signal and every flag as they were.
TEST_F(SignalFiles, RefusedAudioLoadKeepsTheSignalAndEveryFlag) {
    testing::writeMono("tone.wav", 8000, testing::sineWave(700.0, 8000, 800));
    const std::vector<std::uint8_t> tone = readBytes("tone.wav");
    writeBytes("text.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'l', 'i', 'n', 'e', '\n'});
    writeBytes("empty.wav", {});
    writeBytes("silence.wav", std::vector<std::uint8_t>(tone.begin(), tone.begin() + 44)); // header, no frame
    writeBytes("torn.WAV", std::vector<std::uint8_t>(tone.begin(), tone.begin() + 30));    // header cut short
    std::vector<std::uint8_t> odd = tone;
    odd[20] = 0x34; // an encoding (format tag 1234h) that nothing reads
    odd[21] = 0x12;
    writeBytes("odd.wav", odd);
    std::filesystem::create_directory("folder.wav");
    struct Case {
        const char* name;
        std::uint16_t sampleRate;
        FileFault fault;
        const char* text;
    };
    const Case cases[] = {
        {"text.wav", 15000, FileFault::notAudio, "not audio ("},
        {"empty.wav", 15000, FileFault::empty, "empty"},
        {"silence.wav", 15000, FileFault::noAudio, "no audio (0 frames)"},
        {"torn.WAV", 15000, FileFault::badAudio, "unsupported or damaged audio ("},
        {"odd.wav", 15000, FileFault::badAudio, "unsupported or damaged audio ("},
        {"missing.wav", 15000, FileFault::missing, "missing"},
        {"folder.wav", 15000, FileFault::unreadable, "unreadable"},
        {"tone.wav", 0, FileFault::zeroRate, "frequency 0"},
        {"tone.wav", 20, FileFault::rateOutOfReach, "sampling rate out of reach (8000 Hz to 20 Hz)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.loadFileName = c.name;
        settings.sampleRate = c.sampleRate;
        expectRefusedUntouched(loadSignal);
        EXPECT_EQ(lastFileOutcome().fault, c.fault);
        EXPECT_EQ(describeFileOutcome(lastFileOutcome()).rfind(c.text, 0), 0u) << describeFileOutcome(lastFileOutcome());
    }
}

// After a ".WAV" load everything goes on as after a signal file: the view takes the header, a
// run decodes the number, and the file is renamed after it.
TEST_F(SignalFiles, LoadedWavIsShownProcessedAndRenamedLikeASignalFile) {
    connectFileNaming();
    settings.deviationMask = 0;
    deriveDeviationFlags();
    seedRandom(1);
    synthesizeAnswer();
    const SampleArray answer = sampleArray;
    ASSERT_TRUE(exportAudio(answer.bytes, settings.activeBitMask, "ANSWER.WAV"));

    sampleArray.clear();
    settings.sampleCount = 50; // whatever the previous signal left
    settings.loadFileName = "ANSWER.WAV";
    ASSERT_TRUE(loadSignal()) << describeFileOutcome(lastFileOutcome());
    EXPECT_TRUE(settings.signalLoaded);
    EXPECT_FALSE(settings.signalSaved);
    EXPECT_EQ(settings.currentFileName, "ANSWER.WAV");
    ASSERT_EQ(sampleArray.count(), 13800);
    EXPECT_EQ(sampleArray.rate(), 15000);
    for (std::size_t k = 1; k <= 13800; ++k)
        ASSERT_EQ(sampleIsOne(sampleArray.sample(k), settings.activeBitMask),
                  sampleIsOne(answer.sample(k), settings.activeBitMask)) << k;

    ASSERT_TRUE(showSignalViewHeadless());
    EXPECT_EQ(settings.sampleCount, 13800);
    EXPECT_EQ(settings.windowCount, 92);
    serialRun();
    EXPECT_EQ(readNumber(1), "2369168");
    EXPECT_EQ(readCategory(1), "3");
    EXPECT_EQ(settings.renameNewName, "c2369168.WAV");
    ASSERT_TRUE(renameSignal());
    EXPECT_EQ(entries(), std::vector<std::string>{"c2369168.WAV"});
}

// Save writes a signal file whatever the name; one saved under a ".wav" name loads back as the
// signal it is, not refused as "not audio".
TEST_F(SignalFiles, SignalFileUnderAWavNameLoadsAsASignal) {
    const SampleArray saved = sampleArray;
    settings.saveFileName = "kept.WAV";
    ASSERT_TRUE(saveSignal());
    sampleArray.clear();
    settings.loadFileName = "kept.WAV";
    ASSERT_TRUE(loadSignal()) << describeFileOutcome(lastFileOutcome());
    ASSERT_EQ(sampleArray.count(), 50);
    for (std::size_t k = 1; k <= 50; ++k) ASSERT_EQ(sampleArray.sample(k), saved.sample(k)) << k;
    EXPECT_TRUE(settings.signalLoaded);
}

} // namespace
} // namespace kalvar
