#pragma once

#include <cstdint>
#include <string>

// Bytes sent of bytes to send as a view words them: both numbers in the unit that suits the
// total (bytes, KB, MB or GB, each 1024 of the one before), to a tenth above bytes. The total is
// rounded up and the sent down, so the two read alike only once every byte has gone.
struct ByteCounts
{
    std::string sent;
    std::string total;
    std::string unit; // translated
};

ByteCounts byteCountsOf(std::uint64_t sent, std::uint64_t total);
