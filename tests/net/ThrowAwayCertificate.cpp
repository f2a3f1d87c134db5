#include "tests/net/ThrowAwayCertificate.h"

#include <cstdlib>
#include <stdexcept>

ThrowAwayCertificate::ThrowAwayCertificate()
{
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                                " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                                " -keyout '" + keyFile() + "' -out '" + certFile() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a test certificate");
}
