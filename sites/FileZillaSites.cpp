#include "sites/FileZillaSites.h"

#include "base/Translation.h"
#include "sites/CSiteInfo.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <charconv>
#include <map>

namespace {

// A Site Manager file of a thousand servers is a few hundred kilobytes.
constexpr std::size_t kMostServers = 10000;
constexpr std::size_t kMostNotes = 100;

// The reach of each protocol number FileZilla writes that an Ormiva site can be updated over.
struct Reach
{
    const char* protocol;
    const char* encryption;
    int port;
};
const std::map<int, Reach>& reaches()
{
    static const std::map<int, Reach> known = {
        {0, {"ftp", "explicit-if-available", 21}}, // FTP, explicit TLS if the server offers it
        {1, {"sftp", "none", 22}},
        {3, {"ftp", "implicit", 990}},
        {4, {"ftp", "explicit", 21}},              // explicit TLS required
        {6, {"ftp", "none", 21}},                  // plain FTP, as the user chose it
    };
    return known;
}

// One <Server>'s elements, by name, as text.
using ServerFields = std::map<std::string, std::string>;

int numberOr(const std::string& text, int fallback)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

std::string nameOf(const ServerFields& fields)
{
    const auto name = fields.find("Name");
    if (name != fields.end() && !name->second.empty())
        return name->second;
    const auto host = fields.find("Host");
    return host != fields.end() ? host->second : std::string();
}

std::string field(const ServerFields& fields, const char* name)
{
    const auto found = fields.find(name);
    return found != fields.end() ? found->second : std::string();
}

void addServer(FileZillaSites& read, const ServerFields& fields, const std::string& passwordEncoding)
{
    const std::string name = nameOf(fields);
    const auto note = [&](const std::string& text) {
        if (read.notes.size() < kMostNotes)
            read.notes.push_back(text);
    };
    const std::string host = field(fields, "Host");
    if (host.empty()) {
        note(filled(translated("sites", "\"%1\": passed over: it names no server"), {name}));
        return;
    }
    const int protocolNumber = numberOr(field(fields, "Protocol"), 0);
    const auto reach = reaches().find(protocolNumber);
    if (reach == reaches().end()) {
        note(filled(translated("sites", "\"%1\": passed over: its protocol (%2 in FileZilla) is neither FTP nor SFTP"),
                    {name, field(fields, "Protocol")}));
        return;
    }
    const int port = numberOr(field(fields, "Port"), reach->second.port);
    std::string path = fileZillaRemoteDir(field(fields, "RemoteDir"));
    auto site = std::make_unique<CSiteInfo>(name, host, port > 0 && port < 65536 ? port : reach->second.port,
                                            field(fields, "PasvMode") == "MODE_ACTIVE" ? 0 : 1,
                                            numberOr(field(fields, "Logontype"), 1) == 0 ? "anonymous"
                                                                                          : field(fields, "User"),
                                            std::string(), path.empty() ? "/" : path);
    site->m_protocol = reach->second.protocol;
    site->m_encryption = reach->second.encryption;
    const std::string pass = field(fields, "Pass");
    if (!pass.empty() && passwordEncoding == "base64") {
        const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(pass),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        site->m_strPassword = decoded.toStdString();
    } else if (!pass.empty() && passwordEncoding == "crypt") {
        note(filled(translated("sites", "\"%1\": its password is kept under FileZilla's master password and is not "
                                        "read: enter it with Edit"),
                    {name}));
    } else if (!pass.empty()) {
        site->m_strPassword = pass; // written by a FileZilla that kept passwords as they are
    }
    if (read.sites.size() < kMostServers)
        read.sites.push_back(std::move(site));
}

// Reads one <Server> element; the reader stands on its start.
void readServer(QXmlStreamReader& xml, FileZillaSites& read)
{
    ServerFields fields;
    std::string passwordEncoding;
    while (xml.readNextStartElement()) {
        const std::string element = xml.name().toString().toStdString();
        if (element == "Pass")
            passwordEncoding = xml.attributes().value(QStringLiteral("encoding")).toString().toStdString();
        fields[element] = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toStdString();
    }
    addServer(read, fields, passwordEncoding);
}

// Reads what a <Servers> or <Folder> element holds, folders within folders included.
void readFolder(QXmlStreamReader& xml, FileZillaSites& read)
{
    while (!xml.atEnd() && !xml.hasError()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement)
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("Server"))
            readServer(xml, read);
        else if (xml.name() == QLatin1String("Folder"))
            readFolder(xml, read);
        else
            xml.skipCurrentElement();
    }
}

} // namespace

std::string fileZillaRemoteDir(std::string_view encoded)
{
    std::size_t at = 0;
    const auto number = [&](std::size_t& value) {
        const auto [end, error] = std::from_chars(encoded.data() + at, encoded.data() + encoded.size(), value);
        if (error != std::errc())
            return false;
        at = static_cast<std::size_t>(end - encoded.data());
        return true;
    };
    std::size_t type = 0;
    std::size_t prefix = 0;
    if (!number(type) || at >= encoded.size() || encoded[at++] != ' ' || !number(prefix) || prefix != 0)
        return {}; // only servers that name their folders as Unix does, without a prefix such as a drive
    std::string path;
    while (at < encoded.size()) {
        std::size_t length = 0;
        if (encoded[at++] != ' ' || !number(length) || at >= encoded.size() || encoded[at++] != ' '
            || length == 0 || length > encoded.size() - at)
            return {};
        const std::string_view part = encoded.substr(at, length);
        if (part == "." || part == ".." || part.find('/') != std::string_view::npos)
            return {};
        path += "/" + std::string(part);
        at += length;
    }
    return path.empty() ? "/" : path;
}

FileZillaSites readFileZillaSites(std::string_view bytes)
{
    FileZillaSites read;
    QXmlStreamReader xml(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("FileZilla3")) {
        read.error = translated("sites", "it is not a FileZilla Site Manager file (sitemanager.xml)");
        return read;
    }
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("Servers"))
            readFolder(xml, read);
        else
            xml.skipCurrentElement();
    }
    if (xml.hasError() && read.sites.empty())
        read.error = filled(translated("sites", "it cannot be read as XML: %1"), {xml.errorString().toStdString()});
    return read;
}
