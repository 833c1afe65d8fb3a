// Reads and writes a sessions.json-like file of 5,000 profiles with our JSON
// core, beside nlohmann's plain json::parse of the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/connect_request.hpp"

namespace {

struct BenchSession {
    std::string id;
    std::string name;
    qv::ConnectRequest request;
};
struct BenchTree {
    std::vector<qv::json::Value> folders;
    std::vector<BenchSession> sessions;
};

}  // namespace

template <>
struct qv::json::RecordTraits<BenchSession> {
    static const RecordTable<BenchSession>& table() {
        static const RecordTable<BenchSession> t{"BenchSession",
                                                 {
                                                     field<&BenchSession::id>("id"),
                                                     field<&BenchSession::name>("name"),
                                                     field<&BenchSession::request>("request"),
                                                 }};
        return t;
    }
};
template <>
struct qv::json::RecordTraits<BenchTree> {
    static const RecordTable<BenchTree>& table() {
        static const RecordTable<BenchTree> t{"BenchTree",
                                              {
                                                  field<&BenchTree::folders>("folders"),
                                                  field<&BenchTree::sessions>("sessions"),
                                              }};
        return t;
    }
};

namespace {

template <class F>
double best_seconds(int rounds, F&& f) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    BenchTree tree;
    for (int i = 0; i < 5000; ++i) {
        BenchSession s;
        s.id = "3f0c6a52-9d1e-4c7b-8a55-" + std::to_string(100000000000 + i);
        s.name = "site-" + std::to_string(i / 50) + "-sw" + std::to_string(i);
        s.request.host = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
        s.request.username = "netops";
        s.request.protocol = i % 3 == 0 ? qv::Protocol::Telnet : qv::Protocol::Ssh;
        s.request.hostKeys = {"ssh-ed25519", "rsa-sha2-512"};
        s.request.dcimTags = {"core", "site-" + std::to_string(i / 50)};
        s.request.fontSizePt = 11.5f;
        tree.sessions.push_back(std::move(s));
    }
    const std::string text = qv::json::to_pretty(tree);
    const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    constexpr int kRounds = 15;

    double t_read = best_seconds(kRounds, [&] {
        auto r = qv::json::from_text<BenchTree>(text);
        if (!r.ok() || r->sessions.size() != 5000) std::abort();
    });
    double t_write = best_seconds(kRounds, [&] {
        std::string out = qv::json::to_pretty(tree);
        if (out.size() != text.size()) std::abort();
    });
    double t_nlohmann = best_seconds(kRounds, [&] {
        auto j = nlohmann::json::parse(text);
        if (j["sessions"].size() != 5000) std::abort();
    });

    std::printf("file: %.2f MiB, 5000 profiles, best of %d\n", mb, kRounds);
    std::printf("our read (parse + records): %8.1f MB/s\n", mb / t_read);
    std::printf("our write (indented):       %8.1f MB/s\n", mb / t_write);
    std::printf("nlohmann json::parse:       %8.1f MB/s\n", mb / t_nlohmann);
    std::printf("read / nlohmann parse:      %8.2fx (goal >= 0.80x)\n", t_nlohmann / t_read);
    return 0;
}
