// I/O ports: the interval timer (40h..43h) and the parallel ports' status registers
// (base + 1 for the bases 378h, 278h, 3BCh). A status read goes to a real port through Linux
// ppdev, or to a replay source (KALVAR_PORT_REPLAY=FILE serves the sample bytes of a signal
// file in a loop), else reads 0FFh, the floating bus.
#pragma once

#include <cstdint>

namespace machine {

std::uint8_t inb(std::uint16_t port);
void outb(std::uint16_t port, std::uint8_t value);

// Reads the replay file now, so that the first sampling tick does not wait for the disk.
// machineStart calls it; a later change of KALVAR_PORT_REPLAY is still picked up at the read.
void preparePortReplay();

} // namespace machine
