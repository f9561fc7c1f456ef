// Serial ports on Linux terminal devices: the raw termios settings built from the
// options of a COM name, the exclusive open, and transfers whose time-outs are
// kept with poll.
//
// Relies on termios, flock and TIOCEXCL for the exclusive hold (flock keeps out a
// second open in this process too, which TIOCEXCL does not for root), and on
// platform/serial_termios2.cpp for speeds without a rate constant (its kernel header
// cannot share a file with <termios.h>). Pushed-back bytes and positions are the
// serial-port area's business, not this layer's.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"

namespace {

struct StandardRate {
    int32_t speed;
    speed_t constant;
};
constexpr StandardRate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

constexpr tcflag_t kSizeBits[4] = {CS5, CS6, CS7, CS8};

// The longest single sleep of a wait, so that `give_up` is asked often enough.
constexpr int kStepMs = 10;

bool giving_up(bool (*give_up)()) {
    return give_up && give_up();
}

// Waits up to `ms` for `events` on `fd`; the revents, 0 on a time-out.
short wait_for(int fd, short events, int ms) {
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, ms);
    return ready > 0 ? entry.revents : 0;
}

}  // namespace

bool plat_serial_make_termios(const PlatSerialSettings& settings, struct termios* t,
                              bool* odd_speed) {
    *odd_speed = false;
    if (settings.speed <= 0 || settings.data_bits < 5 || settings.data_bits > 8) return false;
    bool two_stop = false;
    switch (settings.stop_tenths) {
        case 10:
            break;
        case 15:  // only a 5-bit character has a 1.5-bit stop; the UART sends it for CSTOPB
            if (settings.data_bits != 5) return false;
            two_stop = true;
            break;
        case 20:  // with 5 data bits CSTOPB would mean 1.5, which was not asked for
            if (settings.data_bits == 5) return false;
            two_stop = true;
            break;
        default:
            return false;
    }

    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY | INPCK | IGNPAR);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t->c_cflag |= kSizeBits[settings.data_bits - 5] | CREAD | CLOCAL;
    if (two_stop) t->c_cflag |= CSTOPB;
    switch (settings.parity) {
        case PLAT_PARITY_NONE:
            break;
        case PLAT_PARITY_EVEN:
            t->c_cflag |= PARENB;
            break;
        case PLAT_PARITY_ODD:
            t->c_cflag |= PARENB | PARODD;
            break;
        case PLAT_PARITY_SPACE:
            t->c_cflag |= PARENB | CMSPAR;
            break;
        case PLAT_PARITY_MARK:
            t->c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case PLAT_PARITY_CHECKED_EVEN:
            t->c_cflag |= PARENB;
            t->c_iflag |= INPCK | IGNPAR;
            break;
        default:
            return false;
    }
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;

    *odd_speed = true;
    for (const StandardRate& rate : kRates) {
        if (rate.speed != settings.speed) continue;
        cfsetispeed(t, rate.constant);
        cfsetospeed(t, rate.constant);
        *odd_speed = false;
    }
    return true;
}

PlatSerial plat_serial_open(const char* path, uint32_t access, const PlatSerialSettings& settings) {
    int mode = (access & PLAT_FILE_READ) && (access & PLAT_FILE_WRITE) ? O_RDWR
               : (access & PLAT_FILE_WRITE)                            ? O_WRONLY
                                                                       : O_RDONLY;
    int fd;
    do fd = open(path, mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return PLAT_NO_SERIAL;
    auto fail = [fd] {
        close(fd);
        return PLAT_NO_SERIAL;
    };
    if (!isatty(fd)) return fail();
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail();
    if (ioctl(fd, TIOCEXCL) != 0) return fail();
    auto fail_held = [fd] {
        ioctl(fd, TIOCNXCL);
        close(fd);
        return PLAT_NO_SERIAL;
    };
    termios t{};
    if (tcgetattr(fd, &t) != 0) return fail_held();
    bool odd_speed = false;
    if (!plat_serial_make_termios(settings, &t, &odd_speed)) return fail_held();
    if (tcsetattr(fd, TCSANOW, &t) != 0) return fail_held();
    if (odd_speed && !plat_serial_set_odd_speed(fd, settings.speed)) return fail_held();
    if (settings.clear_rts) {
        int bits = TIOCM_RTS;
        // A pseudo-terminal has no modem lines: nothing to clear there.
        if (ioctl(fd, TIOCMBIC, &bits) != 0 && errno != ENOTTY) return fail_held();
    }
    return fd;
}

void plat_serial_close(PlatSerial port) {
    if (port < 0) return;
    // The exclusive mode belongs to the terminal, not to this descriptor: drop it, or
    // the port stays barred to others while anyone else holds it open.
    ioctl(port, TIOCNXCL);
    close(port);
}

int64_t plat_serial_read(PlatSerial port, void* buffer, int64_t count, int32_t timeout_ms,
                         bool (*give_up)()) {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    int64_t deadline = plat_monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    while (got < count) {
        ssize_t moved = read(port, out + got, static_cast<size_t>(count - got));
        if (moved > 0) {
            got += moved;
            continue;
        }
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0 && errno != EAGAIN) return got > 0 ? got : (errno == EIO ? 0 : -1);
        // Nothing waiting: with VMIN and VTIME 0 the read answers 0 rather than EAGAIN,
        // so a hang-up is told apart by poll below.
        int64_t left = deadline - plat_monotonic_ms();
        if (left <= 0 || giving_up(give_up)) break;
        short revents = wait_for(port, POLLIN, static_cast<int>(left < kStepMs ? left : kStepMs));
        // A hung-up terminal polls as readable too, yet its reads bring nothing.
        if (revents & (POLLHUP | POLLERR)) break;
    }
    return got;
}

int64_t plat_serial_write(PlatSerial port, const void* data, int64_t count, int32_t timeout_ms,
                          bool (*give_up)()) {
    const auto* in = static_cast<const uint8_t*>(data);
    int64_t put = 0;
    int64_t deadline = plat_monotonic_ms() + timeout_ms;
    while (put < count) {
        ssize_t moved = write(port, in + put, static_cast<size_t>(count - put));
        if (moved > 0) {
            put += moved;
            continue;
        }
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0 && errno != EAGAIN) return put > 0 ? put : -1;
        int64_t step = kStepMs;
        if (timeout_ms > 0) {
            int64_t left = deadline - plat_monotonic_ms();
            if (left <= 0) break;
            if (left < step) step = left;
        }
        if (giving_up(give_up)) break;
        short revents = wait_for(port, POLLOUT, static_cast<int>(step));
        if (revents & (POLLHUP | POLLERR)) break;
    }
    return put;
}

int64_t plat_serial_waiting(PlatSerial port) {
    int waiting = 0;
    if (port < 0 || ioctl(port, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return waiting;
}
