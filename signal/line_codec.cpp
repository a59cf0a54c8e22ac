#include "signal/line_codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <gsm.h>
#include <lame.h>
#include <mpg123.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opus.h>

#include "base/text_utils.h"
#include "signal/line_coding.h"
#include "signal/line_model.h"

namespace kalvar {

namespace {

constexpr std::uint32_t kCodecRate = 8000;
constexpr std::size_t kFrame = 160; // 20 ms at 8 kHz: the frame of GSM, AMR-NB and the Opus we use
constexpr double kDefaultKbps = 16.0;
constexpr double kAmrDefaultKbps = 12.2;
constexpr double kGsmKbps = 13.0;
constexpr double kOpusLowKbps = 6.0, kOpusHighKbps = 64.0;
// The bit rates of an MP3 at 8 kHz (MPEG 2.5 layer III), up to 64 kbit/s.
constexpr std::array<int, 8> kMp3Kbps{8, 16, 24, 32, 40, 48, 56, 64};
// The AMR-NB modes' bit rates, in the order of enum Mode (MR475 .. MR122).
constexpr std::array<double, 8> kAmrKbps{4.75, 5.15, 5.90, 6.70, 7.40, 7.95, 10.2, 12.2};
// An MP3 frame at 8 kHz holds 576 samples; the decoder's synthesis filter bank puts out each
// sample 528 + 1 samples after it went in, in every decoder of this layer.
constexpr std::size_t kMp3Frame = 576;
constexpr std::size_t kMp3DecoderDelay = 529;
constexpr std::size_t kAmrDelay = 40; // 5 ms at 8 kHz

std::size_t amrModeOf(double kbps) {
    std::size_t best = 0;
    for (std::size_t m = 1; m < kAmrKbps.size(); ++m) {
        if (std::fabs(kAmrKbps[m] - kbps) < std::fabs(kAmrKbps[best] - kbps)) best = m;
    }
    return best;
}

// Runs fixed frames of kFrame samples through `code` (one frame in, one decoded frame out), the
// input padded with silence so that `delay` + in.size() samples come out; returns the decoded
// samples from `delay` on, as many as went in.
std::string throughFrames(const std::vector<std::int16_t>& in, std::size_t delay,
                          const std::function<bool(const std::int16_t*, std::int16_t*)>& code,
                          std::vector<std::int16_t>& out) {
    const std::size_t frames = (in.size() + delay + kFrame - 1) / kFrame;
    std::vector<std::int16_t> padded(frames * kFrame, 0);
    std::copy(in.begin(), in.end(), padded.begin());
    std::vector<std::int16_t> decoded(frames * kFrame, 0);
    for (std::size_t f = 0; f < frames; ++f) {
        if (!code(padded.data() + f * kFrame, decoded.data() + f * kFrame)) return "a frame failed";
    }
    out.assign(decoded.begin() + static_cast<std::ptrdiff_t>(delay),
               decoded.begin() + static_cast<std::ptrdiff_t>(delay + in.size()));
    return {};
}

// GSM 06.10 full rate: 160 samples to 33 bytes and back; the decoded frame lines up with the one
// that went in. The encoder and the decoder each keep a state of their own: both use the same
// fields of libgsm's state (the long-term predictor's history among them), so one state for both
// would run that history twice per frame, as no pair of phones on a call does.
std::string throughGsm(const std::vector<std::int16_t>& in, std::vector<std::int16_t>& out) {
    const std::unique_ptr<gsm_state, void (*)(gsm)> encoder(gsm_create(), gsm_destroy);
    const std::unique_ptr<gsm_state, void (*)(gsm)> decoder(gsm_create(), gsm_destroy);
    if (!encoder || !decoder) return "the GSM coder could not be made";
    return throughFrames(
        in, 0,
        [&](const std::int16_t* frame, std::int16_t* back) {
            std::array<gsm_signal, kFrame> samples{};
            std::copy(frame, frame + kFrame, samples.begin());
            gsm_frame bytes{};
            gsm_encode(encoder.get(), samples.data(), bytes);
            return gsm_decode(decoder.get(), bytes, back) == 0;
        },
        out);
}

// AMR-NB at the mode nearest `kbps`, without discontinuous transmission: 20 ms frames in the
// storage format (a table of contents byte, then the bits) and back. The decoded samples trail
// the input by the encoder's look-ahead, 5 ms in every mode (tests/signal/line_codec_test.cpp
// finds it by cross-correlation).
std::string throughAmr(const std::vector<std::int16_t>& in, double kbps, std::vector<std::int16_t>& out) {
    const std::unique_ptr<void, void (*)(void*)> encoder(Encoder_Interface_init(0), Encoder_Interface_exit);
    const std::unique_ptr<void, void (*)(void*)> decoder(Decoder_Interface_init(), Decoder_Interface_exit);
    if (!encoder || !decoder) return "the AMR-NB coder could not be made";
    const auto mode = static_cast<Mode>(amrModeOf(kbps));
    return throughFrames(
        in, kAmrDelay,
        [&](const std::int16_t* frame, std::int16_t* back) {
            std::array<unsigned char, 64> bytes{};
            if (Encoder_Interface_Encode(encoder.get(), mode, frame, bytes.data(), 0) <= 0) return false;
            Decoder_Interface_Decode(decoder.get(), bytes.data(), back, 0);
            return true;
        },
        out);
}

// Opus for speech (its VoIP application) at 8 kHz and `kbps`, 20 ms frames; the decoded
// samples trail the input by the encoder's look-ahead.
std::string throughOpus(const std::vector<std::int16_t>& in, double kbps, std::vector<std::int16_t>& out) {
    int error = OPUS_OK;
    const std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> encoder(
        opus_encoder_create(kCodecRate, 1, OPUS_APPLICATION_VOIP, &error), opus_encoder_destroy);
    if (!encoder || error != OPUS_OK) return std::string("the Opus encoder: ") + opus_strerror(error);
    const std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder(opus_decoder_create(kCodecRate, 1, &error),
                                                                       opus_decoder_destroy);
    if (!decoder || error != OPUS_OK) return std::string("the Opus decoder: ") + opus_strerror(error);
    const auto bitsPerSecond = static_cast<opus_int32>(std::lround(kbps * 1000.0));
    if (opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitsPerSecond)) != OPUS_OK)
        return "Opus refuses " + numberText(kbps, "kbit/s");
    opus_int32 lookahead = 0;
    if (opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK || lookahead < 0)
        return "Opus gives no look-ahead";
    return throughFrames(
        in, static_cast<std::size_t>(lookahead),
        [&](const std::int16_t* frame, std::int16_t* back) {
            std::array<unsigned char, 1500> packet{};
            const opus_int32 bytes = opus_encode(encoder.get(), frame, static_cast<int>(kFrame), packet.data(),
                                                 static_cast<opus_int32>(packet.size()));
            if (bytes < 0) return false;
            return opus_decode(decoder.get(), packet.data(), bytes, back, static_cast<int>(kFrame), 0) ==
                   static_cast<int>(kFrame);
        },
        out);
}

// LAME sets up tables shared by all its encoders (the quantiser's powers among them) each time
// an encoder is initialised, so one encoder at a time runs, from its start to its end.
std::mutex& lameLock() {
    static std::mutex lock;
    return lock;
}

// mpg123 wants its library initialised once before the first decoder (a static's initialisation
// runs once, whichever thread comes first).
bool mpg123Ready() {
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

// Takes what the decoder has ready after the bytes fed so far.
std::string drainMpg123(mpg123_handle* mh, const unsigned char* bytes, std::size_t size,
                        std::vector<std::int16_t>& decoded) {
    std::array<std::int16_t, 4 * kMp3Frame> buffer{};
    bool feed = size > 0;
    for (;;) {
        std::size_t done = 0;
        const int result = mpg123_decode(mh, feed ? bytes : nullptr, feed ? size : 0,
                                         reinterpret_cast<unsigned char*>(buffer.data()), sizeof buffer, &done);
        feed = false;
        decoded.insert(decoded.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done / 2));
        if (result == MPG123_NEED_MORE || result == MPG123_DONE) return {};
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
            return std::string("the MP3 decoder: ") + mpg123_plain_strerror(result);
    }
}

// MP3 (MPEG 2.5 layer III, constant bit rate, mono) at 8 kHz and `kbps`: encoded by LAME a
// frame at a time and decoded by mpg123 as the bytes come. The decoded samples trail the input
// by LAME's encoder delay plus the decoder's; the input is padded with silence beyond both and a
// frame, so the flushed stream holds every sample.
std::string throughMp3(const std::vector<std::int16_t>& in, double kbps, std::vector<std::int16_t>& out) {
    if (!mpg123Ready()) return "the MP3 decoder's library could not be initialised";
    int error = MPG123_OK;
    const std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> mh(mpg123_new(nullptr, &error), mpg123_delete);
    if (!mh) return std::string("the MP3 decoder: ") + mpg123_plain_strerror(error);
    // Without the gapless mode the decoder leaves every sample where it falls; the delay is taken
    // off below.
    if (mpg123_param(mh.get(), MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0) != MPG123_OK ||
        mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0) != MPG123_OK ||
        mpg123_format_none(mh.get()) != MPG123_OK ||
        mpg123_format(mh.get(), kCodecRate, MPG123_MONO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_open_feed(mh.get()) != MPG123_OK)
        return std::string("the MP3 decoder: ") + mpg123_strerror(mh.get());

    const std::lock_guard<std::mutex> hold(lameLock());
    const std::unique_ptr<lame_global_flags, int (*)(lame_global_flags*)> lame(lame_init(), lame_close);
    if (!lame) return "the MP3 encoder could not be made";
    lame_set_num_channels(lame.get(), 1);
    lame_set_in_samplerate(lame.get(), static_cast<int>(kCodecRate));
    lame_set_out_samplerate(lame.get(), static_cast<int>(kCodecRate));
    lame_set_mode(lame.get(), MONO);
    lame_set_VBR(lame.get(), vbr_off);
    lame_set_brate(lame.get(), static_cast<int>(std::lround(kbps)));
    lame_set_bWriteVbrTag(lame.get(), 0);
    if (lame_init_params(lame.get()) < 0) return "LAME refuses MP3 at 8 kHz and " + numberText(kbps, "kbit/s");
    const int encoderDelay = lame_get_encoder_delay(lame.get());
    if (encoderDelay < 0) return "LAME gives no encoder delay";
    const std::size_t delay = static_cast<std::size_t>(encoderDelay) + kMp3DecoderDelay;

    std::vector<std::int16_t> padded(in);
    padded.resize(in.size() + delay + kMp3Frame, 0);
    std::vector<unsigned char> bytes(kMp3Frame * 5 / 4 + 7200);
    std::vector<std::int16_t> decoded;
    decoded.reserve(padded.size() + 2 * kMp3Frame);
    for (std::size_t at = 0; at < padded.size(); at += kMp3Frame) {
        const std::size_t n = std::min(kMp3Frame, padded.size() - at);
        const int made = lame_encode_buffer(lame.get(), padded.data() + at, padded.data() + at, static_cast<int>(n),
                                            bytes.data(), static_cast<int>(bytes.size()));
        if (made < 0) return "the MP3 encoder failed (" + std::to_string(made) + ")";
        if (std::string failed = drainMpg123(mh.get(), bytes.data(), static_cast<std::size_t>(made), decoded);
            !failed.empty())
            return failed;
    }
    const int flushed = lame_encode_flush(lame.get(), bytes.data(), static_cast<int>(bytes.size()));
    if (flushed < 0) return "the MP3 encoder failed (" + std::to_string(flushed) + ")";
    if (std::string failed = drainMpg123(mh.get(), bytes.data(), static_cast<std::size_t>(flushed), decoded);
        !failed.empty())
        return failed;
    if (decoded.size() < delay + in.size())
        return "the MP3 decoder gave " + std::to_string(decoded.size()) + " samples of " +
               std::to_string(delay + in.size());
    out.assign(decoded.begin() + static_cast<std::ptrdiff_t>(delay),
               decoded.begin() + static_cast<std::ptrdiff_t>(delay + in.size()));
    return {};
}

} // namespace

LineCodec lineCodecOf(const Settings& s) {
    switch (s.lineCodec) {
    case static_cast<std::int16_t>(LineCodec::gsm): return LineCodec::gsm;
    case static_cast<std::int16_t>(LineCodec::opus): return LineCodec::opus;
    case static_cast<std::int16_t>(LineCodec::mp3): return LineCodec::mp3;
    case static_cast<std::int16_t>(LineCodec::amrNb): return LineCodec::amrNb;
    default: return LineCodec::none;
    }
}

const char* lineCodecName(LineCodec codec) {
    switch (codec) {
    case LineCodec::gsm: return "GSM 06.10";
    case LineCodec::opus: return "Opus";
    case LineCodec::mp3: return "MP3";
    case LineCodec::amrNb: return "AMR-NB";
    case LineCodec::none: break;
    }
    return "no codec";
}

double lineCodecRate(LineCodec codec, double kbps) {
    switch (codec) {
    case LineCodec::gsm: return kGsmKbps;
    case LineCodec::opus:
    case LineCodec::mp3: return kbps == 0.0 ? kDefaultKbps : kbps;
    case LineCodec::amrNb: return kAmrKbps[amrModeOf(kbps == 0.0 ? kAmrDefaultKbps : kbps)];
    case LineCodec::none: break;
    }
    return 0.0;
}

std::string lineCodecRefusal(const Settings& s) {
    const LineCodec codec = lineCodecOf(s);
    if (codec == LineCodec::none) return {};
    const double kbps = s.lineCodecKbps;
    const std::string given = "lineCodecKbps " + numberText(kbps, "kbit/s") + ": ";
    if (!std::isfinite(kbps) || kbps < 0.0) return given + "expected 0 (the codec's own rate) or a bit rate";
    if (kbps != 0.0) {
        switch (codec) {
        case LineCodec::gsm:
            if (kbps != kGsmKbps) return given + "GSM 06.10 runs at 13 kbit/s only";
            break;
        case LineCodec::opus:
            if (kbps < kOpusLowKbps || kbps > kOpusHighKbps) return given + "Opus takes 6..64 kbit/s";
            break;
        case LineCodec::mp3:
            if (std::find(kMp3Kbps.begin(), kMp3Kbps.end(), kbps) == kMp3Kbps.end())
                return given + "MP3 at 8 kHz takes 8, 16, 24, 32, 40, 48, 56 or 64 kbit/s";
            break;
        case LineCodec::amrNb:
            if (kbps < kAmrKbps.front() || kbps > kAmrKbps.back())
                return given + "AMR-NB takes 4.75..12.2 kbit/s (the nearest of its modes)";
            break;
        case LineCodec::none: break;
        }
    }
    // The converter reaches 1/256 .. 256 times the rate.
    if (s.sampleRate < kCodecRate / 256 || s.sampleRate > kCodecRate * 256)
        return "lineCodec " + std::to_string(s.lineCodec) +
               " needs a sampling rate the converter brings to 8 kHz, not " + std::to_string(s.sampleRate) + " Hz";
    return {};
}

std::string applyLineCodec(std::span<double> line, std::uint32_t rate, LineCodec codec, double kbps) {
    if (codec == LineCodec::none || line.empty()) return {};
    // Silence after the line, so that the converter's filter has its tail and none of the line's
    // last samples fall off the end of the way back.
    std::vector<double> extended(line.begin(), line.end());
    extended.resize(line.size() + rate / 50 + 64, 0.0);
    std::vector<double> narrow;
    if (std::string failed = resampleLine(extended, rate, kCodecRate, true, narrow); !failed.empty()) return failed;
    std::vector<std::int16_t> in;
    in.reserve(narrow.size());
    for (const double v : narrow) in.push_back(toPcm16(v));

    std::vector<std::int16_t> out;
    const double at = lineCodecRate(codec, kbps);
    std::string failed;
    switch (codec) {
    case LineCodec::gsm: failed = throughGsm(in, out); break;
    case LineCodec::opus: failed = throughOpus(in, at, out); break;
    case LineCodec::mp3: failed = throughMp3(in, at, out); break;
    case LineCodec::amrNb: failed = throughAmr(in, at, out); break;
    case LineCodec::none: break;
    }
    if (!failed.empty()) return std::string(lineCodecName(codec)) + ": " + failed;

    narrow.assign(out.size(), 0.0);
    for (std::size_t k = 0; k < out.size(); ++k) narrow[k] = fromPcm16(out[k]);
    std::vector<double> back;
    if (failed = resampleLine(narrow, kCodecRate, rate, true, back); !failed.empty()) return failed;
    if (back.size() < line.size()) back.resize(line.size(), 0.0);
    std::copy(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(line.size()), line.begin());
    return {};
}

} // namespace kalvar
