// The settings record: every parameter with its built-in default, the
// values derived from them, and the state flags that several subsystems share.
// Nothing is persisted: every start begins from these defaults.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kalvar {

// Largest number of samples the sample array holds (50001 bytes: 4 header bytes + samples).
inline constexpr std::uint16_t kMaxSamples = 49997;

// Highest usable entry of answerCombinations.
inline constexpr int kMaxAnswerCombinations = 30;

// The codes of the radio groups as the record stores them: each is the bit of its item in the
// group's mask (item 1 is 1, item 2 is 2, item 3 is 4), held in the field's integer type so that
// "--set FIELD=VALUE" and every stored value stay the same numbers.
enum SaveMode : std::int16_t { kSaveManual = 1, kSaveAuto = 2, kSaveAutoNumbered = 4 };
enum RenameMode : std::int16_t { kRenameManual = 1, kRenameAuto = 2 };
// Whose decoded number an automatic rename name carries.
enum RenameSource : std::uint16_t { kRenameByAlgorithm1 = 1, kRenameByAlgorithm2 = 2 };
// Which of the sampling rate and the sample count stays when the interval settles the other.
enum ActiveParameter : std::int16_t { kKeepFrequency = 1, kKeepPoints = 2 };
enum DeviationKind : std::int16_t { kDeviationsDefined = 1, kDeviationsRandom = 2 };
enum SyncMode : std::int16_t { kSyncSingle = 1, kSyncSerial = 2 };
enum SyncLevel : std::int16_t { kSyncHigh = 1, kSyncLow = 2 };
// How a tone's sine and cosine sums make one value: their sum, or the larger one.
enum ResultForm : std::int16_t { kFormSinPlusCos = 1, kFormMaxSinCos = 2 };
// The value of a sample whose active bit is clear: -1 or 0.
enum SignalLevels : std::int16_t { kLevelsMinusOnePlusOne = 1, kLevelsZeroOne = 2 };
enum Discretization : std::int16_t { kDiscretizationReal = 1, kDiscretizationRegular = 2 };
// The estimation reads the discretization as bits: both would sample the real and the regular way.
inline constexpr std::int16_t kDiscretizationBits = kDiscretizationReal | kDiscretizationRegular;
// Where the arrays before and after "S" differ: "c1 & c2 = ?" leaves the element unknown,
// "[N]S + S[8-N]" takes the after-S array below constructSplit and the before-S array above.
enum MergeLogic : std::int16_t { kMergeUnknown = 1, kMergeSplit = 2 };
enum StartupMode : std::int16_t { kStartupManual = 1, kStartupAuto = 2 };
enum PerformMode : std::int16_t { kPerformAuto = 1, kPerformByStep = 2 };

// The bits of the check-box groups' masks, item by item.
enum SingleDisplayBit : std::int16_t { kShowSines = 1, kShowSum = 2, kShowPulse = 4 };
enum DeviationBit : std::int16_t {
    kDeviateFrequency = 1,
    kDeviateAmplitude = 2,
    kDeviatePhase = 4,
    kDeviateThreshold = 8,
    kDeviateInterval = 16,
    kDeviateNoise = 32,
    kDeviateDistortion = 64,
};
enum EstimateBasisBit : std::int16_t { kBasisSine = 1, kBasisSquare = 2 };
enum ArrayPlaceBit : std::int16_t { kPlaceStart = 1, kPlaceBeforeS1 = 2, kPlaceBeforeS2 = 4, kPlaceAfterS1 = 8 };
enum ShowProcessBit : std::int16_t {
    kShowEstimate = 1,
    kShowInterval = 2,
    kShowFrequencyDiagram = 4,
    kShowPreparingArray = 8,
    kShowInitialArray = 16,
};
enum InterpolationBit : std::int16_t { kInterpolationOn = 1 };
enum SoundBit : std::int16_t { kSoundOn = 1 };

// Whether the answer synthesis writes samples: only when answerSimulationOn is kAnswerSimulationOn.
enum AnswerSimulation : std::int16_t { kAnswerSimulationOff = 0, kAnswerSimulationOn = 1 };

// What Processing Start processes (program state, not a dialog's).
enum SignalSource : std::uint8_t { kSourceNothing = 0, kSourceSingle = 1, kSourceSampleArray = 2 };

struct Settings {
    // --- File names and saving ---------------------------------------------------------
    std::int16_t saveMode = kSaveManual; // SaveMode
    std::uint16_t autoSaveNumber = 0;    // running number of kSaveAutoNumbered, 0..999
    std::string currentFileName = "c.___";
    std::string saveFileName = "c.___";
    std::string loadFileName = "4417093.d_1";
    std::string renameNewName = "c.___";
    std::string renameBaseName = "c";
    std::uint16_t renameResultSource = kRenameByAlgorithm1; // RenameSource
    std::int16_t renameMode = kRenameAuto;                  // RenameMode

    // --- Sampling ------------------------------------------------------------------------
    std::uint16_t sampleRate = 15000;
    std::uint16_t sampleCount = 13800;
    double signalInterval = 0.92;
    std::int16_t activeParameter = kKeepFrequency; // ActiveParameter
    std::uint8_t activeBit = 7;
    std::uint16_t activeBitMask = 128; // derived by deriveRecordValues

    // --- Simulation ----------------------------------------------------------------------
    float answerInterval = 0.04f;
    float answerBegin = 0.097f;
    std::string answerStructureText = "2,11,3,8,6,1,9,6,3,2,11,3,8,6,1,9,6,3";
    std::int16_t answerStartSample = 300;
    std::uint8_t answerCombinationCount = 14;
    std::array<std::uint8_t, 31> answerCombinations{0, 11, 3, 8, 6, 1, 9, 6, 3, 2, 11, 3, 3, 8, 6};
    std::int16_t answerSimulationOn = kAnswerSimulationOn; // AnswerSimulation
    float singleInterval = 0.04f;
    double singleIntervalLow = 0.0; // singleIntervalRange, inclusive
    double singleIntervalHigh = 5.0;
    std::int16_t singleCombinationMask = 1;
    std::uint8_t singleCombination = 1;
    std::int16_t singleDisplayMask = kShowSines | kShowSum; // SingleDisplayBit
    bool showSines = true;
    bool showSum = true;
    bool showPulse = false;
    float phase1Init = 0.0f;
    float phase2Init = 0.0f;
    std::uint8_t signalScale = 100;

    // --- Deviations ----------------------------------------------------------------------
    bool devFrequencyOn = false;
    bool devAmplitudeOn = false;
    bool devPhaseOn = true;
    bool devThresholdOn = false;
    bool devIntervalOn = false;
    bool devNoiseOn = false;
    bool devDistortionOn = false;
    std::int16_t deviationMask = kDeviatePhase; // DeviationBit
    bool deviationRandom = false;
    std::int16_t deviationKind = kDeviationsDefined; // DeviationKind
    float devFreq1 = 0.02f;
    float devFreq2 = 0.02f;
    float devA1A2Db = 6.0f;
    float devPhasePi = 2.0f;
    float devLevel = 0.1f;
    float devTime = 0.1f;
    float devSnrDb = 10.0f;
    float devH3H1Db = -30.0f;

    // --- Estimation ----------------------------------------------------------------------
    float estimateInterval = 0.01f;
    std::uint8_t estimateSamples = 1;
    float estimateBegin = 0.0f;
    std::int16_t estimateBasis = kBasisSine;                    // EstimateBasisBit
    std::int16_t estimateResultForm = kFormSinPlusCos;          // ResultForm
    std::int16_t estimateSignalLevels = kLevelsMinusOnePlusOne; // SignalLevels
    bool zeroSampleIsMinusOne = true;
    std::uint16_t windowOffset = 0;
    std::int16_t estimateDiscretization = kDiscretizationReal; // Discretization
    std::uint16_t windowLength = 150;                          // derived by updateDerivedValues
    std::uint16_t windowCount = 92;                            // derived by updateDerivedValues

    // --- Construction --------------------------------------------------------------------
    std::uint8_t constructFilter = 2;
    std::int16_t constructInterpolation = 0;                                         // InterpolationBit
    std::int16_t constructArrayPlace = kPlaceStart | kPlaceBeforeS2 | kPlaceAfterS1; // ArrayPlaceBit
    std::int16_t constructLogic = kMergeSplit;                                       // MergeLogic
    std::uint8_t constructN = 8;
    std::uint8_t constructSplit = 0;
    std::uint16_t constructSLimit = 2;

    // --- Processing options --------------------------------------------------------------
    std::int16_t startupMode = kStartupAuto; // StartupMode
    bool startupAuto = true;
    std::int16_t performMode = kPerformAuto; // PerformMode
    bool performByStep = false;
    std::int16_t showProcessMask = 31; // ShowProcessBit, every item
    std::uint8_t showProcessLevel = 3;
    bool showFrequencyDiagram = true;
    bool showIntervalTrace = true;
    // The receivers' switches (processing/receivers.h names each receiver's).
    bool algorithm1On = true;
    bool algorithm2On = false;
    bool algorithm3On = false;
    bool algorithm4On = false; // the sign fit; command line only, no screen shows it

    // --- Recording and screen saver ------------------------------------------------------
    double recordDelay = 0.3;
    std::uint16_t saverSeconds = 3;
    std::int16_t syncMode = kSyncSerial; // SyncMode
    std::int16_t syncLevel = kSyncHigh;  // SyncLevel
    std::int16_t portAddress = 0x0379;
    std::uint8_t syncBit = 5;
    std::uint16_t recordDelayCount = 10000;
    std::uint16_t recordWait = 18;
    std::int16_t recordTest = 0;
    std::uint8_t recordRepeat = 1;

    // derived by deriveRecordValues
    float samplingPeriodUs = 1000000.0f / 15000.0f;
    std::int32_t delayTicks = 3000;
    std::uint16_t ticksPerSecond = 18;
    std::uint16_t syncBitMask = 32;
    std::uint16_t syncExpected = 32;

    // --- Sound and display ---------------------------------------------------------------
    std::int16_t soundChoice = kSoundOn; // SoundBit
    bool soundOn = true;
    std::uint8_t plotAmplitude = 20;
    std::int16_t plotLeft = 10;
    std::array<std::int16_t, 4> stripY{0, 90, 160, 248}; // [1..3], computed at start-up

    // --- Shared state flags --------------------------------------------------------------
    bool signalSaved = false;
    bool signalLoaded = false;
    bool processingDone = false;
    bool numberDecoded = false;
    std::uint8_t signalSource = kSourceNothing; // SignalSource
    bool pulseViewShown = false;

    // --- Constant tables (element 0 holds the count) -------------------------------------
    std::array<std::uint16_t, 13> toneLowHz{12, 700, 700, 900, 700, 900, 1100, 700, 900, 1100, 1300, 1100, 1300};
    std::array<std::uint16_t, 13> toneHighHz{12, 900, 1100, 1100, 1300, 1300, 1300, 1500, 1500, 1500, 1500, 1700, 1700};
    std::array<std::uint16_t, 7> toneHz{6, 700, 900, 1100, 1300, 1500, 1700};

    // --- Line model (between the tones and the comparator; every default leaves it out) --
    bool lineBandLimit = false;          // band-pass the line between the two edges below
    std::uint16_t lineBandLowHz = 300;   // lower edge (Hz) of the band limit
    std::uint16_t lineBandHighHz = 3400; // upper edge (Hz) of the band limit
    std::int16_t lineCoding = 0;         // 0 linear, 1 G.711 mu-law, 2 G.711 A-law (LineCoding)
    float lineLevelDbm0 = -7.0f;         // level of one tone (amplitude 1) in dBm0
    float lineSkewMs = 0.0f;             // ms the upper tone starts after the lower (< 0: before)
    float lineGapMs = 0.0f;              // ms of pause between two combinations
    float lineDropoutsPerSecond = 0.0f;  // mean rate of interruptions of the line (per second)
    float lineDropoutMs = 10.0f;         // length of one interruption (ms)
    float lineDelayFraction = 0.0f;      // 0 <= f < 1: the tones lag the sampling instants by f samples
    std::int16_t lineCodec = 0;          // 0 none, 1 GSM 06.10, 2 Opus, 3 MP3, 4 AMR-NB (LineCodec)
    float lineCodecKbps = 0.0f;          // the codec's bit rate (kbit/s); 0 its own default
};

// Back to every built-in default (what a fresh start sees). Tests and the CLI use it.
void resetSettings(Settings& s);

// Shortens estimateInterval to the signal if needed, then windowLength and windowCount.
// windowLength is kept at least 1, so windowCount is always defined.
void updateDerivedValues(Settings& s);

// Settles sampleRate and sampleCount against signalInterval (kKeepFrequency keeps the rate,
// kKeepPoints the count) and computes the recording values and activeBitMask. The count may come out as
// 50000; writers of the sample array use usableSampleCount.
void deriveRecordValues(int mode, Settings& s);

// A sample count as far as the sample array can hold it: 49998..50000 (and more) become 49997.
inline std::uint16_t usableSampleCount(std::uint32_t count) {
    return static_cast<std::uint16_t>(count > kMaxSamples ? kMaxSamples : count);
}

// The start-up computation of stripY[1..3] from plotAmplitude.
void computeStripLayout(Settings& s);

// Derived switches recomputed from their dialog masks when a dialog is accepted.
void deriveSingleFlags(Settings& s);    // singleCombination, showSines/Sum/Pulse
void deriveProcessFlags(Settings& s);   // startupAuto, performByStep, showProcess*
void deriveDeviationFlags(Settings& s); // dev*On, deviationRandom
void deriveEstimateFlags(Settings& s);  // algorithm1On/2On, zeroSampleIsMinusOne
void deriveSoundFlag(Settings& s);      // soundOn
void deriveSyncMode(Settings& s);       // recordRepeat

// Every derived value from the fields they follow, in the order the dialogs and the start-up
// compute them: the dialogs' derived switches, then deriveRecordValues(activeParameter) and
// updateDerivedValues.
void deriveAllValues(Settings& s);

// 2 ^ exponent computed as exp(exponent * ln 2) in extended precision, rounded half to even.
std::int64_t roundedPowerOfTwo(long double exponent);

} // namespace kalvar
