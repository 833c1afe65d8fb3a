// Field tables of the saved-session tree.
#include "records/session_tree.hpp"

namespace qv {

const Folder* find_folder_of_session(const Folder& folder, std::string_view id) {
    for (const auto& s : folder.sessions)
        if (s.id == id) return &folder;
    for (const auto& sub : folder.folders)
        if (const Folder* hit = find_folder_of_session(sub, id)) return hit;
    return nullptr;
}

}  // namespace qv

using qv::Folder;
using qv::SavedSession;
using qv::SessionTree;

QV_RECORD_TABLE(SavedSession, "SavedSession",
                required_field<&SavedSession::id>("id"),
                required_field<&SavedSession::name>("name"),
                required_field<&SavedSession::request>("request"))

QV_RECORD_TABLE(Folder, "Folder",
                required_field<&Folder::id>("id"),
                required_field<&Folder::name>("name"),
                field<&Folder::folders>("folders"),
                field<&Folder::sessions>("sessions"))

QV_RECORD_TABLE(SessionTree, "SessionTree",
                field<&SessionTree::folders>("folders"),
                field<&SessionTree::sessions>("sessions"))
