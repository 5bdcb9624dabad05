// Sockets and progress against the plain calls, in one run:
//
//   build/<dir>/com_bench
//
// - BM_com_transfer / BM_bare_transfer: 1 GiB over loopback in 64 KiB
//   pieces, gen__com_write + gen__com_full_read against a send/recv loop
//   (ratio: bytes_per_second of the first over the second; goal >= 0.9).
// - BM_com_setup / BM_bare_setup: listen on a port range, connect, accept,
//   close (ratio: time of the first over the second; goal <= 1.2);
//   BM_bare_setup_named adds the peer-name lookup that gen__com_accept makes.
// - BM_progress_step: one step open and close that the throttle swallows
//   (goal <= 50 ns for the pair); BM_clock_coarse is the clock read that each
//   of the two makes.
#include <benchmark/benchmark.h>

#include <gen.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The total is a whole number of pieces, 2^30 / 65,536 = 16,384, so the loops that count up by
// kPiece land exactly on kTotal and no short last piece is needed.
constexpr int64_t kTotal = int64_t(1) << 30;
constexpr size_t kPiece = 64 * 1024;

// Both gen socket benchmarks call this before their first gen call. The variables are put in place
// before gen__com_init runs, and the last argument 1 of setenv replaces values inherited from the
// shell, so that a run does not depend on the user's settings.
void socket_env()
{
    setenv("OMBRA_IP_ADDRESS", "127.0.0.1", 1);
    setenv("OMBRA_SHORT_DELAY", "5", 1);
    gen__com_init();
}

// The port goes in and comes out: 0 lets the kernel pick a free one, any other value asks for that
// port, and on success *port holds the one really bound. On failure the result is -1 and *port is
// unchanged. The caller closes the returned descriptor.
int bare_listener(int *port)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // The set-up benchmarks bind the same port on every pass while connections of earlier passes
    // still wait in TIME_WAIT on it. Without this option the next bind would be refused.
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)*port);
    if (bind(l, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(l, 5) != 0) {
        close(l);
        return -1;
    }
    // After a bind to port 0 the structure still holds 0, so the chosen port has to be asked for.
    socklen_t len = sizeof sa;
    getsockname(l, (struct sockaddr *)&sa, &len);
    *port = ntohs(sa.sin_port);
    return l;
}

// The kernel completes the handshake from the listener's backlog, so this returns before anyone
// calls accept. That is why one thread can connect first and accept afterwards.
int bare_connect(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    if (connect(s, (struct sockaddr *)&sa, sizeof sa) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A connected loopback pair made with the plain calls.
bool bare_pair(int *a, int *b)
{
    int port = 0;
    int l = bare_listener(&port);
    if (l < 0)
        return false;
    *a = bare_connect(port);
    *b = accept(l, nullptr, nullptr);
    // The accepted connection has its own descriptor, so the listener is no longer needed and
    // closing it leaves the pair open.
    close(l);
    return *a >= 0 && *b >= 0;
}

// The sockets come from bare_pair, as in BM_bare_transfer, so the two benchmarks differ only in
// the calls that move the bytes.
void BM_com_transfer(benchmark::State &state)
{
    socket_env();
    int a, b;
    if (!bare_pair(&a, &b)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    std::vector<char> out(kPiece, 'x'), in(kPiece);
    for (auto _ : state) {
        // Writing needs its own thread: the socket buffers hold far less than 1 GiB, so a single
        // thread would block in the write with nobody reading.
        std::thread writer([&] {
            for (int64_t sent = 0; sent < kTotal; sent += kPiece)
                if (gen__com_write(a, out.data(), kPiece) != 0)
                    return;
        });
        for (int64_t got = 0; got < kTotal; got += kPiece)
            if (gen__com_full_read(b, in.data(), kPiece) != 0)
                break;
        // The writer must be finished before the next pass starts another one on the same socket,
        // and before the buffers it refers to go away.
        writer.join();
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
    close(a);
    close(b);
}

void BM_bare_transfer(benchmark::State &state)
{
    int a, b;
    if (!bare_pair(&a, &b)) {
        state.SkipWithError("no loopback pair");
        return;
    }
    std::vector<char> out(kPiece, 'x'), in(kPiece);
    for (auto _ : state) {
        std::thread writer([&] {
            for (int64_t sent = 0; sent < kTotal; sent += kPiece) {
                size_t off = 0;
                while (off < kPiece) {
                    // send may take only part of the piece, so off records how far it got.
                    // MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE
                    // that would end the process.
                    ssize_t w = send(a, out.data() + off, kPiece - off, MSG_NOSIGNAL);
                    if (w <= 0)
                        return;
                    off += (size_t)w;
                }
            }
        });
        for (int64_t got = 0; got < kTotal; got += kPiece) {
            size_t off = 0;
            while (off < kPiece) {
                // recv returns what has arrived, not what was asked for. If it gives 40,000 bytes,
                // the next call asks for the remaining 25,536 at offset 40,000.
                ssize_t r = recv(b, in.data() + off, kPiece - off, 0);
                if (r <= 0)
                    break;
                off += (size_t)r;
            }
        }
        writer.join();
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
    close(a);
    close(b);
}

void BM_com_setup(benchmark::State &state)
{
    socket_env();
    int first = 0;
    // Borrows a free port number from the kernel and gives it back at once. No connection was made
    // on it, so nothing lingers there when the loop binds it.
    int probe = bare_listener(&first);
    close(probe);
    for (auto _ : state) {
        int port, lsd, c, s;
        char peer[64];
        if (gen__com_create_socket(first, first + 10, &port, &lsd) != 0 ||
            gen__com_connect(5, 1, "127.0.0.1", port, &c) != 0 ||
            gen__com_accept(lsd, &s, peer, sizeof peer) != 0) {
            state.SkipWithError("set-up failed");
            return;
        }
        // The server's end closes first, so the ended connections wait in
        // TIME_WAIT on the listener's port, not on ephemeral ports.
        gen__unix_close_socket(s);
        gen__unix_close_socket(c);
        gen__unix_close_socket(lsd);
    }
}

void BM_bare_setup(benchmark::State &state)
{
    int first = 0;
    int probe = bare_listener(&first);
    close(probe);
    for (auto _ : state) {
        // bare_listener writes to its argument, so each pass hands it a copy and first keeps the
        // probed number.
        int port = first;
        int l = bare_listener(&port);
        int c = bare_connect(port);
        int one = 1;
        int s = accept(l, nullptr, nullptr);
        if (l < 0 || c < 0 || s < 0) {
            state.SkipWithError("set-up failed");
            return;
        }
        setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        // The server's end goes first here too, which leaves TIME_WAIT on the listener's port. The
        // other order would use up one ephemeral port per pass.
        close(s);
        close(c);
        close(l);
    }
}

// The bare calls with the peer's name looked up as gen__com_accept does.
void BM_bare_setup_named(benchmark::State &state)
{
    int first = 0;
    int probe = bare_listener(&first);
    close(probe);
    for (auto _ : state) {
        int port = first;
        int l = bare_listener(&port);
        int c = bare_connect(port);
        int one = 1;
        struct sockaddr_in sa = {};
        // accept reads this as the room available and overwrites it with the address length, so it
        // has to be set anew for each call.
        socklen_t len = sizeof sa;
        int s = accept(l, (struct sockaddr *)&sa, &len);
        if (l < 0 || c < 0 || s < 0) {
            state.SkipWithError("set-up failed");
            return;
        }
        char host[NI_MAXHOST];
        // NI_NAMEREQD asks for a real name and makes the call fail instead of falling back to the
        // digits of the address. The result is ignored because only the time of the lookup
        // matters.
        getnameinfo((struct sockaddr *)&sa, len, host, sizeof host, nullptr, 0, NI_NAMEREQD);
        setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        close(s);
        close(c);
        close(l);
    }
}

void BM_progress_step(benchmark::State &state)
{
    // With no fixed iteration count the framework enters this function several times with growing
    // counts. The static flag keeps the initialisation to the first entry.
    static bool inited = false;
    if (!inited) {
        gen__com_progress_init(
            [](const char *, void *, unsigned char, double, double, const char *, unsigned char,
               unsigned char, unsigned char, unsigned char *) { return 0; },
            nullptr, 3600, 3600, 1000000, int64_t(1) << 40);
        inited = true;
    }
    gen__com_progress_unwind(nullptr);
    // The frame is opened and closed outside the loop, once per entry, so the measured time holds
    // only the step pair.
    gen__com_progress_frame_open("Checking layers", int64_t(1) << 40, "bench.cpp", 1, nullptr);
    for (auto _ : state) {
        gen__com_progress_step_open("Checking layers", 1, 1, "bench.cpp", 2, nullptr);
        gen__com_progress_step_close("Checking layers", 0, "bench.cpp", 3, nullptr);
    }
    gen__com_progress_frame_close(nullptr, "bench.cpp", 4, nullptr);
}

// One pass makes one clock read while a step pair makes two, so double this figure before setting
// it against BM_progress_step.
void BM_clock_coarse(benchmark::State &state)
{
    struct timespec ts;
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        benchmark::DoNotOptimize(ts);
    }
}

}  // namespace

// Wall time is used because half of the work runs in the writer thread, which the main thread's
// CPU time would leave out. Three passes move 3 GiB.
BENCHMARK(BM_com_transfer)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_transfer)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_com_setup)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_setup)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_setup_named)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_progress_step);
BENCHMARK(BM_clock_coarse);

BENCHMARK_MAIN();
