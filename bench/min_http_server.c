/* The peer of headless_start and health_cli.py: the least a process can do
   to serve HTTP requests on loopback. Binds 127.0.0.1:0, prints the port on
   standard output, answers every request with a fixed 200 and closes, until
   killed. `min_http_server N` runs N threads each looping accept on the one
   socket (default 1), so a load test compares like with like. */
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int listen_fd = -1;

static void* serve(void* unused) {
    static const char resp[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 29\r\nConnection: close\r\n\r\n"
        "{\"name\":\"Quivenly\",\"ok\":true}";
    char buf[8192];
    (void)unused;
    for (;;) {
        int c = accept(listen_fd, NULL, NULL);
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
    return NULL;
}

int main(int argc, char** argv) {
    int threads = argc > 1 ? atoi(argv[1]) : 1;
    if (threads < 1) threads = 1;
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd < 0 || bind(listen_fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(listen_fd, 4096) != 0)
        return 1;
    socklen_t len = sizeof a;
    getsockname(listen_fd, (struct sockaddr*)&a, &len);
    printf("%u\n", (unsigned)ntohs(a.sin_port));
    fflush(stdout);
    for (int i = 1; i < threads; ++i) {
        pthread_t t;
        if (pthread_create(&t, NULL, serve, NULL) != 0) return 1;
    }
    serve(NULL);
    return 0;
}
