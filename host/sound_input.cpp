#include "host/sound_input.h"

#include <SDL.h>

namespace host {

namespace {

// The capture devices as one text for a message, while the audio subsystem is open.
std::string describeCaptureDevices() {
    std::string list;
    const int n = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (!name) continue;
        list += list.empty() ? "\"" : ", \"";
        list += name;
        list += "\"";
    }
    return list.empty() ? "none" : list;
}

} // namespace

std::string SoundInputFailure::describe() const {
    if (noAudio) return "no audio: " + reason;
    return "cannot open the capture device \"" + device + "\" (" + reason + "); capture devices: " + devices;
}

std::unique_ptr<SoundInput> SoundInput::open(const std::string& device, const SoundInputRequest& request,
                                             SoundInputFailure* failure) {
    const bool byDefault = device.empty() || device == "default";
    const std::string name = byDefault ? std::string("default") : device;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (failure) {
            *failure = SoundInputFailure{};
            failure->noAudio = true;
            failure->device = name;
            failure->reason = SDL_GetError();
        }
        return nullptr;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = request.rateHz;
    want.format = AUDIO_F32SYS; // SDL converts from what the card delivers
    want.channels = 1;
    want.samples = static_cast<Uint16>(request.blockFrames);
    want.callback = request.handler;
    want.userdata = request.user;
    int allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
    if (request.blockMayChange) allowed |= SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(byDefault ? nullptr : device.c_str(), 1, &want, &have, allowed);
    if (id == 0 || have.channels == 0 || have.freq <= 0) {
        if (failure) {
            *failure = SoundInputFailure{};
            failure->device = name;
            failure->reason = SDL_GetError();
            failure->devices = describeCaptureDevices();
        }
        if (id != 0) SDL_CloseAudioDevice(id);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    std::unique_ptr<SoundInput> input(new SoundInput());
    input->id_ = id;
    input->rateHz_ = have.freq;
    input->blockFrames_ = have.samples;
    input->channels_ = have.channels;
    input->name_ = name;
    return input;
}

SoundInput::~SoundInput() {
    SDL_CloseAudioDevice(id_); // waits for a handler that is running
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SoundInput::start() { SDL_PauseAudioDevice(id_, 0); }

void SoundInput::lock() { SDL_LockAudioDevice(id_); }

void SoundInput::unlock() { SDL_UnlockAudioDevice(id_); }

std::vector<std::string> captureDeviceNames() {
    std::vector<std::string> names;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return names;
    const int n = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 1)) names.emplace_back(name);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
}

} // namespace host
