#pragma once

// Login credential forms of the VeltroH requests: ARIA-128 enciphered (raw or
// Base64), or every byte doubled. The credential key is a deployment value
// shared with the DVRs; it is read from a setting at run time, never built in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "basekit/Exception.h"

namespace VrH {

// ---- ARIA (RFC 5794) ------------------------------------------------------------

constexpr size_t kAriaBlockSize = 16;
constexpr size_t kAriaRoundKeyBytes = 17 * kAriaBlockSize;

// Fills roundKeys (17 x 16 bytes, zeroed first) and returns the number of
// rounds: 12, 14 or 16 for 128-, 192- and 256-bit keys.
int AriaEncKeySetup(const uint8_t* key, uint8_t* roundKeys, int keyBits);
void AriaCrypt(const uint8_t* in, int rounds, const uint8_t* roundKeys, uint8_t* out);

// ---- credential key setting ------------------------------------------------------

using CredentialKey = std::array<uint8_t, 16>;

// Environment variable holding the key as hexadecimal text (32 or 64 digits;
// the cipher uses the first 16 bytes).
constexpr const char* kCredentialKeyEnvironment = "VELTROH_CREDENTIAL_KEY";
// File in the user's configuration folder holding the same hexadecimal text.
constexpr const char* kCredentialKeyFileName = "DVRClient/veltroh-credential.key";

// The DVR a credential is built for, as its connection names it. A key set
// for that one DVR (a DVR the process runs itself, as the desktop client's
// demo) is its key; every other DVR uses the configured key.
struct CredentialSite {
    std::string host;
    int port = 0;
};

// The configured key: a key set in-process, else the environment variable,
// else the key file. Without one, *reason (if given) says why, naming the
// variable and the file.
std::optional<CredentialKey> LoadCredentialKey(std::string* reason = nullptr);
// The key of one DVR: its own key when one is set, else the configured key.
std::optional<CredentialKey> LoadCredentialKey(const CredentialSite& site, std::string* reason = nullptr);
// Sets the key for this process (settings screen, tests); at least 16 bytes,
// the first 16 are used. Returns false for a shorter key.
bool SetCredentialKeyOverride(const uint8_t* key, size_t length);
void ClearCredentialKeyOverride();
// Sets the key of the one DVR at site.host and site.port (the same rules);
// the key of no other DVR changes.
bool SetSiteCredentialKey(const CredentialSite& site, const uint8_t* key, size_t length);
void ClearSiteCredentialKey(const CredentialSite& site);
// Where the key file is looked for ($XDG_CONFIG_HOME, else $HOME/.config).
std::string CredentialKeyFilePath();
// Parses hexadecimal key text (blanks and line ends ignored).
std::optional<CredentialKey> ParseCredentialKeyHex(const std::string& text);

// No credential key is configured, so an enciphered credential cannot be built.
class CredentialKeyMissingException : public Exception {
public:
    CredentialKeyMissingException(const char* file, int line, const char* function);
    CredentialKeyMissingException(const CredentialKeyMissingException&) = default;
    CredentialKeyMissingException& operator=(const CredentialKeyMissingException&) = default;
    ~CredentialKeyMissingException() override = default;
};

// ---- encoders -------------------------------------------------------------------

// Enciphers the text up to its first NUL, block by block (ECB, zero fill).
// Returns 16 x ceil(n / 16) (0 for empty text); with out null only the size.
size_t AriaEncryptBuffer(const char* text, uint8_t* out, const CredentialKey& key);
// Base64 of AriaEncryptBuffer's output into out; returns its length.
size_t AriaEncryptToBase64(const char* text, char* out, const CredentialKey& key);
// Writes the Base64 text of data (no NUL); returns the characters written.
size_t base64_encode(const uint8_t* data, size_t length, char* out);
constexpr size_t Base64Length(size_t bytes) { return 4 * ((bytes + 2) / 3); }

std::vector<uint8_t> encryptCredentialBytes(const std::string& text, const CredentialKey& key);
std::string encryptCredentialBase64(const std::string& text, const CredentialKey& key);
// The same with the key of the site (LoadCredentialKey); CredentialKeyMissingException without one.
std::vector<uint8_t> encryptCredentialBytes(const std::string& text, const CredentialSite& site = {});
std::string encryptCredentialBase64(const std::string& text, const CredentialSite& site = {});
// Each byte of the text (up to its first NUL) times two, modulo 256.
std::vector<uint8_t> doubleCredentialBytes(const std::string& text);

// Clears memory that held a secret in a way the optimiser keeps.
void SecureWipe(void* p, size_t n);
void SecureWipe(std::string& s);
void SecureWipe(std::vector<uint8_t>& v);

}  // namespace VrH
