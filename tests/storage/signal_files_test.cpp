/*
 * Drives loading, saving, renaming, auto-save and auto-rename of signals against real files in a
 * scratch folder. The operations work on the shared workbench(), whose settings carry the file
 * names in and the names and flags out, so a test sets the settings first, calls the operation,
 * then checks the settings, the sample array, the folder and the failure beep counter. Refusals go
 * through one fixture helper that compares everything before and after. The later tests run whole
 * chains, from a synthesized answer or an audio recording through the view and the receiver to the
 * renamed file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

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
#include "storage/ffmpeg_audio.h"
#include "workbench/workbench.h"

namespace kalvar {
namespace {

// The fields a file operation may change, to compare before and after a refused one.
struct FileState {
    // now() fills these members by position, so their order here and in its list must stay the
    // same; a new field has to be added in both places to be compared.
    std::string currentFileName, saveFileName, loadFileName, renameNewName;
    bool signalSaved, signalLoaded, processingDone, numberDecoded, pulseViewShown;
    std::uint16_t sampleCount, sampleRate, autoSaveNumber;

    // The strings are copied, so a snapshot does not follow later changes to the settings.
    static FileState now() {
        const Settings& s = workbench().settings;
        return {s.currentFileName, s.saveFileName,  s.loadFileName,   s.renameNewName, s.signalSaved, s.signalLoaded,
                s.processingDone,  s.numberDecoded, s.pulseViewShown, s.sampleCount,   s.sampleRate,  s.autoSaveNumber};
    }
    // Compares member by member, so a field added to the struct takes part without further work.
    bool operator==(const FileState&) const = default;
};

// Inside namespace kalvar the name testing means kalvar::testing, where ScratchFolder lives, not
// GoogleTest's namespace.
class SignalFiles : public testing::ScratchFolder {
protected:
    // Rebuilds the shared workbench state before a test, because workbench() outlives the fixture
    // object and would otherwise carry over what the previous test left.
    void SetUp() override {
        ScratchFolder::SetUp();
        // The reset comes first so that the values set below are the ones the test starts from.
        resetSettings(workbench().settings);
        workbench().settings.soundOn = false; // the beeps are counted, not heard
        connectSoundSwitch(&workbench().settings.soundOn);
        // A previous signal and a state that a refused operation must leave alone.
        workbench().sampleArray.clear();
        // The count says 50 but 60 samples are filled. The ten behind the count let a byte
        // comparison notice an operation that touches the rest of the block. The largest value is
        // 60 * 3 = 180, so no sample wraps.
        workbench().sampleArray.setCount(50);
        workbench().sampleArray.setRate(15000);
        for (std::size_t k = 1; k <= 60; ++k) workbench().sampleArray.sample(k) = static_cast<std::uint8_t>(k * 3);
        // No file of this name exists yet; a test that renames it has to write it first.
        workbench().settings.currentFileName = "prev.sig";
        // A successful load turns these four flags off, so starting them on makes a refused load
        // that changed them visible.
        workbench().settings.signalSaved = true;
        workbench().settings.processingDone = true;
        workbench().settings.numberDecoded = true;
        workbench().settings.pulseViewShown = true;
    }

    // Runs `operation`, which must fail with one beep and change neither the sample array nor
    // the file state.
    template <typename Operation>
    void expectRefusedUntouched(Operation operation) {
        // Copies the whole array, header and samples. The snapshots are taken inside the helper,
        // so names and rates the caller sets beforehand count as the starting state, not as a
        // change.
        const SampleArray before = workbench().sampleArray;
        const FileState state = FileState::now();
        // The counter runs on across operations, so the difference is tested, not its absolute
        // value.
        const std::uint32_t beeps = fileFailureBeeps();
        EXPECT_FALSE(operation());
        EXPECT_EQ(fileFailureBeeps(), beeps + 1) << "one failure beep";
        EXPECT_FALSE(lastFileOutcome());
        // Compares the full block, including samples behind the count, so a partly copied file
        // would show even if the header were put back.
        EXPECT_TRUE(before.bytes == workbench().sampleArray.bytes) << "the signal in memory is kept";
        EXPECT_TRUE(state == FileState::now()) << "names and flags are kept";
    }
};

// Gives loadSignal one bad file after another, each with a different fault, and expects the
// matching reason without any trace in memory.
TEST_F(SignalFiles, RefusedLoadKeepsTheSignalAndEveryFlag) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        FileFault fault;
    };
    // The header is four bytes, count then rate, low byte first. "three" stops inside it;
    // "truncated" announces 100 samples, so 104 bytes, but has 4 + 46 = 50. "count49998" is
    // complete and is refused solely for being one above the limit of 49997; "rate0" is likewise
    // complete.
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
        // Writing "missing" would create the file that has to be absent, and "folder" is already a
        // directory. "empty" is written, with no bytes, so that it exists.
        if (c.fault != FileFault::missing && c.fault != FileFault::unreadable) writeBytes(c.name, c.bytes);
        workbench().settings.loadFileName = c.name;
        expectRefusedUntouched([] { return loadSignal(workbench().sampleArray, workbench().settings); });
        EXPECT_EQ(lastFileOutcome().fault, c.fault);
    }
}

// Reads a file that is longer than its header announces and checks both what is taken and what a
// load leaves to later steps.
TEST_F(SignalFiles, LoadTakesTheHeadersBytesAndSetsTheFlags) {
    // The file has 4 + 146 bytes for a count of 100. The samples are numbered from 1, so sample
    // 100 must be 100, while sample 101 would be 101 if the surplus bytes were taken in.
    writeBytes("4417093.d_1", signalImage(100, 12000, 146));
    workbench().settings.loadFileName = "4417093.d_1";
    const std::uint32_t beeps = fileFailureBeeps();
    ASSERT_TRUE(loadSignal(workbench().sampleArray, workbench().settings));
    EXPECT_EQ(fileFailureBeeps(), beeps);
    EXPECT_EQ(workbench().sampleArray.count(), 100);
    EXPECT_EQ(workbench().sampleArray.rate(), 12000);
    EXPECT_EQ(workbench().sampleArray.sample(100), 100);
    EXPECT_EQ(workbench().sampleArray.sample(101), 0) << "the rest of the block is cleared";
    EXPECT_TRUE(workbench().settings.signalLoaded);
    EXPECT_FALSE(workbench().settings.signalSaved);
    EXPECT_FALSE(workbench().settings.processingDone);
    EXPECT_FALSE(workbench().settings.numberDecoded);
    EXPECT_FALSE(workbench().settings.pulseViewShown);
    EXPECT_EQ(workbench().settings.currentFileName, "4417093.d_1");
    // These are still the values from the settings reset, although the file says 100 at 12000 Hz.
    // Only showing the signal view brings the header into the settings.
    EXPECT_EQ(workbench().settings.sampleCount, 13800) << "the signal view takes the header, not the load";
    EXPECT_EQ(workbench().settings.sampleRate, 15000);
}

// The front end's beep sounds every failure once, at 100 Hz for 300 ms, and nothing else; with
// none connected a failure is only counted.
TEST_F(SignalFiles, TheConnectedBeepSoundsEachFailureOnce) {
    // Static so that the lambda can reach it without a capture.
    static std::vector<std::pair<std::uint16_t, std::uint16_t>> heard;
    // A static survives a repeated run of the test in the same process, hence the clearing.
    heard.clear();
    connectFailureBeep([](std::uint16_t hz, std::uint16_t ms) { heard.emplace_back(hz, ms); });
    writeBytes("good.sig", signalImage(100, 12000, 146));
    // The first name fails and sounds once; the second loads and must stay silent.
    for (const char* name : {"missing.sig", "good.sig"}) {
        workbench().settings.loadFileName = name;
        (void)loadSignal(workbench().sampleArray, workbench().settings);
    }
    workbench().settings.renameNewName = "good.sig"; // a rename never replaces a file
    // The successful load made "good.sig" the current name, so the source of the rename has to be
    // set again.
    workbench().settings.currentFileName = "prev.sig";
    // The source must exist, or the rename would fail for its absence and not for the taken
    // target.
    writeBytes("prev.sig", signalImage(100, 12000, 146));
    EXPECT_FALSE(renameSignal(workbench().settings));
    // Disconnects before the last failure, which then raises the counter without reaching the
    // list. It also keeps the lambda from being called in later tests.
    connectFailureBeep(nullptr);
    const std::uint32_t beeps = fileFailureBeeps();
    workbench().settings.loadFileName = "missing.sig";
    EXPECT_FALSE(loadSignal(workbench().sampleArray, workbench().settings));
    EXPECT_EQ(fileFailureBeeps(), beeps + 1);
    // One entry for the missing file and one for the refused rename; the failure after
    // disconnecting adds none.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {{100, 300}, {100, 300}};
    EXPECT_EQ(heard, expected);
}

// Checks the file layout byte by byte, then loads the file again to show that saving and loading
// agree.
TEST_F(SignalFiles, SaveWritesHeaderAndSamples) {
    workbench().sampleArray.setCount(13800);
    workbench().sampleArray.setRate(15000);
    workbench().settings.saveFileName = "c.___";
    workbench().settings.signalSaved = false;
    ASSERT_TRUE(saveSignal(workbench().sampleArray, workbench().settings));
    const auto bytes = readBytes("c.___");
    // Four header bytes plus 13800 samples.
    ASSERT_EQ(bytes.size(), 13804u);
    // Low byte first: 13800 is 35E8h, giving E8 35, and 15000 is 3A98h, giving 98 3A.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<std::uint8_t>{0xE8, 0x35, 0x98, 0x3A}));
    // Samples count from 1 in the array, so sample 1 is the byte right behind the header.
    EXPECT_EQ(bytes[4], workbench().sampleArray.sample(1));
    EXPECT_EQ(workbench().settings.currentFileName, "c.___");
    EXPECT_TRUE(workbench().settings.signalSaved);

    // What was saved loads back byte for byte.
    const SampleArray saved = workbench().sampleArray;
    // Clearing first proves that the bytes come from the file. The whole block can be compared
    // afterwards because nothing was set behind sample 13800 and a load clears that part too.
    workbench().sampleArray.clear();
    workbench().settings.loadFileName = "c.___";
    ASSERT_TRUE(loadSignal(workbench().sampleArray, workbench().settings));
    EXPECT_TRUE(saved.bytes == workbench().sampleArray.bytes);
}

// Covers targets that cannot be written and headers that must not be written; in the second group
// an existing file is the target.
TEST_F(SignalFiles, RefusedSaveKeepsTheOldFileAndTheFlags) {
    writeBytes("old.sig", {1, 2, 3});
    std::filesystem::create_directory("folder");
    // Turned off so that a refused save that marked the signal as saved would be noticed.
    workbench().settings.signalSaved = false;
    // One name is a directory and one lies in a folder that does not exist.
    for (const char* name : {"folder", "nowhere/x.sig", ""}) {
        SCOPED_TRACE(name);
        workbench().settings.saveFileName = name;
        expectRefusedUntouched([] { return saveSignal(workbench().sampleArray, workbench().settings); });
    }
    // Headers that a load would refuse are not saved.
    workbench().settings.saveFileName = "old.sig";
    // 50000 is above the 49997 samples a load accepts.
    workbench().sampleArray.setCount(50000);
    expectRefusedUntouched([] { return saveSignal(workbench().sampleArray, workbench().settings); });
    EXPECT_EQ(lastFileOutcome().fault, FileFault::tooManySamples);
    // The count goes back into range so that the zero rate is the one remaining fault.
    workbench().sampleArray.setCount(10);
    workbench().sampleArray.setRate(0);
    expectRefusedUntouched([] { return saveSignal(workbench().sampleArray, workbench().settings); });
    EXPECT_EQ(lastFileOutcome().fault, FileFault::zeroRate);
    // Both refused headers were aimed at this file, so its three bytes show that the old content
    // is not given up before the header has passed.
    EXPECT_EQ(readBytes("old.sig"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// Walks through a taken target, a free target, and a second rename from the name that is by then
// gone.
TEST_F(SignalFiles, RenameNeverReplacesAndSecondRenameFails) {
    writeBytes("prev.sig", {1});
    writeBytes("taken.sig", {2});
    workbench().settings.renameNewName = "taken.sig";
    expectRefusedUntouched([] { return renameSignal(workbench().settings); });
    EXPECT_EQ(lastFileOutcome().fault, FileFault::targetExists);
    // The content is checked too, since a replaced file would still exist under the same name.
    EXPECT_EQ(readBytes("taken.sig"), std::vector<std::uint8_t>{2});

    workbench().settings.renameNewName = "c2369168.1";
    ASSERT_TRUE(renameSignal(workbench().settings));
    EXPECT_EQ(readBytes("c2369168.1"), std::vector<std::uint8_t>{1});
    EXPECT_EQ(workbench().settings.currentFileName, "prev.sig") << "the current name is not updated";
    workbench().settings.renameNewName = "other.sig";
    // The current name still says "prev.sig", which the first rename moved away, so the source is
    // missing.
    expectRefusedUntouched([] { return renameSignal(workbench().settings); });
    EXPECT_EQ(lastFileOutcome().fault, FileFault::missing);
}

// Steps through three save modes in one folder; the later listings therefore include the files of
// the earlier steps.
TEST_F(SignalFiles, AutoSaveFollowsTheSaveMode) {
    workbench().settings.signalSaved = false;
    workbench().settings.numberDecoded = false;
    workbench().settings.saveMode = 1;
    // Mode 1 writes nothing and still reports success, so a false return means a failed save and
    // not a skipped one.
    EXPECT_TRUE(autoSave(workbench().sampleArray, workbench().settings, workbench().receiver));
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(workbench().settings.signalSaved);

    // Mode 4 numbers the files: two calls give "c.1" and "c.2", and the generated name is stored
    // as save name and current name.
    workbench().settings.saveMode = 4;
    EXPECT_TRUE(autoSave(workbench().sampleArray, workbench().settings, workbench().receiver));
    EXPECT_TRUE(autoSave(workbench().sampleArray, workbench().settings, workbench().receiver));
    EXPECT_EQ(entries(), (std::vector<std::string>{"c.1", "c.2"}));
    EXPECT_EQ(workbench().settings.saveFileName, "c.2");
    EXPECT_EQ(workbench().settings.currentFileName, "c.2");
    EXPECT_EQ(workbench().settings.renameNewName, "c.2") << "without a decoded number the new name is the current one";

    // Mode 2 saves under the name as given. The second call replaces the first file, and the
    // number stays at the 2 reached in mode 4.
    workbench().settings.saveMode = 2;
    workbench().settings.saveFileName = "same.sig";
    EXPECT_TRUE(autoSave(workbench().sampleArray, workbench().settings, workbench().receiver));
    EXPECT_TRUE(autoSave(workbench().sampleArray, workbench().settings, workbench().receiver));
    EXPECT_EQ(workbench().settings.autoSaveNumber, 2);
    EXPECT_EQ(entries(), (std::vector<std::string>{"c.1", "c.2", "same.sig"}));
}

// Fills a result row by hand, so the name building is tested without any decoding.
TEST_F(SignalFiles, NewNameReadsTheDecodedNumberLastDigitFirst) {
    workbench().settings.renameBaseName = "c";
    workbench().settings.currentFileName = "c.1";
    workbench().settings.numberDecoded = true;
    auto& row = workbench().receiver.construction[1].result;
    // Read from element 7 down to element 1: 1, 2, 3, 4, then 10 as "0", 11 as "S" and 0 as "-",
    // which gives "12340S-". Element 0, here 3, does not enter the name.
    const std::uint8_t digits[8] = {3, 0, 11, 10, 4, 3, 2, 1}; // elements 0..7
    std::copy(std::begin(digits), std::end(digits), row.begin());
    buildNewName(workbench().settings, workbench().receiver);
    // The base name, the number, and the extension taken from the current name "c.1".
    EXPECT_EQ(workbench().settings.renameNewName, "c12340S-.1");

    workbench().settings.renameBaseName = "";
    // A current name without a dot has no extension to take, so all of it goes behind the new dot.
    workbench().settings.currentFileName = "plain";
    buildNewName(workbench().settings, workbench().receiver);
    EXPECT_EQ(workbench().settings.renameNewName, "12340S-.plain");

    // Without a decoded number the result row is ignored, although it is still filled, and the
    // current name is proposed unchanged.
    workbench().settings.numberDecoded = false;
    buildNewName(workbench().settings, workbench().receiver);
    EXPECT_EQ(workbench().settings.renameNewName, "plain");
}

TEST_F(SignalFiles, AutoRenameOnlyWithADecodedNumberOfASavedSignal) {
    struct Case {
        std::int16_t renameMode;
        bool numberDecoded, signalSaved, renamed;
    };
    // The first row meets all three conditions; each of the others breaks exactly one, so every
    // condition is shown to matter by itself.
    const Case cases[] = {
        {2, true, true, true},
        {1, true, true, false},
        {2, false, true, false},
        {2, true, false, false},
    };
    for (const Case& c : cases) {
        // The first case moves this file away, so source and target are put back to the same start
        // for each case.
        writeBytes("prev.sig", {1});
        std::filesystem::remove("new.sig");
        workbench().settings.currentFileName = "prev.sig";
        workbench().settings.renameNewName = "new.sig";
        workbench().settings.renameMode = c.renameMode;
        workbench().settings.numberDecoded = c.numberDecoded;
        workbench().settings.signalSaved = c.signalSaved;
        // Doing nothing also counts as success, so the files have to show whether a rename took
        // place.
        EXPECT_TRUE(autoRename(workbench().settings));
        EXPECT_EQ(exists("new.sig"), c.renamed);
        // Exactly one of the two names may exist: a rename moves the file and leaves no copy.
        EXPECT_NE(exists("prev.sig"), c.renamed);
    }
}

// The automatic sequence of a simulated answer: numbered save, processing, rename to the
// decoded number.
TEST_F(SignalFiles, SimulatedAnswerEndsUnderItsDecodedNumber) {
    // Lets the receiver update the proposed name when a number is decoded; it changes from "c.1"
    // to "c2369168.1" during the run below.
    connectFileNaming(workbench().receiver);
    workbench().settings.deviationMask = 0;
    // The flags are derived from the mask, so this has to follow the change of the mask.
    deriveDeviationFlags(workbench().settings);
    workbench().settings.saveMode = 4;
    // A fixed seed makes the synthesized answer, and so the decoded number, repeatable.
    workbench().synthesizer.random.seed(1);
    workbench().synthesizer.synthesizeAnswer(workbench().sampleArray);
    ASSERT_TRUE(autoSave(workbench().sampleArray, workbench().settings, workbench().receiver));
    EXPECT_EQ(workbench().settings.renameNewName, "c.1");
    // Showing the view carries the array's header into the settings, so it comes before the
    // processing run.
    ASSERT_TRUE(showSignalViewHeadless(workbench().sampleArray, workbench().settings));
    workbench().receiver.serialRun(workbench().sampleArray);
    EXPECT_EQ(workbench().receiver.readNumber(1), "2369168");
    EXPECT_EQ(workbench().settings.renameNewName, "c2369168.1");
    ASSERT_TRUE(autoRename(workbench().settings));
    // A single entry shows that the numbered file was moved, not copied, and that no temporary
    // file remains.
    EXPECT_EQ(entries(), std::vector<std::string>{"c2369168.1"});
    EXPECT_EQ(readBytes("c2369168.1").size(), 13804u);
}

// Load with a ".wav" name goes through the comparator; a refused audio file is refused as a
// bad signal file is: one beep, the signal and every flag as they were.
TEST_F(SignalFiles, RefusedAudioLoadKeepsTheSignalAndEveryFlag) {
    // A valid recording of 800 frames, from which the damaged files below are cut or altered.
    testing::writeMono("tone.wav", 8000, testing::sineWave(700.0, 8000, 800));
    const std::vector<std::uint8_t> tone = readBytes("tone.wav");
    writeBytes("text.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'l', 'i', 'n', 'e', '\n'});
    writeBytes("empty.wav", {});
    writeBytes("silence.wav", std::vector<std::uint8_t>(tone.begin(), tone.begin() + 44)); // header, no frame
    writeBytes("torn.WAV", std::vector<std::uint8_t>(tone.begin(), tone.begin() + 30));    // header cut short
    std::vector<std::uint8_t> odd = tone;
    // The format tag is stored low byte first, so 1234h is written as 34 12.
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
    // The last two rows use the intact recording: there the target rate in the settings is at
    // fault, not the file.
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
        workbench().settings.loadFileName = c.name;
        workbench().settings.sampleRate = c.sampleRate;
        expectRefusedUntouched([] { return loadSignal(workbench().sampleArray, workbench().settings); });
        EXPECT_EQ(lastFileOutcome().fault, c.fault);
        // rfind with position 0 matches only at the start, so this is a prefix test. Texts that
        // end in an open bracket leave the detail behind it unchecked.
        EXPECT_EQ(describeFileOutcome(lastFileOutcome()).rfind(c.text, 0), 0u)
            << describeFileOutcome(lastFileOutcome());
    }
}

// After a ".WAV" load everything goes on as after a signal file: the view takes the header, a
// run decodes the number, and the file is renamed after it.
TEST_F(SignalFiles, LoadedWavIsShownProcessedAndRenamedLikeASignalFile) {
    connectFileNaming(workbench().receiver);
    workbench().settings.deviationMask = 0;
    deriveDeviationFlags(workbench().settings);
    workbench().synthesizer.random.seed(1);
    workbench().synthesizer.synthesizeAnswer(workbench().sampleArray);
    // A copy, because the array itself is cleared and refilled from the audio file.
    const SampleArray answer = workbench().sampleArray;
    ASSERT_TRUE(exportAudio(answer.bytes, workbench().settings.activeBitMask, "ANSWER.WAV"));

    workbench().sampleArray.clear();
    // A wrong count on purpose: the load must not depend on it, and the view must replace it with
    // 13800.
    workbench().settings.sampleCount = 50; // whatever the previous signal left
    workbench().settings.loadFileName = "ANSWER.WAV";
    ASSERT_TRUE(loadSignal(workbench().sampleArray, workbench().settings)) << describeFileOutcome(lastFileOutcome());
    EXPECT_TRUE(workbench().settings.signalLoaded);
    EXPECT_FALSE(workbench().settings.signalSaved);
    EXPECT_EQ(workbench().settings.currentFileName, "ANSWER.WAV");
    ASSERT_EQ(workbench().sampleArray.count(), 13800);
    EXPECT_EQ(workbench().sampleArray.rate(), 15000);
    // Compares the bit each sample stands for, not the byte, since the audio file carries the
    // active bit and the comparator writes its own sample values.
    for (std::size_t k = 1; k <= 13800; ++k)
        ASSERT_EQ(sampleIsOne(workbench().sampleArray.sample(k), workbench().settings.activeBitMask),
                  sampleIsOne(answer.sample(k), workbench().settings.activeBitMask))
            << k;

    ASSERT_TRUE(showSignalViewHeadless(workbench().sampleArray, workbench().settings));
    EXPECT_EQ(workbench().settings.sampleCount, 13800);
    EXPECT_EQ(workbench().settings.windowCount, 92);
    workbench().receiver.serialRun(workbench().sampleArray);
    EXPECT_EQ(workbench().receiver.readNumber(1), "2369168");
    EXPECT_EQ(workbench().receiver.readCategory(1), "3");
    // The extension comes from the loaded name, with its capitals.
    EXPECT_EQ(workbench().settings.renameNewName, "c2369168.WAV");
    // Renamed directly, because autoRename passes over a signal that is not marked as saved, and a
    // loaded one is not.
    ASSERT_TRUE(renameSignal(workbench().settings));
    EXPECT_EQ(entries(), std::vector<std::string>{"c2369168.WAV"});
}

// Save writes a signal file whatever the name; one saved under a ".wav" name loads back as the
// signal it is, not refused as "not audio".
TEST_F(SignalFiles, SignalFileUnderAWavNameLoadsAsASignal) {
    // The file will begin with 32 00, the count of 50, and not with a container's mark; this is
    // what lets the load recognise it despite its name.
    const SampleArray saved = workbench().sampleArray;
    workbench().settings.saveFileName = "kept.WAV";
    ASSERT_TRUE(saveSignal(workbench().sampleArray, workbench().settings));
    workbench().sampleArray.clear();
    workbench().settings.loadFileName = "kept.WAV";
    ASSERT_TRUE(loadSignal(workbench().sampleArray, workbench().settings)) << describeFileOutcome(lastFileOutcome());
    ASSERT_EQ(workbench().sampleArray.count(), 50);
    // Only the 50 counted samples are compared. Samples 51 to 60 of the fixture are not in the
    // file, so the full blocks would differ.
    for (std::size_t k = 1; k <= 50; ++k) ASSERT_EQ(workbench().sampleArray.sample(k), saved.sample(k)) << k;
    EXPECT_TRUE(workbench().settings.signalLoaded);
}

// Load knows audio by its content, whatever the name: a recording in FLAC, Ogg, AIFF or WAV
// comes through the comparator at the current rate, as import-wav makes it, from a file or from
// bytes already read.
TEST_F(SignalFiles, LoadTakesAudioByItsContentUnderAnyName) {
    const std::vector<bool> pattern = testing::bitPattern(3000);
    struct Case {
        const char* name;
        int format;
        bool lossless;
    };
    // None of the names fits its content, so a load that went by the extension would fail here.
    const Case cases[] = {
        {"answer.d_1", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {"answer", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, true},
        {"answer.sig", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"answer.ogg.sig", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Recorded at 15000 Hz, the same as the current rate, so one frame gives one sample and
        // the bits can be compared one to one.
        testing::writeAudio(c.name, c.format, 15000, 1, testing::squareWave(pattern, 0.5f));
        // Both ways of loading must end in the same state; with bytes, the load name still
        // supplies the current file name.
        for (const bool fromBytes : {false, true}) {
            workbench().sampleArray.clear();
            workbench().settings.loadFileName = c.name;
            const std::vector<std::uint8_t> bytes = readBytes(c.name);
            ASSERT_TRUE(fromBytes ? loadSignalBytes(workbench().sampleArray, workbench().settings, bytes)
                                  : loadSignal(workbench().sampleArray, workbench().settings))
                << describeFileOutcome(lastFileOutcome());
            EXPECT_TRUE(lastLoadDetails().audio);
            EXPECT_EQ(workbench().settings.currentFileName, c.name);
            EXPECT_EQ(workbench().sampleArray.rate(), 15000);
            const std::size_t count = workbench().sampleArray.count();
            if (!c.lossless) {
                // A lossy codec keeps the length, not every bit.
                EXPECT_NEAR(static_cast<double>(count), static_cast<double>(pattern.size()), 2048.0);
                continue;
            }
            ASSERT_EQ(count, pattern.size());
            // The comparator writes 255 for a one. Samples count from 1 and the pattern from 0,
            // hence k - 1.
            for (std::size_t k = 1; k <= count; ++k)
                ASSERT_EQ(workbench().sampleArray.sample(k) == 255, pattern[k - 1]) << k;
        }
    }
}

// What is no audio taken is a signal file, or refused with the reason that says most: MPEG
// marks and FF FF (a count of 65535) are no signal file, a signal file whose header happens to
// spell a container's mark still is one, AU is audio, ID3-tagged frames that are no audio are
// refused as such.
TEST_F(SignalFiles, LoadReadsWhatIsNoTakenAudioAsASignalFileOrRefusesIt) {
    // The samples are all present, so as a signal file it is complete and its header is the one
    // thing that resembles audio.
    std::vector<std::uint8_t> riff = signalImage(0x4952, 0x4646, 0x4952); // "RIFF": 18770 samples at 17990 Hz
    writeBytes("riff.sig", riff);
    writeBytes("ffff.sig", signalImage(0xFFFF, 15000, 100));
    writeBytes("ffff.wav", signalImage(0xFFFF, 15000, 100));
    // A ten-byte ID3 header with a tag size of 0, followed by four bytes like an MPEG frame header
    // and then zeros, so there is a mark but no playable audio.
    std::vector<std::uint8_t> tagged{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    tagged.insert(tagged.end(), {0xFF, 0xFB, 0x90, 0x64});
    tagged.resize(600, 0);
    writeBytes("tagged.mp3", tagged);
    testing::writeAudio("sun.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 8000, 1, std::vector<float>(800, 0.25f));
    writeBytes("text.sig", {'h', 'e', 'l', 'l', 'o', '\n'});

    workbench().settings.loadFileName = "riff.sig";
    ASSERT_TRUE(loadSignal(workbench().sampleArray, workbench().settings)) << describeFileOutcome(lastFileOutcome());
    EXPECT_FALSE(lastLoadDetails().audio);
    EXPECT_EQ(workbench().sampleArray.count(), 0x4952);
    EXPECT_EQ(workbench().sampleArray.rate(), 0x4646);
    // Its header spells Matroska's mark, which FFmpeg reads: still a signal file.
    writeBytes("ebml.sig", signalImage(0x451A, 0xA3DF, 0x451A));
    workbench().settings.loadFileName = "ebml.sig";
    ASSERT_TRUE(loadSignal(workbench().sampleArray, workbench().settings)) << describeFileOutcome(lastFileOutcome());
    EXPECT_FALSE(lastLoadDetails().audio);
    EXPECT_EQ(workbench().sampleArray.count(), 0x451A);
    workbench().settings.loadFileName = "sun.au";
    ASSERT_TRUE(loadSignal(workbench().sampleArray, workbench().settings)) << describeFileOutcome(lastFileOutcome());
    EXPECT_TRUE(lastLoadDetails().audio);

    struct Case {
        const char* name;
        FileFault fault;
        const char* text;
    };
    // The two "ffff" files have the same bytes. The expected reason for the tagged file depends on
    // the build: with FFmpeg it is tried as audio and found damaged, without it the tag alone is
    // named. In "text.sig" the letters "he" read as 6568h = 25960 samples, plus 4 header bytes
    // makes 25964.
    const Case cases[] = {
        {"ffff.sig", FileFault::countTooLarge,
         "count above 49997 (65535); if it is MPEG audio (MP3, ...): that is not read as a line recording"},
        {"ffff.wav", FileFault::countTooLarge, "count above 49997 (65535)"},
        ffmpegBuiltIn() ? Case{"tagged.mp3", FileFault::badAudio, "unsupported or damaged audio ("}
                        : Case{"tagged.mp3", FileFault::notAudio,
                               "not audio (audio behind an ID3 tag (MP3, ...) is not read as a line recording)"},
        {"text.sig", FileFault::shorterThanHeader, "shorter than its header (25964 bytes needed, 6 present)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workbench().settings.loadFileName = c.name;
        expectRefusedUntouched([] { return loadSignal(workbench().sampleArray, workbench().settings); });
        EXPECT_EQ(lastFileOutcome().fault, c.fault);
        EXPECT_EQ(describeFileOutcome(lastFileOutcome()).rfind(c.text, 0), 0u)
            << describeFileOutcome(lastFileOutcome());
        const std::vector<std::uint8_t> bytes = readBytes(c.name);
        // The same content once more from memory; it must be refused for the same reason and sound
        // its own single beep.
        expectRefusedUntouched([&] { return loadSignalBytes(workbench().sampleArray, workbench().settings, bytes); });
        EXPECT_EQ(lastFileOutcome().fault, c.fault) << "from bytes as from the file";
    }
}

} // namespace
} // namespace kalvar
