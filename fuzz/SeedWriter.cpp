// Writes the seed corpus of each fuzz target into the folder given (fuzz/corpus): the files of
// ours as the program's own writers make them, and what servers and users hand over as the
// servers of the tests word it. Run by scripts/fuzz --seeds; found inputs are added beside them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sites/CSiteInfo.h"
#include "sites/SiteListFormat.h"
#include "upload/PreviousRelease.h"
#include "upload/ReplacementNames.h"
#include "upload/LockOwner.h"
#include "upload/SiteManifest.h"

namespace fs = std::filesystem;

namespace {

// Set by main before the first seed is written; while it is empty, seed() would write below the
// current folder.
fs::path g_corpus;

// Target "netrc" and name "file" give netrc/seed-file below the corpus folder. The prefix sets
// these files apart from found inputs, and a second run overwrites them.
void seed(const std::string& target, const std::string& name, const std::string& bytes)
{
    const fs::path folder = g_corpus / target;
    fs::create_directories(folder);
    // Binary mode keeps the CR LF pairs in the seeds as they are. The unnamed stream closes at the
    // end of the statement, so the file is complete when seed() returns.
    std::ofstream(folder / ("seed-" + name), std::ios::binary | std::ios::trunc) << bytes;
}

// The three sites differ in what they set: the first has plain fields only, the second a protocol
// and a host key, the third an encryption, a pin and a number of connections.
void siteLists()
{
    std::vector<std::unique_ptr<CSiteInfo>> sites;
    sites.push_back(std::make_unique<CSiteInfo>("Family album", "ftp.example.org", 21, 1, "anna", "", "/www/album"));
    auto secure = std::make_unique<CSiteInfo>("Club", "sftp.example.org", 2222, 0, "club", "", "/");
    secure->m_protocol = "sftp";
    secure->m_hostKey = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";
    sites.push_back(std::move(secure));
    auto pinned = std::make_unique<CSiteInfo>("Shop", "ftp.shop.example", 990, 1, "shop", "", "/htdocs");
    pinned->m_encryption = "implicit";
    pinned->m_tlsPin = "sha256//YhKJKSzoTt2b5FP18fvpHo7fJYqQCjAa3HWY3tvRMwE=";
    pinned->m_connections = 8;
    sites.push_back(std::move(pinned));
    seed("site_list", "written", formatSiteList(sites));
    // Slips of a hand-edited list: a section name in lower case, a misspelt key, a jump from site1
    // to Site3, a header without its bracket and a line without an equals sign.
    seed("site_list", "by-hand", "[site1]\nSERVER=s\nPassive=yes\nPasword=x\n[Site3]\nServer=c\n[Family album\nPath /www\n");
}

void siteFiles()
{
    Manifest manifest;
    manifest["index.php"] = {std::string(64, 'a'), 1234, "20261222090000"};
    // Brings in a blank and a backslash within a name, a size of -1 and an empty time.
    manifest["gallery/a b\\c.jpg"] = {std::string(64, '0'), -1, ""};
    // This time has the form of a long listing, without a year, unlike the 14 digits of the first
    // entry.
    manifest["-dash"] = {std::string(64, 'f'), 7, "Dec 22 09:00"};
    seed("manifest", "written", manifestText(manifest));

    PreviousRelease previous;
    previous.version = "2.1.50";
    // The parentheses matter: they give 64 letters, while braces would make a string of two
    // characters.
    const std::string hash(64, 'c');
    // The fields vary with the kind: the added file has no kept name, and the stale entry has a
    // kept name but no path and a size of -1.
    previous.entries = {
        {PreviousRelease::Kind::Replaced, "index.php", keptNameFor("index.php", "0a1b2c3d", 1), 1234, hash},
        {PreviousRelease::Kind::Added, "gallery/new.php", "", 77, hash},
        {PreviousRelease::Kind::Dropped, "old/readme.txt", keptNameFor("old/readme.txt", "0a1b2c3d", 2), 9, ""},
        {PreviousRelease::Kind::Stale, "", keptNameFor("view.php", "99887766", 3), -1, ""},
    };
    seed("previous_map", "written", previousText(previous));
    PreviousRelease inPlace;
    inPlace.inPlace = true;
    seed("previous_map", "in-place", previousText(inPlace));
    // As the release before this one wrote it, which rollback still reads.
    seed("previous_map", "format-1", "upormiva previous 1\nversion 2.1.50\nreplaced .htupormiva-old-0a1b2c3d-1 index.php\n"
                                     "added gallery/new.php\nstale .htupormiva-old-99887766-3\nend 3\n");

    // Uses the folder that the journal target also passes as its base; change both together.
    seed("journal", "written", journalText("/site", {temporaryNameFor("/site/index.php", "0a1b2c3d", 1),
                                                     temporaryNameFor("/site/gallery/a.jpg", "0a1b2c3d", 2)}));

    LockOwner owner;
    owner.host = "desk";
    owner.pid = 4242;
    owner.run = "0a1b2c3d";
    owner.since = 1798000000;
    owner.refreshed = 1798000600;
    seed("lock_owner", "written", owner.format());
    // The first seed was written before these two fields were set, so the same owner gives one
    // file without them and one with them.
    owner.boot = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    owner.started = 123456;
    seed("lock_owner", "written-with-process", owner.format());
}

// As the servers of the tests answer (vsftpd, ProFTPD, Pure-FTPd, pyftpdlib, OpenSSH).
void serverWords()
{
    // Lines with ">" are commands, the rest replies. The quotes doubled in the PWD reply stand for
    // single ones, so the folder is /home/a "b". Both passive replies name the same port: 156 *
    // 256 + 65 = 40001. The digests have 64 and 40 digits, two of the lengths the target asks for.
    seed("ftp_replies", "session",
         "220 upormiva test server ready.\n>USER user\n331 Username ok, send password.\n>PASS x\n230 Login successful.\n"
         ">PWD\n257 \"/home/a \"\"b\"\"\" is the current directory.\n>FEAT\n211-Features supported:\n MLST "
         "type*;size*;modify*;\n MDTM\n HASH SHA-256*;SHA-1;MD5\n XSHA256\n SIZE\n211 End FEAT.\n>EPSV\n"
         "229 Entering extended passive mode (|||40001|).\n>PASV\n227 Entering passive mode (127,0,0,1,156,65).\n"
         ">HASH /index.php\n213 SHA-256 0-49 " + std::string(64, 'a') + " /index.php\n>XSHA1 /a\n250 " + std::string(40, 'B') + "\n"
         ">MLST /index.php\n250-Listing /index.php\n type=file;size=49;modify=20261222090000; /index.php\n250 End\n");
    // The first reply comes before any command, and the last follows a reply that already answered
    // MLST, so both are replies nobody asked for.
    seed("ftp_replies", "refusals",
         "421 Too many connections (2) from this IP\n530 Sorry, the maximum number of connections (2) for your host are "
         "already connected.\n>MLST t_index.php\n550 Unable to handle command\n500 AUTH not understood\n");
    // Mixes both line ends and adds the folder's own entry, a link, a time with a fraction and a
    // name with a blank.
    seed("listings", "mlsd",
         "type=cdir;modify=20261222090000; .\ntype=file;size=1234;modify=20261222090000;perm=adfrw; index.php\r\n"
         "type=dir;modify=20261222090000; gallery\ntype=OS.unix=slink:/etc;size=4; link\n"
         "type=file;size=7;modify=20261222090000.123; a b.txt\n");
    seed("listings", "mlsd-modes",
         "type=file;size=12;modify=20261222090000;UNIX.mode=0644; index.php\r\n"
         "type=file;size=3;modify=20261222090000;UNIX.mode=0600;UNIX.owner=1000; .htupormiva-0a1b2c3d-1\r\n");
    // Holds a line that is no entry, a date with a year in place of the time, a link followed by
    // its target, and a name with two blanks in a row.
    seed("listings", "list",
         "total 8\n-rw-r--r--    1 1000     1000         1234 Dec 22 09:00 index.php\r\n"
         "drwxr-xr-x    2 1000     1000         4096 Dec 22  2025 gallery\n"
         "lrwxrwxrwx    1 1000     1000            4 Jan  1 10:10 link -> /etc\n"
         "-rw-r--r--    1 ftp      ftp             0 Dec 22 09:00 name with  spaces\n");
    // In RemoteDir a length stands before each folder name: 3 www 5 album is /www/album. The last
    // server has neither port nor name and sits two folders deep.
    seed("filezilla", "site-manager",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<FileZilla3 version=\"3.63.1\">\n<Servers>\n"
         "<Server><Host>ftp.family.example</Host><Port>21</Port><Protocol>0</Protocol><User>anna</User>"
         "<Pass encoding=\"base64\">czNjcmV0</Pass><Logontype>1</Logontype><PasvMode>MODE_DEFAULT</PasvMode>"
         "<Name>Family album</Name><RemoteDir>1 0 3 www 5 album</RemoteDir></Server>\n"
         "<Folder expanded=\"1\">Clients\n<Server><Host>sftp.club.example</Host><Port>2222</Port><Protocol>1</Protocol>"
         "<Pass encoding=\"crypt\" pubkey=\"AAAA\">x</Pass><Name>Club</Name></Server>\n"
         "<Folder>Shops<Server><Host>s.example</Host><Protocol>3</Protocol><Logontype>0</Logontype>"
         "<PasvMode>MODE_ACTIVE</PasvMode><RemoteDir>1 0 6 htdocs</RemoteDir></Server></Folder></Folder>\n"
         "</Servers>\n</FileZilla3>\n");
    // The first line is the server asked for, not part of the file; its port 2222 fits the entry
    // in brackets. All the entries carry one key, so the revoked line concerns the very key that
    // the others give.
    seed("known_hosts", "file",
         "sftp.club.example 2222\n# the user's known hosts\n"
         "shop.example,192.0.2.7 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFenHlmZpRMsmZ8iNLK2amK1vb1LkTxAG7oQxVRo1sWh a\n"
         "|1|LFhbHSnKM9nUdsoBg3/SUdtaqnE=|RF7ln5cgO+xen3NrQp8ny2VRKbM= ssh-ed25519 "
         "AAAAC3NzaC1lZDI1NTE5AAAAIFenHlmZpRMsmZ8iNLK2amK1vb1LkTxAG7oQxVRo1sWh\n"
         "*.wild.example,!bad.wild.example,[sftp.club.example]:2222 ssh-ed25519 "
         "AAAAC3NzaC1lZDI1NTE5AAAAIFenHlmZpRMsmZ8iNLK2amK1vb1LkTxAG7oQxVRo1sWh\n"
         "@revoked * ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFenHlmZpRMsmZ8iNLK2amK1vb1LkTxAG7oQxVRo1sWh\n"
         "@cert-authority *.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFenHlmZpRMsmZ8iNLK2amK1vb1LkTxAG7oQxVRo1sWh\n");
    // The first line is again the question put to the file. The empty line ends the macro; without
    // it the machine after it would belong to the macro's text.
    seed("netrc", "file", "ftp.example.org anna\nmachine ftp.example.org login anna password s3cret\n"
                          "default login anonymous password guest@\nmacdef init\ncd /\n\nmachine other login b password c\n");
    seed("version_line", "release", "2.1.57\r\nnotes follow\n");
    // The number is one below the smallest 32-bit signed integer, with blanks and a word before it
    // and a letter after it.
    seed("version_line", "odd", "  build.-2147483649x\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    // Must come before the three calls, which read it through seed(). Their own order is free, as
    // no two seeds share a file.
    g_corpus = argv[1];
    siteLists();
    siteFiles();
    serverWords();
    return 0;
}
