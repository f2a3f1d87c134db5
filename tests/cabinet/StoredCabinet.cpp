/*
 * Builds a cabinet in memory and writes it out in one go. The file entries, the set names and the
 * data blocks are put together first, because the header at the front holds offsets and a total
 * size that follow from their lengths. All entries share one uncompressed folder, so their data
 * forms a single run of bytes.
 */
#include "tests/cabinet/StoredCabinet.h"

#include <fstream>
#include <stdexcept>

namespace {

// Low byte first, as the format wants it: 0x5A21 goes out as 21 5A. Bits above the sixteenth are
// dropped.
void put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

void StoredCabinet::add(std::string name, std::string data, bool utf8Name)
{
    m_entries.push_back({std::move(name), std::move(data), utf8Name});
}

void StoredCabinet::write(const std::filesystem::path& path) const
{
    // Must match the fields written below: 4 bytes of signature, five 32-bit fields, 2 version
    // bytes and five 16-bit fields make 36.
    constexpr std::uint32_t kHeaderSize = 36;
    constexpr std::uint32_t kFolderSize = 8;
    constexpr std::uint32_t kBlock = 32768;
    const std::string nextCabinet = "next.cab";
    const std::string nextDisk = "disk2";

    std::string data;
    for (const auto& e : m_entries)
        data += e.data;

    std::string files;
    // Where a file starts in the joined data: after a first file of 8 bytes the second one starts
    // at 8.
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const auto& e = m_entries[i];
        const bool continued = m_continues && i + 1 == m_entries.size();
        put32(files, static_cast<std::uint32_t>(e.data.size()));
        put32(files, offset);
        put16(files, continued ? 0xFFFD : 0); // continued into the next cabinet, else folder 0
        put16(files, 0x5A21);                 // date 2025-01-01
        put16(files, 0);                      // time
        put16(files, 0x20 | (e.utf8Name ? 0x80 : 0));
        files += e.name;
        files += '\0';
        offset += static_cast<std::uint32_t>(e.data.size());
    }

    std::string setNames;
    if (m_continues) {
        setNames += nextCabinet + '\0';
        setNames += nextDisk + '\0';
    }
    // The set names push everything after the header back: "next.cab" and "disk2" with their
    // terminators take 15 bytes, so the folder entry moves from 36 to 51.
    const std::uint32_t folderAt = kHeaderSize + static_cast<std::uint32_t>(setNames.size());
    const std::uint32_t filesAt = folderAt + kFolderSize;
    const std::uint32_t dataAt = filesAt + static_cast<std::uint32_t>(files.size());

    std::string blocks;
    std::uint32_t blockCount = 0;
    // Blocks ignore the borders between files: 100000 bytes become three of 32768 and one of 1696,
    // and no data at all gives no block.
    for (std::size_t at = 0; at < data.size(); at += kBlock, ++blockCount) {
        const std::string piece = data.substr(at, kBlock);
        put32(blocks, 0); // no checksum
        // Packed and unpacked size, equal because nothing is compressed.
        put16(blocks, static_cast<std::uint32_t>(piece.size()));
        put16(blocks, static_cast<std::uint32_t>(piece.size()));
        blocks += piece;
    }

    std::string out = "MSCF";
    put32(out, 0);
    put32(out, dataAt + static_cast<std::uint32_t>(blocks.size()));
    put32(out, 0);
    put32(out, filesAt);
    put32(out, 0);
    out += static_cast<char>(3); // version 1.3
    out += static_cast<char>(1);
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(m_entries.size()));
    put16(out, m_continues ? 0x0002 : 0);
    put16(out, 0x1234);
    put16(out, 0);
    out += setNames;
    put32(out, dataAt);
    put16(out, blockCount);
    put16(out, 0); // stored
    out += files;
    out += blocks;

    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!stream)
        throw std::runtime_error("cannot write " + path.string());
}
