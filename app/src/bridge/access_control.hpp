// The access-control records of the window shell: the permission catalogue
// (one manifest per command group), the list of granted shell commands, and
// the authority that answers whether a page call is granted.
//
// Everything is built once at start from the compiled-in tables
// (access_tables.hpp) and never changed afterwards, so readers on any thread
// need no lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace qv::app {

// A label or URL pattern: "*" matches any run of characters ("/" and a
// leading "." included); every other character matches only itself. The
// whole text is matched, case-sensitively.
class LabelPattern {
public:
    explicit LabelPattern(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    bool matches(std::string_view subject) const;

private:
    std::string text_;
};

bool glob_matches(std::string_view pattern, std::string_view subject);

// Absent and empty lists are different states.
struct ScopeValues {
    std::optional<std::vector<json::Value>> allow;
    std::optional<std::vector<json::Value>> deny;
};

struct CommandLists {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionEntry {
    std::string identifier;
    std::optional<std::string> description;  // absent throughout this catalogue
    CommandLists commands;
    ScopeValues scope;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint64_t> version;
};

struct PermissionSetEntry {
    std::string identifier;
    std::string description;  // present and empty throughout this catalogue
    std::vector<std::string> permissions;  // stored order
};

struct PermissionManifest {
    std::optional<PermissionSetEntry> default_set;
    std::map<std::string, PermissionEntry> permissions;
    std::map<std::string, PermissionSetEntry> permission_sets;
    std::optional<json::Value> global_scope_schema;
};

// Group name -> manifest; std::map orders keys byte by byte.
using ManifestMap = std::map<std::string, PermissionManifest>;

// Where the calling page came from: our own front end, or any other page.
struct PageOrigin {
    bool local = true;
    std::string url;  // the page's URL when remote

    static PageOrigin make_local() { return {}; }
    static PageOrigin make_remote(std::string url) { return {false, std::move(url)}; }
};

struct GrantedCommand {
    bool local = true;                        // origin: local, or remote pages matching `remote_url`
    std::optional<LabelPattern> remote_url;
    std::vector<LabelPattern> window_patterns;
    std::vector<LabelPattern> webview_patterns;
    std::optional<std::uint64_t> scope_id;

    bool origin_matches(const PageOrigin& origin) const;
};

struct AccessList {
    bool app_manifest_present = false;
    std::map<std::string, std::vector<GrantedCommand>> allowed;
    std::map<std::string, std::vector<GrantedCommand>> denied;
    std::map<std::uint64_t, ScopeValues> command_scopes;
    std::map<std::string, ScopeValues> global_scopes;
};

class AccessAuthority {
public:
    AccessAuthority(ManifestMap manifests, AccessList list);

    // The grants of `key` that match the call, in stored order; nothing when
    // the call is not granted (a denial matched, no key, or no grant left).
    std::optional<std::vector<const GrantedCommand*>> resolve_call(std::string_view key, std::string_view window,
                                                                   std::string_view webview,
                                                                   const PageOrigin& origin) const;
    bool app_manifest_present() const { return list_.app_manifest_present; }
    const ScopeValues* scope_for_group(std::string_view group_key_part) const;
    const ScopeValues* scope_for_id(std::uint64_t id) const;

    const ManifestMap& manifests() const { return manifests_; }
    const AccessList& list() const { return list_; }

private:
    ManifestMap manifests_;
    AccessList list_;
};

// "allow-" or "deny-" and the command with every "_" as "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The catalogue, expanded from the compiled-in tables by the naming rule.
ManifestMap build_manifest_map();
// The granted commands and the opener's global URL scope.
AccessList build_access_list();
// Both of the above, moved into the authority: what the start-up's generated
// context holds.
AccessAuthority build_access_authority();

// The command names a default set grants, expanded through references into
// other groups ("core:window:default"), in member order.
std::vector<std::pair<std::string, std::string>> expand_default_set(const ManifestMap& map,
                                                                    std::string_view group);

// The key part of a group in a command key: the word after "core:" for core
// groups, the whole name otherwise.
std::string_view group_key_part(std::string_view group);

}  // namespace qv::app
