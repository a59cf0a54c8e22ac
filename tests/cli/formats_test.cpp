// Every container and codec a recording comes in, made at test time: the same answer at the
// same time in each, from a file, redirected and through a pipe, by scan and by decode. What no
// tool on this machine can make is skipped with the reason.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../storage/audio_fixture.h"
#include "../storage/scratch_folder.h"
#include "program_run.h"
#include "storage/ffmpeg_audio.h"

#if KALVAR_TEST_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#endif

namespace kalvar {
namespace {

using testing::Finished;

constexpr int kRate = 16000;      // a rate every codec here takes
constexpr double kAnswerAt = 2.5; // seconds of silence before the answer
constexpr const char* kNumber = "Category 3  Number 2369168";

// The line's samples as floats.
std::vector<float> readMono(const std::string& name) {
    SF_INFO info{};
    SNDFILE* f = sf_open(name.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    return frames;
}

#if KALVAR_TEST_FFMPEG
// Writes mono samples with FFmpeg's own muxer and encoder (for what no program here makes):
// an empty text when done, else why not.
std::string writeWithFfmpeg(const std::string& path, const char* muxer, AVCodecID id, const std::vector<float>& line) {
    av_log_set_level(AV_LOG_QUIET); // the encoder's statistics
    const AVCodec* codec = avcodec_find_encoder(id);
    if (codec == nullptr) return std::string("no ") + avcodec_get_name(id) + " encoder";
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, muxer, path.c_str()) < 0) return std::string("no muxer ") + muxer;
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->sample_rate = kRate;
    av_channel_layout_default(&enc->ch_layout, 1);
    enc->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    enc->bit_rate = 64000;
    enc->time_base = AVRational{1, kRate};
    if ((out->oformat->flags & AVFMT_GLOBALHEADER) != 0) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    std::string why;
    AVStream* stream = avformat_new_stream(out, nullptr);
    if (avcodec_open2(enc, codec, nullptr) < 0 || avcodec_parameters_from_context(stream->codecpar, enc) < 0)
        why = "the encoder does not open";
    stream->time_base = enc->time_base;
    if (why.empty() &&
        (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0))
        why = "cannot write " + path;
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(enc, packet) == 0) {
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(out, packet);
        }
    };
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
    for (std::size_t at = 0; why.empty() && at < line.size(); at += static_cast<std::size_t>(frameSize)) {
        AVFrame* frame = av_frame_alloc();
        frame->nb_samples =
            static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(frameSize), line.size() - at));
        frame->format = enc->sample_fmt;
        frame->sample_rate = kRate;
        av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        av_frame_get_buffer(frame, 0);
        for (int i = 0; i < frame->nb_samples; ++i) {
            const float v = line[at + static_cast<std::size_t>(i)];
            if (enc->sample_fmt == AV_SAMPLE_FMT_FLTP || enc->sample_fmt == AV_SAMPLE_FMT_FLT)
                reinterpret_cast<float*>(frame->data[0])[i] = v;
            else reinterpret_cast<std::int16_t*>(frame->data[0])[i] = static_cast<std::int16_t>(v * 32767.0f);
        }
        frame->pts = static_cast<std::int64_t>(at);
        if (avcodec_send_frame(enc, frame) < 0) why = "the encoder refuses a frame";
        av_frame_free(&frame);
        drain();
    }
    if (why.empty()) {
        avcodec_send_frame(enc, nullptr);
        drain();
        av_write_trailer(out);
    }
    av_packet_free(&packet);
    avcodec_free_context(&enc);
    if (out->pb != nullptr) avio_closep(&out->pb);
    avformat_free_context(out);
    return why;
}
#endif

class Formats : public testing::ScratchFolder {
protected:
    Finished cli(std::vector<std::string> args) {
        return testing::runProgram(KALVAR_CLI_PATH, std::move(args), capture("out"), capture("err"));
    }
    Finished shell(const std::string& command) {
        return testing::runProgram("/bin/sh", {"-c", "CLI='" KALVAR_CLI_PATH "'; " + command}, capture("out"),
                                   capture("err"));
    }
    // Output captures live beside the scratch folder, so that they never show among its files.
    std::string capture(const char* which) const { return folder_.string() + "." + which; }
};

// Where scan says the answer begins ("name  2.520-3.240  Algorithm 1  Category 3  Number ...").
double answerStart(const std::string& out) {
    const std::size_t at = out.find("  ");
    double start = -1.0;
    if (at != std::string::npos) std::sscanf(out.c_str() + at, " %lf-", &start);
    return start;
}

// Lossy codecs delay the line by their encoder's priming and the decoder's overlap: what the
// container tells is taken out (LAME's tag, MP4's edit list); ADTS tells nothing, and AAC's
// priming is 1024 samples (64 ms at 16 kHz; the answer comes 50 ms late there). Everywhere the
// answer is told where it begins, within 80 ms.
TEST_F(Formats, TheSameAnswerAtTheSameTimeInEveryFormat) {
    // The line before the comparator at 16 kHz, after 2.5 s of silence, as a WAV to compare with.
    const Finished exported = cli({"export-wav", "--analog", "--number", "2369168", "--category", "3", "--seed", "1",
                                   "--rate", std::to_string(kRate), "-o", "answer.wav"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::vector<float> line(static_cast<std::size_t>(kAnswerAt * kRate), 0.0f);
    const std::vector<float> answer = readMono("answer.wav");
    ASSERT_FALSE(answer.empty());
    line.insert(line.end(), answer.begin(), answer.end());
    line.resize(line.size() + kRate, 0.0f);
    testing::writeAudio("line.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, line);

    struct Format {
        const char* file;
        std::function<std::string()> make; // why it could not be made, or an empty text
    };
    auto withLibrary = [&](const char* file, int format) {
        return Format{file, [&line, file, format] {
                          testing::writeAudio(file, format, kRate, 1, line);
                          return std::string();
                      }};
    };
    auto withFfmpeg = [&](const char* file, [[maybe_unused]] const char* muxer, [[maybe_unused]] int codec) {
        return Format{file, [&, file, muxer, codec]() -> std::string {
#if KALVAR_TEST_FFMPEG
                          return writeWithFfmpeg(file, muxer, static_cast<AVCodecID>(codec), line);
#else
                          (void)file;
                          (void)muxer;
                          (void)codec;
                          return "built without FFmpeg";
#endif
                      }};
    };
#if KALVAR_TEST_FFMPEG
    const int aac = AV_CODEC_ID_AAC, pcm = AV_CODEC_ID_PCM_S16LE, opus = AV_CODEC_ID_OPUS;
#else
    const int aac = 0, pcm = 0, opus = 0;
#endif
    const std::vector<Format> formats = {
        withLibrary("line.au", SF_FORMAT_AU | SF_FORMAT_ULAW),
        withLibrary("line-alaw.au", SF_FORMAT_AU | SF_FORMAT_ALAW),
        withLibrary("line-pcm.au", SF_FORMAT_AU | SF_FORMAT_PCM_16),
        {"line.mp3",
         [&]() -> std::string {
             if (!testing::onPath("lame")) return "lame is not on PATH";
             const Finished r = shell("lame --quiet -b 64 line.wav line.mp3");
             return r.status == 0 ? std::string() : "lame failed: " + r.err;
         }},
        withFfmpeg("line.m4a", "ipod", aac),
        withFfmpeg("line.aac", "adts", aac),
        withFfmpeg("line.mka", "matroska", pcm),
        withFfmpeg("line.webm", "webm", opus),
    };
    const Finished reference = cli({"scan", "line.wav"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const double at = answerStart(reference.out);
    ASSERT_NEAR(at, kAnswerAt, 0.1) << reference.out;

    std::vector<std::string> skipped;
    std::vector<std::string> made{"line.wav"}; // and each format that is read
    for (const Format& f : formats) {
        SCOPED_TRACE(f.file);
        const std::string file = f.file;
        if (const std::string why = f.make(); !why.empty()) {
            skipped.push_back(file + ": " + why);
            continue;
        }
        if (!ffmpegBuiltIn() && file.find(".au") == std::string::npos) {
            // Without FFmpeg: refused, named, with the way to read it.
            const Finished r = cli({"scan", file});
            EXPECT_EQ(r.status, 3);
            EXPECT_NE(r.err.find("ffmpeg -i " + file + " -f wav - | kalvar-cli scan -"), std::string::npos) << r.err;
            continue;
        }
        for (const std::string& how :
             {"\"$CLI\" scan " + file, "\"$CLI\" scan - < " + file, "cat " + file + " | \"$CLI\" scan -"}) {
            SCOPED_TRACE(how);
            const Finished r = shell(how);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(kNumber), std::string::npos) << r.out;
            EXPECT_NEAR(answerStart(r.out), at, 0.08) << r.out;
            EXPECT_EQ(r.err.find("kalvar-cli:"), std::string::npos) << "nothing but the summary: " << r.err;
        }
        const Finished decoded = cli({"decode", file, "--set", "sampleRate=16000"});
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_NE(decoded.out.find(kNumber), std::string::npos) << decoded.out << decoded.err;
        // A stretch from 2 s on: the same samples as the WAV's stretch, but for what the codec
        // changed near the comparator's threshold.
        const Finished imported = cli({"import-wav", file, "-o", "stretch.sig", "--start", "2", "--duration", "2"});
        EXPECT_EQ(imported.status, 0) << imported.err;
        const Finished stretch = cli({"decode", "stretch.sig"});
        EXPECT_NE(stretch.out.find(kNumber), std::string::npos) << stretch.out << stretch.err;
        made.push_back(file);
    }
    // Several at once on worker threads, each opened while the others are read.
    std::vector<std::string> args{"scan", "-j", "4"};
    args.insert(args.end(), made.begin(), made.end());
    const Finished together = cli(args);
    EXPECT_EQ(together.status, 0) << together.err;
    EXPECT_NE(together.err.find(std::to_string(made.size()) + " answers, " + std::to_string(made.size()) +
                                " complete and consistent"),
              std::string::npos)
        << together.err;
    if (!skipped.empty()) {
        std::string why;
        for (const std::string& s : skipped) why += s + "; ";
        std::printf("not made here: %s\n", why.c_str());
    }
}

} // namespace
} // namespace kalvar
