#include "NvOsLineSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

int NvOsLineSpeedSet(int fd, uint32_t rate) {
    struct termios2 line;
    if (ioctl(fd, TCGETS2, &line) != 0) return errno;
    line.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    line.c_ispeed = rate;
    line.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &line) == 0 ? 0 : errno;
}

int NvOsLineSpeedGet(int fd, uint32_t* rate) {
    struct termios2 line;
    if (ioctl(fd, TCGETS2, &line) != 0) return errno;
    *rate = line.c_ospeed;
    return 0;
}
