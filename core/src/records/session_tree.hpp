// The saved-session tree, all that "sessions.json" holds: folders nest to any
// depth and keep their order; unknown keys are skipped.
#pragma once

#include <string>
#include <vector>

#include "records/connect_request.hpp"
#include "records/record_traits.hpp"

namespace qv {

// One saved connection in the tree.
struct SavedSession {
    std::string id;
    std::string name;
    ConnectRequest request;

    bool operator==(const SavedSession&) const = default;
};

struct Folder {
    std::string id;
    std::string name;
    std::vector<Folder> folders;
    std::vector<SavedSession> sessions;

    bool operator==(const Folder&) const = default;
};

struct SessionTree {
    std::vector<Folder> folders;
    std::vector<SavedSession> sessions;  // at the root, outside any folder

    bool operator==(const SessionTree&) const = default;
};

// The folder that holds the session `id` directly: a folder's own sessions
// first, then each sub-folder in order, depth first. Null when none does.
const Folder* find_folder_of_session(const Folder& folder, std::string_view id);

}  // namespace qv

QV_RECORD_TRAITS(qv::SavedSession);
QV_RECORD_TRAITS(qv::Folder);
QV_RECORD_TRAITS(qv::SessionTree);
