// The window back-end: one SDL2 window showing the scan-out at an integer scale.
//
// Every SDL video call happens on the display thread started here. It presents a new frame
// about 60 times a second when the picture, the colours or the cursor changed (or the window
// was uncovered), and turns host input into machine input: keys through the keyboard
// controller (keymap.h, keyboardDeliver; F12 takes a screenshot there), the pointer and its
// buttons through the mouse driver in screen coordinates, and closing the window into Alt+X.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "machine/display.h"
#include "machine/display_internal.h"
#include "machine/keyboard.h"
#include "machine/keymap.h"
#include "machine/mouse.h"

namespace machine::detail {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFramePeriod = std::chrono::microseconds(16667);

std::thread g_thread;
std::atomic<bool> g_running{false};

struct SdlWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int scale = 2;
    bool videoUp = false;
};

bool environmentSet(const char* name) {
    const char* v = SDL_getenv(name);
    return v && *v;
}

// SDL falls back to its windowless drivers when no display answers; a window back-end on one
// of those shows nothing, so it counts as no display unless SDL_VIDEODRIVER asked for it.
bool windowlessDriver(const char* name) {
    return name && (SDL_strcmp(name, "offscreen") == 0 || SDL_strcmp(name, "dummy") == 0);
}

std::string createWindow(SdlWindow& w) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");   // Ctrl+C and kill stay the process's own
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0"); // nearest neighbour: square pixels
    const bool driverChosen = environmentSet("SDL_VIDEODRIVER");
    if (!driverChosen && !environmentSet("DISPLAY") && !environmentSet("WAYLAND_DISPLAY"))
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return SDL_GetError();
    w.videoUp = true;
    if (!driverChosen && windowlessDriver(SDL_GetCurrentVideoDriver()))
        return std::string("no display answers (SDL chose ") + SDL_GetCurrentVideoDriver() + ")";
    w.window = SDL_CreateWindow("Kalvar", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kScreenWidth * w.scale,
                                kScreenHeight * w.scale, 0);
    if (!w.window) return SDL_GetError();
    w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED);
    if (!w.renderer) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
    if (!w.renderer) return SDL_GetError();
    w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth,
                                  kScreenHeight);
    if (!w.texture) return SDL_GetError();
    SDL_ShowCursor(SDL_DISABLE); // the machine draws its own cursor
    SDL_StopTextInput();         // keys come from key events only
    return {};
}

void destroyWindow(SdlWindow& w) {
    if (w.texture) SDL_DestroyTexture(w.texture);
    if (w.renderer) SDL_DestroyRenderer(w.renderer);
    if (w.window) SDL_DestroyWindow(w.window);
    if (w.videoUp) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    w = SdlWindow{};
}

void present(SdlWindow& w) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(w.texture, nullptr, &pixels, &pitch) != 0) return;
    if (pitch == kScreenWidth * 4) {
        scanOutArgb(static_cast<std::uint32_t*>(pixels));
    } else {
        static std::uint32_t frame[kScreenWidth * kScreenHeight];
        scanOutArgb(frame);
        for (int y = 0; y < kScreenHeight; ++y)
            SDL_memcpy(static_cast<std::uint8_t*>(pixels) + y * pitch, frame + y * kScreenWidth, kScreenWidth * 4);
    }
    SDL_UnlockTexture(w.texture);
    SDL_RenderClear(w.renderer);
    SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    SDL_RenderPresent(w.renderer);
}

std::uint16_t mouseButtonsFrom(std::uint32_t sdlState) {
    std::uint16_t b = 0;
    if (sdlState & SDL_BUTTON_LMASK) b |= 1;
    if (sdlState & SDL_BUTTON_RMASK) b |= 2;
    if (sdlState & SDL_BUTTON_MMASK) b |= 4;
    return b;
}

void injectPointer(const SdlWindow& w, int windowX, int windowY, std::uint32_t sdlState) {
    const int x = windowX / w.scale, y = windowY / w.scale;
    mouseInject(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), mouseButtonsFrom(sdlState));
}

// Returns true when the window must be drawn again even without a change.
bool handleEvent(const SdlWindow& w, const SDL_Event& e) {
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const KeyStroke stroke =
            translateHostKey(e.key.keysym.sym, static_cast<SDL_Keymod>(e.key.keysym.mod), e.type == SDL_KEYDOWN);
        if (stroke.scanCode != 0) keyboardDeliver(stroke);
        return false;
    }
    case SDL_MOUSEMOTION: injectPointer(w, e.motion.x, e.motion.y, e.motion.state); return false;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // From the event itself: by the time it is handled, SDL's current state may already
        // show the release of a quick click.
        static std::uint32_t held = 0;
        const std::uint32_t bit = SDL_BUTTON(e.button.button);
        held = e.type == SDL_MOUSEBUTTONDOWN ? (held | bit) : (held & ~bit);
        injectPointer(w, e.button.x, e.button.y, held);
        return false;
    }
    case SDL_QUIT: requestWindowClose(); return false;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            // The program leads it to its Quit confirmation, whatever is open at the moment.
            requestWindowClose();
            return false;
        }
        return e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN ||
               e.window.event == SDL_WINDOWEVENT_RESTORED;
    default: return false;
    }
}

void displayThread(int scale, std::promise<std::string>* ready) {
    SdlWindow w;
    w.scale = scale;
    const std::string failure = createWindow(w);
    if (!failure.empty()) {
        destroyWindow(w);
        ready->set_value(failure);
        return;
    }
    ready->set_value({});

    bool redraw = true;
    auto nextFrame = Clock::now();
    while (g_running.load()) {
        const auto now = Clock::now();
        const int waitMs =
            nextFrame > now
                ? static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - now).count())
                : 0;
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, waitMs > 0 ? waitMs : 1)) {
            redraw |= handleEvent(w, e);
            while (SDL_PollEvent(&e)) redraw |= handleEvent(w, e);
        }
        if (Clock::now() < nextFrame) continue;
        if (takeDisplayChanges() || redraw) {
            present(w);
            redraw = false;
        }
        nextFrame += kFramePeriod;
        if (nextFrame < Clock::now()) nextFrame = Clock::now() + kFramePeriod;
    }
    destroyWindow(w);
}

} // namespace

bool windowOpen(int scale, std::string* error) {
    if (g_thread.joinable()) return true;
    std::promise<std::string> ready;
    auto result = ready.get_future();
    g_running.store(true);
    g_thread = std::thread(displayThread, scale, &ready);
    const std::string failure = result.get();
    if (failure.empty()) return true;
    g_running.store(false);
    g_thread.join();
    if (error) *error = failure;
    return false;
}

void windowClose() {
    if (!g_thread.joinable()) return;
    g_running.store(false);
    g_thread.join();
}

} // namespace machine::detail
