// The sentences of key files, key generation, agent, keyboard-interactive
// sign-in and credential references, byte for byte. Texts with a {} take
// fmt arguments in order.
#pragma once

#include <string_view>

namespace qv::ssh::texts {

// Key files.
inline constexpr std::string_view kReadFailed = "Could not read {}: {}";
inline constexpr std::string_view kPuttyKeyFailed = "Could not read the PuTTY key {}: {}";
inline constexpr std::string_view kPrivateKeyFailed = "Could not read private key {}: {}";
inline constexpr std::string_view kKeyCipherUnsupported =
    "the key is encrypted with {}, which Quivenly cannot open. Re-encrypt it with `ssh-keygen -p -Z aes256-ctr`.";
inline constexpr std::string_view kChooseKeyFile = "Choose a private key file.";
inline constexpr std::string_view kKeyNotFound = "Could not find the private key {}.";
inline constexpr std::string_view kPassphraseTitle = "Passphrase for {}";
inline constexpr std::string_view kPassphrasePrompt = "Passphrase";
inline constexpr std::string_view kKeyNeedsPassphrase =
    "The key {} is protected by a passphrase. Enter it to continue. It is not saved in Quivenly's files.";
inline constexpr std::string_view kWrongPassphrase = "That passphrase did not unlock the private key.";
inline constexpr std::string_view kKeyRejected =
    "Server rejected your key \xe2\x80\x94 is the public key in ~/.ssh/authorized_keys on the server?";
inline constexpr std::string_view kSignInCancelled = "Sign-in was cancelled.";

// Key generation.
inline constexpr std::string_view kUnknownKeyType = "Unknown key type \"{}\". Use ecdsa (P-384) or ed25519.";
inline constexpr std::string_view kKeyExists = "{} already exists. Pick a new file so the old key is kept.";
inline constexpr std::string_view kCreateFolderFailed = "Could not create {}: {}";
inline constexpr std::string_view kGenerateFailed = "Could not generate an {} key: {}";
inline constexpr std::string_view kProtectFailed = "Could not protect the key with that passphrase: {}";
inline constexpr std::string_view kEncodeFailed = "Could not encode the private key: {}";
inline constexpr std::string_view kWriteFailed = "Could not write {}: {}";
inline constexpr std::string_view kFormatPublicFailed = "Could not format the public key: {}";
inline constexpr std::string_view kWritePublicFailed = "Could not write the public key: {}";
// Keys are never put in a shared temporary folder.
inline constexpr std::string_view kNoHomeForKey =
    "Could not find your home folder to put the new key in. Give the path of the key file to create.";

// Agent (on this system, the agent SSH_AUTH_SOCK names).
inline constexpr std::string_view kNoAgent = "ssh-agent is not available.";

// Keyboard-interactive.
inline constexpr std::string_view kSignInTitle = "Sign in";
inline constexpr std::string_view kPromptFailed = "The sign-in prompt failed: {}";
inline constexpr std::string_view kKeyboardFailed = "The server did not accept a keyboard prompt: {}";

// Credential references.
inline constexpr std::string_view kFixJoin = " Fix: ";
inline constexpr std::string_view kCredentialNotSet = "Credential {} is not set.";
inline constexpr std::string_view kCredentialNotFoundCode = "credential_not_found";

}  // namespace qv::ssh::texts
