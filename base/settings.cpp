#include "base/settings.h"

#include <algorithm>
#include <cmath>

namespace kalvar {

void resetSettings(Settings& s) { s = Settings{}; }

namespace {

// Relies on the default rounding mode, in which 2.5 becomes 2 and 3.5 becomes 4.
long double roundHalfEven(long double v) { return std::nearbyint(v); }

std::uint16_t clampToUint16(long double v) {
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(v >= 0.0L)) return 0;
    if (v > 65535.0L) return 65535;
    return static_cast<std::uint16_t>(v);
}

} // namespace

std::int64_t roundedPowerOfTwo(long double exponent) {
    // The exponential can land slightly beside a whole number; rounding makes an exponent of 3
    // give exactly 8.
    return static_cast<std::int64_t>(roundHalfEven(std::exp(exponent * std::log(2.0L))));
}

void updateDerivedValues(Settings& s) {
    if (s.signalInterval < static_cast<double>(s.estimateInterval)) {
        s.estimateInterval = static_cast<float>(s.signalInterval);
    }
    const long double length =
        roundHalfEven(static_cast<long double>(s.sampleRate) * static_cast<long double>(s.estimateInterval));
    // The minimum of 1 protects the division below. At 8000 Hz and 0.01 s a window has 80 samples,
    // so 1000 samples give 12 whole windows.
    s.windowLength = std::max<std::uint16_t>(1, clampToUint16(length));
    s.windowCount = static_cast<std::uint16_t>(s.sampleCount / s.windowLength);
}

void deriveRecordValues(int mode, Settings& s) {
    // The derivation keeps within 50000; the sample array holds kMaxSamples, so whoever
    // writes or sizes the array cuts a count of 49998..50000 to kMaxSamples (usableSampleCount).
    constexpr std::uint32_t kRateCap = 30000;
    constexpr std::uint32_t kCountCap = 50000;
    std::uint32_t rate = std::min<std::uint32_t>(s.sampleRate, kRateCap);
    std::uint32_t count = std::min<std::uint32_t>(s.sampleCount, kCountCap);
    const long double interval = s.signalInterval;

    auto roundedCount = [&](long double v) -> std::uint32_t {
        if (!(v >= 0.0L)) return 0;
        if (v > 4.0e9L) return 4000000000u;
        return static_cast<std::uint32_t>(roundHalfEven(v));
    };
    if (interval > 0.0L) {
        if (mode == kKeepFrequency) {
            count = roundedCount(rate * interval);
            if (count > kCountCap) {
                count = kCountCap;
                rate = roundedCount(count / interval);
            }
        } else if (mode == kKeepPoints) {
            rate = roundedCount(count / interval);
            if (rate > kRateCap) {
                rate = kRateCap;
                count = roundedCount(rate * interval);
            }
        }
    }
    s.sampleRate = static_cast<std::uint16_t>(std::min<std::uint32_t>(rate, 65535));
    s.sampleCount = static_cast<std::uint16_t>(std::min<std::uint32_t>(count, 65535));

    if (s.sampleRate > 0) {
        s.samplingPeriodUs = static_cast<float>(1.0L / s.sampleRate * 1000000.0L);
    }
    const long double ticks = roundHalfEven(static_cast<long double>(s.recordDelayCount) * s.recordDelay);
    s.delayTicks = ticks > 2147483647.0L ? 2147483647 : (ticks < 0 ? 0 : static_cast<std::int32_t>(ticks));
    s.ticksPerSecond = s.recordWait;
    s.activeBitMask = static_cast<std::uint16_t>(roundedPowerOfTwo(std::min<int>(s.activeBit, 15)));
    s.syncBitMask = static_cast<std::uint16_t>(roundedPowerOfTwo(std::min<int>(s.syncBit, 15)));
    if (s.syncLevel == kSyncHigh) {
        s.syncExpected = s.syncBitMask;
    } else if (s.syncLevel == kSyncLow) {
        s.syncExpected = 0;
    }
}

// Each strip position builds on the one before: an amplitude of 50 gives 150, 280 and 428.
void computeStripLayout(Settings& s) {
    const int a = s.plotAmplitude;
    s.stripY[1] = static_cast<std::int16_t>(2 * a + 50);
    s.stripY[2] = static_cast<std::int16_t>(s.stripY[1] + 2 * a + 30);
    s.stripY[3] = static_cast<std::int16_t>(s.stripY[2] + 2 * a + 48);
}

void deriveSingleFlags(Settings& s) {
    for (int k = 1; k <= 12; ++k) {
        if (s.singleCombinationMask == (1 << (k - 1))) {
            s.singleCombination = static_cast<std::uint8_t>(k);
            break;
        }
    }
    s.showSines = (s.singleDisplayMask & kShowSines) && (s.singleDisplayMask & kShowSum);
    s.showSum = (s.singleDisplayMask & kShowSum) != 0;
    s.showPulse = (s.singleDisplayMask & kShowPulse) != 0;
}

void deriveProcessFlags(Settings& s) {
    if (s.startupMode == kStartupManual) s.startupAuto = false;
    else if (s.startupMode == kStartupAuto) s.startupAuto = true;
    if (s.performMode == kPerformAuto) s.performByStep = false;
    else if (s.performMode == kPerformByStep) s.performByStep = true;
    std::uint8_t level = 0;
    if (s.showProcessMask & kShowEstimate) level = 1;
    if (s.showProcessMask & kShowPreparingArray) level = 2;
    if (s.showProcessMask & kShowInitialArray) level = 3;
    s.showProcessLevel = level;
    s.showFrequencyDiagram = (s.showProcessMask & kShowFrequencyDiagram) != 0;
    s.showIntervalTrace = (s.showProcessMask & kShowInterval) != 0;
}

void deriveDeviationFlags(Settings& s) {
    const int m = s.deviationMask;
    s.devFrequencyOn = m & kDeviateFrequency;
    s.devAmplitudeOn = m & kDeviateAmplitude;
    s.devPhaseOn = m & kDeviatePhase;
    s.devThresholdOn = m & kDeviateThreshold;
    s.devIntervalOn = m & kDeviateInterval;
    s.devNoiseOn = m & kDeviateNoise;
    s.devDistortionOn = m & kDeviateDistortion;
    s.deviationRandom = (s.deviationKind == kDeviationsRandom);
}

void deriveEstimateFlags(Settings& s) {
    s.algorithm1On = (s.estimateBasis & kBasisSine) != 0;
    s.algorithm2On = (s.estimateBasis & kBasisSquare) != 0;
    s.zeroSampleIsMinusOne = (s.estimateSignalLevels == kLevelsMinusOnePlusOne);
}

void deriveSoundFlag(Settings& s) { s.soundOn = (s.soundChoice & kSoundOn) != 0; }

void deriveAllValues(Settings& s) {
    deriveSingleFlags(s);
    deriveProcessFlags(s);
    deriveDeviationFlags(s);
    deriveEstimateFlags(s);
    deriveSoundFlag(s);
    deriveSyncMode(s);
    // Must come before updateDerivedValues, which computes the windows from the sampleRate and
    // sampleCount that this call may change.
    deriveRecordValues(s.activeParameter, s);
    updateDerivedValues(s);
}

void deriveSyncMode(Settings& s) {
    if (s.syncMode == kSyncSingle) s.recordRepeat = 0;
    else if (s.syncMode == kSyncSerial) s.recordRepeat = 1;
}

} // namespace kalvar
