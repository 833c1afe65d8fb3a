/* The peer of headless_start: the least a process can do to serve one
   HTTP request on loopback. Binds 127.0.0.1:0, prints the port on standard
   output, answers every request with a fixed 200 and closes, until killed. */
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void) {
    static const char resp[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 29\r\nConnection: close\r\n\r\n"
        "{\"name\":\"Quivenly\",\"ok\":true}";
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(fd, 128) != 0) return 1;
    socklen_t len = sizeof a;
    getsockname(fd, (struct sockaddr*)&a, &len);
    printf("%u\n", (unsigned)ntohs(a.sin_port));
    fflush(stdout);
    char buf[8192];
    for (;;) {
        int c = accept(fd, NULL, NULL);
        if (c < 0) continue;
        size_t have = 0;
        while (have < sizeof buf - 1) {
            ssize_t n = read(c, buf + have, sizeof buf - 1 - have);
            if (n <= 0) break;
            have += (size_t)n;
            buf[have] = 0;
            if (strstr(buf, "\r\n\r\n")) {
                if (write(c, resp, sizeof resp - 1) < 0) break;
                break;
            }
        }
        shutdown(c, SHUT_WR);
        close(c);
    }
}
