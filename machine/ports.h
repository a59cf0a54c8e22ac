// I/O ports: the interval timer (40h..43h) and the parallel ports' status registers
// (base + 1 for the bases 378h, 278h, 3BCh). A status read goes to a real port through Linux
// ppdev, or to a replay source (KALVAR_PORT_REPLAY=FILE serves the sample bytes of a signal
// file in a loop), or to a sound card's capture input (KALVAR_PORT_AUDIO=DEVICE, the line's
// comparator at one bit, see audio_port.h), else reads 0FFh, the floating bus.
#pragma once

#include <cstdint>

namespace machine {

std::uint8_t inb(std::uint16_t port);
void outb(std::uint16_t port, std::uint8_t value);

// Reads the replay file now, so that the first sampling tick does not wait for the disk.
// machineStart calls it; a later change of KALVAR_PORT_REPLAY is still picked up at the read.
void preparePortReplay();
// Opens the capture device of KALVAR_PORT_AUDIO now (unless a replay file is set), so that the
// stream is running before the first sampling tick. machineStart calls it.
void preparePortAudio();

// Where a sound card's comparator output appears in the status byte (0..7, default 7; a bit
// above 7 makes every read 0). The parallel port and the replay file ignore it: their bytes
// carry the line where the hardware put it.
void portSetComparatorBit(std::uint8_t bit);
std::uint8_t portComparatorBit();

} // namespace machine
