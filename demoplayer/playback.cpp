#include "demoplayer/playback.h"

namespace demoplayer {

Playback::Playback(const KeyScript& script, const PlayerOptions& options) : script_(script), options_(options) {}

TickAction Playback::tick(bool bufferEmpty) {
    TickAction action;
    if (!running_ || !playing_) return action;
    if (startCount_ < options_.startDelay) {
        ++startCount_;
        return action;
    }
    ++paceCount_;
    if (paceCount_ <= options_.pace) return action;
    paceCount_ = 0;
    if (!bufferEmpty) return action; // this turn is lost

    if (scriptPos_ == kScriptEntries) {
        playing_ = false;
        action.tone = kEndTone;
        return action;
    }
    const std::uint16_t word = script_[scriptPos_];
    ++scriptPos_;
    if (word == 0) {
        playing_ = false;
        action.tone = kEndTone;
        return action;
    }
    if (options_.clickOn) action.tone = kClickTone;
    action.keyWord = word;
    return action;
}

KeyAction Playback::key(std::uint8_t scanCode) {
    KeyAction action;
    if (!playing_) return action;
    action.consumed = true;
    switch (scanCode) {
    case kScanEsc:
        playing_ = false;
        action.tone = kEndTone;
        break;
    case kScanSpace:
        if (running_) {
            running_ = false;
            action.tone = kPauseTone;
        }
        break;
    case kScanEnter:
        if (!running_) {
            running_ = true;
            action.tone = kResumeTone;
        }
        break;
    default:
        if ((scanCode & kScanReleaseBit) == 0) action.tone = kClickTone;
        break;
    }
    return action;
}

} // namespace demoplayer
