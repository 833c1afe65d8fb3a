// Imports a 10,000-host OpenSSH client configuration and a 10,000-session
// PuTTY .reg export; prints the best of five runs in milliseconds. Goal:
// each under 200 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "sources/import.hpp"

namespace {

constexpr int kHosts = 10000;

std::string ssh_config_text() {
    std::string t = "Host *\n  ServerAliveInterval 30\n  User ops\n\n";
    for (int i = 0; i < kHosts; ++i) {
        t += fmt::format("Host sw-{0} sw-{0}.lab\n  HostName 10.{1}.{2}.{3}\n  Port {4}\n", i, i / 65536 % 256,
                         i / 256 % 256, i % 256, 22 + i % 3);
        if (i % 10 == 0) t += "  ProxyJump bastion\n  IdentityFile ~/.ssh/lab\n";
    }
    t += "Host bastion\n  HostName 203.0.113.1\nHost *.lab !sw-1.lab\n  User labops\n";
    return t;
}

std::string putty_reg_text() {
    std::string t = "Windows Registry Editor Version 5.00\r\n\r\n";
    t += "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\Default%20Settings]\r\n\"HostName\"=\"\"\r\n\r\n";
    for (int i = 0; i < kHosts; ++i) {
        t += fmt::format(
            "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\Core%20Switch%20{}]\r\n"
            "\"Present\"=dword:00000001\r\n\"HostName\"=\"10.20.{}.{}\"\r\n\"PortNumber\"=dword:00000016\r\n"
            "\"UserName\"=\"netops\"\r\n\"Protocol\"=\"ssh\"\r\n\"TerminalType\"=\"xterm\"\r\n"
            "\"Font\"=\"Consolas\"\r\n\"FontHeight\"=dword:0000000a\r\n\r\n",
            i, i / 256 % 256, i % 256);
    }
    return t;
}

double best_ms(const char* source, const std::string& text, std::size_t& sessions) {
    double best = 1e18;
    for (int run = 0; run < 5; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto r = qv::import_sessions(source, text, "bench");
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        sessions = r.ok() ? r->sessions.size() : 0;
        best = std::min(best, ms);
    }
    return best;
}

}  // namespace

int main() {
    const std::string ssh = ssh_config_text();
    const std::string putty = putty_reg_text();
    std::size_t n = 0;
    double ssh_ms = best_ms("ssh", ssh, n);
    std::printf("ssh_config import: %zu sessions from %zu bytes in %.1f ms (goal < 200 ms)\n", n, ssh.size(), ssh_ms);
    double putty_ms = best_ms("putty", putty, n);
    std::printf("putty .reg import: %zu sessions from %zu bytes in %.1f ms (goal < 200 ms)\n", n, putty.size(), putty_ms);
    return 0;
}
