// Start at login as a desktop autostart entry: a ".desktop" file in
// $XDG_CONFIG_HOME/autostart that starts this executable with no arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace qv::shell {

class XdgAutostart final : public LoginItem {
public:
    XdgAutostart(std::filesystem::path file, std::filesystem::path executable)
        : file_(std::move(file)), exe_(std::move(executable)) {}

    // On means the file exists and does not say Hidden=true.
    std::optional<bool> is_enabled() override;
    std::optional<std::string> enable() override;
    std::optional<std::string> disable() override;

    // $XDG_CONFIG_HOME (default ~/.config)/autostart/<identifier>.desktop
    static std::filesystem::path default_file();
    // The program a login starts: quivenly beside the running one, else the
    // running program itself; an absolute path.
    static std::filesystem::path own_executable();
    // The entry's text.
    static std::string entry_text(const std::filesystem::path& executable);

private:
    std::filesystem::path file_;
    std::filesystem::path exe_;
};

}  // namespace qv::shell
