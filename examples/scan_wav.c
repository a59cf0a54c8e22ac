/* Reads a WAV (or any file libsndfile reads) and prints the answers receiver 5 finds in it.
 *
 *   cc scan_wav.c $(pkg-config --cflags --libs kalvar sndfile) -o scan_wav && ./scan_wav line.wav
 */
#include <kalvar/receiver.h>
#include <sndfile.h>
#include <stdio.h>

static void print_answer(void* user, const kalvar_answer* a) {
    (void)user;
    printf("%.3f-%.3f s  category %s  number %s  %s%s  packets %d agreed %d  %.1f dB  S/N %.1f dB\n", a->start_seconds,
           a->end_seconds, a->category, a->number, a->complete ? "complete" : "partial",
           a->consistent ? ", consistent" : "", a->packets, a->packets_agreed, a->level_db, a->snr_db);
}

int main(int argc, char** argv) {
    SF_INFO info = {0};
    SNDFILE* in = argc == 2 ? sf_open(argv[1], SFM_READ, &info) : NULL;
    if (in == NULL || info.channels != 1) {
        fprintf(stderr, "usage: scan_wav MONO-AUDIO-FILE (%s)\n", in ? "not mono" : sf_strerror(NULL));
        return 2;
    }
    kalvar_rx* rx = NULL;
    char why[200];
    int status = kalvar_rx_open(&rx, info.samplerate, KALVAR_INT16, NULL, why, sizeof why);
    if (status != KALVAR_OK) {
        fprintf(stderr, "scan_wav: %s: %s\n", kalvar_strerror(status), why);
        return 1;
    }
    kalvar_rx_set_callback(rx, print_answer, NULL);
    short chunk[160]; /* 20 ms at 8 kHz, as a telephony server hands its frames on */
    sf_count_t n;
    while (status == KALVAR_OK && (n = sf_read_short(in, chunk, 160)) > 0)
        status = kalvar_rx_feed(rx, chunk, (size_t)n);
    if (status == KALVAR_OK) status = kalvar_rx_flush(rx);
    if (status != KALVAR_OK) fprintf(stderr, "scan_wav: %s: %s\n", kalvar_strerror(status), kalvar_rx_reason(rx));
    kalvar_rx_close(rx);
    sf_close(in);
    return status == KALVAR_OK ? 0 : 1;
}
