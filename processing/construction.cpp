#include "processing/construction.h"

#include <algorithm>

#include "processing/receiver.h"
#include "signal/mf_code.h"

namespace kalvar {

namespace {

bool isDigit(std::uint8_t c) { return c >= 1 && c <= 10; }

// The combination of filtered run p (1..filteredCount), 0 outside them.
std::uint8_t filteredAt(const Construction& c, int p) {
    return p >= 1 && p <= c.filteredCount ? c.filteredRuns[static_cast<std::size_t>(p)].combination : 0;
}

} // namespace

std::vector<Packet> packetsAfterEachS(const Construction& c) {
    std::vector<Packet> packets;
    const int runs = c.filteredCount;
    const auto at = [&c](int p) { return filteredAt(c, p); };
    for (int p = 1; p <= runs; ++p) {
        if (at(p) != kCombinationSeparator) continue;
        std::array<std::uint8_t, 9> raw{};
        for (int k = 0; k < 8; ++k) {
            const std::uint8_t v = at(p + 1 + k);
            if (v == kCombinationSeparator) break; // the next packet begins: this one is short
            raw[static_cast<std::size_t>(k)] = v;
        }
        Packet packet{};
        for (std::size_t k = 0; k < 8; ++k) packet[k] = raw[k] == kCombinationRepeat ? raw[k + 1] : raw[k];
        packets.push_back(packet);
    }
    return packets;
}

bool packetsAgree(const std::vector<Packet>& packets) {
    for (std::size_t i = 1; i < packets.size(); ++i) {
        for (std::size_t k = 0; k < 8; ++k) {
            const std::uint8_t a = packets[0][k], b = packets[i][k];
            // A place conflicts when both sides hold a digit: 3 against 7 fails, 0 against 7
            // passes.
            if (isDigit(a) && isDigit(b) && a != b) return false;
        }
    }
    return true;
}

std::vector<Packet> wholePacketsAfterEachS(const Construction& c) {
    std::vector<Packet> packets;
    const int runs = c.filteredCount;
    const auto at = [&c](int p) { return filteredAt(c, p); };
    for (int p = 1; p <= runs; ++p) {
        if (at(p) != kCombinationSeparator) continue;
        Packet raw{};
        bool whole = true;
        for (std::size_t k = 0; k < 8 && whole; ++k) {
            raw[k] = at(p + 1 + static_cast<int>(k));
            whole = raw[k] != 0 && raw[k] != kCombinationSeparator;
        }
        if (!whole) continue;
        Packet packet{};
        for (std::size_t k = 0; k < 8; ++k) {
            packet[k] = raw[k] == kCombinationRepeat ? (k + 1 < 8 ? raw[k + 1] : 0) : raw[k];
            whole = whole && isDigit(packet[k]);
        }
        if (whole) packets.push_back(packet);
    }
    return packets;
}

PacketAgreement packetAgreement(const Construction& c) {
    PacketAgreement a;
    bool differs = false;
    bool neighbours = c.equalNeighbours;
    const int runs = c.filteredCount;
    for (const Packet& p : wholePacketsAfterEachS(c)) {
        a.wholePackets += 1;
        if (p == c.result) a.packetsAgreed += 1;
        else differs = true;
    }
    // Equal neighbours among the eight runs after an "S" (up to the next "S"), before "R" is
    // taken: two runs of one combination that the filter brought together, which no exchange
    // sends.
    for (int p = 1; p <= runs && !neighbours; ++p) {
        if (c.filteredRuns[static_cast<std::size_t>(p)].combination != kCombinationSeparator) continue;
        for (int k = p + 1; k < p + 8 && k < runs; ++k) {
            const std::uint8_t v = c.filteredRuns[static_cast<std::size_t>(k)].combination;
            const std::uint8_t w = c.filteredRuns[static_cast<std::size_t>(k + 1)].combination;
            if (v == kCombinationSeparator || w == kCombinationSeparator) break;
            if (v != 0 && v == w) neighbours = true;
        }
    }
    a.consistent = a.packetsAgreed >= 2 && !differs && !neighbours;
    return a;
}

bool resultComplete(const Construction& c) { return std::all_of(c.result.begin(), c.result.end(), isDigit); }

bool resultConsistent(const Construction& c) { return packetAgreement(c).consistent; }

void Receiver::resetConstruction() {
    for (int a = 1; a <= kAlgorithmCount; ++a) {
        Construction& c = construction[a];
        c.latestDecision = 255;
        c.previousDecision = 254;
        for (auto& run : c.decisionRuns) run = DecisionRun{};
        c.runCount = 0;
        c.runListClosed = false;
        c.filteredRuns = c.decisionRuns;
        c.filteredCount = 0;
        c.beforeS.fill(0);
        c.afterS.fill(0);
        c.result.fill(0);
    }
}

void Receiver::recordDecision(int algorithm, std::uint16_t window) {
    if (!knownAlgorithm(algorithm)) return;
    recordGivenDecision(algorithm, decideCombination(algorithm), window);
}

void Receiver::recordGivenDecision(int algorithm, std::uint8_t decision, std::uint16_t window) {
    if (!knownAlgorithm(algorithm)) return;
    Construction& c = construction[static_cast<std::size_t>(algorithm)];
    c.latestDecision = decision;
    if (!c.runListClosed) {
        if (c.latestDecision == c.previousDecision) {
            DecisionRun& run = c.decisionRuns[c.runCount];
            if (c.runCount >= 1 && run.length < 255) ++run.length;
        } else if (c.runCount < kMaxRuns) {
            ++c.runCount;
            // The length is not set here: it still has the 1 that resetConstruction gave it.
            // Decisions 4, 4, 4, 0, 7 after a reset give the runs 4 (length 3), 0 (1) and 7 (1).
            DecisionRun& run = c.decisionRuns[c.runCount];
            run.combination = c.latestDecision;
            run.window = static_cast<std::uint8_t>(window & 0xFF);
        } else {
            c.runListClosed = true; // no record left for this run or any later one
        }
    }
    c.previousDecision = c.latestDecision;
}

void Receiver::filterRuns(int algorithm) {
    const Settings& s = settings();
    if (!knownAlgorithm(algorithm)) return;
    Construction& c = construction[algorithm];
    int m = 0;
    for (int j = 1; j <= c.runCount; ++j) {
        // Runs brought together by a dropped one are not merged: 4, 4, 4, 0, 4, 4 with a filter of
        // 2 gives two runs of 4.
        if (c.decisionRuns[j].length >= s.constructFilter) {
            ++m;
            c.filteredRuns[m] = c.decisionRuns[j];
        }
    }
    c.filteredCount = static_cast<std::uint8_t>(m);
}

void Receiver::clearConstructionRows(int algorithm) {
    if (!knownAlgorithm(algorithm)) return;
    Construction& c = construction[algorithm];
    c.beforeS.fill(0);
    c.afterS.fill(0);
    c.result.fill(0);
    c.equalNeighbours = false;
}

std::uint8_t Receiver::filteredCombination(int algorithm, int p) const {
    if (!knownAlgorithm(algorithm) || p < 1 || p > kMaxRuns) return 0;
    return construction[algorithm].filteredRuns[p].combination;
}

void Receiver::constructPacket(int algorithm) {
    const Settings& s = settings();
    if (!knownAlgorithm(algorithm)) return;
    Construction& c = construction[algorithm];
    auto F = [this, algorithm](int p) { return filteredCombination(algorithm, p); };
    const int place = s.constructArrayPlace;
    const int runs = c.runCount;

    // Start array: the eight runs from the first non-zero one.
    if (place & kPlaceStart) {
        for (int p = 1; p <= runs; ++p) {
            if (F(p) > 0) {
                for (int k = 0; k <= 7; ++k) c.beforeS[k] = F(p + k);
                break;
            }
        }
    }

    // "S" placement.
    c.sCount = 0;
    for (int p = 1; p <= runs; ++p) {
        if (F(p) != kCombinationSeparator) continue;
        ++c.sCount;
        if ((place & kPlaceBeforeS1 || place & kPlaceBeforeS2) && c.sCount <= s.constructSLimit) {
            for (int k = 7; k >= 0; --k) c.beforeS[k] = F(p - 8 + k);
        }
        if ((place & kPlaceAfterS1) && c.sCount == 1) {
            for (int k = 0; k <= 7; ++k) c.afterS[k] = F(p + 1 + k);
        }
    }

    // What was read side by side, before "R" is taken: two equal combinations there were never
    // sent (a run split at its longest length gives them, as does a steady tone).
    c.equalNeighbours = false;
    for (const auto* row : {&c.beforeS, &c.afterS})
        for (int k = 0; k < 7; ++k)
            if ((*row)[k] != 0 && (*row)[k] == (*row)[k + 1]) c.equalNeighbours = true;

    // Repetition: "R" takes the value of the element after it.
    for (int k = 0; k <= 7; ++k) {
        if (c.beforeS[k] == kCombinationRepeat) c.beforeS[k] = c.beforeS[k + 1];
    }
    for (int k = 0; k <= 7; ++k) {
        if (c.afterS[k] == kCombinationRepeat) c.afterS[k] = c.afterS[k + 1];
    }

    // Merge.
    for (int k = 0; k <= 7; ++k) {
        const std::uint8_t before = c.beforeS[k], after = c.afterS[k];
        c.result[k] = before != 0 ? before : after;
        if (before != 0 && after != 0 && before != after) {
            if (s.constructLogic == kMergeUnknown) c.result[k] = 0;
            else if (s.constructLogic == kMergeSplit) c.result[k] = k < s.constructSplit ? after : before;
        }
    }
}

} // namespace kalvar
