// Expands the compiled-in access tables into the catalogue and the grants,
// and decides which grants a page call matches.
#include "bridge/access_control.hpp"

#include "bridge/access_tables.hpp"

namespace qv::app {

bool glob_matches(std::string_view pattern, std::string_view subject) {
    // Iterative match with one backtrack point: linear in practice for the
    // few short patterns we hold.
    std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
    while (s < subject.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = s;
        } else if (p < pattern.size() && pattern[p] == subject[s]) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool LabelPattern::matches(std::string_view subject) const { return glob_matches(text_, subject); }

bool GrantedCommand::origin_matches(const PageOrigin& origin) const {
    if (local) return origin.local;
    return !origin.local && remote_url && remote_url->matches(origin.url);
}

AccessAuthority::AccessAuthority(ManifestMap manifests, AccessList list)
    : manifests_(std::move(manifests)), list_(std::move(list)) {}

std::optional<std::vector<const GrantedCommand*>> AccessAuthority::resolve_call(std::string_view key,
                                                                                std::string_view window,
                                                                                std::string_view webview,
                                                                                const PageOrigin& origin) const {
    const std::string k(key);
    if (auto it = list_.denied.find(k); it != list_.denied.end()) {
        for (const auto& g : it->second)
            if (g.origin_matches(origin)) return std::nullopt;
    }
    auto it = list_.allowed.find(k);
    if (it == list_.allowed.end()) return std::nullopt;
    std::vector<const GrantedCommand*> selected;
    for (const auto& g : it->second) {
        if (!g.origin_matches(origin)) continue;
        bool label = false;
        for (const auto& p : g.webview_patterns) label = label || p.matches(webview);
        for (const auto& p : g.window_patterns) label = label || p.matches(window);
        if (label) selected.push_back(&g);
    }
    if (selected.empty()) return std::nullopt;
    return selected;
}

const ScopeValues* AccessAuthority::scope_for_group(std::string_view group_key_part) const {
    auto it = list_.global_scopes.find(std::string(group_key_part));
    return it == list_.global_scopes.end() ? nullptr : &it->second;
}

const ScopeValues* AccessAuthority::scope_for_id(std::uint64_t id) const {
    auto it = list_.command_scopes.find(id);
    return it == list_.command_scopes.end() ? nullptr : &it->second;
}

std::string permission_identifier(std::string_view prefix, std::string_view command) {
    std::string id(prefix);
    for (char c : command) id.push_back(c == '_' ? '-' : c);
    return id;
}

std::string_view group_key_part(std::string_view group) {
    constexpr std::string_view core = "core:";
    return group.starts_with(core) ? group.substr(core.size()) : group;
}

namespace {

std::vector<std::string> texts(std::span<const std::string_view> names) {
    return {names.begin(), names.end()};
}

std::vector<json::Value> url_values(std::span<const std::string_view> urls) {
    std::vector<json::Value> out;
    for (auto u : urls) {
        json::Value o = json::Value::object();
        o["url"] = std::string(u);
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace

ManifestMap build_manifest_map() {
    ManifestMap map;
    for (const auto& g : acl::kGroups) {
        PermissionManifest m;
        m.default_set = PermissionSetEntry{"default", "", texts(g.default_set)};
        for (auto c : g.commands) {
            PermissionEntry allow;
            allow.identifier = permission_identifier("allow-", c);
            allow.commands.allow.emplace_back(c);
            PermissionEntry deny;
            deny.identifier = permission_identifier("deny-", c);
            deny.commands.deny.emplace_back(c);
            m.permissions.emplace(allow.identifier, std::move(allow));
            m.permissions.emplace(deny.identifier, std::move(deny));
        }
        for (const auto& e : g.extra) {
            PermissionEntry entry;
            entry.identifier = std::string(e.identifier);
            entry.commands.allow = texts(e.allow);
            entry.commands.deny = texts(e.deny);
            if (!e.scope_allow_urls.empty()) entry.scope.allow = url_values(e.scope_allow_urls);
            m.permissions.emplace(entry.identifier, std::move(entry));
        }
        map.emplace(std::string(g.name), std::move(m));
    }
    return map;
}

AccessList build_access_list() {
    AccessList list;
    auto grant = [] {
        GrantedCommand g;
        for (auto p : acl::kWindowPatterns) g.window_patterns.emplace_back(std::string(p));
        return g;
    };
    for (auto key : acl::kGrantedKeys) {
        std::vector<GrantedCommand> grants;
        grants.push_back(grant());
        for (auto twice : acl::kDoubleGrantKeys)
            if (twice == key) grants.push_back(grant());
        list.allowed.emplace(std::string(key), std::move(grants));
    }
    ScopeValues opener;
    opener.allow = url_values(acl::data::kOpenerUrls);
    opener.deny.emplace();
    list.global_scopes.emplace(std::string(acl::kScopedGroup), std::move(opener));
    return list;
}

AccessAuthority build_access_authority() { return AccessAuthority(build_manifest_map(), build_access_list()); }

std::vector<std::pair<std::string, std::string>> expand_default_set(const ManifestMap& map, std::string_view group) {
    std::vector<std::pair<std::string, std::string>> out;  // {group, command}
    auto it = map.find(std::string(group));
    if (it == map.end() || !it->second.default_set) return out;
    for (const auto& member : it->second.default_set->permissions) {
        if (auto colon = member.rfind(':'); colon != std::string::npos) {
            auto inner = expand_default_set(map, std::string_view(member).substr(0, colon));
            out.insert(out.end(), inner.begin(), inner.end());
            continue;
        }
        if (auto e = it->second.permissions.find(member); e != it->second.permissions.end())
            for (const auto& c : e->second.commands.allow) out.emplace_back(std::string(group), c);
    }
    return out;
}

}  // namespace qv::app
