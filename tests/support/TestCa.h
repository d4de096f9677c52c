#pragma once

#include <QString>

namespace tulvex::test {

// Certificates for HTTPS test servers, made once per test process with OpenSSL
// and written as PEM files into a temporary folder:
//  - caFile:   a test CA (trust it with settings [network] ca_file)
//  - certFile/keyFile: a server certificate for 127.0.0.1 and localhost, signed by the CA
//  - wrongHostCertFile: signed by the CA, but for another host name only (key: keyFile)
//  - untrustedCertFile/untrustedKeyFile: self-signed for 127.0.0.1 and localhost
struct TestCa {
    QString caFile;
    QString certFile;
    QString keyFile;
    QString wrongHostCertFile;
    QString untrustedCertFile;
    QString untrustedKeyFile;

    static const TestCa& get();
};

} // namespace tulvex::test
