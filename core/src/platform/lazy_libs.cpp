// Opening the libraries of lazy_libs.S at their first use.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
extern void* qv_lazy_table[];
void qv_lazy_bind(unsigned index);
}

namespace {

struct Library {
    const char* soname;
    const char* package;  // the Debian package that ships it
};

constexpr Library kLibraries[] = {
    {"libssh.so.4", "libssh-4"},
    {"libssl.so.3", "libssl3"},
    {"libargon2.so.1", "libargon2-1"},
    {"libcrypto.so.3", "libssl3"},
};

struct Entry {
    unsigned library;
    const char* name;
};

// In the order of the entries in lazy_libs.S.
constexpr Entry kEntries[] = {
    {0, "ssh_channel_cancel_forward"},
    {0, "ssh_channel_change_pty_size"},
    {0, "ssh_channel_close"},
    {0, "ssh_channel_free"},
    {0, "ssh_channel_get_exit_status"},
    {0, "ssh_channel_get_session"},
    {0, "ssh_channel_is_closed"},
    {0, "ssh_channel_is_eof"},
    {0, "ssh_channel_is_open"},
    {0, "ssh_channel_listen_forward"},
    {0, "ssh_channel_new"},
    {0, "ssh_channel_open_forward"},
    {0, "ssh_channel_open_forward_port"},
    {0, "ssh_channel_open_session"},
    {0, "ssh_channel_poll"},
    {0, "ssh_channel_read_nonblocking"},
    {0, "ssh_channel_read_timeout"},
    {0, "ssh_channel_request_auth_agent"},
    {0, "ssh_channel_request_exec"},
    {0, "ssh_channel_request_pty_size"},
    {0, "ssh_channel_request_send_break"},
    {0, "ssh_channel_request_shell"},
    {0, "ssh_channel_request_subsystem"},
    {0, "ssh_channel_send_eof"},
    {0, "ssh_channel_window_size"},
    {0, "ssh_channel_write"},
    {0, "ssh_clean_pubkey_hash"},
    {0, "ssh_connect"},
    {0, "ssh_disconnect"},
    {0, "ssh_event_add_session"},
    {0, "ssh_event_dopoll"},
    {0, "ssh_event_free"},
    {0, "ssh_event_new"},
    {0, "ssh_event_remove_session"},
    {0, "ssh_free"},
    {0, "ssh_get_disconnect_message"},
    {0, "ssh_get_error"},
    {0, "ssh_get_error_code"},
    {0, "ssh_get_fd"},
    {0, "ssh_get_fingerprint_hash"},
    {0, "ssh_get_publickey_hash"},
    {0, "ssh_get_server_publickey"},
    {0, "ssh_get_status"},
    {0, "ssh_init"},
    {0, "ssh_is_connected"},
    {0, "ssh_key_free"},
    {0, "ssh_key_type"},
    {0, "ssh_key_type_from_name"},
    {0, "ssh_key_type_to_char"},
    {0, "ssh_new"},
    {0, "ssh_options_set"},
    {0, "ssh_pki_export_pubkey_base64"},
    {0, "ssh_pki_import_privkey_base64"},
    {0, "ssh_pki_import_pubkey_base64"},
    {0, "ssh_remove_channel_callbacks"},
    {0, "ssh_send_ignore"},
    {0, "ssh_send_keepalive"},
    {0, "ssh_session_set_disconnect_message"},
    {0, "ssh_set_blocking"},
    {0, "ssh_set_callbacks"},
    {0, "ssh_set_channel_callbacks"},
    {0, "ssh_set_log_callback"},
    {0, "ssh_set_log_level"},
    {0, "ssh_string_free_char"},
    {0, "ssh_userauth_agent"},
    {0, "ssh_userauth_kbdint"},
    {0, "ssh_userauth_kbdint_getinstruction"},
    {0, "ssh_userauth_kbdint_getname"},
    {0, "ssh_userauth_kbdint_getnprompts"},
    {0, "ssh_userauth_kbdint_getprompt"},
    {0, "ssh_userauth_kbdint_setanswer"},
    {0, "ssh_userauth_list"},
    {0, "ssh_userauth_password"},
    {0, "ssh_userauth_publickey"},
    {1, "SSL_CTX_get_cert_store"},
    {2, "argon2_error_message"},
    {2, "argon2_hash"},
    {0, "ssh_blocking_flush"},
    {0, "ssh_get_poll_flags"},
    {3, "BIO_free"},
    {3, "BIO_new_mem_buf"},
    {3, "BN_bn2binpad"},
    {3, "BN_clear_free"},
    {3, "CRYPTO_free"},
    {3, "CRYPTO_memcmp"},
    {3, "ERR_clear_error"},
    {3, "ERR_error_string_n"},
    {3, "ERR_get_error"},
    {3, "ERR_peek_last_error"},
    {3, "ERR_reason_error_string"},
    {3, "EVP_CIPHER_CTX_free"},
    {3, "EVP_CIPHER_CTX_new"},
    {3, "EVP_CIPHER_CTX_set_padding"},
    {3, "EVP_CipherFinal_ex"},
    {3, "EVP_CipherInit_ex"},
    {3, "EVP_CipherUpdate"},
    {3, "EVP_DecryptFinal_ex"},
    {3, "EVP_DecryptInit_ex"},
    {3, "EVP_DecryptUpdate"},
    {3, "EVP_Digest"},
    {3, "EVP_DigestFinal_ex"},
    {3, "EVP_DigestInit_ex"},
    {3, "EVP_DigestUpdate"},
    {3, "EVP_MD_CTX_free"},
    {3, "EVP_MD_CTX_new"},
    {3, "EVP_PKEY_Q_keygen"},
    {3, "EVP_PKEY_free"},
    {3, "EVP_PKEY_get_bn_param"},
    {3, "EVP_PKEY_get_octet_string_param"},
    {3, "EVP_PKEY_get_raw_public_key"},
    {3, "EVP_PKEY_new_raw_private_key"},
    {3, "EVP_aes_128_cbc"},
    {3, "EVP_aes_128_ctr"},
    {3, "EVP_aes_192_cbc"},
    {3, "EVP_aes_192_ctr"},
    {3, "EVP_aes_256_cbc"},
    {3, "EVP_aes_256_ctr"},
    {3, "EVP_md5"},
    {3, "EVP_sha1"},
    {3, "EVP_sha256"},
    {3, "EVP_sha512"},
    {3, "HMAC"},
    {3, "OPENSSL_cleanse"},
    {3, "PEM_read_bio"},
    {3, "RAND_bytes"},
    {3, "SHA256"},
    {3, "X509_STORE_add_cert"},
    {3, "X509_STORE_free"},
    {3, "X509_STORE_new"},
    {3, "X509_free"},
    {3, "d2i_X509"},
    {3, "d2i_X509_AUX"},
};

constexpr std::size_t kLibraryCount = sizeof kLibraries / sizeof kLibraries[0];

void put(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// Called inside a library call, which has no way to report this failure.
[[noreturn]] void die(const Library& lib, const char* what) {
    put("quivenly: could not load ");
    put(lib.soname);
    put(": ");
    put(what);
    put(". Install the ");
    put(lib.package);
    put(" package.\n");
    std::_Exit(1);
}

}  // namespace

extern "C" void qv_lazy_bind(unsigned index) {
    static std::once_flag once[kLibraryCount];
    const unsigned library = kEntries[index].library;
    std::call_once(once[library], [library] {
        const Library& lib = kLibraries[library];
        void* handle = ::dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) die(lib, ::dlerror());
        for (std::size_t i = 0; i < sizeof kEntries / sizeof kEntries[0]; ++i) {
            if (kEntries[i].library != library) continue;
            void* f = ::dlsym(handle, kEntries[i].name);
            if (f == nullptr) die(lib, kEntries[i].name);
            __atomic_store_n(&qv_lazy_table[i], f, __ATOMIC_RELEASE);
        }
    });
}
