// Sockets: TCP over IPv4 between the suite's processes - a listener on the
// first free port of a range, accepting, connecting with attempts, probing,
// and exact-count reads and writes.
#include "gen/gen_com.h"
#include "gen/gen_err.h"
#include "gen/gen_log.h"
#include "gen/gen_ombra.h"
#include "gen/gen_unix.h"

#include "os/gen_os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Servers call gen__com_create_socket and then gen__com_accept, clients call gen__com_connect, and
// both ends move data with the full read and the write. The socket calls go through the gen_os
// layer; this code adds argument checks, error reports and the mapping from errno to GEN_COM
// codes. A socket is handed to the caller through an output argument on success and closed here on
// failure. Shared state is the read delay, the PATH flag, the static address text and the peer
// name cache, of which only the cache has a lock. gen__com_init starts the socket layer and reads
// the environment settings.
#define K_STARTUP GEN_KEY("gen_com", 127, "WSAStartup error err=%d\n")
#define K_BUSY    GEN_KEY("gen_com", 605, "Port %d is busy\n")
#define K_CONNECT GEN_KEY("gen_com", 891, "connect:%s")

int g_short_delay = 5;       // seconds gen__com_full_read waits for data
bool g_path_done = false;    // the executables' nv/bin is on PATH
char g_addr[64];             // result of gen__com_host_addr

// Peer names found by gen__com_accept, kept for a short while: a server
// accepts its clients again and again, and the reverse lookup costs more
// than the rest of a connection's set-up.
constexpr int kPeerCacheSize = 8;
constexpr int64_t kPeerCacheMs = 30000;
// One remembered lookup. A when_ms of 0 marks a slot never filled, and found false remembers that
// the address has no name, so failed lookups are spared as well.
struct PeerName {
    char addr[64];
    char name[1025];
    bool found;
    int64_t when_ms;
};
PeerName g_peers[kPeerCacheSize];
// Next slot to overwrite. It runs 0 to 7 and then back to 0, so the slot filled longest ago goes
// first, whether or not it was used since.
int g_peers_next = 0;
std::mutex g_peers_lock;

// The registered name of the peer address into name[cap] (cap >= 1025);
// false when it has none.
bool peer_name(const char *addr, char *name, size_t cap)
{
    int64_t now = gen_os::monotonic_ms();
    {
        // The lock covers only the table scan. It is released before the reverse lookup, so a slow
        // name server does not hold up threads whose peers are cached. Two threads may then look
        // up the same address and fill two slots, which does no harm.
        std::lock_guard<std::mutex> hold(g_peers_lock);
        for (const PeerName &p : g_peers) {
            if (p.when_ms != 0 && now - p.when_ms < kPeerCacheMs && strcmp(p.addr, addr) == 0) {
                snprintf(name, cap, "%s", p.name);
                return p.found;
            }
        }
    }
    bool found = gen_os::ipv4_host(addr, name, cap);
    // Texts that would not fit a slot are not cached, since a cut address or name would give wrong
    // answers later. The caller still gets the full result.
    if (strlen(addr) < sizeof g_peers[0].addr && (!found || strlen(name) < sizeof g_peers[0].name)) {
        std::lock_guard<std::mutex> hold(g_peers_lock);
        PeerName &p = g_peers[g_peers_next];
        g_peers_next = (g_peers_next + 1) % kPeerCacheSize;
        snprintf(p.addr, sizeof p.addr, "%s", addr);
        snprintf(p.name, sizeof p.name, "%s", found ? name : "");
        p.found = found;
        // A clock reading of 0 is stored as 1, because 0 means an empty slot. The time was taken
        // before the lookup, so the 30 seconds include the time the lookup took.
        p.when_ms = now != 0 ? now : 1;
    }
    return found;
}

// True when text reads as a dotted IPv4 address.
bool is_address_text(const char *text)
{
    unsigned a, b, c, d;
    char extra;
    return sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) == 4 && a < 256 && b < 256 &&
           c < 256 && d < 256;
}

// The address to connect to for hostname, or null after a trace.
const char *target_address(const char *hostname)
{
    // A dotted address is returned as the caller's own pointer and skips gen__com_host_addr, so
    // OMBRA_IP_ADDRESS does not redirect it. A name yields the static buffer instead.
    if (is_address_text(hostname))
        return hostname;
    const char *addr = gen__com_host_addr(hostname);
    if (!addr)
        GEN_TRACE();
    return addr;
}

// One attempt: a connected socket, or -1 with errno.
int connect_once(const char *addr, int port)
{
    int sd = gen_os::tcp_socket();
    if (sd < 0)
        return -1;
    if (gen_os::sock_connect(sd, addr, port))
        return sd;
    // Closing the socket may change errno, and connect_common reports the reason of the failed
    // connect, so it is kept across the close.
    int err = errno;
    gen__unix_close_socket(sd);
    errno = err;
    return -1;
}

}  // namespace

extern "C" {

GEN_API int gen__com_init(void)
{
    int rc = gen__unix_start_sockets();
    if (rc != 0) {
        gen__log_write("INTERNAL", K_STARTUP, rc);
        return GEN_COM_INTERNAL;
    }
    // A failure to extend PATH is only traced and initialization goes on. The catch also keeps a
    // failed string allocation from leaving a C function.
    try {
        const char *path = gen__unix_getenv("PATH");
        const char *edir = gen__ombra_get_epath();
        // The flag keeps repeated calls from putting the same directory in front of PATH again. It
        // is set only once the new value is stored, so a later call can try again after a failure.
        if (!g_path_done && path && edir && edir[0] != '\0') {
            std::string dir = edir;
            while (dir.size() > 1 && dir.back() == '/')
                dir.pop_back();  // no "//" before nv/bin
            std::string value = dir + "/nv/bin:" + path;
            if (gen__unix_putenv("PATH", value.c_str()) == 0)
                g_path_done = true;
            else
                GEN_TRACE();
        }
    } catch (...) {
        GEN_TRACE();
    }
    const char *delay = gen__unix_getenv("OMBRA_SHORT_DELAY");
    if (delay) {
        char *end = nullptr;
        errno = 0;
        long v = strtol(delay, &end, 10);
        while (end && (*end == ' ' || *end == '\t'))
            end++;
        // Only a whole number from 1 to 99, with blanks allowed after it, is taken: "7 " gives 7,
        // while "7s", "0" and "100" leave the current delay as it was.
        if (end != delay && *end == '\0' && errno == 0 && v >= 1 && v <= 99)
            g_short_delay = (int)v;
    }
    return 0;
}

GEN_API int gen__com_get_short_delay(void)
{
    return g_short_delay;
}

GEN_API const char *gen__com_host_addr(const char *name)
{
    // The override answers for whatever name is asked, before name is even checked. The result
    // lies in one static buffer that the next call overwrites, so a caller that keeps it must copy
    // it.
    const char *fixed = gen_os::env_value("OMBRA_IP_ADDRESS");
    if (fixed) {
        if (!GEN_FITS(fixed, g_addr))
            return nullptr;
        memcpy(g_addr, fixed, strlen(fixed) + 1);
        return g_addr;
    }
    if (!GEN_PTR_OK(name))
        return nullptr;
    if (!gen_os::host_ipv4(name, g_addr, sizeof g_addr))
        return nullptr;
    return g_addr;
}

GEN_API int gen__com_create_socket(int first_port, int end_port, int *port, int *sd)
{
    GEN_CHECK(GEN_PTR_OK(port) && GEN_PTR_OK(sd), GEN_COM_INTERNAL);
    GEN_CHECK(first_port >= 1 && first_port <= 65535, GEN_COM_INTERNAL);
    int s = gen_os::tcp_socket();
    if (s < 0) {
        GEN_SYSERR("socket");
        return GEN_COM_INTERNAL;
    }
    char host[101];
    int status = gen__unix_get_hostname(host, (int)sizeof host) == 0 ? 0 : -1;
    if (status != 0) {
        (void)GEN_ASSERT(status >= 0);
        GEN_SYSERR("gethostname");
        gen__unix_close_socket(s);
        return GEN_COM_INTERNAL;
    }
    const char *addr = gen__com_host_addr(host);
    if (!addr) {
        GEN_TRACE();
        gen__unix_close_socket(s);
        return GEN_COM_INTERNAL;
    }
    // The address may be the override text from the environment, which nothing has checked so far,
    // and the bind needs a dotted address.
    if (!GEN_ASSERT(is_address_text(addr))) {
        gen__unix_close_socket(s);
        return GEN_COM_INTERNAL;
    }
    // A port left in TIME_WAIT by an earlier listener counts as free; two
    // live listeners still cannot share one.
    if (!gen_os::sock_reuseaddr(s)) {
        GEN_SYSERR("setsockopt");
        gen__unix_close_socket(s);
        return GEN_COM_INTERNAL;
    }
    // The loop leaves status at -1, so the assertion after it reports a range with no usable port.
    status = -1;
    // end_port is exclusive, but first_port is tried in any case: 5000 and 5003 try 5000, 5001 and
    // 5002, while 5000 and 5000 try just 5000. The same socket serves for each attempt, as a
    // failed bind leaves it unbound.
    for (int p = first_port; p <= 65535 && (p == first_port || p < end_port); p++) {
        if (gen_os::sock_bind(s, addr, p)) {
            // A listen failure ends the search instead of moving on, because the socket is already
            // bound to this port. The outputs are written only after both calls succeed.
            if (!gen_os::sock_listen(s, 5)) {
                GEN_SYSERR("listen");
                gen__unix_close_socket(s);
                return GEN_COM_INTERNAL;
            }
            *port = p;
            *sd = s;
            return 0;
        }
        if (gen__log_print_debug("gen_com"))
            gen__log_write("WARNING", K_BUSY, p);
    }
    (void)GEN_ASSERT(status == 0);
    GEN_SYSERR("bind");
    gen__unix_close_socket(s);
    return GEN_COM_NO_PORT;
}

GEN_API int gen__com_accept(int lsd, int *sd, char *peer, int capacity)
{
    GEN_CHECK(GEN_PTR_OK(sd) && GEN_PTR_OK(peer) && capacity > 0, GEN_COM_INTERNAL);
    char peer_addr[64] = "";
    int s = gen_os::sock_accept(lsd, peer_addr, sizeof peer_addr);
    int status = s >= 0 ? 0 : -1;
    if (s < 0) {
        // No connection: no peer to look up.
        (void)GEN_ASSERT(status == 0);
        GEN_SYSERR("accept");
        return GEN_COM_NO_CONFIGURE;
    }
    // The peer's registered name, or "Unknown"; a name longer than the
    // caller's room is reported and cut.
    char name[1025];
    if (peer_name(peer_addr, name, sizeof name)) {
        (void)gen__log_check_fits(name, (size_t)capacity,
                                  "((host_ent->h_name)?(int)strlen(host_ent->h_name):0) <= "
                                  "(capacity-1)",
                                  GEN_FILE, __LINE__);
        gen__log_copy_field(peer, (size_t)capacity, name);
    } else {
        (void)gen__log_check_fits("Unknown", (size_t)capacity,
                                  "((\"Unknown\")?(int)strlen(\"Unknown\"):0) <= (capacity-1)",
                                  GEN_FILE, __LINE__);
        gen__log_copy_field(peer, (size_t)capacity, "Unknown");
    }
    // The peer text is already filled in at this point, but sd is written only after this
    // succeeds, so a failing call hands out no descriptor.
    if (!gen_os::sock_keepalive(s)) {
        (void)GEN_ASSERT(status == 0);
        GEN_SYSERR("setsockopt");
        gen__unix_close_socket(s);  // not handed out: closed here
        return GEN_COM_NO_CONFIGURE;
    }
    *sd = s;
    return 0;
}

// Shared body of connect and probe. A connect reports failure through its return code; a probe
// returns 0 either way, and ret_sd tells the outcome, with -1 for not reachable.
static int connect_common(int timeout, int num_retries, const char *hostname, int port,
                          int *ret_sd, bool probe)
{
    GEN_CHECK(num_retries >=0, GEN_COM_INTERNAL);
    GEN_CHECK(timeout >=0, GEN_COM_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(hostname), GEN_COM_INTERNAL);
    GEN_CHECK(GEN_PTR_OK(ret_sd), GEN_COM_INTERNAL);
    GEN_CHECK(port >= 1 && port <= 65535, GEN_COM_INTERNAL);
    const char *addr = target_address(hostname);
    if (!addr)
        return GEN_COM_INTERNAL;
    std::string target;
    try {
        target = addr;  // the static address text may be overwritten meanwhile
    } catch (...) {
        return GEN_COM_INTERNAL;
    }
    int err = 0;
    // num_retries is the total number of attempts, not the extra ones: 3 means at most three
    // connects, one straight after the other, and 0 means none at all. Only the last attempt's
    // errno is reported.
    for (int i = 0; i < num_retries; i++) {
        int s = connect_once(target.c_str(), port);
        if (s >= 0) {
            // A probe keeps no connection, so the number stored below is just a sign of success
            // and no longer an open socket.
            if (probe)
                gen__unix_close_socket(s);
            *ret_sd = s;
            return 0;
        }
        err = errno;
    }
    if (probe) {
        *ret_sd = -1;
        return 0;
    }
    const char *text = strerror(err);
    if (strncmp(text, "Unknown error", 13) == 0)
        text = strerror(0);  // a number outside the system's table
    gen__log_write("INTERNAL", K_CONNECT, text);
    return GEN_COM_NO_CONNECT;
}

GEN_API int gen__com_connect(int timeout, int num_retries, const char *hostname, int port,
                             int *ret_sd)
{
    return connect_common(timeout, num_retries, hostname, port, ret_sd, false);
}

GEN_API int gen__com_try_connect(int timeout, int num_retries, const char *hostname, int port,
                                 int *ret_sd)
{
    return connect_common(timeout, num_retries, hostname, port, ret_sd, true);
}

// Returns 0 only when all n bytes have arrived. On an error the bytes received so far stay in buf,
// but their number is not reported, so the caller cannot resume the read.
GEN_API int gen__com_full_read(int sd, void *buf, int64_t n)
{
    if (n < 1)
        return 0;
    GEN_CHECK(GEN_PTR_OK(buf), GEN_COM_INTERNAL);
    char *p = (char *)buf;
    int64_t got = 0;
    // Data already waiting is taken at once; once the waiting data has been
    // drained (a short receive), the next round waits first.
    bool wait_first = false;
    while (got < n) {
        if (wait_first) {
            // The delay applies to each wait, not to the whole read, so a peer that keeps sending
            // small pieces can stretch the call well beyond it. A wait that runs out is reported
            // as a closed connection.
            int w = gen_os::wait_readable(sd, (int64_t)g_short_delay * 1000);
            if (w == 0)
                return GEN_COM_CLOSED;
            if (w < 0) {
                GEN_SYSERR("poll");
                return GEN_COM_RECEIVE;
            }
        }
        int64_t r = gen_os::sock_recv(sd, p + got, (size_t)(n - got), true);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_first = true;
            continue;
        }
        // At least one byte is requested each time, so 0 can only mean that the peer has ended the
        // stream.
        if (r == 0)
            return GEN_COM_CLOSED;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ECONNRESET)
                return GEN_COM_CLOSED;
            GEN_SYSERR("recv");
            return GEN_COM_RECEIVE;
        }
        got += r;
        // With n at 10 and 6 bytes received, the next round waits for data and then asks for the
        // remaining 4 at offset 6.
        wait_first = got < n;
    }
    return 0;
}

GEN_API int gen__com_write(int sd, const void *buf, int64_t n)
{
    if (n < 1)
        return 0;
    GEN_CHECK(GEN_PTR_OK(buf), GEN_COM_INTERNAL);
    const char *p = (const char *)buf;
    int64_t sent = 0;
    while (sent < n) {
        // A send may take only part of the data. The loop continues behind the bytes already
        // accepted, so none is sent twice or skipped.
        int64_t r = gen_os::sock_send(sd, p + sent, (size_t)(n - sent));
        if (r >= 0) {
            sent += r;
            continue;
        }
        if (errno == EINTR)
            continue;
        // Both codes mean that the peer is gone, which callers get as GEN_COM_CLOSED without an
        // error report, as in gen__com_full_read.
        if (errno == EPIPE || errno == ECONNRESET)
            return GEN_COM_CLOSED;
        GEN_SYSERR("write");
        return errno == EAGAIN || errno == EWOULDBLOCK ? GEN_COM_WOULD_BLOCK : GEN_COM_SEND;
    }
    return 0;
}

}  // extern "C"
