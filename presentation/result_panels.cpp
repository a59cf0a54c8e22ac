#include "presentation/result_panels.h"

#include <algorithm>
#include <tuple>

#include "base/text_utils.h"
#include "platform/graphics.h"
#include "presentation/run_layout.h"
#include "presentation/plot_numbers.h"
#include "processing/construction.h"
#include "processing/estimation.h"
#include "processing/receivers.h"
#include "processing/runs.h"
#include "signal/mf_code.h"
#include "workbench/workbench.h"

namespace kalvar {

namespace {

// The receivers the screens show.
bool validAlgorithm(int a) { return screenPlace(a) != nullptr; }

bool anyShownAlgorithmOn(const Settings& s) {
    for (const ScreenPlace& p : kScreenPlaces) {
        if (algorithmOn(p.receiver, s)) return true;
    }
    return false;
}

// A solid light-grey bar, with a black outline when framed.
void panel(int x1, int y1, int x2, int y2, bool framed) {
    gfxSetFillStyle(kSolid, Colour::LightGrey);
    gfxBar(x1, y1, x2, y2);
    if (framed) {
        gfxSetColour(Colour::Black);
        gfxRectangle(x1, y1, x2, y2);
    }
}

void textAt(int x, int y, Colour colour, const std::string& text) {
    gfxSetColour(colour);
    gfxOutTextXY(x, y, text);
}

// Continues at the current position (left-justified text moves it on).
void textOn(Colour colour, const std::string& text) {
    gfxSetColour(colour);
    gfxOutText(text);
}

// "1  ", "2  ", "3  " for each switched-on receiver the screens show, from the current position.
void algorithmNumbers(const Settings& s) {
    for (const ScreenPlace& p : kScreenPlaces)
        if (algorithmOn(p.receiver, s)) textOn(Colour::Black, intToText(p.receiver) + "  ");
}

} // namespace

DecisionText decisionText(int algorithm) {
    DecisionText out;
    if (!validAlgorithm(algorithm)) return out;
    const std::uint8_t d = workbench().receiver.currentDecision[static_cast<std::size_t>(algorithm)];
    if (d == kNoDecision) return out;
    if (d == 0) {
        out.text = '?';
        out.colour = Colour::Red;
    } else {
        out.text = intToText(d);
        out.colour = Colour::Yellow;
    }
    if (out.text.size() < 3) out.text.append(3 - out.text.size(), ' ');
    return out;
}

std::string frequencyRatioLabel(std::uint16_t value, std::uint16_t second) {
    // Avoids the division by zero; what is left of the literal is a question mark and one blank.
    if (second == 0) return std::string(" ? ").substr(1);
    std::string t = realToText(static_cast<double>(static_cast<long double>(value) / second), 0, 2);
    if (t.size() > 4) t.resize(4);
    // The test is on the formatted text, not on the ratio: 200 / 200 gives "1.00" and then "1.0",
    // while 50 / 200 gives "0.25" and then ".25".
    if (t == "1.00") return t.erase(2, 1);
    return t.erase(0, 1);
}

void drawProcessingPanel(std::int16_t x, std::int16_t y, const Settings& s) {
    if (!anyShownAlgorithmOn(s)) return;
    panel(x, y, x + 150, y + 36, true);
    const int xt = x + 3;
    textAt(xt, y + 3, Colour::Blue, "   Processing    ");
    gfxMoveTo(xt, y + 15);
    textOn(Colour::Black, "Algorithm ");
    algorithmNumbers(s);
    gfxMoveTo(xt, y + 27);
    textOn(Colour::Black, "   Result ");
    for (const ScreenPlace& p : kScreenPlaces) {
        if (!algorithmOn(p.receiver, s)) continue;
        const DecisionText d = decisionText(p.receiver);
        textOn(d.colour, d.text);
    }
}

void drawProgressPanel(std::int16_t x, std::int16_t y, const Settings& s) {
    if (!anyShownAlgorithmOn(s)) return;
    const int xt = x + 3;
    if (workbench().receiver.windowNumber == 1) {
        panel(x, y, x + 150, y + 60, true);
        textAt(xt, y + 3, Colour::Blue, "    Processing");
        textAt(xt, y + 15, Colour::Black, "      Num ");
        textAt(xt, y + 27, Colour::Black, "     Time ");
        if (s.showProcessLevel != 0) {
            textAt(xt, y + 39, Colour::Black, "Algorithm ");
            textAt(xt, y + 51, Colour::Black, "   Result ");
        }
    }
    panel(x + 80, y + 14, x + 148, y + 58, false);
    textAt(x + 80, y + 15, Colour::Black, intToText(workbench().receiver.windowNumber));
    const long double time = static_cast<long double>(workbench().receiver.windowNumber) * s.estimateInterval;
    textAt(x + 80, y + 27, Colour::Black, realToText(static_cast<double>(time), 0, 3));
    if (s.showProcessLevel == 0) return;
    gfxMoveTo(x + 80, y + 39);
    algorithmNumbers(s);
    for (const ScreenPlace& p : kScreenPlaces) {
        if (!algorithmOn(p.receiver, s)) continue;
        const DecisionText d = decisionText(p.receiver);
        textAt(x + p.resultColumn, y + 51, d.colour, d.text);
    }
}

void drawFrequencyDiagram(std::int16_t x, std::int16_t yBase, std::uint8_t pitch, std::uint8_t halfWidth,
                          std::int16_t height, std::uint8_t algorithm) {
    auto [p1, w1] = argmaxExcluding(workbench().receiver.oscillatorValues, kExcludeNothing, kExcludeNothing);
    auto [p2, w2] = argmaxExcluding(workbench().receiver.oscillatorValues, p1, p1);
    auto [p3, w3] = argmaxExcluding(workbench().receiver.oscillatorValues, p1, p2);
    // A receiver per combination decides on one oscillator: its runner-up is the second.
    if (knownAlgorithm(algorithm) && receiverRow(algorithm).basis == ReceiverBasis::PerCombination) {
        p2 = p1;
        w2 = w1;
        std::tie(p3, w3) = argmaxExcluding(workbench().receiver.oscillatorValues, p1, p1);
    }
    (void)w3;
    const int n = std::min<int>(workbench().receiver.oscillatorValues[0], 12);
    const int right = x + 2 * halfWidth + pitch * (n - 1) + 2;
    const int top = yBase - height;

    gfxSetFillStyle(kSolid, Colour::LightGrey);
    gfxBar(x - 2, yBase, right, top - 21);
    gfxSetFillStyle(kSolid, Colour::Cyan);
    gfxBar(x - 2, yBase + 1, right, yBase + 10);

    gfxSetColour(Colour::Blue);
    gfxOutTextXY(x + 1, top - 19, "Algorithm " + intToText(algorithm));
    gfxSetTextJustify(kJustifyRight, kJustifyBottom);
    gfxOutTextXY(right, top - 11, intToText(w1));
    gfxSetColour(Colour::Black);
    gfxLine(x, top - 10, right - 2, top - 10);
    gfxSetTextJustify(kJustifyCentre, kJustifyTop);

    for (int i = 1; i <= n; ++i) {
        const int c = x + halfWidth + pitch * (i - 1);
        const std::uint16_t v = workbench().receiver.oscillatorValues[static_cast<std::size_t>(i)];
        const int h =
            w1 == 0
                ? 0
                : presentation::clampCoordinate(presentation::roundToInt(static_cast<long double>(v) / w1 * height));
        // The two tones of the decision in red, the runner-up it compares with in magenta.
        Colour fill = (i == p1 || i == p2) ? Colour::Red : Colour::Blue;
        if (i == p3) fill = Colour::Magenta;
        gfxSetFillStyle(kSolid, fill);
        gfxBar(c - halfWidth, yBase, c + halfWidth, yBase - h);
        gfxSetColour(Colour::Black);
        gfxOutTextXY(c, yBase - h - 8, frequencyRatioLabel(v, w2));
        gfxOutTextXY(c, yBase + 3, intToText(i));
    }
    gfxSetTextJustify(kJustifyLeft, kJustifyTop);
}

void drawHeaderPanel(std::int16_t x, std::int16_t y, std::uint8_t algorithm) {
    if (!validAlgorithm(algorithm)) return;
    panel(x, y, x + 220, y + 14, true);
    gfxMoveTo(x + 4, y + 4);
    textOn(Colour::Blue, "Algorithm ");
    textOn(Colour::Black, intToText(algorithm));
    textOn(Colour::Blue, "    Synchro ");
    textOn(Colour::Black, intToText(workbench().receiver.construction[algorithm].sCount));
}

void drawNumberPanel(std::int16_t x, std::int16_t y, std::uint8_t algorithm) {
    if (!validAlgorithm(algorithm)) return;
    // Measured once for both labels, which have ten characters each, so the digits and the
    // category share a starting column in a fixed-width font.
    const int w = gfxTextWidth("Number  : ");
    panel(x, y, x + w + 140, y + 28, true);
    const int xt = x + 4;
    textAt(xt, y + 4, Colour::Blue, "Number  : ");
    textAt(xt, y + 16, Colour::Blue, "Kategory: ");
    const auto& row = workbench().receiver.construction[algorithm].result;
    const CombinationText category = combinationText(row[0]);
    textAt(xt + w, y + 16, category.colour, category.text);
    // Element 7 is the leftmost digit and element 1 the rightmost, 20 pixels apart: k = 7 lands at
    // offset 0 and k = 1 at 120. Element 0 is the category written above.
    for (int k = 7; k >= 1; --k) {
        const CombinationText digit = combinationText(row[static_cast<std::size_t>(k)]);
        textAt(xt + w + (7 - k) * 20, y + 4, digit.colour, digit.text);
    }
}

int runListCyfValue(std::uint8_t algorithm) {
    if (!validAlgorithm(algorithm)) return 0;
    const Construction& c = workbench().receiver.construction[algorithm];
    const int m = c.runCount;
    if (m == 0) return 0;
    // Records are read from 1 to runCount, so runCount must stay below the size of decisionRuns.
    // Of five records, a zero window in record 4 gives 3.
    for (int i = 1; i <= m; ++i)
        if (c.decisionRuns[static_cast<std::size_t>(i)].window == 0) return i - 1;
    return m - 1;
}

void drawRunListPanel(std::int16_t x, std::int16_t y, std::uint8_t algorithm) {
    if (!validAlgorithm(algorithm)) return;
    const Construction& c = workbench().receiver.construction[algorithm];
    const int m = c.runCount;
    panel(x, y, x + 60 + 20 * m, y + 45, true);
    const int xt = x + 4;
    textAt(xt, y + 5, Colour::Blue, "No   : ");
    textAt(xt, y + 15, Colour::Blue, "Value: ");
    textAt(xt, y + 25, Colour::Blue, "Count: ");
    const int maxX = gfxMaxX();
    int columns = 0;
    for (int i = 1; i <= m; ++i) {
        const DecisionRun& run = c.decisionRuns[static_cast<std::size_t>(i)];
        if (run.window == 0) break;
        const int cx = x + 60 + 20 * columns++;
        if (cx > maxX) continue; // past the right edge of the screen: nothing would show
        textAt(cx, y + 5, Colour::Black, intToText(i));
        textAt(cx, y + 25, Colour::Black, intToText(run.length));
        const CombinationText value = combinationText(run.combination);
        textAt(cx, y + 15, value.colour, value.text);
    }
    gfxMoveTo(xt, y + 35);
    textOn(Colour::Blue, "Cyf  : ");
    textOn(Colour::Black, intToText(runListCyfValue(algorithm)));
}

} // namespace kalvar
