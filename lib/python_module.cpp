// The Python module kalvar: libkalvar's receiver and synthesizer for numpy arrays. Fields go as
// keyword arguments (receiver=5, devSnrDb=20, ...), each as "FIELD=VALUE" to the library.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "kalvar/receiver.h"

namespace py = pybind11;

namespace {

// Keyword arguments as the library's options; True and False as 1 and 0.
std::vector<std::string> optionsOf(const py::kwargs& fields) {
    std::vector<std::string> out;
    for (const auto& item : fields) {
        const py::handle value = item.second;
        const py::str text =
            py::isinstance<py::bool_>(value) ? py::str(value.cast<bool>() ? "1" : "0") : py::str(value);
        out.push_back(py::str("{}={}").format(item.first, text).cast<std::string>());
    }
    return out;
}

std::vector<const char*> pointers(const std::vector<std::string>& options) {
    std::vector<const char*> p;
    for (const std::string& o : options) p.push_back(o.c_str());
    p.push_back(nullptr);
    return p;
}

[[noreturn]] void raise(int status, const std::string& reason) {
    std::string text = kalvar_strerror(status);
    if (!reason.empty()) text += ": " + reason;
    if (status == KALVAR_ERR_OPTION || status == KALVAR_ERR_RATE || status == KALVAR_ERR_FORMAT ||
        status == KALVAR_ERR_ARGUMENT)
        throw py::value_error(text);
    throw std::runtime_error(text);
}

py::dict dictOf(const kalvar_answer& a) {
    py::dict d;
    d["start"] = a.start_seconds;
    d["end"] = a.end_seconds;
    d["receiver"] = a.receiver;
    d["category"] = std::string(a.category);
    d["number"] = std::string(a.number);
    d["complete"] = a.complete != 0;
    d["consistent"] = a.consistent != 0;
    d["packets"] = a.packets;
    d["packets_agreed"] = a.packets_agreed;
    d["level_db"] = std::isnan(a.level_db) ? py::object(py::none()) : py::object(py::float_(a.level_db));
    d["snr_db"] = std::isnan(a.snr_db) ? py::object(py::none()) : py::object(py::float_(a.snr_db));
    return d;
}

// A stream receiver: feed() arrays of any length (int16 or float), each returning the answers
// that ended within it; flush() at the end.
class Receiver {
public:
    Receiver(double rate, const py::kwargs& fields) : rate_(rate), options_(optionsOf(fields)) {}
    ~Receiver() {
        kalvar_rx_close(int16_);
        kalvar_rx_close(float_);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    py::list feed(const py::array& samples) {
        if (samples.ndim() != 1) throw py::value_error("samples: expected a one-dimensional array");
        if (samples.dtype().is(py::dtype::of<std::int16_t>())) {
            const auto a = py::array_t<std::int16_t, py::array::c_style>::ensure(samples);
            return feedWith(opened(KALVAR_INT16), a.data(), static_cast<std::size_t>(a.size()));
        }
        const auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(samples);
        if (!a) throw py::value_error("samples: expected numbers");
        return feedWith(opened(KALVAR_FLOAT), a.data(), static_cast<std::size_t>(a.size()));
    }

    py::list flush() {
        py::list out;
        for (kalvar_rx* rx : {int16_, float_}) {
            if (rx == nullptr) continue;
            if (const int s = kalvar_rx_flush(rx); s != KALVAR_OK) raise(s, kalvar_rx_reason(rx));
            drain(rx, out);
        }
        return out;
    }

    double rate() const { return rate_; }

    // Opens the receivers of both formats now, so that a refused field is told at construction.
    void check() { opened(KALVAR_FLOAT); }

private:
    kalvar_rx* opened(int format) {
        kalvar_rx*& rx = format == KALVAR_INT16 ? int16_ : float_;
        kalvar_rx* other = format == KALVAR_INT16 ? float_ : int16_;
        if (rx == nullptr) {
            if (other != nullptr && kalvar_rx_samples(other) > 0)
                throw py::value_error("samples: a stream is fed in one format (int16 or float) until flush()");
            const std::vector<const char*> p = pointers(options_);
            char reason[256];
            if (const int s = kalvar_rx_open(&rx, rate_, format, p.data(), reason, sizeof reason); s != KALVAR_OK)
                raise(s, reason);
        }
        return rx;
    }

    py::list feedWith(kalvar_rx* rx, const void* data, std::size_t n) {
        py::list out;
        int status = KALVAR_OK;
        {
            py::gil_scoped_release unlocked;
            status = kalvar_rx_feed(rx, data, n);
        }
        if (status != KALVAR_OK) raise(status, kalvar_rx_reason(rx));
        drain(rx, out);
        return out;
    }

    static void drain(kalvar_rx* rx, py::list& out) {
        kalvar_answer a;
        while (kalvar_rx_next(rx, &a) == KALVAR_OK) out.append(dictOf(a));
    }

    double rate_;
    std::vector<std::string> options_;
    kalvar_rx* int16_ = nullptr;
    kalvar_rx* float_ = nullptr;
};

} // namespace

PYBIND11_MODULE(kalvar, m) {
    m.doc() = "Kalvar's receivers of MF two-out-of-six answers (libkalvar) for numpy arrays.";
    m.attr("__version__") = kalvar_version();

    py::class_<Receiver>(m, "Receiver",
                         "A receiver over a stream at `rate` samples per second; fields as keywords "
                         "(receiver=1..5, default 5, and every field kalvar-cli's --set takes).")
        .def(py::init([](double rate, const py::kwargs& fields) {
                 auto r = std::make_unique<Receiver>(rate, fields);
                 r->check();
                 return r;
             }),
             py::arg("rate"))
        .def("feed", &Receiver::feed, py::arg("samples"),
             "Feeds the next samples (int16 full scale 32768, or floats full scale 1.0); returns the "
             "answers that ended within them, as dicts.")
        .def("flush", &Receiver::flush, "Ends the stream; returns the answers that end there.")
        .def_property_readonly("rate", &Receiver::rate);

    m.def(
        "scan",
        [](const py::array& samples, double rate, const py::kwargs& fields) {
            Receiver r(rate, fields);
            r.check();
            py::list out = r.feed(samples);
            for (const auto& a : r.flush()) out.append(a);
            return out;
        },
        py::arg("samples"), py::arg("rate"),
        "The answers in a whole recording (a numpy array at `rate`), as a list of dicts with start, "
        "end, receiver, category, number, complete, consistent, packets, packets_agreed, level_db and snr_db.");

    m.def(
        "synthesize",
        [](const std::string& number, const std::string& category, std::uint32_t rate, std::uint32_t seed, bool bits,
           const py::kwargs& fields) {
            std::vector<std::string> options = optionsOf(fields);
            options.push_back("number=" + number);
            options.push_back("category=" + category);
            const std::vector<const char*> p = pointers(options);
            kalvar_synth* s = nullptr;
            char reason[256];
            if (const int st = kalvar_synth_open(&s, p.data(), reason, sizeof reason); st != KALVAR_OK)
                raise(st, reason);
            const void* data = nullptr;
            std::size_t n = 0;
            std::uint32_t bitRate = 0;
            const int st = bits ? kalvar_synth_bits(s, KALVAR_FLOAT, seed, &data, &n, &bitRate)
                                : kalvar_synth_line(s, rate, KALVAR_FLOAT, seed, &data, &n);
            if (st != KALVAR_OK) {
                const std::string why = kalvar_synth_reason(s);
                kalvar_synth_close(s);
                raise(st, why);
            }
            py::array_t<float> out(static_cast<py::ssize_t>(n));
            if (n > 0) std::memcpy(out.mutable_data(), data, n * sizeof(float));
            kalvar_synth_close(s);
            return out;
        },
        py::arg("number") = "2369168", py::arg("category") = "2", py::arg("rate") = 8000, py::arg("seed") = 1,
        py::arg("bits") = false,
        "An answer as the line carries it at `rate` (floats, full scale 1.0), or with bits=True as the "
        "comparator's bits (0.0 or 1.0) at the signal's rate (sampleRate); fields as keywords "
        "(devSnrDb=20, lineLevelDbm0=-10, ...).");
}
