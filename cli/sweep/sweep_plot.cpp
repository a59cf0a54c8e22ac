/*
 * Draws the figures of a sweep as a PNG in memory with PLplot. plotSweep checks that the device
 * exists and that one or two settings vary, points the library at a memory stream, and passes the
 * run to plotCurves for one axis or plotHeatMaps for two. Both look up run.tallies by the point's
 * index in the plan and skip receivers without trials. The library keeps device, colour, width and
 * line style as state between calls, so the order of the calls matters. The bytes are taken after
 * plend and handed out only if they form a whole image.
 */
#include "cli/sweep/sweep_plot.h"

#include <plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <tuple>
#include <vector>

#include "base/settings_fields.h"

namespace kalvar::cli {

namespace {

// plotAvailable searches for this name and plotSweep selects the device by it, so the device that
// was checked is the one that draws.
constexpr const char* kDevice = "pngcairo";

struct Colour {
    int r, g, b;
};
// Per place of the tally (cli/common/tally_receivers.h): the workbench's receivers in number order,
// then the reference receivers; two colours to spare for receivers still to come.
constexpr Colour kAlgorithmColours[7] = {{20, 90, 200}, {200, 40, 40}, {30, 140, 60}, {120, 60, 160},
                                         {230, 130, 0}, {0, 150, 160}, {140, 100, 40}};
// With more than seven slots the line colours, which start at 1, would also run into the band
// colours, which start at 8.
static_assert(std::size(kAlgorithmColours) >= kTallySlots, "every receiver of the tally needs its colour");

// Colour map 0: 0 white background, 1..7 the receivers' lines, 8..14 their bands, 15 black.
void setColours() {
    plscolbg(255, 255, 255);
    for (std::size_t a = 0; a < kTallySlots; ++a) {
        const Colour& c = kAlgorithmColours[a];
        plscol0a(1 + static_cast<int>(a), c.r, c.g, c.b, 1.0);
        // The low opacity keeps grid, lines and other bands visible where the bands of several
        // receivers overlap.
        plscol0a(8 + static_cast<int>(a), c.r, c.g, c.b, 0.22);
    }
    plscol0(15, 0, 0, 0);
}

// The legend and panel name of a receiver.
std::string receiverLabel(int a) { return cli::receiverLabel(static_cast<std::size_t>(a)); }

// A rate of 0 to 1 as a whole percentage without the sign: 0.873 gives "87". Rates below half a
// percent come out as "0", which is why the heat map treats small false-sure rates separately.
std::string percent(double rate) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.0f", 100 * rate);
    return buffer;
}

// Whether the bytes are a whole PNG image: its signature first and its end chunk last.
bool wholePng(const std::vector<std::uint8_t>& png) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static constexpr std::uint8_t kEnd[8] = {'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    // The size test comes first: it keeps both eight-byte comparisons inside the buffer and apart
    // from each other.
    return png.size() > 16 && std::equal(kSignature, kSignature + 8, png.begin()) &&
           std::equal(kEnd, kEnd + 8, png.end() - 8);
}

// The places in the tally of the receivers that ran at least one trial at some point, in ascending
// order. The inner loop stops at the first such point, so each place is listed once. The number of
// entries also sets how many heat map panels there are and how wide the picture is.
std::vector<int> algorithmsOf(const SweepRun& run) {
    std::vector<int> present;
    for (int a = 0; a < static_cast<int>(std::tuple_size_v<TrialTally>); ++a) {
        for (const TrialTally& t : run.tallies) {
            if (t[static_cast<std::size_t>(a)].trials > 0) {
                present.push_back(a);
                break;
            }
        }
    }
    return present;
}

std::string title(const SweepRun& run) {
    return std::to_string(run.trials) + " trials per point, seed " + std::to_string(run.seed);
}

void plotCurves(const SweepRun& run) {
    const SweepPlan& plan = *run.plan;
    const std::size_t n = plan.points.size();
    std::vector<PLFLT> x(n);
    for (std::size_t p = 0; p < n; ++p) x[p] = axisValueNumber(plan.points[p].values[0]);
    double xmin = *std::min_element(x.begin(), x.end()), xmax = *std::max_element(x.begin(), x.end());
    // A single value of x would give the axis no width. The range is opened by a tenth of the
    // value to each side, so 20 gives 18 to 22, and by 1 around zero, where a tenth would still be
    // nothing.
    if (xmin == xmax) {
        const double margin = xmin == 0 ? 1 : std::fabs(xmin) * 0.1;
        xmin -= margin;
        xmax += margin;
    }
    // The band's outline runs along the upper ends in order of x, back along the lower ends.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });

    plcol0(15);
    plwidth(1);
    // The vertical range goes a little past 0 and 100 so that points at either end do not lie on
    // the frame.
    plenv(xmin, xmax, -2, 102, 0, 0);
    pllab(axisLabel(plan.axes[0].field).c_str(), "packets read (%); dashed: false sure (%)", "");
    plmtex("t", 2.6, 0.5, 0.5,
           ("Packets read against " + plan.axes[0].field + ", " + title(run) + "; bands: 95 % intervals").c_str());

    const std::vector<int> algorithms = algorithmsOf(run);
    for (std::size_t k = 0; k < algorithms.size(); ++k) {
        const auto a = static_cast<std::size_t>(algorithms[k]);
        std::vector<PLFLT> line, bx, by, px, sure;
        for (std::size_t i : order) {
            const AlgorithmTally& t = run.tallies[i][a];
            // A point this receiver did not run is left out here and in the way back below. Both
            // loops must skip the same points, or the two edges of the band would not match.
            if (t.trials == 0) continue;
            const RateInterval r = wilsonInterval(t.packetsRead, t.trials);
            px.push_back(x[i]);
            line.push_back(100 * r.rate);
            sure.push_back(100 * wilsonInterval(t.falseSure, t.trials).rate);
            bx.push_back(x[i]);
            by.push_back(100 * r.high);
        }
        // For points at x = 1, 2, 3 the outline's x values become 1, 2, 3, 3, 2, 1: a closed
        // polygon with two corners per point.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const AlgorithmTally& t = run.tallies[*it][a];
            if (t.trials == 0) continue;
            bx.push_back(x[*it]);
            by.push_back(100 * wilsonInterval(t.packetsRead, t.trials).low);
        }
        if (px.empty()) continue;
        if (px.size() > 1) {
            plcol0(8 + static_cast<int>(a));
            plfill(static_cast<PLINT>(bx.size()), bx.data(), by.data());
        } else {
            plcol0(1 + static_cast<int>(a));
            // One point has no area to fill, so its interval is drawn as an upright bar. by holds
            // the upper end first and the lower end second, hence the bar from by[1] to by[0].
            std::vector<PLFLT> ex{px[0], px[0]}, ey{by[1], by[0]};
            plline(2, ex.data(), ey.data());
        }
        plcol0(1 + static_cast<int>(a));
        plwidth(2.5);
        plline(static_cast<PLINT>(px.size()), px.data(), line.data());
        plpoin(static_cast<PLINT>(px.size()), px.data(), line.data(), 17);
        // The false-sure rate: a thin dashed line in the receiver's colour, its points crosses,
        // without a band so that the read curves stay clear.
        plwidth(1.5);
        pllsty(3);
        plline(static_cast<PLINT>(px.size()), px.data(), sure.data());
        // Back to solid lines before the crosses, and so that the next receiver's curve is not
        // dashed.
        pllsty(1);
        plpoin(static_cast<PLINT>(px.size()), px.data(), sure.data(), 5);
        plwidth(1);
        const std::string legend = receiverLabel(static_cast<int>(a));
        // Places along the top edge are fractions of its width: the third receiver's name (k = 2)
        // starts at 0.42.
        plmtex("t", 1.0, 0.02 + 0.2 * static_cast<double>(k), 0.0, legend.c_str());
    }
}

// One heat map per algorithm: the rate of packets read in every cell, red 0 % to green 100 %.
void plotHeatMaps(const SweepRun& run) {
    const SweepPlan& plan = *run.plan;
    const SweepAxis& xs = plan.axes[1]; // the fastest axis across
    const SweepAxis& ys = plan.axes[0];
    const auto nx = static_cast<int>(xs.values.size());
    const auto ny = static_cast<int>(ys.values.size());
    PLFLT pos[3] = {0.0, 0.5, 1.0}, red[3] = {0.85, 0.95, 0.15}, green[3] = {0.15, 0.85, 0.65},
          blue[3] = {0.15, 0.2, 0.25};
    // Three control points: red at 0, yellow at 0.5, green at 1. Rates between them are
    // interpolated, so a rate can be passed to plcol1 as it is.
    plscmap1l(1, 3, pos, red, green, blue, nullptr);

    const std::vector<int> algorithms = algorithmsOf(run);
    plssub(static_cast<PLINT>(algorithms.size()), 1);
    // Finer grids leave no room for text in the cells; the heading then drops its note on "fs" as
    // well.
    const bool numbers = nx <= 24 && ny <= 30;
    for (int a : algorithms) {
        pladv(0);
        plvpor(0.14, 0.95, 0.14, 0.86);
        // Cells are centred on whole numbers: cell 0 reaches from -0.5 to 0.5, so the window ends
        // half a cell beyond the first and last centres.
        plwind(-0.5, nx - 0.5, -0.5, ny - 0.5);
        plschr(0, algorithms.size() > 1 ? 0.8 : 1.0);
        for (int iy = 0; iy < ny; ++iy) {
            for (int ix = 0; ix < nx; ++ix) {
                const AlgorithmTally& t =
                    run.tallies[static_cast<std::size_t>(iy * nx + ix)][static_cast<std::size_t>(a)];
                // A cell without trials stays white, which tells it from a measured rate of 0 %,
                // drawn red.
                if (t.trials == 0) continue;
                const RateInterval r = wilsonInterval(t.packetsRead, t.trials);
                PLFLT cx[4] = {ix - 0.5, ix + 0.5, ix + 0.5, ix - 0.5};
                PLFLT cy[4] = {iy - 0.5, iy - 0.5, iy + 0.5, iy + 0.5};
                plcol1(r.rate);
                plfill(4, cx, cy);
                if (numbers) {
                    plcol0(15);
                    // A cell whose receiver gave wrong answers as sure says how often, under its rate.
                    if (t.falseSure > 0) {
                        plptex(ix, iy, 1, 0, 0.5, percent(r.rate).c_str());
                        const double rate = wilsonInterval(t.falseSure, t.trials).rate;
                        // One false-sure answer in 400 trials is 0.25 % and would round to "0", so
                        // it reads "fs <1"; 3 in 100 reads "fs 3".
                        const std::string sure = "fs " + (rate < 0.005 ? std::string("<1") : percent(rate));
                        plptex(ix, iy - 0.3, 1, 0, 0.5, sure.c_str());
                    } else {
                        plptex(ix, iy - 0.15, 1, 0, 0.5, percent(r.rate).c_str());
                    }
                }
            }
        }
        plcol0(15);
        plbox("bc", 0, 0, "bc", 0, 0);
        // Division rounded up, so that at most 7 labels stand across and 12 upwards. With nx = 20
        // the step is 26 / 7 = 3, which labels cells 0, 3, ... 18.
        const int xStep = std::max(1, (nx + 6) / 7), yStep = std::max(1, (ny + 11) / 12);
        for (int ix = 0; ix < nx; ix += xStep) {
            // The centre of cell ix as a fraction of the frame's width: for ix = 1 of 4 it is
            // 0.375.
            plmtex("b", 1.5, (ix + 0.5) / nx, 0.5, xs.values[static_cast<std::size_t>(ix)].c_str());
        }
        for (int iy = 0; iy < ny; iy += yStep) {
            plmtex("lv", 0.8, (iy + 0.5) / ny, 1.0, ys.values[static_cast<std::size_t>(iy)].c_str());
        }
        plmtex("b", 3.2, 0.5, 0.5, axisLabel(xs.field).c_str());
        plmtex("l", 5.0, 0.5, 0.5, axisLabel(ys.field).c_str());
        const std::string head = "Packets read (%), " + receiverLabel(a) + (numbers ? "; fs: false sure (%)" : "");
        plmtex("t", 2.2, 0.5, 0.5, head.c_str());
        plmtex("t", 0.8, 0.5, 0.5, (title(run) + "; red 0 %, green 100 %").c_str());
    }
}

} // namespace

std::string plotAvailable() {
    std::vector<const char*> menus(256), names(256);
    const char** menuList = menus.data();
    const char** nameList = names.data();
    // On the call count is the room in the two lists; afterwards it is the number of devices
    // found, which bounds the search.
    int count = static_cast<int>(names.size());
    plgDevs(&menuList, &nameList, &count);
    for (int i = 0; i < count; ++i) {
        if (nameList[i] != nullptr && std::strcmp(nameList[i], kDevice) == 0) return {};
    }
    return std::string("the plotting library has no \"") + kDevice + "\" device (install its cairo driver)";
}

std::string axisLabel(const std::string& field) {
    std::string label = fieldAxisLabel(field);
    // The plotting library writes the Greek letter as "#gp".
    const std::string pi = "multiples of pi";
    // Only the last two characters of the phrase are replaced: "(multiples of pi)" becomes
    // "(multiples of #gp)". Labels without the phrase stay as they are.
    if (const std::size_t at = label.find(pi); at != std::string::npos) label.replace(at + pi.size() - 2, 2, "#gp");
    return label;
}

std::string plotSweep(const SweepRun& run, std::vector<std::uint8_t>& png) {
    // Cleared before any check, so every return with a reason leaves the caller an empty picture.
    png.clear();
    std::string missing = plotAvailable();
    if (!missing.empty()) return missing;
    const SweepPlan& plan = *run.plan;
    if (plan.axes.empty() || plan.axes.size() > 2) return "a plot needs one or two varied settings";
    // The picture goes into memory; the library closes the stream at its end.
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* stream = ::open_memstream(&buffer, &length);
    if (stream == nullptr) return std::string("no memory for the picture: ") + std::strerror(errno);
    // Device, stream, size and colours are set ahead of plinit, which opens the picture with them.
    plsdev(kDevice);
    plsfile(stream);
    const bool heat = plan.axes.size() == 2;
    // At least one panel, so that the width is never 0 when no receiver has trials. Three panels
    // give "1860x600".
    const std::size_t panels = heat ? std::max<std::size_t>(1, algorithmsOf(run).size()) : 1;
    const std::string geometry = std::to_string(heat ? 620 * panels : 1000) + "x" + (heat ? "600" : "640");
    plsetopt("geometry", geometry.c_str());
    setColours();
    plinit();
    if (heat) plotHeatMaps(run);
    else plotCurves(run);
    plend();
    // The memory stream guarantees buffer and length only once it has been flushed or closed, so
    // they are read after plend. The buffer belongs to this function and is freed after the copy.
    if (buffer != nullptr) png.assign(buffer, buffer + length);
    std::free(buffer);
    // The drawing calls report no result here, so success is judged by the bytes themselves.
    if (!wholePng(png)) {
        png.clear();
        return "the plotting library made no whole PNG image";
    }
    return {};
}

} // namespace kalvar::cli
