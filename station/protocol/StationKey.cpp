#include "station/protocol/StationKey.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace vorn::station {
namespace {

constexpr const char* kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr const char* kPemEnd = "-----END PRIVATE KEY-----";
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
}

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

StationKey::StationKey(const CryptoPP::InvertibleRSAFunction& key) : key_(key) {
    std::string der;
    CryptoPP::StringSink sink(der);
    CryptoPP::RSAFunction(key_).DEREncode(sink);
    CryptoPP::StringSource(der, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(publicKeyBase64_), false));
}

std::optional<StationKey> StationKey::Checked(const CryptoPP::InvertibleRSAFunction& key, std::string* error) {
    CryptoPP::AutoSeededRandomPool random;
    if (key.GetModulus().BitCount() != kModulusBits) {
        SetError(error, "the key is not an RSA key of " + std::to_string(kModulusBits) + " bits");
        return std::nullopt;
    }
    if (!key.Validate(random, 1)) {
        SetError(error, "the key's parts do not fit together");
        return std::nullopt;
    }
    return StationKey(key);
}

std::optional<StationKey> StationKey::Generate(std::string* error) {
    try {
        CryptoPP::AutoSeededRandomPool random;
        CryptoPP::InvertibleRSAFunction key;
        key.Initialize(random, kModulusBits, 65537);
        return Checked(key, error);
    } catch (const std::exception& e) {
        SetError(error, std::string("cannot make a key: ") + e.what());
        return std::nullopt;
    }
}

std::optional<StationKey> StationKey::FromPem(const std::string& pem, std::string* error) {
    const std::size_t begin = pem.find(kPemBegin);
    const std::size_t end = pem.find(kPemEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        SetError(error, std::string("no \"") + kPemBegin + "\" block");
        return std::nullopt;
    }
    const std::size_t start = begin + std::strlen(kPemBegin);
    try {
        std::string der;
        CryptoPP::StringSource(pem.substr(start, end - start), true,
                               new CryptoPP::Base64Decoder(new CryptoPP::StringSink(der)));
        CryptoPP::StringSource source(der, true);
        CryptoPP::InvertibleRSAFunction key;
        key.Load(source);
        return Checked(key, error);
    } catch (const std::exception& e) {
        SetError(error, std::string("unreadable private key: ") + e.what());
        return std::nullopt;
    }
}

std::string StationKey::ToPem() const {
    std::string body;
    CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(body), true, 64);
    key_.Save(encoder);
    encoder.MessageEnd();
    return std::string(kPemBegin) + "\n" + body + kPemEnd + "\n";
}

bool StationKey::Save(const std::string& path, std::string* error) const {
    std::string pem;
    try {
        pem = ToPem();
    } catch (const std::exception& e) {
        SetError(error, std::string("cannot encode the key: ") + e.what());
        return false;
    }
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetError(error, SystemError("cannot create", temporary));
        return false;
    }
    bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, pem) && ::fsync(fd) == 0;
    std::string failure = written ? std::string() : SystemError("cannot write", temporary);
    if (::close(fd) != 0 && written) {
        written = false;
        failure = SystemError("cannot close", temporary);
    }
    if (!written) {
        SetError(error, failure);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        SetError(error, SystemError("cannot rename the key file to", path));
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<StationKey> StationKey::LoadOrCreate(const std::string& path, std::string* error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
        std::optional<StationKey> key = Generate(error);
        if (key && !key->Save(path, error)) {
            return std::nullopt;
        }
        return key;
    }
    return Load(path, error);
}

std::optional<StationKey> StationKey::Load(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, SystemError("cannot open", path));
        return std::nullopt;
    }

    std::string content;
    struct stat status {};
    bool readable = ::fstat(fd, &status) == 0;
    std::string problem = readable ? std::string() : SystemError("cannot inspect", path);
    if (readable && (status.st_mode & 077) != 0) {
        problem = "the key file " + path + " can be read by others; make it mode 0600";
        readable = false;
    }
    while (readable) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            problem = SystemError("cannot read", path);
            readable = false;
        } else if (n == 0) {
            break;
        } else if (content.size() + static_cast<std::size_t>(n) > kMaxKeyFileBytes) {
            problem = "the key file " + path + " is too large";
            readable = false;
        } else {
            content.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (!readable) {
        SetError(error, problem);
        return std::nullopt;
    }
    std::string why;
    std::optional<StationKey> key = FromPem(content, &why);
    if (!key) {
        SetError(error, path + ": " + why);
    }
    return key;
}

}  // namespace vorn::station
