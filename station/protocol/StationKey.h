#pragma once

#include <cryptopp/rsa.h>

#include <optional>
#include <string>

namespace vorn::station {

// The station's RSA-1024 key pair. Clients receive the public half in the key and
// version exchange and send every request's AES key encrypted with it; raw RSA
// of their 128-byte key block only works with a modulus of exactly 1024 bits, so
// no other size is ever loaded or made.
//
// The key file is PEM of a PKCS#8 PrivateKeyInfo ("-----BEGIN PRIVATE KEY-----"),
// as the openssl tool writes it, kept with mode 0600.
class StationKey {
public:
    static constexpr unsigned kModulusBits = 1024;

    // A fresh key pair (public exponent 65537).
    static std::optional<StationKey> Generate(std::string* error = nullptr);
    static std::optional<StationKey> FromPem(const std::string& pem, std::string* error = nullptr);
    // Loads the key file, or when there is none makes a key and saves it there
    // (written to a temporary file with mode 0600, then renamed into place). A file
    // that cannot be read, holds no usable key or can be read by group or others
    // is an error and is left as it is.
    static std::optional<StationKey> LoadOrCreate(const std::string& path, std::string* error = nullptr);
    // Loads the key file; a missing file is an error like any other (stations
    // that share one key pair must not each make their own).
    static std::optional<StationKey> Load(const std::string& path, std::string* error = nullptr);

    std::string ToPem() const;
    bool Save(const std::string& path, std::string* error = nullptr) const;

    // Base64 of the DER X.509 SubjectPublicKeyInfo, on one line.
    const std::string& PublicKeyBase64() const { return publicKeyBase64_; }
    const CryptoPP::InvertibleRSAFunction& PrivateKey() const { return key_; }

private:
    explicit StationKey(const CryptoPP::InvertibleRSAFunction& key);
    static std::optional<StationKey> Checked(const CryptoPP::InvertibleRSAFunction& key, std::string* error);

    CryptoPP::InvertibleRSAFunction key_;
    std::string publicKeyBase64_;
};

}  // namespace vorn::station
