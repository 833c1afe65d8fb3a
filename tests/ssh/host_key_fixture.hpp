// Helpers of the host-key tests: a temp folder, shell commands with their
// output, files, and keys read from OpenSSH public-key files.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "base/base64.hpp"
#include "ssh/ssh_known.hpp"

namespace qv::test {

class HostKeyTempDir {
public:
    HostKeyTempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-hostkey-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
    }
    HostKeyTempDir(const HostKeyTempDir&) = delete;
    HostKeyTempDir& operator=(const HostKeyTempDir&) = delete;
    ~HostKeyTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Standard output of `sh -c command` (standard error discarded).
inline std::string shell_output(const std::string& command) {
    std::string out;
    FILE* f = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (f == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = ::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
    return out;
}

inline std::string read_file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// The key of an OpenSSH ".pub" file ("type base64 comment").
inline std::optional<ssh::SshPublicKey> key_of_pub_file(const std::filesystem::path& pub) {
    std::istringstream in(read_file_text(pub));
    std::string type, b64;
    in >> type >> b64;
    return ssh::SshPublicKey::from_base64(b64);
}

// The second field of `ssh-keygen -l -E hash -f pub`: the fingerprint
// OpenSSH prints.
inline std::string keygen_fingerprint(const std::filesystem::path& pub, const char* hash) {
    std::istringstream in(shell_output(std::string("ssh-keygen -l -E ") + hash + " -f '" + pub.string() + "'"));
    std::string bits, fp;
    in >> bits >> fp;
    return fp;
}

}  // namespace qv::test
