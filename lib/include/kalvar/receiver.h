/* libkalvar: Kalvar's receivers of MF two-out-of-six answers as a C library.
 *
 *   #include <kalvar/receiver.h>      (pkg-config --cflags --libs kalvar)
 *
 * A receiver (kalvar_rx) takes a stream of samples at one rate in one format, in chunks of any
 * size, and reports every answer it reads: by a callback as the answer ends, or kept for
 * kalvar_rx_next. A synthesizer (kalvar_synth) makes an answer as the line carries it (or as the
 * comparator's bits), with the deviations and the line model, for tests and rigs.
 *
 * Options are "FIELD=VALUE" texts, the settings fields that kalvar-cli's --set takes (kalvar-cli
 * fields lists them), plus the library's own:
 *   receiver=N      (kalvar_rx_open) 5, the receiver of the line (the default), reads the line's own
 *                   samples at any rate of 4000 Hz and up; 1..4 read the comparator's bits at the
 *                   signal's rate (sampleRate), a sample above 0.5 (float) or above 0 (int16) being 1
 *   category=D, number=DDDDDDD  (kalvar_synth_open) the answer to make, as "S", the category and
 *                   the seven digits, twice (as kalvar-cli export-wav --category --number)
 *
 * Threads: the library keeps no global state. One object is used by one thread at a time; any
 * number of objects may be used at once on as many threads.
 *
 * Errors: every call that can fail returns KALVAR_OK (0) or a negative kalvar_status;
 * kalvar_strerror gives its text, kalvar_rx_reason / kalvar_synth_reason (or the reason buffer of
 * an open call) the details of the last failure. The library prints nothing and never aborts.
 */
#ifndef KALVAR_RECEIVER_H
#define KALVAR_RECEIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KALVAR_VERSION_MAJOR 1
#define KALVAR_VERSION_MINOR 1
#define KALVAR_VERSION_PATCH 0
#define KALVAR_VERSION_STRING "1.1.0"
/* The version as one number: major * 10000 + minor * 100 + patch. */
#define KALVAR_VERSION (KALVAR_VERSION_MAJOR * 10000 + KALVAR_VERSION_MINOR * 100 + KALVAR_VERSION_PATCH)

#if defined(__GNUC__)
#define KALVAR_API __attribute__((visibility("default")))
#else
#define KALVAR_API
#endif

typedef enum kalvar_status {
    KALVAR_OK = 0,
    KALVAR_NO_ANSWER = 1,      /* kalvar_rx_next: no answer waiting (not an error) */
    KALVAR_ERR_ARGUMENT = -1,  /* a null pointer, a count or a value out of range */
    KALVAR_ERR_OPTION = -2,    /* an option that is no field, or a value the field refuses */
    KALVAR_ERR_RATE = -3,      /* a sample rate the receiver does not read */
    KALVAR_ERR_FORMAT = -4,    /* no such sample format */
    KALVAR_ERR_NO_MEMORY = -5, /* an allocation failed */
    KALVAR_ERR_SYNTHESIS = -6, /* the settings make no answer, or the line's converter failed */
    KALVAR_ERR_INTERNAL = -7   /* anything else the library ran into (the reason says what) */
} kalvar_status;

typedef enum kalvar_format {
    KALVAR_INT16 = 1, /* 16-bit PCM, native byte order, full scale 32768 */
    KALVAR_FLOAT = 2  /* float, full scale 1.0 */
} kalvar_format;

/* One answer as a receiver read it. */
typedef struct kalvar_answer {
    double start_seconds; /* from the stream's first sample (since open or the last flush) */
    double end_seconds;
    int receiver;       /* 1..5 */
    char category[8];   /* one digit, or "?" where undecided */
    char number[16];    /* seven digits, first digit first, "?" where undecided */
    int complete;       /* 1: the category and all seven digits are there */
    int consistent;     /* 1: two or more whole packets equal the answer and none differs */
    int packets;        /* packets begun ("S" read) */
    int packets_agreed; /* whole packets (eight digits after an "S") equal to the answer */
    double level_db;    /* tones' mean level against a full-scale sine, dB (receiver 5; else NaN) */
    double snr_db;      /* tones' energy against the rest, dB (receiver 5; else NaN) */
} kalvar_answer;

typedef void (*kalvar_answer_fn)(void* user, const kalvar_answer* answer);

/* The library's version, "1.1.0", and as KALVAR_VERSION counts it. */
KALVAR_API const char* kalvar_version(void);
KALVAR_API int kalvar_version_number(void);
/* The text of a status ("invalid argument", ...); never null. */
KALVAR_API const char* kalvar_strerror(int status);

/* --- The receiver ------------------------------------------------------------------------- */

typedef struct kalvar_rx kalvar_rx;

/* Opens a receiver for `rate` samples per second in `format`, with `options` ("FIELD=VALUE"
 * texts, a null-terminated array, or null for none). On failure *rx is null and, when `reason`
 * is given, it holds the details (cut to reason_size, always terminated). */
KALVAR_API int kalvar_rx_open(kalvar_rx** rx, double rate, int format, const char* const* options, char* reason,
                              size_t reason_size);
/* Answers go to `fn` as they end (called on the thread that feeds, from within kalvar_rx_feed or
 * kalvar_rx_flush); with a null fn they are kept for kalvar_rx_next. */
KALVAR_API int kalvar_rx_set_callback(kalvar_rx* rx, kalvar_answer_fn fn, void* user);
/* The next `count` samples of the stream (int16_t or float as opened); any count, 0 too. */
KALVAR_API int kalvar_rx_feed(kalvar_rx* rx, const void* samples, size_t count);
/* The end of the stream: an answer still going on ends here. The next sample fed begins a new
 * stream (its times count from 0 again). */
KALVAR_API int kalvar_rx_flush(kalvar_rx* rx);
/* Takes the oldest kept answer: KALVAR_OK and *answer filled, or KALVAR_NO_ANSWER. */
KALVAR_API int kalvar_rx_next(kalvar_rx* rx, kalvar_answer* answer);
/* Answers kept for kalvar_rx_next. */
KALVAR_API size_t kalvar_rx_pending(const kalvar_rx* rx);
/* Samples fed since open or the last flush. */
KALVAR_API uint64_t kalvar_rx_samples(const kalvar_rx* rx);
/* The details of the last failure on this receiver ("" when none). */
KALVAR_API const char* kalvar_rx_reason(const kalvar_rx* rx);
/* Closes the receiver (null does nothing). Kept answers are dropped. */
KALVAR_API void kalvar_rx_close(kalvar_rx* rx);

/* --- The synthesizer ---------------------------------------------------------------------- */

typedef struct kalvar_synth kalvar_synth;

/* Opens a synthesizer with `options` (as kalvar_rx_open, plus category= and number=). */
KALVAR_API int kalvar_synth_open(kalvar_synth** synth, const char* const* options, char* reason, size_t reason_size);
/* The answer as the line carries it at `rate` (1000..192000 Hz), through the line's coding, in
 * `format`, its deviations and noise drawn from `seed`. *samples stays valid, and belongs to the
 * synthesizer, until its next call or its close. */
KALVAR_API int kalvar_synth_line(kalvar_synth* synth, uint32_t rate, int format, uint32_t seed, const void** samples,
                                 size_t* count);
/* The answer as the comparator's bits at the signal's rate (*rate, the field sampleRate): 0 or 1
 * per sample in `format` (for receivers 1..4). */
KALVAR_API int kalvar_synth_bits(kalvar_synth* synth, int format, uint32_t seed, const void** samples, size_t* count,
                                 uint32_t* rate);
KALVAR_API const char* kalvar_synth_reason(const kalvar_synth* synth);
KALVAR_API void kalvar_synth_close(kalvar_synth* synth);

#ifdef __cplusplus
}
#endif

#endif /* KALVAR_RECEIVER_H */
