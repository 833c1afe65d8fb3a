// SFTP requests sent to a live session.
#include "runtime/session/session_sftp.hpp"

#include "base/one_shot.hpp"
#include "ssh/sftp.hpp"

namespace qv::runtime {

Result<std::string> sftp_on_session(SessionRuntime& runtime, std::string_view id, std::string local_path,
                                    std::string remote_path, bool upload) {
    auto [reply, answer] = one_shot<Result<std::string>>();
    cmd::Sftp command;
    command.transfer.direction = upload ? "put" : "get";
    command.transfer.local_path = std::move(local_path);
    command.transfer.remote_path = std::move(remote_path);
    command.reply = std::move(reply);
    if (auto st = runtime.send_session_command(id, std::move(command)); !st.ok()) return st.take_error();
    Result<std::string> out = make_error(std::string(ssh::sftp_texts::kSessionClosed));
    if (answer.recv(out) != RecvStatus::Ready) return make_error(std::string(ssh::sftp_texts::kSessionClosed));
    return out;
}

}  // namespace qv::runtime
