// Entry points of shared libraries that only some commands need (libssh
// with its Kerberos and zlib dependencies, libssl, libargon2, libcrypto),
// bound the first time one of a library's functions is called: the library
// is opened then, so a command that never uses it does not load it at
// start. Each entry jumps through its slot of qv_lazy_table; a slot starts
// at the entry's binder, which saves the argument registers, has lazy_libs.cpp
// fill the slots of that library and jumps on. x86-64 System V only.
//
// lazy_libs.cpp lists the same names in the same order.
        .text
        .globl ssh_channel_cancel_forward
        .type ssh_channel_cancel_forward, @function
ssh_channel_cancel_forward:
        jmp *qv_lazy_table+0(%rip)
        .size ssh_channel_cancel_forward, .-ssh_channel_cancel_forward
.Lbind_0:
        movl $0, %r11d
        jmp .Lbind
        .globl ssh_channel_change_pty_size
        .type ssh_channel_change_pty_size, @function
ssh_channel_change_pty_size:
        jmp *qv_lazy_table+8(%rip)
        .size ssh_channel_change_pty_size, .-ssh_channel_change_pty_size
.Lbind_1:
        movl $1, %r11d
        jmp .Lbind
        .globl ssh_channel_close
        .type ssh_channel_close, @function
ssh_channel_close:
        jmp *qv_lazy_table+16(%rip)
        .size ssh_channel_close, .-ssh_channel_close
.Lbind_2:
        movl $2, %r11d
        jmp .Lbind
        .globl ssh_channel_free
        .type ssh_channel_free, @function
ssh_channel_free:
        jmp *qv_lazy_table+24(%rip)
        .size ssh_channel_free, .-ssh_channel_free
.Lbind_3:
        movl $3, %r11d
        jmp .Lbind
        .globl ssh_channel_get_exit_status
        .type ssh_channel_get_exit_status, @function
ssh_channel_get_exit_status:
        jmp *qv_lazy_table+32(%rip)
        .size ssh_channel_get_exit_status, .-ssh_channel_get_exit_status
.Lbind_4:
        movl $4, %r11d
        jmp .Lbind
        .globl ssh_channel_get_session
        .type ssh_channel_get_session, @function
ssh_channel_get_session:
        jmp *qv_lazy_table+40(%rip)
        .size ssh_channel_get_session, .-ssh_channel_get_session
.Lbind_5:
        movl $5, %r11d
        jmp .Lbind
        .globl ssh_channel_is_closed
        .type ssh_channel_is_closed, @function
ssh_channel_is_closed:
        jmp *qv_lazy_table+48(%rip)
        .size ssh_channel_is_closed, .-ssh_channel_is_closed
.Lbind_6:
        movl $6, %r11d
        jmp .Lbind
        .globl ssh_channel_is_eof
        .type ssh_channel_is_eof, @function
ssh_channel_is_eof:
        jmp *qv_lazy_table+56(%rip)
        .size ssh_channel_is_eof, .-ssh_channel_is_eof
.Lbind_7:
        movl $7, %r11d
        jmp .Lbind
        .globl ssh_channel_is_open
        .type ssh_channel_is_open, @function
ssh_channel_is_open:
        jmp *qv_lazy_table+64(%rip)
        .size ssh_channel_is_open, .-ssh_channel_is_open
.Lbind_8:
        movl $8, %r11d
        jmp .Lbind
        .globl ssh_channel_listen_forward
        .type ssh_channel_listen_forward, @function
ssh_channel_listen_forward:
        jmp *qv_lazy_table+72(%rip)
        .size ssh_channel_listen_forward, .-ssh_channel_listen_forward
.Lbind_9:
        movl $9, %r11d
        jmp .Lbind
        .globl ssh_channel_new
        .type ssh_channel_new, @function
ssh_channel_new:
        jmp *qv_lazy_table+80(%rip)
        .size ssh_channel_new, .-ssh_channel_new
.Lbind_10:
        movl $10, %r11d
        jmp .Lbind
        .globl ssh_channel_open_forward
        .type ssh_channel_open_forward, @function
ssh_channel_open_forward:
        jmp *qv_lazy_table+88(%rip)
        .size ssh_channel_open_forward, .-ssh_channel_open_forward
.Lbind_11:
        movl $11, %r11d
        jmp .Lbind
        .globl ssh_channel_open_forward_port
        .type ssh_channel_open_forward_port, @function
ssh_channel_open_forward_port:
        jmp *qv_lazy_table+96(%rip)
        .size ssh_channel_open_forward_port, .-ssh_channel_open_forward_port
.Lbind_12:
        movl $12, %r11d
        jmp .Lbind
        .globl ssh_channel_open_session
        .type ssh_channel_open_session, @function
ssh_channel_open_session:
        jmp *qv_lazy_table+104(%rip)
        .size ssh_channel_open_session, .-ssh_channel_open_session
.Lbind_13:
        movl $13, %r11d
        jmp .Lbind
        .globl ssh_channel_poll
        .type ssh_channel_poll, @function
ssh_channel_poll:
        jmp *qv_lazy_table+112(%rip)
        .size ssh_channel_poll, .-ssh_channel_poll
.Lbind_14:
        movl $14, %r11d
        jmp .Lbind
        .globl ssh_channel_read_nonblocking
        .type ssh_channel_read_nonblocking, @function
ssh_channel_read_nonblocking:
        jmp *qv_lazy_table+120(%rip)
        .size ssh_channel_read_nonblocking, .-ssh_channel_read_nonblocking
.Lbind_15:
        movl $15, %r11d
        jmp .Lbind
        .globl ssh_channel_read_timeout
        .type ssh_channel_read_timeout, @function
ssh_channel_read_timeout:
        jmp *qv_lazy_table+128(%rip)
        .size ssh_channel_read_timeout, .-ssh_channel_read_timeout
.Lbind_16:
        movl $16, %r11d
        jmp .Lbind
        .globl ssh_channel_request_auth_agent
        .type ssh_channel_request_auth_agent, @function
ssh_channel_request_auth_agent:
        jmp *qv_lazy_table+136(%rip)
        .size ssh_channel_request_auth_agent, .-ssh_channel_request_auth_agent
.Lbind_17:
        movl $17, %r11d
        jmp .Lbind
        .globl ssh_channel_request_exec
        .type ssh_channel_request_exec, @function
ssh_channel_request_exec:
        jmp *qv_lazy_table+144(%rip)
        .size ssh_channel_request_exec, .-ssh_channel_request_exec
.Lbind_18:
        movl $18, %r11d
        jmp .Lbind
        .globl ssh_channel_request_pty_size
        .type ssh_channel_request_pty_size, @function
ssh_channel_request_pty_size:
        jmp *qv_lazy_table+152(%rip)
        .size ssh_channel_request_pty_size, .-ssh_channel_request_pty_size
.Lbind_19:
        movl $19, %r11d
        jmp .Lbind
        .globl ssh_channel_request_send_break
        .type ssh_channel_request_send_break, @function
ssh_channel_request_send_break:
        jmp *qv_lazy_table+160(%rip)
        .size ssh_channel_request_send_break, .-ssh_channel_request_send_break
.Lbind_20:
        movl $20, %r11d
        jmp .Lbind
        .globl ssh_channel_request_shell
        .type ssh_channel_request_shell, @function
ssh_channel_request_shell:
        jmp *qv_lazy_table+168(%rip)
        .size ssh_channel_request_shell, .-ssh_channel_request_shell
.Lbind_21:
        movl $21, %r11d
        jmp .Lbind
        .globl ssh_channel_request_subsystem
        .type ssh_channel_request_subsystem, @function
ssh_channel_request_subsystem:
        jmp *qv_lazy_table+176(%rip)
        .size ssh_channel_request_subsystem, .-ssh_channel_request_subsystem
.Lbind_22:
        movl $22, %r11d
        jmp .Lbind
        .globl ssh_channel_send_eof
        .type ssh_channel_send_eof, @function
ssh_channel_send_eof:
        jmp *qv_lazy_table+184(%rip)
        .size ssh_channel_send_eof, .-ssh_channel_send_eof
.Lbind_23:
        movl $23, %r11d
        jmp .Lbind
        .globl ssh_channel_window_size
        .type ssh_channel_window_size, @function
ssh_channel_window_size:
        jmp *qv_lazy_table+192(%rip)
        .size ssh_channel_window_size, .-ssh_channel_window_size
.Lbind_24:
        movl $24, %r11d
        jmp .Lbind
        .globl ssh_channel_write
        .type ssh_channel_write, @function
ssh_channel_write:
        jmp *qv_lazy_table+200(%rip)
        .size ssh_channel_write, .-ssh_channel_write
.Lbind_25:
        movl $25, %r11d
        jmp .Lbind
        .globl ssh_clean_pubkey_hash
        .type ssh_clean_pubkey_hash, @function
ssh_clean_pubkey_hash:
        jmp *qv_lazy_table+208(%rip)
        .size ssh_clean_pubkey_hash, .-ssh_clean_pubkey_hash
.Lbind_26:
        movl $26, %r11d
        jmp .Lbind
        .globl ssh_connect
        .type ssh_connect, @function
ssh_connect:
        jmp *qv_lazy_table+216(%rip)
        .size ssh_connect, .-ssh_connect
.Lbind_27:
        movl $27, %r11d
        jmp .Lbind
        .globl ssh_disconnect
        .type ssh_disconnect, @function
ssh_disconnect:
        jmp *qv_lazy_table+224(%rip)
        .size ssh_disconnect, .-ssh_disconnect
.Lbind_28:
        movl $28, %r11d
        jmp .Lbind
        .globl ssh_event_add_session
        .type ssh_event_add_session, @function
ssh_event_add_session:
        jmp *qv_lazy_table+232(%rip)
        .size ssh_event_add_session, .-ssh_event_add_session
.Lbind_29:
        movl $29, %r11d
        jmp .Lbind
        .globl ssh_event_dopoll
        .type ssh_event_dopoll, @function
ssh_event_dopoll:
        jmp *qv_lazy_table+240(%rip)
        .size ssh_event_dopoll, .-ssh_event_dopoll
.Lbind_30:
        movl $30, %r11d
        jmp .Lbind
        .globl ssh_event_free
        .type ssh_event_free, @function
ssh_event_free:
        jmp *qv_lazy_table+248(%rip)
        .size ssh_event_free, .-ssh_event_free
.Lbind_31:
        movl $31, %r11d
        jmp .Lbind
        .globl ssh_event_new
        .type ssh_event_new, @function
ssh_event_new:
        jmp *qv_lazy_table+256(%rip)
        .size ssh_event_new, .-ssh_event_new
.Lbind_32:
        movl $32, %r11d
        jmp .Lbind
        .globl ssh_event_remove_session
        .type ssh_event_remove_session, @function
ssh_event_remove_session:
        jmp *qv_lazy_table+264(%rip)
        .size ssh_event_remove_session, .-ssh_event_remove_session
.Lbind_33:
        movl $33, %r11d
        jmp .Lbind
        .globl ssh_free
        .type ssh_free, @function
ssh_free:
        jmp *qv_lazy_table+272(%rip)
        .size ssh_free, .-ssh_free
.Lbind_34:
        movl $34, %r11d
        jmp .Lbind
        .globl ssh_get_disconnect_message
        .type ssh_get_disconnect_message, @function
ssh_get_disconnect_message:
        jmp *qv_lazy_table+280(%rip)
        .size ssh_get_disconnect_message, .-ssh_get_disconnect_message
.Lbind_35:
        movl $35, %r11d
        jmp .Lbind
        .globl ssh_get_error
        .type ssh_get_error, @function
ssh_get_error:
        jmp *qv_lazy_table+288(%rip)
        .size ssh_get_error, .-ssh_get_error
.Lbind_36:
        movl $36, %r11d
        jmp .Lbind
        .globl ssh_get_error_code
        .type ssh_get_error_code, @function
ssh_get_error_code:
        jmp *qv_lazy_table+296(%rip)
        .size ssh_get_error_code, .-ssh_get_error_code
.Lbind_37:
        movl $37, %r11d
        jmp .Lbind
        .globl ssh_get_fd
        .type ssh_get_fd, @function
ssh_get_fd:
        jmp *qv_lazy_table+304(%rip)
        .size ssh_get_fd, .-ssh_get_fd
.Lbind_38:
        movl $38, %r11d
        jmp .Lbind
        .globl ssh_get_fingerprint_hash
        .type ssh_get_fingerprint_hash, @function
ssh_get_fingerprint_hash:
        jmp *qv_lazy_table+312(%rip)
        .size ssh_get_fingerprint_hash, .-ssh_get_fingerprint_hash
.Lbind_39:
        movl $39, %r11d
        jmp .Lbind
        .globl ssh_get_publickey_hash
        .type ssh_get_publickey_hash, @function
ssh_get_publickey_hash:
        jmp *qv_lazy_table+320(%rip)
        .size ssh_get_publickey_hash, .-ssh_get_publickey_hash
.Lbind_40:
        movl $40, %r11d
        jmp .Lbind
        .globl ssh_get_server_publickey
        .type ssh_get_server_publickey, @function
ssh_get_server_publickey:
        jmp *qv_lazy_table+328(%rip)
        .size ssh_get_server_publickey, .-ssh_get_server_publickey
.Lbind_41:
        movl $41, %r11d
        jmp .Lbind
        .globl ssh_get_status
        .type ssh_get_status, @function
ssh_get_status:
        jmp *qv_lazy_table+336(%rip)
        .size ssh_get_status, .-ssh_get_status
.Lbind_42:
        movl $42, %r11d
        jmp .Lbind
        .globl ssh_init
        .type ssh_init, @function
ssh_init:
        jmp *qv_lazy_table+344(%rip)
        .size ssh_init, .-ssh_init
.Lbind_43:
        movl $43, %r11d
        jmp .Lbind
        .globl ssh_is_connected
        .type ssh_is_connected, @function
ssh_is_connected:
        jmp *qv_lazy_table+352(%rip)
        .size ssh_is_connected, .-ssh_is_connected
.Lbind_44:
        movl $44, %r11d
        jmp .Lbind
        .globl ssh_key_free
        .type ssh_key_free, @function
ssh_key_free:
        jmp *qv_lazy_table+360(%rip)
        .size ssh_key_free, .-ssh_key_free
.Lbind_45:
        movl $45, %r11d
        jmp .Lbind
        .globl ssh_key_type
        .type ssh_key_type, @function
ssh_key_type:
        jmp *qv_lazy_table+368(%rip)
        .size ssh_key_type, .-ssh_key_type
.Lbind_46:
        movl $46, %r11d
        jmp .Lbind
        .globl ssh_key_type_from_name
        .type ssh_key_type_from_name, @function
ssh_key_type_from_name:
        jmp *qv_lazy_table+376(%rip)
        .size ssh_key_type_from_name, .-ssh_key_type_from_name
.Lbind_47:
        movl $47, %r11d
        jmp .Lbind
        .globl ssh_key_type_to_char
        .type ssh_key_type_to_char, @function
ssh_key_type_to_char:
        jmp *qv_lazy_table+384(%rip)
        .size ssh_key_type_to_char, .-ssh_key_type_to_char
.Lbind_48:
        movl $48, %r11d
        jmp .Lbind
        .globl ssh_new
        .type ssh_new, @function
ssh_new:
        jmp *qv_lazy_table+392(%rip)
        .size ssh_new, .-ssh_new
.Lbind_49:
        movl $49, %r11d
        jmp .Lbind
        .globl ssh_options_set
        .type ssh_options_set, @function
ssh_options_set:
        jmp *qv_lazy_table+400(%rip)
        .size ssh_options_set, .-ssh_options_set
.Lbind_50:
        movl $50, %r11d
        jmp .Lbind
        .globl ssh_pki_export_pubkey_base64
        .type ssh_pki_export_pubkey_base64, @function
ssh_pki_export_pubkey_base64:
        jmp *qv_lazy_table+408(%rip)
        .size ssh_pki_export_pubkey_base64, .-ssh_pki_export_pubkey_base64
.Lbind_51:
        movl $51, %r11d
        jmp .Lbind
        .globl ssh_pki_import_privkey_base64
        .type ssh_pki_import_privkey_base64, @function
ssh_pki_import_privkey_base64:
        jmp *qv_lazy_table+416(%rip)
        .size ssh_pki_import_privkey_base64, .-ssh_pki_import_privkey_base64
.Lbind_52:
        movl $52, %r11d
        jmp .Lbind
        .globl ssh_pki_import_pubkey_base64
        .type ssh_pki_import_pubkey_base64, @function
ssh_pki_import_pubkey_base64:
        jmp *qv_lazy_table+424(%rip)
        .size ssh_pki_import_pubkey_base64, .-ssh_pki_import_pubkey_base64
.Lbind_53:
        movl $53, %r11d
        jmp .Lbind
        .globl ssh_remove_channel_callbacks
        .type ssh_remove_channel_callbacks, @function
ssh_remove_channel_callbacks:
        jmp *qv_lazy_table+432(%rip)
        .size ssh_remove_channel_callbacks, .-ssh_remove_channel_callbacks
.Lbind_54:
        movl $54, %r11d
        jmp .Lbind
        .globl ssh_send_ignore
        .type ssh_send_ignore, @function
ssh_send_ignore:
        jmp *qv_lazy_table+440(%rip)
        .size ssh_send_ignore, .-ssh_send_ignore
.Lbind_55:
        movl $55, %r11d
        jmp .Lbind
        .globl ssh_send_keepalive
        .type ssh_send_keepalive, @function
ssh_send_keepalive:
        jmp *qv_lazy_table+448(%rip)
        .size ssh_send_keepalive, .-ssh_send_keepalive
.Lbind_56:
        movl $56, %r11d
        jmp .Lbind
        .globl ssh_session_set_disconnect_message
        .type ssh_session_set_disconnect_message, @function
ssh_session_set_disconnect_message:
        jmp *qv_lazy_table+456(%rip)
        .size ssh_session_set_disconnect_message, .-ssh_session_set_disconnect_message
.Lbind_57:
        movl $57, %r11d
        jmp .Lbind
        .globl ssh_set_blocking
        .type ssh_set_blocking, @function
ssh_set_blocking:
        jmp *qv_lazy_table+464(%rip)
        .size ssh_set_blocking, .-ssh_set_blocking
.Lbind_58:
        movl $58, %r11d
        jmp .Lbind
        .globl ssh_set_callbacks
        .type ssh_set_callbacks, @function
ssh_set_callbacks:
        jmp *qv_lazy_table+472(%rip)
        .size ssh_set_callbacks, .-ssh_set_callbacks
.Lbind_59:
        movl $59, %r11d
        jmp .Lbind
        .globl ssh_set_channel_callbacks
        .type ssh_set_channel_callbacks, @function
ssh_set_channel_callbacks:
        jmp *qv_lazy_table+480(%rip)
        .size ssh_set_channel_callbacks, .-ssh_set_channel_callbacks
.Lbind_60:
        movl $60, %r11d
        jmp .Lbind
        .globl ssh_set_log_callback
        .type ssh_set_log_callback, @function
ssh_set_log_callback:
        jmp *qv_lazy_table+488(%rip)
        .size ssh_set_log_callback, .-ssh_set_log_callback
.Lbind_61:
        movl $61, %r11d
        jmp .Lbind
        .globl ssh_set_log_level
        .type ssh_set_log_level, @function
ssh_set_log_level:
        jmp *qv_lazy_table+496(%rip)
        .size ssh_set_log_level, .-ssh_set_log_level
.Lbind_62:
        movl $62, %r11d
        jmp .Lbind
        .globl ssh_string_free_char
        .type ssh_string_free_char, @function
ssh_string_free_char:
        jmp *qv_lazy_table+504(%rip)
        .size ssh_string_free_char, .-ssh_string_free_char
.Lbind_63:
        movl $63, %r11d
        jmp .Lbind
        .globl ssh_userauth_agent
        .type ssh_userauth_agent, @function
ssh_userauth_agent:
        jmp *qv_lazy_table+512(%rip)
        .size ssh_userauth_agent, .-ssh_userauth_agent
.Lbind_64:
        movl $64, %r11d
        jmp .Lbind
        .globl ssh_userauth_kbdint
        .type ssh_userauth_kbdint, @function
ssh_userauth_kbdint:
        jmp *qv_lazy_table+520(%rip)
        .size ssh_userauth_kbdint, .-ssh_userauth_kbdint
.Lbind_65:
        movl $65, %r11d
        jmp .Lbind
        .globl ssh_userauth_kbdint_getinstruction
        .type ssh_userauth_kbdint_getinstruction, @function
ssh_userauth_kbdint_getinstruction:
        jmp *qv_lazy_table+528(%rip)
        .size ssh_userauth_kbdint_getinstruction, .-ssh_userauth_kbdint_getinstruction
.Lbind_66:
        movl $66, %r11d
        jmp .Lbind
        .globl ssh_userauth_kbdint_getname
        .type ssh_userauth_kbdint_getname, @function
ssh_userauth_kbdint_getname:
        jmp *qv_lazy_table+536(%rip)
        .size ssh_userauth_kbdint_getname, .-ssh_userauth_kbdint_getname
.Lbind_67:
        movl $67, %r11d
        jmp .Lbind
        .globl ssh_userauth_kbdint_getnprompts
        .type ssh_userauth_kbdint_getnprompts, @function
ssh_userauth_kbdint_getnprompts:
        jmp *qv_lazy_table+544(%rip)
        .size ssh_userauth_kbdint_getnprompts, .-ssh_userauth_kbdint_getnprompts
.Lbind_68:
        movl $68, %r11d
        jmp .Lbind
        .globl ssh_userauth_kbdint_getprompt
        .type ssh_userauth_kbdint_getprompt, @function
ssh_userauth_kbdint_getprompt:
        jmp *qv_lazy_table+552(%rip)
        .size ssh_userauth_kbdint_getprompt, .-ssh_userauth_kbdint_getprompt
.Lbind_69:
        movl $69, %r11d
        jmp .Lbind
        .globl ssh_userauth_kbdint_setanswer
        .type ssh_userauth_kbdint_setanswer, @function
ssh_userauth_kbdint_setanswer:
        jmp *qv_lazy_table+560(%rip)
        .size ssh_userauth_kbdint_setanswer, .-ssh_userauth_kbdint_setanswer
.Lbind_70:
        movl $70, %r11d
        jmp .Lbind
        .globl ssh_userauth_list
        .type ssh_userauth_list, @function
ssh_userauth_list:
        jmp *qv_lazy_table+568(%rip)
        .size ssh_userauth_list, .-ssh_userauth_list
.Lbind_71:
        movl $71, %r11d
        jmp .Lbind
        .globl ssh_userauth_password
        .type ssh_userauth_password, @function
ssh_userauth_password:
        jmp *qv_lazy_table+576(%rip)
        .size ssh_userauth_password, .-ssh_userauth_password
.Lbind_72:
        movl $72, %r11d
        jmp .Lbind
        .globl ssh_userauth_publickey
        .type ssh_userauth_publickey, @function
ssh_userauth_publickey:
        jmp *qv_lazy_table+584(%rip)
        .size ssh_userauth_publickey, .-ssh_userauth_publickey
.Lbind_73:
        movl $73, %r11d
        jmp .Lbind
        .globl SSL_CTX_get_cert_store
        .type SSL_CTX_get_cert_store, @function
SSL_CTX_get_cert_store:
        jmp *qv_lazy_table+592(%rip)
        .size SSL_CTX_get_cert_store, .-SSL_CTX_get_cert_store
.Lbind_74:
        movl $74, %r11d
        jmp .Lbind
        .globl argon2_error_message
        .type argon2_error_message, @function
argon2_error_message:
        jmp *qv_lazy_table+600(%rip)
        .size argon2_error_message, .-argon2_error_message
.Lbind_75:
        movl $75, %r11d
        jmp .Lbind
        .globl argon2_hash
        .type argon2_hash, @function
argon2_hash:
        jmp *qv_lazy_table+608(%rip)
        .size argon2_hash, .-argon2_hash
.Lbind_76:
        movl $76, %r11d
        jmp .Lbind
        .globl ssh_blocking_flush
        .type ssh_blocking_flush, @function
ssh_blocking_flush:
        jmp *qv_lazy_table+616(%rip)
        .size ssh_blocking_flush, .-ssh_blocking_flush
.Lbind_77:
        movl $77, %r11d
        jmp .Lbind
        .globl ssh_get_poll_flags
        .type ssh_get_poll_flags, @function
ssh_get_poll_flags:
        jmp *qv_lazy_table+624(%rip)
        .size ssh_get_poll_flags, .-ssh_get_poll_flags
.Lbind_78:
        movl $78, %r11d
        jmp .Lbind
        .globl BIO_free
        .type BIO_free, @function
BIO_free:
        jmp *qv_lazy_table+632(%rip)
        .size BIO_free, .-BIO_free
.Lbind_79:
        movl $79, %r11d
        jmp .Lbind
        .globl BIO_new_mem_buf
        .type BIO_new_mem_buf, @function
BIO_new_mem_buf:
        jmp *qv_lazy_table+640(%rip)
        .size BIO_new_mem_buf, .-BIO_new_mem_buf
.Lbind_80:
        movl $80, %r11d
        jmp .Lbind
        .globl BN_bn2binpad
        .type BN_bn2binpad, @function
BN_bn2binpad:
        jmp *qv_lazy_table+648(%rip)
        .size BN_bn2binpad, .-BN_bn2binpad
.Lbind_81:
        movl $81, %r11d
        jmp .Lbind
        .globl BN_clear_free
        .type BN_clear_free, @function
BN_clear_free:
        jmp *qv_lazy_table+656(%rip)
        .size BN_clear_free, .-BN_clear_free
.Lbind_82:
        movl $82, %r11d
        jmp .Lbind
        .globl CRYPTO_free
        .type CRYPTO_free, @function
CRYPTO_free:
        jmp *qv_lazy_table+664(%rip)
        .size CRYPTO_free, .-CRYPTO_free
.Lbind_83:
        movl $83, %r11d
        jmp .Lbind
        .globl CRYPTO_memcmp
        .type CRYPTO_memcmp, @function
CRYPTO_memcmp:
        jmp *qv_lazy_table+672(%rip)
        .size CRYPTO_memcmp, .-CRYPTO_memcmp
.Lbind_84:
        movl $84, %r11d
        jmp .Lbind
        .globl ERR_clear_error
        .type ERR_clear_error, @function
ERR_clear_error:
        jmp *qv_lazy_table+680(%rip)
        .size ERR_clear_error, .-ERR_clear_error
.Lbind_85:
        movl $85, %r11d
        jmp .Lbind
        .globl ERR_error_string_n
        .type ERR_error_string_n, @function
ERR_error_string_n:
        jmp *qv_lazy_table+688(%rip)
        .size ERR_error_string_n, .-ERR_error_string_n
.Lbind_86:
        movl $86, %r11d
        jmp .Lbind
        .globl ERR_get_error
        .type ERR_get_error, @function
ERR_get_error:
        jmp *qv_lazy_table+696(%rip)
        .size ERR_get_error, .-ERR_get_error
.Lbind_87:
        movl $87, %r11d
        jmp .Lbind
        .globl ERR_peek_last_error
        .type ERR_peek_last_error, @function
ERR_peek_last_error:
        jmp *qv_lazy_table+704(%rip)
        .size ERR_peek_last_error, .-ERR_peek_last_error
.Lbind_88:
        movl $88, %r11d
        jmp .Lbind
        .globl ERR_reason_error_string
        .type ERR_reason_error_string, @function
ERR_reason_error_string:
        jmp *qv_lazy_table+712(%rip)
        .size ERR_reason_error_string, .-ERR_reason_error_string
.Lbind_89:
        movl $89, %r11d
        jmp .Lbind
        .globl EVP_CIPHER_CTX_free
        .type EVP_CIPHER_CTX_free, @function
EVP_CIPHER_CTX_free:
        jmp *qv_lazy_table+720(%rip)
        .size EVP_CIPHER_CTX_free, .-EVP_CIPHER_CTX_free
.Lbind_90:
        movl $90, %r11d
        jmp .Lbind
        .globl EVP_CIPHER_CTX_new
        .type EVP_CIPHER_CTX_new, @function
EVP_CIPHER_CTX_new:
        jmp *qv_lazy_table+728(%rip)
        .size EVP_CIPHER_CTX_new, .-EVP_CIPHER_CTX_new
.Lbind_91:
        movl $91, %r11d
        jmp .Lbind
        .globl EVP_CIPHER_CTX_set_padding
        .type EVP_CIPHER_CTX_set_padding, @function
EVP_CIPHER_CTX_set_padding:
        jmp *qv_lazy_table+736(%rip)
        .size EVP_CIPHER_CTX_set_padding, .-EVP_CIPHER_CTX_set_padding
.Lbind_92:
        movl $92, %r11d
        jmp .Lbind
        .globl EVP_CipherFinal_ex
        .type EVP_CipherFinal_ex, @function
EVP_CipherFinal_ex:
        jmp *qv_lazy_table+744(%rip)
        .size EVP_CipherFinal_ex, .-EVP_CipherFinal_ex
.Lbind_93:
        movl $93, %r11d
        jmp .Lbind
        .globl EVP_CipherInit_ex
        .type EVP_CipherInit_ex, @function
EVP_CipherInit_ex:
        jmp *qv_lazy_table+752(%rip)
        .size EVP_CipherInit_ex, .-EVP_CipherInit_ex
.Lbind_94:
        movl $94, %r11d
        jmp .Lbind
        .globl EVP_CipherUpdate
        .type EVP_CipherUpdate, @function
EVP_CipherUpdate:
        jmp *qv_lazy_table+760(%rip)
        .size EVP_CipherUpdate, .-EVP_CipherUpdate
.Lbind_95:
        movl $95, %r11d
        jmp .Lbind
        .globl EVP_DecryptFinal_ex
        .type EVP_DecryptFinal_ex, @function
EVP_DecryptFinal_ex:
        jmp *qv_lazy_table+768(%rip)
        .size EVP_DecryptFinal_ex, .-EVP_DecryptFinal_ex
.Lbind_96:
        movl $96, %r11d
        jmp .Lbind
        .globl EVP_DecryptInit_ex
        .type EVP_DecryptInit_ex, @function
EVP_DecryptInit_ex:
        jmp *qv_lazy_table+776(%rip)
        .size EVP_DecryptInit_ex, .-EVP_DecryptInit_ex
.Lbind_97:
        movl $97, %r11d
        jmp .Lbind
        .globl EVP_DecryptUpdate
        .type EVP_DecryptUpdate, @function
EVP_DecryptUpdate:
        jmp *qv_lazy_table+784(%rip)
        .size EVP_DecryptUpdate, .-EVP_DecryptUpdate
.Lbind_98:
        movl $98, %r11d
        jmp .Lbind
        .globl EVP_Digest
        .type EVP_Digest, @function
EVP_Digest:
        jmp *qv_lazy_table+792(%rip)
        .size EVP_Digest, .-EVP_Digest
.Lbind_99:
        movl $99, %r11d
        jmp .Lbind
        .globl EVP_DigestFinal_ex
        .type EVP_DigestFinal_ex, @function
EVP_DigestFinal_ex:
        jmp *qv_lazy_table+800(%rip)
        .size EVP_DigestFinal_ex, .-EVP_DigestFinal_ex
.Lbind_100:
        movl $100, %r11d
        jmp .Lbind
        .globl EVP_DigestInit_ex
        .type EVP_DigestInit_ex, @function
EVP_DigestInit_ex:
        jmp *qv_lazy_table+808(%rip)
        .size EVP_DigestInit_ex, .-EVP_DigestInit_ex
.Lbind_101:
        movl $101, %r11d
        jmp .Lbind
        .globl EVP_DigestUpdate
        .type EVP_DigestUpdate, @function
EVP_DigestUpdate:
        jmp *qv_lazy_table+816(%rip)
        .size EVP_DigestUpdate, .-EVP_DigestUpdate
.Lbind_102:
        movl $102, %r11d
        jmp .Lbind
        .globl EVP_MD_CTX_free
        .type EVP_MD_CTX_free, @function
EVP_MD_CTX_free:
        jmp *qv_lazy_table+824(%rip)
        .size EVP_MD_CTX_free, .-EVP_MD_CTX_free
.Lbind_103:
        movl $103, %r11d
        jmp .Lbind
        .globl EVP_MD_CTX_new
        .type EVP_MD_CTX_new, @function
EVP_MD_CTX_new:
        jmp *qv_lazy_table+832(%rip)
        .size EVP_MD_CTX_new, .-EVP_MD_CTX_new
.Lbind_104:
        movl $104, %r11d
        jmp .Lbind
        .globl EVP_PKEY_Q_keygen
        .type EVP_PKEY_Q_keygen, @function
EVP_PKEY_Q_keygen:
        jmp *qv_lazy_table+840(%rip)
        .size EVP_PKEY_Q_keygen, .-EVP_PKEY_Q_keygen
.Lbind_105:
        movl $105, %r11d
        jmp .Lbind
        .globl EVP_PKEY_free
        .type EVP_PKEY_free, @function
EVP_PKEY_free:
        jmp *qv_lazy_table+848(%rip)
        .size EVP_PKEY_free, .-EVP_PKEY_free
.Lbind_106:
        movl $106, %r11d
        jmp .Lbind
        .globl EVP_PKEY_get_bn_param
        .type EVP_PKEY_get_bn_param, @function
EVP_PKEY_get_bn_param:
        jmp *qv_lazy_table+856(%rip)
        .size EVP_PKEY_get_bn_param, .-EVP_PKEY_get_bn_param
.Lbind_107:
        movl $107, %r11d
        jmp .Lbind
        .globl EVP_PKEY_get_octet_string_param
        .type EVP_PKEY_get_octet_string_param, @function
EVP_PKEY_get_octet_string_param:
        jmp *qv_lazy_table+864(%rip)
        .size EVP_PKEY_get_octet_string_param, .-EVP_PKEY_get_octet_string_param
.Lbind_108:
        movl $108, %r11d
        jmp .Lbind
        .globl EVP_PKEY_get_raw_public_key
        .type EVP_PKEY_get_raw_public_key, @function
EVP_PKEY_get_raw_public_key:
        jmp *qv_lazy_table+872(%rip)
        .size EVP_PKEY_get_raw_public_key, .-EVP_PKEY_get_raw_public_key
.Lbind_109:
        movl $109, %r11d
        jmp .Lbind
        .globl EVP_PKEY_new_raw_private_key
        .type EVP_PKEY_new_raw_private_key, @function
EVP_PKEY_new_raw_private_key:
        jmp *qv_lazy_table+880(%rip)
        .size EVP_PKEY_new_raw_private_key, .-EVP_PKEY_new_raw_private_key
.Lbind_110:
        movl $110, %r11d
        jmp .Lbind
        .globl EVP_aes_128_cbc
        .type EVP_aes_128_cbc, @function
EVP_aes_128_cbc:
        jmp *qv_lazy_table+888(%rip)
        .size EVP_aes_128_cbc, .-EVP_aes_128_cbc
.Lbind_111:
        movl $111, %r11d
        jmp .Lbind
        .globl EVP_aes_128_ctr
        .type EVP_aes_128_ctr, @function
EVP_aes_128_ctr:
        jmp *qv_lazy_table+896(%rip)
        .size EVP_aes_128_ctr, .-EVP_aes_128_ctr
.Lbind_112:
        movl $112, %r11d
        jmp .Lbind
        .globl EVP_aes_192_cbc
        .type EVP_aes_192_cbc, @function
EVP_aes_192_cbc:
        jmp *qv_lazy_table+904(%rip)
        .size EVP_aes_192_cbc, .-EVP_aes_192_cbc
.Lbind_113:
        movl $113, %r11d
        jmp .Lbind
        .globl EVP_aes_192_ctr
        .type EVP_aes_192_ctr, @function
EVP_aes_192_ctr:
        jmp *qv_lazy_table+912(%rip)
        .size EVP_aes_192_ctr, .-EVP_aes_192_ctr
.Lbind_114:
        movl $114, %r11d
        jmp .Lbind
        .globl EVP_aes_256_cbc
        .type EVP_aes_256_cbc, @function
EVP_aes_256_cbc:
        jmp *qv_lazy_table+920(%rip)
        .size EVP_aes_256_cbc, .-EVP_aes_256_cbc
.Lbind_115:
        movl $115, %r11d
        jmp .Lbind
        .globl EVP_aes_256_ctr
        .type EVP_aes_256_ctr, @function
EVP_aes_256_ctr:
        jmp *qv_lazy_table+928(%rip)
        .size EVP_aes_256_ctr, .-EVP_aes_256_ctr
.Lbind_116:
        movl $116, %r11d
        jmp .Lbind
        .globl EVP_md5
        .type EVP_md5, @function
EVP_md5:
        jmp *qv_lazy_table+936(%rip)
        .size EVP_md5, .-EVP_md5
.Lbind_117:
        movl $117, %r11d
        jmp .Lbind
        .globl EVP_sha1
        .type EVP_sha1, @function
EVP_sha1:
        jmp *qv_lazy_table+944(%rip)
        .size EVP_sha1, .-EVP_sha1
.Lbind_118:
        movl $118, %r11d
        jmp .Lbind
        .globl EVP_sha256
        .type EVP_sha256, @function
EVP_sha256:
        jmp *qv_lazy_table+952(%rip)
        .size EVP_sha256, .-EVP_sha256
.Lbind_119:
        movl $119, %r11d
        jmp .Lbind
        .globl EVP_sha512
        .type EVP_sha512, @function
EVP_sha512:
        jmp *qv_lazy_table+960(%rip)
        .size EVP_sha512, .-EVP_sha512
.Lbind_120:
        movl $120, %r11d
        jmp .Lbind
        .globl HMAC
        .type HMAC, @function
HMAC:
        jmp *qv_lazy_table+968(%rip)
        .size HMAC, .-HMAC
.Lbind_121:
        movl $121, %r11d
        jmp .Lbind
        .globl OPENSSL_cleanse
        .type OPENSSL_cleanse, @function
OPENSSL_cleanse:
        jmp *qv_lazy_table+976(%rip)
        .size OPENSSL_cleanse, .-OPENSSL_cleanse
.Lbind_122:
        movl $122, %r11d
        jmp .Lbind
        .globl PEM_read_bio
        .type PEM_read_bio, @function
PEM_read_bio:
        jmp *qv_lazy_table+984(%rip)
        .size PEM_read_bio, .-PEM_read_bio
.Lbind_123:
        movl $123, %r11d
        jmp .Lbind
        .globl RAND_bytes
        .type RAND_bytes, @function
RAND_bytes:
        jmp *qv_lazy_table+992(%rip)
        .size RAND_bytes, .-RAND_bytes
.Lbind_124:
        movl $124, %r11d
        jmp .Lbind
        .globl SHA256
        .type SHA256, @function
SHA256:
        jmp *qv_lazy_table+1000(%rip)
        .size SHA256, .-SHA256
.Lbind_125:
        movl $125, %r11d
        jmp .Lbind
        .globl X509_STORE_add_cert
        .type X509_STORE_add_cert, @function
X509_STORE_add_cert:
        jmp *qv_lazy_table+1008(%rip)
        .size X509_STORE_add_cert, .-X509_STORE_add_cert
.Lbind_126:
        movl $126, %r11d
        jmp .Lbind
        .globl X509_STORE_free
        .type X509_STORE_free, @function
X509_STORE_free:
        jmp *qv_lazy_table+1016(%rip)
        .size X509_STORE_free, .-X509_STORE_free
.Lbind_127:
        movl $127, %r11d
        jmp .Lbind
        .globl X509_STORE_new
        .type X509_STORE_new, @function
X509_STORE_new:
        jmp *qv_lazy_table+1024(%rip)
        .size X509_STORE_new, .-X509_STORE_new
.Lbind_128:
        movl $128, %r11d
        jmp .Lbind
        .globl X509_free
        .type X509_free, @function
X509_free:
        jmp *qv_lazy_table+1032(%rip)
        .size X509_free, .-X509_free
.Lbind_129:
        movl $129, %r11d
        jmp .Lbind
        .globl d2i_X509
        .type d2i_X509, @function
d2i_X509:
        jmp *qv_lazy_table+1040(%rip)
        .size d2i_X509, .-d2i_X509
.Lbind_130:
        movl $130, %r11d
        jmp .Lbind
        .globl d2i_X509_AUX
        .type d2i_X509_AUX, @function
d2i_X509_AUX:
        jmp *qv_lazy_table+1048(%rip)
        .size d2i_X509_AUX, .-d2i_X509_AUX
.Lbind_131:
        movl $131, %r11d
        jmp .Lbind
.Lbind:
        pushq %rdi
        pushq %rsi
        pushq %rdx
        pushq %rcx
        pushq %r8
        pushq %r9
        pushq %rax
        pushq %r11
        subq $136, %rsp
        movdqu %xmm0, 0(%rsp)
        movdqu %xmm1, 16(%rsp)
        movdqu %xmm2, 32(%rsp)
        movdqu %xmm3, 48(%rsp)
        movdqu %xmm4, 64(%rsp)
        movdqu %xmm5, 80(%rsp)
        movdqu %xmm6, 96(%rsp)
        movdqu %xmm7, 112(%rsp)
        movl %r11d, %edi
        call qv_lazy_bind
        movdqu 0(%rsp), %xmm0
        movdqu 16(%rsp), %xmm1
        movdqu 32(%rsp), %xmm2
        movdqu 48(%rsp), %xmm3
        movdqu 64(%rsp), %xmm4
        movdqu 80(%rsp), %xmm5
        movdqu 96(%rsp), %xmm6
        movdqu 112(%rsp), %xmm7
        addq $136, %rsp
        popq %r11
        popq %rax
        popq %r9
        popq %r8
        popq %rcx
        popq %rdx
        popq %rsi
        popq %rdi
        leaq qv_lazy_table(%rip), %r10
        jmp *(%r10,%r11,8)

        .data
        .balign 8
        .globl qv_lazy_table
        .hidden qv_lazy_table
qv_lazy_table:
        .quad .Lbind_0
        .quad .Lbind_1
        .quad .Lbind_2
        .quad .Lbind_3
        .quad .Lbind_4
        .quad .Lbind_5
        .quad .Lbind_6
        .quad .Lbind_7
        .quad .Lbind_8
        .quad .Lbind_9
        .quad .Lbind_10
        .quad .Lbind_11
        .quad .Lbind_12
        .quad .Lbind_13
        .quad .Lbind_14
        .quad .Lbind_15
        .quad .Lbind_16
        .quad .Lbind_17
        .quad .Lbind_18
        .quad .Lbind_19
        .quad .Lbind_20
        .quad .Lbind_21
        .quad .Lbind_22
        .quad .Lbind_23
        .quad .Lbind_24
        .quad .Lbind_25
        .quad .Lbind_26
        .quad .Lbind_27
        .quad .Lbind_28
        .quad .Lbind_29
        .quad .Lbind_30
        .quad .Lbind_31
        .quad .Lbind_32
        .quad .Lbind_33
        .quad .Lbind_34
        .quad .Lbind_35
        .quad .Lbind_36
        .quad .Lbind_37
        .quad .Lbind_38
        .quad .Lbind_39
        .quad .Lbind_40
        .quad .Lbind_41
        .quad .Lbind_42
        .quad .Lbind_43
        .quad .Lbind_44
        .quad .Lbind_45
        .quad .Lbind_46
        .quad .Lbind_47
        .quad .Lbind_48
        .quad .Lbind_49
        .quad .Lbind_50
        .quad .Lbind_51
        .quad .Lbind_52
        .quad .Lbind_53
        .quad .Lbind_54
        .quad .Lbind_55
        .quad .Lbind_56
        .quad .Lbind_57
        .quad .Lbind_58
        .quad .Lbind_59
        .quad .Lbind_60
        .quad .Lbind_61
        .quad .Lbind_62
        .quad .Lbind_63
        .quad .Lbind_64
        .quad .Lbind_65
        .quad .Lbind_66
        .quad .Lbind_67
        .quad .Lbind_68
        .quad .Lbind_69
        .quad .Lbind_70
        .quad .Lbind_71
        .quad .Lbind_72
        .quad .Lbind_73
        .quad .Lbind_74
        .quad .Lbind_75
        .quad .Lbind_76
        .quad .Lbind_77
        .quad .Lbind_78
        .quad .Lbind_79
        .quad .Lbind_80
        .quad .Lbind_81
        .quad .Lbind_82
        .quad .Lbind_83
        .quad .Lbind_84
        .quad .Lbind_85
        .quad .Lbind_86
        .quad .Lbind_87
        .quad .Lbind_88
        .quad .Lbind_89
        .quad .Lbind_90
        .quad .Lbind_91
        .quad .Lbind_92
        .quad .Lbind_93
        .quad .Lbind_94
        .quad .Lbind_95
        .quad .Lbind_96
        .quad .Lbind_97
        .quad .Lbind_98
        .quad .Lbind_99
        .quad .Lbind_100
        .quad .Lbind_101
        .quad .Lbind_102
        .quad .Lbind_103
        .quad .Lbind_104
        .quad .Lbind_105
        .quad .Lbind_106
        .quad .Lbind_107
        .quad .Lbind_108
        .quad .Lbind_109
        .quad .Lbind_110
        .quad .Lbind_111
        .quad .Lbind_112
        .quad .Lbind_113
        .quad .Lbind_114
        .quad .Lbind_115
        .quad .Lbind_116
        .quad .Lbind_117
        .quad .Lbind_118
        .quad .Lbind_119
        .quad .Lbind_120
        .quad .Lbind_121
        .quad .Lbind_122
        .quad .Lbind_123
        .quad .Lbind_124
        .quad .Lbind_125
        .quad .Lbind_126
        .quad .Lbind_127
        .quad .Lbind_128
        .quad .Lbind_129
        .quad .Lbind_130
        .quad .Lbind_131

        .section .note.GNU-stack,"",@progbits
