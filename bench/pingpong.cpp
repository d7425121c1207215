// flashmere-pingpong: the fastest a line-by-line exchange can go on this
// machine. Two processes on a pseudo-terminal, plain blocking I/O and nothing
// else: one writes a line and waits for one answer character, the other reads
// the line and answers. It prints lines per second and how long the writer
// took to react to each answer, which is what the loader is measured against.

#include "bootloader/reactiontimes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(2);
}

timespec timespecOf(std::int64_t ns) {
    return {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}

// The target's side: reads each line whole, answers it with one character.
void answerLines(int fd, long lines, long length, long baud) {
    ReactionTimes reactions;
    std::int64_t answeredAt = 0;
    // Ten bit times a character, 8N1.
    const std::int64_t characterNs = baud > 0 ? (10'000'000'000LL + baud - 1) / baud : 0;
    char buffer[4096];
    for (long line = 0; line < lines; ++line) {
        std::int64_t firstByteNs = 0;
        for (long got = 0; got < length;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                fail("read");
            if (got == 0) {
                firstByteNs = nowNs();
                if (answeredAt != 0)
                    reactions.add(firstByteNs - answeredAt);
            }
            got += n;
        }
        if (characterNs > 0) {
            const timespec due = timespecOf(firstByteNs + (length + 1) * characterNs);
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
            }
        }
        if (::write(fd, "~", 1) != 1)
            fail("write");
        answeredAt = nowNs();
    }
    // Closing now could discard the last answer before the writer has read
    // it: wait for the writer to close its side.
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    std::printf("reaction median %.1f us, 99th percentile %.1f us\n",
                double(reactions.percentileNs(0.5)) / 1e3,
                double(reactions.percentileNs(0.99)) / 1e3);
}

// The loader's side: a line, then wait for its answer.
double sendLines(int fd, long lines, long length) {
    const std::string line(std::size_t(length), '0');
    const std::int64_t start = nowNs();
    char answer = 0;
    for (long i = 0; i < lines; ++i) {
        if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
            fail("write");
        if (::read(fd, &answer, 1) != 1)
            fail("read");
    }
    return double(nowNs() - start) / 1e9;
}
} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3 || argc > 4 || std::atol(argv[1]) < 1 || std::atol(argv[2]) < 1) {
        std::fprintf(stderr, "usage: flashmere-pingpong LINES LENGTH [BAUD]\n");
        return 2;
    }
    const long lines = std::atol(argv[1]);
    const long length = std::atol(argv[2]);
    const long baud = argc == 4 ? std::atol(argv[3]) : 0;
    // As the paced target: the default timer slack (50 us) would stretch every answer.
    if (baud > 0)
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    const int device = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (device < 0 || ::grantpt(device) != 0 || ::unlockpt(device) != 0)
        fail("posix_openpt");
    const int terminal = ::open(::ptsname(device), O_RDWR | O_NOCTTY);
    if (terminal < 0)
        fail("open");
    termios raw{};
    ::tcgetattr(terminal, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(terminal, TCSANOW, &raw);

    std::fflush(stdout);
    const pid_t answerer = ::fork();
    if (answerer < 0)
        fail("fork");
    if (answerer == 0) {
        ::close(terminal);
        answerLines(device, lines, length, baud);
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(device);
    const double seconds = sendLines(terminal, lines, length);
    ::close(terminal);
    int status = 0;
    ::waitpid(answerer, &status, 0);
    std::printf("%ld lines of %ld characters in %.6f s: %.0f lines/s\n", lines, length, seconds,
                double(lines) / seconds);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
