/*
 * Pulls bytes from a DecoderInput through two callbacks, lets libavformat split them into packets,
 * has libavcodec decode those of the first audio stream, and turns the result into interleaved
 * floats with libswresample. Opening already decodes a few packets, to judge whether the bytes are
 * audio at all; their samples wait in pending_ until read() copies them out, and read() decodes
 * more whenever that store runs dry. Decoding tells a fault by filling failure_; a false result
 * with failure_ empty means the end. An object may be read only after its open() returned an empty
 * string, since read() divides by the channel count set there.
 */
#include "storage/ffmpeg_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace kalvar {

namespace {

constexpr int kIoBufferBytes = 32768;

// FFmpeg talks on standard error about everything it meets (a damaged frame, a guessed
// duration): our messages say what matters, so it is kept quiet.
void quietOnce() {
    // The log level belongs to the whole process, not to one decoder, so it is set once however
    // many threads open audio together.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The first letter is made lower case so that the text fits after other words in a message. The
// cast to unsigned char keeps tolower defined for bytes above 127.
std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    std::string s = text;
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

// FFmpeg wants the end of the input as AVERROR_EOF, not as 0 bytes, so the two meanings of
// DecoderInput::read (0 for the end, negative for a failure) are translated here. A short count is
// passed on as it is.
int readPacket(void* opaque, std::uint8_t* into, int size) {
    const std::int64_t n = static_cast<DecoderInput*>(opaque)->read(into, static_cast<std::size_t>(size));
    if (n < 0) return AVERROR(EIO);
    if (n == 0) return AVERROR_EOF;
    return static_cast<int>(n);
}

std::int64_t seekInput(void* opaque, std::int64_t offset, int whence) {
    auto* input = static_cast<DecoderInput*>(opaque);
    // With AVSEEK_SIZE FFmpeg asks for the length and expects no move. AVSEEK_FORCE is only a
    // hint, taken off below so that the input sees a plain lseek whence.
    if ((whence & AVSEEK_SIZE) != 0) return input->size();
    return input->seek(offset, whence & ~AVSEEK_FORCE);
}

class FfmpegAudio final : public DecodedAudio {
public:
    // Also runs after an open() that stopped halfway, so each member may still be null. With
    // custom input, closing the format leaves io_ alone; it goes last, because the format reads
    // through it. The buffer is freed through io_->buffer, as FFmpeg may have replaced the one
    // first allocated.
    ~FfmpegAudio() override {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        swr_free(&resampler_);
        avcodec_free_context(&codec_);
        if (format_ != nullptr) avformat_close_input(&format_);
        if (io_ != nullptr) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    // Returns an empty string on success and the reason otherwise. An early return frees nothing
    // itself: what was made so far is in the members, and the destructor releases it.
    std::string open(DecoderInput& input) {
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
        if (buffer == nullptr) return "out of memory";
        const bool seekable = input.size() >= 0;
        io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, &input, &readPacket, nullptr,
                                 seekable ? &seekInput : nullptr);
        if (io_ == nullptr) {
            // The buffer has no owner until the I/O context exists, so this is the one failure
            // that must free it by hand.
            av_free(buffer);
            return "out of memory";
        }
        if (!seekable) io_->seekable = 0;
        format_ = avformat_alloc_context();
        if (format_ == nullptr) return "out of memory";
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // A pipe's audio is told as it comes: the streams are looked at for half a second of it,
        // not the default five.
        if (!seekable) format_->max_analyze_duration = AV_TIME_BASE / 2;
        if (const int e = avformat_open_input(&format_, nullptr, nullptr, nullptr); e < 0) {
            // avformat_open_input frees the context on failure.
            format_ = nullptr;
            return errorText(e);
        }
        if (const int e = avformat_find_stream_info(format_, nullptr); e < 0) return errorText(e);
        // Video, cover pictures and further audio tracks are passed over; decodeMore() later drops
        // their packets by comparing with stream_.
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                stream_ = static_cast<int>(i);
                break;
            }
        }
        if (stream_ < 0) return "no audio stream";
        const AVStream* stream = format_->streams[stream_];
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (decoder == nullptr) return std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id);
        codec_ = avcodec_alloc_context3(decoder);
        if (codec_ == nullptr) return "out of memory";
        if (const int e = avcodec_parameters_to_context(codec_, stream->codecpar); e < 0) return errorText(e);
        // One thread keeps the decoding in the caller's own thread.
        codec_->thread_count = 1;
        // Gives the decoder the unit of the packets' timestamps, which it cannot know by itself.
        codec_->pkt_timebase = stream->time_base;
        if (const int e = avcodec_open2(codec_, decoder, nullptr); e < 0) return errorText(e);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (packet_ == nullptr || frame_ == nullptr) return "out of memory";

        // The first packets: what yields no frame, or of which most are refused, is no audio
        // (bytes that happen to carry a codec's frame marks).
        if (!decodeMore()) return failure_.empty() ? "no frame could be decoded" : failure_;
        // Looks at up to 8 packets of the stream, or fewer if it ends sooner. Nothing is lost by
        // this, even on a pipe: the frames pile up in pending_ and are the first that read() hands
        // out.
        while (sent_ < kPacketsLooked && !ended_ && decodeMore()) {
        }
        if (!failure_.empty()) return failure_;
        // More than half must be refused: with 8 packets sent, 5 damaged give 10 > 8 and a
        // refusal, while 4 give 8 > 8, which is false, and the audio is taken.
        if (damaged_ * 2 > sent_) return "most of its frames could not be decoded";
        rate = static_cast<std::uint32_t>(frameRate_);
        channels = static_cast<std::uint32_t>(frameChannels_);
        if (rate == 0 || channels == 0) return "no sampling rate or no channel";
        // The stream's own duration is preferred to the container's. For an input that cannot
        // seek, `frames` stays unset. Example: 2500 ticks of 1/1000 s at 8000 Hz become 20000
        // frames.
        if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE && seekable) {
            frames = static_cast<std::uint64_t>(
                av_rescale_q(stream->duration, stream->time_base, AVRational{1, static_cast<int>(rate)}));
        } else if (format_->duration > 0 && seekable) {
            frames = static_cast<std::uint64_t>(av_rescale(format_->duration, rate, AV_TIME_BASE));
        }
        const char* container =
            format_->iformat->long_name != nullptr ? format_->iformat->long_name : format_->iformat->name;
        format = std::string(container) + ", " + (decoder->long_name != nullptr ? decoder->long_name : decoder->name);
        return {};
    }

    // Counts are in frames, indexes into the vectors in floats, hence the factor `channels`. With
    // 1152 stereo frames pending (2304 floats) and 2000 wanted, the first pass copies 1152, then
    // the store is refilled and 848 more follow.
    std::int64_t read(float* interleaved, std::size_t wanted) override {
        std::size_t done = 0;
        while (done < wanted) {
            if (at_ == pending_.size() / channels) {
                // Cleared only once everything in it was handed out, as decodeMore() appends and
                // at_ counts from the front.
                pending_.clear();
                at_ = 0;
                if (ended_ || !decodeMore()) break;
                continue;
            }
            const std::size_t n = std::min(wanted - done, pending_.size() / channels - at_);
            std::copy_n(pending_.data() + at_ * channels, n * channels, interleaved + done * channels);
            at_ += n;
            done += n;
        }
        // Frames copied before the fault are returned as a short count; -1 is for a call that has
        // nothing to give.
        if (done == 0 && !failure_.empty()) return -1;
        return static_cast<std::int64_t>(done);
    }

    const std::string& error() const override { return failure_; }

private:
    // Decodes the next frame that yields samples onto the end of pending_. False at the end or
    // on a fault.
    bool decodeMore() {
        for (;;) {
            // The decoder is emptied before it is fed: one packet may give several frames, and a
            // packet sent while frames are waiting could be turned away.
            const int got = avcodec_receive_frame(codec_, frame_);
            if (got == 0) {
                const bool taken = takeFrame();
                av_frame_unref(frame_);
                // takeFrame() answers false both for a fault and for a frame without samples;
                // failure_ tells them apart, and only the second goes on to the next frame.
                if (!failure_.empty()) return false;
                if (taken) return true;
                continue;
            }
            if (got == AVERROR_EOF) {
                ended_ = true;
                if (decoded_ == 0 && damaged_ > 0) failure_ = "no frame could be decoded";
                return false;
            }
            if (got != AVERROR(EAGAIN)) {
                ++damaged_;
                // Damaged data costs only this frame. Other errors stop the decoding.
                if (got == AVERROR_INVALIDDATA) continue;
                failure_ = errorText(got);
                return false;
            }
            // After the flush there is nothing more to feed, so a decoder still asking for input
            // is finished; without this the loop would flush for ever.
            if (flushed_) {
                ended_ = true;
                return false;
            }
            const int read = av_read_frame(format_, packet_);
            if (read < 0) {
                // A read error is a fault only when the input itself failed and no frame was
                // decoded. Otherwise it counts as the end, and what was decoded is kept.
                if (read != AVERROR_EOF && format_->pb->error < 0 && decoded_ == 0) {
                    failure_ = errorText(read);
                    return false;
                }
                // The end (or bytes that make no more packets): what the decoder holds comes out.
                avcodec_send_packet(codec_, nullptr);
                flushed_ = true;
                continue;
            }
            if (packet_->stream_index == stream_) {
                // A packet the decoder refuses is damaged: left out, the next ones go on.
                ++sent_;
                if (avcodec_send_packet(codec_, packet_) < 0) ++damaged_;
            }
            // Releases the packet's data, also for packets of other streams, before packet_ is
            // filled again.
            av_packet_unref(packet_);
        }
    }

    // The decoded frame as interleaved floats; false when it holds no sample.
    bool takeFrame() {
        const int frameChannels = frame_->ch_layout.nb_channels;
        if (frame_->nb_samples <= 0 || frameChannels <= 0 || frame_->sample_rate <= 0) return false;
        // Set up from the first decoded frame rather than from the container's header. Rate and
        // channel layout are the same on both sides, so only the sample format and the
        // interleaving change.
        if (resampler_ == nullptr) {
            frameRate_ = frame_->sample_rate;
            frameChannels_ = frameChannels;
            frameFormat_ = frame_->format;
            if (swr_alloc_set_opts2(&resampler_, &frame_->ch_layout, AV_SAMPLE_FMT_FLT, frameRate_, &frame_->ch_layout,
                                    static_cast<AVSampleFormat>(frameFormat_), frameRate_, 0, nullptr) < 0 ||
                swr_init(resampler_) < 0) {
                failure_ = "no sample conversion";
                return false;
            }
        } else if (frame_->sample_rate != frameRate_ || frameChannels != frameChannels_ ||
                   frame_->format != frameFormat_) {
            // A stream that changes its rate or channels midway: what came so far is the recording.
            ended_ = true;
            return false;
        }
        const std::size_t n = static_cast<std::size_t>(frame_->nb_samples);
        const std::size_t had = pending_.size();
        // Room is made for the whole frame first, then cut back to what the conversion really
        // gave. The output is packed, so a single plane pointer is enough.
        pending_.resize(had + n * static_cast<std::size_t>(frameChannels_));
        auto* out = reinterpret_cast<std::uint8_t*>(pending_.data() + had);
        const int converted = swr_convert(resampler_, &out, frame_->nb_samples,
                                          const_cast<const std::uint8_t**>(frame_->extended_data), frame_->nb_samples);
        if (converted < 0) {
            failure_ = errorText(converted);
            return false;
        }
        pending_.resize(had + static_cast<std::size_t>(converted) * static_cast<std::size_t>(frameChannels_));
        ++decoded_;
        return converted > 0;
    }

    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    int frameRate_ = 0;
    int frameChannels_ = 0;
    int frameFormat_ = -1;
    std::vector<float> pending_; // interleaved frames decoded and not yet handed out
    std::size_t at_ = 0;         // frames of pending_ handed out
    std::uint64_t decoded_ = 0;  // frames that gave samples
    std::uint64_t damaged_ = 0;  // packets (or frames) the decoder refused
    std::uint64_t sent_ = 0;     // packets of the stream handed to the decoder
    static constexpr std::uint64_t kPacketsLooked = 8;
    bool flushed_ = false;
    bool ended_ = false;
    std::string failure_;
};

} // namespace

bool ffmpegBuiltIn() { return true; }

// On a refusal the half-opened object is destroyed here, which releases all it had allocated.
DecoderOpening openDecodedAudio(DecoderInput& input) {
    quietOnce();
    auto audio = std::make_unique<FfmpegAudio>();
    if (std::string why = audio->open(input); !why.empty()) return {nullptr, std::move(why)};
    return {std::move(audio), {}};
}

} // namespace kalvar
