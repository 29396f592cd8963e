// Serving TLS clients: the certificate made on first use and the user's own,
// the listener's context, what a connection negotiated and why one failed,
// with real clients (curl, openssl s_client, Python's ssl module) on 127.0.0.1.

#include "GeneratedCertificate.h"
#include "ListenerContext.h"
#include "PemReader.h"
#include "ProcessRunner.h"
#include "SelfSignedCertificate.h"
#include "TestSupport.h"
#include "TlsTestServer.h"
#include "X509Text.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using namespace TestSupport;

namespace
{
using Clock = std::chrono::system_clock;

class ScratchFolder
{
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/brindlewick-tls-XXXXXX";
        if (::mkdtemp(pattern))
            folder = pattern;
    }
    ~ScratchFolder() { std::filesystem::remove_all(folder); }
    std::string operator/(const std::string& name) const { return folder + "/" + name; }
    const std::string& path() const { return folder; }

private:
    std::string folder;
};

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readFile(const std::string& path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

unsigned modeOf(const std::string& path)
{
    struct stat status{};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

Clock::time_point noonUtc(int year, int month, int day)
{
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = 12;
    return Clock::from_time_t(::timegm(&parts));
}

SelfSignedCertificate::Pem makeCertificate(Clock::time_point from, Clock::time_point until)
{
    std::string error;
    auto pem = SelfSignedCertificate::create(from, until, error);
    EXPECT_TRUE(pem) << error;
    return pem.value_or(SelfSignedCertificate::Pem());
}

// Handshake messages in TLS records of at most 16 KiB.
std::string bigEndian(std::size_t value, int bytes)
{
    std::string out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
    return out;
}

std::string clientHello(unsigned version, const std::vector<unsigned>& ciphers, const std::string& serverName = "")
{
    std::string body = bigEndian(version, 2) + std::string(32, '\x42') + '\0' + bigEndian(2 * ciphers.size(), 2);
    for (const unsigned cipher : ciphers)
        body += bigEndian(cipher, 2);
    body += std::string("\x01\x00", 2);
    std::string extensions;
    if (!serverName.empty()) {
        const std::string entry = '\0' + bigEndian(serverName.size(), 2) + serverName;
        const std::string list = bigEndian(entry.size(), 2) + entry;
        extensions = bigEndian(0, 2) + bigEndian(list.size(), 2) + list;
    }
    body += bigEndian(extensions.size(), 2) + extensions;
    const std::string message = '\x01' + bigEndian(body.size(), 3) + body;
    std::string records;
    for (std::size_t at = 0; at < message.size(); at += 16384) {
        const std::string fragment = message.substr(at, 16384);
        records += '\x16' + bigEndian(std::min(version, 0x0301u), 2) + bigEndian(fragment.size(), 2) + fragment;
    }
    return records;
}
}

// ---------------------------------------------------------------------------
// Certificates

TEST(TlsCertificates, GeneratedOnceKeptPrivateAndReplacedWhenUnusable)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "config/Brindlewick";
    const std::string certificatePath = GeneratedCertificate::certificatePath(folder);
    const std::string keyPath = GeneratedCertificate::keyPath(folder);

    const auto first = GeneratedCertificate::ensure(folder);
    ASSERT_TRUE(first.credentials) << first.error;
    EXPECT_EQ(first.notice, "");
    EXPECT_EQ(modeOf(keyPath), 0600u);
    X509* certificate = first.credentials->certificate();
    EXPECT_EQ(X509_check_host(certificate, "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(certificate, "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_ip_asc(certificate, "::1", 0), 1);
    EXPECT_TRUE(EVP_PKEY_is_a(first.credentials->privateKey(), "EC"));
    EXPECT_EQ(EVP_PKEY_get_bits(first.credentials->privateKey()), 256);
    const std::string fingerprint = first.credentials->fingerprintSha256();
    EXPECT_TRUE(std::regex_match(fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}"))) << fingerprint;
    const auto printed = runCommand("openssl x509 -noout -fingerprint -sha256 -in " + certificatePath);
    EXPECT_NE(printed.output.find("=" + fingerprint), std::string::npos) << printed.output;

    const auto reused = GeneratedCertificate::ensure(folder);
    ASSERT_TRUE(reused.credentials);
    EXPECT_EQ(reused.credentials->fingerprintSha256(), fingerprint);
    EXPECT_EQ(reused.notice, "");

    const auto expired = makeCertificate(noonUtc(2020, 1, 1), noonUtc(2020, 1, 2));
    writeFile(certificatePath, expired.certificate);
    writeFile(keyPath, expired.privateKey);
    const auto renewed = GeneratedCertificate::ensure(folder);
    ASSERT_TRUE(renewed.credentials) << renewed.error;
    EXPECT_EQ(renewed.notice,
              "tls-certificate.pem: the certificate expired on 2020-01-02; a new certificate was generated");
    EXPECT_NE(renewed.credentials->fingerprintSha256(), fingerprint);
    EXPECT_EQ(modeOf(keyPath), 0600u);

    writeFile(keyPath, "-----BEGIN PRIVATE KEY-----\nnot base64 at all\n-----END PRIVATE KEY-----\n");
    const auto afterDamage = GeneratedCertificate::ensure(folder);
    ASSERT_TRUE(afterDamage.credentials) << afterDamage.error;
    EXPECT_EQ(afterDamage.notice.rfind("tls-private-key.pem: holds a damaged private key", 0), 0u)
        << afterDamage.notice;
    EXPECT_EQ(modeOf(keyPath), 0600u);
}

TEST(TlsCertificates, OwnFilesAreCheckedWhenChosen)
{
    ScratchFolder scratch;
    const auto now = Clock::now();
    const auto good = makeCertificate(now - std::chrono::hours(1), now + std::chrono::hours(48));
    const auto other = makeCertificate(now - std::chrono::hours(1), now + std::chrono::hours(48));
    const auto expired = makeCertificate(noonUtc(2020, 1, 1), noonUtc(2020, 1, 2));
    const auto future = makeCertificate(noonUtc(2040, 5, 6), noonUtc(2041, 5, 6));
    const std::map<std::string, std::string> files = {
        {"server.pem", good.certificate},          {"server-key.pem", good.privateKey},
        {"other-key.pem", other.privateKey},       {"expired.pem", expired.certificate + expired.privateKey},
        {"future.pem", future.certificate + future.privateKey}, {"notes.txt", "not a certificate\n"},
        {"combined.pem", good.certificate + good.privateKey},
    };
    for (const auto& [name, text] : files)
        writeFile(scratch / name, text);

    const std::pair<std::pair<std::string, std::string>, std::string> refused[] = {
        {{"missing.pem", "server-key.pem"}, "missing.pem: cannot be read: No such file or directory"},
        {{"notes.txt", "server-key.pem"}, "notes.txt: is not a PEM file"},
        {{"server.pem", "server.pem"}, "server.pem: holds no PEM private key"},
        {{"server.pem", "other-key.pem"},
         "other-key.pem: the private key does not belong to the certificate in server.pem"},
        {{"expired.pem", "expired.pem"}, "expired.pem: the certificate expired on 2020-01-02"},
        {{"future.pem", "future.pem"}, "future.pem: the certificate is not valid before 2040-05-06"},
    };
    for (const auto& [files, message] : refused) {
        std::string error;
        EXPECT_FALSE(ServerCredentials::fromFiles(scratch / files.first, scratch / files.second, error));
        EXPECT_EQ(error, message);
    }

    std::string error;
    const auto separate = ServerCredentials::fromFiles(scratch / "server.pem", scratch / "server-key.pem", error);
    ASSERT_TRUE(separate) << error;
    EXPECT_TRUE(ServerCredentials::fromFiles(scratch / "combined.pem", scratch / "combined.pem", error)) << error;
    ASSERT_TRUE(separate->exportTrustPem(scratch / "trust.pem", error)) << error;
    EXPECT_EQ(readFile(scratch / "trust.pem"), good.certificate);
}

// ---------------------------------------------------------------------------
// Serving real clients

class TlsServing : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        scratch = std::make_unique<ScratchFolder>();
        const auto generated = GeneratedCertificate::ensure(scratch->path());
        ASSERT_TRUE(generated.credentials) << generated.error;
        credentials = std::make_unique<ServerCredentials>(*generated.credentials);
        std::string error;
        ASSERT_TRUE(credentials->exportTrustPem(*scratch / "trust.pem", error)) << error;
        writeFile(*scratch / "request", "GET / HTTP/1.0\r\n\r\n");
    }

    static void TearDownTestSuite()
    {
        credentials.reset();
        scratch.reset();
    }

    static std::unique_ptr<TlsTestServer> serve(const ListenerOptions& options = {})
    {
        std::string error;
        auto context = ListenerContext::create(*credentials, options, error);
        EXPECT_TRUE(context) << error;
        return context ? std::make_unique<TlsTestServer>(context) : nullptr;
    }

    // Sends one HTTP request and waits until the server closes.
    static ProcessResult sClient(unsigned short port, const std::string& options = "")
    {
        return runCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -CAfile "
                          + *scratch / "trust.pem" + " -verify_return_error -ign_eof -brief " + options + " < "
                          + *scratch / "request");
    }

    static ProcessResult curl(unsigned short port, const std::string& caFile)
    {
        return runCommand("curl --silent --show-error --max-time 15 --cacert " + caFile + " https://localhost:"
                          + std::to_string(port) + "/");
    }

    static ProcessResult python(unsigned short port, const std::string& steps)
    {
        return runCommand(std::string("python3 ") + TLS_CLIENT_SCRIPT + " " + std::to_string(port) + " "
                          + *scratch / "trust.pem" + " " + steps);
    }

    static inline std::unique_ptr<ScratchFolder> scratch;
    static inline std::unique_ptr<ServerCredentials> credentials;
};

TEST_F(TlsServing, CurlTrustsTheExportedCertificateAndNoOther)
{
    auto server = serve();
    ASSERT_TRUE(server);
    const auto trusted = curl(server->port(), *scratch / "trust.pem");
    EXPECT_EQ(trusted.exitCode, 0) << trusted.output;
    EXPECT_EQ(trusted.output, TlsTestServer::httpBody);
    const auto served = server->waitForOutcome(1);
    EXPECT_EQ(served.failure, "");
    EXPECT_EQ(served.details.serverName, "localhost");

    const auto other = makeCertificate(Clock::now(), Clock::now() + std::chrono::hours(1));
    writeFile(*scratch / "other-ca.pem", other.certificate);
    const auto untrusted = curl(server->port(), *scratch / "other-ca.pem");
    EXPECT_EQ(untrusted.exitCode, 60) << untrusted.output;
    EXPECT_EQ(server->waitForOutcome(2).failure, "alert unknown ca");
}

TEST_F(TlsServing, SniAlpnAndTheVersionAreRecorded)
{
    ListenerOptions options;
    options.alpnProtocols = {"http/1.1", "h2"};
    auto server = serve(options);
    ASSERT_TRUE(server);

    const auto offering = sClient(server->port(), "-servername example.test -alpn h2,http/1.1");
    EXPECT_EQ(offering.exitCode, 0) << offering.output;
    EXPECT_NE(offering.output.find(TlsTestServer::httpBody), std::string::npos) << offering.output;
    const auto chosen = server->waitForOutcome(1);
    EXPECT_EQ(chosen.failure, "");
    EXPECT_EQ(chosen.details.version, "TLSv1.3");
    EXPECT_EQ(chosen.details.cipher.rfind("TLS_", 0), 0u) << chosen.details.cipher;
    EXPECT_EQ(chosen.details.serverName, "example.test");
    EXPECT_EQ(chosen.details.alpn, "http/1.1") << "the server's preference wins";
    EXPECT_GT(chosen.details.handshakeDuration.count(), 0);
    EXPECT_EQ(chosen.details.clientSubject, "");
    EXPECT_EQ(chosen.received, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(chosen.end, "closed by the server");

    EXPECT_EQ(sClient(server->port()).exitCode, 0);
    const auto plain = server->waitForOutcome(2);
    EXPECT_EQ(plain.details.alpn, "");
    EXPECT_EQ(plain.details.serverName, "");

    options.highestVersion = TlsVersion::Tls12;
    auto older = serve(options);
    ASSERT_TRUE(older);
    EXPECT_EQ(sClient(older->port()).exitCode, 0);
    EXPECT_EQ(older->waitForOutcome(1).details.version, "TLSv1.2");
}

TEST_F(TlsServing, ARequiredClientCertificateIsRecordedAndItsAbsenceRefused)
{
    const std::string certificate = *scratch / "client.pem";
    const std::string key = *scratch / "client-key.pem";
    const auto made = runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
                                 " -subj /CN=test-client -keyout " + key + " -out " + certificate);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ListenerOptions options;
    options.clientCertificates = ClientCertificates::Required;
    options.clientCaFile = certificate;
    auto server = serve(options);
    ASSERT_TRUE(server);

    const auto presenting = sClient(server->port(), "-cert " + certificate + " -key " + key);
    EXPECT_EQ(presenting.exitCode, 0) << presenting.output;
    const auto accepted = server->waitForOutcome(1);
    EXPECT_EQ(accepted.failure, "");
    EXPECT_EQ(accepted.details.clientSubject, "CN=test-client");
    EXPECT_EQ(accepted.details.clientIssuer, "CN=test-client");
    std::string problem;
    const auto expected = PemReader::certificates(readFile(certificate), problem);
    ASSERT_EQ(expected.size(), 1u) << problem;
    EXPECT_EQ(accepted.details.clientFingerprint, X509Text::fingerprintSha256(expected.front().get()));

    sClient(server->port());
    EXPECT_EQ(server->waitForOutcome(2).failure, "peer did not return a certificate");
}

TEST_F(TlsServing, BrokenClientsGetAReasonAndTheNextClientIsServed)
{
    auto server = serve();
    ASSERT_TRUE(server);
    const std::string hello = clientHello(0x0303, {0xC02B});
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"plain text", "hello server\r\n", "wrong version number"},
        {"garbage", patternBytes(2000, 7), "wrong version number"},
        {"TLS 1.0 hello", clientHello(0x0301, {0xC013}), "unsupported protocol"},
        {"SSLv3 hello", clientHello(0x0300, {0x002F}), "unsupported protocol (version too low)"},
        {"RSA key exchange only", clientHello(0x0303, {0x002F}), "no shared cipher"},
        {"20 KB server name", clientHello(0x0303, {0xC02B}, std::string(20000, 'a')), "bad extension"},
        {"truncated hello", hello.substr(0, 40), "the client closed the connection during the handshake"},
    };
    std::size_t count = 0;
    for (const Case& broken : cases) {
        TestClient client(server->port());
        ASSERT_TRUE(client.isConnected());
        EXPECT_TRUE(client.write(broken.bytes));
        client.shutdownWrite();
        EXPECT_TRUE(client.waitForClose()) << broken.name;
        EXPECT_EQ(server->waitForOutcome(++count).failure, broken.reason) << broken.name;
    }

    // One that stops half-way through its hello and waits is dropped at the timeout.
    ListenerOptions impatient;
    impatient.handshakeTimeout = std::chrono::milliseconds(500);
    auto quick = serve(impatient);
    ASSERT_TRUE(quick);
    TestClient stalled(quick->port());
    EXPECT_TRUE(stalled.write(hello.substr(0, 40)));
    EXPECT_TRUE(stalled.waitForClose());
    EXPECT_EQ(quick->waitForOutcome(1).failure, "timeout: no finished handshake within 500 ms");

    EXPECT_EQ(python(server->port(), "send:ping expect:ping close").output, "ok\n");
    EXPECT_EQ(server->waitForOutcome(++count).end, "ended without close_notify");
    EXPECT_EQ(server->outcomeCount(), count);
}

TEST_F(TlsServing, TheKeyLogGetsTheSecretsOfEachConnection)
{
    ListenerOptions options;
    options.keyLogFile = *scratch / "keys.log";
    auto server = serve(options);
    ASSERT_TRUE(server);
    EXPECT_EQ(sClient(server->port()).exitCode, 0);
    EXPECT_EQ(sClient(server->port(), "-tls1_2").exitCode, 0);
    server->waitForOutcome(2);

    EXPECT_EQ(modeOf(options.keyLogFile), 0600u);
    const std::regex line("([A-Z_0-9]+) [0-9a-f]{64} [0-9a-f]{64}([0-9a-f]{32})?");
    std::map<std::string, int> labels;
    std::istringstream lines(readFile(options.keyLogFile));
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        ++labels[match[1]];
    }
    const std::map<std::string, int> expected = {
        {"CLIENT_RANDOM", 1}, {"CLIENT_HANDSHAKE_TRAFFIC_SECRET", 1}, {"SERVER_HANDSHAKE_TRAFFIC_SECRET", 1},
        {"CLIENT_TRAFFIC_SECRET_0", 1}, {"SERVER_TRAFFIC_SECRET_0", 1}, {"EXPORTER_SECRET", 1}};
    EXPECT_EQ(labels, expected);
}

// How the program's connections will write and end under an ssl::stream.
TEST_F(TlsServing, RecordSizesAndTheWaysAConnectionEnds)
{
    auto server = serve();
    ASSERT_TRUE(server);

    // A write of up to 16 KiB is one record. close_notify goes out without
    // waiting for the client's, and what the client sends after it arrives.
    EXPECT_EQ(python(server->port(), "send:ping expect:ping write:16384 write:16385 send:close-sending eof"
                                     " send:after close").output,
              "ok\n");
    const auto halfClosed = server->waitForOutcome(1);
    EXPECT_EQ(halfClosed.writeRecords, (std::vector<int>{1, 2}));
    EXPECT_EQ(halfClosed.received.substr(halfClosed.received.size() - 6), "after\n");
    EXPECT_EQ(halfClosed.end, "ended without close_notify");

    EXPECT_EQ(python(server->port(), "send:ping expect:ping unwrap").output, "ok\n");
    EXPECT_EQ(server->waitForOutcome(2).end, "closed with close_notify");

    EXPECT_EQ(python(server->port(), "send:reset reset").output, "ok\n");
    EXPECT_EQ(server->waitForOutcome(3).end, "reset by the server");
}
