#pragma once

class LinkTask;

// What a query of one entry of the server found out (FtpLink::beginExists). Only the server's
// word that the entry is there, or a listing that would have named it, answers; a refused
// command (MLST, SIZE, MDTM, a transfer) is neither, since hosts refuse them for files that exist.
enum class EntryPresence { Present, Absent, Unknown };

// The answer of an ended existence query: Unknown where it failed.
EntryPresence presenceOf(const LinkTask& ended);
