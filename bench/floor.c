/* floor FILE OLD [NEW]: the conversion that chrsub does, as a plain C program
 * would do it, with no screen: the floor that bench/run-bench.sh measures the
 * program against.
 *
 * FILE is read in 64 KiB blocks and taken apart into lines by chrsub's line
 * rules: CR ends a line and an LF right after it goes with it, NUL is
 * dropped, 1Ah ends the file, an LF is a line byte, and so are the LFs and
 * the one CR directly after it. Every byte OLD of a line becomes NEW, or goes
 * when NEW is 0 or missing; each line is written with CR LF into `temp`
 * beside FILE, in 64 KiB writes. Then the same finish: the file's permission
 * bits on temp, temp onto the disk, the old backup NAME.OLD removed, the file
 * linked to it, temp renamed over the file, the directory onto the disk.
 * Exits 1 with a message when anything fails or a line is longer than
 * 32,766 bytes (temp may be left then). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

enum { block_size = 65536, slack = 64, longest_line = 32766 };
enum { nul = 0x00, lf = 0x0A, cr = 0x0D, eof_mark = 0x1A };

/* Where the previous block left the line rules. */
enum state { ordinary, after_cr, after_lf };

struct job {
    int in, out;
    unsigned char old_byte, new_byte;
    int removes;
    unsigned char *block; /* block_size bytes read, slack for whole vectors */
    unsigned char *put;   /* block_size bytes to write, slack for stores past the end */
    size_t used;          /* bytes waiting in `put` */
    size_t line_length;
    int in_line;          /* a byte of the line at hand has been taken */
    enum state state;
};

static void fail(const char *what, const char *name) {
    fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
    exit(1);
}

static void write_all(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) fail("cannot write", "temp");
        p += done;
        n -= (size_t)done;
    }
}

/* Writes a full block when there is one; the bytes past it move to the front. */
static void flush_full(struct job *j) {
    if (j->used < block_size) return;
    write_all(j->out, j->put, block_size);
    j->used -= block_size;
    memmove(j->put, j->put + block_size, j->used);
}

static void put_byte(struct job *j, unsigned char c) {
    j->put[j->used++] = c;
    flush_full(j);
}

static void too_long(void) {
    fprintf(stderr, "floor: a line longer than %d bytes\n", longest_line);
    exit(1);
}

/* A line byte, replaced. */
static void put_line_byte(struct job *j, unsigned char c) {
    ++j->line_length;
    j->in_line = 1;
    if (c != j->old_byte) put_byte(j, c);
    else if (!j->removes) put_byte(j, j->new_byte);
}

static void end_line(struct job *j) {
    if (j->line_length > longest_line) too_long();
    put_byte(j, cr);
    put_byte(j, lf);
    j->line_length = 0;
    j->in_line = 0;
}

/* One byte by the rules, for everything but the runs of line bytes and the
 * CR LF that the block loop takes itself. Returns 0 at 1Ah. */
static int take_byte(struct job *j, unsigned char c) {
    if (j->state == after_cr) {
        j->state = ordinary;
        if (c == lf) return 1;
    } else if (j->state == after_lf) {
        if (c == lf) {
            put_line_byte(j, c);
            return 1;
        }
        j->state = ordinary;
        if (c == cr) {
            put_line_byte(j, c);
            return 1;
        }
    }
    switch (c) {
    case nul:
        j->in_line = 1;
        return 1;
    case eof_mark:
        return 0;
    case cr:
        end_line(j);
        j->state = after_cr;
        return 1;
    case lf:
        put_line_byte(j, c);
        j->state = after_lf;
        return 1;
    default:
        put_line_byte(j, c);
        return 1;
    }
}

static int is_stop(unsigned char c) { return c == nul || c == lf || c == cr || c == eof_mark; }

/* The block's bytes [p, end); returns 0 at 1Ah. The common steps work on
 * local copies of the output place and the line's length; the rules' other
 * steps go through take_byte. */
static int take_block(struct job *j, const unsigned char *p, const unsigned char *end) {
    const unsigned char old_byte = j->old_byte, new_byte = j->new_byte;
    unsigned char *const full = j->put + block_size;
    unsigned char *o = j->put + j->used;
    size_t length = j->line_length;
    int in_line = j->in_line;
    int more = 1;
#if defined(__SSE2__)
    /* A CR or LF to replace is never a byte of a line end. */
    const int chunks = !j->removes && old_byte != cr && old_byte != lf;
    const __m128i olds = _mm_set1_epi8((char)old_byte), news = _mm_set1_epi8((char)new_byte);
    const __m128i lfs = _mm_set1_epi8(lf), crs = _mm_set1_epi8(cr), marks = _mm_set1_epi8(eof_mark);
#endif
    while (p < end) {
        if (j->state != ordinary) {
            j->used = (size_t)(o - j->put), j->line_length = length, j->in_line = in_line;
            more = take_byte(j, *p++);
            o = j->put + j->used, length = j->line_length, in_line = j->in_line;
            if (!more) break;
            continue;
        }
#if defined(__SSE2__)
        /* Sixteen bytes at a time while their only stops are whole CR LF
         * pairs: then the output is the input replaced, stored as it is. */
        while (chunks && end - p >= 16 && o < full) {
            __m128i v = _mm_loadu_si128((const __m128i *)p);
            __m128i hit = _mm_cmpeq_epi8(v, olds);
            _mm_storeu_si128((__m128i *)o, _mm_or_si128(_mm_andnot_si128(hit, v), _mm_and_si128(hit, news)));
            unsigned at_cr = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, crs));
            unsigned at_lf = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, lfs));
            unsigned others = (unsigned)_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, marks)));
            if (others != 0 || at_cr << 1 != at_lf) break;
            if (at_cr != 0) {
                if (length + (unsigned)__builtin_ctz(at_cr) > longest_line) too_long();
                length = 14 - (31 - (unsigned)__builtin_clz(at_cr));
                in_line = length > 0;
            } else {
                length += 16;
                in_line = 1;
            }
            p += 16;
            o += 16;
        }
#endif
        /* Otherwise a byte at a time up to the next stop. */
        const unsigned char *start = p;
        if (j->removes) {
            for (; p < end && o < full && !is_stop(*p); ++p) {
                *o = *p;
                o += *p != old_byte;
            }
        } else {
            for (; p < end && o < full && !is_stop(*p); ++p, ++o) *o = *p == old_byte ? new_byte : *p;
        }
        length += (size_t)(p - start);
        in_line |= p > start;
        if (o >= full) {
            j->used = (size_t)(o - j->put);
            flush_full(j);
            o = j->put + j->used;
        }
        if (p == end || !is_stop(*p)) continue;
        if (*p == cr && end - p >= 2 && p[1] == lf) {
            /* The usual line end in one step. */
            if (length > longest_line) too_long();
            o[0] = cr;
            o[1] = lf;
            o += 2;
            p += 2;
            length = 0;
            in_line = 0;
            continue;
        }
        j->used = (size_t)(o - j->put), j->line_length = length, j->in_line = in_line;
        more = take_byte(j, *p++);
        o = j->put + j->used, length = j->line_length, in_line = j->in_line;
        if (!more) break;
    }
    j->used = (size_t)(o - j->put), j->line_length = length, j->in_line = in_line;
    return more;
}

static int parse_code(const char *text, int lowest) {
    char *rest;
    long code = strtol(text, &rest, 10);
    if (*text == '\0' || *rest != '\0' || code < lowest || code > 255) {
        fprintf(stderr, "floor: %s is not a code of %d to 255\n", text, lowest);
        exit(1);
    }
    return (int)code;
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: floor FILE OLD [NEW]\n");
        return 1;
    }
    const char *path = argv[1];
    struct job j = {0};
    j.old_byte = (unsigned char)parse_code(argv[2], 1);
    int new_code = argc == 4 ? parse_code(argv[3], 0) : 0;
    j.removes = new_code == 0;
    j.new_byte = (unsigned char)new_code;
    j.block = malloc(block_size + slack);
    j.put = malloc(block_size + slack);
    if (j.block == NULL || j.put == NULL) fail("no memory for", "the blocks");

    /* temp and the backup lie beside the file. */
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    char directory[4096] = ".";
    if (slash) snprintf(directory, sizeof directory, "%.*s", (int)(slash - path + (slash == path)), path);
    char backup[512];
    size_t stem = strcspn(name, ".");
    if (stem > sizeof backup - 5) stem = sizeof backup - 5;
    for (size_t i = 0; i < stem; ++i) {
        unsigned char c = (unsigned char)name[i];
        backup[i] = (char)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    memcpy(backup + stem, ".OLD", 5);

    int dir = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) fail("cannot open the directory", directory);
    j.in = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (j.in < 0) fail("cannot open", path);
    j.out = openat(dir, "temp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (j.out < 0) fail("cannot make", "temp");

    for (;;) {
        ssize_t got = read(j.in, j.block, block_size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("cannot read", path);
        if (got == 0 || !take_block(&j, j.block, j.block + got)) break;
    }
    if (j.in_line) end_line(&j);
    write_all(j.out, j.put, j.used);

    struct stat file;
    if (fstat(j.in, &file) != 0) fail("cannot stat", path);
    if (fchmod(j.out, file.st_mode & 07777) != 0) fail("cannot set the mode of", "temp");
    if (fsync(j.out) != 0) fail("cannot sync", "temp");
    if (unlinkat(dir, backup, 0) != 0 && errno != ENOENT) fail("cannot remove", backup);
    if (linkat(dir, name, dir, backup, 0) != 0) fail("cannot link the file to", backup);
    if (renameat(dir, "temp", dir, name) != 0) fail("cannot rename temp to", path);
    if (fsync(dir) != 0) fail("cannot sync", directory);
    close(j.in);
    close(j.out);
    close(dir);
    free(j.block);
    free(j.put);
    return 0;
}
