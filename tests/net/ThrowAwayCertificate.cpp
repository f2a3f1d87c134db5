/*
 * Makes an RSA key and a certificate with the openssl command line: self-signed in one step, or as
 * a request that an issuer's key then signs. The files lie in m_dir, so their paths hold only as
 * long as the object lives. An issuer is read only during construction. pin() and subject() run
 * openssl anew at each call.
 */
#include "tests/net/ThrowAwayCertificate.h"

#include <cstdlib>
#include <stdexcept>

#include "tests/net/ThrowAwayUser.h"

namespace {

// The command's output is thrown away; only its exit status decides, and the exception names the
// command so it can be repeated by hand.
void run(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("openssl could not make a test certificate: " + command);
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

ThrowAwayCertificate::ThrowAwayCertificate()
    : ThrowAwayCertificate(Options{})
{
}

ThrowAwayCertificate::ThrowAwayCertificate(const Options& options)
{
    // RSA, as most servers' certificates are: Debian's vsftpd offers only an RSA cipher for TLS 1.2.
    const std::string key = " -newkey rsa:2048 -nodes -keyout '" + keyFile() + "'";
    // The name is placed between single quotes for the shell, so it must not hold one.
    const std::string subject = " -subj '/CN=" + options.commonName + "'";
    if (options.issuer == nullptr) {
        // openssl's own extensions for a self-signed certificate make it a CA as well.
        run("openssl req -x509 -days 2" + key + subject + " -out '" + certFile() + "'"
            + (options.altNames.empty() ? "" : " -addext 'subjectAltName=" + options.altNames + "'"));
        return;
    }
    // openssl x509 -req does not copy extensions from a request by default, so they are passed in
    // a file of their own. CA:FALSE keeps the issued certificate from vouching for others.
    std::string extensions = "basicConstraints=CA:FALSE\n";
    if (!options.altNames.empty())
        extensions += "subjectAltName=" + options.altNames + "\n";
    const std::string extensionFile = (m_dir / "extensions.cnf").string();
    const std::string request = (m_dir / "request.csr").string();
    writeFile(extensionFile, extensions);
    run("openssl req -new" + key + subject + " -out '" + request + "'");
    // Without a serial file openssl gives the certificate a random serial number.
    run("openssl x509 -req -days 2 -in '" + request + "' -CA '" + options.issuer->certFile() + "' -CAkey '"
        + options.issuer->keyFile() + "' -extfile '" + extensionFile + "' -out '" + certFile() + "'");
}

std::string ThrowAwayCertificate::pin() const
{
    // The hash covers the DER form of the public key alone, not the certificate, so another
    // certificate with the same key would have the same pin.
    return "sha256//" + trimmed(outputOf("openssl x509 -in '" + certFile() + "' -pubkey -noout"
                                         " | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64"));
}

std::string ThrowAwayCertificate::subject() const
{
    const std::string line = trimmed(outputOf("openssl x509 -in '" + certFile() + "' -noout -subject"));
    return line.rfind("subject=", 0) == 0 ? line.substr(8) : line;
}
