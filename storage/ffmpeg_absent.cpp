// The build without FFmpeg (KALVAR_FFMPEG off): no decoder, so every format the audio library
// does not read is refused with the way to read it.
#include "storage/ffmpeg_audio.h"

namespace kalvar {

bool ffmpegBuiltIn() { return false; }

DecoderOpening openDecodedAudio(DecoderInput&) { return {nullptr, "built without FFmpeg"}; }

} // namespace kalvar
