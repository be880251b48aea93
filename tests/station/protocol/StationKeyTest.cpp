#include "station/protocol/StationKey.h"

#include <cryptopp/base64.h>
#include <cryptopp/osrng.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "tests/server/TokenVectors.h"
#include "tests/support/TempDir.h"

namespace vorn::station {
namespace {

namespace vectors = test::vectors;

std::string WithoutLineBreaks(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

int ModeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 0777) : -1;
}

TEST(StationKeyTest, ReadsAnOpensslKeyAndPublishesItsPublicHalf) {
    std::string error;
    const auto key = StationKey::FromPem(vectors::kPrivateKeyPem, &error);
    ASSERT_TRUE(key) << error;
    EXPECT_EQ(key->PublicKeyBase64(), WithoutLineBreaks(vectors::kPublicKeyBase64));

    const auto again = StationKey::FromPem(key->ToPem(), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->PublicKeyBase64(), key->PublicKeyBase64());
}

TEST(StationKeyTest, RefusesWhatIsNotAUsable1024BitKey) {
    std::string error;
    EXPECT_FALSE(StationKey::FromPem("", &error));
    EXPECT_FALSE(error.empty());

    std::string damaged = vectors::kPrivateKeyPem;
    damaged.replace(damaged.find("MIIC") + 100, 8, "AAAAAAAA");
    EXPECT_FALSE(StationKey::FromPem(damaged, &error));

    // A well-formed key of another size.
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::InvertibleRSAFunction small;
    small.Initialize(random, 512);
    std::string body;
    CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(body));
    small.Save(encoder);
    encoder.MessageEnd();
    EXPECT_FALSE(StationKey::FromPem("-----BEGIN PRIVATE KEY-----\n" + body + "-----END PRIVATE KEY-----\n", &error));
    EXPECT_NE(error.find("1024"), std::string::npos) << error;
}

TEST(StationKeyTest, LoadOrCreateMakesAPrivateFileOnceAndReadsItAfterwards) {
    test::TempDir dir;
    const std::string path = dir / "station.key";
    std::string error;
    const auto made = StationKey::LoadOrCreate(path, &error);
    ASSERT_TRUE(made) << error;
    EXPECT_EQ(ModeOf(path), 0600);
    EXPECT_EQ(test::ReadFile(path).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);

    const auto loaded = StationKey::LoadOrCreate(path, &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->PublicKeyBase64(), made->PublicKeyBase64());
}

TEST(StationKeyTest, LoadOrCreateLeavesABadFileAlone) {
    test::TempDir dir;
    std::string error;

    const std::string damaged = dir / "damaged.key";
    test::WriteFile(damaged, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    ::chmod(damaged.c_str(), 0600);
    EXPECT_FALSE(StationKey::LoadOrCreate(damaged, &error));
    EXPECT_NE(error.find(damaged), std::string::npos) << error;
    EXPECT_EQ(test::ReadFile(damaged), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");

    const std::string open = dir / "open.key";
    test::WriteFile(open, vectors::kPrivateKeyPem);
    ::chmod(open.c_str(), 0644);
    EXPECT_FALSE(StationKey::LoadOrCreate(open, &error));
    EXPECT_NE(error.find("0600"), std::string::npos) << error;
    ::chmod(open.c_str(), 0600);
    EXPECT_TRUE(StationKey::LoadOrCreate(open, &error)) << error;

    EXPECT_FALSE(StationKey::LoadOrCreate(dir / "no/such/folder/station.key", &error));
}

}  // namespace
}  // namespace vorn::station
