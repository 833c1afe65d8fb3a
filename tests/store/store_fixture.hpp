// A configuration and a logs folder of their own for each store test.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/atomic_file.hpp"
#include "support/process_env.hpp"
#include "store/store.hpp"

namespace qv::store::test {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
protected:
    StoreTest()
        : env_({{"QUIVENLY_CONFIG_DIR", (tmp_ / "config").string()},
                {"QUIVENLY_LOG_DIR", (tmp_ / "logs").string()},
                {"QUIVENLY_KNOWN_HOSTS", std::nullopt},
                {"HOME", tmp_.path().string()},
                {"XDG_CONFIG_HOME", std::nullopt},
                {"XDG_DOCUMENTS_DIR", std::nullopt}}) {}

    fs::path dir() const { return tmp_ / "config"; }
    fs::path logs() const { return tmp_ / "logs"; }
    const fs::path& tmp() const { return tmp_.path(); }

    std::string read(const fs::path& p) const { return platform::read_file_bytes(p).value_or("<missing>"); }
    void put(const fs::path& p, std::string_view bytes) const {
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(platform::write_file_atomic(p, bytes).ok());
    }
    // Names in `folder` that start with `prefix`, sorted.
    static std::vector<std::string> names_starting(const fs::path& folder, std::string_view prefix) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) {
            std::string n = e.path().filename().string();
            if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }

    ::qv::test::TempDir tmp_;
    ::qv::test::ScopedEnv env_;
};

inline SavedSession ssh_session(std::string id, std::string name, std::string host) {
    SavedSession s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.request.host = std::move(host);
    s.request.username = "admin";
    return s;
}

}  // namespace qv::store::test
