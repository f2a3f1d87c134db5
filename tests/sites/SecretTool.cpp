/*
 * Runs secret-tool through the shell, once to store an entry and once to list labels. Both calls
 * build the same attribute list, so a search finds what a store put there. The secret travels
 * through the pipe and never appears on the command line.
 */
#include "tests/sites/SecretTool.h"

#include <QByteArray>

#include <cstdio>
#include <memory>

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "'";
    // A single quote closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct PipeCloser
{
    void operator()(std::FILE* pipe) const { ::pclose(pipe); }
};

std::string attributes(const std::string& service, const std::string& key)
{
    return " xdg:schema org.qt.keychain user " + quoted(key) + " server " + quoted(service);
}

} // namespace

bool storeWithSecretTool(const std::string& service, const std::string& key, const std::string& label,
                         const std::string& secret)
{
    const std::string command = "secret-tool store --label=" + quoted(label) + attributes(service, key) + " type base64";
    std::FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr)
        return false;
    const QByteArray encoded = QByteArray(secret.data(), static_cast<qsizetype>(secret.size())).toBase64();
    std::fwrite(encoded.constData(), 1, static_cast<std::size_t>(encoded.size()), pipe);
    // pclose waits for the command and gives its exit status; popen succeeds even when the shell
    // can't find secret-tool.
    return ::pclose(pipe) == 0;
}

std::string labelsFromSecretTool(const std::string& service, const std::string& key)
{
    const std::string command = "secret-tool search --all" + attributes(service, key) + " 2>/dev/null";
    std::unique_ptr<std::FILE, PipeCloser> pipe(::popen(command.c_str(), "r"));
    if (!pipe)
        return {};
    std::string labels;
    char line[4096];
    const std::string prefix = "label = ";
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        // fgets keeps the line end, which is what puts the labels one to a line in the result.
        const std::string text = line;
        if (text.compare(0, prefix.size(), prefix) == 0)
            labels += text.substr(prefix.size());
    }
    return labels;
}
