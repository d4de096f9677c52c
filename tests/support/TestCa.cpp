/*
 * Builds a small chain of certificates in memory with OpenSSL and writes it out as PEM. Make()
 * creates the CA first, because its name and key sign the server certificates, and then a
 * self-signed stranger that has no tie to it. MakeCert() does the work for both kinds, choosing CA
 * or server extensions by whether alternative names are given. An OpenSSL failure that is checked
 * ends in a std::runtime_error from Check().
 */
#include "TestCa.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tulvex::test {

namespace {

struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what);
}

Key NewKey()
{
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    // No configuration database is attached, so values have to be complete in themselves and
    // cannot refer to sections of an OpenSSL configuration.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext() stores a copy, so the extension made here is still ours to free.
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `commonName`, signed by issuerKey (issuer
// nullptr: self-signed). altNames empty makes a CA certificate.
Cert MakeCert(EVP_PKEY* key, const char* commonName, const char* altNames, X509* issuer, EVP_PKEY* issuerKey)
{
    // Static, so that the count goes on from call to call: issuer and serial number together
    // identify a certificate, and two under the same CA must differ.
    static long serial = 1;
    Cert cert(X509_new());
    X509* c = cert.get();
    // Versions count from zero: 2 means X.509 v3, the version that has extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
    // Valid from an hour ago, so a slightly slow clock does not reject it, until seven days from
    // now.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 7L * 24 * 3600);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tulvex tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509* issuerCert = issuer ? issuer : c;
    if (!altNames) {
        AddExtension(c, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(c, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(c, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(c, issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(c, issuerCert, NID_ext_key_usage, "serverAuth");
        AddExtension(c, issuerCert, NID_subject_alt_name, altNames);
    }
    // "hash" is computed from the certificate's public key, so X509_set_pubkey() has to come
    // before this.
    AddExtension(c, issuerCert, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above. X509_sign() returns the signature's size, or 0 on failure.
    Check(X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

void WriteCert(const QString& path, X509* cert)
{
    FILE* f = fopen(QFile::encodeName(path).constData(), "wb");
    Check(f != nullptr, "write certificate");
    PEM_write_X509(f, cert);
    fclose(f);
}

void WriteKey(const QString& path, EVP_PKEY* key)
{
    FILE* f = fopen(QFile::encodeName(path).constData(), "wb");
    Check(f != nullptr, "write key");
    // No cipher and no passphrase: the key is written unencrypted, so a server can load it without
    // asking.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
}

TestCa Make(const QDir& dir)
{
    TestCa out;
    const char* localNames = "IP:127.0.0.1,DNS:localhost";

    Key caKey = NewKey();
    Cert ca = MakeCert(caKey.get(), "Tulvex test CA", nullptr, nullptr, nullptr);
    out.caFile = dir.filePath(QStringLiteral("ca.pem"));
    WriteCert(out.caFile, ca.get());

    Key serverKey = NewKey();
    Cert server = MakeCert(serverKey.get(), "127.0.0.1", localNames, ca.get(), caKey.get());
    out.certFile = dir.filePath(QStringLiteral("server.pem"));
    out.keyFile = dir.filePath(QStringLiteral("server.key"));
    WriteCert(out.certFile, server.get());
    WriteKey(out.keyFile, serverKey.get());

    // Made for serverKey as well, which is why keyFile goes with both certificates.
    Cert wrongHost = MakeCert(serverKey.get(), "elsewhere.invalid", "DNS:elsewhere.invalid", ca.get(), caKey.get());
    out.wrongHostCertFile = dir.filePath(QStringLiteral("wrong-host.pem"));
    WriteCert(out.wrongHostCertFile, wrongHost.get());

    Key strangerKey = NewKey();
    // Without an issuer it is signed with its own key, but the alternative names still give it the
    // server extensions (CA:FALSE).
    Cert stranger = MakeCert(strangerKey.get(), "127.0.0.1", localNames, nullptr, nullptr);
    out.untrustedCertFile = dir.filePath(QStringLiteral("untrusted.pem"));
    out.untrustedKeyFile = dir.filePath(QStringLiteral("untrusted.key"));
    WriteCert(out.untrustedCertFile, stranger.get());
    WriteKey(out.untrustedKeyFile, strangerKey.get());
    return out;
}

} // namespace

const TestCa& TestCa::get()
{
    // Both statics are set up on the first call and live until the process ends. The folder is
    // declared first, so it exists before the files are written and outlasts the paths to them.
    static QTemporaryDir dir;
    static const TestCa ca = Make(QDir(dir.path()));
    return ca;
}

} // namespace tulvex::test
