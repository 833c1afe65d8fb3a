// SFTP requests sent to a live session.
#include "runtime/session/session_sftp.hpp"

#include "base/one_shot.hpp"
#include "ssh/sftp.hpp"

namespace qv::runtime {

namespace {

Result<std::string> send_and_wait(SessionRuntime& runtime, std::string_view id, SftpTransfer transfer) {
    auto [reply, answer] = one_shot<Result<std::string>>();
    cmd::Sftp command;
    command.transfer = std::move(transfer);
    command.reply = std::move(reply);
    if (auto st = runtime.send_session_command(id, std::move(command)); !st.ok()) return st.take_error();
    Result<std::string> out = make_error(std::string(ssh::sftp_texts::kSessionClosed));
    if (answer.recv(out) != RecvStatus::Ready) return make_error(std::string(ssh::sftp_texts::kSessionClosed));
    return out;
}

}  // namespace

Result<std::string> sftp_bytes_on_session(SessionRuntime& runtime, std::string_view id, std::string remote_path,
                                          std::optional<std::string> upload) {
    SftpTransfer t;
    t.direction = upload ? "put" : "get";
    t.remote_path = std::move(remote_path);
    t.in_memory = true;
    if (upload) t.data = std::move(*upload);
    return send_and_wait(runtime, id, std::move(t));
}

Result<std::string> sftp_on_session(SessionRuntime& runtime, std::string_view id, std::string local_path,
                                    std::string remote_path, bool upload) {
    SftpTransfer t;
    t.direction = upload ? "put" : "get";
    t.local_path = std::move(local_path);
    t.remote_path = std::move(remote_path);
    return send_and_wait(runtime, id, std::move(t));
}

}  // namespace qv::runtime
